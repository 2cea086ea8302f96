// The token reader over LOGIC records of a real repository (a temporary ZANPATH written by the
// record writer), read through the line provider of a session's level.
#include <gtest/gtest.h>

#include <stdio.h>

#include "kernel/base/zmstr.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/generator/lgc_compile_test_util.h"
#include "tests/support/logic_records.h"

namespace {

using kalvo::test::RepoRecord;
using kalvo::test::repoNumber;
using kalvo::test::repoText;
using kalvo::test::writeRepoFile;

using kalvo::test::logicRecord;

class LgcRepoLinesTest : public kalvo::test::SessionTest {};

// Block ids, gaps in the line numbers and records that carry no tokens are read here through the
// real key layout rather than from a prepared string.
TEST_F(LgcRepoLinesTest, BlocksAndGlobalLogicsReadFromLogic) {
    writeSessionFiles();
    writeRepoFile(zanpath, repoFileTable[RF_LOGIC],
                  {logicRecord("FUNC", "001", 1, "", "IF #A = 1 THEN #B = 2"),
                   logicRecord("FUNC", "001", 2, "*", "a comment"),
                   logicRecord("FUNC", "001", 3, " 5", "#C = RATE(#A)"),
                   logicRecord("FUNC", "002", 2, "", "#A = 1"),
                   logicRecord("RATE", "", 1, "N", "PARMS(#P)"),
                   logicRecord("RATE", "", 2, "", "RETURN(#P)")});
    // Results are collected here and compared after the session ends; an ASSERT inside the lambda
    // would leave only the lambda.
    std::string first, second, types;
    int error = 0;
    const kalvo::test::SessionEnd end = runSession("", [&] {
        prepareSessionData(0, "OP1", "X01", true);
        LgcRepoLines lines;
        LgcCompilerScope scope("FUNC", &lines);
        // In a new table the count is one position for each system variable plus the one reserved
        // behind them.
        ASSERT_EQ(symDeclareSystemVariables(), 106);
        // Reading a LOGIC record switches the level's current file, so its number is kept here to
        // prove that the reader puts it back.
        const uint8_t before = threadContext().pGS->fnl.curfil;
        lgcBeginBlock(LgcBlockKey{"FUNC", "001"}, 1, false, false);
        for (int32_t v = 0, t; (t = lgcLex(&v)) != kTokEnd;) {
            first += std::string(first.empty() ? "" : " ") + lgcTokenName(t);
            // The argument types are fetched right at the function's name, before further tokens
            // are read.
            if (t >= TOK_ROUTINE_NAME && t <= TOK_CONVFN_NAME)
                types = std::string(reinterpret_cast<const char*>(lexArgTypes()));
        }
        EXPECT_EQ(threadContext().pGS->fnl.curfil, before);
        lgcEndBlock();
        // Block 002 has no line 0001.
        lgcBeginBlock(LgcBlockKey{"FUNC", "002"}, 2, false, false);
        try {
            lgcLex();
        } catch (const LevelJump& j) {
            error = j.value;
        }
        lgcEndBlock();
        lgcBeginBlock(LgcBlockKey{"RATE", ""}, 3, true, false);
        for (int32_t v = 0, t; (t = lgcLex(&v)) != kTokEnd;)
            second += std::string(second.empty() ? "" : " ") + lgcTokenName(t);
        // The first record of RATE has type N, which the lexer must show as the kind of the logic.
        EXPECT_EQ(lgcCompiler().lex.kind, 'N');
        lgcEndBlock();
    });
    EXPECT_FALSE(end.exitStatus.has_value());
    EXPECT_EQ(first, "IF ( NUM-VAR = NUM-LIT ) THEN NUM-VAR = NUM-LIT NEWLINE ENDIF STEP-LABEL NUM-VAR = "
                     "NUMFN-NAME ( NUM-VAR )");
    EXPECT_EQ(types, "\x08");
    EXPECT_EQ(error, 76);
    EXPECT_EQ(second, "PARMS ( NUM-VAR ) RETURN ( NUM-VAR )");
}

TEST_F(LgcRepoLinesTest, LabelsLiteralTextsAndFieldWriters) {
    writeSessionFiles();
    char key[100];
    // Three fields of 32 make 96 characters, the same padded key that genLabel builds from
    // function, object and "LABEL".
    snprintf(key, sizeof key, "%-32s%-32s%-32s", "FUNC", "BTN", "LABEL");
    writeRepoFile(zanpath, repoFileTable[RF_OBJPROP],
                  {{key, {{1, repoText("LB")}, {2, repoText("Press me")}, {11, repoNumber("17")}}}});
    // EMPTY exists but has no field 1, so its text is empty although the record is found.
    writeRepoFile(zanpath, repoFileTable[RF_LITERAL],
                  {{"GREETING", {{1, repoText("Hello")}}}, {"EMPTY", {}}});
    writeRepoFile(zanpath, repoFileTable[RF_FILEDEF],
                  {{"CUSTOMER", {{1, repoText("CUST")}, {2, repoText("")}, {3, repoNumber("7")}, {4, repoNumber("300")}}}});
    LgcLabel label;
    bool labelFound = false, noLabel = true;
    std::string greeting, empty;
    // The starting values differ from the expected ones, so a result that was not set fails the
    // test.
    int greetingResult = -2, emptyResult = -2, longResult = 0, emptyRequired = 0;
    std::string written;
    std::vector<std::string> table;
    const kalvo::test::SessionEnd end = runSession("", [&] {
        prepareSessionData(0, "OP1", "X01", true);
        LgcCompilerScope scope("FUNC");
        // The generator's files take numbers up to 39: a table with room for them.
        threadContext().pGS->fnl.nfiles = 39;
        ASSERT_EQ(allocFcbTable(8192), 1);
        labelFound = genLabel("BTN", &label);
        LgcLabel none;
        noLabel = !genLabel("OTHER", &none);
        greetingResult = genLiteralText("GREETING", &greeting, true);
        emptyResult = genLiteralText("EMPTY", &empty, false);
        // Inside a block the errors end it.
        lgcCompiler().inLogic = true;
        try {
            // Thirteen characters exceed the limit of twelve, so error 672 comes before any record
            // is read.
            genLiteralText("THIRTEENCHARS", &empty, true);
        } catch (const LevelJump& j) {
            longResult = j.value;
        }
        try {
            genLiteralText("EMPTY", &empty, true);
        } catch (const LevelJump& j) {
            emptyRequired = j.value;
        }
        lgcCompiler().inLogic = false;
        // The field writers over the current record.
        ASSERT_NE(alcfiFILEDEF(5), nullptr);
        // The field writers take the level's current FCB, so this file must be current and its
        // record read before they are called.
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(FILGetpFCB(5)->fkey), "CUSTOMER");
        ASSERT_GT(dioRead(0), 0);
        unsigned char buffer[32];
        unsigned char* cursor = buffer;
        ASSERT_EQ(genStringField(1, &cursor), 0);
        ASSERT_EQ(genStringField(2, &cursor), 0);
        ASSERT_EQ(genStringField(1, &cursor), 0);
        // 300 is 0x012C: the one-byte form keeps 0x2C, the two-byte form below keeps both bytes.
        ASSERT_EQ(genNumberFields(3, 2, 1, &cursor), 0);
        ASSERT_EQ(genNumberFields(3, 2, 2, &cursor), 0);
        written.assign(reinterpret_cast<char*>(buffer), size_t(cursor - buffer));
        // Copied while the compiler scope still exists.
        table = lgcCompiler().stringTable;
    });
    EXPECT_FALSE(end.exitStatus.has_value());
    ASSERT_TRUE(labelFound);
    EXPECT_EQ(label.code, "LB");
    EXPECT_EQ(label.text, "Press me");
    EXPECT_EQ(label.number, 17);
    EXPECT_TRUE(noLabel);
    EXPECT_EQ(greetingResult, 0);
    EXPECT_EQ(greeting, "Hello");
    EXPECT_EQ(emptyResult, 0);
    EXPECT_EQ(longResult, 672);
    EXPECT_EQ(emptyRequired, 673);
    // Handles 1, 0 (empty), 1 again; then 7 and 300 as bytes (cut) and as words.
    EXPECT_EQ(written, std::string("\0\0\0\1\0\0\0\0\0\0\0\1\x07\x2C\0\x07\x01\x2C", 18));
    // CUST was written twice but is stored once, and the empty text took no entry.
    EXPECT_EQ(table, std::vector<std::string>{"CUST"});
}

}  // namespace
