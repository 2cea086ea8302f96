// A fixture for trace tests: a fresh directory tree, a properties file and a started trace.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include "kernel/config/config.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"
#include "tests/support/support.h"

namespace kalvo::test {

class TraceTest : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        traceDir = path("trace") + "/";
        ASSERT_EQ(mkdir(traceDir.c_str(), 0700), 0);
    }
    void TearDown() override {
        thTermThreadLocals();
        TempRootTest::TearDown();
    }

    // Loads `properties` (with the trace path set to the trace directory unless it names one)
    // and starts the calling thread's trace the way a kernel thread does.
    void startTrace(std::string properties, const char* title = "test thread") {
        if (properties.find("trace.path=") == std::string::npos) {
            properties += "kalvo.virtualMachine.trace.path=" + traceDir + "\n";
        }
        const std::string file = makeFile("kalvo.properties", properties);
        ASSERT_EQ(loadConfig(file.c_str()), 1);
        TrThreadInit();
        getLocalHostName();
        TrReset();
        TrConfig(0);
        TrEnv(0, title);
    }

    static std::string tid() {
        char text[32];
        snprintf(text, sizeof text, "%lx", thThreadId());
        return text;
    }

    // Names of the files in the trace directory, sorted.
    std::vector<std::string> traceFiles() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(traceDir.c_str())) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string myTrace() const { return readFile(traceDir + tid() + ".TRC"); }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            out.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        return out;
    }

    std::string traceDir;
};

}  // namespace kalvo::test
