// The two engines on one file: files the kernel's engine wrote, checked, read and packed by the
// compact engine's programs and read by both; files the compact engine wrote, read and changed by
// the kernel's; and a file one side holds refused to the other.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>

#include "utilities/compact/compact_test_util.h"

namespace {

using namespace cztest;
using kalvo::test::ProgramResult;
using kalvo::test::runProgram;

using Model = std::map<std::string, std::string>;

// Random writes, inserts, replaces and deletes through one engine's calls; the model of what the
// file holds.
template <class Write, class Remove>
Model randomChanges(int steps, int keys, unsigned seed, Write write, Remove remove) {
    // The model changes only when the engine's call returned 0, so a refused insert or replace, or
    // a delete that found nothing, leaves it as it was. The fixed seed makes a failing run
    // repeatable.
    Model model;
    std::mt19937 rng(seed);
    for (int step = 0; step < steps; ++step) {
        const int n = static_cast<int>(rng() % static_cast<unsigned>(keys));
        // Lengths run from 10, the bare key, to 99, within the 100 the callers create their files
        // with. The fill letter moves with the step, which helps a replace that did not take show
        // up in the comparison.
        const std::string r = record(n, 10 + static_cast<int>(rng() % 90), static_cast<char>('a' + step % 26));
        const std::string k = key(n);
        // One step in five is a delete. The others pass 0, 1 or 2, which the callers use as an
        // index into their own array of write modes.
        if (rng() % 5 == 0) {
            if (remove(k) == 0) model.erase(k);
        } else if (write(r, rng() % 3) == 0) {
            model[k] = r;
        }
    }
    return model;
}

// The map walks its keys in ascending order, so comparing this list with an engine's sweep checks
// the order of the records as well as their contents.
std::vector<std::string> values(const Model& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(v);
    return out;
}

class CrossTest : public CompactTest {
protected:
    void SetUp() override {
        CompactTest::SetUp();
        ASSERT_EQ(ziStartup(), 0);
    }

    // About 5,000 records written by the kernel's engine in random order, some replaced and
    // deleted.
    Model kernelFile(const std::string& name, unsigned seed = 7) {
        const int h = zicreat(path(name).c_str(), 0600, 10, 100);
        // A function that returns a value cannot use the ASSERT macros, so a failure here is
        // recorded and the function runs on.
        EXPECT_GE(h, 0) << zierrno();
        const int modes[] = {ZI_WRITE, ZI_INSERT, ZI_REPLACE};
        Model m = randomChanges(
            16000, 7000, seed,
            [&](const std::string& r, unsigned mode) {
                return ziwrite(h, r.data(), static_cast<int>(r.size()), modes[mode]);
            },
            [&](const std::string& k) { return zidelet(h, k.data()); });
        EXPECT_EQ(ziclose(h), 0);
        // Keeps the tests from passing on a file that is nearly empty.
        EXPECT_GT(m.size(), 4000u);
        return m;
    }

    ProgramResult run(const char* program, const std::vector<std::string>& args) {
        return runProgram(program, args);
    }
};

TEST_F(CrossTest, TheKernelsFilesCheckSoundAndReadTheSame) {
    const Model m = kernelFile("k.zan");
    const ProgramResult r = run(KALVO_BIN_tabverify, {"-s", "k.zan"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "k.zan: \t" + std::to_string(m.size()) + " records\n");
    EXPECT_EQ(r.err, "");
    // Both engines are held to the model, the kernel's by way of the compact engine's list, so a
    // mistake the two share would still show.
    const std::vector<std::string> compact = czRecordsOf(path("k.zan"));
    EXPECT_EQ(compact, values(m));
    EXPECT_EQ(ziRecordsOf(path("k.zan")), compact);
}

TEST_F(CrossTest, APackedFileReadsTheSameThroughTheKernel) {
    const Model m = kernelFile("k.zan");
    // Counted before packing, since the packed file takes the same name. With 1,000 pages here, at
    // most 899 may be left afterwards.
    const long before = pagesOf(path("k.zan"));
    const ProgramResult r = run(KALVO_BIN_tabsqueeze, {"-s", "k.zan"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("k.zan:\r", 0), 0u) << r.out;
    // The last key shown must be the greatest in the model: the packing went through to the final
    // record.
    EXPECT_NE(r.out.find("k.zan: " + m.rbegin()->first + "\r\nFinished\n"), std::string::npos) << r.out;
    // Full pages: a tenth fewer than the kernel's random writes leave.
    EXPECT_LT(pagesOf(path("k.zan")), before - before / 10);
    EXPECT_NE(access(path("tabsqueeze.XXX").c_str(), F_OK), 0);
    EXPECT_EQ(ziRecordsOf(path("k.zan")), values(m));
    const kalvo::test::IsamCheckReport report = kalvo::test::checkIsamFile(path("k.zan"));
    EXPECT_TRUE(report.ok()) << report.text();
    EXPECT_EQ(report.freePages, 0);
}

TEST_F(CrossTest, TheCompactEnginesFilesTakeTheKernelsWrites) {
    const std::string p = path("c.zan");
    const int fd = czCreate(p.c_str(), 0600, 10, 100);
    ASSERT_GE(fd, 0);
    const int modes[] = {CZ_WRITE, CZ_INSERT, CZ_REPLACE};
    Model m = randomChanges(
        9000, 6500, 11,
        [&](const std::string& r, unsigned mode) {
            return czWrite(fd, r.data(), static_cast<int>(r.size()), modes[mode]);
        },
        [&](const std::string& k) { return czDelete(fd, k.data()); });
    // The file must be closed before the kernel's engine reads it, because a file one engine holds
    // is refused to the other with 116.
    ASSERT_EQ(czClose(fd), 0);
    EXPECT_EQ(ziRecordsOf(p), values(m));
    // The kernel goes on where the compact engine left off.
    const int h = ziopen(p.c_str(), ZI_OPEN_SHARED);
    ASSERT_GE(h, 0);
    const int kernelModes[] = {ZI_WRITE, ZI_INSERT, ZI_REPLACE};
    // The model returned here starts empty and knows nothing of the first run's records, so the
    // callbacks carry each successful change into m. An insert can fail on a key that only the
    // first run wrote.
    const Model more = randomChanges(
        4000, 8000, 13,
        [&](const std::string& r, unsigned mode) {
            const int rc = ziwrite(h, r.data(), static_cast<int>(r.size()), kernelModes[mode]);
            if (rc == 0) m[r.substr(0, 10)] = r;
            return rc;
        },
        [&](const std::string& k) {
            const int rc = zidelet(h, k.data());
            if (rc == 0) m.erase(k);
            return rc;
        });
    ASSERT_EQ(ziclose(h), 0);
    const ProgramResult r = run(KALVO_BIN_tabverify, {"-s", "c.zan"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "c.zan: \t" + std::to_string(m.size()) + " records\n");
    EXPECT_EQ(czRecordsOf(p), values(m));
}

TEST_F(CrossTest, AFileTheKernelHoldsIsRefused) {
    const Model m = kernelFile("f.zan");
    const std::vector<uint8_t> bytes = bytesOf(path("f.zan"));
    std::string out;
    const pid_t holder = probe({"lockread", path("f.zan"), m.begin()->first}, &out);
    // Without the holder's "ready" the refusals below would prove nothing, as the file might not
    // be held yet.
    ASSERT_NE(out.find("ready"), std::string::npos) << out;
    ProgramResult r = run(KALVO_BIN_tabsqueeze, {"-s", "f.zan"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "f.zan: 116 - File is in use.\n");
    EXPECT_EQ(r.out, "Finished\n");
    EXPECT_EQ(bytesOf(path("f.zan")), bytes);
    EXPECT_NE(access(path("tabsqueeze.XXX").c_str(), F_OK), 0);
    r = run(KALVO_BIN_tabverify, {"-s", "f.zan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "f.zan: 116 - File is in use.\n");
    EXPECT_EQ(r.out, "Enter to continue...");
    r = run(KALVO_BIN_tabverify, {"-s", "-y", "f.zan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "f.zan: 116 - File is in use.\n");
    EXPECT_EQ(bytesOf(path("f.zan")), bytes);
    // The engine's own calls: nothing is read, truncated or laid out.
    EXPECT_EQ(czOpen(path("f.zan").c_str(), 0), -1);
    EXPECT_EQ(czErrno(), 116);
    // Creating over an existing file normally empties it, so the refusal has to come before the
    // truncation. The byte comparison below covers this call and the clear.
    EXPECT_EQ(czCreate(path("f.zan").c_str(), 0600, 10, 100), -1);
    EXPECT_EQ(czErrno(), 116);
    EXPECT_EQ(czClear(path("f.zan").c_str()), -1);
    EXPECT_EQ(czErrno(), 116);
    EXPECT_EQ(bytesOf(path("f.zan")), bytes);
    killAndReap(holder);
    // The same command succeeds once the holder is gone, so the holder was the reason for the
    // refusals.
    r = run(KALVO_BIN_tabsqueeze, {"-s", "f.zan"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CrossTest, AFileHeldHereKeepsTheKernelOut) {
    const std::string p = path("h.zan");
    int fd = czCreate(p.c_str(), 0600, 10, 100);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(czClose(fd), 0);
    fd = czOpen(p.c_str(), 0);
    ASSERT_GE(fd, 0);
    ProgramResult r = run(KALVO_BIN_compact_kernel_probe, {"open", p});
    EXPECT_EQ(r.out, "open failed 116\n") << r.err;
    r = run(KALVO_BIN_compact_kernel_probe, {"attach", p, "10"});
    EXPECT_EQ(r.out, "attach 10034\n") << r.err;
    // The kernel's create and clear leave it alone too.
    EXPECT_EQ(zicreat(p.c_str(), 0600, 10, 100), -1);
    EXPECT_EQ(zierrno(), 116);
    EXPECT_EQ(ziclear(p.c_str()), -1);
    EXPECT_EQ(zierrno(), 116);
    // The expected bytes are those of an empty file with 10-byte keys and 512-byte pages, which a
    // record length of 100 gives just as 250 does.
    EXPECT_EQ(bytesOf(p), golden()) << "nothing was truncated";
    // So do a second pack and check.
    r = run(KALVO_BIN_tabsqueeze, {"-s", "h.zan"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "h.zan: 116 - File is in use.\n");
    r = run(KALVO_BIN_tabverify, {"-s", "-y", "h.zan"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "h.zan: 116 - File is in use.\n");
    ASSERT_EQ(czClose(fd), 0);
    r = run(KALVO_BIN_compact_kernel_probe, {"open", p});
    EXPECT_EQ(r.out, "open ok\n") << r.err;
    r = run(KALVO_BIN_compact_kernel_probe, {"attach", p, "10"});
    EXPECT_EQ(r.out, "attach 0\n") << r.err;
}

}  // namespace
