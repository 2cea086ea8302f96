// The field input of the character screen (field_read.h): reading a field or a prompt, the input
// mode, the completion of the typed text into the field's value, the numeric shorthand and the
// monitor transaction around each input.
#include "kernel/srck/terminal/field_read.h"

#include <ctype.h>
#include <string.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/broadcast.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/terminal/client_conn.h"
#include "kernel/srck/terminal/field_read_internal.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/srck/terminal/upcalls.h"
#include "kernel/srck/values/num_arith.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock.h"

using namespace zmlayout;

namespace {

// Ordinary input stops at 250 bytes. convert gives its number text 64 bytes beyond this, so that
// the expanded shorthand has room to grow.
constexpr int kMaxInput = 250;
// The flush that ends the screen's output before the client takes an input.
constexpr int kFlushTerminalInput = 0;
// crtin uses this limit only for a field with flag 39 in a character session. The work buffer
// tWork is sized by it, so a larger limit has to go through this constant.
constexpr int kLongTextInput = 2000;
// Field exit flags (crtbits).
constexpr int kExitCancel = 0x01, kExitEod = 0x02, kExitNull = 0x80;
// The key of command character n (1 to 8).
constexpr int kCommandKeys[8] = {FK_CANCEL, FK_EOD, 8 /*FORWTAB*/, 7 /*BACKTAB*/, FK_HELP, 14 /*NEXT*/,
                                 15 /*PREV*/, FK_RET};
constexpr int kKeyPagret = 6, kKeyExpand = 18, kKeyAddm = 20, kKeyChgm = 21;

// A trace level carries its area above the low four bits and the level within them, so the level
// has to stay below 16 or it would change the area.
int gui(int level) { return TR_AREA_GUI * 16 + level; }
int crt(int level) { return TR_AREA_CRT * 16 + level; }
int wpx(int level) { return TR_AREA_WPX * 16 + level; }

// The seams and the script are shared by the whole process, while the defaults, the input state
// and the work buffer belong to each thread.
FieldReadSeams gSeams;
CrtinScript gScript = nullptr;
bool gScriptLeavesText = true;

// Can be null before the thread has its structure, so the callers here test it and fall back to a
// character session or a zero.
GlobalStructure* gs() { return threadContext().pGS; }
bool guiSession() { return gs() && gs()->terminal.guiSession; }

// The field input's work buffer: the length byte, then the text (2000 for a long text).
thread_local uint8_t tWork[1 + kLongTextInput + 4];

// A system variable without number storage is skipped silently.
void setSysNum(int sv, int value) {
    if (ZMNum* n = sysVarNum(sv)) itoN(value, n);
}

// Tells whether a field gets its value by other means than typed text. The zero type has to be
// ruled out first, because strchr also finds the string's ending NUL and would report a field
// without a type as special.
bool special(const CrtField& f) {
    if (f.type == 0) return false;
    if (strchr("HQlr~", f.type)) return true;
    return guiSession() && (f.type == 'e' || f.type == 'p');
}

// n counts from 1, as the bits of the exit flags do: character n sets bit n - 1. A 0 means that no
// character is set, and crtin passes over it.
int commandChar(int n) {
    const GlobalStructure* g = gs();
    return g ? g->terminal.def.params[TP_COMMANDS + n - 1] : 0;
}

// Colours length cells from the cursor and puts the cursor back where it was, so that painting
// never moves the place where the input starts. Without a window, or for a length of 0 or less,
// nothing happens.
void paint(int attribute, int length) {
    TextWindow* w = winCurrent();
    if (!w || length <= 0) return;
    const int row = w->cursorRow, column = w->cursorColumn;
    winSetAttr(w, attribute, length);
    winSetCursor(w, row, column);
}

int inputAttribute() { return attrStackByte(AS_INPUT); }

// Only the column is set. The row stays as it is, so after a paging move the input starts on the
// row that the move chose.
void placeAtStart(int column) {
    ScreenOutput& o = screenOutput();
    o.cursorColumn = column;
    crtSetPos();
}

// A pending broadcast message is shown as a user message that waits for a key; the key read
// before it stays the input's.
void showBroadcast() {
    std::string text;
    // Without a pending message nothing is touched. Otherwise the key id and length are kept
    // across umsgShow, because crtin still takes in.keyId afterwards for SV_FNKEY and for the exit
    // key.
    if (!bcTake(&text)) return;
    FnKeyInput& in = fnkeyInput();
    const uint8_t key = in.keyId;
    const int16_t length = in.length;
    ZMStrBuffer<kBroadcastTextMax> message;
    ZMStrAssignN(message.get(), text.data(), int(text.size()));
    umsgShow(message.get(), -1);
    in.keyId = key;
    in.length = length;
}

// Converts the typed text by the field's value kind: 0, or the kernel error that re-enters it.
int convert(fnl& f, const CrtField& field, bool withField) {
    // Bit 408 is the low and bit 409 the high half of the kind, so both set give 1 + 2 = 3, a
    // number; 2 is double-byte text and 0 plain text. Kind 1 is accepted unconverted. inptxt and
    // inplen must already hold the trimmed text, and any result but 0 makes crtin show that error
    // and read again.
    int length = f.inplen;
    const int kind = int(fnlBit(f, 408)) | int(fnlBit(f, 409)) << 1;
    ZMNum* number = reinterpret_cast<ZMNum*>(f.inpnum);
    ZMWStr* wide = reinterpret_cast<ZMWStr*>(f.inpwtxt);
    if (kind == 0) {
        if (withField && field.dateOrTime) return fieldDateRead(f.inptxt, length, field);
        return 0;
    }
    // Every character has to take 2 or 3 bytes in the session's code set. A single-byte character,
    // a character cut off at the end or an empty text gives error 159.
    if (kind == 2) {
        f.inpwtxt[0] = 125;  // the value's capacity in units
        const int number = csSessionNumber();
        int units = 0;
        bool ok = length > 0;
        for (int i = 0; ok && i < length;) {
            const int c = csCharClass(f.inptxt[i], number);
            if (c < 2 || c > 3 || i + c > length) {
                ok = false;
                break;
            }
            uint16_t unit = 0;
            // The unit holds 16 bits, so of a three-byte character the first byte is shifted out
            // and the last two remain.
            for (int k = 0; k < c; ++k) unit = uint16_t(unit << 8 | f.inptxt[i + k]);
            if (units < 125) wstrSetUnit(wide, units++, unit);
            i += c;
        }
        if (!ok) return 159;
        // Six bytes as three two-byte characters give min(3, 3) = 3 units; as two three-byte
        // characters they give min(2, 3) = 2, so the count of units decides there and not half the
        // bytes.
        wstrSetLength(wide, std::min(units, std::max(1, length / 2)));
        return 0;
    }
    if (kind == 3) {
        if (withField && field.dateOrTime) return fieldDateRead(f.inptxt, length, field);
        // The group separator is whichever of the two is not the session's decimal sign. It is
        // dropped before the conversion: with a decimal point, 1,234.5 becomes 1234.5.
        const char group = fnlBit(f, SB_DECIMAL_COMMA) ? '.' : ',';
        uint8_t text[kMaxInput + 64];
        int n = 0;
        for (int i = 0; i < length && n < kMaxInput; ++i)
            if (f.inptxt[i] != group) text[n++] = f.inptxt[i];
        // numShorthandExpand and stoN report failure only through the error flag, so a flag left
        // over from earlier work would reject a good number.
        setErrorFlag(false);
        if (fieldInput().shorthand && numShorthandPresent(text, n))
            n = numShorthandExpand(text, n, int(sizeof text), field.intDigits, field.decimals);
        if (errorFlag()) return 23;
        ZMStrBuffer<250> s;
        ZMStrAssignN(s.get(), reinterpret_cast<const char*>(text), n);
        // The number is set up with its digit capacity before stoN writes to it. The later check
        // compares its integer digits with the field's: 12345 has 5 and is refused with error 23
        // in a field of 4.
        numInit(number, kNumMaxDigits);
        stoN(s.get(), number);
        if (errorFlag()) return 23;
        // A value with more integer digits than the field has does not fit it.
        if (field.intDigits > 0 && !numIsZero(number) && numExponent(number) > field.intDigits) return 23;
        return 0;
    }
    return 0;
}

// Empties all three forms of the value, the number, the text and the wide text, together with
// setting the null mark, so that whichever form is read next holds nothing from the previous
// input.
void makeNull(fnl& f) {
    fnlSetBit(f, SB_CRT_BIT7, true);
    numInit(f.inpnum, kNumMaxDigits);
    f.inplen = 0;
    f.inpwtxt[0] = 125;
    wstrSetLength(reinterpret_cast<ZMWStr*>(f.inpwtxt), 0);
}

// The exit flags are read and written as one whole byte, the one that holds SB_CANCEL. Writing 0
// therefore clears all eight at once.
int crtbits(const fnl& f) { return f.bits[SB_CANCEL / 8]; }
void setCrtbits(fnl& f, int bits) { f.bits[SB_CANCEL / 8] = uint8_t(bits); }

// Strips trailing blanks (and a trailing double-byte blank of a multi-byte session code set).
int stripTrailing(const uint8_t* text, int length) {
    while (length > 0 && text[length - 1] == ' ') --length;
    // Trimming a double-byte blank can uncover single blanks before it, which is why the blanks
    // are stripped again after this step.
    if (csSessionWidth() > 1) length = csTrimWide(text, csSessionNumber(), length);
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

}  // namespace

// ---- seams -----------------------------------------------------------------------------------

FieldReadSeams setFieldReadSeams(const FieldReadSeams& seams) {
    // The whole set is replaced, not merged, and the previous one is returned so that the caller
    // can put it back.
    FieldReadSeams previous = gSeams;
    gSeams = seams;
    return previous;
}

FieldReadDefaults& fieldReadDefaults() {
    thread_local FieldReadDefaults defaults;
    return defaults;
}

FieldInputState& fieldInput() {
    thread_local FieldInputState state;
    return state;
}

// Resets this thread's input state, click state and defaults. The seams, the script and the prompt
// length stay as they are.
void fieldInputReset() {
    fieldInput() = FieldInputState{};
    clickState() = ClickState{};
    fieldReadDefaults() = FieldReadDefaults{};
}

bool fieldOf(int number, CrtField* out) {
    *out = CrtField{};
    // The result is cleared before the seam or the table is asked, so a caller such as crtin,
    // which ignores the answer, works with a default field when none is found.
    if (gSeams.field) return gSeams.field(number, out);
    FieldReadDefaults& d = fieldReadDefaults();
    // Field numbers count from 1, and 0 stands for the current field. When there is no current
    // field either, the number stays 0 and the answer is false.
    if (number == 0) number = d.current;
    if (number < 1 || number > int(d.fields.size())) return false;
    *out = d.fields[size_t(number - 1)];
    out->number = number;
    return true;
}

void fieldSelect(int number) {
    if (gSeams.select) {
        gSeams.select(number);
        return;
    }
    FieldReadDefaults& d = fieldReadDefaults();
    // The number becomes current even when the field does not exist or the thread has no fnl; only
    // the copying of the flags is skipped then.
    d.current = number;
    fnl* f = currentFnl();
    CrtField field;
    if (!f || !fieldOf(number, &field)) return;
    f->curfld = int16_t(number);
    // The 48 flags lie in six bytes, lowest bit first. Flag 39, which crtin tests for long text,
    // is bit 7 of byte 4 (39 / 8 = 4, 39 % 8 = 7).
    for (int k = 0; k < 48; ++k) fnlSetBit(*f, SB_FIELD_FLAGS + k, (field.flags[k / 8] >> (k % 8) & 1) != 0);
}

void fieldRange(int* first, int* last, int* rowFirst, int* rowLast) {
    if (gSeams.fieldRange) {
        gSeams.fieldRange(first, last, rowFirst, rowLast);
        return;
    }
    // A last field of 0 or less means up to the end of the table.
    const FieldReadDefaults& d = fieldReadDefaults();
    *first = d.first;
    *last = d.last > 0 ? d.last : int(d.fields.size());
    *rowFirst = d.rowFirst;
    *rowLast = d.rowLast;
}

int fieldService(const char* name, int a, int b) {
    if (gSeams.service) return gSeams.service(name, a, b);
    FieldReadDefaults& d = fieldReadDefaults();
    // Without a seam the call is recorded as text. The first number is left out only when both are
    // 0 and the second whenever it is 0: ("help", 5, 0) gives "help 5", (name, 0, 3) gives "name 0
    // 3".
    d.calls.push_back(std::string(name) + (a || b ? " " + std::to_string(a) : "") + (b ? " " + std::to_string(b) : ""));
    // An answer stored under the service's name goes before the general one.
    const auto answer = d.answers.find(name);
    return answer != d.answers.end() ? answer->second : d.serviceAnswer;
}

int fieldServiceText(const char* name, const std::string& text, int a) {
    // The seam gets a pointer into the caller's string, so it is good only while that string
    // lives, and a C reader of it stops at the first NUL.
    if (gSeams.serviceText) return gSeams.serviceText(name, text.c_str(), a);
    FieldReadDefaults& d = fieldReadDefaults();
    d.calls.push_back(std::string(name) + " " + text + " " + std::to_string(a));
    const auto answer = d.answers.find(name);
    return answer != d.answers.end() ? answer->second : d.serviceAnswer;
}

ClickState& clickState() {
    thread_local ClickState state;
    return state;
}

int& promptMaxLength() {
    // 0 means no limit of its own, and crtin then uses kMaxInput. inprompt sets it around its
    // crtin calls and puts the old value back, so a prompt inside another keeps the outer limit.
    thread_local int length = 0;
    return length;
}

int fieldDateRead(const uint8_t* text, int length, const CrtField&) {
    // Without a seam the text is only recorded and accepted: the 0 lets convert succeed and the
    // field's text stays as typed.
    if (gSeams.dateRead) return gSeams.dateRead(text, length);
    fieldReadDefaults().calls.push_back("dateRead " + std::string(reinterpret_cast<const char*>(text), size_t(length)));
    return 0;
}

// False for a script installed with leavesText off, although crtin runs that script as well.
bool crtinScripted() { return gScript != nullptr && gScriptLeavesText; }

CrtinScript setCrtinScript(CrtinScript script, bool leavesText) {
    // Only the script itself is handed back. A caller that wants to restore the earlier state has
    // to remember its leavesText setting on its own.
    CrtinScript previous = gScript;
    gScript = script;
    gScriptLeavesText = leavesText;
    return previous;
}

// ---- the input mode --------------------------------------------------------------------------

int getInputMode(int forKey) {
    const FieldInputState& s = fieldInput();
    const FnKeyInput& in = fnkeyInput();
    const fnl* f = currentFnl();
    int mode = 0;
    const bool guiClient = guiSession() && ClientConnected();
    const bool hidden = f && fnlBit(*f, SB_FIELD_BLANK) && s.dataInput;
    // Echo needs all four to be absent: a connected GUI client, the reading of keys, a blank field
    // during data input, and a secret answer.
    if (!guiClient && !in.keyInput && !hidden && !s.secretInput) mode |= IM_ECHO;
    if (in.decoding || s.autoEnd2) mode |= IM_AUTOEND;
    if (in.rawKeys) mode |= 0x010;
    // The command position of a paging screen ends here and gets none of the flags that depend on
    // the editor or the value.
    if (in.pagingCommand) return mode | 0x080;
    if (s.edit) mode |= 0x900;
    if (screenOutput().displayFlags & DF_NO_PAINT) mode |= 0x200;
    // For a single key the field's value kind does not matter, so the flags below are left out.
    if (forKey) return mode;
    const int kind = f ? int(fnlBit(*f, 408)) | int(fnlBit(*f, 409)) << 1 : 0;
    // Kind 2 returns at once and so gets neither 0x040 nor IM_MULTIBYTE from this function.
    if (kind == 2) return mode | IM_COMMAND;
    if (!s.option40) mode |= 0x040;
    if ((f && fnlBit(*f, SB_FIELD_419)) || csSessionWidth() > 1) mode |= IM_MULTIBYTE;
    return mode;
}

// ---- the numeric shorthand -------------------------------------------------------------------

bool numShorthandPresent(const uint8_t* text, int length) {
    // The byte is tested before strchr, which would otherwise match a NUL with the end of its
    // list. E and R are not in the list, so 1E5 reaches stoN without being expanded.
    for (int i = 0; i < length; ++i)
        if (text[i] && strchr("FfHhTtMmBb!", text[i])) return true;
    return false;
}

int numShorthandExpand(uint8_t* text, int length, int capacity, int intDigits, int decimals) {
    // Rewrites the text in place and returns its new length. On a bad form it sets the error flag
    // and returns the old length with the text untouched. The thread must have a current fnl,
    // since the decimal sign is read from it.
    const char point = fnlBit(*currentFnl(), SB_DECIMAL_COMMA) ? ',' : '.';
    std::string out;
    // An exclamation mark alone is the largest value of the field: 5 integer digits and 2 decimals
    // give 99999.99, and without decimals no decimal sign is added.
    if (length == 1 && text[0] == '!') {
        out.assign(size_t(std::max(0, intDigits)), '9');
        if (decimals > 0) out += point, out.append(size_t(decimals), '9');
    } else {
        int exponent = 0, exponents = 0, points = 0;
        bool error = false, digits = false;
        for (int i = 0; i < length && !error; ++i) {
            const int c = text[i];
            switch (c) {
                case 'H': case 'h': exponent = 2, ++exponents; break;
                case 'T': case 't':
                    // T has to look one character ahead: 5T is 5E3, but 5TR is 5E12, and the R is
                    // skipped here because an R met on its own is an error.
                    if (i + 1 < length && (text[i + 1] == 'R' || text[i + 1] == 'r')) exponent = 12, ++i;
                    else exponent = 3;
                    ++exponents;
                    break;
                case 'M': case 'm': exponent = 6, ++exponents; break;
                case 'B': case 'b': exponent = 9, ++exponents; break;
                case 'R': case 'r': error = true; break;
                case '.': case ',': out += point, ++points; break;
                // A written exponent cannot be mixed with the shorthand, as two exponents could
                // then meet in one number.
                case 'E': case 'e': error = true; break;
                case 'F': case 'f': {
                    // The part before F must be a whole number, so a decimal sign or a magnitude
                    // letter before it is refused.
                    if (points || exponents) {
                        error = true;
                        break;
                    }
                    // The rest is a fraction a/b added to the whole part before it.
                    const std::string rest(reinterpret_cast<const char*>(text) + i + 1, size_t(length - i - 1));
                    const size_t slash = rest.find('/');
                    // The fraction needs text on both sides of the slash: 2F1/4 passes, 2F/4 and
                    // 2F1/ do not.
                    if (slash == std::string::npos || slash == 0 || slash + 1 >= rest.size()) {
                        error = true;
                        break;
                    }
                    auto toNum = [&](const std::string& t, ZMNum* n) {
                        ZMStrBuffer<250> s;
                        const int k = std::min<int>(int(t.size()), 250);
                        ZMStrAssignN(s.get(), reinterpret_cast<const char*>(t.data()), k);
                        // The flag is cleared for each piece, so that it speaks for this
                        // conversion alone.
                        setErrorFlag(false);
                        stoN(s.get(), n);
                        return !errorFlag();
                    };
                    ZMNumBuffer<22> whole, a, b;
                    std::string wholeText = out;
                    bool negative = false;
                    // The sign is taken off first and put back after the addition, so that it
                    // covers the whole sum: -2F1/4 becomes -(2 + 0.25) = -2.25 and not -1.75.
                    if (!wholeText.empty() && (wholeText[0] == '-' || wholeText[0] == '+')) {
                        negative = wholeText[0] == '-';
                        wholeText.erase(0, 1);
                    }
                    if ((!wholeText.empty() && !toNum(wholeText, whole.get())) || !toNum(rest.substr(0, slash), a.get()) ||
                        !toNum(rest.substr(slash + 1), b.get()) || numNegative(b.get()) || numIsZero(b.get()) ||
                        numNegative(a.get()) || numNegative(whole.get())) {
                        error = true;
                        break;
                    }
                    // The quotient replaces a, the whole part is added to it and the sum is
                    // rounded to the field's decimals: 2F1/3 with 2 decimals gives 2.33. The
                    // divisor was already refused above if zero or negative.
                    ZMNumDiv(a.get(), b.get());
                    ZMNumAdd(a.get(), whole.get());
                    ZMNumRound(a.get(), std::max(0, decimals));
                    // A zero result keeps a positive sign.
                    if (negative) numSetSign(a.get(), !numIsZero(a.get()));
                    ZMStrBuffer<60> s;
                    Ntos(a.get(), s.get());
                    out.assign(reinterpret_cast<const char*>(s.bytes) + 2, size_t(strLength(s.get())));  // the short form's text
                    // The fraction has used up the rest of the text, so the loop must end here.
                    i = length;
                    break;
                }
                default:
                    if (isdigit(c)) digits = true;
                    // Any other character is copied unjudged; the later stoN decides whether the
                    // text is a number.
                    out += char(c);
                    break;
            }
        }
        if (error || exponents > 1 || points > 1) {
            setErrorFlag(true);
            return length;
        }
        // 12.5T becomes 12.5E3. A magnitude letter without a digit counts as one of it, so T gives
        // 1E3 and -M gives -1E6.
        if (exponents == 1) {
            if (!digits) out += '1';
            out += 'E' + std::to_string(exponent);
        }
    }
    const int n = std::min<int>(int(out.size()), capacity);
    memcpy(text, out.data(), size_t(n));
    return n;
}

// ---- the monitor transaction -----------------------------------------------------------------

void endMFCWPXTransaction() {
    FieldInputState& s = fieldInput();
    // Without a transaction id, with sequence number 0 or at a monitor level of 3 or less there is
    // nothing to end. Below, each kind of session has its own posted flag, which keeps VM_END from
    // being sent again while it is set.
    if (s.transId[0] == 0 || s.sequence == 0 || s.monitorLevel <= 3) return;
    const GlobalStructure* g = gs();
    const int type = g ? g->guiClientType : 0;
    if (guiSession() && type == 1) {
        s.ended = 1;
        if (!s.endPostedDesktop) wpxPostEvent("VM_END"), s.endPostedDesktop = true;
    } else if (!guiSession()) {
        s.ended = 1;
        if (!s.endPostedCharacter) {
            wpxPostEvent("VM_END");
            s.endPostedCharacter = true;
            trace(wpx(2), "crtin:GreenScreen: Transaction complete hint sent for TransId=%s and Sequence Number=%u\n",
                  s.transId, s.sequence + 1);
        }
    } else if (type == 3 || type == 5) {
        // Of the three branches only this one also tells the client that the transaction is
        // complete. GUI client types other than 1, 3 and 5 end nothing.
        s.ended = 1;
        if (!s.endPostedGui) {
            wpxPostEvent("VM_END");
            fieldService("GH_WPX_TRANSACTION_COMPLETE", int(strlen(s.transId)), int(s.sequence + 1));
            s.endPostedGui = true;
            trace(wpx(2), "crtin: Transaction complete hint sent for TransId=%s and Sequence Number=%u\n", s.transId,
                  s.sequence + 1);
        }
    }
}

void startMFCWPXTransaction() {
    FieldInputState& s = fieldInput();
    const GlobalStructure* g = gs();
    const bool desktop = guiSession() && g && g->guiClientType == 1 && s.monitorLevel > 3;
    // Goes on for a desktop client at a monitor level above 3, or whenever a desktop end was
    // posted and still waits for its new start.
    if (!desktop && !s.endPostedDesktop) return;
    uuid_t id;
    uuid_generate(id);
    // uuid_unparse_lower writes 36 characters and a NUL, which fill these 37 bytes exactly.
    char text[37] = {};
    uuid_unparse_lower(id, text);
    trace(wpx(2), "Starting MFC WPX transaction\n");
    if (text[0] == 0 || strncasecmp(text, "disabled", 8) == 0) {
        s.hooksOn = false;
        fieldService("wpxHooks", 0, 0);
        trace(wpx(2), "WPX Function pointers set to FALSE, TransactionId=%s \n", text);
        return;
    }
    snprintf(s.transId, sizeof s.transId, "%s", text);
    s.sequence = 1;
    s.ended = 0;
    // The new id and sequence number are in place before the first event is posted, and the hooks
    // are switched on before VM_START.
    wpxPostEvent("MFC_TRANSACTION_START");
    s.hooksOn = true;
    fieldService("wpxHooks", 1, 0);
    wpxPostEvent("VM_START");
    // Clearing these flags lets endMFCWPXTransaction post the next VM_END for desktop and GUI
    // clients.
    s.endPostedDesktop = false;
    s.endPostedGui = false;
    trace(wpx(2), "startMFCWPXTransaction: Id=%s and Sequence Number=%u\n", s.transId, s.sequence);
    trace(wpx(2), "startMFCWPXTransaction: WPX Function pointers set to TRUE\n");
}

// ---- the field input -------------------------------------------------------------------------

void crtin(int withField) {
    // An installed script takes the place of the whole input, so none of the checks, painting or
    // conversion below is done for it.
    if (gScript != nullptr) {
        gScript(withField);
        return;
    }
    GlobalStructure* g = gs();
    fnl* fp = currentFnl();
    if (!g || !fp) return;
    fnl& f = *fp;
    FieldInputState& s = fieldInput();
    FnKeyInput& in = fnkeyInput();
    CrtField field;
    if (withField) fieldOf(0, &field);
    const bool isSpecial = withField && special(field);
    strSetLength(scratchString(), 0);
    if (g->terminal.backgroundSession) backgroundJump(1);

    const bool longText = withField && fnlBit(f, SB_FIELD_FLAGS + 39) && !guiSession();
    // A prompt may shorten the limit but not raise it: a prompt length of 300 still gives 250.
    const int maxLength = longText ? kLongTextInput
                          : !withField && promptMaxLength() > 0 ? std::min(promptMaxLength(), kMaxInput)
                                                                  : kMaxInput;
    const int displayLength = withField && field.displayLength > 0 ? field.displayLength : maxLength;
    trace(gui(9), "crtin: use_fldcb %d, field_len %d, display_len %d\n", withField, maxLength, displayLength);
    TextWindow* window = winCurrent();
    // The attribute and the start column are taken once, before anything is painted, because every
    // restarted pass begins from this column and the end of the input puts this attribute back.
    const int remembered = window ? window->currentAttr : screenOutput().currentAttr;
    int startColumn = screenOutput().cursorColumn;
    const int kind = int(fnlBit(f, 408)) | int(fnlBit(f, 409)) << 1;

    auto restoreAttribute = [&](int length) {
        placeAtStart(startColumn);
        screenOutput().currentAttr = remembered;
        // Special fields, key input and screens with right prompts are not repainted, but the
        // output's current attribute has already been put back by then.
        if (isSpecial || in.keyInput || (screenOutput().displayFlags & DF_RIGHT_PROMPTS)) return;
        if (TextWindow* w = winCurrent()) w->currentAttr = remembered;
        paint(remembered, length);
    };

    // Each pass is one complete input: take a key or text, run the key, then turn the text into
    // the value. A finished input leaves by return; a rejected value, an edit or a move to another
    // field goes through the label at the end and starts over.
    for (;;) {  // start of input
        // What an earlier pass typed, its key and its exit flags must not count for the new one.
        int typed = 0;
        f.inplen = 0;
        in.keyId = 0;
        setCrtbits(f, 0);
        if (guiSession()) s.edit = false;
        if (s.redrawPending) winRedrawAll(), s.redrawPending = false;
        placeAtStart(startColumn);
        if (!(screenOutput().displayFlags & DF_NO_PAINT) && !isSpecial) {
            const int attribute = inputAttribute();
            if (TextWindow* w = winCurrent()) w->currentAttr = attribute;
            screenOutput().currentAttr = attribute;
            paint(attribute, displayLength);
        }
        bool restart = false;
        bool decoded = false;   // a key was decoded (or popped)
        bool valueDone = false; // the value came without typing (special field, editor)
        bool nullValue = false;
        bool chosen = false;    // a choice field's input put its value into inptxt
        placeAtStart(startColumn);
        uint8_t popped = 0;
        // A stacked key comes before anything the user types. It skips the whole reading part, so
        // no text belongs to it and typed stays 0.
        if (fnkStackCount() != 0) {
            fnkStackPop(&popped);
            in.keyId = popped;
            setSysNum(SV_FNKEY, popped);
            trace(TrLevelOn(crt(3)) ? crt(3) : gui(8), "crtin: continp:, unstacked fkeyid = %d\n", popped);
            decoded = true;
        } else {
            if (withField && s.helpOnEntry) fieldService("help", field.number, 0);
            if (!s.edit) crtFlush();
            // The mode the screen's last choice left pending (-1: send it now).
            fieldService("GH_MODE_CHANGE", -1, 0);
            if (withField) {
                // The visit of the field, marked while keys rather than text are read.
                const int mark = in.keyInput && !in.pagingCommand ? 0x80 : 0;
                fieldService("guiFldVisit", field.number, remembered + mark);
                fieldService("GH_FLD_VISIT", field.number, 0);
            }
            // The client shows what came so far before it takes the input.
            if (guiSession()) fieldService("GH_FLUSH", kFlushTerminalInput, 0);
            if (guiSession()) fieldService("GH_INPUT", field.number, 0);
            threadContext().logicPoint = 291;
            if (!s.edit) {
                if (!s.dataInput) setSysNum(SV_XOFSET, 0);
                // Goes round again only while fnkey answers 2, meaning that the key gave no result
                // and the text continues. Every other outcome leaves the loop.
                for (;;) {  // read
                    UTBSetStatus(4, "Waiting");
                    // Interrupts are checked on both sides of the wait, so one that came before it
                    // or during it is handled before the input is used. The user-table status
                    // changes around it in the same way.
                    intchk();
                    bool read = true;
                    if (withField && !guiSession()) {
                        if (longText) {
                            // While this is set, getInputMode adds its editor flags. If textEdit
                            // answers anything but 0, read stays true and the input goes on
                            // through systinp.
                            s.edit = true;
                            const int r = textEdit();
                            s.edit = false;
                            if (r == 0) {
                                // The box's value: its bytes as far as inptxt holds them, inplen
                                // its whole length (the pass takes the rest from the box).
                                int n = 0;
                                const uint8_t* value = textValue(&n);
                                memcpy(f.inptxt, value, size_t(std::min(n, kFnlInputBytes)));
                                f.inplen = uint16_t(n);
                                // chosen keeps the copy from tWork further down from overwriting
                                // the value just stored, and valueDone skips the trimming and
                                // conversion.
                                valueDone = true, read = false, chosen = true;
                            }
                        } else if (field.type && strchr("lHQ~", field.type)) {
                            fieldService("crtinSLS", field.number, 0);
                            valueDone = true, read = false;
                        } else if (field.type == 'r') {
                            // The choice leaves its value in inptxt, or ends as CANCEL.
                            read = false;
                            if (fieldService("radioInput", field.number, 0) == 1) {
                                in.keyId = FK_CANCEL;
                                decoded = true;
                            } else {
                                valueDone = true, chosen = true;
                            }
                        } else if (isSpecial) {
                            valueDone = true, read = false;
                        }
                    }
                    if (read) {
                        // The monitor transaction ends right before the wait for the user and the
                        // next one starts after the input has arrived, so the waiting time lies
                        // between the two.
                        endMFCWPXTransaction();
                        tWork[0] = uint8_t(std::min(typed, 255));
                        in.buffer = tWork;
                        in.capacity = maxLength;
                        // Text kept from the previous round is announced by its negated length, so
                        // that reading continues behind it.
                        const int r = systinp(maxLength, tWork + 1, typed > 0 ? -typed : 0, getInputMode(0),
                                              (getInputMode(0) & IM_MULTIBYTE) ? 1 : 0);
                        // A negative answer means that a key's lead byte follows the text, and its
                        // complement is the count before it. With -4, ~(-4) = 3 characters were
                        // typed, in.length becomes -4 and the length byte 4, which is the form
                        // fnkey takes: text plus lead byte.
                        if (r == kInputFailed) typed = 0, in.length = 0;
                        else if (r >= 0) typed = r, in.length = int16_t(r);
                        else typed = ~r, in.length = int16_t(-(~r + 1)), tWork[0] = uint8_t(std::min(~r + 1, 255));
                    }
                    if (guiSession()) fieldService("GH_STILL_BUSY", 0, 0);
                    UTBSetStatus(2, "Working");
                    intchk();
                    if (s.clearMessage) fieldService("msgClear", 0, 0);
                    if (!read) break;
                    int result = 2;
                    if (in.length < 0) {
                        // 0 starts the input over, 1 is a decoded key, 2 reads on. Plain text gets
                        // the value 3, which fnkey does not use.
                        result = fnkey();
                        typed = in.length < 0 ? -in.length : in.length;
                    } else {
                        // Plain text clears the typed-break flag; otherwise inprompt would take
                        // the answer for a break and ask again.
                        ClientClearBreakTyped();
                        result = 3;  // plain text
                    }
                    if (result == 0) {
                        restart = true;
                        break;
                    }
                    if (result == 2) {
                        typed = in.length < 0 ? -in.length : in.length;
                        continue;
                    }
                    // Reached only when the input is complete, so a broadcast never cuts into
                    // half-typed text or an unfinished key.
                    showBroadcast();
                    startMFCWPXTransaction();
                    if (result == 1) {
                        decoded = true;
                        break;
                    }
                    // No key: one character alone may be a command character.
                    if (typed == 1) {
                        // The first matching character wins. Character 2 sets bit 1, which is
                        // kExitEod, and stands for FK_EOD in kCommandKeys.
                        for (int n = 1; n <= 8; ++n) {
                            const int c = commandChar(n);
                            if (c == 0 || tWork[1] != c) continue;
                            setCrtbits(f, crtbits(f) | 1 << (n - 1));
                            if (n != 8) {
                                in.keyId = uint8_t(kCommandKeys[n - 1]);
                                // The character was a command, so it must not remain as the
                                // field's text.
                                typed = 0;
                                decoded = true;
                            } else if (!withField) {
                                nullValue = true;
                            } else {
                                const int code = fieldService("fieldCode", field.number, 0);
                                // For these field codes the null character is ordinary data, so
                                // its exit flag is taken back. With 142 or 143 a blank counts as
                                // nothing typed.
                                if (code == ',' || code == 142 || code == 143) {
                                    if ((code == 142 || code == 143) && tWork[1] == ' ') typed = 0;
                                    setCrtbits(f, crtbits(f) & ~kExitNull);
                                } else {
                                    nullValue = true;
                                }
                            }
                            break;
                        }
                    }
                    break;
                }
            } else {
                decoded = true;  // the edit flag: straight to the field editor
            }
        }
        if (restart) goto again;
        if (!chosen) {
            // One more than the limit may be stored, so that too long an input is still
            // recognisable after the key processing has read typed back from inplen: 300 typed at
            // a limit of 250 gives 251, which is still refused with error 21.
            f.inplen = uint16_t(std::min(typed, maxLength + 1));
            memcpy(f.inptxt, tWork + 1, size_t(std::min(typed, kFnlInputBytes)));
        }
        // Plain text at the paging command position acts like the PAGRET key, with its length in
        // the work buffer's first byte.
        if (!decoded && !nullValue && in.pagingCommand) in.keyId = kKeyPagret, tWork[0] = uint8_t(typed);
        if (decoded || (!nullValue && in.pagingCommand)) {
            setSysNum(SV_FNKEY, in.keyId);
            // The offset counts from 1: after 3 typed characters the key stands at position 4.
            if (in.keyId != kKeyPagret) setSysNum(SV_OFFSET, typed + 1);
            if (in.keyId == kKeyExpand || in.keyId == kKeyChgm) s.addKey = false;
            if (in.keyId == kKeyAddm) s.addKey = fieldService("addOption", 0, 0) & 1;
        }
        f.exitkey = in.keyId;
        if (in.keyId != FK_RET && !s.edit) {
            restoreAttribute(displayLength);
            const int r = in.pagingCommand ? pcmdfky() : procfky(0);
            // Stored a second time because the key processing may have put another key in place of
            // the first.
            f.exitkey = in.keyId;
            // 1 leaves when an exit flag is set and otherwise completes the field; 2 and 4 start
            // the input again; 3 leaves at once. Any other answer goes on to the completion.
            if (r == 1) {
                if (crtbits(f) != 0) {
                    // The end-of-data exit also counts as a cancel, so 0x02 leaves as 0x03.
                    if (crtbits(f) & kExitEod) setCrtbits(f, crtbits(f) | kExitCancel);
                    return;
                }
            } else if (r == 2 || r == 4) {
                // A paging move placed the cursor on another row's field.
                if (in.pagingCommand) startColumn = screenOutput().cursorColumn;
                goto again;
            } else if (r == 3) {
                return;
            }
            // The key processing may have changed the text, so its length is taken from inplen
            // again.
            typed = f.inplen;
        }
        // Completion.
        if (withField && field.type == 'c') fieldService("ecbDataSwitch", field.number, 0);
        if (s.edit && withField) {
            // The field editor does not finish the input. The field's input logic runs only after
            // an answer of 0, and then reading starts over with the edit flag off.
            const int r = editField();
            if (s.clearMessage) fieldService("msgClear", 0, 0);
            if (r == 0 && field.inputLogic && s.runLogicOnChange) fieldService("inputLogic", field.inputLogic, 68);
            s.edit = false;
            goto again;
        }
        if (nullValue) {
            makeNull(f);
        } else if (!in.pagingCommand && typed == 0 && field.type != '~' && !valueDone) {
            makeNull(f);
        } else if (!valueDone && !in.pagingCommand) {
            // The listed field types are exempt from the length check.
            if (typed > maxLength && !(field.type && strchr("HQbilrx~", field.type))) {
                ERRSysError(21);
                goto again;
            }
            const int kept = stripTrailing(f.inptxt, std::min(typed, kFnlInputBytes));
            if (kept == 0) {
                makeNull(f);
                // A field filled only with blanks is null like an empty one, but its length of 1
                // keeps the two apart.
                f.inplen = 1;
            } else {
                f.inplen = uint16_t(kept);
                const int error = convert(f, field, withField);
                if (error) {
                    ERRSysError(error);
                    goto again;
                }
            }
        }
        (void)kind;
        restoreAttribute(maxLength < displayLength ? maxLength : displayLength);
        return;
    again:
        // Flag 44 switches decoding on for the next pass, which makes getInputMode add IM_AUTOEND.
        if (withField && fnlBit(f, SB_FIELD_FLAGS + 44)) in.decoding = true;
        s.inputRestarted = true;
    }
}

// ---- prompts ---------------------------------------------------------------------------------

void inprompt(const ZMStr& text, int maxLength, int column) {
    GlobalStructure* g = gs();
    fnl* fp = currentFnl();
    if (!g || !fp) return;
    FieldInputState& s = fieldInput();
    FnKeyInput& in = fnkeyInput();
    if (guiSession()) {
        // When the client has a visit to report, the output written so far goes out before the
        // prompt is sent.
        if (fieldService("visitQuery", 0, 0)) {
            crtFlush();
            fieldService("GH_FLD_VISIT", 0, 0);
            trace(gui(9), "inprompt: GH_FLUSH due to FldVisit\n");
            fieldService("GH_FLUSH", 1, 0);
        }
        // The client answers the stream status before it takes the prompt; what it typed ahead
        // is dropped.
        fieldService("GH_STREAM_STATUS", 0, 0);
        pushbackClear();
        const char* const data = zmlayout::strText(&text);
        const std::string shown(data ? data : "", data ? size_t(std::max(0, zmlayout::strLength(&text))) : 0);
        const char* const pause = sessionLiteral(kPausePromptLiteral);
        // A prompt whose text equals the session's pause literal is sent as a pause, all others as
        // a question.
        fieldServiceText(pause && shown == pause ? "GH_PAUSE_PROMPT" : "GH_PROMPT", shown, maxLength);
        ScreenOutput& so = screenOutput();
        so.cursorRow = so.cursorColumn = 0;
        if (TextWindow* w = winCurrent()) winSetCursor(w, 0, 0);
    }
    if (!g->terminal.outputSuppressed) promptWrite(&text, column);
    ScreenOutput& o = screenOutput();
    const uint8_t top = o.borderTop, bottom = o.borderBottom;
    // The borders are off while the prompt reads. They are saved here and put back at the very
    // end, and no return lies between.
    o.borderTop = o.borderBottom = 0;
    // A length of 0 or less still leaves room for one character.
    const int length = std::max(1, maxLength);
    TextWindow* w = winCurrent();
    const int cursor = w ? w->cursorColumn : o.cursorColumn;
    o.cursorColumn = cursor;
    crtSetPos();
    if (w) {
        const int row = w->cursorRow;
        // The answer's place is blanked first, so that old screen text does not look like typed
        // input, and the cursor then goes back to its start.
        winFill(w, ' ', length, 0);
        winSetCursor(w, row, cursor);
    }
    const bool keyInput = in.keyInput;
    const bool kind0 = fnlBit(*fp, 408), kind1 = fnlBit(*fp, 409);
    // crtin takes the value kind from these two bits. Clearing them makes the answer plain text,
    // whatever field was being read before the prompt, and they are put back afterwards.
    fnlSetBit(*fp, 408, false), fnlSetBit(*fp, 409, false);
    const bool dataInput = s.dataInput;
    s.dataInput = false;
    s.edit = false;
    // A secret answer is neither echoed nor kept in a dump of the socket's traffic.
    const bool secret = s.secretInput;
    if (secret) sockSetNoDump(1);
    const int savedMax = promptMaxLength();
    promptMaxLength() = length;
    crtin(0);
    // A typed break discards the first answer and the prompt is read once more. The flag is then
    // cleared, whatever the second answer was.
    if (ClientBreakTyped()) crtin(0);
    ClientClearBreakTyped();
    // From here on the state of the interrupted field is put back, so that its own input can
    // continue as before. The edit flag is the exception and stays off.
    promptMaxLength() = savedMax;
    if (secret) sockSetNoDump(0);
    in.keyInput = keyInput;
    fnlSetBit(*fp, 408, kind0), fnlSetBit(*fp, 409, kind1);
    s.dataInput = dataInput;
    o.borderTop = top, o.borderBottom = bottom;
}
