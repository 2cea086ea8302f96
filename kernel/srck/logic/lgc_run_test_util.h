// A fixture of the built-in tests: one block of assembled logic run on a fresh harness level.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/srck/logic/lgc_seams.h"
#include "tests/support/lgcharness.h"

namespace lgctest {

class BlockTest : public ::testing::Test {
protected:
    // Runs block 1 of `decls` and `body` to its return; `setup` runs after the load, with the
    // seam record emptied.
    void run(const std::string& decls, const std::string& body) {
        h.reset();
        h = std::make_unique<Harness>();
        std::string error;
        ASSERT_TRUE(h->load(decls + ".block 1 \"001\"\n" + body + "\n  rtn\n", &error)) << error;
        lgcClearSeamCalls();
        if (setup) setup();
        ASSERT_EQ(h->run(1), returned());
    }
    // The seam record without the monitor's entry lines.
    static std::vector<std::string> seamCalls() {
        std::vector<std::string> out;
        for (const std::string& line : lgcSeamCalls())
            if (line.rfind("zanDbg", 0) != 0) out.push_back(line);
        return out;
    }
    std::function<void()> setup;
    std::unique_ptr<Harness> h;
};

}  // namespace lgctest
