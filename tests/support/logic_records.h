// LOGIC records of a function, built for generation tests and benchmarks: the key is the owner
// (32 characters), the logic id (3, blank for a global logic) and the line number (4 digits);
// field 1 is the line type, field 2 the text.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "tests/support/repo_writer.h"

namespace kalvo::test {

inline RepoRecord logicRecord(const std::string& owner, const std::string& id, int line, const std::string& type,
                              const std::string& text) {
    char key[48];
    snprintf(key, sizeof key, "%-32.32s%-3.3s%04d", owner.c_str(), id.c_str(), line);
    RepoRecord r{key, {}};
    if (!type.empty()) r.fields[1] = repoText(type);
    r.fields[2] = repoText(text);
    return r;
}

// Block 001 of `owner` and `ids` - 1 global logics "<prefix>nnnn" of a few lines, so that a
// generation registers `ids` logic ids. A block's code holds at most 32,767 bytes, so block 001
// calls the first globals and each of those calls up to 100 of the rest.
inline std::vector<RepoRecord> logicWithIds(const std::string& owner, const std::string& prefix, int ids) {
    std::vector<RepoRecord> out;
    const int globals = ids - 1, callers = (globals + 100) / 101;
    const auto name = [&](int g) {
        char text[48];
        snprintf(text, sizeof text, "%s%04d", prefix.c_str(), g);
        return std::string(text);
    };
    std::vector<std::vector<std::string>> calls(size_t(callers) + 1);
    for (int g = 1; g <= globals; ++g) calls[g <= callers ? 0 : size_t(1 + (g - callers - 1) % callers)].push_back(name(g));
    for (size_t i = 0; i < calls[0].size(); ++i)
        out.push_back(logicRecord(owner, "001", int(i) + 1, "", "#X = " + calls[0][i] + "(#X)"));
    if (calls[0].empty()) out.push_back(logicRecord(owner, "001", 1, "", "#X = 1"));
    for (int g = 1; g <= globals; ++g) {
        int line = 1;
        out.push_back(logicRecord(name(g), "", line++, "N", "PARMS(#P)"));
        if (g <= callers)
            for (const std::string& callee : calls[size_t(g)])
                out.push_back(logicRecord(name(g), "", line++, "", "#P = " + callee + "(#P)"));
        out.push_back(logicRecord(name(g), "", line, "", "RETURN(#P)"));
    }
    return out;
}

}  // namespace kalvo::test
