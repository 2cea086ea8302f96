// The exception frames: nesting, raise, clear, keep, foreign exceptions, the frame limit and the
// underrun outside a session (the session's own is in sql_session_test.cpp).
#include "kernel/sql/zemo_xcpt.h"

#include <string>
#include <vector>

#include "kernel/sql/sql_test_util.h"
#include "platform/eventlog/eventlog.h"

namespace kalvo::test {
namespace {

// It is neither a ZemoXcpt nor a std::bad_alloc, so zemoRunInFrame handles it in its catch-all
// branch.
struct LevelJump {};  // stands for the session's own non-local exits

// Adds a filter over the recorded neighbour calls that keeps the error reports, so that a test can
// compare them without the other calls.
class XcptTest : public SqlBaseTest {
protected:
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const std::string& c : neighbours.calls()) {
            // rfind with position 0 matches at the start of the call text and nowhere else, which
            // makes it a prefix test.
            if (c.rfind("sysError", 0) == 0) out.push_back(c);
        }
        return out;
    }
};

// Recurses down to Depth 0 and throws there. thrower<3> therefore has four trace scopes open at
// the throw, one each for 3, 2, 1 and 0.
template <int Depth>
void thrower(int32_t status) {
    // While the exception unwinds, the scope's destructor does not pop, so only the frame's saved
    // depth can undo these pushes.
    ZemoTraceScope scope("thrower");
    if constexpr (Depth > 0) {
        thrower<Depth - 1>(status);
    } else {
        ZemoXcptThrow(status);
    }
}

TEST_F(XcptTest, AThrowThreeCallsDeepReachesTheEntryWithTheTraceDepthBack) {
    inThread(14, "", [] {
        const int depth = zemoTraceDepth();
        int32_t seen = 0;
        const int32_t rc = zemoProtect(
            []() -> int32_t {
                thrower<3>(QGRC_DBERROR);
                return 0;
            },
            [&](int32_t status) -> int32_t {
                seen = status;
                // The handler still finds the status pending, while the frame is already left and
                // the trace depth is back.
                EXPECT_EQ(ZemoXcptPending(), QGRC_DBERROR);
                EXPECT_EQ(zemoTraceDepth(), depth);
                // No outer frame is active, so the raise answers the status and clears it; the
                // checks after the block depend on both.
                return ZemoXcptRaise();
            });
        EXPECT_EQ(seen, QGRC_DBERROR);
        EXPECT_EQ(rc, QGRC_DBERROR);
        EXPECT_EQ(ZemoXcptPending(), 0);
        EXPECT_EQ(zemoXcptDepth(), 0);
        EXPECT_EQ(zemoTraceDepth(), depth);
    });
}

TEST_F(XcptTest, ARaiseInANestedHandlerReachesTheOuterOneAndOneErrorIsReported) {
    inThread([] {
        std::vector<std::string> handlers;
        const int32_t rc = zemoProtect(
            [&]() -> int32_t {
                // This is frame 1 inside frame 0. Its handler runs after frame 1 was left, so a
                // raise there goes to frame 0.
                zemoProtect([] { ZemoXcptThrow(QGRC_FAIL); },
                            [&](int32_t s) {
                                handlers.push_back("inner " + std::to_string(s));
                                // The raise throws, so neither the next line nor the rest of the
                                // outer body runs; the expected list has no "went on" entry.
                                ZemoXcptRaise();
                                handlers.push_back("inner went on");
                            });
                handlers.push_back("body went on");
                return 0;
            },
            [&](int32_t s) -> int32_t {
                handlers.push_back("outer " + std::to_string(s));
                // The argument is evaluated first: the raise takes the status at the outermost
                // level, and qgError gets it with nothing pending any more.
                return qgError(ZemoXcptRaise(), nullptr);
            });
        EXPECT_EQ(handlers, (std::vector<std::string>{"inner -999999", "outer -999999"}));
        EXPECT_EQ(rc, QGRC_AFXERROR);
    });
    // Two handlers ran, but only the outer one calls qgError, hence a single report.
    EXPECT_EQ(errors(), (std::vector<std::string>{"sysError 360"}));
}

TEST_F(XcptTest, AClearedStatusLetsTheFunctionGoOn) {
    inThread([] {
        int steps = 0;
        const int32_t rc = zemoProtect(
            [&]() -> int32_t {
                // The clear matters to the outer frame too: a status still pending at its normal
                // end would be an underrun instead of the result 7.
                zemoProtect([] { ZemoXcptThrow(QGRC_CSRLOSTCUR); },
                            [](int32_t) { ZemoXcptClear(); });
                ++steps;
                return 7;
            },
            [](int32_t s) { return s; });
        EXPECT_EQ(steps, 1);
        EXPECT_EQ(rc, 7);
        EXPECT_EQ(ZemoXcptPending(), 0);
    });
}

TEST_F(XcptTest, AKeptStatusIsThrownOnByTheEnclosingFramesNormalEnd) {
    inThread([] {
        std::vector<std::string> steps;
        const int32_t rc = zemoProtect(
            [&]() -> int32_t {
                zemoProtect(
                    [&] {
                        // The handler neither raises nor clears, so control returns to the middle
                        // body with QGRC_NOMEM still pending.
                        zemoProtect([] { ZemoXcptThrow(QGRC_NOMEM); },
                                    [&](int32_t) { steps.push_back("kept"); });
                        steps.push_back("middle body ends");
                    },
                    [&](int32_t) { steps.push_back("middle handler"); });
                // Not reached: the normal end of the middle frame, number 1, throws the kept
                // status to frame 0 before zemoProtect can return here.
                steps.push_back("outer body went on");
                return 0;
            },
            [&](int32_t s) -> int32_t {
                steps.push_back("outer handler " + std::to_string(s));
                return ZemoXcptRaise();
            });
        // The middle frame's normal end throws to the frame outside it, not to its own handler.
        EXPECT_EQ(steps,
                  (std::vector<std::string>{"kept", "middle body ends", "outer handler -999996"}));
        EXPECT_EQ(rc, QGRC_NOMEM);
    });
}

TEST_F(XcptTest, ASeventeenthFrameThrowsToTheSixteenth) {
    inThread([] {
        int handled = -1;
        // Each call enters one frame and calls itself inside it, with no end of its own; the frame
        // limit stops the recursion. The lambda is held in a std::function so that it can name
        // itself.
        std::function<void(int)> nest = [&](int level) {
            zemoProtect([&] { nest(level + 1); },
                        [&](int32_t s) {
                            // Keeps the first handler's level. The raise then runs the handlers of
                            // levels 15 down to 2, which would overwrite it.
                            if (handled < 0) handled = level;
                            EXPECT_EQ(s, QGRC_FAIL);
                            ZemoXcptRaise();
                        });
        };
        const int32_t rc = zemoProtect(
            [&]() -> int32_t {
                // The enclosing zemoProtect is the first frame, so counting starts at 2 and the
                // level equals the number of active frames. nest(17) finds 16 active and enters
                // none, so level 16 handles the throw.
                nest(2);
                return 0;
            },
            [](int32_t) { return ZemoXcptRaise(); });
        EXPECT_EQ(handled, 16);
        EXPECT_EQ(rc, QGRC_FAIL);
        EXPECT_EQ(zemoXcptDepth(), 0);
    });
}

TEST_F(XcptTest, ForeignExceptionsLeaveEveryFrameAndItsTraceDepth) {
    inThread(14, "", [] {
        const int depth = zemoTraceDepth();
        bool caught = false;
        try {
            zemoProtect(
                [] {
                    ZemoTraceScope a("outer");
                    zemoProtect(
                        [] {
                            ZemoTraceScope b("inner");
                            // The jump passes both frames without running a handler: zemoXcptDrop
                            // leaves frame 1, then frame 0, and each time restores the trace depth
                            // that the two scopes leave unpopped.
                            throw LevelJump{};
                        },
                        [](int32_t) {});
                },
                [](int32_t) {});
        } catch (const LevelJump&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
        EXPECT_EQ(zemoXcptDepth(), 0);
        EXPECT_EQ(zemoTraceDepth(), depth);
    });
}

// A status kept pending and then a jump out of every frame: the next entry ends normally.
TEST_F(XcptTest, AJumpOutOfTheOutermostFrameDropsAKeptStatus) {
    inThread([] {
        try {
            zemoProtect(
                [] {
                    // The empty handler keeps QGRC_NOMEM pending, so the jump below leaves frame 0
                    // with a status still set.
                    zemoProtect([] { ZemoXcptThrow(QGRC_NOMEM); }, [](int32_t) {});
                    throw LevelJump{};
                },
                [](int32_t) {});
        } catch (const LevelJump&) {
        }
        EXPECT_EQ(ZemoXcptPending(), 0);
        // A status left over from the jump would turn the normal end of this block into an
        // underrun, and 5 would not come back.
        const int32_t rc = zemoProtect([]() -> int32_t { return 5; },
                                       [](int32_t) { return ZemoXcptRaise(); });
        EXPECT_EQ(rc, 5);
    });
}

TEST_F(XcptTest, BadAllocIsOutOfMemory) {
    inThread([] {
        // The exception becomes a pending QGRC_NOMEM, so the handler can raise it like a thrown
        // status; qgError turns it into QGRC_DRVFAIL and reports error 300.
        const int32_t rc = zemoProtect([]() -> int32_t { throw std::bad_alloc(); },
                                       [](int32_t) { return qgError(ZemoXcptRaise(), nullptr); });
        EXPECT_EQ(rc, QGRC_DRVFAIL);
        EXPECT_EQ(zemoXcptDepth(), 0);
    });
    EXPECT_EQ(errors(), (std::vector<std::string>{"sysError 300"}));
}

TEST_F(XcptTest, AnExitWithoutAFrameOnlyTraces) {
    const std::string trace = inThread([] {
        ZemoXcptExit();
        // The exit returns before it counts down, so the depth does not become -1.
        EXPECT_EQ(zemoXcptDepth(), 0);
    });
    EXPECT_EQ(countMatchingLines(trace, "ZemoXcptExit: exception stack underrun$"), 1) << trace;
    // An empty call list shows that this path does not end the session, unlike the underruns
    // tested below.
    EXPECT_TRUE(neighbours.calls().empty());
}

// Outside a session the recorder's exit stands for the session's: the event and exit 1.
TEST_F(XcptTest, UnderrunsReportTheEventAndEndTheSession) {
    // One way into an underrun: its name for the failure trace and the code that runs into it.
    struct Case {
        const char* name;
        std::function<void()> body;
    };
    const std::vector<Case> cases = {
        {"throw without a frame", [] { ZemoXcptThrow(QGRC_DBERROR); }},
        {"pending at the outermost normal end",
         [] {
             // The inner handler keeps the status and the outer body then ends normally.
             // ZemoXcptExit finds it pending with no frame left, and it runs outside the outer try
             // block, so the outer handler must not run.
             zemoProtect(
                 [] { zemoProtect([] { ZemoXcptThrow(QGRC_DBERROR); }, [](int32_t) {}); },
                 [](int32_t) { ADD_FAILURE() << "the pending status went to its own frame"; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded calls are compared as a whole below, so those of the previous case must go
        // first.
        neighbours.clear();
        const std::string eventFile = platform::eventlog::eventFilePath(kEventSource);
        // The event file may already hold events; taking the text before the case lets the check
        // look at the added part alone.
        const std::string before = readFile(eventFile);
        bool ended = false;
        inThread([&] {
            try {
                c.body();
            } catch (const FakeSysexit& e) {
                ended = e.status == 1;
            }
            // An underrun leaves its status pending, here QGRC_DBERROR, so the layer's state is
            // reset before the thread function ends.
            zemoXcptReset();
        });
        EXPECT_TRUE(ended);
        EXPECT_EQ(neighbours.calls(), (std::vector<std::string>{"sysexit 1"}));
        const std::string events = readFile(eventFile).substr(before.size());
        EXPECT_EQ(
            countMatchingLines(
                events, "\terror\t0xC0000001\tThread terminating : exception stack underrun$"),
            1)
            << events;
    }
}

}  // namespace
}  // namespace kalvo::test
