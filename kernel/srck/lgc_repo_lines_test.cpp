// The token reader over LOGIC records of a real repository (a temporary ZANPATH written by the
// record writer), read through the line provider of a session's level.
#include <gtest/gtest.h>

#include <stdio.h>

#include "kernel/srck/lgc_compile_test_util.h"
#include "kernel/srck/session_test_util.h"

namespace {

using kalvo::test::RepoRecord;
using kalvo::test::repoText;
using kalvo::test::writeRepoFile;

// Checks that logic kept as LOGIC records comes back as the expected token stream. A helper turns
// each source line into a record; the test writes three blocks of them, then opens, lexes and ends
// the blocks one after another inside a session. What it gathers goes into variables declared
// outside the session's lambda, so most comparisons run after the session has ended.
RepoRecord logicLine(const std::string& owner, const std::string& id, int line, const std::string& type,
                     const std::string& text) {
    char key[40];
    // Fixed-width key: owner padded or cut to 32, id to 3, line in four digits. The 39 characters
    // and the terminator fill the 40 bytes exactly.
    snprintf(key, sizeof key, "%-32.32s%-3.3s%04d", owner.c_str(), id.c_str(), line);
    RepoRecord r{key, {}};
    if (!type.empty()) r.fields[1] = repoText(type);
    r.fields[2] = repoText(text);
    return r;
}

class LgcRepoLinesTest : public kalvo::test::SessionTest {};

TEST_F(LgcRepoLinesTest, BlocksAndGlobalLogicsReadFromLogic) {
    writeSessionFiles();
    writeRepoFile(zanpath, repoFileTable[RF_LOGIC],
                  {logicLine("FUNC", "001", 1, "", "IF #A = 1 THEN #B = 2"),
                   logicLine("FUNC", "001", 2, "*", "a comment"),
                   logicLine("FUNC", "001", 3, " 5", "#C = RATE(#A)"),
                   logicLine("FUNC", "002", 2, "", "#A = 1"),
                   logicLine("RATE", "", 1, "N", "PARMS(#P)"),
                   logicLine("RATE", "", 2, "", "RETURN(#P)")});
    std::string first, second, types;
    int error = 0;
    const kalvo::test::SessionEnd end = runSession("", [&] {
        prepareSessionData(0, "OP1", "X01", true);
        LgcRepoLines lines;
        LgcCompilerScope scope("FUNC", &lines);
        ASSERT_EQ(symDeclareSystemVariables(), 106);
        // Kept to show that reading the lines leaves the level's current file unchanged.
        const uint8_t before = threadContext().pGS->fnl.curfil;
        lgcBeginBlock(LgcBlockKey{"FUNC", "001"}, 1, false, false);
        for (int32_t v = 0, t; (t = lgcLex(&v)) != kTokEnd;) {
            first += std::string(first.empty() ? "" : " ") + lgcTokenName(t);
            // Copied while the name token is current, before the next lgcLex call.
            if (t >= TOK_ROUTINE_NAME && t <= TOK_CONVFN_NAME)
                types = std::string(reinterpret_cast<const char*>(lexArgTypes()));
        }
        EXPECT_EQ(threadContext().pGS->fnl.curfil, before);
        lgcEndBlock();
        // Block 002 has no line 0001.
        lgcBeginBlock(LgcBlockKey{"FUNC", "002"}, 2, false, false);
        // Caught here so that the block is still ended and the third one can run.
        try {
            lgcLex();
        } catch (const LevelJump& j) {
            error = j.value;
        }
        lgcEndBlock();
        lgcBeginBlock(LgcBlockKey{"RATE", ""}, 3, true, false);
        for (int32_t v = 0, t; (t = lgcLex(&v)) != kTokEnd;)
            second += std::string(second.empty() ? "" : " ") + lgcTokenName(t);
        EXPECT_EQ(lgcCompiler().lex.kind, 'N');
        lgcEndBlock();
    });
    EXPECT_FALSE(end.exitStatus.has_value());
    // The "*" record adds no token, and the " 5" record begins with STEP-LABEL.
    EXPECT_EQ(first, "IF ( NUM-VAR = NUM-LIT ) THEN NUM-VAR = NUM-LIT NEWLINE ENDIF STEP-LABEL NUM-VAR = "
                     "NUMFN-NAME ( NUM-VAR )");
    EXPECT_EQ(types, "\x08");
    EXPECT_EQ(error, 76);
    EXPECT_EQ(second, "PARMS ( NUM-VAR ) RETURN ( NUM-VAR )");
}

}  // namespace
