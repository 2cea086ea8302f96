// The SQL layer's exception frames in real session threads: an underrun ends that session alone,
// and a session's end passing through frames leaves none behind. Each session releases the
// layer's base when it ends, as the layer's own start-up arranges it.
#include <atomic>
#include <string>
#include <thread>

#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/sql/sql_layer.h"
#include "kernel/srck/context/base_links.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/session/session_thread_test_util.h"
#include "kernel/zmbus/zmbus.h"
#include "platform/eventlog/eventlog.h"

namespace kalvo::test {
namespace {

// Called inside a session's body, so startup and the registered shutdown belong to that session's
// thread. The check on startup doesn't stop the function, so the release is registered even when
// startup reports a failure.
void startLayer() {
    EXPECT_EQ(qgSqlBaseStartup(), 0);
    sessionOnRelease(qgSqlBaseShutdown);
}

class SqlSessionTest : public SessionThreadTest {
protected:
    void SetUp() override {
        SessionThreadTest::SetUp();
        linkSqlToSession();
    }
    // Gives the whole event file, earlier events included, so a test has to cut off what was there
    // before its own session.
    std::string events() const { return readFile(platform::eventlog::eventFilePath(kEventSource)); }
};

TEST_F(SqlSessionTest, AnUnderrunEndsThatSessionAndOthersGoOn) {
    struct Case {
        const char* what;
        void (*underrun)();
    };
    const Case cases[] = {
        {"a throw without a frame", [] { ZemoXcptThrow(QGRC_DBERROR); }},
        {"a status pending at the outermost normal end",
         [] {
             // The inner handler returns without calling ZemoXcptRaise, so QGRC_DBERROR stays
             // pending while both frames end normally. The underrun has to come at the end of the
             // outer frame, and the outer handler must not see the status.
             zemoProtect(
                 [] { zemoProtect([] { ZemoXcptThrow(QGRC_DBERROR); }, [](int32_t) {}); },
                 [](int32_t) { ADD_FAILURE() << "the kept status came back to its frame"; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases write to the same log; the size taken here lets the later substr keep only
        // the events of this case.
        const std::string before = events();
        // Another thread keeps using its own layer while the session ends.
        std::atomic<bool> ended{false};
        std::atomic<int> otherStatus{-1};
        std::thread other([&] {
            qgSqlBaseStartup();
            while (!ended.load()) std::this_thread::yield();
            // Runs only after the session is over: the throw must still find this thread's own
            // frame, and the handler's ZemoXcptRaise hands QGRC_NODATA back as the result of
            // zemoProtect.
            otherStatus = zemoProtect([]() -> int32_t { ZemoXcptThrow(QGRC_NODATA); },
                                      [](int32_t) { return ZemoXcptRaise(); });
            qgSqlBaseShutdown();
        });
        const SessionRun run = runSession("", [&] {
            startLayer();
            c.underrun();
        });
        // Must precede the join, since the other thread spins until it sees this flag.
        ended = true;
        other.join();
        EXPECT_TRUE(run.endedInside);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(otherStatus.load(), QGRC_NODATA);
        const std::string added = events().substr(before.size());
        EXPECT_EQ(countMatchingLines(
                      added, "\terror\t0xC0000001\tThread terminating : exception stack underrun$"),
                  1)
            << added;
    }
}

TEST_F(SqlSessionTest, ASessionEndThroughTwoFramesLeavesNoFrame) {
    // Starts at -1 so that the expected 0 can only come from the catch block below; a session that
    // never got there fails the check.
    int depthAtEnd = -1;
    int traceDepthAtEnd = -1;
    int traceDepthBefore = 0;
    const SessionRun run =
        runSession("kalvo.virtualMachine.trace.level.sqlFileInterface=14\n", [&] {
            startLayer();
            // Taken after the layer's start, so the comparison covers just the two trace scopes
            // opened below.
            traceDepthBefore = zemoTraceDepth();
            try {
                zemoProtect(
                    [] {
                        ZemoTraceScope outer("outer");
                        zemoProtect(
                            [] {
                                ZemoTraceScope inner("inner");
                                // Throws ThreadEndException once the session's end steps have run.
                                // It unwinds both trace scopes and both frames, and neither status
                                // handler may take it.
                                sysexit(2);
                            },
                            [](int32_t) { ADD_FAILURE() << "a session end is no status"; });
                    },
                    [](int32_t) { ADD_FAILURE() << "a session end is no status"; });
            } catch (const ThreadEndException&) {
                // Both depths are read here, on the session's thread, after the unwinding and
                // before the session is gone.
                depthAtEnd = zemoXcptDepth();
                traceDepthAtEnd = zemoTraceDepth();
                // The end has to travel on to the session's runner; swallowed here, the body would
                // return normally and endedInside would be false.
                throw;
            }
        });
    EXPECT_TRUE(run.endedInside);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(depthAtEnd, 0);
    EXPECT_EQ(traceDepthAtEnd, traceDepthBefore);
}

// qgError through the session's own services: the kernel error, the lock-on-read flag and the
// last file-system error.
TEST_F(SqlSessionTest, QgErrorReachesTheSessionsServices) {
    int fileErrno = 0;
    // Starts with all bits set, so the cleared-bit check below cannot pass unless the session
    // really stored its flags.
    uint8_t flags = 0xFF;
    const SessionRun run = runSession("", [&] {
        startLayer();
        // Throws the status inside a frame, fetches it in the handler and passes it through
        // qgError, whose answer becomes the result.
        auto entry = [](int32_t status) {
            return zemoProtect([&]() -> int32_t { ZemoXcptThrow(status); },
                               [](int32_t) { return qgError(ZemoXcptRaise(), nullptr); });
        };
        fileLayer().dioflags |= DIOFLAGS_LOCKNEXT;
        EXPECT_EQ(entry(QGRC_DBERROR), QGRC_DBERROR);
        // Copied between the two calls, so it shows what the QGRC_DBERROR pass alone did to the
        // flag set above.
        flags = fileLayer().dioflags;
        EXPECT_EQ(entry(QGRC_LOCKED), QGRC_LOCKED);
        fileErrno = fsFileErrno();
    });
    EXPECT_FALSE(run.endedInside);
    EXPECT_EQ(flags & DIOFLAGS_LOCKNEXT, 0);
    EXPECT_EQ(fileErrno, 10014);
    // Two statuses went through qgError, yet the trace may hold error 366 only once.
    EXPECT_EQ(countMatchingLines(run.trace, "ERRSysError: 366$"), 1) << run.trace;
}

// A cursor's open record is the session's latest commit record, field by field.
TEST_F(SqlSessionTest, ACursorOpenCopiesTheSessionsCommitRecord) {
    DbCursorRecord copied{};
    const SessionRun run = runSession("", [&] {
        startLayer();
        // A reference to the session's live record; the numbers 2 to 5 all differ, so two fields
        // swapped in the copy would show.
        ComCursor& latest = comState().record;
        latest.m_nCommitfn = 2;
        latest.m_nCurrentFnLevel = 3;
        latest.m_nCommitls = 4;
        latest.m_nCurLS = 5;
        latest.pCommitPt = CP_ENDFUNCT;
        ZMStrAssignN(latest.pFunc.get(), "CUSTEDIT", 8);
        SmartQ* q = SmartQ_Create(SmartQCreateArgs{nullptr, nullptr, 0, 0, 0});
        const DbCmdCreateArgs args{nullptr, nullptr};
        // The item is sized with the same class and arguments that ZemoObjCreate gets next,
        // because the command is built in place in the item's data.
        SmartQItem* item = SmartQ_ItemCreate(q, ZemoCSizeOf(dbCmdClass(), &args));
        auto* cmd = static_cast<DbCmd*>(ZemoObjCreate(SmartQ_ItemData(item), dbCmdClass(), &args));
        ASSERT_NE(cmd, nullptr);
        dbApiCurOpen(cmd);
        // The record is part of the command, so it is copied out before the command and its queue
        // go.
        copied = cmd->openRec;
        ZemoObjDelete(&cmd);  // the command's levels; its memory is the item's
        // Comes after the command's deletion, which still needs the item's memory.
        SmartQ_Delete(&q);
    });
    EXPECT_FALSE(run.endedInside);
    EXPECT_EQ(copied.commitFn, 2);
    EXPECT_EQ(copied.currentFnLevel, 3);
    EXPECT_EQ(copied.commitLs, 4);
    EXPECT_EQ(copied.currentLs, 5);
    EXPECT_EQ(copied.commitPoint, CP_ENDFUNCT);
    EXPECT_STREQ(copied.function, "CUSTEDIT");
}

}  // namespace
}  // namespace kalvo::test
