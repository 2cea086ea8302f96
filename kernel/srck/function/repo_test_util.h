// What the tests of generated functions share: the repository of a description built over the
// sample's terminals and operators, and the text of a UMSG call of the logic.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/logic/lgc.h"
#include "tests/support/repobuild.h"
#include "tests/support/support.h"

namespace kalvo::test {

// Builds the repository at `zanpath` from `description` after the sample's terminals and
// operators (etc/sample/app.repo, from "# ---- terminals" to "# ---- messages").
inline void buildOverSampleTerminals(const std::string& description, const std::string& zanpath) {
    const std::string sample = readFile(KALVO_SOURCE_DIR "/etc/sample/app.repo");
    const size_t from = sample.find("# ---- terminals"), to = sample.find("# ---- messages");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    Description d;
    std::string error;
    ASSERT_TRUE(parseDescription(sample.substr(from, to - from) + description, "test.repo", &d, &error)) << error;
    ASSERT_EQ(buildRepository(d, zanpath, true, &error), kBuildOk) << error;
}

// The arguments of the running builtin call joined by blanks, numbers as their text ("0" for
// zero).
inline std::string builtinArgumentsLine() {
    using namespace zmlayout;
    std::string line;
    for (int i = 1; i <= lgcArgCount(); ++i) {
        unsigned char* v = lgcGetArg(i);
        const fnl* f = currentFnl();
        if (i > 1) line += ' ';
        if ((f->curtype & 3) == 3) {
            ZMStrBuffer<40> t;
            Ntos(reinterpret_cast<const ZMNum*>(v), t.get());
            line += strLength(t.get()) ? std::string(strText(t.get()), size_t(strLength(t.get()))) : "0";
        } else {
            const auto* s = reinterpret_cast<const ZMStr*>(v);
            line += std::string(strText(s), size_t(strLength(s)));
        }
    }
    return line;
}

}  // namespace kalvo::test
