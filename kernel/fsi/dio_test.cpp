// The data I/O layer over the system file layer and real ZAN-ISAM, MEMORY and C-Library files in
// a temporary data directory, and over recording file hooks where a failure has to be injected.
#include "kernel/fsi/dio.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/message_links.h"
#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/isam/isam.h"
#include "kernel/isam/zitest_engine.h"
#include "kernel/traceutil/trace_test_util.h"
#include "platform/shm/shm.h"
#include "tests/support/dio_road.h"
#include "tests/support/isamcheck.h"
#include "tests/support/lock_holder.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

using namespace zmlayout;

std::string keyOf(FCB* fcb) {
    const auto* key = reinterpret_cast<const ZMStr*>(fcb->fkey);
    return std::string(strText(key), size_t(strLength(key)));
}

void setKeyText(FCB* fcb, const std::string& text) {
    ZMStrAssignN(reinterpret_cast<ZMStr*>(fcb->fkey), text.data(), int(text.size()));
}

// Gives each test a new data directory and a configuration that points both path settings at it,
// then takes down the engine and its shared segments, so a test does not start on the files of
// another.
class Dio : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        data = path("data");
        ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
        for (const char* name : {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()}) {
            segments_.push_back(platform::shm::segmentPath(name));
        }
        startTrace("kalvo.virtualMachine.trace.level.misc=1\n"
                   "kalvo.virtualMachine.database.default.zanpath=" + data + "\n"
                   "kalvo.virtualMachine.database.default.zandata=" + data + "\n");
        ERRClearLastError();
    }
    void TearDown() override {
        // The order matters: the session shuts down and the engine stops first, then the ISAM
        // files are checked at rest, and the shared segments go last, when the engine no longer
        // runs.
        ziShutdown();
        zitest::stopEngine();
        EXPECT_EQ(checkIsamFilesBelow(data), "");
        for (const auto& p : segments_) shm_unlink(p.c_str());
        TraceTest::TearDown();
    }
    // The raw record of `key` in the ISAM file at `file`, read on an engine session of its own.
    std::string rawRead(const std::string& file, const std::string& key) {
        // Filled by the thread and read after the join, so it needs no lock. If an assertion ends
        // the thread's function early, it stays empty and the caller's comparison fails.
        std::string out;
        std::thread reader([&] {
            ASSERT_EQ(ziStartup(), 0);
            const int h = ziopen(file.c_str(), 0);
            ASSERT_GE(h, 0);
            char buffer[300] = {};
            // The buffer serves twice: the key goes in at its start for the ZI_EQUAL search, and
            // the record found overwrites it. The key must come padded to its full length, as in
            // C0001 and five blanks.
            memcpy(buffer, key.data(), key.size());
            const int n = ziread(h, buffer, sizeof buffer, ZI_EQUAL);
            if (n >= 0) out = hexOf(reinterpret_cast<unsigned char*>(buffer), size_t(n));
            ziclose(h);
            ziCleanup();
        });
        reader.join();
        return out;
    }
    // Every key of the current file in key order (positioned read, then next records).
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        FCB* fcb = currentFnl()->fcbp;
        // A blank key sorts before the keys used here, so the positioned read lands on the first
        // record. The walk overwrites fkey and moves the file's position; callers must set the key
        // again before a read of their own.
        setKeyText(fcb, "");
        dioPadKey(0);
        for (int rc = dioReadStart(1); rc >= 0; rc = dioReadNext(1)) out.push_back(keyOf(fcb));
        return out;
    }

    std::string data;

private:
    std::vector<std::string> segments_;
};

// ---- the full road -----------------------------------------------------------------------------
TEST_F(Dio, TheFullRoadWritesTheImageAndReadsTheValuesBack) {
    RoadLevel road;
    const RoadFile file = road.fullRoad();
    ASSERT_EQ(sysfcrt("CUST", 10, 100, nullptr), 0) << road.files.filerrno << " " << ERRLastText();
    struct stat st;
    ASSERT_EQ(stat((data + "/cust.zan").c_str(), &st), 0) << "made in the data directory";
    road.add(1, file);
    road.setCustomer("C0001", "-123.45", "Ann", "", "7");
    road.makeKey();
    ASSERT_GE(dioWrite(), 0) << ERRLastError().number;
    EXPECT_EQ(hexOf(road.record().data(), road.record().size()),
              hexOf(fullRoadImage().data(), fullRoadImage().size()));
    EXPECT_EQ(ERRLastError().number, 0);
    EXPECT_TRUE(road.files.dio.updflag);
    // Fresh fields, only the key set.
    road.setCustomer("C0001", "1", "x", "y", "9");
    road.makeKey();
    // The fields were just given other values, such as x for the name, so the checks below can
    // pass only if the read really filled them.
    ASSERT_EQ(dioRead(0), 24);
    EXPECT_EQ(road.area.getNumber(road.b), "-123.45");
    EXPECT_EQ(road.area.get(road.n), "Ann");
    EXPECT_EQ(road.area.get(road.m), "");
    EXPECT_EQ(road.area.getNumber(road.q), "7");
    EXPECT_NE(road.files.dioflags & DIOFLAGS_READ, 0);
    EXPECT_NE(road.level.fcbp->rcb.rflags & RFLAGS_FOUND, 0);
    // Another engine session of this process reads the bytes as written.
    EXPECT_EQ(rawRead(data + "/cust.zan", "C0001     "),
              hexOf(fullRoadImage().data(), fullRoadImage().size()));
    // A missing key is an end, not an error.
    road.area.set(road.k, "C0009");
    road.makeKey();
    EXPECT_EQ(dioRead(0), -1);
    EXPECT_EQ(road.files.filerrno, FS_ENOTFOUND);
    EXPECT_EQ(ERRLastError().number, 0);
    EXPECT_EQ(road.level.fcbp->rcb.rflags & RFLAGS_FOUND, 0);
}

TEST_F(Dio, AKeylessFileIsWrittenAndReadInSequence) {
    RoadLevel road;
    RoadFile file;
    file.name = "SEQ";
    file.kind = 1;
    file.keyLength = 0;
    file.access[0] = 2;  // a file the function updates: opened for writing
    const uint32_t line = road.area.text(10);
    file.layout.add(0, 10);
    file.program.fields({line}).end();
    // A key length of 0 makes a file without keys; 10 is the record length, the same as the
    // layout's one text field.
    ASSERT_EQ(sysfcrt("SEQ", 0, 10, nullptr), 0) << road.files.filerrno << " " << ERRLastText();
    road.add(1, file);
    for (const char* text : {"first", "second"}) {
        road.area.set(line, text);
        ASSERT_GE(dioWrite(), 0) << text << " " << road.files.filerrno;
    }
    dconfcb();  // the next read starts at the beginning
    std::vector<std::string> lines;
    while (dioRead(0) >= 0) lines.push_back(road.area.get(line));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(road.files.filerrno, FS_EENDOFFILE);
    EXPECT_EQ(ERRLastError().number, 0);
}

// ---- key changes -------------------------------------------------------------------------------
TEST_F(Dio, AccessCodeFiveRewritesMovesOrRefusesTheKey) {
    // With access code 5 the key is taken from the record's fields at write time, so a changed key
    // field decides between rewrite, move and refusal. Each of the three steps starts with a
    // locked read of the old record, which the following dioWrite then replaces, moves or leaves
    // alone.
    RoadLevel road;
    RoadFile file = road.fullRoad();
    file.access[0] = 5;
    ASSERT_EQ(sysfcrt("CUST", 10, 100, nullptr), 0) << road.files.filerrno << " " << ERRLastText();
    FCB* fcb = road.add(1, file, false, true);
    auto write = [&](const std::string& key, const std::string& name) {
        fcb->rcb.rflags &= static_cast<uint8_t>(~RFLAGS_FOUND);  // no record present: insert
        road.setCustomer(key, "1", name, "", "1");
        return dioWrite();
    };
    ASSERT_GE(write("C0001", "one"), 0);
    ASSERT_GE(write("C0003", "three"), 0);
    EXPECT_EQ(keyOf(fcb), "C0003     ") << "the key comes from the record";
    auto readLocked = [&](const std::string& key) {
        road.area.set(road.k, key);
        road.makeKey();
        road.files.dioflags |= DIOFLAGS_LOCKNEXT;
        return dioRead(0);
    };
    // The same key: a rewrite of the record read.
    ASSERT_GT(readLocked("C0001"), 0);
    road.area.set(road.n, "ONE");
    ASSERT_GE(dioWrite(), 0) << road.files.filerrno;
    EXPECT_EQ(keys(), (std::vector<std::string>{"C0001     ", "C0003     "}));
    // A new key: the record moves.
    ASSERT_GT(readLocked("C0001"), 0);
    road.area.set(road.k, "C0002");
    ASSERT_GE(dioWrite(), 0) << road.files.filerrno;
    EXPECT_EQ(keys(), (std::vector<std::string>{"C0002     ", "C0003     "}));
    road.area.set(road.k, "C0002");
    road.makeKey();
    ASSERT_GT(dioRead(0), 0);
    EXPECT_EQ(road.area.get(road.n), "ONE");
    // An existing key: 10013, the old record stays.
    ASSERT_GT(readLocked("C0002"), 0);
    road.area.set(road.k, "C0003");
    EXPECT_EQ(dioWrite(), -1);
    // The refused change costs neither record: C0002 is still there, and reading C0003 gives back
    // its own name, not the ONE that was to be moved over it.
    EXPECT_EQ(road.files.filerrno, FS_EDUPLICATE);
    EXPECT_EQ(ERRLastError().number, 18);
    EXPECT_EQ(keys(), (std::vector<std::string>{"C0002     ", "C0003     "}));
    road.area.set(road.k, "C0003");
    road.makeKey();
    ASSERT_GT(dioRead(0), 0);
    EXPECT_EQ(road.area.get(road.n), "three");
}

// A file model behind the file-operation hooks, by file name, with failures to inject.
struct FakeFiles {
    std::map<std::string, std::string> records;  // key -> record
    // A read of a key listed here fails with FS_ELOCKED even when there is no record under it.
    // Writes and deletes do not look here, so a lock on a new key shows up only if that key is
    // read first.
    std::set<std::string> lockedByOther;
    // Fails the n-th call (1-based) of an operation ("read", "insert", "delete") with a code.
    std::map<std::string, std::pair<int, int>> failAt;
    std::map<std::string, int> calls;
    // Each attempt is logged before it can fail, so refused calls appear too.
    std::vector<std::string> log;
    int keyLength = 10;

    // The hooks are static functions and get no object, so they find the model here. One model
    // serves at a time, and the pointer must be cleared before that model goes.
    static FakeFiles* current;
    // Serves the session's file hooks from this model.
    void install(FileLayerState& state) {
        current = this;
        state.hooks = FileHooks{read, write, del, open, close};
    }
    // Counts the call and fails it if it is the one failAt names. With {1, code} the first call
    // fails and the second passes, which lets an undo step of the same operation succeed.
    bool inject(const std::string& op) {
        const int n = ++calls[op];
        auto it = failAt.find(op);
        if (it != failAt.end() && it->second.first == n) {
            fileLayer().filerrno = it->second.second;
            return true;
        }
        return false;
    }
    static std::string key(const void* k) {
        return std::string(static_cast<const char*>(k), size_t(current->keyLength));
    }
    // Succeeds only for an exact key. The order of the checks decides the code: an injected
    // failure wins over a foreign lock, and a foreign lock over a missing record.
    static int read(rcb* r, void* buffer, int capacity, void* k, int mode, int lock, int) {
        FakeFiles& f = *current;
        f.log.push_back("read " + key(k) + (lock ? " lock" : ""));
        if (mode != SY_EQ) return fileLayer().filerrno = FS_EARGUMENT, -1;
        if (f.inject("read")) return -1;
        if (f.lockedByOther.count(key(k))) return fileLayer().filerrno = FS_ELOCKED, -1;
        auto it = f.records.find(key(k));
        if (it == f.records.end()) return fileLayer().filerrno = FS_ENOTFOUND, -1;
        const int n = std::min(capacity, int(it->second.size()));
        memcpy(buffer, it->second.data(), size_t(n));
        if (lock) {
            r->rflags |= RFLAGS_LOCKED;
            ++r->lokcnt;
        }
        return n;
    }
    static int write(rcb*, const void* record, int length, void* k, int mode) {
        FakeFiles& f = *current;
        f.log.push_back("write " + key(k));
        if (f.inject("insert")) return -1;
        // Only SY_NSRT refuses an existing key; with another mode the record is replaced.
        if (mode == SY_NSRT && f.records.count(key(k))) return fileLayer().filerrno = FS_EDUPLICATE, -1;
        f.records[key(k)] = std::string(static_cast<const char*>(record), size_t(length));
        return length;
    }
    static int del(rcb* r, void*, void* k, int) {
        FakeFiles& f = *current;
        f.log.push_back("delete " + key(k));
        if (f.inject("delete")) return -1;
        if (!f.records.erase(key(k))) return fileLayer().filerrno = FS_ENOTFOUND, -1;
        // A successful delete also gives up the rcb's lock, with the count kept from going below
        // 0. A failed one returns earlier and leaves the lock as it was.
        if (r->rflags & RFLAGS_LOCKED) {
            r->rflags &= static_cast<uint8_t>(~RFLAGS_LOCKED);
            if (r->lokcnt > 0) --r->lokcnt;
        }
        return 0;
    }
    static int open(rcb*) { return 7; }
    static int close(rcb*) { return 0; }
};
FakeFiles* FakeFiles::current = nullptr;

TEST_F(Dio, AKeyChangeThatFailsLeavesTheFileAsItWas) {
    // Each case stores C0001, reads it with a lock, changes the key to C0002 and writes. A failure
    // has to leave the whole model equal to its copy from before the change, whatever steps the
    // kind went through.
    struct Case {
        const char* what;
        int kind;
        const char* failOp;  // "" none
        int failCall;
        int failCode;
        bool newExists;
        bool newLocked;
        int32_t filerrno;  // expected after a failure; 0: the change succeeds
    } cases[] = {
        {"ISAM: moved", 0, "", 0, 0, false, false, 0},
        {"ISAM: the new key exists", 0, "", 0, 0, true, false, FS_EDUPLICATE},
        {"ISAM: the new key is locked by another", 0, "", 0, 0, false, true, FS_ELOCKED},
        {"ISAM: the insert fails", 0, "insert", 1, FS_EUNEXPECTED, false, false, FS_EUNEXPECTED},
        {"ISAM: the old delete fails, the insert is undone", 0, "delete", 1, FS_ELOCKED, false,
         false, FS_ELOCKED},
        {"kind 16: moved", 16, "", 0, 0, false, false, 0},
        {"kind 16: the old record cannot be read", 16, "read", 1, FS_ELOCKED, false, false,
         FS_ELOCKED},
        {"kind 16: the new key exists", 16, "", 0, 0, true, false, FS_EDUPLICATE},
        {"kind 16: the old delete fails", 16, "delete", 1, FS_EUNEXPECTED, false, false,
         FS_EUNEXPECTED},
        {"kind 16: the insert fails", 16, "insert", 1, FS_EUNEXPECTED, false, false,
         FS_EUNEXPECTED},
        {"SQL kind: the new key exists", 9, "", 0, 0, true, false, FS_EDUPLICATE},
        {"SQL kind: moved", 9, "", 0, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoadLevel road;
        FakeFiles files;
        files.install(road.files);
        RoadFile file = road.fullRoad();
        file.kind = c.kind;
        file.access[0] = 5;
        FCB* fcb = road.add(1, file, false, true);
        fcb->link->rcb.ftype = static_cast<int16_t>(c.kind);
        road.setCustomer("C0001", "2", "old", "", "1");
        road.makeKey();
        fcb->rcb.rflags &= static_cast<uint8_t>(~RFLAGS_FOUND);
        ASSERT_GE(dioWrite(), 0);
        if (c.newExists) files.records["C0002     "] = "C0002     other";
        if (c.newLocked) files.lockedByOther.insert("C0002     ");
        // Taken after the other record is in, so a failed change must also leave that one as it
        // was.
        const auto before = files.records;
        road.files.dioflags |= DIOFLAGS_LOCKNEXT;
        ASSERT_GT(dioRead(0), 0);
        // Failures are armed after the setup's write and locked read, so these cannot trip them,
        // and call 1 is the first one made by the key change.
        files.calls.clear();
        files.log.clear();
        // When the old delete fails for ISAM, delete call 1, for C0001, gets FS_ELOCKED; the
        // delete that takes the new C0002 out again is call 2 and passes.
        if (c.failOp[0]) files.failAt[c.failOp] = {c.failCall, c.failCode};
        road.area.set(road.k, "C0002");
        road.area.set(road.n, "new");
        ERRClearLastError();
        const int rc = dioWrite();
        if (c.filerrno == 0) {
            EXPECT_GT(rc, 0);
            EXPECT_EQ(files.records.count("C0001     "), 0u);
            ASSERT_EQ(files.records.count("C0002     "), 1u);
            EXPECT_NE(files.records["C0002     "].find("new"), std::string::npos);
            EXPECT_EQ(keyOf(fcb), "C0002     ");
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(road.files.filerrno, c.filerrno);
            EXPECT_EQ(ERRLastError().number, 18);
            EXPECT_EQ(files.records, before);
        }
        // rfind with position 0 tests for a prefix. If the old record could not be read, it must
        // not be deleted either, because its contents could not be put back.
        if (std::string(c.failOp) == "read") {
            for (const std::string& line : files.log) EXPECT_EQ(line.rfind("delete", 0), std::string::npos) << line;
        }
        // Success or failure, the change must hand back its working state: no lock on the linked
        // FCB, no link-write mark, the original FCB current and the pool buffers free.
        EXPECT_EQ(fcb->link->rcb.rflags & RFLAGS_LOCKED, 0) << "the linked FCB holds no lock";
        EXPECT_EQ(fcb->rcb.rxopts & RXOPTS_LINKWRITE, 0);
        EXPECT_EQ(road.level.fcbp, fcb);
        for (DiobufNode* n = road.files.dio.head; n; n = n->next) EXPECT_FALSE(n->inUse);
        // The model dies with this pass of the loop; no hook may find it afterwards.
        FakeFiles::current = nullptr;
    }
}

// ---- range deletes and clears ----------------------------------------------------------------
TEST_F(Dio, ARangeDeleteTakesExactlyThePartialKeysRecords) {
    RoadLevel road;
    RoadFile file = road.fullRoad();
    file.access[0] = 2;
    ASSERT_EQ(sysfcrt("CUST", 10, 100, nullptr), 0) << road.files.filerrno << " " << ERRLastText();
    FCB* fcb = road.add(1, file);
    // The model holds the padded keys the file should contain. Its byte order matches the file's
    // key order, so it can be compared directly with what keys() returns.
    std::set<std::string> model;
    std::mt19937 random(35);
    for (int i = 0; i < 300; ++i) {
        std::string key = std::string(1, char('A' + random() % 4)) + std::to_string(random() % 100000);
        road.setCustomer(key, "1", "n", "", "1");
        road.makeKey();
        fcb->lsmode[0] = 0;  // written as inserts
        // Only keys new to the set are written, because a repeated random key would be refused as
        // a duplicate insert.
        if (model.insert(key + std::string(10 - key.size(), ' ')).second) {
            ASSERT_GE(dioWrite(), 0);
        }
        fcb->lsmode[0] = 2;
    }
    SysfSession& sysf = sysfSession();
    // Asks for the records that begin with `partial`. The scan fields are put back at once, or the
    // full walk in keys() would be bounded too. A result of 1 means the request was dealt with, 0
    // that the caller has to go record by record.
    auto deleteRange = [&](const std::string& partial) {
        setKeyText(fcb, partial);
        dioPadKey(0);
        sysf.partialKeyScan = true;
        sysf.requiredKeyLength = int(partial.size());
        const int rc = dioDeleteRange();
        sysf.partialKeyScan = false;
        sysf.requiredKeyLength = 0;
        return rc;
    };
    // Refused: a twin, any hook, another access code, two files on the screen.
    struct Refusal {
        const char* what;
        std::function<void()> set, reset;
    } refusals[] = {
        {"twin", [&] { fcb->twin = fcb->link = fcb; }, [&] { fcb->twin = fcb->link = nullptr; }},
        {"hook 1", [&] { fcb->hooks[0] = 3; }, [&] { fcb->hooks[0] = 0; }},
        {"hook 5", [&] { fcb->hooks[4] = 3; }, [&] { fcb->hooks[4] = 0; }},
        {"hook 8", [&] { fcb->hooks[7] = 3; }, [&] { fcb->hooks[7] = 0; }},
        {"access code 1", [&] { fcb->lsmode[0] = 1; }, [&] { fcb->lsmode[0] = 2; }},
        {"two files", [&] { road.files.dio.scan.firstFile = 1; road.files.dio.scan.lastFile = 2; },
         [&] { road.files.dio.scan = DioScan{}; }},
    };
    for (const Refusal& r : refusals) {
        r.set();
        EXPECT_EQ(deleteRange("B"), 0) << r.what;
        r.reset();
    }
    fcb->hooks[6] = 3;  // the seventh hook does not stop it
    ASSERT_EQ(deleteRange("B"), 1);
    fcb->hooks[6] = 0;
    for (auto it = model.begin(); it != model.end();) it = (*it)[0] == 'B' ? model.erase(it) : ++it;
    EXPECT_EQ(keys(), std::vector<std::string>(model.begin(), model.end()));
    // Two characters: only those.
    ASSERT_EQ(deleteRange("C1"), 1);
    for (auto it = model.begin(); it != model.end();) it = it->rfind("C1", 0) == 0 ? model.erase(it) : ++it;
    EXPECT_EQ(keys(), std::vector<std::string>(model.begin(), model.end()));
    EXPECT_EQ(ERRLastError().number, 0);
    // With both interrupt flags set the engine stops at once: nothing goes, no error.
    sysf.interruptFlags = 3;
    // The result is 1 although no record went: an interrupted request counts as handled, and the
    // unchanged model proves that the A records are all there.
    EXPECT_EQ(deleteRange("A"), 1);
    sysf.interruptFlags = 0;
    EXPECT_EQ(keys(), std::vector<std::string>(model.begin(), model.end()));
    EXPECT_EQ(ERRLastError().number, 0);
    // Without a partial key nothing bounds the request: record by record.
    setKeyText(fcb, "A");
    EXPECT_EQ(dioDeleteRange(), 0);
}

TEST_F(Dio, MemoryFilesClearQuietlyAndRefuseAnotherKeyLength) {
    RoadLevel road;
    RoadFile file = road.fullRoad();
    file.kind = 25;
    file.name = "MEMF";
    road.add(1, file);
    EXPECT_GE(clrfil(), 0);
    EXPECT_EQ(ERRLastError().number, 0) << "an absent memory file is no error";
    road.setCustomer("M1", "1", "n", "", "1");
    road.makeKey();
    ASSERT_GE(dioWrite(), 0);
    // The same file through an FCB of another key length: 157, closed again.
    RoadFile shorter = file;
    // The second FCB differs from the first only in its key length of 8, so the refusal can come
    // from nothing else.
    shorter.keyLength = 8;
    shorter.keyParts[0].length = 8;
    FCB* other = road.add(2, shorter);
    dioConnect();
    EXPECT_EQ(ERRLastError().number, 157);
    EXPECT_EQ(other->rcb.isfd, -1);
    road.select(1);
    ERRClearLastError();
    ASSERT_GE(clrfil(), 0);
    EXPECT_EQ(ERRLastError().number, 0);
    // M1 was the last key built for this file, so not finding it shows that the clear took the
    // record.
    EXPECT_EQ(dioRead(0), -1);
    EXPECT_EQ(road.files.filerrno, FS_ENOTFOUND);
}

// ---- locks -------------------------------------------------------------------------------------
TEST_F(Dio, ARecordLockedByAnotherSessionIsWaitedForOrGivenUp) {
    {
        RoadLevel road;
        const RoadFile file = road.fullRoad();
        ASSERT_EQ(sysfcrt("CUST", 10, 100, nullptr), 0) << road.files.filerrno << " " << ERRLastText();
        road.add(1, file);
        road.setCustomer("C0001", "-123.45", "Ann", "", "7");
        road.makeKey();
        ASSERT_GE(dioWrite(), 0);
    }
    std::mutex mutex;
    std::condition_variable changed;
    int stage = 0;  // 1 held, 2 release asked, 3 released
    // The predicate asks for at least s, so a stage reached before the wait began still counts.
    // The 20-second limit turns a stuck partner into a failed test instead of a hang.
    auto waitFor = [&](int s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return stage >= s; });
    };
    auto setStage = [&](int s) {
        std::lock_guard<std::mutex> lock(mutex);
        stage = s;
        changed.notify_all();
    };
    std::thread holder([&] {
        // The thread loads the configuration itself and has its own RoadLevel, which makes it
        // another session with locks of its own.
        loadConfig(path("kalvo.properties").c_str());
        RoadLevel road;
        road.add(1, road.fullRoad());
        road.area.set(road.k, "C0001");
        road.makeKey();
        road.files.dioflags |= DIOFLAGS_LOCKNEXT;
        EXPECT_EQ(dioRead(0), 24) << road.files.filerrno << " " << ERRLastError().number;
        setStage(1);
        EXPECT_TRUE(waitFor(2));
        // The lock goes before stage 3 is announced; the other way round, the waiting read could
        // retry while the record is still held.
        dioUnlock();
        setStage(3);
        ziCleanup();
    });
    ASSERT_TRUE(waitFor(1));
    RoadLevel road;
    FCB* fcb = road.add(1, road.fullRoad());
    road.area.set(road.k, "C0001");
    road.makeKey();
    // A plain read reads it; a locked one without waiting: -1, 10014, the other user's mark,
    // no function error.
    EXPECT_EQ(dioRead(0), 24);
    road.files.dioflags |= DIOFLAGS_LOCKNEXT;
    // The argument 1 refuses to wait: a foreign lock comes back at once. The locked reads with 0
    // below go into the lock wait instead.
    EXPECT_EQ(dioRead(1), -1);
    EXPECT_EQ(road.files.filerrno, FS_ELOCKED);
    EXPECT_NE(fcb->rcb.rxopts & RXOPTS_LOCKEDBYOTHER, 0);
    EXPECT_EQ(ERRLastError().number, 0);
    // Waiting: the second wait step finds the record released.
    static std::function<int()> step;
    int waits = 0;
    // A step returns 1 to have the read tried again and 0 to give up. The first step asks the
    // holder to release and waits until it has, so the next try succeeds and waits ends at 1.
    step = [&] {
        if (++waits == 1) {
            setStage(2);
            return waitFor(3) ? 1 : 0;
        }
        return 1;
    };
    sysfSession().seams.lockWait = [](rcb*, int) { return step(); };
    road.files.dioflags |= DIOFLAGS_LOCKNEXT;
    EXPECT_EQ(dioRead(0), 24);
    EXPECT_NE(fcb->rcb.rflags & RFLAGS_LOCKED, 0);
    // Unlocking here also clears the way for the second holder, which locks the same record.
    dioUnlock();
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(road.area.get(road.n), "Ann");
    holder.join();
    // An interrupt during the wait gives up.
    std::thread again([&] {
        loadConfig(path("kalvo.properties").c_str());
        RoadLevel other;
        other.add(1, other.fullRoad());
        other.area.set(other.k, "C0001");
        other.makeKey();
        other.files.dioflags |= DIOFLAGS_LOCKNEXT;
        EXPECT_EQ(dioRead(0), 24);
        setStage(4);
        EXPECT_TRUE(waitFor(5));
        ziCleanup();
    });
    ASSERT_TRUE(waitFor(4));
    step = [] { return 0; };
    road.files.dioflags |= DIOFLAGS_LOCKNEXT;
    EXPECT_EQ(dioRead(0), -1);
    EXPECT_EQ(road.files.filerrno, FS_ELOCKED);
    EXPECT_EQ(ERRLastError().number, 0);
    setStage(5);
    again.join();
    // Left in place, the seam would make a later lock wait of this session give up at once.
    sysfSession().seams.lockWait = nullptr;
}

// ---- scans -------------------------------------------------------------------------------------
TEST_F(Dio, ScansEndAtTheirRangeAndGiveTheirLockBack) {
    RoadLevel road;
    ASSERT_EQ(sysfcrt("CUST", 10, 100, nullptr), 0);
    FCB* fcb = road.add(1, road.fullRoad());
    for (const char* key : {"A1", "A2", "A3", "A4", "B1", "B2", "C1"}) {
        road.setCustomer(key, "1", key, "", "1");
        road.makeKey();
        ASSERT_GE(dioWrite(), 0) << key;
    }
    SysfSession& sysf = sysfSession();
    // Reads from the key until the scan ends; each read asks for a lock.
    auto scan = [&](const std::string& from) {
        std::vector<std::string> found;
        setKeyText(fcb, from);
        dioPadKey(0);
        road.files.dioflags |= DIOFLAGS_LOCKNEXT;
        // Ends on a failed read or on DIOFLAGS_END, which a read sets when its record lies outside
        // the scan. From A2 with tokey A3 the reads give A2, A3 and then A4, which ends the scan
        // and is not collected.
        for (int rc = dioReadStart(1); rc >= 0 && !(road.files.dioflags & DIOFLAGS_END);) {
            found.push_back(road.area.get(road.n));
            // Each collected record's lock goes before the next is asked for, so a lock count
            // above 0 after the loop can come only from the read that ended it.
            dioUnlock();
            road.files.dioflags |= DIOFLAGS_LOCKNEXT;
            rc = dioReadNext(1);
        }
        EXPECT_EQ(fcb->rcb.rflags & RFLAGS_LOCKED, 0) << "the read that ended the scan kept no lock";
        EXPECT_EQ(fcb->rcb.lokcnt, 0);
        return found;
    };
    // A key range: up to tokey.
    ZMStrBuffer<10> to;
    ZMStrAssignSz(to.get(), "A3");
    // tokey points at the local buffer, so it must be reset before `to` goes out of scope.
    fcb->tokey = to.get();
    sysf.keyRangeScan = true;
    EXPECT_EQ(scan("A2"), (std::vector<std::string>{"A2", "A3"}));
    sysf.keyRangeScan = false;
    fcb->tokey = nullptr;
    // A partial key: the records of its first character.
    sysf.partialKeyScan = true;
    sysf.requiredKeyLength = 1;
    EXPECT_EQ(scan("B"), (std::vector<std::string>{"B1", "B2"}));
    // A multi-value file cannot scan a partial key: 191.
    fcb->mvlevel = 254;
    EXPECT_EQ(dioReadStart(1), -1);
    EXPECT_EQ(ERRLastError().number, 191);
    fcb->mvlevel = 0;
    sysf.partialKeyScan = false;
    sysf.requiredKeyLength = 0;
    // A trailing sequence field: each record's tail must be the next number.
    ERRClearLastError();
    // Position 1 is the digit after the letter, one wide. From a counter of 0 the tails must run
    // 1, 2, 3, 4; the next record, B1, has tail 1 where 5 is due, and the scan ends with iost at
    // -1.
    road.files.dio.scan.sequencePosition = 1;
    road.files.dio.scan.sequenceWidth = 1;
    road.files.dio.scan.sequenceCounter = 0;
    EXPECT_EQ(scan("A"), (std::vector<std::string>{"A1", "A2", "A3", "A4"}));
    EXPECT_EQ(road.files.iost, -1) << "B1 is not A5";
    road.files.dio.scan = DioScan{};
    // Without a scan every record follows; the end of the file ends it.
    EXPECT_EQ(scan("").size(), 7u);
    EXPECT_EQ(road.files.filerrno, FS_EENDOFFILE);
    EXPECT_EQ(ERRLastError().number, 0);
}

// ---- twins and hooks ---------------------------------------------------------------------------
TEST_F(Dio, TheTwinLocksTheRecordWithoutTouchingTheFields) {
    RoadLevel road;
    FakeFiles files;
    files.install(road.files);
    FCB* fcb = road.add(1, road.fullRoad(), true);
    road.setCustomer("C0001", "2", "stored", "", "1");
    road.makeKey();
    ASSERT_GE(dioWrite(), 0);
    EXPECT_NE(fcb->twin->rcb.isfd, -1) << "the twin was refreshed and opened";
    EXPECT_EQ(fcb->twin->twin, fcb);
    // An edit not yet written; the twin's read must take the lock without mapping the stored name
    // over it.
    road.area.set(road.n, "edited");
    ASSERT_EQ(dioReadTwin(), 1);
    // The lock sits on the twin's rcb, so the main FCB's own lock state is unaffected, and it is
    // dioUnlockTwin that has to give it up.
    EXPECT_NE(fcb->twin->rcb.rflags & RFLAGS_LOCKED, 0);
    EXPECT_EQ(fcb->rcb.rflags & RFLAGS_LOCKED, 0);
    EXPECT_EQ(road.area.get(road.n), "edited") << "no field mapping through the twin";
    EXPECT_EQ(road.level.fcbp, fcb);
    EXPECT_NE(road.files.dioflags & DIOFLAGS_UNPACK, 0);
    EXPECT_EQ(road.files.mapflags & MAPFLAGS_TWIN, 0);
    EXPECT_EQ(dioUnlockTwin(), 1);
    EXPECT_EQ(fcb->twin->rcb.rflags & RFLAGS_LOCKED, 0);
    // A file without a twin.
    road.add(2, road.fullRoad());
    EXPECT_EQ(dioReadTwin(), 0);
    EXPECT_EQ(dioUnlockTwin(), 0);
    FakeFiles::current = nullptr;
}

// These are global because runHook is given a lambda without captures, which cannot reach the
// test's locals. Each entry is a pair of block and point.
std::vector<std::pair<int, int>>* gHooks = nullptr;
bool gHookDeals = false;

TEST_F(Dio, DeletesRunTheirHooksAndTheErrorHookMayTakeTheError) {
    RoadLevel road;
    FakeFiles files;
    files.install(road.files);
    std::vector<std::pair<int, int>> hooks;
    gHooks = &hooks;
    DioServices services;
    services.runHook = [](int block, int point) {
        gHooks->emplace_back(block, point);
        // DIOFLAGS_HOOKDONE tells the delete that the hook has taken the error, which then is not
        // raised.
        if (gHookDeals) fileLayer().dioflags |= DIOFLAGS_HOOKDONE;
    };
    dioSetServices(services);
    FCB* fcb = road.add(1, road.fullRoad());
    // Block 7 sits in the slot for a failed delete and reports point 55; block 8 sits in the slot
    // for a successful one and reports point 56.
    fcb->hooks[4] = 7;
    fcb->hooks[5] = 8;
    files.records["C0001     "] = "C0001     x";
    road.area.set(road.k, "C0001");
    road.makeKey();
    road.files.dio.updflag = false;
    EXPECT_EQ(dioDelete(SY_EQ), 0);
    EXPECT_TRUE(road.files.dio.updflag);
    EXPECT_TRUE(files.records.empty());
    // The record is gone after the first delete, so both cases fail with FS_ENOTFOUND. The hook
    // changes only whether error 19 is raised; the -1 and filerrno are the same.
    struct Case {
        bool hookDeals;
        int error;
    } cases[] = {{false, 19}, {true, 0}};
    for (const Case& c : cases) {
        gHookDeals = c.hookDeals;
        ERRClearLastError();
        EXPECT_EQ(dioDelete(SY_EQ), -1);
        EXPECT_EQ(road.files.filerrno, FS_ENOTFOUND);
        EXPECT_EQ(ERRLastError().number, c.error) << c.hookDeals;
    }
    EXPECT_EQ(hooks, (std::vector<std::pair<int, int>>{{8, 56}, {7, 55}, {7, 55}}));
    // The services and the globals refer to this test, so they are put back before its locals go.
    dioSetServices(DioServices{});
    gHooks = nullptr;
    gHookDeals = false;
    FakeFiles::current = nullptr;
}

// ---- other processes --------------------------------------------------------------------------
// The probe program's file-layer session (zishm_probe dioroad), told to end through a named pipe.
// The probe process that reads C0001 through its own file-layer session, with the record lock
// when `mode` is "hold".
class Probe : public LockHolder {
public:
    // The pipe's path is given twice and has to be the same: once to the program and once to
    // LockHolder, which tells the program to end through it. The mode is part of the pipe and log
    // names, so probes with different modes in one directory do not share them.
    Probe(const std::string& dir, const std::string& properties, const std::string& mode)
        : LockHolder(KALVO_BIN_zishm_probe, {"dioroad", properties, dir + "/tell-" + mode, "C0001", mode},
                     dir + "/tell-" + mode, dir + "/probe-" + mode + ".log") {}
};

TEST_F(Dio, AnotherProcessReadsTheRecordWhileTheSessionRunsAndAfterItEnded) {
    const std::string image = "record " + hexOf(fullRoadImage().data(), fullRoadImage().size());
    const std::string properties = path("kalvo.properties");
    auto checkOtherProcess = [&](const char* when) {
        SCOPED_TRACE(when);
        const ProgramResult raw = runProgram(KALVO_BIN_zishm_probe,
                                             {"rawread", data + "/cust.zan", "C0001     "});
        EXPECT_EQ(raw.status, 0) << raw.out;
        EXPECT_NE(raw.out.find(image), std::string::npos) << raw.out;
        Probe probe(path(""), properties, std::string("read-") + when);
        EXPECT_NE(probe.out().find(image), std::string::npos) << probe.out();
        EXPECT_NE(probe.out().find("values -123.45|Ann||7"), std::string::npos) << probe.out();
        EXPECT_EQ(probe.end(), 0);
    };
    {
        RoadLevel road;
        ASSERT_EQ(sysfcrt("CUST", 10, 100, nullptr), 0);
        road.add(1, road.fullRoad());
        road.setCustomer("C0001", "-123.45", "Ann", "", "7");
        road.makeKey();
        ASSERT_GE(dioWrite(), 0);
        // Called inside the block, while this process still has its level on the file; the second
        // call follows ziShutdown, when the record has to come from what the session left behind.
        checkOtherProcess("running");
    }
    ziShutdown();
    checkOtherProcess("ended");
}

TEST_F(Dio, ARecordHeldByAnotherProcessIsWaitedForOrGivenUpOnAnInterrupt) {
    {
        RoadLevel road;
        ASSERT_EQ(sysfcrt("CUST", 10, 100, nullptr), 0);
        road.add(1, road.fullRoad());
        road.setCustomer("C0001", "-123.45", "Ann", "", "7");
        road.makeKey();
        ASSERT_GE(dioWrite(), 0);
    }
    RoadLevel road;
    FCB* fcb = road.add(1, road.fullRoad());
    road.area.set(road.k, "C0001");
    road.makeKey();
    // Sets the lock request anew for each try, since a read without it would not be stopped by the
    // other process's lock.
    auto lockedRead = [&](int caller) {
        road.files.dioflags |= DIOFLAGS_LOCKNEXT;
        return dioRead(caller);
    };
    {
        Probe holder(path(""), path("kalvo.properties"), "hold");
        ASSERT_NE(holder.out().find("values -123.45|Ann||7"), std::string::npos) << holder.out();
        EXPECT_EQ(lockedRead(1), -1);
        EXPECT_EQ(road.files.filerrno, FS_ELOCKED);
        EXPECT_NE(fcb->rcb.rxopts & RXOPTS_LOCKEDBYOTHER, 0);
        EXPECT_EQ(ERRLastError().number, 0);
        // An interrupt pending in the lock wait gives up.
        messageSession().interrupted = true;
        EXPECT_EQ(lockedRead(0), -1);
        EXPECT_EQ(road.files.filerrno, FS_ELOCKED);
        // The wait uses up the pending interrupt; left set, it would cut the next lock wait short
        // as well.
        EXPECT_FALSE(messageSession().interrupted);
        EXPECT_EQ(ERRLastError().number, 0);
        // The lock wait of the message layer, a step at a time (at most 15), until released.
        static int steps = 0;
        static Probe* toRelease = nullptr;
        steps = 0;
        toRelease = &holder;
        sysfSession().seams.lockWait = [](rcb*, int kind) {
            // The first step ends the holder, then waits like the others through ERRLockWait. The
            // release may take more than one step to be seen, so the test asks for at least one;
            // after 15 the 0 gives up rather than wait for ever.
            if (++steps == 1) {
                EXPECT_EQ(toRelease->end(), 0);
            }
            return steps > 15 ? 0 : ERRLockWait(nullptr, kind);
        };
        EXPECT_EQ(lockedRead(0), 24);
        EXPECT_GE(steps, 1);
        EXPECT_EQ(road.area.get(road.n), "Ann");
        // toRelease points at a local of this block, so the seam must go before the block ends.
        sysfSession().seams.lockWait = nullptr;
    }
}

// ---- DIOBUF ------------------------------------------------------------------------------------
TEST_F(Dio, ScratchBuffersAreReusedOnlyWhenLargeEnough) {
    RoadLevel road;
    DioState& d = road.files.dio;
    // wkrcl sets the size for requests of type 1 and fnmaxrcl for those of type 0, so each is set
    // before the call.
    d.wkrcl = 16;
    unsigned char* small = GetFreeDiobuf(1);
    ASSERT_NE(small, nullptr);
    ReleaseDiobuf(small);
    d.wkrcl = 2000;
    unsigned char* large = GetFreeDiobuf(1);
    ASSERT_NE(large, nullptr);
    EXPECT_NE(large, small) << "the free buffer is too small";
    // The buffer's first two bytes hold its capacity, and the caller's area starts at offset 4.
    int16_t capacity;
    memcpy(&capacity, large, 2);
    EXPECT_EQ(capacity, 2000);
    memset(large + 4, 'x', 2000);  // all of it is the caller's
    ReleaseDiobuf(large);
    d.wkrcl = 100;
    // Of the two buffers only the 2000-byte one can hold 100 bytes, the other being 16, so no new
    // node is made and the count stays at 2.
    EXPECT_EQ(GetFreeDiobuf(1), large) << "the first free buffer large enough";
    EXPECT_EQ(d.nodes, 2);
    // Releasing all record buffers of the level keeps the active record buffer.
    ReleaseDiobuf(nullptr);
    d.fnmaxrcl = 300;
    unsigned char* active = GetFreeDiobuf(0);
    unsigned char* other = GetFreeDiobuf(0);
    ASSERT_NE(active, nullptr);
    ASSERT_NE(other, nullptr);
    // The test lends rcdbuf a pool buffer to make it the active one; the level's own pointer is
    // kept and put back at the end.
    unsigned char* own = road.files.rcdbuf;
    road.files.rcdbuf = active;
    ReleaseDiobuf(nullptr);
    // Both start at the value that fails the test, so a buffer missing from the list is noticed.
    bool activeInUse = false, otherInUse = true;
    for (DiobufNode* n = d.head; n; n = n->next) {
        if (n->buffer == active) activeInUse = n->inUse;
        if (n->buffer == other) otherInUse = n->inUse;
    }
    EXPECT_TRUE(activeInUse);
    EXPECT_FALSE(otherInUse);
    // The record buffer never reaches beyond the pool buffer it is.
    d.fnmaxrcl = 5000;
    // The wanted 5000 is cut to the 300 the pool buffer was made with; a larger capacity would let
    // a record run past its end.
    dioInitRecBuf();
    memcpy(&capacity, active, 2);
    EXPECT_EQ(capacity, 300);
    road.files.rcdbuf = own;
}

}  // namespace
}  // namespace kalvo::test
