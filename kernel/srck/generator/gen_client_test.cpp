// The client entries' logic ids over a real CLIENT file (a temporary ZANPATH written by the
// record writer), opened as file 11 of a session's level.
#include "kernel/srck/generator/gen_client.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "kernel/base/zmstr.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/generator/lgc_compiler.h"

namespace {

using kalvo::test::repoNumber;
using kalvo::test::RepoRecord;
using kalvo::test::writeRepoFile;

RepoRecord entry(const char* function, int number, int first, int second) {
    char key[48];
    snprintf(key, sizeof key, "%-33.33s%03d", function, number);
    RepoRecord r{key, {}};
    if (first) r.fields[1] = repoNumber(std::to_string(first));
    if (second) r.fields[2] = repoNumber(std::to_string(second));
    return r;
}

class GenClient : public kalvo::test::SessionTest {
  protected:
    // The logic list after genClientLogicIds for `function`, with CLIENT open as file 11 unless
    // `open` is false; *current receives the current file afterwards.
    std::vector<std::string> registered(const char* function, bool open = true,
                                        int* current = nullptr) {
        std::vector<std::string> list;
        // CLIENT is not a file of the kernel's own: it is found in the data directory.
        const std::string data = "kalvo.virtualMachine.database.default.zandata=" + zanpath + "\n";
        const kalvo::test::SessionEnd end = runSession(data, [&] {
            prepareSessionData(0, "OP1", "X01", true);
            LgcCompilerScope scope(function);
            fnl& f = threadContext().pGS->fnl;
            ZMStrAssignSz(f.cfunp, function);
            // The generator's files take numbers up to 39.
            f.nfiles = 39;
            ASSERT_EQ(allocFcbTable(8192), 1);
            if (open) {
                ASSERT_NE(alcfi(kGenClientFile, genClientFileRow), nullptr);
            }
            genClientLogicIds();
            list = lgcCompiler().logicList;
            if (current) *current = f.curfil;
        });
        EXPECT_FALSE(end.exitStatus.has_value());
        EXPECT_FALSE(end.jump.has_value());
        return list;
    }
};

TEST_F(GenClient, RegistersBothIdsOfEachEntryOfTheFunctionOnly) {
    writeSessionFiles();
    writeRepoFile(zanpath, genClientFileRow,
                  {entry("ORDER", 1, 40, 41),  // a shorter name that sorts before
                   entry("ORDERS", 1, 5, 7), entry("ORDERS", 2, 7, 12),
                   entry("ORDERS", 4, 20, 0),    // after a missing entry 3; one id only
                   entry("ORDERSX", 1, 30, 31),  // a longer name with the same beginning
                   entry("ZETA", 1, 50, 51)});
    const struct {
        const char* function;
        std::vector<std::string> ids;
    } cases[] = {
        {"ORDERS", {"005", "007", "012", "020"}},
        {"ORDER", {"040", "041"}},
        {"ORDERSX", {"030", "031"}},
        {"PLAIN", {}},  // no CLIENT records
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        int current = 0;
        EXPECT_EQ(registered(c.function, true, &current), c.ids);
        EXPECT_EQ(current, kGenClientFile);
    }
}

TEST_F(GenClient, NothingWithoutTheFile) {
    writeSessionFiles();
    writeRepoFile(zanpath, genClientFileRow, {entry("ORDERS", 1, 5, 7)});
    EXPECT_TRUE(registered("ORDERS", false).empty());
}

}  // namespace
