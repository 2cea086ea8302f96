// The ZAN-ISAM driver through fs_serve on real ".zan" files and the real engine. Each test has its
// own run and state directories, so its own engine namespace; sessions are threads with their
// own FSI session.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel/fsi/fsi_session.h"
#include "kernel/fsi/fsi_test_util.h"
#include "kernel/isam/isam.h"
#include "kernel/isam/zitest_engine.h"
#include "tests/support/isamcheck.h"
#include "platform/shm/shm.h"

namespace kalvo::test {
namespace {

// Every request built here carries this driver name, and fs_serve picks the driver row by it.
// Calls that take only a handle, such as fs_detach and fs_unlock, need no name.
constexpr char kFs[] = "ZAN-ISAM";

// A driver session of the calling thread, with its own requests.
struct IsamSession {
    // Refilled from zero by each attach call, so a change made through `edit` never carries over
    // into the next attach.
    FSIKEYDESC keydesc{};

    IsamSession() { fsSessionStart(); }
    // Quit comes first because it detaches what is still open, and it needs the thread's handle
    // table, which fsSessionEnd frees. The FSI state is thread_local, so a session must be
    // destroyed on the thread that built it.
    ~IsamSession() {
        fs_quit();
        fsSessionEnd();
    }
    uint16_t setup() {
        FSIREQ r{nullptr, kFs, nullptr, nullptr};
        return fs_setup(0, &r);
    }
    // The key is one character part at offset 0, both zero from the initialisers, so it is the
    // start of the record. recordLength counts the key bytes too.
    uint16_t create(const std::string& file, uint8_t keyLength, uint16_t recordLength,
                    uint8_t type = FS_INDEXED) {
        FSIREQ r{const_cast<char*>(file.data()), kFs, nullptr, nullptr};
        FSIFILEINFO info{};
        info.fileType = type;
        info.recordLength = recordLength;
        FSIKEYDESC kd{};
        kd.partCount = 1;
        kd.parts[0].length = keyLength;
        FSIKEYDESC* list[1] = {&kd};
        return fs_create(static_cast<uint16_t>(file.size()), &r, nullptr, &info, list);
    }
    // Attaches with a key description of one part of keyLength (changed by `edit`).
    uint16_t attach(const std::string& file, uint16_t* handle, uint16_t mode, uint8_t keyLength,
                    uint8_t type = FS_INDEXED, void (*edit)(FSIKEYDESC&) = nullptr) {
        FSIREQ r{const_cast<char*>(file.data()), kFs, nullptr, nullptr};
        FSIFILEINFO info{};
        info.fileType = type;
        info.recordLength = 100;
        keydesc = FSIKEYDESC{};
        keydesc.partCount = 1;
        keydesc.parts[0].length = keyLength;
        if (edit) edit(keydesc);
        FSIKEYDESC* kd = &keydesc;
        return fs_attach(mode, static_cast<uint16_t>(file.size()), &r, handle, &info, &kd);
    }
    uint16_t write(uint16_t h, const std::string& key, const std::string& data,
                   uint16_t mode = FS_INSERT) {
        std::string record = std::string(key.size(), '?') + data;
        std::string k = key;
        FSIREQ r{record.data(), kFs, k.data(), nullptr};
        uint16_t length = static_cast<uint16_t>(record.size());
        return fs_write(h, mode, &r, &length);
    }
    // Reads with `mode` from *key (updated); the record into *record.
    uint16_t read(uint16_t h, uint16_t mode, std::string* key, std::string* record = nullptr,
                  uint16_t size = 300) {
        std::string buffer(size, '\0');
        FSIREQ r{buffer.data(), kFs, key->data(), nullptr};
        uint16_t length = 0;
        const uint16_t rc = fs_read(h, mode, &r, &size, &length);
        // The length counts only after success; a failed read leaves an empty record, so an old
        // one cannot pass for the result.
        if (record) *record = rc ? std::string() : buffer.substr(0, length);
        return rc;
    }
    // The keys are taken by value because the request needs writable pointers. `upper` matters for
    // FS_RANGE, where the two strings are the ends of the range.
    uint16_t remove(uint16_t h, uint16_t mode, std::string lower, std::string upper = "") {
        FSIREQ r{nullptr, kFs, lower.data(), upper.data()};
        return fs_delete(h, mode, &r);
    }
};

class Znisam : public FsiTest {
  protected:
    // The segment paths are worked out once the base fixture is set up and are kept, because
    // TearDown unlinks them after the base fixture has been taken down.
    void SetUp() override {
        FsiTest::SetUp();
        for (const char* name : {ZI_MAIN_SEGMENT, ZI_PAGE_SEGMENT, ziLockSegmentName()}) {
            segments_.push_back(platform::shm::segmentPath(name));
        }
    }
    // The order matters: the main session ends while the engine still runs, then the engine is
    // shut down and stopped, and only then are the files checked, closed and still in place. A
    // test that leaves a damaged file therefore fails here even if its own checks passed. The
    // result of shm_unlink is ignored, as a segment may not exist.
    void TearDown() override {
        main_.reset();
        ziShutdown();
        zitest::stopEngine();
        EXPECT_EQ(checkIsamFilesBelow(root(), {}), "");
        FsiTest::TearDown();
        for (const auto& p : segments_) shm_unlink(p.c_str());
    }

    // The main thread's session, started (after the trace with `levels`).
    IsamSession& start(const std::string& levels = "") {
        if (!levels.empty()) startTrace("kalvo.virtualMachine.trace.level.misc=1\n" + levels);
        main_ = std::make_unique<IsamSession>();
        EXPECT_EQ(main_->setup(), 0);
        return *main_;
    }

    // A file of `keyLength`-byte keys holding the given keys.
    std::string fileWith(IsamSession& s, const std::string& name, uint8_t keyLength,
                         const std::vector<std::string>& keys) {
        const std::string file = path(name);
        EXPECT_EQ(s.create(file, keyLength, 100), 0);
        uint16_t h = 0;
        EXPECT_EQ(s.attach(file, &h, FS_RDACCESS | FS_WRACCESS, keyLength), 0);
        for (const std::string& k : keys) EXPECT_EQ(s.write(h, k, "data of " + k), 0) << k;
        EXPECT_EQ(fs_detach(h), 0);
        return file;
    }

    // Runs `body` on a thread of its own with a started session of its own.
    template <class Body>
    static void onOtherSession(Body&& body) {
        std::thread t([&] {
            IsamSession other;
            ASSERT_EQ(other.setup(), 0);
            body(other);
        });
        t.join();
    }

    std::unique_ptr<IsamSession> main_;

  private:
    std::vector<std::string> segments_;
};

TEST_F(Znisam, AttachChecksTheKeyDescriptionAndClosesTheFileAgain) {
    IsamSession& s = start();
    const std::string file = fileWith(s, "k.zan", 10, {});
    // Each case spoils one property of a description that otherwise matches the 10-byte key, so a
    // refusal can come only from that property.
    const struct {
        const char* what;
        void (*edit)(FSIKEYDESC&);
    } cases[] = {
        {"two parts", [](FSIKEYDESC& k) { k.partCount = 2, k.parts[1].length = 2; }},
        {"duplicates", [](FSIKEYDESC& k) { k.duplicates = 1; }},
        {"length", [](FSIKEYDESC& k) { k.parts[0].length = 9; }},
        {"offset", [](FSIKEYDESC& k) { k.parts[0].offset = 1; }},
        {"type", [](FSIKEYDESC& k) { k.parts[0].type = 3; }},
    };
    for (const auto& c : cases) {
        uint16_t h = 0;
        EXPECT_EQ(s.attach(file, &h, FS_RDACCESS, 10, FS_INDEXED, c.edit), FS_EBADKEY) << c.what;
    }
    FSIREQ r{const_cast<char*>(file.data()), kFs, nullptr, nullptr};
    FSIFILEINFO info{};
    uint16_t h = 0;
    // A missing key description is refused like a wrong one. The call is made directly because
    // attach() always passes a description.
    EXPECT_EQ(fs_attach(0, static_cast<uint16_t>(file.size()), &r, &h, &info, nullptr),
              FS_EBADKEY);
    ASSERT_EQ(s.attach(file, &h, 0, 10), 0);  // exclusive: nothing is left open
    EXPECT_EQ(fs_detach(h), 0);
}

TEST_F(Znisam, ExclusiveAttachKeepsOtherSessionsAndProcessesOut) {
    // The pipes order the two processes: the child reports on toParent once it has tried to
    // attach, and holds the file until a byte arrives on toChild.
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const std::string file = path("x.zan");
    {
        IsamSession maker;
        ASSERT_EQ(maker.setup(), 0);
        ASSERT_EQ(maker.create(file, 10, 100), 0);
    }
    // The parent lets go of the engine before the fork, so the child opens its own instead of
    // inheriting a running one. The maker session has already ended at this point, since its block
    // is closed.
    ziShutdown();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char go = 0;
        uint16_t code = 0;
        {
            // The inner block ends the session, and so releases the file, before the child shuts
            // its engine down.
            IsamSession holder;
            uint16_t h = 0;
            code = holder.setup();
            if (code == 0) code = holder.attach(file, &h, 0, 10);
            const char ready = code == 0 ? 'y' : 'n';
            (void)!::write(toParent[1], &ready, 1);
            (void)!::read(toChild[0], &go, 1);
        }
        ziShutdown();
        // _exit keeps the child from running the parent's exit handlers and from flushing output
        // buffers copied by the fork.
        _exit(code == 0 ? 0 : 1);
    }
    char ready = 0;
    ASSERT_EQ(::read(toParent[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'y');
    IsamSession& s = start();
    uint16_t h = 0;
    EXPECT_EQ(s.attach(file, &h, FS_RDACCESS, 10), FS_EFILELOCKED);  // another process
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    // Waiting for the child's exit guarantees that its hold on the file is gone; without it the
    // exclusive attach below would race with the child.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(s.attach(file, &h, 0, 10), 0);
    // The same rule inside one process: the main session holds the file, and another session is
    // refused even for reading.
    onOtherSession([&](IsamSession& other) {
        uint16_t mine = 0;
        EXPECT_EQ(other.attach(file, &mine, FS_RDACCESS, 10), FS_EFILELOCKED);
    });
    EXPECT_EQ(fs_detach(h), 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

TEST_F(Znisam, ReadsFollowTheKeyOrderAndNeedCurrency) {
    IsamSession& s = start();
    const std::string file = fileWith(s, "r.zan", 3, {"300", "100", "200"});
    uint16_t h = 0;
    ASSERT_EQ(s.attach(file, &h, FS_RDACCESS, 3), 0);
    std::string key = "000", record;
    // A fresh attach has no current record, so there is nothing for FS_NEXT to follow.
    EXPECT_EQ(s.read(h, FS_NEXT, &key), FS_ECURRENCY);
    // FS_RANGE is a mode for deletes only.
    EXPECT_EQ(s.read(h, FS_RANGE, &key), FS_EBADMODE);
    // The record "100data of 100" has 14 bytes and the buffer offers 2.
    EXPECT_EQ(s.read(h, FS_GE, &key, &record, 2), FS_ERECSIZE);
    ASSERT_EQ(s.read(h, FS_GE, &key, &record), 0);
    EXPECT_EQ(key, "100");
    EXPECT_EQ(record, "100data of 100");
    for (const char* want : {"200", "300"}) {
        ASSERT_EQ(s.read(h, FS_NEXT, &key), 0);
        EXPECT_EQ(key, want);
    }
    EXPECT_EQ(s.read(h, FS_NEXT, &key), FS_EENDOFFILE);
    // Resetting the key shows that a keyed read starts from the key passed, not from the current
    // record. FS_LT from "300" gives "200" and makes it current, which the following FS_PREV
    // relies on to reach "100".
    key = "300";
    ASSERT_EQ(s.read(h, FS_LT, &key), 0);
    EXPECT_EQ(key, "200");
    ASSERT_EQ(s.read(h, FS_PREV, &key), 0);
    EXPECT_EQ(key, "100");
    key = "250";
    ASSERT_EQ(s.read(h, 9, &key), 0);  // less or equal
    EXPECT_EQ(key, "200");
    key = "200";
    // The exact read must still work with the lock flag and a further bit that the mode list does
    // not define, and on a file attached for reading only.
    ASSERT_EQ(s.read(h, FS_EQ | FS_LOCK | 0x4000, &key, &record), 0);
    EXPECT_EQ(record, "200data of 200");
}

TEST_F(Znisam, MissingKeyIsQuietAtLevelZero) {
    IsamSession& s = start();
    const std::string file = fileWith(s, "q.zan", 3, {"100"});
    uint16_t h = 0;
    ASSERT_EQ(s.attach(file, &h, FS_RDACCESS, 3), 0);
    std::string key = "150";
    // The engine's number 108 is kept as the file error number, but the error stack stays empty,
    // because a missing key is an ordinary outcome. With the trace on, the next test expects a
    // record for the same read.
    EXPECT_EQ(s.read(h, FS_EQ, &key), FS_ENOTFOUND);
    EXPECT_EQ(fsFileErrno(), 108);
    EXPECT_EQ(fsErrCount(), 0);
}

TEST_F(Znisam, MissingKeyIsRecordedWhenTheTraceIsOn) {
    IsamSession& s = start("kalvo.virtualMachine.trace.level.fsi=5\n");
    const std::string file = fileWith(s, "q.zan", 3, {"100"});
    uint16_t h = 0;
    ASSERT_EQ(s.attach(file, &h, FS_RDACCESS, 3), 0);
    std::string key = "150";
    EXPECT_EQ(s.read(h, FS_EQ, &key), FS_ENOTFOUND);
    bool found = false;
    for (const std::string& rec : errorRecords()) {
        // Error records have fixed columns: the driver name at 0, the driver's routine at 12, the
        // engine call at 56, its number at 88 and the text from 94. All are compared, so a record
        // from another failure cannot match.
        if (rec.compare(0, 8, "ZAN-ISAM") == 0 && rec.compare(12, 10, "readRecord") == 0 &&
            rec.compare(44, 8, "ZAN-ISAM") == 0 && rec.compare(56, 6, "ziread") == 0 &&
            rec.compare(88, 3, "108") == 0) {
            found = true;
            EXPECT_STREQ(rec.c_str() + 94, "108 - Record not found");
        }
    }
    EXPECT_TRUE(found);
    EXPECT_NE(myTrace().find("ziread(" + file + ", isfd="), std::string::npos);
}

TEST_F(Znisam, FullTraceShowsKeysTheRangeEndAndTheTemporaryRemoval) {
    IsamSession& s = start("kalvo.virtualMachine.trace.level.fsi=15\n"
                           "kalvo.virtualMachine.trace.level.file=2\n");
    // Key "300" lies beyond the range 100 to 200, so the delete has a record to run into, which
    // ends the range.
    const std::string file = fileWith(s, "v.zan", 3, {"100", "150", "300"});
    uint16_t h = 0;
    ASSERT_EQ(s.attach(file, &h, FS_RDACCESS | FS_WRACCESS, 3, FS_INDEXED | FS_TEMPORARY), 0);
    std::string key = "000";
    ASSERT_EQ(s.read(h, FS_GE, &key), 0);
    ASSERT_EQ(s.remove(h, FS_RANGE, "100", "200"), 0);
    ASSERT_EQ(fs_detach(h), 0);
    // The trace is read only after the detach, because the temporary file is removed, and that
    // removal traced, at detach.
    const std::string text = myTrace();
    for (const char* line : {"--- Read key updated to '100'. (successfully read",
                             "End of 'DELETE RANGE' detected.",
                             "** Temporary file. Attempting to physically remove **",
                             "FS_DETACH - successful. znisam handle = 0",
                             "znisamErr: func ziunlink '"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

TEST_F(Znisam, WriteModes) {
    IsamSession& s = start();
    const std::string file = fileWith(s, "w.zan", 3, {"100"});
    uint16_t h = 0;
    ASSERT_EQ(s.attach(file, &h, FS_RDACCESS | FS_WRACCESS, 3), 0);
    // The modes differ in what they ask of the key: FS_INSERT wants it absent, FS_FORCE overwrites
    // it, and FS_EQ replaces only a key that exists.
    EXPECT_EQ(s.write(h, "100", "again"), FS_EDUPLICATE);
    EXPECT_EQ(s.write(h, "100", "forced", FS_FORCE), 0);
    EXPECT_EQ(s.write(h, "500", "missing", FS_EQ), FS_ENOTFOUND);
    EXPECT_EQ(s.write(h, "100", "x", FS_SEL), FS_EUNEXPECTED);
    // This has to come before the first read on the handle, which would give it a current record.
    EXPECT_EQ(s.write(h, "100", "x", FS_CURR), FS_ECURRENCY);
    // 3 key bytes and 300 data bytes make 303, more than the 250 that fs_info reports for a file
    // created by this fixture.
    EXPECT_EQ(s.write(h, "600", std::string(300, 'y')), FS_ERECSIZE);  // beyond the record
    std::string key = "100", record;
    ASSERT_EQ(s.read(h, FS_EQ, &key, &record), 0);
    // The refused writes in between have left the forced record untouched.
    EXPECT_EQ(record, "100forced");
    EXPECT_EQ(s.write(h, "100", "replaced", FS_EQ), 0);
    ASSERT_EQ(s.read(h, FS_EQ, &key, &record), 0);
    EXPECT_EQ(record, "100replaced");
    EXPECT_EQ(s.remove(h, FS_EQ, "100"), 0);
    EXPECT_EQ(s.read(h, FS_EQ, &key), FS_ENOTFOUND);
    EXPECT_EQ(s.remove(h, FS_SEL, "100"), FS_EUNEXPECTED);
}

TEST_F(Znisam, RangeDeleteIncludesBothEnds) {
    IsamSession& s = start();
    // "099" and "201" sit just outside the range, so a delete that goes one key too far at either
    // end is noticed.
    const std::string file = fileWith(s, "d.zan", 3, {"099", "100", "150", "200", "201"});
    uint16_t h = 0;
    ASSERT_EQ(s.attach(file, &h, FS_RDACCESS | FS_WRACCESS, 3), 0);
    ASSERT_EQ(s.remove(h, FS_RANGE, "100", "200"), 0);
    std::string key = "000";
    std::vector<std::string> left;
    // The first pass positions with FS_GE from "000", the later ones step with FS_NEXT; any
    // non-zero code ends the loop, normally the end of the file.
    for (uint16_t mode = FS_GE; s.read(h, mode, &key) == 0; mode = FS_NEXT) left.push_back(key);
    EXPECT_EQ(left, (std::vector<std::string>{"099", "201"}));
    // A range that holds no key is a success, not FS_ENOTFOUND.
    EXPECT_EQ(s.remove(h, FS_RANGE, "300", "400"), 0);  // past the end
}

TEST_F(Znisam, RangeDeleteStopsAtAnotherSessionsLock) {
    IsamSession& s = start();
    const std::string file = fileWith(s, "l.zan", 3, {"099", "100", "150", "200", "201"});
    uint16_t h = 0;
    ASSERT_EQ(s.attach(file, &h, FS_RDACCESS | FS_WRACCESS, 3), 0);
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m: 1 when the other session holds its lock on "150", 2 when the main thread has
    // tried its delete and the lock may go.
    int stage = 0;
    std::thread holder([&] {
        IsamSession other;
        ASSERT_EQ(other.setup(), 0);
        uint16_t oh = 0;
        ASSERT_EQ(other.attach(file, &oh, FS_RDACCESS | FS_WRACCESS, 3), 0);
        std::string key = "150";
        EXPECT_EQ(other.read(oh, FS_EQ | FS_LOCK, &key), 0);
        std::unique_lock<std::mutex> lock(m);
        stage = 1;
        cv.notify_all();
        // The thread waits with its session alive, because ending it would release the record lock
        // too early.
        cv.wait(lock, [&] { return stage == 2; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return stage == 1; });
    }
    // The delete works upwards and stops at the first locked record: "100" is gone, "150" is
    // refused, and "200" is never reached. What was deleted stays deleted, as the remaining keys
    // below show.
    EXPECT_EQ(s.remove(h, FS_RANGE, "100", "200"), FS_ELOCKED);
    {
        std::lock_guard<std::mutex> lock(m);
        stage = 2;
        cv.notify_all();
    }
    // Joining ends the other session before the remaining records are read, and while the locals
    // its thread refers to still exist.
    holder.join();
    std::string key = "000";
    std::vector<std::string> left;
    for (uint16_t mode = FS_GE; s.read(h, mode, &key) == 0; mode = FS_NEXT) left.push_back(key);
    EXPECT_EQ(left, (std::vector<std::string>{"099", "150", "200", "201"}));
}

TEST_F(Znisam, InterruptedRangeDeleteSucceedsAndDeletesNothing) {
    IsamSession& s = start();
    const std::string file = fileWith(s, "i.zan", 3, {"100", "150"});
    uint16_t h = 0;
    ASSERT_EQ(s.attach(file, &h, FS_RDACCESS | FS_WRACCESS, 3), 0);
    // The test answers 10000 at once, which stops the delete before it reaches "150". The caller
    // still gets 0, so success from a range delete does not prove that the whole range is gone.
    fsBindInterruptTest([]() -> uint16_t { return FS_EENDOFFILE; });
    EXPECT_EQ(s.remove(h, FS_RANGE, "100", "200"), 0);
    // Unbound again so that the stub does not affect later calls of this session.
    fsBindInterruptTest(nullptr);
    std::string key = "150";
    EXPECT_EQ(s.read(h, FS_EQ, &key), 0);
}

TEST_F(Znisam, LockingReadOfAMissingKeyLocksIt) {
    IsamSession& s = start();
    const std::string file = fileWith(s, "m.zan", 3, {"100"});
    uint16_t h = 0;
    ASSERT_EQ(s.attach(file, &h, FS_RDACCESS | FS_WRACCESS, 3), 0);
    std::string key = "123";
    // The read reports the key missing and yet leaves it locked. The other session therefore gets
    // FS_ELOCKED for "123" instead of FS_ENOTFOUND, until this handle is unlocked.
    EXPECT_EQ(s.read(h, FS_EQ | FS_LOCK, &key), FS_ENOTFOUND);
    onOtherSession([&](IsamSession& other) {
        uint16_t oh = 0;
        ASSERT_EQ(other.attach(file, &oh, FS_RDACCESS | FS_WRACCESS, 3), 0);
        std::string k = "123";
        EXPECT_EQ(other.read(oh, FS_EQ | FS_LOCK, &k), FS_ELOCKED);
    });
    EXPECT_EQ(fs_unlock(h), 0);
}

TEST_F(Znisam, TemporaryFilesGoAtDetachAndQuitDetachesEverything) {
    IsamSession& s = start();
    const std::string temp = fileWith(s, "t.zan", 3, {"100"});
    uint16_t h = 0;
    // The temporary flag is given at attach; the file itself was created as an ordinary indexed
    // one.
    ASSERT_EQ(s.attach(temp, &h, FS_RDACCESS, 3, FS_INDEXED | FS_TEMPORARY), 0);
    ASSERT_EQ(fs_detach(h), 0);
    EXPECT_NE(access(temp.c_str(), F_OK), 0);

    const std::string a = fileWith(s, "a.zan", 3, {}), b = fileWith(s, "b.zan", 3, {});
    uint16_t ha = 0, hb = 0;
    ASSERT_EQ(s.attach(a, &ha, 0, 3), 0);
    ASSERT_EQ(s.attach(b, &hb, 0, 3), 0);
    // Both files are still attached exclusively here, so quit has to detach them itself.
    ASSERT_EQ(fs_quit(), 0);
    EXPECT_EQ(fsi_internal::session().znisam.open, 0);
    // After quit the driver is stopped and would refuse other services with FS_ESTOPPED. The
    // exclusive attach that follows, from another session, succeeds only if quit really gave the
    // file up.
    ASSERT_EQ(s.setup(), 0);
    onOtherSession([&](IsamSession& other) {
        uint16_t x = 0;
        EXPECT_EQ(other.attach(a, &x, 0, 3), 0);
    });
}

TEST_F(Znisam, TextsInquiryAndFileInformation) {
    IsamSession& s = start();
    const struct {
        uint16_t number;
        const char* text;
    } texts[] = {{108, "108 - Record not found"}, {999, "unknown error"}};
    for (const auto& t : texts) {
        char text[80];
        FSIREQ r{text, kFs, nullptr, nullptr};
        uint16_t size = sizeof text, length = 0;
        // The driver is called directly because these are engine error numbers, whereas fs_msgtext
        // gives the texts of FS codes. An unknown number still succeeds, with a general text.
        ASSERT_EQ(fs_znisam(FS_MSGTEXT, 0, t.number, &r, &size, &length, nullptr, nullptr), 0);
        EXPECT_STREQ(text, t.text);
        EXPECT_EQ(length, strlen(t.text));
    }
    char extension[8] = {};
    FSIREQ q{nullptr, kFs, nullptr, nullptr};
    // The item decides what `result` must point to: item 11 writes a string, items 8 and 2 a
    // 16-bit number.
    ASSERT_EQ(fs_inquire(11, &q, extension), 0);
    EXPECT_STREQ(extension, ".zan");
    uint16_t value = 0;
    ASSERT_EQ(fs_inquire(8, &q, &value), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(fs_inquire(2, &q, &value), 0);
    EXPECT_EQ(value, 48);
    EXPECT_EQ(fs_inquire(13, &q, &value), FS_EARGUMENT);

    const std::string file = fileWith(s, "info.zan", 10, {});
    FSIREQ r{const_cast<char*>(file.data()), kFs, nullptr, nullptr};
    FSIFILEINFO info{};
    // A value that is no file type, so the check below proves that fs_info filled the field in.
    info.fileType = 9;
    FSIKEYDESC* kd = nullptr;
    ASSERT_EQ(fs_info(static_cast<uint16_t>(file.size()), &r, &info, &kd), 0);
    EXPECT_EQ(info.fileType, FS_INDEXED);
    EXPECT_EQ(info.keyLength, 10);
    // The file was created with a record length of 100, but the length reported is 250; callers
    // must not expect their own value back.
    EXPECT_EQ(info.recordLength, 250);
    EXPECT_EQ(info.keyCount, 1);
    ASSERT_NE(kd, nullptr);
    EXPECT_EQ(kd->partCount, 1);
    EXPECT_EQ(kd->parts[0].length, 10);
    EXPECT_EQ(kd->parts[0].offset, 0);
    EXPECT_EQ(kd->duplicates, 0);
}

TEST_F(Znisam, RefusedCreatesTypesAndHandles) {
    IsamSession& s = start();
    // A key of 251 bytes is refused although it would fit into the record of 300, and no file may
    // be left behind.
    EXPECT_EQ(s.create(path("big.zan"), 251, 300), FS_EBADKEY);
    EXPECT_NE(access(path("big.zan").c_str(), F_OK), 0);
    EXPECT_EQ(s.create(path("t.zan"), 10, 100, FS_TEXTSEQ), FS_EARGUMENT);
    const std::string file = fileWith(s, "f.zan", 10, {});
    uint16_t h = 0;
    EXPECT_EQ(s.attach(file, &h, FS_RDACCESS, 10, FS_BINSEQ), FS_EFILETYPE);
    EXPECT_EQ(s.attach(path("absent.zan"), &h, FS_RDACCESS, 10), FS_EFILEABSENT);
    EXPECT_EQ(fs_unlock(77), FS_EUNATTACHED);
    // The same unknown handle passed straight to the driver, which must check it on its own,
    // without the help of the FSI's handle table.
    EXPECT_EQ(fs_znisam(FS_UNLOCK, 77, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              FS_EUNATTACHED);
    FSIREQ r{const_cast<char*>(file.data()), kFs, nullptr, nullptr};
    EXPECT_EQ(fs_access(FS_RDACCESS | FS_WRSHARE | FS_RDSHARE, static_cast<uint16_t>(file.size()),
                        &r),
              0);
    // Clearing keeps the file itself, which is why the remove after it still succeeds.
    EXPECT_EQ(fs_clear(0, static_cast<uint16_t>(file.size()), &r), 0);
    EXPECT_EQ(fs_remove(static_cast<uint16_t>(file.size()), &r), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    EXPECT_EQ(fs_access(0, static_cast<uint16_t>(file.size()), &r), FS_EFILEABSENT);
}

TEST_F(Znisam, ErrorNumbersMapByName) {
    // The expected codes are written as plain numbers, so the table also pins the values behind
    // the FS names: 108 gives 10012 (FS_ENOTFOUND), 110 gives 10000 (FS_EENDOFFILE). System errno
    // values and engine numbers go through the same function, and several share a code, as ENOENT,
    // ENODEV and 148 do with 10001.
    const struct {
        int number;
        uint16_t code;
    } cases[] = {
        {ENOENT, 10001}, {ENODEV, 10001}, {148, 10001}, {ENOMEM, 10007}, {EACCES, 10004},
        {131, 10004},    {EMFILE, 10003}, {100, 10003}, {ENOSPC, 10008}, {EDEADLK, 10041},
        {ENAMETOOLONG, 10099}, {101, 10010}, {102, 10025}, {103, 10028}, {104, 10029},
        {105, 10011},    {107, 10011},    {108, 10012}, {109, 10013},    {110, 10000},
        {112, 10005},    {113, 10020},    {114, 10014}, {115, 10016},    {116, 10034},
        {123, 10015},    {106, 10099},    {147, 10099},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fsi_internal::znisamErrorToFs(c.number), c.code) << c.number;
    }
}

}  // namespace
}  // namespace kalvo::test
