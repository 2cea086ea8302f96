// The input pass of an LS on the screen (inpfld), the outcome of a key that ended a field's input
// (spchar) and the step to the next field (inpNextField).
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/field_input.h"
#include "kernel/srck/function/field_pass_state.h"
#include "kernel/srck/function/field_position.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/screen_levels.h"
#include "kernel/srck/function/text_box.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_input.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/srck/values/editmask.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;
using namespace fieldpass;

namespace {

// The debugger hears of each field input (logic point 236) as event 9.
constexpr int kFieldInputDebugEvent = 9;


// One pass state per thread. inpfld saves it, starts with a fresh one and puts the saved one back
// on return, so a pass begun from inside another does not disturb the outer pass's hdrlast, saved
// value or change check.
thread_local PassState tPass;

// What the visit does next.
enum class Step { Visit, Input, Display, DisplayLogic, Next, Keys, EndOfHeader, Mode, Write, End };

// Replaces the whole byte that holds SB_CANCEL, so setCrtbits(0) drops all eight bits of that byte
// at once. Do not use it to change a single key bit.
void setCrtbits(int v) { level().bits[SB_CANCEL / 8] = uint8_t(v); }

// Gives 0 when no field spec is selected, which callers treat as a type that matches nothing.
int fieldType() {
    const FldSpec* fs = spec();
    return fs ? fs->objType : 0;
}
bool typeIn(const char* types) {
    // The test for 0 is needed: strchr finds the terminating NUL when asked for character 0, so a
    // missing spec would otherwise match every type list.
    const int t = fieldType();
    return t != 0 && strchr(types, t) != nullptr;
}

bool propertyFlag2() {
    const FldSpec* fs = spec();
    return fs && prpTestFlag(fs->gui, 2) != 0;
}

// The GUI client types that leave a field out (word 3 bits 14, 15; word 2 bit 12).
bool clientFiltered() {
    // Without a GUI client any one of the three bits leaves the field out. With a client, word 2
    // bit 12 plays no part and the client type decides which of the other two counts.
    if (!guiClientActive()) return flag(2, 12) || flag(3, 14) || flag(3, 15);
    const GlobalStructure* gs = threadContext().pGS;
    // A missing global structure gives type 0, which matches neither test below, so the field
    // stays in.
    const int type = gs ? gs->guiClientType : 0;
    if (type == 3 && flag(3, 15)) return true;
    return (type == 5 || type == 1) && flag(3, 14);
}

// The current field's variable and its slot header word (null when it has none).
// A whole array has no single value here (its text goes through textAssignArray).
unsigned char* fieldValue(uint16_t* header) { return fldValue(header); }
// The slot's header word, for the data area's own slots (system variables have none here).
unsigned char* slotHeader(const unsigned char* value) {
    // Positions up to sysVarCount() belong to system variables and yield null here. Callers must
    // test the result before they touch header bits.
    const FldSpec* fs = spec();
    if (!value || !fs || fs->pos[0] <= uint32_t(sysVarCount())) return nullptr;
    // The header lies kSlotString bytes in front of the value, so this holds only for a pointer to
    // the start of a slot's value.
    return const_cast<unsigned char*>(value) - kSlotString;
}

// The whole value of the variable as text, for the change check.
std::string valueBytes() {
    // The result serves comparison only. inpfld keeps one copy before the input and compares it
    // with a second one afterwards; a field without a variable gives an empty string both times
    // and so never counts as changed.
    uint16_t header = 0;
    const unsigned char* v = fieldValue(&header);
    if (!v) return {};
    // A number is compared by its text form, so two values that Ntos writes alike count as
    // unchanged.
    if ((header & kSlotTypeMask) == kSlotTypeNumber) {
        ZMStrBuffer<40> t;
        Ntos(reinterpret_cast<const ZMNum*>(v), t.get());
        return std::string(strText(t.get()), size_t(strLength(t.get())));
    }
    if ((header & kSlotTypeMask) == kSlotTypeWide) {
        const auto* w = reinterpret_cast<const ZMWStr*>(v);
        // The raw bytes from offset 2 on, two for each unit, are enough for an equality test;
        // nothing is converted to single-byte text.
        return std::string(reinterpret_cast<const char*>(v) + 2, size_t(2 * wstrLength(w)));
    }
    const ZMStr* s = reinterpret_cast<const ZMStr*>(v);
    const char* text = strText(s);
    return text ? std::string(text, size_t(strLength(s))) : std::string();
}

// Assigns the input to the field's variable by its kind; a whole array takes the text's lines,
// the text box's whole value for a text box.
void assignInput() {
    fnl& f = level();
    const ZMStr* in = inputText();
    // A whole array has to be dealt with first, because fieldValue has no single value to give for
    // it and the function would return without storing anything.
    if (textArrayField()) {
        int length = 0;
        const uint8_t* text = textValue(&length);
        // The text box's own value is used only for a text box field without a GUI client and
        // without scripted input; in the other cases the typed text is in inptxt.
        if (!flag(3, 7) || guiClientActive() || crtinScripted())
            text = reinterpret_cast<const uint8_t*>(strText(in)), length = strLength(in);
        textAssignArray(text, length);
        return;
    }
    uint16_t header = 0;
    unsigned char* v = fieldValue(&header);
    if (!v) return;
    switch (header & kSlotTypeMask) {
        case kSlotTypeNumber:
            // A number is taken from inpnum, not from the typed text, so inpnum must have been
            // filled before this call. checkNumber does that when it accepts the input.
            ZMNumMove(reinterpret_cast<ZMNum*>(v), reinterpret_cast<const ZMNum*>(f.inpnum));
            break;
        case kSlotTypeWide: {
            // A double-byte variable takes each byte of the input as one unit, cut to its capacity.
            auto* w = reinterpret_cast<ZMWStr*>(v);
            const int n = std::min(strLength(in), wstrCapacity(w));
            const auto* t = reinterpret_cast<const unsigned char*>(strText(in));
            for (int i = 0; i < n; ++i) wstrSetUnit(w, i, t[i]);
            wstrSetLength(w, n);
            break;
        }
        default:
            // The same three conditions as for an array decide between the text box's value and
            // inptxt.
            if (flag(3, 7) && !guiClientActive() && !crtinScripted()) {
                // A text box: its whole value, which inptxt holds only the first 250 bytes of.
                int length = 0;
                const uint8_t* text = textValue(&length);
                lstrAssignN(reinterpret_cast<ZMStr*>(v), reinterpret_cast<const char*>(text), length);
                break;
            }
            ZMStrAssign(reinterpret_cast<ZMStr*>(v), in);
    }
}

// Numeric field checks: digits before and after the point against the field's or the mask's
// counts, a sign only where the mask has a sign position. 0 when the input is taken (inpnum holds
// it), else the error reported.
int checkNumber() {
    // Works on the text in inptxt and needs a selected field, since the spec is used without a
    // null test. A rejected input leaves inpnum untouched, as both checks come before the
    // conversion.
    fnl& f = level();
    FldSpec* fs = spec();
    // option packs two counts, digits before the point in the high byte and decimals in the low
    // one: 0x0502 allows 5 and 2. With flags[1] bit 0x20 set, option is a variable number instead,
    // so both counts are taken as 0 and the mask decides.
    const int intDigits = (fs->flags[1] & 0x20) ? 0 : (fs->option >> 8) & 0xFF;
    const int decimals = (fs->flags[1] & 0x20) ? 0 : fs->option & 0xFF;
    int maxInt, maxDec;
    bool signAllowed;
    if ((intDigits == 0 && decimals == 0) || flag(1, 13)) {
        // The variable number in option counts from 1 and varslot from 0, hence the minus one. An
        // option of 0 means there is no mask variable, and edtmask is then given the local buffer.
        const ZMStr* mask = (fs->flags[1] & 0x20) && fs->option > 0
                                ? reinterpret_cast<const ZMStr*>(varslot(uint32_t(fs->option - 1)))
                                : nullptr;
        ZMStrBuffer<2> none;
        edtmask(mask ? mask : none.get());
        // edtmask leaves its counts in the level's fnl, so they must be read after the call and
        // before another mask is analysed.
        maxInt = f.maskint;
        maxDec = f.maskdec;
        signAllowed = f.masksign > 0;
        // Stores the mask's sign permission in word 1 bit 14, the same bit as flags[1] 0x40, which
        // the branch with fixed counts reads.
        putFlag(1, 14, signAllowed);
    } else {
        maxInt = intDigits;
        maxDec = decimals;
        signAllowed = flag(1, 14) || (fs->flags[1] & 0x40) != 0;
    }
    const ZMStr* in = inputText();
    const char* t = strText(in);
    const int n = strLength(in);
    // The session's decimal comma decides which character separates the decimals; the other one is
    // passed over by the count below.
    const char point = fnlBit(f, SB_DECIMAL_COMMA) ? ',' : '.';
    bool negative = false, afterPoint = false;
    int before = 0, after = 0;
    // Leading zeros before the point are not counted, zeros after it are. "-007.50" gives
    // negative, before 1 and after 2, so it fits a field of 1 and 2 digits if a sign is allowed.
    // Blanks and grouping characters change neither count.
    for (int i = 0; i < n; ++i) {
        const char c = t[i];
        if (c == '-') negative = true;
        else if (c == point) afterPoint = true;
        else if (c >= '0' && c <= '9') {
            if (afterPoint) ++after;
            else if (before > 0 || c != '0') ++before;
        }
    }
    // The sign is tested before the digits, so an input that breaks both rules reports error 20
    // and not 21.
    if (negative && !signAllowed) {
        ERRSysError(20);
        setBit(kStayOnField, true);
        return 20;
    }
    if (before > maxInt || after > maxDec) {
        ERRSysError(21);
        return 21;
    }
    // The number as the session writes it: with the decimal comma its point is ",".
    ZMStrBuffer<250> plain;
    // The conversion needs "." as its point, so the characters are changed in a copy and inptxt
    // keeps what was typed.
    ZMStrAssign(plain.get(), in);
    if (point == ',') {
        char* p = strText(plain.get());
        // One run over the text handles both characters: "1.234,5" becomes "1 234.5". Each
        // position is changed at most once, so a comma turned into a point is not blanked again.
        for (int i = 0; i < strLength(plain.get()); ++i) {
            if (p[i] == '.') p[i] = ' ';
            else if (p[i] == ',') p[i] = '.';
        }
    }
    ZMNum* num = reinterpret_cast<ZMNum*>(f.inpnum);
    // The target is set up for the full digit count before stoN writes into it.
    numInit(f.inpnum, kNumMaxDigits);
    stoN(plain.get(), num);
    return 0;
}

bool pagingLs() { return bit(SB_PAGING); }

// The last field of the header part: a paging LS's fields before its paging area; else the key
// fields, or every field of an LS without keys.
int hdrlastOf(const LSL& l) {
    // Without a control block the whole LS counts as header. Otherwise a firstData of 4 makes
    // field 3 the last header field, and a firstData of 0 means there are no separate data fields,
    // so lastfld is used.
    const Lscb* cb = lsControlBlock(l.curls);
    if (!cb) return l.lastfld;
    if (pagingLs()) return cb->hdrLast;
    return cb->firstData > 0 ? cb->firstData - 1 : l.lastfld;
}

// A first of 0, or an end not beyond first, counts as no files; first 1 with end 1 is therefore an
// empty range.
bool lsHasFiles() {
    int first = 0, end = 0;
    currentLsFiles(&first, &end);
    return first > 0 && end > first;
}

void clearExitCodes() {
    // The three bits are cleared together and only when code 99 is set. An SB_EODEXIT that stands
    // without it survives this call.
    if (!bit(SB_EXIT_CODE_99)) return;
    setBit(SB_EODEXIT, false);
    setBit(SB_EXIT_CODE_99, false);
    setBit(SB_EXIT_CODE_MINUS1, false);
}

void setFnkey(int id) {
    if (ZMNum* n = sysVarNum(SV_FNKEY)) itoN(id, n);
}

}  // namespace

namespace {

// The row a message-line prompt writes on, as it stood before the prompt: put back once the
// answer is read, so that neither the prompt nor its answer stays on the screen.
class PromptRowKeeper {
public:
    PromptRowKeeper() {
        w_ = winCurrent();
        const ScreenOutput& so = screenOutput();
        row_ = so.messageRow;
        if ((so.displayFlags & DF_RIGHT_PROMPTS) && row_ == 0 && w_) row_ = w_->rows - 1;
        if (!w_ || !w_->cells || !w_->chars || row_ < 0 || row_ >= w_->rows) {
            w_ = nullptr;
            return;
        }
        const size_t from = size_t(row_) * w_->columns;
        cells_.assign(w_->cells + from, w_->cells + from + w_->columns);
        chars_.assign(w_->chars + from * w_->charWidth, w_->chars + (from + w_->columns) * w_->charWidth);
    }
    ~PromptRowKeeper() {
        // The window may have gone with the prompt's input (an interrupt leaves the screen).
        if (!w_ || winCurrent() != w_) return;
        const size_t from = size_t(row_) * w_->columns;
        std::copy(cells_.begin(), cells_.end(), w_->cells + from);
        std::copy(chars_.begin(), chars_.end(), w_->chars + from * w_->charWidth);
        winMarkAllChanged(w_);
    }
    PromptRowKeeper(const PromptRowKeeper&) = delete;
    PromptRowKeeper& operator=(const PromptRowKeeper&) = delete;

private:
    TextWindow* w_ = nullptr;
    int row_ = 0;
    std::vector<uint32_t> cells_;
    std::vector<uint8_t> chars_;
};

}  // namespace

namespace fieldpass {

// The answer the pass asks for in delete mode, until it is one of the two answer characters.
bool confirmDelete() {
    fnl& f = level();
    ZMStr* answer = inputText();
    for (;;) {
        strSetLength(answer, 0);
        f.inplen = 0;
        if (guiClientActive()) {
            guiQueryYNC(kConfirmMessage, 2, answer);
            f.inplen = uint16_t(strLength(answer));
        } else {
            // The session's confirmation prompt text on the message line.
            const char* text = sessionLiteral(kConfirmPromptLiteral);
            ZMStrBuffer<120> prompt;
            ZMStrAssignSz(prompt.get(), text);
            const PromptRowKeeper keeper;
            inprompt(*prompt.get(), 1, strLength(prompt.get()) + 1);
            takeFieldInput();
        }
        strSetLength(answer, std::min<int>(f.inplen, kShortMax));
        if (ZMStrIsYesNo(answer)) return ZMStrIsYes(answer);
    }
}

fnl& level() { return *currentFnl(); }
// Null when the level has no LS; the functions that use it test for that before they go on.
LSL* lsl() { return static_cast<LSL*>(level().lsl); }
bool bit(int n) { return fnlBit(level(), n); }
void setBit(int n, bool on) { fnlSetBit(level(), n, on); }
FldSpec* spec() { return static_cast<FldSpec*>(level().fldspec); }
// Words count from 1 and hold 16 bits each: flag(3, 7) is bit 16 * 2 + 7 = 39 after
// SB_FIELD_FLAGS. These are the level's copies of the selected field's flags.
bool flag(int word, int b) { return bit(SB_FIELD_FLAGS + 16 * (word - 1) + b); }
// Writes the spec's byte and the level's bit together, so that flag() and code reading fs->flags
// agree. putFlag(1, 14, true) has k = 14 and sets flags[1] bit 6, the mask 0x40. Without a spec
// only the level's bit changes.
void putFlag(int word, int b, bool on) {
    const int k = 16 * (word - 1) + b;
    if (FldSpec* fs = spec()) {
        if (on) fs->flags[k / 8] |= uint8_t(1u << (k % 8));
        else fs->flags[k / 8] &= uint8_t(~(1u << (k % 8)));
    }
    setBit(SB_FIELD_FLAGS + k, on);
}
// Reads the byte that setCrtbits writes. inpfld treats its low seven bits as keys that end the
// input and handles 0x80 separately.
int crtbits() { return level().bits[SB_CANCEL / 8]; }
PassState& passState() { return tPass; }

// Views inptxt as a string with its capacity in byte 0 and its length in byte 1. If byte 0 is not
// kShortMax, the buffer is not in string form and is reset to an empty string. After crtin the raw
// text must therefore go through takeFieldInput first, or it would be lost here.
ZMStr* inputText() {
    fnl& f = level();
    ZMStr* s = reinterpret_cast<ZMStr*>(f.inptxt);
    if (f.inptxt[0] != kShortMax) {
        f.inptxt[0] = kShortMax;
        f.inptxt[1] = 0;
    }
    return s;
}

void takeFieldInput() {
    fnl& f = level();
    // Scripted input already has the string form, so only the length is set.
    if (crtinScripted()) {
        strSetLength(inputText(), std::min<int>(f.inplen, kShortMax));
        return;
    }
    const int n = std::min<int>(f.inplen, kShortMax);
    // The text moves two bytes up within the same buffer to make room for capacity and length, so
    // it goes through a temporary copy. "AB" with inplen 2 at bytes 0 and 1 ends up at bytes 2 and
    // 3, behind kShortMax and 2.
    uint8_t bytes[kShortMax];
    memcpy(bytes, f.inptxt, size_t(n));
    f.inptxt[0] = kShortMax;
    f.inptxt[1] = uint8_t(n);
    memcpy(f.inptxt + 2, bytes, size_t(n));
}

void setInput(const char* text, int length) {
    ZMStr* s = inputText();
    ZMStrAssignN(s, text, length);
    // inplen is taken from the stored string and not from the argument, so the two agree even if
    // the text was cut.
    level().inplen = uint16_t(strLength(s));
}

int exitLogic() {
    const LSL* l = lsl();
    // A level without an LS or control block gives 0, which runLogic passes over; the exit then
    // counts as allowed.
    const Lscb* cb = l ? lsControlBlock(l->curls) : nullptr;
    return cb ? cb->values[3] : 0;
}

// Runs the LS's exit logic at logic point 77: false when the logic refused the exit (stay on the
// field, the key stack emptied).
bool runExitLogic() {
    // Cleared first, so that only a refusal made during this run is seen afterwards. With no exit
    // logic the bit stays off and the exit goes ahead.
    setBit(SB_ABORT_EXIT, false);
    runLogic(exitLogic(), 77);
    if (!bit(SB_ABORT_EXIT)) return true;
    setBit(kStayOnField, true);
    fnkStackClear();
    return false;
}

// Block 0 or below does nothing and leaves logicPoint as it was. Otherwise the field current
// before the call is selected again afterwards, because the logic may have selected another one;
// where the pass goes next is steered through retfld instead.
void runLogic(int block, int point) {
    if (block <= 0) return;
    fnl& f = level();
    const int fld = f.curfld;
    threadContext().logicPoint = point;
    logic(block);
    fldSelect(fld);
}

int hdrlast() { return tPass.hdrlast; }

}  // namespace fieldpass

int fldIsNumeric() {
    uint16_t header = 0;
    // The order matters: header holds the slot's type only once fieldValue has found a variable.
    return fieldValue(&header) && (header & kSlotTypeMask) == kSlotTypeNumber ? 1 : 0;
}

// Keeps the last value1 characters. With value1 6, "12345678" becomes "345678". Shorter input, or
// a width of 0, is left alone.
void inpTimeRight() {
    fnl& f = level();
    const FldSpec* fs = spec();
    if (!fs) return;
    ZMStr* s = inputText();
    const int keep = fs->value1;
    const int n = strLength(s);
    if (keep <= 0 || n <= keep) return;
    // Source and target overlap when less than half is cut off, so this must be memmove.
    memmove(strText(s), strText(s) + (n - keep), size_t(keep));
    strSetLength(s, keep);
    f.inplen = uint16_t(keep);
}

// retfld names the field to continue after, not the one to go to. With retfld equal to curfld the
// pass moves on by one; with curfld 5 and retfld 2 it goes back to field 3. Logic redirects the
// pass by changing retfld.
void inpNextField(int prev) {
    fnl& f = level();
    LSL* l = lsl();
    if (!l) return;
    // The logic sent the pass back to the very field this visit began with, which could repeat
    // without end, so the loop check is called for that case.
    if (l->retfld < f.curfld && prev == l->retfld + 1) inpLoopCheck();
    const int hdrlast = tPass.hdrlast;
    if (f.curfld == hdrlast && l->retfld == hdrlast) l->lastvis = uint8_t(f.curfld);
    // maxfld is the highest field left so far. The visit uses it to tell a first arrival from a
    // return to an earlier field.
    if (f.curfld > l->maxfld) l->maxfld = f.curfld;
    if (bit(SB_FLD_FLAG_A)) dpflds(f.curfld, l->retfld, 0);
    int next = l->retfld + 1;
    // Arriving at the last header field makes the header pending again, which spchar consults for
    // end-of-data and for record browsing.
    if (next == hdrlast) setBit(SB_HEADER_PENDING, true);
    const Lscb* cb = lsControlBlock(l->curls);
    const int first = cb && cb->layout[0] ? cb->layout[0] : 1;
    // A step to before the first field goes to the later of first and lastvis: with first 3 and
    // next 1, a lastvis of 5 leads to field 5 and a lastvis of 0 to field 3.
    if (next < first) next = first > l->lastvis ? first : l->lastvis;
    // next may lie beyond the last field. It is not limited here; the visit sees it and goes on to
    // writing.
    fldSelect(next);
}

// Record browsing: the LS's first file read forwards (NEXT) or backwards (PREV) from the key
// of the fields. 0 stay, 2 read the field again, 3 the record changed.
static int browse(bool next) {
    // The key is built and read first, and the step to the neighbour starts from there. After a
    // record is found the lookups and the display are refreshed, and retfld is set so that the
    // pass continues behind the header.
    fnl& f = level();
    LSL* l = lsl();
    int first = 0, end = 0;
    currentLsFiles(&first, &end);
    FCB* fcb = cycleSelectFile(first);
    // Browsing is refused when the file's key field lies before the current field, as well as when
    // there is no file.
    if (!fcb || fcb->keyfld < f.curfld) {
        ERRSysError(33);
        setBit(kStayOnField, true);
        return 0;
    }
    dioMakeKey();
    // Cleared before the read, so that the tests below speak about this read and not an earlier
    // one.
    setBit(SB_END_OF_DATA, false);
    const int kind = fcb->rcb.ftype;
    // SQL kinds cannot be read backwards here, so PREV is refused before any read.
    if (!next && isSqlKind(kind)) {
        ERRSysError(136);
        setBit(kStayOnField, true);
        return 0;
    }
    int got;
    // If a record with the exact key exists, the neighbour is read from it; otherwise the read
    // starts from the key's position. For kinds 16 and 26 the second way is not open to PREV.
    if (dioRead(0) >= 0 && !bit(SB_END_OF_DATA)) {
        got = dioReadNext(next ? 1 : 0);
    } else {
        if (!next && (kind == 16 || kind == 26)) {
            ERRSysError(136);
            setBit(kStayOnField, true);
            return 0;
        }
        setBit(SB_END_OF_DATA, false);
        got = dioReadStart(next ? 1 : 0);
    }
    fldSelect(f.curfld);
    if (got < 0 || bit(SB_END_OF_DATA)) {
        // The failed read must leave no end-of-data state behind, or it would show up in later
        // tests of the bit. The field is kept and the user gets error 34.
        setBit(SB_END_OF_DATA, false);
        fcb->rcb.rflags &= uint8_t(~0x80);
        ERRSysError(34);
        setBit(kStayOnField, true);
        return 0;
    }
    afterRead();
    // Zeroed so that a lock found below comes from these lookups and not from an earlier file
    // call.
    fileLayer().filerrno = 0;
    const int fld = f.curfld;
    lookupAll();
    fldSelect(fld);
    // Tested after each of the two lookup runs, because the second may overwrite the first one's
    // error.
    bool locked = fileLayer().filerrno == FS_ELOCKED;
    setBit(SB_SYSPASS, true);
    lookupFrom(fld);
    fldSelect(fld);
    locked = locked || fileLayer().filerrno == FS_ELOCKED;
    dpflds(fld, l->lastfld, 0);
    fldSelect(fld);
    // SB_SYSPASS covers the second lookup run and the display; both this return and the normal end
    // have to switch it off again.
    if (locked) {
        setBit(SB_SYSPASS, false);
        return 2;
    }
    if (bit(kPositioning)) {
        l->retfld = int16_t(fld);
        posPass();
    }
    setBit(SB_HEADER_PENDING, false);
    setBit(SB_SYSPASS, false);
    // The header counts as done: with retfld on its last field, the next step leads to the first
    // field behind it.
    l->retfld = int16_t(tPass.hdrlast);
    l->lastvis = uint8_t(tPass.hdrlast);
    return 3;
}

// The result tells inpfld how to go on: 0 visit, 2 input again without a new visit, 3 record
// changed, 4 end the pass, other values write. The argument is 1 after a key that ended an input
// and 0 after one taken from the key stack; it is only handed on to nxtfld.
int spchar(int stacked) {
    fnl& f = level();
    LSL* l = lsl();
    trace(TR_AREA_CRT * 16 + 9, "spchar: entry, crtbits %x\n", unsigned(crtbits()));
    if (!l) return 4;
    const Lscb* spec = lsControlBlock(l->curls);
    const bool b10 = spec && (spec->object.flagWord & kEodLeavesHeader);
    const int hdrlast = tPass.hdrlast;
    // Leaving the LS: 4 if the exit logic agrees, 2 if it refused, which puts the user back in the
    // field.
    auto exit = [&] {
        setBit(SB_CYCLE_STARTED, false);
        return runExitLogic() ? 4 : 2;
    };
    // Field movement through nxtfld. While SB_EODEXIT is set without code 99, results other than 0
    // and 2 become 1, which sends inpfld to its write step.
    auto movement = [&] {
        const int r = nxtfld(stacked, b10);
        if (bit(SB_EODEXIT) && r != 0 && r != 2 && !bit(SB_EXIT_CODE_99)) {
            setBit(SB_HEADER_PENDING, true);
            return 1;
        }
        return r;
    };
    // Behind the header of a paging LS a cancel without end-of-data is rejected with error 216, so
    // the checks further down see only other keys there.
    const bool inPaging = bit(SB_PAGING) && f.curfld > hdrlast;
    if (inPaging) {
        if (bit(SB_CANCEL) && !bit(SB_EOD)) {
            ERRSysError(216);
            setBit(kStayOnField, true);
            fnkStackClear();
            return 2;
        }
        if (bit(SB_EOD)) setBit(SB_HEADER_PENDING, false);
    }
    // End-of-data is tested before cancel because it can turn into one. With the header pending it
    // is an exit; behind the header, or with b10 or SB_EODEXIT, the exit logic runs and the pass
    // moves on.
    if (bit(SB_EOD)) {
        if (bit(SB_HEADER_PENDING) && !b10) return exit();
        if (f.curfld > hdrlast || b10 || bit(SB_EODEXIT)) {
            if (!runExitLogic()) return 2;
            return movement();
        }
        // What is left is end-of-data inside a header no longer pending. It is changed into a
        // cancel and so also has to pass the kNoCancel test below.
        setBit(SB_EOD, false);
        setBit(SB_CANCEL, true);
    } else if (!bit(SB_CANCEL)) {
        if (bit(SB_FORWTAB)) {
            setBit(SB_HEADER_PENDING, false);
            return movement();
        }
        if (bit(SB_BACKTAB)) return fldBack();
        if (bit(SB_HELP)) {
            ERRHelpMessage();
            return 2;
        }
        // Record browsing needs a pending header, a mode other than 0, no paging, no key already
        // read and at least one file. When one of these is missing, the key ends in error 33.
        if ((bit(SB_NEXT) || bit(SB_PREV)) && !bit(SB_PAGING) && l->dmode != 0 && bit(SB_HEADER_PENDING) &&
            !bit(SB_KEY_READ) && lsHasFiles())
            return browse(bit(SB_NEXT));
        ERRSysError(33);
        setBit(kStayOnField, true);
        return 0;
    }
    // Reached by a cancel, or by an end-of-data turned into one. A refused cancel also empties the
    // key stack, so that queued keys do not run on as if it had worked.
    if (bit(kNoCancel)) {
        ERRSysError(51);
        setBit(kStayOnField, true);
        fnkStackClear();
        return 2;
    }
    return exit();
}

// Runs the pass as a loop of steps. A field goes from Visit through Input and Display to Next or
// Keys, where inpNextField picks the following one. The last header field leads to EndOfHeader and
// Mode, a field number past lastfld to Write, and End is the one way out of the loop. Without an
// LS or control block nothing happens.
void inpfld() {
    fnl& f = level();
    LSL* l = lsl();
    if (!l) return;
    const Lscb* cb = lsControlBlock(l->curls);
    if (!cb) return;
    PassState saved = tPass;
    tPass = PassState{};
    // A destructor does the restoring, so it also happens on the return deep inside the loop. It
    // puts back the outer pass's state and the after-input block that the input step changes.
    struct Restore {
        PassState& target;
        PassState kept;
        int block;
        ~Restore() {
            target = kept;
            lgcSeamControl().afterInputBlock = block;
        }
    } restore{tPass, saved, lgcSeamControl().afterInputBlock};

    const int firstField = cb->layout[0] ? cb->layout[0] : 1;
    tPass.hdrlast = hdrlastOf(*l);
    inpResetFields(0, l->lastfld);
    fldSelect(firstField);
    setBit(kPassActive, true);
    l->phase = 3;
    setBit(SB_HEADER_PENDING, true);

    Step step = Step::Visit;
    // With no header fields to visit and a mode other than 0, the pass starts at the end of the
    // header, so that lookups and the mode's action still take place.
    if (l->dmode == 0 || tPass.hdrlast >= firstField) {
        l->maxfld = 0;
        for (int n = firstField; n <= l->lastfld; ++n) {
            FldSpec* fs = fieldSpec(n);
            // Forgets that fields were entered in an earlier pass, except for those with flags[0]
            // bit 0x40.
            if (fs && !(fs->flags[0] & 0x40)) fs->inputState &= uint8_t(~kEntered);
        }
        fldSelect(firstField);
    } else {
        // Puts the header's end just before the first field. With first 3 both hdrlast and retfld
        // become 2, so inpNextField then goes to field 3.
        tPass.hdrlast = firstField - 1;
        l->retfld = int16_t(tPass.hdrlast);
        step = Step::EndOfHeader;
    }

    int prev = f.curfld;
    bool skipHeaderCheck = false;
    std::string keptInput;
    bool keepInput = false;
    for (;;) {
        switch (step) {
            case Step::Visit: {
                if (f.curfld > l->lastfld) {
                    step = Step::Write;
                    break;
                }
                prev = f.curfld;
                skipHeaderCheck = false;
                tPass.changeCheck = false;
                setBit(SB_DESELECT, false);
                setBit(SB_INPUT_IN_PROGRESS, false);
                fldSelect(f.curfld);
                // The embedded LS may move the current field or leave a parentClick behind. Both
                // are tested after the call; a click ends the pass by way of the write step.
                if (flag(1, 0) && lsHasEmbedded()) {
                    callEmbeddedLs();
                    const Lscb* now = lsControlBlock(l->curls);
                    if (f.curfld > l->lastfld || (now && now->object.parentClick)) {
                        step = Step::Write;
                        break;
                    }
                    fldSelect(f.curfld);
                }
                setBit(SB_FIELD_MOVED, false);
                setInput("", 0);
                setCrtbits(0);
                if (ZMNum* n = sysVarNum(SV_XOFSET)) ZMNumSetZero(n);
                const bool candidate = !clientFiltered();
                // A field left out is at most displayed. It goes on to Next and not to Keys, so
                // the end of the header is still noticed when this is the last header field.
                if (!candidate || flag(3, 11)) {
                    if (candidate && !flag(3, 13)) dpfld();
                    l->retfld = f.curfld;
                    step = Step::Next;
                    break;
                }
                // -1 marks "not set". If the before-input logic stores a field number, the input
                // is skipped, queued keys are dropped and the pass goes where the logic said,
                // without taking this field as the header's end.
                l->retfld = -1;
                runLogic(fldBeforeInputLogic(*spec()), 10);
                if (flag(3, 12)) setBit(SB_INPUT_IN_PROGRESS, true);
                if (l->retfld >= 0) {
                    fnkStackClear();
                    skipHeaderCheck = true;
                    step = Step::Keys;
                    break;
                }
                l->retfld = f.curfld;
                const bool gui = guiClientActive();
                // Fields that take no input in this mode go to DisplayLogic rather than Display,
                // so the header stays pending: nothing has been entered yet.
                if (flag(1, 5) || (flag(1, 4) && (l->dmode == 1 || l->dmode == 3)) ||
                    (gui && flag(3, 8) && !bit(SB_EMPTY_KEYS_ON_RESUME))) {
                    if (flag(1, 5) && flag(3, 12)) setBit(SB_INPUT_IN_PROGRESS, false);
                    step = Step::DisplayLogic;
                    break;
                }
                // Passed over only on a first arrival, since curfld is above maxfld just then. An
                // empty field with word 1 bit 3 is still offered for input.
                if (flag(3, 0) && f.curfld > l->maxfld && bit(SB_CYCLE_STARTED) && (!fldempty() || !flag(1, 3))) {
                    step = Step::Display;
                    break;
                }
                // A field that already has a value is passed over; an empty one is marked as
                // entered and offered for input.
                if (flag(3, 9) && !flag(3, 10)) {
                    if (!fldempty()) {
                        step = Step::DisplayLogic;
                        break;
                    }
                    spec()->inputState |= kEntered;
                    uint16_t header = 0;
                    if (unsigned char* h = slotHeader(fieldValue(&header)))
                        putUint16(h, uint16_t(getUint16(h) & ~0x0200));
                }
                if (flag(1, 7) && !(fieldType() == 'r' && propertyFlag2())) dpfld();
                // The value before the input is kept, so that a change can be reported once the
                // input has ended.
                if (gui) {
                    tPass.saved = valueBytes();
                    tPass.changeCheck = true;
                }
                step = Step::Input;
                break;
            }
            case Step::Input: {
                FldSpec* fs = spec();
                // The interpreter holds this block back after a key unless it checks the input.
                lgcSeamControl().afterInputBlock = fldAfterInputLogic(*fs);
                if (fnkStackCount() == 0 && !propertyFlag2()) dpfldchk();
                f.fldcol = uint16_t((fs->line << 8 | fs->column) + (flag(2, 0) ? 0 : l->rowoff));
                f.fldwidth = fs->value1;
                if (flag(2, 7)) {
                    const GlobalStructure* gs = threadContext().pGS;
                    const int columns = gs && gs->term.columns > 0 ? gs->term.columns : 80;
                    // Room left on the line, less one for each frame column. With 80 columns, no
                    // frame, column 10 and value1 20 this is 81 - 10 - 20 = 51; a negative result
                    // becomes 0.
                    const int w = columns + 1 - int(bit(SB_FRAME_COLUMN)) - int(bit(SB_FRAME_COLUMN_RIGHT)) -
                                  fs->column - fs->value1;
                    f.fldwidth = uint16_t(w > 0 ? w : 0);
                }
                if (bit(SB_HEADER_PENDING)) l->firstfld = uint8_t(f.curfld);
                const bool wideDate = fieldType() == 'e' && bit(SB_WIDE_DATES);
                // Eight characters are accepted whatever the field's own width; inpTimeRight cuts
                // a full eight back to value1 after the input.
                if (wideDate) f.fldwidth = 8;
                threadContext().logicPoint = 236;
                if (threadContext().debuggerAttached) zanDbgCheckBreak(kFieldInputDebugEvent, nullptr);
                // Repeated here because this step is also entered without a visit, when old text
                // and key bits would still be set.
                setInput("", 0);
                setCrtbits(0);
                crtin(1);
                fldSelect(f.curfld);
                // Has to follow crtin directly, before inputText is used, because the buffer may
                // hold raw text until then.
                takeFieldInput();
                if (wideDate && f.inplen == 8) inpTimeRight();
                setBit(SB_INPUT_IN_PROGRESS, false);
                if (flag(2, 13)) setBit(SB_EMPTY_KEYS_ON_RESUME, false);
                const int crt = crtbits();
                if ((crt & 0x7F) != 0 || fieldType() == '~') {
                    // A key ended the input.
                    if (!typeIn("lr~")) {
                        // The change is reported before spchar, whose exit logic or field movement
                        // may leave this field.
                        if (tPass.changeCheck && valueBytes() != tPass.saved) prpValueChanged(f.curfld);
                        dpfldchk();
                    }
                    setBit(SB_SCREEN_WRITTEN, false);
                    // A result of 2 returns to the input without running the before-input logic
                    // again; 0 goes through the whole visit.
                    const int r = spchar(1);
                    if (r == 2) step = Step::Input;
                    else if (r == 3) step = Step::Mode;
                    else if (r == 4) step = Step::End;
                    else if (r != 0) step = Step::Write;
                    else step = Step::Visit;
                    break;
                }
                if (crt & 0x80) {
                    // A field with word 1 bit 3 cannot be skipped this way when something was
                    // typed or when it is empty; it gets error 52 and is visited again.
                    if (flag(1, 3) && f.canceladd != 1 && (f.inplen > 0 || fldempty())) {
                        ERRSysError(52);
                        fnkStackClear();
                        setBit(kStayOnField, true);
                        step = Step::Visit;
                        break;
                    }
                    if (f.canceladd == 1) {
                        fnkStackClear();
                        setBit(kStayOnField, true);
                        f.canceladd = 0;
                        step = Step::Visit;
                        break;
                    }
                    // Nothing typed: the variable keeps its value, and the checks and the
                    // after-input logic are left out.
                    if (f.inplen == 0) {
                        step = Step::Display;
                        break;
                    }
                }
                const int validation = fs->value32;
                if (flag(1, 8) && (validation == 0 || validation == 1008) && checkNumber() != 0) {
                    step = Step::Visit;
                    break;
                }
                // Pads short text to the field's width: "AB" with value1 5 grows to 5 characters.
                // Empty input is not padded, so it still counts as nothing typed.
                if (!flag(1, 8) && fs->fieldByte && f.inplen > 0 && f.inplen < fs->value1) {
                    ZMStrPadJust(inputText(), f.inplen, fs->value1, fs->fieldByte);
                    f.inplen = uint16_t(strLength(inputText()));
                }
                // Cleared here so that the tests below see only errors raised by this input's
                // validation or its logic.
                setBit(SB_ERROR, false);
                if (validation) {
                    lgcInputCheck(validation);
                    fldSelect(f.curfld);
                }
                // The after-input logic.
                const bool flag2 = propertyFlag2();
                // True when none of the low seven key bits is set; 0x80 may be on or off. The
                // validation may have changed the bits since the test above, so they are read
                // anew.
                const int onlyBit7 = (crtbits() & 0x7F) == 0;
                if ((!flag2 || (fs->runWords[0] == 0 && onlyBit7)) && !bit(SB_ERROR) && fldAfterInputLogic(*fs)) {
                    // For this kind of field the typed text is put aside, and it comes back if the
                    // logic leaves the input empty.
                    keepInput = fieldType() == 'r' && fs->runWords[1] == 0 && flag2;
                    if (keepInput) keptInput.assign(strText(inputText()), size_t(strLength(inputText())));
                    // The logic sees the typed text as $INPUT and may change it.
                    ZMStr* logicInput = lstrInput();
                    if (logicInput) ZMStrAssignN(logicInput, strText(inputText()), strLength(inputText()));
                    runLogic(fldAfterInputLogic(*fs), 64);
                    if (logicInput) setInput(strText(logicInput), strLength(logicInput));
                    fs = spec();
                    if (keepInput && strLength(inputText()) == 0) setInput(keptInput.data(), int(keptInput.size()));
                }
                // Stays on the field. After an error nothing is stored; in the other case the
                // input is assigned first. Queued keys are dropped, as they were meant for what
                // comes after this field.
                if (bit(SB_ERROR) ||
                    (flag2 && fs->runWords[0] == 0 && onlyBit7 && !(fieldType() == 'r' && fs->runWords[1]))) {
                    fs->runWords[0] = 0;
                    if (!bit(SB_ERROR)) assignInput();
                    l->retfld = f.curfld;
                    fnkStackClear();
                    if (tPass.changeCheck && valueBytes() != tPass.saved) prpValueChanged(f.curfld);
                    step = guiClientActive() && flag(3, 8) ? Step::DisplayLogic : Step::Input;
                    break;
                }
                fs->runWords[0] = fs->runWords[1] = fs->runWords[2] = 0;
                if ((crtbits() & 0x7F) == 0) {
                    // The client's own data, else what was typed; nothing typed (inplen 0) keeps
                    // the variable as it was.
                    const bool taken = guiClientActive() && guiFldInput(f.curfld);
                    uint16_t header = 0;
                    unsigned char* v = fieldValue(&header);
                    // inptxt cannot hold a text wider than kShortMax, so such a field is not
                    // assigned from it, which would cut the value.
                    const bool longText =
                        flag(3, 15) && fs->value1 > kShortMax && (header & kSlotTypeMask) != kSlotTypeNumber;
                    if (!taken && f.inplen > 0 && !longText) assignInput();
                    // A variable that received data is no longer null. System variables have no
                    // header here, so only the change notice applies to them.
                    if (v && (taken || f.inplen > 0)) {
                        if (unsigned char* h = slotHeader(v)) putUint16(h, uint16_t(getUint16(h) & ~kSlotNull));
                        prpVarChanged(v);
                    }
                }
                step = Step::Display;
                break;
            }
            case Step::Display:
                // The one difference from DisplayLogic: a field that was input, or accepted as it
                // stood, ends the pending state of the header.
                setBit(SB_HEADER_PENDING, false);
                [[fallthrough]];
            case Step::DisplayLogic: {
                const FldSpec* fs = spec();
                if (fs->value2) {
                    // Set before the logic and tested after it: if the bit is still on, this field
                    // becomes lastvis; logic that clears it prevents that.
                    setBit(SB_DISPLAY_LOGIC, true);
                    runLogic(fs->value2, 68);
                    if (bit(SB_DISPLAY_LOGIC)) l->lastvis = uint8_t(f.curfld);
                    setBit(SB_DISPLAY_LOGIC, false);
                }
                if (!bit(kEditorActive) && !flag(1, 1) && !typeIn("l~")) dpfldchk();
                step = Step::Next;
                if (!lsHasFiles()) break;
                if (bit(SB_DESELECT)) {
                    skipHeaderCheck = true;
                    step = Step::Keys;
                    break;
                }
                // Only fields up to the last key field can change which records are looked up, so
                // later fields skip the lookups.
                if (f.curfld <= int(cb->keyLast)) {
                    const int fld = f.curfld;
                    // Cleared first, so that a cancel seen after the lookups was raised by them;
                    // it ends the pass without writing.
                    setBit(SB_CANCEL, false);
                    lookupAll();
                    fldSelect(fld);
                    if (bit(SB_CANCEL)) {
                        setBit(SB_CANCEL, false);
                        step = Step::End;
                        break;
                    }
                    if (bit(SB_ERROR)) {
                        fnkStackClear();
                        skipHeaderCheck = true;
                        step = Step::Keys;
                    }
                }
                break;
            }
            case Step::Next:
                // The end of the header is recognised here and only for a regular step, not after
                // a redirect or an error. In mode 0 the pass simply runs on to the next field.
                if (!skipHeaderCheck && f.curfld == tPass.hdrlast) {
                    setBit(SB_CYCLE_STARTED, true);
                    l->lastvis = uint8_t(f.curfld);
                    if (l->dmode != 0) {
                        step = Step::EndOfHeader;
                        break;
                    }
                }
                [[fallthrough]];
            case Step::Keys: {
                step = Step::Visit;
                bool repeat = false;
                // Queued keys wait while the field takes no input in this mode; they are kept for
                // a later field or for the write step.
                if (fnkStackCount() > 0 && !fnkStackDrained() && !flag(1, 5) && !(flag(1, 4) && l->dmode != 0)) {
                    uint8_t id = 0;
                    fnkStackPop(&id);
                    f.exitkey = id;
                    setFnkey(id);
                    setInput("", 0);
                    setCrtbits(0);
                    const int r = procfky(1);
                    fldSelect(f.curfld);
                    if (r == 1 && crtbits()) {
                        setBit(SB_RESUME_FIELD, true);
                        setBit(SB_SCREEN_WRITTEN, false);
                        const int s = spchar(0);
                        setBit(SB_RESUME_FIELD, false);
                        // The key has already settled the current field, so inpNextField must not
                        // move it once more.
                        if (s == 0) break;
                        if (s == 4) {
                            step = Step::End;
                            break;
                        }
                        if (s == 2) {
                            clearExitCodes();
                            step = Step::Input;
                            break;
                        }
                        // Result 3 falls through to inpNextField, which starts from the retfld
                        // that browse set to the header's end.
                        if (s != 3) {
                            clearExitCodes();
                            step = Step::Write;
                            break;
                        }
                    } else if (r == 2 || r == 4) {
                        // The field is read again only if retfld still points to it. If the key's
                        // work moved retfld, the remaining keys are dropped and the pass follows
                        // the move.
                        if (l->retfld == f.curfld) repeat = true;
                        else fnkStackClear();
                    }
                }
                if (repeat) {
                    step = Step::Input;
                    break;
                }
                inpNextField(prev);
                break;
            }
            case Step::EndOfHeader: {
                // The lookups and the display below may change retfld and the selected field, so
                // both are kept and put back.
                const int16_t kept = l->retfld;
                const int fld = f.curfld;
                if (int(cb->keyLast) >= tPass.hdrlast) {
                    setBit(SB_SYSPASS, true);
                    lookupFrom(tPass.hdrlast);
                }
                // A paging LS does not get its fields behind the header displayed here; other LSs
                // show them now, before they are visited.
                if (!pagingLs()) {
                    setBit(SB_SYSPASS, true);
                    dpflds(tPass.hdrlast + 1, l->lastfld, 0);
                }
                setBit(SB_SYSPASS, false);
                l->retfld = kept;
                fldSelect(fld);
                step = Step::Mode;
                break;
            }
            case Step::Mode:
                clearExitCodes();
                if (bit(kPositioning) && (l->dmode == 3 || (l->dmode == 2 && !bit(SB_WINDOW)))) {
                    posPass();
                    // Positioning that did not end with end-of-data finishes the pass without
                    // writing.
                    if (!bit(SB_EOD)) {
                        setBit(SB_CYCLE_STARTED, false);
                        step = Step::End;
                        break;
                    }
                }
                // Mode 2 asks for confirmation unless SB_NO_CONFIRM is set; a "no" sets cancel and
                // nothing is written. Mode 3 writes at once without visiting the data fields.
                // Other modes go on to the fields behind the header.
                if (l->dmode == 2) {
                    if (!bit(SB_NO_CONFIRM) && !confirmDelete()) {
                        setBit(SB_CANCEL, true);
                        step = Step::End;
                        break;
                    }
                    step = Step::Write;
                } else if (l->dmode == 3) {
                    step = Step::Write;
                } else {
                    skipHeaderCheck = true;
                    step = Step::Keys;
                }
                break;
            case Step::Write:
                // The next key was queued while the field took no input. An end mark empties the
                // stack; another key goes back on it with its origin reduced to 1 or 2.
                if (fnkStackCount() > 0 && (flag(1, 5) || (l->dmode == 1 && flag(1, 4)))) {
                    uint8_t id = 0;
                    const int from = fnkStackPop(&id);
                    if (id == kEndOfSequence) fnkStackClear();
                    else fnkStackPush(id, from == 1 ? 1 : 2);
                }
                // The phase is 3 during the input, 4 while the records are written and 1
                // afterwards.
                l->phase = 4;
                writeAll();
                l->phase = 1;
                // A field the pass stayed on is behind it now. The paging area is the LS's own
                // paging option with curfld past the header; that option stays, for the LS's
                // commit point after the pass reads it.
                setBit(kStayOnField, false);
                step = Step::End;
                break;
            case Step::End: {
                l->phase = 1;
                setBit(kPassActive, false);
                // Fetched anew because the click may have been recorded during the pass. The older
                // queue is emptied, the click is pushed together with an end mark, and parentClick
                // is zeroed so that it is handed on only once.
                Lscb* now = lsControlBlock(l->curls);
                if (now && now->object.parentClick) {
                    fnkStackClear();
                    fnkStackPush(now->object.parentClick, 2);
                    fnkStackPush(kEndOfSequence, 2);
                    now->object.parentClick = 0;
                }
                return;
            }
        }
    }
}
