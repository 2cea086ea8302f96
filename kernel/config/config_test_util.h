// Helpers shared by the configuration tests.
#pragma once

#include <string>

#include "kernel/config/config.h"
#include "tests/support/support.h"

namespace kalvo::test {

// Each test starts with a fresh manager on the test thread and a private directory for files.
class ConfigTest : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        releaseConfigManager();
    }
    void TearDown() override {
        releaseConfigManager();
        TempRootTest::TearDown();
    }
    // Writes `content` as a properties file and loads it; returns the loader's result.
    int loadText(const std::string& content, const std::string& name = "test.properties") {
        return loadConfig(makeFile(name, content).c_str());
    }
};

// The thread's whole load log.
inline std::string configLog() {
    std::string log(size_t(getConfigLog(nullptr)), '\0');
    getConfigLog(log.data());
    log.pop_back();  // the terminating zero
    return log;
}

// The load log without its first line ("Using config file ...").
inline std::string configLogBody() {
    const std::string log = configLog();
    const size_t nl = log.find('\n');
    return nl == std::string::npos ? "" : log.substr(nl + 1);
}

}  // namespace kalvo::test
