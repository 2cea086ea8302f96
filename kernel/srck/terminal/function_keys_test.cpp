// Function keys in a prepared session: the decoder over test key maps and scripted input bytes,
// the key stacks, the names, the user function keys and the character reader.
#include <gtest/gtest.h>

#include "kernel/base/fnl.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_level_seams.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/screen_test_util.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "tests/support/codeset_writer.h"
#include "tests/support/repo_writer.h"

namespace kalvo::test {
namespace {

using Map = std::vector<std::pair<int, std::string>>;

// Blanks the slots of ids 1 to kFnKeyCount before it fills the given ones, so a sequence from an
// earlier case cannot match in a later one. Id n sits in slot 36 + n: the entry {5, ESC [ A} goes
// to slot 41.
void setMap(const Map& map) {
    for (int id = 1; id <= kFnKeyCount; ++id) termSetSlot(36 + id, nullptr, 0);
    for (const auto& [id, bytes] : map)
        termSetSlot(36 + id, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
}

// The field input's buffer: `typed` and the lead byte read, the rest waiting in the pushback.
struct Input {
    // The first byte is the length and 80 text bytes follow, the layout that FnKeyInput::buffer
    // expects.
    uint8_t buffer[1 + 80] = {};
    // Builds the state in which the field input hands over to fnkey(): the typed text and the lead
    // byte are already in the buffer, and the rest of the sequence has yet to be read. The
    // session's input points into this object, so it has to live until fnkey() has returned and
    // the text has been compared.
    Input(const std::string& typed, char lead, const std::string& rest, int capacity = 80) {
        pushbackClear();
        const std::string text = typed + lead;
        memcpy(buffer + 1, text.data(), text.size());
        buffer[0] = uint8_t(text.size());
        FnKeyInput& in = fnkeyInput();
        in.buffer = buffer;
        in.capacity = capacity;
        // The negative length tells the decoder that the last byte read may begin a key. With "ab"
        // typed and ESC as the lead byte it is -3, the lead byte counted.
        in.length = int16_t(-int(text.size()));
        // A marker that the cases do not map: an id that is still 77 afterwards shows that the
        // decoder delivered no key.
        in.keyId = 77;
        if (!rest.empty()) pushCharString(rest.data(), int(rest.size()));
    }
    // Goes by the length byte, so a comparison with it also checks that the decoder took the key's
    // bytes out of the count again.
    std::string text() const { return std::string(reinterpret_cast<const char*>(buffer + 1), buffer[0]); }
};

int fnkeyValue() { return Ntoi(sysVarNum(SV_FNKEY)); }

class FunctionKeysTest : public ScreenTest {
protected:
    // The standard code sets in CODESET, loaded as the session main does.
    static void loadCodeSets(const std::string& zanpath) {
        // Gathers the records of all the standard sets first, because the CODESET file is written
        // in one go. The tests call this before run(), so the file is there when csInit() runs
        // inside the session.
        std::vector<std::string> records;
        for (const CodeSetSource& s : standardCodeSets())
            for (std::string& r : codeSetRecords(s)) records.push_back(r);
        writeZanFile(zanpath, "CODESET", kCsKeyLength, records);
    }
    // Runs the body in one prepared session with fresh output state, level defaults and function
    // key state. Without the reset, keys left on the stacks or a remembered double-byte pairing
    // from an earlier run could change the results. The answer carries the session's trace, where
    // tests look for reported system errors.
    SessionEnd run(const std::function<void(TerminalPipe&)>& body) {
        return screen("", [&](TerminalPipe& pipe) {
            screenOutputReset();
            screenLevelDefaults() = ScreenLevelDefaults{};
            functionKeys() = FunctionKeyState{};
            body(pipe);
        });
    }
};

// The decoder takes a match as soon as the bytes read so far equal an entry, and `left` makes that
// visible. With ESC itself mapped to 9, the "[A" behind it stays unread, which is two bytes. With
// ESC O mapped to 7, only the P of ESC O P is left, and id 8 cannot be reached.
TEST_F(FunctionKeysTest, TheDecoderMatchesTheShortestSequenceFirstInMapOrder) {
    const std::string esc = "\x1b";
    struct Case {
        const char* name;
        Map map;
        std::string typed;
        char lead;
        std::string rest;
        int result, id;
        std::string text;
        int left;    // bytes still waiting
        bool bell;
    } const cases[] = {
        {"a sequence", {{5, esc + "[A"}, {4, esc + "[B"}}, "ab", '\x1b', "[B", 1, 4, "ab", 0, false},
        {"ESC alone takes every ESC sequence", {{5, esc + "[A"}, {9, esc}}, "", '\x1b', "[A", 1, 9, "", 2, false},
        {"the lower of two equal entries", {{20, esc + "x"}, {6, esc + "x"}}, "", '\x1b', "x", 1, 6, "", 0, false},
        {"a prefix shadows the longer entry", {{8, esc + "OP"}, {7, esc + "O"}}, "", '\x1b', "OP", 1, 7, "", 1, false},
        {"an 8-byte entry never matches", {{20, esc + "1234567"}}, "", '\x1b', "1234567", 0, 77, "", 0, true},
        {"an unknown sequence", {{5, esc + "[A"}}, "q", '\x1b', "Z", 0, 77, "q", 0, true},
        {"a control byte nobody maps", {{5, esc + "[A"}}, "", '\x01', "", 0, 77, "", 0, true},
        {"an unknown high byte is text", {{5, esc + "[A"}}, "ab", '\xE9', "", 2, 77, "ab\xE9", 0, false},
        {"the input ends inside a sequence", {{5, esc + "[A"}}, "", '\x1b', "[", 0, 77, "", 0, false},
    };
    run([&](TerminalPipe& pipe) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            setMap(c.map);
            // Presets @FNKEY to 5, so that the 0 expected after a bell must have been written by
            // the decoder.
            itoN(5, sysVarNum(SV_FNKEY));
            Input in(c.typed, c.lead, c.rest);
            // Throws away the output produced so far; a bell found below then comes from this call
            // of fnkey().
            pipe.take();
            EXPECT_EQ(fnkey(), c.result);
            EXPECT_EQ(fnkeyInput().keyId, c.id);
            EXPECT_EQ(in.text(), c.text);
            // The length is back to a plain, non-negative count of the text bytes, whether or not
            // a key was found.
            EXPECT_EQ(fnkeyInput().length, int(c.text.size()));
            EXPECT_EQ(pushbackCount(), c.left);
            EXPECT_EQ(pipe.take().find('\a') != std::string::npos, c.bell);
            if (c.bell) {
                EXPECT_EQ(fnkeyValue(), 0);
            }
            EXPECT_FALSE(fnkeyInput().decoding);
        }
    });
}

// In raw mode the key's bytes become text, two hexadecimal digits to a byte: ESC [ A is 1B 5B 41,
// hence six digits. Nothing is delivered when the sequence is too long or the digits exceed the
// buffer's capacity.
TEST_F(FunctionKeysTest, RawModeGivesTheKeysCodeInHexadecimal) {
    run([](TerminalPipe&) {
        setMap({{5, "\x1b[A"}});
        {
            Input in("", '\x1b', "[A");
            fnkeyInput().rawKeys = true;
            EXPECT_EQ(fnkey(), 1);
            EXPECT_EQ(in.text(), "1B5B41");
            // The request holds for one key; the next one is decoded by the map again.
            EXPECT_FALSE(fnkeyInput().rawKeys);
        }
        {
            Input in("", '\x1b', "[1234567890");
            fnkeyInput().rawKeys = true;
            EXPECT_EQ(fnkey(), 0) << "11 bytes are unknown";
            EXPECT_EQ(in.text(), "");
        }
        {
            Input in("", '\x1b', "[A", 4);
            fnkeyInput().rawKeys = true;
            EXPECT_EQ(fnkey(), 0) << "six digits do not fit into 4";
        }
    });
}

// In a GUI session ESC { ! announces a reverse hint. Its last byte is the key id and the bytes
// before it are text that goes behind what was typed: "x" and the hint "abc" with 5 give "xabc"
// and key 5. An id of 255 arrives as RET.
TEST_F(FunctionKeysTest, AReverseHintDeliversTextAndAKey) {
    run([](TerminalPipe&) {
        threadContext().pGS->terminal.guiSession = true;
        setMap({{5, "\x1b[A"}});
        {
            Input in("x", '\x1b', "{!");
            scriptGuiRhint(4, "abc\x05");
            EXPECT_EQ(fnkey(), 1);
            EXPECT_EQ(in.text(), "xabc");
            EXPECT_EQ(fnkeyInput().keyId, 5);
        }
        {
            Input in("", '\x1b', "{!");
            scriptGuiRhint(1, "\xFF");
            EXPECT_EQ(fnkey(), 1);
            EXPECT_EQ(fnkeyInput().keyId, FK_RET);
        }
        {
            Input in("", '\x1b', "{!", 2);
            scriptGuiRhint(5, "abcd\x04");
            EXPECT_EQ(fnkey(), 1) << "the text is cut to the buffer, the key counts";
            EXPECT_EQ(in.text(), "ab");
            EXPECT_EQ(fnkeyInput().keyId, 4);
        }
        {
            Input in("", '\x1b', "{!");
            scriptGuiRhint(0, "");
            EXPECT_EQ(fnkey(), 0) << "a hint without a key";
        }
        // Takes the session out of GUI mode again, since the flag belongs to the global structure
        // and not to the state that run() resets.
        threadContext().pGS->terminal.guiSession = false;
        clearConsoleCalls();
    });
}

// The two bytes are one Shift-JIS character over columns 0 and 1, and the cursor stands on its
// second half. The test does not move the cursor between the keys, so LEFT, DUMMY, LEFT shows the
// pairing memory at work: the second key of a pair is swallowed, and the third starts a new pair.
TEST_F(FunctionKeysTest, ASecondMoveOverADoubleByteCharacterIsADummyKey) {
    loadCodeSets(zanpath);
    run([](TerminalPipe&) {
        csInit();
        csSetSession("SHIFTJIS");
        csSetClient("");
        TextWindow* w = winNew(0, 0, 5, 20);
        winSetCurrent(w);
        winPutString(w, reinterpret_cast<const uint8_t*>("\x82\xA0"), 2);
        winSetCursor(w, 0, 1);
        setMap({{FK_LEFT, "\x1b[D"}});
        std::vector<int> ids;
        for (int i = 0; i < 3; ++i) {
            Input in("", '\x1b', "[D");
            EXPECT_EQ(fnkey(), 1);
            ids.push_back(fnkeyInput().keyId);
        }
        EXPECT_EQ(ids, (std::vector<int>{FK_LEFT, FK_DUMMY, FK_LEFT}));
        // Makes the base window current before the test window is freed, so that the current
        // window never points to freed memory.
        winSetCurrent(winBase());
        winFree(w);
        csSetSession("");
    });
}

// A stack holds 20 ids, so the 21st push is dropped and the count is 20 + 2 = 22. The internal
// stack empties first, from 20 down to 1 with answer 2, then the logic stack gives 101 and 100
// with answer 1. The 23rd pop finds nothing and sets the id to 0.
TEST_F(FunctionKeysTest, TheStacksAreLastInFirstOut) {
    run([](TerminalPipe&) {
        for (int i = 1; i <= 21; ++i) fnkStackPush(i, 0);
        fnkStackPush(100, 1);
        fnkStackPush(101, 1);
        EXPECT_EQ(fnkStackCount(), 22);
        std::vector<std::pair<int, int>> popped;
        uint8_t id = 0;
        while (true) {
            const int r = fnkStackPop(&id);
            popped.emplace_back(r, id);
            if (r == 0) break;
            if (r == 1) {
                // After 101 the logic stack still holds 100 while the internal one is empty, which
                // is the drained state. After 100 nothing is pending any more.
                EXPECT_EQ(fnkStackDrained(), id == 101 ? 1 : 0);
            }
        }
        ASSERT_EQ(popped.size(), 23u);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(popped[size_t(i)], std::make_pair(2, 20 - i));
        EXPECT_EQ(popped[20], std::make_pair(1, 101));
        EXPECT_EQ(popped[21], std::make_pair(1, 100));
        EXPECT_EQ(popped[22], std::make_pair(0, 0));
        EXPECT_EQ(fnkStackDrained(), 0);
        fnkStackPush(3, 1);
        fnkStackPush(4, 0);
        fnkStackClear();
        EXPECT_EQ(fnkStackCount(), 0);
        EXPECT_EQ(fnkStackPop(&id), 0);
    });
}

// Needs no session. Ids 29 and 32 have no name although they lie in the range of the command keys,
// while 256 to 258 have names although a stored id is 8 bits wide.
TEST(FunctionKeyNames, ByTheTable) {
    const std::pair<int, const char*> cases[] = {
        {0, "RET"}, {9, "CANCEL"}, {27, "INTERRUPT"}, {29, "invalid"}, {31, "LINENO"}, {32, "invalid"},
        {33, "UFKEY1"}, {232, "UFKEY200"}, {233, "invalid"}, {240, "invalid"}, {242, "invalid"},
        {250, "DUMMYKEY"}, {251, "invalid"}, {256, "MOUSE_ACTION"}, {258, "MOUSE_HOTSPOT"}, {259, "invalid"},
        {-1, "invalid"},
    };
    for (const auto& [id, name] : cases) EXPECT_STREQ(fnkeyName(id), name) << id;
}

// ---- user function keys ---------------------------------------------------------------------

std::string rowText(const UfkeyDef& r) {
    // Puts a row into one comparable string. The label is read up to its first zero byte, so bytes
    // behind a zero would go unnoticed; the tagged label used below contains none.
    return std::to_string(r.type) + "/" + std::to_string(r.number) + "/" + std::to_string(r.group) + "/" +
           r.name + "/" + std::string(reinterpret_cast<const char*>(r.label));
}

// The jump target starts at 9. Logic that changes it yields 1, and logic that leaves it alone
// yields 2, meaning the field is entered again. A screen key with number 1 or with a number above
// the screen count of 3 also yields 2, but calls no screen.
TEST_F(FunctionKeysTest, UserKeysRunByTheirKind) {
    struct Case {
        const char* name;
        int id;
        uint8_t type;
        uint16_t number;
        int targetByLogic;
        int status;
        std::vector<std::string> calls;
        int target;
    } const cases[] = {
        {"not a user key", 32, 1, 7, -1, 1, {}, 9},
        {"past the table", 233, 1, 7, -1, 1, {}, 9},
        {"kind 4 runs nothing", 34, 4, 7, -1, 1, {}, 9},
        {"logic that sets a target", 35, 1, 7, 3, 1, {"callLogic 7"}, 3},
        {"logic that sets none", 35, 1, 7, -1, 2, {"callLogic 7"}, 9},
        {"a screen", 36, 2, 2, -1, 2, {"callScreen 2"}, 9},
        {"screen 1", 36, 2, 1, -1, 2, {}, 9},
        {"past the last screen", 36, 2, 4, -1, 2, {}, 9},
        {"a function", 37, 5, 12, -1, 2, {"callFunction NEXTFN 12"}, 9},
    };
    const SessionEnd end = run([&](TerminalPipe&) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ScreenLevelDefaults& d = screenLevelDefaults();
            d.calls.clear();
            d.jumpTarget = 9;
            d.jumpTargetByLogic = c.targetByLogic;
            d.screenCount = 3;
            ufkeyTabReset();
            // The ids 32 and 233 would address rows -1 and 200, outside the table of 200 rows, so
            // no row is prepared for them.
            if (c.id >= 33 && c.id <= 232) {
                UfkeyDef& row = ufkeyTable()[c.id - 33];
                row.type = c.type;
                row.number = c.number;
                strcpy(row.name, "NEXTFN");
            }
            EXPECT_EQ(do_ufkey(c.id), c.status);
            EXPECT_EQ(d.calls, c.calls);
            EXPECT_EQ(d.jumpTarget, c.target);
        }
        // Kind 3 leaves through the function's exit.
        UfkeyDef& row = ufkeyTable()[5];
        // Row 5 belongs to id 38, as id 33 is row 0.
        row.type = 3;
        strcpy(row.name, "OTHER");
        try {
            do_ufkey(38);
            ADD_FAILURE() << "kind 3 returned";
        } catch (const LevelJump& j) {
            EXPECT_EQ(j.kind, LevelJump::kFunctionExit);
            EXPECT_EQ(j.value, 1);
        }
        // The name of the function to go to is stored before the jump is thrown, since nothing
        // after the throw would run.
        EXPECT_EQ(textOf(sysVarStr(SV_LFUNCT)), "OTHER");
    });
    // Checks that error 189 was reported somewhere in the run, not which case caused it.
    EXPECT_NE(end.trace.find("ERRSysError: 189"), std::string::npos) << end.trace;
}

TEST_F(FunctionKeysTest, AScreensKeysComeBackExactly) {
    run([](TerminalPipe&) {
        ufkeyTabReset();
        UfkeyDef* t = ufkeyTable();
        // The number 300 is 0x012C, so both of its bytes matter: the saved record has to show 01
        // first and then 2C.
        t[0] = UfkeyDef{1, 300, 2, "", {}};
        strcpy(reinterpret_cast<char*>(t[0].label), "Old");
        t[4] = UfkeyDef{5, 9, 1, "CALLER", {}};
        const uint8_t tagged[15] = {255, 3, 'T', 'a', 'g', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        memcpy(t[4].label, tagged, sizeof tagged);
        std::vector<std::string> before;
        for (int i = 0; i < kUfkeyRows; ++i) before.push_back(rowText(t[i]));

        // Row 0 twice (kind 1, then kind 3 with a name); row 4 kind 3; row 210 past the table;
        // an over-long label.
        const uint8_t entries[] = {0, 1, 7, 0, 3, 0, 4, 3, 0, 0, 1, 0, 0, 3, 0, 0, 2, 0, 210, 1, 1, 0, 1, 0,
                                   9, 1, 1, 1, 1, 0};
        std::string labels = std::string("Run") + '\0' + "Exit" + '\0' + "Again" + '\0' + "Far" + '\0' +
                             std::string(40, 'L') + '\0';
        const std::string names = std::string("TARGET") + '\0' + "SECOND" + '\0';
        ScreenLevelDefaults& d = screenLevelDefaults();
        // Five entries of six bytes: row, type, number with the low byte first, group, and a zero.
        // An entry uses up one label, even the one for row 210, which is not installed; otherwise
        // row 9 would get "Far". Names are used up by the kind 3 entries, so row 4 gets TARGET and
        // row 0 gets SECOND.
        d.haveKeys = true;
        d.keys = LsKeySpec{2, 5, entries, reinterpret_cast<const uint8_t*>(labels.data()), int(labels.size()),
                           names.data(), int(names.size())};
        fnl& f = *currentFnl();
        char* spBefore = f.sp;
        uint8_t* block = setpfkeys();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(rowText(t[0]), "3/0/2/SECOND/Again");
        EXPECT_EQ(rowText(t[4]), "3/0/1/TARGET/Exit");
        EXPECT_EQ(rowText(t[9]), "1/257/1//") << "an over-long label is stored empty";
        // The block: the last saved record first upward from the count byte.
        const std::string image = std::string("\x04") +
                                  std::string("\x09\x00\x00\x00\x00\x00\x00", 7) +
                                  std::string("\x00\x01\x00\x07\x03\x00Run\x00", 10) +
                                  std::string("\x04\x05\x00\x09\x01" "CALLER\x00", 12) +
                                  std::string(reinterpret_cast<const char*>(tagged), 15) + std::string(1, '\0') +
                                  std::string("\x00\x01\x01\x2C\x02\x00Old\x00", 10);
        // Row 0 is saved twice because two entries replace it: first as "Old", then as "Run". The
        // later record lies lower, so reading upward restores "Run" first and "Old" last, which
        // leaves the caller's row in place. Row 210 has no record, hence the count of 4.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), image.size()), image);
        // The image has 56 bytes, already even, so the stack pointer drops by exactly 56. An odd
        // size would cost one byte more.
        EXPECT_EQ(spBefore - f.sp, int((image.size() + 1) & ~size_t(1)));
        EXPECT_EQ(d.calls, std::vector<std::string>{"stackChecked"}) << "the lower stack is reported";
        restorepfkeys(block);
        for (int i = 0; i < kUfkeyRows; ++i) EXPECT_EQ(rowText(t[i]), before[size_t(i)]) << i;
        // The test gives the block's stack space back itself, after the rows have been restored
        // from it.
        f.sp = spBefore;
    });
}

TEST_F(FunctionKeysTest, NoRoomForTheSavedKeysIsError902) {
    const SessionEnd end = run([](TerminalPipe&) {
        ufkeyTabReset();
        const uint8_t entries[] = {0, 1, 7, 0, 3, 0};
        const std::string labels = std::string("Run") + '\0';
        ScreenLevelDefaults& d = screenLevelDefaults();
        d.haveKeys = true;
        d.keys = LsKeySpec{2, 1, entries, reinterpret_cast<const uint8_t*>(labels.data()), int(labels.size()),
                           nullptr, 0};
        fnl& f = *currentFnl();
        char* spBefore = f.sp;
        // Leaves a single byte between the two ends of the free stack. Saving the empty row 0
        // takes a count byte and a record of 7 bytes, so 8 bytes do not fit.
        f.sp = f.nextap ? f.nextap + 1 : f.sp;
        try {
            setpfkeys();
            ADD_FAILURE() << "no room was found";
        } catch (const LevelJump& j) {
            EXPECT_EQ(j.kind, LevelJump::kAbort);
            EXPECT_EQ(j.value, 1);
        }
        // The room is checked before a row is replaced. After the abort the table therefore still
        // holds the caller's keys.
        EXPECT_EQ(ufkeyTable()[0].type, 0) << "the caller's keys stay";
        EXPECT_TRUE(d.calls.empty()) << "the stack did not go down";
        f.sp = spBefore;
    });
    EXPECT_NE(end.trace.find("ERRSysError: 902"), std::string::npos) << end.trace;
}

// ---- the character reader -------------------------------------------------------------------

TEST_F(FunctionKeysTest, TheReaderAssemblesCharactersOfTheClientsCodeSet) {
    loadCodeSets(zanpath);
    run([](TerminalPipe&) {
        csInit();
        csSetSession("UTF8");
        csSetClient("");
        pushbackClear();
        // Three characters in one stream: E6 BC A2 is a single UTF-8 character of three bytes, 01
        // is a control byte, and x is one byte. The counts to expect are 3, 64 and 1.
        pushCharString("\xE6\xBC\xA2\x01x", 5);
        const uint8_t* c = termReadChar();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c), 4), "\x03\xE6\xBC\xA2");
        c = termReadChar();
        EXPECT_EQ(c[0], 64);
        EXPECT_EQ(c[1], 1);
        c = termReadChar();
        EXPECT_EQ(c[0], 1);
        EXPECT_EQ(c[1], 'x');
        csSetSession("");
    });
}

TEST_F(FunctionKeysTest, ALostConnectionRunsTheExitFunction) {
    run([](TerminalPipe&) {
        // With nothing pushed back the reader must turn to the terminal, whose scripted input has
        // ended; that stands for the lost connection.
        pushbackClear();
        ZMStrAssignSz(sysVarStr(SV_EFUNCT), "BYE");
        // Without the function's exit point (before the function loop) the input just fails.
        EXPECT_EQ(termReadChar()[0], 255);
        {
            // The exit point exists only inside this block, so the read above had nowhere to jump
            // to. Even with it, the log-on phase turns the loss into a plain 255.
            JumpPoint exitPoint(LevelJump::kFunctionExit);
            functionKeys().logonPhase = true;
            EXPECT_EQ(termReadChar()[0], 255) << "during the log-on";
            functionKeys().logonPhase = false;
            try {
                termReadChar();
                ADD_FAILURE() << "the reader returned";
            } catch (const LevelJump& j) {
                EXPECT_EQ(j.kind, LevelJump::kFunctionExit);
                // Value 2 marks the exit through the exit function; a kind 3 user key leaves with
                // value 1.
                EXPECT_EQ(j.value, 2);
            }
        }
        EXPECT_EQ(textOf(sysVarStr(SV_LFUNCT)), "BYE");
    });
}

}  // namespace
}  // namespace kalvo::test
