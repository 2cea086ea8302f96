// The compiler over LOGIC records of a real repository (a temporary ZANPATH written by the
// record writer, read through repoRecordAccess on file 9): a function's blocks and a global
// logic it calls by name compile into one logic section, and the blocks then run in the
// interpreter's test level, the call passing its argument through the global logic's frame.
#include <gtest/gtest.h>

#include <stdio.h>

#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/generator/lgc_test_util.h"
#include "tests/support/lgcharness.h"
#include "tests/support/logic_records.h"

namespace {

using kalvo::test::RepoRecord;
using kalvo::test::repoText;
using kalvo::test::writeRepoFile;

using kalvo::test::logicRecord;

class LgcGenRepoTest : public kalvo::test::SessionTest {};

TEST_F(LgcGenRepoTest, CompiledFromLogicRecordsAndRun) {
    writeSessionFiles();
    writeRepoFile(zanpath, repoFileTable[RF_LOGIC],
                  {logicRecord("FUNC", "001", 1, "", "#A = 5"),
                   logicRecord("FUNC", "001", 2, "*", "twice #A, plus one"),
                   logicRecord("FUNC", "001", 3, "", "#X = TWICE(#A) + 1"),
                   logicRecord("FUNC", "001", 4, "", "IF #X = 11 THEN #Y = 1 ELSE #Y = 2"),
                   logicRecord("FUNC", "002", 1, "", "#Y = #Y * 10"),
                   logicRecord("TWICE", "", 1, "N", "PARMS(#P)"),
                   logicRecord("TWICE", "", 2, "", "#Q = #P + #P"),
                   logicRecord("TWICE", "", 3, "", "RETURN(#Q)")});
    lgccompiletest::Result r;
    const kalvo::test::SessionEnd end = runSession("", [&] {
        prepareSessionData(0, "OP1", "X01", true);
        LgcRepoLines lines;
        LgcCompilerScope scope("FUNC", &lines);
        ASSERT_EQ(symDeclareSystemVariables(), 106);
        scope.get().logicList = {"002", "001"};
        r.error = lgcCompileAll(&r.section);
        r.insert = scope.get().lastInsert;
        r.logicList = scope.get().logicList;
        lgccompiletest::describe(r);
    });
    EXPECT_FALSE(end.exitStatus.has_value());
    ASSERT_EQ(r.error, 0) << r.insert;
    EXPECT_EQ(r.logicList, (std::vector<std::string>{"002", "001", "TWICE"}));
    EXPECT_EQ(r.listings[3], "  br L29\nL3:\n  lodn arg 1\n  add arg 1\n  strn arg 2\n  rnd arg 2\n  Nrtnv arg 2\n  rtn\n"
                             "L29:\n  aloc num 12\n  br L3\n");

    lgctest::Harness h;
    std::string error;
    ASSERT_TRUE(h.load(r.program, &error)) << error << "\n" << r.program;
    EXPECT_EQ(h.run(2), lgctest::returned());
    EXPECT_EQ(h.numText(r.asmName.at("#X")), "11");
    EXPECT_EQ(h.numText(r.asmName.at("#Y")), "1");
    EXPECT_EQ(h.run(1), lgctest::returned());
    EXPECT_EQ(h.numText(r.asmName.at("#Y")), "10");
}

}  // namespace
