// The kernel error reporter and the output road of a message: system variables, last error,
// detail, screen, GUI hints, suppression, bus mode, the GUI prefix and the small operations.
#include <errno.h>
#include <gtest/gtest.h>

#include "kernel/base/containers.h"
#include "kernel/base/msg_test_util.h"
#include "kernel/base/zmnum.h"
#include "kernel/fsi/fs_clientlink.h"
#include "kernel/fsi/fsi.h"

namespace kalvo::test {
namespace {

using Calls = std::vector<std::string>;

// The record most tests share. With the argument X it becomes "File X not found ", 17 characters
// with the blank that the lookup adds.
const std::string kFileMessage = messageRecord("SYSTEM", 'E', 5, "File %1 not found");

class Output : public MessageTest {};

// The calls of ERRSysError(5, "X") up to the output.
const Calls kDetail = {"ERDCreate", "ERDSet  5 File X not found ", "ERDFlush"};

// The first list is taken by value, so kDetail itself stays as it is for the next test.
Calls joined(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Follows one error through everything it leaves behind: variables, last error, detail and the
// exact order of the screen calls.
TEST_F(Output, AKernelErrorOnATerminal) {
    messages({kFileMessage});
    session([] {
        ERRSysError(5, {"X"});
        EXPECT_EQ(var(SV_MSGARGS), "X");
        EXPECT_EQ(num(SV_MSG), 5);
        EXPECT_EQ(var(SV_MSGTEXT), "File X not found ");
        EXPECT_EQ(ERRLastError().flag, 1);
        EXPECT_EQ(ERRLastError().number, 5);
        EXPECT_STREQ(ERRLastText(), "File X not found ");
        EXPECT_EQ(threadContext().logicPoint, 135);
        // The pending state is read twice, directly and through the neighbour table that the base
        // layer uses.
        EXPECT_TRUE(ERRMessagePending());
        EXPECT_TRUE(baseNeighbours().messagePending());
        EXPECT_EQ(calls(), joined(kDetail, {"msgWinSelect 0", "winSetCurAttr message",
                                            "crtPut File X not found ", "scrMarkPending",
                                            "fnkStackClear", "msgWinRestore", "crtFlush",
                                            "rollcheck 5"}));
        // The detail object is made once; a debugger is told of the next error.
        ERRClearMessage(0);
        // Dropping the earlier calls lets the comparison below start with the second error.
        clearNeighbourCalls();
        threadContext().debuggerAttached = 1;
        ERRSysError(5, {"X"});
        const Calls next = calls();
        // Needed before begin() + 3 is formed, which would run past the end of a shorter list.
        ASSERT_GE(next.size(), 3u);
        // There is no ERDCreate this time, because the detail from the first error is used again.
        EXPECT_EQ(Calls(next.begin(), next.begin() + 3),
                  (Calls{"zanDbgCheckBreak 134", "ERDSet  5 File X not found ", "ERDFlush"}));
    });
}

// With a client the text travels in a hint and crtPut is missing from the list. The flush hint
// comes before the text, as for other errors.
TEST_F(Output, AKernelErrorWithAGuiClient) {
    messages({kFileMessage});
    gGuiClient = true;
    session([] {
        ERRSysError(5, "X");
        EXPECT_EQ(calls(), joined(kDetail, {"msgWinSelect 0", "winSetCurAttr message",
                                            "scrMarkPending", "fnkStackClear", "msgWinRestore",
                                            "crtFlush", "guiHints 20 9",
                                            "guiHints 6 17 'File X not found '", "rollcheck 5"}));
    });
}

TEST_F(Output, Error782GoesOutAsAUserMessage) {
    messages({messageRecord("SYSTEM", 'E', 782, "Please wait")});
    gGuiClient = true;
    session([] {
        ERRSysError(782);
        EXPECT_EQ(num(SV_MSG), 782);
        // A user message does not set the shown mark, so the next message would not be suppressed.
        EXPECT_FALSE(ERRMessagePending());
        // No winSetCurAttr appears, since user messages leave the attribute alone. The window is
        // restored before the hints because no report is shown on the client.
        EXPECT_EQ(calls(), (Calls{"ERDCreate", "ERDSet  782 Please wait ", "ERDFlush",
                                  "msgWinSelect 0", "scrMarkPending", "fnkStackClear",
                                  "msgWinRestore", "crtFlush", "guiHints 3 0 12 'Please wait ' 0",
                                  "guiHints 20 10", "rollcheck 782"}));
    });
}

// Raises another error from inside the rollback check. Without a guard this second error would
// start the check again, and so on without end.
void rollbackWithAnError(int number) {
    recordNeighbourCall("rollcheck " + std::to_string(number));
    ERRSysError(6);
}

TEST_F(Output, TheRollbackCheckRunsOnceAndNotFromInsideItself) {
    messages({kFileMessage});
    session([] {
        MessageLinks links = messageLinks();
        links.rollcheck = rollbackWithAnError;
        const MessageLinks old = setMessageLinks(links);
        ERRSysError(5, "X");
        // The old links are put back before the expectations, so the replacement serves one error
        // only.
        setMessageLinks(old);
        EXPECT_EQ(count("rollcheck 5"), 1);
        EXPECT_EQ(count("rollcheck 6"), 0);
        // The inner error gets no check of its own, but it is still recorded as the last error.
        EXPECT_EQ(ERRLastError().number, 6);
        // Messages switched off: no check at all.
        clearNeighbourCalls();
        // Switching messages off also stops the check, not just the output.
        messageSession().messagesOff = true;
        ERRSysError(5, "X");
        EXPECT_FALSE(called("rollcheck"));
    });
}

// Starts the error in the number code of the base layer and not with ERRSysError, and expects the
// same variables, output and rollback check.
TEST_F(Output, BaseLayerErrorsTakeTheSameRoadAndWaitWhileAMessageIsPending) {
    messages({messageRecord("SYSTEM", 'E', 603, "Bad number size %1")});
    session([] {
        // The number begins at area + 4, so its first byte is the 30 that the message reports as a
        // bad size.
        unsigned char area[18] = {0xA1, 0xA2, 0xA3, 0xA4, 30, 2, 0, 1, 0x12};
        EXPECT_EQ(check_numeric(reinterpret_cast<ZMNum*>(area + 4)), -1);
        EXPECT_EQ(num(SV_MSG), 603);
        EXPECT_EQ(var(SV_MSGTEXT), "Bad number size 30 ");
        EXPECT_EQ(count("crtPut Bad number size 30 "), 1);
        EXPECT_TRUE(baseNeighbours().messagePending());
        unsigned char second[18] = {0xA1, 0xA2, 0xA3, 0xA4, 40, 2, 0, 1, 0x12};
        // This one has size 40, but a message is pending. The arguments still say 30 and the check
        // has run once, so the second error was held back.
        check_numeric(reinterpret_cast<ZMNum*>(second + 4));
        EXPECT_EQ(count("rollcheck 603"), 1);
        EXPECT_EQ(var(SV_MSGARGS), "30");
    });
}

// Runs through the life of the shown mark: set by X, stopping Y, cleared for Z, and not set at all
// in a batch-queue session.
TEST_F(Output, ASecondErrorWhileTheFirstIsShownIsSuppressed) {
    messages({kFileMessage});
    const SessionEnd end = session(
        [] {
            ERRSysError(5, "X");
            ERRSysError(5, "Y");
            EXPECT_EQ(count("crtPut File Y not found "), 0);
            // The error is recorded all the same.
            EXPECT_EQ(ERRLastError().number, 5);
            // The text is that of Y although X is on the screen, because recording does not depend
            // on output.
            EXPECT_STREQ(ERRLastText(), "File Y not found ");
            ERRClearMessage(0);
            ERRSysError(5, "Z");
            EXPECT_EQ(count("crtPut File Z not found "), 1);
            // A batch-queue session shows every one.
            ERRClearMessage(0);
            // With batchQueue set the mark is not raised, so A and B both appear without a clear
            // between them.
            messageSession().batchQueue = true;
            ERRSysError(5, "A");
            ERRSysError(5, "B");
            EXPECT_EQ(count("crtPut File A not found "), 1);
            EXPECT_EQ(count("crtPut File B not found "), 1);
            EXPECT_FALSE(ERRMessagePending());
        },
        "kalvo.virtualMachine.trace.level.gui=11\n");
    EXPECT_EQ(countMatchingLines(end.trace, "ERROutputMessage: error 'File Y not found ' "
                                            "suppressed, _l24df 1, _serrf 0$"),
              1);
    // Together with the match above this shows that Y was the only message held back.
    EXPECT_EQ(countMatchingLines(end.trace, "suppressed"), 1);
}

TEST_F(Output, BusModeBeforeTheRequestLoopEndsTheSession) {
    messages({kFileMessage});
    const SessionEnd end = session([] {
        // requestLoopReached is left unset, which is what sends the message to endSession.
        threadContext().pGS->busSession = 1;
        ERRSysError(5, "X");
        // Reached only if ERRSysError returns, which would mean that the session was not ended.
        ADD_FAILURE() << "the session went on";
    }, "kalvo.virtualMachine.trace.level.zemoKernelMgr=1\n");
    EXPECT_EQ(end.exitStatus, -1);
    const Calls all = calls();
    // The status goes to the daemon (none is connected here: it is traced and refused).
    EXPECT_EQ(countMatchingLines(end.trace, "ZMBsendStatus: Session  status 1 reason 99 subCode 5$"), 1) << end.trace;
    EXPECT_EQ(std::count(all.begin(), all.end(), "zanxit -1"), 1);
    // The bus branch leaves before a window is selected, so nothing may have been drawn.
    EXPECT_EQ(std::count(all.begin(), all.end(), "msgWinSelect 0"), 0);
}

// Runs the same error with and without the setting. Only the event log may differ: the variables
// are set and the screen stays untouched both times.
TEST_F(Output, BusModeInTheRequestLoopLogsErrorsWhenConfigured) {
    messages({kFileMessage});
    for (bool logged : {false, true}) {
        SCOPED_TRACE(logged);
        const SessionEnd end = session(
            [] {
                threadContext().pGS->busSession = 1;
                messageSession().requestLoopReached = true;
                ERRSysError(5, "X");
                EXPECT_EQ(num(SV_MSG), 5);
                EXPECT_FALSE(called("msgWinSelect"));
                EXPECT_FALSE(called("crtPut"));
                EXPECT_FALSE(called("zanxit"));
            },
            logged ? "kalvo.virtualMachine.vm.public.task.msg.log=true\n" : "");
        // No exit status means that the session ran to its normal end and was not stopped by the
        // error.
        EXPECT_FALSE(end.exitStatus.has_value());
        const std::string events = this->events();
        EXPECT_EQ(countMatchingLines(events, "\terror\t0xC0000001\tFile X not found $"),
                  logged ? 1 : 0)
            << events;
        // Counts every event with this code, so an entry with a different text would be noticed
        // too.
        EXPECT_EQ(countMatchingLines(events, "0xC0000001"), logged ? 1 : 0);
    }
}

// Number 11 is among the prefixed numbers and 5 is not, so the same errno gives a prefix for one
// and none for the other.
TEST_F(Output, AGuiClientSeesTheRuntimeErrorCodeOfFileErrors) {
    messages({messageRecord("SYSTEM", 'E', 11, "Cannot open %1"), kFileMessage});
    gGuiClient = true;
    session([] {
        Text code("0005");
        // The prefix shows this text and not the value of errno, which is why 0005 appears
        // although errno is EACCES.
        setsyserr(code.get());
        for (int number : {11, 5}) {
            SCOPED_TRACE(number);
            // Without the clear the second number would be suppressed by the first.
            ERRClearMessage(0);
            clearNeighbourCalls();
            // Set directly before the error, so that the clearing calls above cannot change it.
            errno = EACCES;
            ERRSysError(number, {"X"});
            const std::string text = number == 11 ? "(error code 0005) \nCannot open X "
                                                  : "File X not found ";
            // The length sent in the hint includes the prefix.
            EXPECT_EQ(count("guiHints 6 " + std::to_string(text.size()) + " '" + text + "'"), 1);
            // The prefix is for the client only.
            EXPECT_EQ(var(SV_MSGTEXT), number == 11 ? "Cannot open X " : "File X not found ");
        }
        // Without an error number there is no prefix.
        ERRClearMessage(0);
        clearNeighbourCalls();
        errno = 0;
        ERRSysError(11, {"Y"});
        EXPECT_EQ(count("guiHints 6 14 'Cannot open Y '"), 1);
    });
}

// Calls ERROutputMessage directly, so the lists hold output calls only, without detail or rollback
// check. Flags 0x22 take the user road with a refresh, and 0x44 the help road without marking the
// screen as pending.
TEST_F(Output, TheScreensStateShapesTheOutput) {
    messages({});
    const std::string text = "A long message for a short line";
    struct Case {
        const char* name;
        bool gui;
        int flags;
        void (*state)(MessageSession&);
        Calls calls;
    } const cases[] = {
        {"the line's width", false, 0x10, [](MessageSession& s) { s.messageLineWidth = 6; },
         {"msgWinSelect 0", "winSetCurAttr message", "crtPut A long", "scrMarkPending",
          "fnkStackClear", "msgWinRestore"}},
        {"a report on the client", true, 0x22, [](MessageSession& s) { s.guiReportShown = true; },
         {"msgWinSelect 0", "scrMarkPending", "fnkStackClear", "winRefresh message",
          "guiHints 25", "crtFlush", "guiHints 3 0 31 '" + text + "' 0", "guiHints 20 10",
          "msgWinRestore"}},
        {"the terminal as output device", true, 0x44,
         [](MessageSession& s) { s.terminalIsOutput = true; },
         {"msgWinSelect 0", "winSetCurAttr help", "msgWinRestore", "guiHints 5 31 '" + text + "'",
          "guiHints 26"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gGuiClient = c.gui;
        // Each row gets a session of its own, so the state set for one does not reach the next.
        session([&] {
            c.state(messageSession());
            // The result is 1 in the first row too, where the line width cuts the text to "A
            // long".
            EXPECT_EQ(ERROutputMessage(1, int(text.size()), text.c_str(), c.flags, 0), 1);
            EXPECT_EQ(calls(), c.calls);
        });
    }
}

TEST_F(Output, TheLastErrorAsXml) {
    messages({kFileMessage});
    session([] {
        XMLWriter w;
        ASSERT_EQ(XMLWriterInit(&w), 0);
        ASSERT_EQ(ERRWriteLastError(&w), 0);
        // Without an error the element is written but stays empty.
        EXPECT_EQ(std::string(XMLWriterData(&w)), "<Error>\n</Error>\n");
        // Empties the writer, so the second comparison sees only the second document.
        XMLWriterClear(&w);
        ERRSysError(5, {"X"});
        ASSERT_EQ(ERRWriteLastError(&w), 0);
        EXPECT_EQ(std::string(XMLWriterData(&w)),
                  "<Error>\n\t<Number>5</Number>\n\t<String>File X not found </String>\n</Error>\n");
        XMLWriterReset(&w);
    });
}

TEST_F(Output, SettersCutTheirTextsAndRecordTheReference) {
    messages({});
    session([] {
        setmsg(7);
        // The variable holds 80 characters, and the rest of the 100 is dropped.
        setmsgtext(std::string(100, 'm').c_str(), 100);
        Text args("a1");
        setmsgargs(args.get());
        EXPECT_EQ(var(SV_MSGTEXT), std::string(80, 'm'));
        Text code("0005");
        // After this call the number, text and arguments set above must be gone.
        setsyserr(code.get());
        EXPECT_EQ(num(SV_MSG), 0);
        EXPECT_EQ(var(SV_MSGTEXT), "");
        EXPECT_EQ(var(SV_MSGARGS), "");
        EXPECT_EQ(var(SV_SYSERR), "0005");
        // Pairs each setter with the variable it has to leave as the current operand. The order
        // matters as well: setsyserr comes first because it would empty the arguments set further
        // down.
        struct Setter {
            int variable;
            void (*set)();
        } const setters[] = {
            {SV_SYSERR, [] { Text t("1"); setsyserr(t.get()); }},
            {SV_SYSERRTEXT, [] { Text t("t"); setsyserrtext(t.get()); }},
            {SV_MSGARGS, [] { Text t("a"); setmsgargs(t.get()); }},
            {SV_MSGARGS, [] { addmsgargs("b"); }},
            {SV_MSG, [] { setmsg(3); }},
            {SV_MSGTEXT, [] { Text t("m"); setmsgtext(t.get()); }},
            {SV_ERR, [] { seterr(4); }},
            {SV_ERRTEXT, [] { Text t("e"); seterrtext(t.get()); }},
            {SV_ERRARGS, [] { Text t("r"); seterrargs(t.get()); }},
        };
        for (const Setter& s : setters) {
            SCOPED_TRACE(s.variable);
            // Reset so that a pointer left by the setter before cannot satisfy the check.
            currentFnl()->curopnd = nullptr;
            s.set();
            EXPECT_EQ(currentFnl()->curopnd, sysVarSlot(s.variable) + 2);
        }
        // setmsgargs stored "a", and addmsgargs then added a blank and "b".
        EXPECT_EQ(var(SV_MSGARGS), "a b");
        EXPECT_EQ(var(SV_SYSERRTEXT), "t");
        EXPECT_EQ(var(SV_ERRARGS), "r");
    });
}

TEST_F(Output, ClearingTheMessageLine) {
    messages({});
    // One row for each road of ERRClearMessage: client, message window, plain line feed, and
    // nothing at all in bus mode.
    struct Case {
        bool gui;
        bool noWindows;
        bool bus;
        Calls calls;
    } const cases[] = {
        {true, false, false, {"guiHints 3 0 -1 '' 7"}},
        {false, false, false, {"msgWinSelect 7", "clrLine", "msgWinRestore"}},
        {false, true, false, {"crtPut \n"}},
        {false, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.gui) + std::to_string(c.noWindows) + std::to_string(c.bus));
        gGuiClient = c.gui;
        session([&] {
            threadContext().pGS->busSession = c.bus;
            messageSession().noWindows = c.noWindows;
            // Set by hand, so that each row, the bus one included, shows that the mark is dropped.
            messageSession().messageShown = true;
            // The 7 has to arrive as the last hint argument or as the window selected.
            ERRClearMessage(7);
            EXPECT_EQ(calls(), c.calls);
            EXPECT_FALSE(messageSession().messageShown);
        });
    }
}

TEST_F(Output, ShownErrorsAndWaitedUserTexts) {
    messages({});
    for (bool gui : {true, false}) {
        gGuiClient = gui;
        session([&] {
            Text text("Disk full");
            ERRShowError(text.get());
            Text user("Press a key for %1");
            // There is one placeholder for two arguments, so "extra" is appended behind a blank.
            ERRShowUserText(user.get(), {"MAIN", "extra"}, 1);
            EXPECT_EQ(calls(), (Calls{gui ? "guiHints 6 9 'Disk full'" : "crtPut Disk full",
                                      "umsgWait 1 Press a key for MAIN extra"}));
        });
    }
}

TEST_F(Output, TheSessionInitialiserStartsClean) {
    messages({kFileMessage});
    session([] {
        ERRSysError(5, "X");
        // Leaves a second reason for messages to be pending, so the check below needs the whole
        // session state to be reset and not just the shown mark.
        messageSession().messagesOff = true;
        // Ending and starting the global structure within one session lets the call list show what
        // happens to the old detail.
        freeGlobalStructure();
        initGlobalStructure();
        EXPECT_FALSE(ERRMessagePending());
        EXPECT_EQ(ERRLastError().flag, 0);
        EXPECT_EQ(ERRLastText(), nullptr);
        EXPECT_FALSE(messageSession().rollbackGuard);
        // The detail of the session that went was freed with it.
        EXPECT_EQ(count("ERDFree"), 1);
        EXPECT_EQ(messageSession().detail, nullptr);
    });
}

// ---- the pending error clear of client streams ------------------------------------------------

std::atomic<int> gClientStatus{0};
// The four functions form a client link that takes each hint, never returns a reply and reports
// the status the test has set.
int sendAll(const FsClientHint*) { return 0; }
int noReply(char*, char*) { return -1; }
int clientStatus() { return gClientStatus.load(); }
int noEncoded(int, char*, size_t, char*, size_t, size_t*) { return -1; }

// The attach fails with both statuses, but only 10000 clears the last error; with CLIENT_ENOENT it
// must stay as it was.
TEST_F(Output, AClientStreamAtItsEndClearsTheLastError) {
    messages({});
    for (int status : {10000, int(CLIENT_ENOENT)}) {
        SCOPED_TRACE(status);
        gClientStatus = status;
        session([&] {
            // Puts an error in place without any output; 17 is the length of the text with its
            // final blank.
            ERRSetLast(1, 5, "File X not found ", 17);
            char fsName[] = "C-Library";
            FSIREQ setup{nullptr, fsName, nullptr, nullptr};
            ASSERT_EQ(fs_setup(0, &setup), 0);
            fsBindClientLink(FsClientLink{sendAll, noReply, clientStatus, noEncoded});
            char path[] = "C:/client/data.txt";
            FSIREQ open{path, fsName, nullptr, nullptr};
            FSIFILEINFO info{};
            info.fileType = FS_CLIENTSTREAM;
            uint16_t handle = FS_NOHANDLE;
            // The failure is expected each time, so the two cases differ only in what is left of
            // the last error.
            EXPECT_NE(fs_attach(1, uint16_t(strlen(path)), &open, &handle, &info, nullptr), 0);
            if (status == 10000) {
                EXPECT_EQ(ERRLastError().number, 0);
                EXPECT_EQ(ERRLastText(), nullptr);
            } else {
                EXPECT_EQ(ERRLastError().number, 5);
                EXPECT_STREQ(ERRLastText(), "File X not found ");
            }
        });
    }
}

}  // namespace
}  // namespace kalvo::test
