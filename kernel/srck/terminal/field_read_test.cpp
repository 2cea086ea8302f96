// The field input in a prepared session with the ANSI terminal: typed bytes wait in the pushback
// before crtin reads them, stacked keys before it pops them; the cycles' answers come from the
// thread's field-read defaults, which record what the input asked of them.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/broadcast.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/terminal/field_keys_internal.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/field_read_internal.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_level_seams.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/screen_test_util.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/zmbus/sock.h"
#include "tests/support/codeset_writer.h"
#include "tests/support/repo_writer.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;
// These are the byte sequences an ANSI terminal sends for the cursor keys. The hex escape ends at
// the bracket, which is no hex digit, so the literal is ESC followed by "[C".
constexpr const char* kRight = "\x1b[C";
constexpr const char* kDown = "\x1b[B";

// The two flag bytes carry what the tests vary: in flag0, 0x20 makes a field display only and 0x10
// forbids changing it; in flag1, 0x02 selects double-byte text, and the number fields here pass
// 0x03 together with type 'N'.
CrtField field(int row, int column, int length, int type = 'A', uint8_t flag0 = 0, uint8_t flag1 = 0) {
    CrtField f;
    f.row = row, f.column = column, f.displayLength = length, f.type = type;
    f.flags[0] = flag0, f.flags[1] = flag1;
    return f;
}

// Makes `fields` the screen's, selects field `current` and places the cursor at it.
void screenOf(const std::vector<CrtField>& fields, int current = 1) {
    // Fields are numbered from 1, as in the "moveTo 4" calls, while the vector counts from 0.
    // `fields` must therefore not be empty and `current` must lie between 1 and its size, or the
    // cursor lines below index outside it.
    FieldReadDefaults& d = fieldReadDefaults();
    d.fields = fields;
    d.last = int(fields.size());
    ScreenOutput& o = screenOutput();
    o.cursorRow = fields[size_t(current - 1)].row;
    o.cursorColumn = fields[size_t(current - 1)].column;
    // The defaults' select copies the flags into the switch bits.
    fieldSelect(current);
}

// Bytes have to be queued before the call that reads them, since nobody types while a read runs.
// One call may queue several answers: of "12x\r4.5\r" the first RET ends one entry and the rest
// waits for the next.
void type(const std::string& bytes) { pushCharString(bytes.data(), int(bytes.size())); }

std::string inputText() {
    const fnl& f = *currentFnl();
    // The text is bounded by inplen, not by a terminator, so bytes of an earlier, longer answer
    // behind it do not show.
    return std::string(reinterpret_cast<const char*>(f.inptxt), f.inplen);
}
// Returns the whole byte that holds the cancel bit, so one compare also proves that no
// neighbouring bit is set. In the cases below 0x01 is CANCEL, 0x02 EOD, 0x04 a move forward, 0x08
// a move back, 0x20 NEXT, 0x40 PREV and 0x80 a null answer.
int crtbits() { return currentFnl()->bits[SB_CANCEL / 8]; }
double inputNumber() {
    double d = 0;
    Ntod(reinterpret_cast<const ZMNum*>(currentFnl()->inpnum), &d);
    return d;
}

class FieldReadTest : public ScreenTest {
protected:
    // The standard code sets in CODESET, loaded as the session main does.
    static void loadCodeSets(const std::string& zanpath) {
        // The records of the code sets are gathered first because they go out in one writeZanFile
        // call as a single CODESET file. Call this before run(), so that the file exists when the
        // body calls csInit.
        std::vector<std::string> records;
        for (const CodeSetSource& s : standardCodeSets())
            for (std::string& r : codeSetRecords(s)) records.push_back(r);
        writeZanFile(zanpath, "CODESET", kCsKeyLength, records);
    }
    // Runs the body inside a prepared session and returns the session's end, whose trace many
    // tests search afterwards. `config` is appended to the trace settings, so an entry in it needs
    // its own line end, as in the io level of the secret prompt test.
    SessionEnd run(const std::function<void()>& body, const std::string& config = "") {
        return screen("kalvo.virtualMachine.trace.level.crt=3\nkalvo.virtualMachine.trace.level.gui=9\n"
                      "kalvo.virtualMachine.trace.level.wpx=2\nkalvo.virtualMachine.trace.level.zemoKernelMgr=1\n" + config,
                      [&](TerminalPipe&) {
                          // The body starts with fresh field input state, no stacked keys and no
                          // waiting bytes. Whatever a test types, stacks or sets must come after
                          // this, inside the body.
                          fieldInputReset();
                          functionKeys().stacks = KeyStacks{};
                          pushbackClear();
                          body();
                      });
    }
};

TEST_F(FieldReadTest, ATextFieldIsCompletedAsTextNullOrACommand) {
    // `bits` is the full expected value of crtbits(). A lone "*" gives 0x03, EOD together with
    // CANCEL, while a lone "/" gives only 0x01; "x*" gives 0, because a command character counts
    // only when it stands alone.
    struct Case {
        const char* name;
        int type;
        std::string typed;
        std::string text;
        int exitkey, bits;
    } const cases[] = {
        {"text", 'A', "abc\r", "abc", 0, 0},
        {"blanks are null", 'A', "  \r", "", 0, 0x80},
        {"command character 2 alone is EOD", 'A', "*\r", "", 10, 0x03},
        {"after text it is text", 'A', "x*\r", "x*", 0, 0},
        {"command character 1 alone is CANCEL", 'A', "/\r", "", 9, 0x01},
    };
    run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            screenOf({field(5, 20, 10, c.type)});
            type(c.typed);
            crtin(1);
            const fnl& f = *currentFnl();
            // For a null answer the text is not compared. The null is checked through bit 0x80 and
            // the bytes of inpnum instead.
            EXPECT_EQ(c.bits == 0x80 ? "" : inputText(), c.text);
            EXPECT_EQ(f.exitkey, c.exitkey);
            EXPECT_EQ(crtbits(), c.bits);
            if (c.bits == 0x80) {
                EXPECT_EQ(f.inpnum[1], 0);
                EXPECT_EQ(f.inpnum[2], 0);
                EXPECT_EQ(f.inpnum[3], 128);
            }
            // The read must have consumed its RET too; a byte left waiting would become the start
            // of the next case's input.
            EXPECT_EQ(pushbackCount(), 0);
        }
        // The input area is painted in the input attribute while the field is read.
        screenOf({field(5, 20, 10)});
        type("q\r");
        crtin(1);
        EXPECT_EQ(inputText(), "q");
        // An empty selection field is not null: it has no typed input at all.
        screenOf({field(5, 20, 10, '~')});
        // Nothing is typed for this field: the read goes to crtinSLS and takes no byte. Clearing
        // the calls first makes sure that the last one recorded belongs to this read.
        fieldReadDefaults().calls.clear();
        crtin(1);
        EXPECT_EQ(crtbits(), 0);
        EXPECT_EQ(fieldReadDefaults().calls.back(), "crtinSLS 1");
    });
}

TEST_F(FieldReadTest, ABadNumberIsError23AndTheFieldIsEnteredAgain) {
    const SessionEnd end = run([] {
        // A number field of three integer digits and two decimals. These two sizes decide which
        // entries fit, so 999.99 is the largest value it can take.
        CrtField number = field(5, 20, 8, 'N', 0, 0x03);
        number.intDigits = 3, number.decimals = 2;
        screenOf({number});
        // Both answers must wait before the one crtin call: it refuses "12x", reports the error
        // and reads the field again itself, returning only with 4.5.
        type("12x\r4.5\r");
        crtin(1);
        EXPECT_DOUBLE_EQ(inputNumber(), 4.5);
        // More integer digits than the field has do not fit it.
        type("1234\r7\r");
        crtin(1);
        EXPECT_DOUBLE_EQ(inputNumber(), 7);
        // The shorthand, when the session takes it.
        fieldInput().shorthand = true;
        // The shorthand stands for a whole number, F and a fraction: 2F1/4 is 2 + 1/4 = 2.25,
        // which fits the two decimals.
        type("2F1/4\r");
        crtin(1);
        EXPECT_DOUBLE_EQ(inputNumber(), 2.25);
    });
    // Counts the reports of error 23. Stepping `at` one past each hit keeps find from returning
    // the same place forever. Two are expected, for "12x" and for "1234" with four integer digits;
    // the shorthand entry must add none.
    size_t at = 0;
    int errors = 0;
    while ((at = end.trace.find("ERRSysError: 23", at)) != std::string::npos) ++errors, ++at;
    EXPECT_EQ(errors, 2) << end.trace;
}

TEST_F(FieldReadTest, ADoubleByteFieldTakesOnlyCharactersOfTwoOrMoreBytes) {
    loadCodeSets(zanpath);
    run([] {
        // csInit comes before the session's code set is chosen, since the sets have to be loaded
        // from the CODESET file before UTF8 can be selected by name.
        csInit();
        csSetSession("UTF8");
        csSetClient("");
        screenOf({field(5, 20, 10, 'A', 0, 0x02)});
        // Only the two text-kind bits are looked at: a double-byte field has 0x020 in place of the
        // 0x040 of ordinary text. The echo bit and others are masked out.
        EXPECT_EQ(getInputMode(0) & (0x020 | 0x040), 0x020);
        // The line input refuses a one-byte character that is not a command character.
        type("a\r");
        crtin(1);
        // The refused "a" leaves nothing in the field, so the RET after it completes an empty
        // entry, which is null.
        EXPECT_EQ(crtbits(), 0x80);
        type("\xC3\xA9\r");
        crtin(1);
        EXPECT_EQ(crtbits(), 0);
        // The answer of a double-byte field is in inpwtxt. The two UTF-8 bytes C3 A9 are one
        // character and are packed into a single unit, high byte first, as 0xC3A9; the unit is not
        // the Unicode code point 0xE9.
        const ZMWStr* wide = reinterpret_cast<const ZMWStr*>(currentFnl()->inpwtxt);
        ASSERT_EQ(zmlayout::wstrLength(wide), 1);
        EXPECT_EQ(zmlayout::wstrUnit(wide, 0), 0xC3A9);
        // Takes the session's code set back, so that later input in this session is not read as
        // UTF8.
        csSetSession("");
    });
}

TEST_F(FieldReadTest, ASecretPromptIsNotEchoed) {
    const SessionEnd end = run([] {
        sockInit();  // the thread's socket record holds the no-dump switch
        TerminalPipe pipe;
        ZMStrBuffer<40> prompt;
        ZMStrAssignSz(prompt.get(), "Password: ");
        // The switch must be on before the prompt reads and is taken off right after it, as the
        // second prompt of this test has to echo.
        fieldInput().secretInput = true;
        type("hush\r");
        inprompt(*prompt.get(), 8, 0);
        fieldInput().secretInput = false;
        EXPECT_EQ(inputText(), "hush");
        // Terminal output is buffered; without the flush the pipe might not yet hold the prompt,
        // and the check that "hush" is absent would prove nothing.
        crtFlush();
        const std::string shown = pipe.take();
        // The prompt text itself must appear, which shows that only the answer is suppressed and
        // not the output as a whole.
        EXPECT_NE(shown.find("Password:"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("hush"), std::string::npos) << shown;
        // An ordinary prompt echoes.
        type("seen\r");
        inprompt(*prompt.get(), 8, 0);
        crtFlush();
        EXPECT_NE(pipe.take().find("seen"), std::string::npos);
        sockTerm();
    }, "kalvo.virtualMachine.trace.level.io=7\n");
    // Nor are its bytes in the io trace: "h" is not, "s" of the ordinary answer is.
    EXPECT_EQ(end.trace.find("getNextByte: 0x68"), std::string::npos) << end.trace;
    // 0x68 is "h", which is in "hush" but not in "seen", so a single hit would have to come from
    // the secret. 0x73 is "s"; finding it shows that the io trace was on, which gives the missing
    // "h" its meaning.
    EXPECT_NE(end.trace.find("getNextByte: 0x73"), std::string::npos) << end.trace;
}

// A GUI session asks the client's stream status before a prompt, then sends the prompt with its
// text and answer length; the session's pause prompt goes out as the pause form.
TEST_F(FieldReadTest, AGuiPromptAsksTheStreamStatusAndSendsItsText) {
    run([] {
        TerminalPipe pipe;
        // The pause form is chosen for the session's own pause text, so the test asks the session
        // for that literal instead of writing one out.
        const char* pause = sessionLiteral(kPausePromptLiteral);
        ASSERT_NE(pause, nullptr);
        // `hint` is the form's name, the text and the answer length, joined by blanks. "Mode: "
        // keeps its own trailing blank, hence the two blanks before the 1 in the first case.
        struct Case { std::string text; int maxLength; std::string hint; } const cases[] = {
            {"Mode: ", 1, "GH_PROMPT Mode:  1"},
            {"Name?", 12, "GH_PROMPT Name? 12"},
            {pause, 1, std::string("GH_PAUSE_PROMPT ") + pause + " 1"},
        };
        // The switch belongs to the session's terminal, not to one prompt, so it has to be set
        // back below before the character session is tried.
        threadContext().pGS->terminal.guiSession = true;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            ZMStrBuffer<80> prompt;
            ZMStrAssignSz(prompt.get(), c.text.c_str());
            fieldReadDefaults().calls.clear();
            // The prompt also reads its answer, so one must be waiting or inprompt would have
            // nothing to complete with.
            type("x\r");
            inprompt(*prompt.get(), c.maxLength, 0);
            const Lines& calls = fieldReadDefaults().calls;
            const auto status = std::find(calls.begin(), calls.end(), "GH_STREAM_STATUS");
            const auto hint = std::find(calls.begin(), calls.end(), c.hint);
            ASSERT_NE(status, calls.end());
            ASSERT_NE(hint, calls.end());
            // Both iterators point into the same list of calls, so the smaller one was recorded
            // earlier: the status was asked before the prompt was sent.
            EXPECT_LT(status, hint);
        }
        threadContext().pGS->terminal.guiSession = false;
        // A character session sends neither.
        fieldReadDefaults().calls.clear();
        ZMStrBuffer<80> prompt;
        ZMStrAssignSz(prompt.get(), "Mode: ");
        type("y\r");
        inprompt(*prompt.get(), 1, 0);
        for (const std::string& call : fieldReadDefaults().calls) {
            EXPECT_NE(call.substr(0, 16), "GH_STREAM_STATUS") << call;
            // Searching for "PROMPT" anywhere in the call covers both GH_PROMPT and
            // GH_PAUSE_PROMPT.
            EXPECT_EQ(call.find("PROMPT"), std::string::npos) << call;
        }
    });
}

TEST_F(FieldReadTest, ABroadcastShowsOnceAtTheNextInput) {
    run([] {
        TerminalPipe pipe;
        // The reset drops broadcasts left from before, and the sync marks the session as up to
        // date, so that the message sent next is the only one it has to show.
        bcReset();
        bcSync();
        screenOf({field(5, 20, 10)});
        // A broadcast to all sessions: shown after the read, waiting for RET; the typed text stays.
        bcSendAll("Server stops at six");
        // The first RET ends the field and the second answers the message shown after it. Below,
        // "de" comes with only one RET, because no message may wait for an answer then.
        type("abc\r\r");
        crtin(1);
        EXPECT_EQ(inputText(), "abc");
        crtFlush();
        const std::string shown = pipe.take();
        EXPECT_NE(shown.find("Server stops at six"), std::string::npos) << shown;
        // Once: the next input is read without a message to answer.
        type("de\r");
        crtin(1);
        EXPECT_EQ(inputText(), "de");
        // The text is cut at 200; a session started after it shows nothing.
        std::string text;
        bcSendAll(std::string(300, 'y').c_str());
        EXPECT_TRUE(bcTake(&text));
        EXPECT_EQ(text, std::string(200, 'y'));
        bcSendAll("later");
        // Syncing stands for a session that starts now: "later" was sent before it and is passed
        // over, so bcTake finds nothing.
        bcSync();
        EXPECT_FALSE(bcTake(&text));
        // A broadcast to this session's user marks its entry: shown once, the mark cleared.
        if (threadContext().sessionId != 0) {
            // The text is set first and the user's entry marked second, since the mark is what
            // makes bcTake hand the text out. A session without an id has no entry to mark, hence
            // the condition.
            bcSetText("to you");
            ASSERT_EQ(UTBSetBroadcast(threadContext().sessionId), 0);
            EXPECT_TRUE(bcTake(&text));
            EXPECT_EQ(text, "to you");
            EXPECT_FALSE(bcTake(&text));
        }
        bcReset();
    });
}

TEST_F(FieldReadTest, AStackedKeyIsPoppedBeforeAnythingIsRead) {
    const SessionEnd end = run([] {
        screenOf({field(5, 20, 10)});
        // The screen has one field, so RIGHT has nowhere to go and the input is read again. The
        // same crtin call therefore goes on to read "ok".
        fnkStackPush(FK_RIGHT, 0);
        type("ok\r");
        crtin(1);
        // The system variable still names the popped key, 2 for RIGHT, although the field was
        // completed afterwards by typed text and RET.
        EXPECT_EQ(Ntoi(sysVarNum(SV_FNKEY)), 2);
        EXPECT_EQ(inputText(), "ok");
        EXPECT_EQ(fnkStackCount(), 0);
    });
    EXPECT_NE(end.trace.find("crtin: continp:, unstacked fkeyid = 2"), std::string::npos) << end.trace;
}

TEST_F(FieldReadTest, TypedTextThenAKeyCompletesTheTextAndKeepsTheKey) {
    run([] {
        screenOf({field(2, 10, 10), field(4, 10, 10)});
        // No RET is typed: the DOWN key itself ends the text. The key is put on the stack rather
        // than lost, so the text can be checked or stored before the cursor moves.
        type(std::string("ab") + kDown);
        crtin(1);
        EXPECT_EQ(inputText(), "ab");
        EXPECT_EQ(crtbits(), 0);
        ASSERT_EQ(fnkStackCount(), 1);
        // The next input takes the key: DOWN moves to the field below.
        crtin(1);
        EXPECT_EQ(fnkStackCount(), 0);
        // Only the forward bit is tested here, so other bits of the byte may be set. The second
        // field, at (4,10), lies directly below the first at (2,10).
        EXPECT_EQ(crtbits() & 0x04, 0x04);
        EXPECT_EQ(fieldReadDefaults().calls.back(), "moveTo 2");
    });
}

TEST_F(FieldReadTest, TheShorthandExpandsIntoAPlainNumber) {
    // M stands for E6, TR for E12 and h for E2, in either case of letter as typed here; a bare M
    // counts as 1E6. Refused are a second decimal point, a typed exponent, a zero or negative
    // denominator, and letters after the suffix.
    struct Case {
        const char* text;
        const char* expanded;  // null: the number-error flag
        bool comma;
    } const cases[] = {
        {"2.5M", "2.5E6", false}, {"M", "1E6", false},      {"3TR", "3E12", false}, {"4h", "4E2", false},
        {"!", "999.99", false},   {"2F1/4", "2.25", false}, {"F3/4", ".75", false}, {"2,5M", "2,5E6", true},
        {"-1F1/2", "-1.5", false}, {"1.2.3", nullptr, false}, {"5E3", nullptr, false}, {"1F1/0", nullptr, false},
        {"1F1/-2", nullptr, false}, {"2MB", nullptr, false},
    };
    run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            fnlSetBit(*currentFnl(), SB_DECIMAL_COMMA, c.comma);
            // The expansion is done in place and may grow the text, for example from "!" to
            // "999.99", so the buffer is larger than the entries and its full size is passed on.
            uint8_t text[64] = {};
            const int length = int(strlen(c.text));
            memcpy(text, c.text, size_t(length));
            if (c.expanded) {
                EXPECT_TRUE(numShorthandPresent(text, length));
            }
            // The flag must be cleared for each case, or a refused entry would make the next good
            // one look wrong.
            setErrorFlag(false);
            // The 3 and 2 are the integer digits and decimals of the field. They matter for "!",
            // which fills the field with nines: three before the point and two after it give
            // 999.99.
            const int n = numShorthandExpand(text, length, int(sizeof text), 3, 2);
            if (c.expanded) {
                EXPECT_FALSE(errorFlag());
                EXPECT_EQ(std::string(reinterpret_cast<char*>(text), size_t(n)), c.expanded);
            } else {
                EXPECT_TRUE(errorFlag());
                // A refused entry comes back unchanged in text and length, so the caller still has
                // what was typed.
                EXPECT_EQ(std::string(reinterpret_cast<char*>(text), size_t(n)), c.text);
            }
        }
        fnlSetBit(*currentFnl(), SB_DECIMAL_COMMA, false);
        setErrorFlag(false);
        EXPECT_FALSE(numShorthandPresent(reinterpret_cast<const uint8_t*>("12.5"), 4));
    });
}

TEST_F(FieldReadTest, TheInputModeFollowsTheReadAndTheField) {
    struct Case {
        const char* name;
        int forKey;
        uint8_t flag1;   // value kind
        bool keyInput, secret, edit, paging, option40;
        // The mode is built from bits: 0x004 is echo, missing for key and secret input; 0x040 is
        // ordinary field text, replaced by 0x020 for double-byte and by 0x080 in the paging
        // command state, and absent for a key read or with option40. Editing adds 0x900.
        int mode;
    } const cases[] = {
        {"field text", 0, 0, false, false, false, false, false, 0x004 | 0x040},
        {"a key read", 1, 0, false, false, false, false, false, 0x004},
        {"key input has no echo", 1, 0, true, false, false, false, false, 0},
        {"secret input has no echo", 0, 0, false, true, false, false, false, 0x040},
        {"double-byte text", 0, 0x02, false, false, false, false, false, 0x004 | 0x020},
        {"the edit flag", 0, 0, false, false, true, false, false, 0x004 | 0x900 | 0x040},
        {"the paging command state", 0, 0, false, false, false, true, false, 0x004 | 0x080},
        {"the session option", 0, 0, false, false, false, false, true, 0x004},
    };
    run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            screenOf({field(5, 20, 10, 'A', 0, c.flag1)});
            FieldInputState& s = fieldInput();
            FnKeyInput& in = fnkeyInput();
            in.keyInput = c.keyInput, in.pagingCommand = c.paging;
            s.secretInput = c.secret, s.edit = c.edit, s.option40 = c.option40;
            EXPECT_EQ(getInputMode(c.forKey), c.mode);
            // The switches live in two objects: keyInput and pagingCommand in the key input, the
            // others in the field input state. Both have to be put back before the next case.
            in.keyInput = in.pagingCommand = false;
            s = FieldInputState{};
        }
    });
}

// ---- procfky ---------------------------------------------------------------------------------

struct ScreenLevel {
    // The level is a local record that starts out zeroed: no mode requested, no allowed-modes mask
    // and no range mark unless a test sets them.
    LSL lsl{};
    void* saved;
    // Puts this level in place of the session's until the destructor restores it. The session
    // holds a pointer into this object, so do not copy it or let it outlive its block; nested
    // levels must end in reverse order. The modes are 0 add, 1 change, 2 delete and 3 lookup.
    explicit ScreenLevel(int mode) {
        saved = currentFnl()->lsl;
        lsl.mode = uint8_t(mode);
        currentFnl()->lsl = &lsl;
    }
    ~ScreenLevel() { currentFnl()->lsl = saved; }
};

// F1 (2,10), F2 (2,40) display only, F3 (4,10) no change, F4 (4,40).
std::vector<CrtField> fourFields() {
    // Two rows of two fields, so that moving right and moving down lead to different places. F2 is
    // skipped in either mode, F3 only in change mode: RIGHT from F1 goes to F3 in add mode but to
    // F4 in change mode.
    return {field(2, 10, 5), field(2, 40, 5, 'A', 0x20), field(4, 10, 5, 'A', 0x10), field(4, 40, 5)};
}

TEST_F(FieldReadTest, KeysInAFieldMoveEndOrRequestAMode) {
    // `d` is the argument of procfky that says whether there is data input. With it RIGHT at the
    // last field ends the screen (result 1, bit 0x02); without it the same key makes the field be
    // read again (result 2).
    struct Case {
        const char* name;
        int key, current, mode, d;
        int result, bits;
        std::string lastCall;   // the last service asked ("" none)
        Lines stacked;
    } const cases[] = {
        {"RIGHT in change mode skips the no-change field", FK_RIGHT, 1, 1, 0, 1, 0x04, "moveTo 4", {}},
        {"RIGHT in add mode", FK_RIGHT, 1, 0, 0, 1, 0x04, "moveTo 3", {}},
        {"LEFT from the first", FK_LEFT, 1, 0, 0, 2, 0, "", {}},
        {"LEFT from F4", FK_LEFT, 4, 0, 0, 1, 0x08, "moveTo 3", {}},
        {"RIGHT at the last reads again", FK_RIGHT, 4, 0, 0, 2, 0, "", {}},
        {"RIGHT at the last with data input ends", FK_RIGHT, 4, 0, 1, 1, 0x02, "dspmode", {}},
        {"FORWTAB at the last", 8, 4, 0, 0, 2, 0, "", {}},
        {"FORWTAB before it", 8, 1, 0, 0, 1, 0x04, "", {}},
        {"BACKTAB at the first", 7, 1, 0, 0, 2, 0, "", {}},
        {"DOWN", FK_DOWN, 1, 0, 0, 1, 0x04, "moveTo 3", {}},
        {"CANCEL", FK_CANCEL, 1, 0, 0, 1, 0x01, "", {}},
        {"EOD", FK_EOD, 1, 0, 0, 1, 0x02, "", {}},
        {"NEXT", 14, 1, 0, 0, 1, 0x20, "", {}},
        {"PREV", 15, 1, 0, 0, 1, 0x40, "", {}},
        {"CHGM in change mode reads again", 21, 1, 1, 0, 4, 0, "", {}},
        {"ADDM ends the screen", 20, 1, 1, 0, 1, 0x02, "", {}},
        {"client command", 240, 1, 0, 0, 2, 0, "", {}},
        {"209 is user key 177 (none installed)", 209, 1, 0, 0, 1, 0, "", {}},
        {"a go-to over another field", 241, 1, 0, 0, 1, 0x04, "moveTo 3", {}},
    };
    run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            screenOf(fourFields(), c.current);
            ScreenLevel level(c.mode);
            fieldReadDefaults().calls.clear();
            fnkStackClear();
            // Key 241 is the go-to and takes its target from the key stack, so field 3 has to be
            // waiting there before the key is processed.
            if (c.key == 241) fnkStackPush(3, 0);
            currentFnl()->bits[SB_CANCEL / 8] = 0;
            currentFnl()->inplen = 0;
            // The key is given in both places, the session's exitkey and the thread's key input,
            // as if a read had just ended with it.
            currentFnl()->exitkey = fnkeyInput().keyId = uint8_t(c.key);
            EXPECT_EQ(procfky(c.d), c.result);
            EXPECT_EQ(crtbits(), c.bits);
            const Lines& calls = fieldReadDefaults().calls;
            // An empty lastCall demands that no service was called at all. The message may use
            // calls.back(), because it is built only when the check fails, and then the list is
            // not empty.
            if (c.lastCall.empty()) {
                EXPECT_TRUE(calls.empty()) << calls.back();
            } else {
                // Only the start of the last call is compared, so a case can name a service, such
                // as "dspmode", without its arguments.
                EXPECT_EQ(calls.empty() ? "" : calls.back().substr(0, c.lastCall.size()), c.lastCall);
            }
        }
    });
}

TEST_F(FieldReadTest, ModeKeysAreRefusedWhereTheSessionOrScreenForbidsThem) {
    const SessionEnd end = run([] {
        screenOf(fourFields());
        // Both nonzero settings refuse the key, each with its own error; the trace must hold 51 as
        // well as 216 at the end. A refused key must leave reqmode at 0, which means that no mode
        // is requested.
        for (int flag : {1, 2}) {
            ScreenLevel level(1);
            fieldInput().noModeChange = flag;
            currentFnl()->exitkey = fnkeyInput().keyId = 20;
            EXPECT_EQ(procfky(0), 2);
            EXPECT_EQ(level.lsl.reqmode, 0);
        }
        fieldInput().noModeChange = 0;
        {
            ScreenLevel level(1);
            // The bit for a mode is 3 plus its number: add is bit 3, change bit 4, lookup bit 6.
            // Delete would need bit 5, so key 22 is refused here with error 31.
            level.lsl.modes = 1 << 3 | 1 << 4;  // add and change
            currentFnl()->exitkey = fnkeyInput().keyId = 22;
            EXPECT_EQ(procfky(0), 2);
        }
        {
            // ADDM in a paging screen in change mode also stacks CANCEL.
            ScreenLevel level(1);
            // With paging on, the mode cannot change while the cursor is inside a row. The request
            // is recorded and CANCEL is stacked for the next read to take.
            fnlSetBit(*currentFnl(), SB_PAGING, true);
            fnkStackClear();
            currentFnl()->exitkey = fnkeyInput().keyId = 20;
            EXPECT_EQ(procfky(0), 1);
            EXPECT_EQ(requestedMode(), 0);
            uint8_t key = 0;
            fnkStackPop(&key);
            EXPECT_EQ(key, FK_CANCEL);
            fnlSetBit(*currentFnl(), SB_PAGING, false);
        }
    });
    EXPECT_NE(end.trace.find("ERRSysError: 51"), std::string::npos);
    EXPECT_NE(end.trace.find("ERRSysError: 216"), std::string::npos);
    EXPECT_NE(end.trace.find("ERRSysError: 31"), std::string::npos);
}

TEST_F(FieldReadTest, CalledLsRunsTheLogicAndTheCallThenCompletes) {
    run([] {
        std::vector<CrtField> fields = fourFields();
        fields[0].calledLs = 4, fields[0].calledLogic = 9;
        screenOf(fields);
        FieldReadDefaults& d = fieldReadDefaults();
        // The defaults answer 3 as the length of the field's text after the call, so the called
        // screen appears to have left a value in the field.
        d.answers["textLength"] = 3;
        d.calls.clear();
        currentFnl()->exitkey = fnkeyInput().keyId = 28;
        currentFnl()->inplen = 0;
        EXPECT_EQ(procfky(0), 0);
        // The key is turned into RET, so the caller completes the field as if the user had
        // confirmed the value. The exact call list below fixes the order: logic, call, display,
        // then the length.
        EXPECT_EQ(fnkeyInput().keyId, FK_RET);
        EXPECT_EQ(d.calls, (Lines{"calledLsLogic 9", "lscall 4 1", "display 1", "textLength 1"}));
    });
}

// ---- modes -----------------------------------------------------------------------------------

TEST_F(FieldReadTest, TheModePromptAsksUntilAModeIsTyped) {
    const SessionEnd end = run([] {
        screenOf(fourFields());
        // The level starts with a letter instead of a mode number, so the 1 found afterwards can
        // only have been set by the prompt.
        ScreenLevel level('c');
        // One modePrompt call takes both answers: "x" is no mode and is refused with error 31,
        // then "c" is accepted as change.
        type("x\rc\r");
        EXPECT_EQ(modePrompt(1), 1);
        EXPECT_EQ(level.lsl.mode, 1);
        EXPECT_STREQ(screenOutput().modeText, "Change");
        const Lines& calls = fieldReadDefaults().calls;
        EXPECT_NE(std::find(calls.begin(), calls.end(), "modeLogic 74"), calls.end());
        // CANCEL gives 0; with a mode required it is error 171 and the prompt again.
        type("/\r");
        EXPECT_EQ(modePrompt(1), 0);
        fieldInput().modeRequired = true;
        // With a mode required, "/" no longer leaves: it reports error 171 and the prompt repeats,
        // which is why "a" must already be waiting.
        type("/\ra\r");
        EXPECT_EQ(modePrompt(1), 1);
        EXPECT_EQ(level.lsl.mode, 0);
        // A file that forbids the mode.
        fieldInput().modeRequired = false;
        // The file's refusal comes after the typed letter has become a mode: "d" is delete, so the
        // question asked is for mode 2. The prompt then gives 0 instead of asking again.
        fieldReadDefaults().answers["fileForbidsMode"] = 1;
        fieldReadDefaults().calls.clear();
        type("d\r");
        EXPECT_EQ(modePrompt(1), 0);
        EXPECT_EQ(fieldReadDefaults().calls.back(), "fileForbidsMode 2");
    });
    EXPECT_NE(end.trace.find("ERRSysError: 31"), std::string::npos) << end.trace;
    EXPECT_NE(end.trace.find("ERRSysError: 171"), std::string::npos);
}

TEST_F(FieldReadTest, TheModeHandlerAppliesARequestAndAsksAfterACycle) {
    run([] {
        screenOf(fourFields());
        {
            ScreenLevel level(1);
            // reqmode holds the mode plus one, so that 0 can mean no request: 1 asks for add,
            // which is mode 0. The handler applies the request and clears it, or it would be
            // applied again at the next cycle.
            level.lsl.reqmode = 1;  // ADDM requested
            EXPECT_EQ(modeHandler(0), 1);
            EXPECT_EQ(level.lsl.mode, 0);
            EXPECT_EQ(level.lsl.reqmode, 0);
            EXPECT_STREQ(screenOutput().modeText, "Add");
        }
        {
            ScreenLevel level(0);
            fieldReadDefaults().calls.clear();
            EXPECT_EQ(modeHandler(1), 1);
            EXPECT_EQ(fieldReadDefaults().calls.back().substr(0, 9), "modeLogic");
            // After a cycle: a function in a fixed mode leaves.
            fieldReadDefaults().answers["modeOption"] = 'c';
            // The answers stay in force until they are changed, so modeOption 'c' also holds for
            // the last call of this block; only fixedMode decides between leaving and asking
            // again.
            fieldReadDefaults().answers["fixedMode"] = 1;
            EXPECT_EQ(modeHandler(0), 0);
            // A screen that picks its mode at run time asks again, also one that allows lookup
            // (bit 6 of its modes).
            fieldReadDefaults().answers["fixedMode"] = 0;
            level.lsl.modes = 0x40;
            type("l\r");
            EXPECT_EQ(modeHandler(0), 1);
            EXPECT_EQ(level.lsl.mode, 3);
        }
    });
}

// ---- the paging command position ------------------------------------------------------------

TEST_F(FieldReadTest, ThePagingPositionMovesByCountAndKey) {
    // The page starts at record `spseq`, and the row offset is the distance from it: "5" with DOWN
    // goes from 3 to 3 + 5 = 8, offset 8 - 1 = 7. A count that is no number or is negative leaves
    // the record at 3.
    struct Case {
        const char* name;
        std::string typed;
        int key;
        int pagrec, spseq;
        int result, newPagrec;
        int offset;   // -1: not checked
    } const cases[] = {
        {"5 DOWN", "5", FK_DOWN, 3, 1, 2, 8, 7},
        {"DOWN", "", FK_DOWN, 3, 1, 2, 4, 3},
        {"UP at 1", "", FK_UP, 1, 1, 2, 1, 0},
        {"12 RET", "12", FK_RET, 3, 1, 2, 12, -1},
        {"NEXT", "", 14, 3, 1, 2, 11, -1},
        {"BOTTOM", "", 16, 3, 1, 2, 37, -1},
        {"TOP", "", 17, 3, 1, 2, 1, -1},
        {"PREV", "", 15, 13, 11, 2, 1, -1},
        {"a bad count", "ab", FK_DOWN, 3, 1, 2, 3, -1},
        {"a negative count", "-3", FK_DOWN, 3, 1, 2, 3, -1},
    };
    run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            screenOf(fourFields());
            ScreenLevel level(0);
            // A page of ten records, spseq to spseq + 9, out of 37. NEXT and PREV move by a page:
            // from start 1 to 1 + 10 = 11, and from start 11 back to 1. BOTTOM goes to 37, the
            // known last record.
            level.lsl.pagrec = c.pagrec, level.lsl.spseq = int16_t(c.spseq), level.lsl.spend = 10;
            level.lsl.pagcnt = 37, level.lsl.pnrcd = 10;
            fnlSetBit(*currentFnl(), SB_LAST_RECORD_KNOWN, true);
            fnl& f = *currentFnl();
            f.bits[SB_CANCEL / 8] = 0;
            // pcmdfky takes the count from the input area and does not read it itself, so the
            // typed text is placed there together with its length.
            memcpy(f.inptxt, c.typed.data(), c.typed.size());
            f.inplen = uint16_t(c.typed.size());
            fieldReadDefaults().calls.clear();
            currentFnl()->exitkey = fnkeyInput().keyId = uint8_t(c.key);
            EXPECT_EQ(pcmdfky(), c.result);
            EXPECT_EQ(level.lsl.pagrec, c.newPagrec);
            if (c.offset >= 0) {
                EXPECT_EQ(fieldInput().rowOffset, c.offset);
            }
            if (c.key == FK_RET) {
                // The page scrolled to the record, then the cursor placed in its cell.
                const std::vector<std::string>& calls = fieldReadDefaults().calls;
                ASSERT_GE(calls.size(), 2u);
                EXPECT_EQ(calls.back(), "pagCellOf 12");
                EXPECT_NE(std::find(calls.begin(), calls.end(), "pagScroll 12"), calls.end());
            }
        }
    });
}

TEST_F(FieldReadTest, ThePagingPositionEndsDeletesARangeAndAddsAtTheEnd) {
    const SessionEnd end = run([] {
        screenOf(fourFields());
        fnl& f = *currentFnl();
        // Puts the level on record 3 of a page from 1 to 10 and presents the key with no count
        // typed. Tests that need another record change pagrec after this call, not before.
        auto reset = [&](ScreenLevel& level, int key) {
            level.lsl.pagrec = 3, level.lsl.spseq = 1, level.lsl.spend = 10, level.lsl.pagcnt = 37;
            level.lsl.pnrcd = 10;
            fnlSetBit(f, SB_LAST_RECORD_KNOWN, true);
            f.bits[SB_CANCEL / 8] = 0;
            f.inplen = 0;
            currentFnl()->exitkey = fnkeyInput().keyId = uint8_t(key);
        };
        {
            ScreenLevel level(1);
            reset(level, FK_RIGHT);
            EXPECT_EQ(pcmdfky(), 3);
            EXPECT_EQ(f.startrec, 3);
        }
        {
            ScreenLevel level(0);
            reset(level, FK_EOD);
            EXPECT_EQ(pcmdfky(), 3);
            EXPECT_EQ(crtbits(), 0x03);
        }
        {
            ScreenLevel level(2);
            reset(level, FK_EOD);
            // The mark and the current record are both inside the range: 3 to 5 is 5 - 3 + 1 = 3
            // records, starting at 3. EOD in delete mode then requests mode 2 for them.
            level.lsl.rngmark = 3, level.lsl.pagrec = 5;
            EXPECT_EQ(pcmdfky(), 3);
            EXPECT_EQ(level.lsl.reccnt, 3);
            EXPECT_EQ(f.startrec, 3);
            EXPECT_EQ(requestedMode(), 2);
        }
        for (int flag : {1, 2}) {
            ScreenLevel level(0);
            reset(level, FK_CANCEL);
            fieldInput().noLeave = flag;
            // A refused CANCEL also empties the key stack, so that keys stacked for after the
            // leave do not act in the screen the user stays in.
            fnkStackPush(FK_DOWN, 0);
            EXPECT_EQ(pcmdfky(), 2);
            EXPECT_EQ(fnkStackCount(), 0);
        }
        fieldInput().noLeave = 0;
        {
            ScreenLevel level(0);
            reset(level, FK_DOWN);
            // DOWN at the last record has no row to go to. With both options set it stacks key 20,
            // the add key, and leaves the position at 37.
            level.lsl.pagrec = 37;
            fieldInput().functionOptions = 1, fieldInput().addAtEnd = true;
            EXPECT_EQ(pcmdfky(), 2);
            EXPECT_EQ(level.lsl.pagrec, 37);
            uint8_t key = 0;
            fnkStackPop(&key);
            EXPECT_EQ(key, 20);
        }
    });
    EXPECT_NE(end.trace.find("ERRSysError: 51"), std::string::npos);
    EXPECT_NE(end.trace.find("ERRSysError: 216"), std::string::npos);
}

// ---- clicks ----------------------------------------------------------------------------------

TEST_F(FieldReadTest, AClickMovesToItsTargetOrActsOnTheCurrentField) {
    const SessionEnd end = run([] {
        std::vector<CrtField> fields = fourFields();
        fields[0].calledLs = 5;
        CrtField number = field(6, 10, 8, 'N', 0, 0x03);
        fields.push_back(number);
        screenOf(fields, 3);
        ScreenLevel level(0);
        ClickState& click = clickState();
        currentFnl()->exitkey = fnkeyInput().keyId = 243;
        click.targetField = 2;
        EXPECT_EQ(proc_mouse_click(0), 0);  // display only
        click.targetField = 4;
        EXPECT_EQ(proc_mouse_click(0), 4);
        // The click state remembers the last target, so repeating the same click has no effect.
        // Assigning a fresh ClickState further down also drops that memory.
        EXPECT_EQ(proc_mouse_click(0), 0);  // the same target again
        click.targetField = 1;
        EXPECT_EQ(proc_mouse_click(0), 3);
        // On the current field.
        screenOf(fields, 1);
        click = ClickState{};
        fnkStackClear();
        currentFnl()->exitkey = fnkeyInput().keyId = 244;
        EXPECT_EQ(proc_mouse_click(0), 0);
        uint8_t key = 0;
        fnkStackPop(&key);
        // Field 1 has a called screen, so a double click on it stacks key 28, the key that runs
        // the call when procfky gets it.
        EXPECT_EQ(key, 28);
        screenOf(fields, 5);
        fieldReadDefaults().calls.clear();
        currentFnl()->exitkey = fnkeyInput().keyId = 246;
        // The client sends the value as text; it arrives as the number 12.5 because the field is a
        // number field. It is stored, sent back to the client and flagged, in that order.
        click.value = "12.5", click.hasValue = true;
        EXPECT_EQ(proc_mouse_click(0), 5);
        EXPECT_DOUBLE_EQ(inputNumber(), 12.5);
        EXPECT_EQ(fieldReadDefaults().calls, (Lines{"storeValue 12.5 5", "guiFldData 5", "listFlag 5"}));
        // Menu clicks.
        fieldReadDefaults().calls.clear();
        currentFnl()->exitkey = fnkeyInput().keyId = 249;
        click.value = "SAVE", click.digit = 3;
        EXPECT_EQ(proc_mouse_click(0), 0);
        // A menu click without an action name does nothing: after the two clicks only the SAVE
        // call may be in the list.
        click.value.clear();
        EXPECT_EQ(proc_mouse_click(0), 0);
        EXPECT_EQ(fieldReadDefaults().calls, (Lines{"tmProcessActionControl SAVE 3"}));
    });
    EXPECT_NE(end.trace.find("proc_mouse_click: ignored as target field is DO"), std::string::npos) << end.trace;
}

// The keys on the stack, the last stacked first (the order they are taken in).
Lines stackedKeys() {
    Lines keys;
    uint8_t key = 0;
    // Taking the keys empties the stack, so the result must be used at once; a second call would
    // return an empty list.
    while (fnkStackCount() > 0) {
        fnkStackPop(&key);
        keys.push_back(std::to_string(key));
    }
    return keys;
}

TEST_F(FieldReadTest, AClickOnAnotherPagingRowStacksTheWayToItsField) {
    // A paging screen: pagrec 3 of 37 on a page from 1; the click on row 5 of the page (sequence
    // 5), its target field 4. F1 is outside the paging row.
    struct Case {
        const char* name;
        bool pcmd;       // at the paging command position (else a click in field `current`)
        int current;
        int key, mode, options, dataInput;
        bool rightInChange;
        int pagrec;
        int result;
        // The go-to is two entries, 241 and then its field: "21", "241", "4", "243" means change
        // mode, go to field 4, then the click once more. Putting the click last lets it be judged
        // again after each step.
        Lines stack;     // in the order the keys are taken
        int newPagrec;
    } const cases[] = {
        // At the paging position a click moves the page towards its row (DOWN) and stacks the rest.
        {"plain click, option 0: to the target in change mode", true, 1, 243, 1, 1, 0, false, 3, 2,
         {"21", "241", "4", "243"}, 4},
        {"double click in delete mode acts in the row", true, 1, 244, 2, 0, 0, false, 3, 2, {"22", "244"}, 4},
        {"double click in change mode by the client's flag", true, 1, 244, 1, 0, 0, true, 3, 2, {"2", "244"}, 4},
        {"plain click in change mode", true, 1, 243, 1, 0, 0, false, 3, 2, {"21", "243"}, 4},
        {"hotspot on another row in add mode", false, 1, 247, 0, 0, 0, false, 3, 0, {}, 3},
        {"plain click in add mode, option 0", false, 1, 243, 0, 1, 0, false, 3, 1, {"243"}, 3},
        {"the same after the first input field", false, 3, 243, 0, 1, 0, false, 3, 1, {"10", "243"}, 3},
        {"change mode: the move, the field, RIGHT, the click", false, 1, 243, 1, 0, 0, false, 3, 1,
         {"243", "2", "241", "4", "243"}, 3},
        {"past the last record found", false, 1, 243, 1, 0, 0, false, 37, 0, {}, 37},
        {"past the last record found with data input", false, 1, 243, 1, 0, 1, false, 37, 2, {}, 37},
    };
    run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<CrtField> fields = fourFields();
            // Starts at index 1, so that F1 stays outside the paging row; this makes it a place
            // from which a click has to enter the row first.
            for (int n = 1; n < 4; ++n) fields[size_t(n)].pagingRow = true;
            screenOf(fields, c.current);
            ScreenLevel level(c.mode);
            level.lsl.pagrec = c.pagrec, level.lsl.spseq = 1, level.lsl.spend = 10;
            level.lsl.pagcnt = 37, level.lsl.pnrcd = 10;
            fnl& f = *currentFnl();
            fnlSetBit(f, SB_LAST_RECORD_KNOWN, true);
            fnlSetBit(f, SB_PAGING, true);
            f.bits[SB_CANCEL / 8] = 0;
            f.inplen = 0, f.startrec = 0;
            threadContext().pGS->terminal.guiSession = c.pcmd;
            fieldInput().functionOptions = c.options;
            ClickState& click = clickState();
            click = ClickState{};
            click.targetField = 4, click.firstInputField = 1, click.rightInChange = c.rightInChange;
            // The clicked record is normally 5. The field cases with pagrec 37 use 38, one past
            // the last of the 37 records, to test a click below the data.
            click.pagingRow = c.pcmd || c.pagrec != 37 ? 5 : 38;
            fnkStackClear();
            f.exitkey = fnkeyInput().keyId = uint8_t(c.key);
            EXPECT_EQ(c.pcmd ? pcmdfky() : proc_mouse_click(c.dataInput), c.result);
            EXPECT_EQ(stackedKeys(), c.stack);
            EXPECT_EQ(level.lsl.pagrec, c.newPagrec);
            threadContext().pGS->terminal.guiSession = false;
            fnlSetBit(f, SB_PAGING, false);
            fieldInput().functionOptions = 0;
            click = ClickState{};
        }
    });
}

// ---- the window move and the pause ----------------------------------------------------------

TEST_F(FieldReadTest, TheWindowMovesByCountAndStopsAtTheScreenEdges) {
    run([] {
        // The window is 5 rows by 20 columns at row 3, column 10. On a screen of 24 by 80 its
        // position can reach row 24 - 5 = 19 and column 80 - 20 = 60.
        TextWindow* w = winNew(3, 10, 5, 20);
        ASSERT_NE(w, nullptr);
        TextWindow* before = winCurrent();
        winSetCurrent(w);
        struct Case {
            std::string typed;
            int result, row, column;
        } const cases[] = {
            {std::string("3") + kRight + "\x1bOP" + "/\r", 0, 3, 13},
            {std::string("100") + kRight + "100" + kDown + "*\r", 0, 19, 60},
            {std::string("-2") + kRight + "/\r", 0, 19, 58},
        };
        // The window is not put back between cases, so each starts where the last one ended: 10 +
        // 3 = 13, then stopped at 60 and 19, then 60 - 2 = 58. The function key in the first case
        // has no effect on the position.
        for (const Case& c : cases) {
            type(c.typed);
            EXPECT_EQ(crtMoveWindow(0), c.result);
            EXPECT_EQ(w->screenRow, c.row);
            EXPECT_EQ(w->screenColumn, c.column);
        }
        // The earlier window is made current before this one is freed, or the current window would
        // point to freed memory.
        winSetCurrent(before);
        winFree(w);
    });
}

TEST_F(FieldReadTest, ThePauseAnswersGoOnStopPausingOrEndTheReport) {
    run([] {
        // The pause takes a single key without RET. "y" goes on with the pauses kept, "c" goes on
        // without them, and "n" ends the report.
        type("y");
        pagePausePrompt();
        EXPECT_TRUE(fieldInput().pagePause);
        type("c");
        pagePausePrompt();
        EXPECT_FALSE(fieldInput().pagePause);
        fieldInput().pagePause = true;
        type("n");
        // Ending the report is an exception that unwinds to the function's level, so
        // pagePausePrompt does not return. Reaching the line after it is therefore reported as a
        // failure.
        try {
            pagePausePrompt();
            ADD_FAILURE() << "no exit";
        } catch (const LevelJump& j) {
            EXPECT_EQ(j.kind, LevelJump::kFunctionExit);
            EXPECT_EQ(j.value, 1);
        }
    });
}

// ---- the monitor transaction ----------------------------------------------------------------

TEST_F(FieldReadTest, ACharacterSessionEndsItsTransactionOnce) {
    const SessionEnd end = run([] {
        FieldInputState& s = fieldInput();
        snprintf(s.transId, sizeof s.transId, "T1");
        // The hint carries the sequence number raised by one, so the 4 set here appears in the
        // trace as 5.
        s.sequence = 4, s.monitorLevel = 4;
        screenOf({field(5, 20, 10)});
        type("a\rb\r");
        crtin(1);
        crtin(1);
        EXPECT_TRUE(s.endPostedCharacter);
    });
    const std::string line = "crtin:GreenScreen: Transaction complete hint sent for TransId=T1 and Sequence Number=5";
    const size_t first = end.trace.find(line);
    EXPECT_NE(first, std::string::npos) << end.trace;
    // Two inputs were read, but the line may appear only once: endPostedCharacter records that the
    // hint is out.
    EXPECT_EQ(end.trace.find(line, first + 1), std::string::npos);
}

TEST_F(FieldReadTest, ADesktopClientsDecodedInputOpensATransaction) {
    const SessionEnd end = run([] {
        GlobalStructure& gs = *threadContext().pGS;
        gs.terminal.guiSession = true;
        gs.guiClientType = 1;
        FieldInputState& s = fieldInput();
        s.monitorLevel = 4;
        startMFCWPXTransaction();
        EXPECT_EQ(strlen(s.transId), 36u);
        EXPECT_EQ(s.sequence, 1u);
        EXPECT_EQ(s.ended, 0);
        EXPECT_TRUE(s.hooksOn);
        EXPECT_EQ(fieldReadDefaults().calls, Lines{"wpxHooks 1"});
        // The next read ends it, once.
        endMFCWPXTransaction();
        // The second call must find the transaction already ended and do nothing; `ended` stays 1
        // and the trace may hold a single VM_END.
        endMFCWPXTransaction();
        EXPECT_EQ(s.ended, 1);
        gs.terminal.guiSession = false;
        gs.guiClientType = 0;
    });
    const size_t start = end.trace.find("MFC_TRANSACTION_START");
    ASSERT_NE(start, std::string::npos) << end.trace;
    // Each search starts at the previous hit, so the test also proves the order: the client's
    // start, then VM_START, then VM_END.
    const size_t vmStart = end.trace.find("VM_START", start);
    ASSERT_NE(vmStart, std::string::npos);
    const size_t vmEnd = end.trace.find("VM_END", vmStart);
    EXPECT_NE(vmEnd, std::string::npos);
    EXPECT_EQ(end.trace.find("VM_END", vmEnd + 1), std::string::npos);
}

TEST_F(FieldReadTest, TheBorderFlagsFollowTheWindowsEdges) {
    struct Case {
        const char* name;
        int left, top, right, bottom;
        bool variant;
        bool l, t, r, b;
    } const cases[] = {
        {"inside the screen", 5, 2, 60, 20, false, true, true, true, true},
        {"left column 1", 1, 0, 80, 24, false, true, false, false, false},
        {"left column 1 under the update variant", 1, 0, 79, 24, true, false, false, false, false},
    };
    run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ScreenLevelDefaults& d = screenLevelDefaults();
            d.haveScreen = true;
            d.geometry = LsWindowGeometry{};
            d.geometry.left = c.left, d.geometry.top = c.top;
            // The geometry holds sizes, not edges, so the case's right and bottom are converted:
            // the first window has 60 - 5 = 55 columns and 20 - 2 = 18 rows.
            d.geometry.columns = c.right - c.left, d.geometry.rows = c.bottom - c.top;
            threadContext().pGS->terminal.def.updateVariant = c.variant;
            winBorderFlags(1);
            const fnl& f = *currentFnl();
            // A border is flagged where the window leaves room beside it. A window from row 0 to
            // 24 and up to column 80 has none at the top, right or bottom; at left column 1 the
            // flag depends on the update variant.
            EXPECT_EQ(fnlBit(f, SB_FRAME_COLUMN), c.l);
            EXPECT_EQ(fnlBit(f, SB_FRAME_ROW), c.t);
            EXPECT_EQ(fnlBit(f, SB_FRAME_COLUMN_RIGHT), c.r);
            EXPECT_EQ(fnlBit(f, SB_FRAME_ROW_RIGHT), c.b);
            const ScreenOutput& o = screenOutput();
            // The flags are also kept in the output state, which has to agree with the switch
            // bits.
            EXPECT_EQ(o.borderLeft, c.l);
            EXPECT_EQ(o.borderBottom, c.b);
        }
        threadContext().pGS->terminal.def.updateVariant = false;
        screenLevelDefaults() = ScreenLevelDefaults{};
    });
}

}  // namespace
}  // namespace kalvo::test
