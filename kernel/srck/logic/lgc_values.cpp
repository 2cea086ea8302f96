// The value built-ins (kernel/srck/logic/lgc_values.h).
#include "kernel/srck/logic/lgc_values.h"

#include <stdio.h>
#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/wide_text.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/editmask.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/num_arith.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/srck/values/strops.h"
#include "kernel/srck/values/value_work.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// Runs the value built-ins of the logic interpreter: lgcValueBuiltin takes a code and hands it to
// the group function for conversions, pictures, numbers, lengths and searches, strings, or null
// marks and switch bits. These fetch arguments mostly through arg, turn them into the form they
// need with textOf, numberOf or intArg, and leave results in @SACC, @NACC or the double-byte
// result register. Texts converted on the way sit in the shared work buffers, so two that are
// alive together need different buffer numbers. An argument may itself be @SACC or @NACC, which is
// why sources are read or copied before a result is written. The TOKEN built-in also keeps its
// scan position in the shared work between calls.
enum Code : int {
    kCdate = 0, kConv = 1, kFrac = 6, kIndex = 7, kInt = 8, kLen = 9, kMax = 10, kMean = 11, kMin = 12,
    kPic = 14, kRem = 15, kPrecision = 16, kRound = 17, kSubstr = 20, kAscii = 24, kChar = 25,
    kEbcdic = 26, kOrd = 27, kBitOn = 36, kBitOff = 37, kCtime = 38, kAlpha = 41, kAlphaVal = 42,
    kNumeric = 43, kWidePic = 45, kWideVal = 46, kSetNull = 57, kIsNull = 58, kIndexNls = 73,
    kLenNls = 74, kLenScreen = 75, kPropGet = 87, kPropSet = 88, kMl = 92,
};

constexpr int kCurrentLsOption = 0x80;  // bit 7 of the LS's first flag byte
// The value kind of a slot header without its constant bit.
constexpr uint16_t kSlotKind = kSlotTypeMask & ~kSlotConstant;

// Looked up through the thread context at each call, so callers work on the level that is current
// at that moment.
fnl& level() { return threadContext().pGS->fnl; }

// kString is also the fallback: whatever is neither a number nor double-byte is handled as a plain
// string.
enum class Kind { kString, kWide, kNumber };
// One fetched argument: type keeps the slot's whole type word, flag bits included, while kind is
// the reduced choice the built-ins branch on. The pointer goes to the live value, not to a copy.
struct Arg {
    unsigned char* p;
    uint16_t type;
    Kind kind;
};
// Fetches argument n, counted from 1. The fetch leaves the slot type in the level's curtype, so it
// must be read before another argument is fetched. With shortForm set, a long-form string ends the
// logic here, and callers may then rely on a short string's limit of 250 characters.
Arg arg(int n, bool shortForm = false) {
    unsigned char* p = shortForm ? lgcShortArg(n) : lgcGetArg(n);
    const uint16_t type = level().curtype;
    const uint16_t t = type & kSlotKind;
    Kind kind = Kind::kString;
    // @NACC is recognised by its address ahead of the slot type, so it counts as a number whatever
    // curtype holds.
    if (p == reinterpret_cast<unsigned char*>(sysNacc()) || t == kSlotTypeNumber) kind = Kind::kNumber;
    else if (t == kSlotTypeWide) kind = Kind::kWide;
    // A long-form string where a short one is required (whatever its slot says).
    if (shortForm && kind == Kind::kString && strIsLong(reinterpret_cast<const ZMStr*>(p))) lgcAbort();
    return {p, type, kind};
}
// S, W and N reinterpret the pointer without a check; the caller has to know the kind first.
const ZMStr* S(const Arg& a) { return reinterpret_cast<const ZMStr*>(a.p); }
const ZMWStr* W(const Arg& a) { return reinterpret_cast<const ZMWStr*>(a.p); }
const ZMNum* N(const Arg& a) { return reinterpret_cast<const ZMNum*>(a.p); }

// A view into the string itself: it holds as long as the string is neither changed nor freed. A
// null text pointer gives length 0.
ByteText bytesOf(const ZMStr* s) {
    const char* t = strText(s);
    return {reinterpret_cast<const unsigned char*>(t), t ? strLength(s) : 0};
}

// The text of any argument: a string's own, a converted one in work buffer `buffer`.
ByteText textOf(const Arg& a, int buffer) {
    // Plain strings are returned in place at their full length, long ones included; the buffer is
    // used just for numbers and double-byte values, whose text is at most 250 characters.
    if (a.kind == Kind::kString) return bytesOf(S(a));
    // A second call with the same buffer number overwrites the first text. Callers holding two
    // texts therefore pass 0 and 1.
    unsigned char* out = valueWork().work[buffer];
    ZMStrBuffer<250> t;
    if (a.kind == Kind::kNumber) Ntos(N(a), t.get());
    else ZMWStrToStr(W(a), t.get());
    const int n = strLength(t.get());
    memcpy(out, strText(t.get()), size_t(n));
    return {out, n};
}

// The number of any argument (texts converted into `work`).
const ZMNum* numberOf(const Arg& a, ZMNum* work) {
    // A number comes back as a pointer to the argument itself and leaves work untouched; other
    // kinds come back as work. A caller that reuses work for the next argument must copy the first
    // result out beforehand, as REM does.
    if (a.kind == Kind::kNumber) return N(a);
    ZMStrBuffer<250> t;
    if (a.kind == Kind::kWide) {
        ZMWStrToStr(W(a), t.get());
        stoN(t.get(), work);
    } else {
        stoN(S(a), work);
    }
    return work;
}
int intArg(int n) {
    ZMNumBuffer<22> work;
    return Ntoi(numberOf(arg(n), work.get()));
}

// Puts n bytes into @SACC and returns it, or null when there is none. The copy has to be finished
// before lstrSaccReset, which would otherwise disturb a source lying in @SACC.
ZMStr* resultText(const unsigned char* bytes, int n) {
    // Built from a copy: the source may be @SACC itself.
    static thread_local unsigned char copy[kStrWorkBuffer];
    // Longer results are cut to the work buffer's size, which is also the size of the copy.
    if (n > kStrWorkBuffer) n = kStrWorkBuffer;
    if (n > 0) memmove(copy, bytes, size_t(n));
    ZMStr* sacc = lstrSaccReset();
    if (!sacc) return nullptr;  // a session without its system variables
    lstrAssignN(sacc, reinterpret_cast<const char*>(copy), n);
    // Asked for again instead of returning sacc, because a result over 250 characters switches
    // @SACC to its long work string.
    return lstrSacc();
}
ZMStr* resultText(ByteText t) { return resultText(t.bytes, t.length); }
void resultNumber(const ZMNum* n) { ZMNumMove(sysNacc(), n); }
void resultInt(int v) { itoN(v, sysNacc()); }
ZMWStr* wideResult() {
    GlobalStructure* gs = threadContext().pGS;
    // Without a result register of its own, the session gets the fallback buffer in the global
    // structure, and keeps it for later calls.
    if (!gs->rsltwstr) gs->rsltwstr = reinterpret_cast<ZMWStr*>(gs->wideResultFallback);
    return gs->rsltwstr;
}

// A text into a double-byte value by the session code set, from bytes.
void widen(ByteText t, ZMWStr* out) {
    // Two header bytes and 250 characters, a full short string; input beyond 250 bytes is dropped
    // before the conversion.
    unsigned char buffer[2 + 250];
    ZMStr* s = strInitShort(buffer, 250);
    lstrAssignN(s, reinterpret_cast<const char*>(t.bytes), t.length < 250 ? t.length : 250);
    ZMStrToWStr(s, out);
}

// The trace condition of the switch-bit built-ins: the logic area at 5, the user area at 4.
int traceCode() {
    const int* levels = TrLevels();
    // The trace code packs area and level into one number, area times 16 plus level: an area
    // numbered 3 at level 5 would give 53.
    return levels[TR_AREA_LOGIC] >= 5 ? TR_AREA_LOGIC * 16 + 5 : TR_AREA_USER * 16 + 4;
}

// CONV, CDATE and CTIME work in both directions and choose by the argument's kind: a number
// becomes text in @SACC, a text becomes a number in @NACC.
void conversions(int code) {
    const int count = lgcArgCount();
    ZMNumBuffer<22> work;
    switch (code) {
    case kConv: {
        const Arg a = arg(1);
        if (a.kind == Kind::kNumber) {
            ZMStrBuffer<250> t;
            Ntos(N(a), t.get());
            resultText(bytesOf(t.get()));
        } else {
            // A plain string is fetched a second time in short form, so that a long one ends the
            // logic instead of being converted. A double-byte value is fetched again as it was.
            const Arg s = arg(1, a.kind == Kind::kString);
            resultNumber(numberOf(s, work.get()));
        }
        return;
    }
    case kCdate: {
        const Arg a = arg(1);
        if (a.kind == Kind::kNumber) {
            if (count >= 2) {
                DATFormat(N(a), S(arg(2, true)));
            } else {
                // Without a mask the day number is written as year, month and day without
                // separators, such as 20241224.
                ZMStrBuffer<16> t;
                DATDayToYMD(N(a), t.get());
                resultText(bytesOf(t.get()));
            }
            return;
        }
        // Parsing works on a private copy of the text, separate from the argument's own slot.
        ZMStrBuffer<250> text;
        lstrMove(text.get(), S(arg(1, true)));
        if (count >= 2) {
            DATParse(text.get(), S(arg(2, true)));
        } else {
            ZMNum* nacc = sysNacc();
            // The switch bit decides the century of a two-digit year. With a clock in June 2024,
            // 741231 becomes 2074 by the plain rule and 1974 by the window.
            if (fnlBit(level(), SB_DATE50)) DATYMDToDayWindow(text.get(), nacc);
            else DATYMDToDayPlain(text.get(), nacc);
        }
        return;
    }
    case kCtime: {
        const Arg a = arg(1);
        if (a.kind == Kind::kNumber) {
            ZMStrBuffer<16> t;
            DATTimeToHMS(N(a), t.get());
            resultText(bytesOf(t.get()));
            return;
        }
        ZMStrBuffer<250> text;
        lstrMove(text.get(), S(arg(1, true)));
        // Cleared before the conversion, so that an earlier @NACC value cannot pass for a time.
        // The text has already been copied by then.
        ZMNumSetZero(sysNacc());
        DATHMSToTime(text.get(), sysNacc());
        return;
    }
    case kAlpha:
    case kAlphaVal: {
        const Arg a = arg(1);
        // ALPHAVAL sends a short string through the double-byte form and back, so the result is
        // what the session code set makes of it. Long strings, numbers and double-byte values take
        // the same plain path as ALPHA.
        if (code == kAlphaVal && a.kind == Kind::kString && !strIsLong(S(a))) {
            // Room for a short double-byte string: two header bytes and 250 units of two bytes,
            // 502 bytes in all.
            unsigned char wide[2 + 2 * 250] = {250, 0};
            ZMStrToWStr(S(a), reinterpret_cast<ZMWStr*>(wide));
            ZMStrBuffer<250> back;
            ZMWStrToStr(reinterpret_cast<ZMWStr*>(wide), back.get());
            resultText(bytesOf(back.get()));
            return;
        }
        resultText(textOf(a, 0));
        return;
    }
    case kNumeric:
        resultNumber(numberOf(arg(1), work.get()));
        return;
    case kWideVal: {
        const Arg a = arg(1);
        ZMWStr* out = wideResult();
        if (a.kind == Kind::kWide) ZMWStrAssign(out, W(a));
        else if (a.kind == Kind::kNumber) widen(textOf(a, 0), out);
        else ZMStrToWStr(S(arg(1, true)), out);
        return;
    }
    case kChar: {
        const int c = intArg(1);
        const unsigned char byte = static_cast<unsigned char>(c);
        // The range is tested on the full integer, not on the narrowed byte: 300 would narrow to
        // 44, but its length is 0 and the result is empty.
        resultText(&byte, c >= 0 && c <= 255 ? 1 : 0);
        return;
    }
    case kOrd: {
        const ByteText t = bytesOf(S(arg(1, true)));
        // An empty string answers 0, the same as a string whose first byte is zero.
        resultInt(t.length ? t.bytes[0] : 0);
        return;
    }
    case kAscii:
    case kEbcdic: {
        const ByteText t = bytesOf(S(arg(1, true)));
        unsigned char* out = valueWork().work[0];
        // Each built-in is named by its target: ASCII reads EBCDIC bytes and EBCDIC reads ASCII
        // bytes. The short-form fetch keeps the length within 250.
        for (int i = 0; i < t.length; ++i) out[i] = code == kAscii ? ebcdicToAscii(t.bytes[i]) : asciiToEbcdic(t.bytes[i]);
        resultText(out, t.length);
        return;
    }
    }
}

// Formats argument 1 by the mask in argument 2: numbers go through the edit mask, other values
// through the literal mask. PIC answers in @SACC, the double-byte variant in the wide result
// register.
void pictures(int code) {
    fnl& f = level();
    // The session's money symbol (a bus logon may have set it since the session began).
    f.currency = threadContext().pGS->moneySymbol;
    const Arg value = arg(1);
    const ZMStr* picture = S(arg(2, true));
    // The earlier state is kept and put back at the end instead of just clearing the bit, so a
    // picture run while the bit was already on leaves it on.
    const bool wasRunning = fnlBit(f, SB_EDIT_MASK_RUNNING);
    fnlSetBit(f, SB_EDIT_MASK_RUNNING, true);
    if (code == kPic) {
        if (value.kind == Kind::kNumber) {
            resultText(bytesOf(edtnumOf(N(value), picture)));
        } else {
            ZMStrBuffer<250> text;
            // A string is fetched again in short form, and textOf gives at most 250 characters for
            // a double-byte value, so the text fits the 250-character string it is copied into.
            const ByteText t = textOf(value.kind == Kind::kString ? arg(1, true) : value, 0);
            lstrAssignN(text.get(), reinterpret_cast<const char*>(t.bytes), t.length);
            resultText(bytesOf(fmtLiteralMaskOf(text.get(), picture)));
        }
    } else if (value.kind == Kind::kNumber) {
        // Numbers are edited as single-byte text first and widened afterwards, so both variants
        // share one number format.
        widen(bytesOf(edtnumOf(N(value), picture)), wideResult());
    } else {
        unsigned char wideValue[2 + 2 * 250] = {250, 0}, wideMask[2 + 2 * 250] = {250, 0};
        if (value.kind == Kind::kWide) ZMWStrAssign(reinterpret_cast<ZMWStr*>(wideValue), W(value));
        else ZMStrToWStr(S(arg(1, true)), reinterpret_cast<ZMWStr*>(wideValue));
        // The mask character by character, so that its letters stay placeholders.
        const ByteText m = bytesOf(picture);
        const bool single = csSessionWidth() <= 1;
        // The placeholders are the session's own wide X and Y when the code set is wider than one
        // byte and defines them, otherwise the plain letters. The same two values are passed to
        // the formatter below, which must see what the mask was built with.
        const uint16_t x = single || !csWideX() ? 'X' : csWideX(), y = single || !csWideY() ? 'Y' : csWideY();
        const uint16_t blank = single ? ' ' : wideBlank();
        ZMWStr* mask = reinterpret_cast<ZMWStr*>(wideMask);
        const int n = m.length < 250 ? m.length : 250;
        for (int i = 0; i < n; ++i) {
            const unsigned char c = m.bytes[i];
            // Both cases of X and Y become the placeholder, blanks become the session's blank, and
            // other bytes keep their value. In a single-byte session the mask xx/xx turns into
            // XX/XX.
            wstrSetUnit(mask, i, c == 'X' || c == 'x' ? x : c == 'Y' || c == 'y' ? y : c == ' ' ? blank : c);
        }
        wstrSetLength(mask, n);
        // The formatter's arguments carry just the mask; the value is handed over through the
        // level's fmtvar. It points to a local array, so it is good only until this function
        // returns.
        f.fmtvar = wideValue;
        ZMWStrAssign(wideResult(), fmtWideLiteralMask(mask, x, y, blank));
    }
    fnlSetBit(f, SB_EDIT_MASK_RUNNING, wasRunning);
}

// Most arguments are converted into the one buffer work and then moved to a or b before the next
// is read. @NACC is written late, since a later argument may be @NACC itself.
void numbers(int code) {
    fnl& f = level();
    ZMNumBuffer<22> work, a, b;
    ZMNum* nacc = sysNacc();
    switch (code) {
    case kInt:
    case kFrac:
        ZMNumMove(nacc, numberOf(arg(1), work.get()));
        // INT cuts toward zero and FRAC keeps the sign: -7.75 gives -7 and -.75.
        if (code == kInt) ZMNumTrunc(nacc);
        else ZMNumFrac(nacc);
        return;
    case kRound: {
        ZMNumMove(a.get(), numberOf(arg(1), work.get()));
        // Read before @NACC receives the value, because the number of places may itself come from
        // @NACC.
        const int places = intArg(2);
        ZMNumMove(nacc, a.get());
        ZMNumRound(nacc, places);
        return;
    }
    case kPrecision:
        // Sets the level's precision and produces no result; @NACC and @SACC stay as they are.
        f.lgcprec = intArg(1);
        return;
    // The remainder is a minus the truncated quotient times b, so it takes the sign of a. For -7
    // and 3: the quotient -2.33 is cut to -2, times 3 is -6, with its sign turned 6, plus -7 is
    // -1.
    case kRem: {
        ZMNumMove(a.get(), numberOf(arg(1), work.get()));
        ZMNumMove(b.get(), numberOf(arg(2), work.get()));
        const bool wasError = errorFlag();
        // Cleared so that the flag afterwards tells about this division alone. The earlier state
        // returns on success; after a failure the flag stays set.
        setErrorFlag(false);
        ZMNumMove(nacc, a.get());
        if (numIsZero(b.get())) {
            ZMNumDiv(nacc, b.get());  // reports error 24
            setErrorFlag(true);
        } else {
            ZMNumDiv(nacc, b.get());
        }
        if (!errorFlag()) {
            ZMNumTrunc(nacc);
            ZMNumMul(nacc, b.get());
            // Turns the product's sign round without making a zero negative, so that the addition
            // that follows works as a subtraction.
            numSetSign(nacc, !numNegative(nacc) && !numIsZero(nacc));
            ZMNumAdd(nacc, a.get());
            setErrorFlag(wasError);
        }
        return;
    }
    case kMax:
    case kMin: {
        const int count = lgcArgCount();
        ZMNumMove(a.get(), numberOf(arg(count), work.get()));
        for (int i = count - 1; i >= 1; --i) {
            const ZMNum* v = numberOf(arg(i), work.get());
            const int c = ZMNumCompare(v, a.get());
            // The comparison is strict and the walk starts from the last argument, so among equal
            // values the last one stays, along with its number of digits.
            if ((code == kMax && c > 0) || (code == kMin && c < 0)) ZMNumMove(a.get(), v);
        }
        ZMNumMove(nacc, a.get());
        return;
    }
    case kMean: {
        const int count = lgcArgCount();
        numInit(a.get(), kNumMaxDigits);
        // The sum is built outside @NACC, since one of the arguments still to be read may be
        // @NACC.
        for (int i = count; i >= 1; --i) ZMNumAdd(a.get(), numberOf(arg(i), work.get()));
        // With no arguments the divisor becomes 1, which avoids a division by zero.
        itoN(count > 0 ? count : 1, b.get());
        ZMNumMove(nacc, a.get());
        ZMNumDiv(nacc, b.get());
        return;
    }
    }
}

void lengthsAndSearch(int code) {
    switch (code) {
    case kLen:
    case kLenNls:
    case kLenScreen: {
        const Arg a = arg(1);
        if (a.kind == Kind::kWide) {
            // Double-byte lengths count units, not bytes, and the screen length allows two columns
            // for each: ab has length 2 and screen length 4.
            resultInt(wstrLength(W(a)) * (code == kLenScreen ? 2 : 1));
            return;
        }
        const ByteText t = textOf(a, 0);
        // The three built-ins differ just here: LEN counts bytes, the NLS variant characters and
        // the screen variant display columns.
        if (code == kLen) resultInt(t.length);
        else if (code == kLenNls) resultInt(csCharCount(t.bytes, t.length));
        else resultInt(csDisplayWidth(t.bytes, t.length));
        return;
    }
    case kIndex:
    case kIndexNls: {
        const Arg text = arg(1), part = arg(2);
        // A numeric search argument ends the call without a result, so @NACC keeps its earlier
        // value.
        if (part.kind == Kind::kNumber) return;
        // If either side is double-byte, both are brought to that form, and the position found
        // counts double-byte units.
        if (text.kind == Kind::kWide || part.kind == Kind::kWide) {
            unsigned char wt[2 + 2 * 250] = {250, 0}, wp[2 + 2 * 250] = {250, 0};
            if (text.kind == Kind::kWide) ZMWStrAssign(reinterpret_cast<ZMWStr*>(wt), W(text));
            else widen(textOf(text, 0), reinterpret_cast<ZMWStr*>(wt));
            if (part.kind == Kind::kWide) ZMWStrAssign(reinterpret_cast<ZMWStr*>(wp), W(part));
            else widen(textOf(part, 1), reinterpret_cast<ZMWStr*>(wp));
            resultInt(ZMWStrIndex(reinterpret_cast<ZMWStr*>(wp), reinterpret_cast<ZMWStr*>(wt)));
            return;
        }
        resultInt(lstrIndex(S(part), S(text), code == kIndex ? 'e' : 'c'));
        return;
    }
    case kSubstr: {
        GlobalStructure* gs = threadContext().pGS;
        const ByteText t = textOf(arg(1), 0);
        const int start = intArg(2), length = intArg(3);
        // Start and length are also left in the global structure, as 16-bit values.
        gs->substart = int16_t(start);
        gs->sublen = int16_t(length);
        // From a copy: the text may be @SACC.
        ZMStr* source = lstrAlloc(t.length > 0 ? t.length : 1);
        if (!source) return;
        lstrAssignN(source, reinterpret_cast<const char*>(t.bytes), t.length);
        // lstrSubstr takes the last position, not a length: start 2 with length 3 means positions
        // 2 to 4, which makes ell out of hello.
        lstrSubstr(lstrSaccReset(), source, start, start + length - 1, 'e');
        lstrFree(source);
        return;
    }
    }
}

void strings(int code) {
    ValueWork& w = valueWork();
    const int count = lgcArgCount();
    // Results are built in work buffer 2, because the argument texts may occupy 0 and 1 while the
    // result is being written.
    unsigned char* out = w.work[2];
    switch (code) {
    case kStrUpper:
    case kStrLower:
    case kStrMixed:
    case kStrTrim:
    case kStrTrimLeft:
    case kStrTrimRight: {
        const ByteText text = textOf(arg(1), 0);
        const ByteText set = count >= 2 ? bytesOf(S(arg(2, true))) : ByteText{};
        // Missing optional arguments are passed as empty texts. The side is read for TRIM alone;
        // TRIML and TRIMR already name theirs.
        const ByteText side = count >= 3 && code == kStrTrim ? bytesOf(S(arg(3, true))) : ByteText{};
        resultText(out, strConvert(code, text, set, side, out, kStrWorkBuffer));
        return;
    }
    case kStrCompare: {
        const ByteText a = textOf(arg(1), 0), b = textOf(arg(2), 1);
        resultInt(strCompareCount(code, a, b, count >= 3 && intArg(3) != 0));
        return;
    }
    case kStrCount:
    case kStrDelimCount:
        resultInt(strCompareCount(code, textOf(arg(1), 0), textOf(arg(2), 1), false));
        return;
    case kStrField: {
        const ByteText text = textOf(arg(1), 0), set = textOf(arg(2), 1);
        unsigned char delimiter = 0;
        const int n = getDelimitedField(text, set, intArg(3), out, kStrWorkBuffer, &delimiter);
        if (count >= 4) {
            const Arg sep = arg(4);
            // A delimiter of 0 means the field ended without one, and the separator variable then
            // becomes empty. An argument that is not a plain string is left alone.
            if (sep.kind == Kind::kString) lstrAssignN(reinterpret_cast<ZMStr*>(sep.p), reinterpret_cast<char*>(&delimiter), delimiter ? 1 : 0);
        }
        resultText(out, n);
        return;
    }
    case kStrToken: {
        const ByteText text = textOf(arg(1), 0);
        // A text that is not empty starts a new scan: it is copied into the shared work and the
        // position returns to 0. An empty text continues the scan from where the last call
        // stopped.
        if (text.length > 0) {
            const int n = text.length < kStrWorkBuffer ? text.length : kStrWorkBuffer;
            memcpy(w.token, text.bytes, size_t(n));
            w.tokenLength = n;
            w.tokenPosition = 0;
        }
        const ByteText set = textOf(arg(2), 1);
        const ByteText cursor{w.token + w.tokenPosition, w.tokenLength - w.tokenPosition};
        unsigned char delimiter = 0;
        const int n = strNextToken(cursor, set, out, kStrWorkBuffer, &delimiter);
        // Moves past the token and its delimiter. For x,y;z with both , and ; as delimiters the
        // position goes to 2, then 4, then 5, where it equals the length and the end mark becomes
        // 1.
        w.tokenPosition += n + (delimiter ? 1 : 0);
        if (count >= 3) {
            const Arg sep = arg(3);
            if (sep.kind == Kind::kString) lstrAssignN(reinterpret_cast<ZMStr*>(sep.p), reinterpret_cast<char*>(&delimiter), delimiter ? 1 : 0);
        }
        if (count >= 4) {
            const Arg end = arg(4);
            // The end mark is written straight into the caller's variable, so it has to be a
            // numeric one; @NACC is not accepted as the target.
            if (end.kind == Kind::kNumber && end.p != reinterpret_cast<unsigned char*>(sysNacc()))
                itoN(w.tokenPosition >= w.tokenLength ? 1 : 0, reinterpret_cast<ZMNum*>(end.p));
        }
        resultText(out, n);
        return;
    }
    case kStrChange: {
        const ByteText text = textOf(arg(1), 0), from = textOf(arg(2), 1);
        // The replacement may be converted into work buffer 2, which is also the output buffer.
        // Copying it into a string of its own keeps strReplace from overwriting its input.
        ZMStrBuffer<250> to;
        const ByteText t = textOf(arg(3), 2);
        lstrAssignN(to.get(), reinterpret_cast<const char*>(t.bytes), t.length);
        resultText(out, strReplace(text, from, bytesOf(to.get()), out, kStrWorkBuffer));
        return;
    }
    case kStrSQuote:
    case kStrDQuote:
    case kStrXQuote: {
        const ByteText text = textOf(arg(1), 0);
        unsigned char quote = code == kStrSQuote ? '\'' : '"';
        if (code == kStrXQuote && count >= 2) {
            const ByteText q = textOf(arg(2), 1);
            // An empty quote argument keeps the double quote that was set above.
            if (q.length > 0) quote = q.bytes[0];
        }
        resultText(out, strQuote(text, quote, out, kStrWorkBuffer));
        return;
    }
    case kMl: {
        // The flag is put back at the end, so a failed lookup does not look like an error of the
        // logic; the outcome is told by the status in @NACC.
        const bool wasError = errorFlag();
        ZMStrBuffer<250> text, kind;
        const ByteText t = textOf(arg(1), 0);
        lstrAssignN(text.get(), reinterpret_cast<const char*>(t.bytes), t.length);
        lstrAssignSz(kind.get(), "D");
        if (count >= 2) {
            const ByteText k = textOf(arg(2), 1);
            lstrAssignN(kind.get(), reinterpret_cast<const char*>(k.bytes), k.length);
        }
        // Number and flag count as 0 when they are not given, and the kind above counts as D.
        const int number = count >= 3 ? intArg(3) : 0, flag = count >= 4 ? intArg(4) : 0;
        ZMStrBuffer<250> translated;
        const int status = lgcLexicon(text.get(), kind.get(), number, flag, translated.get());
        resultText(bytesOf(translated.get()));
        resultInt(status);
        setErrorFlag(wasError);
        return;
    }
    }
}

void nullsAndBits(int code) {
    const int count = lgcArgCount();
    switch (code) {
    case kSetNull:
        for (int i = 1; i <= count; ++i) {
            unsigned char* p = lgcGetArg(i);
            // @NACC is skipped because the two bytes before it are not treated as a slot header,
            // and writing there would change something else.
            if (p == reinterpret_cast<unsigned char*>(sysNacc())) continue;
            const uint16_t header = getUint16(p - 2);
            // A slot marked as not accepting null is passed over silently; the value's own bytes
            // are not touched in either case.
            if (!(header & kSlotNotNull)) putUint16(p - 2, uint16_t(header | kSlotNull));
        }
        return;
    case kIsNull: {
        int any = 0;
        for (int i = 1; i <= count && !any; ++i) {
            // Called for its effect on curtype, which carries the null mark; the pointer is not
            // needed. The loop stops at the first null argument.
            lgcGetArg(i);
            any = (level().curtype & kSlotNull) ? 1 : 0;
        }
        resultInt(any);
        return;
    }
    case kBitOn:
    case kBitOff: {
        const int bit = intArg(1);
        const bool value = sbTest(bit);
        const bool inRange = bit >= 0 && bit < kSwitchBitCount;
        // The range is part of both answers. Without it BITOFF would turn the 0 of a bit outside
        // the range into a 1.
        const bool answer = inRange && (code == kBitOn ? value : !value);
        trace(traceCode(), "bitest: BIT%s(bitno %d): bit value %d, returning %s\n", code == kBitOn ? "ON" : "OFF", bit,
              value ? 1 : 0, answer ? "TRUE" : "FALSE");
        resultInt(answer ? 1 : 0);
        return;
    }
    }
}

}  // namespace

// Registration goes by this list and execution by the switch in lgcValueBuiltin, so a new code has
// to be added to both. The -1 must stay last, as it ends the list.
const int16_t lgcValueBuiltinCodes[] = {
    kCdate, kConv, kFrac, kIndex, kInt, kLen, kMax, kMean, kMin, kPic, kRem, kPrecision, kRound, kSubstr,
    kAscii, kChar, kEbcdic, kOrd, kBitOn, kBitOff, kCtime, kAlpha, kAlphaVal, kNumeric, kWidePic, kWideVal,
    kSetNull, kIsNull, kIndexNls, kLenNls, kLenScreen, kPropGet, kPropSet, kMl, kStrUpper, kStrLower, kStrMixed,
    kStrCompare, kStrTrim, kStrTrimLeft, kStrTrimRight, kStrToken, kStrCount, kStrDelimCount, kStrField,
    kStrChange, kStrXQuote, kStrSQuote, kStrDQuote, -1,
};

void lgcValueBuiltin(int code) {
    switch (code) {
    case kCdate: case kConv: case kCtime: case kAlpha: case kAlphaVal: case kNumeric: case kWideVal:
    case kChar: case kOrd: case kAscii: case kEbcdic:
        conversions(code);
        return;
    case kPic: case kWidePic:
        pictures(code);
        return;
    case kInt: case kFrac: case kRound: case kPrecision: case kRem: case kMax: case kMin: case kMean:
        numbers(code);
        return;
    case kLen: case kLenNls: case kLenScreen: case kIndex: case kIndexNls: case kSubstr:
        lengthsAndSearch(code);
        return;
    case kSetNull: case kIsNull: case kBitOn: case kBitOff:
        nullsAndBits(code);
        return;
    case kPropGet:
        propGet(S(arg(1, true)));
        return;
    case kPropSet: {
        const ZMStr* reference = S(arg(1, true));
        const Arg value = arg(2);
        // The type is passed whole, since propSet masks it itself, and the long-form fetch lets a
        // long text through.
        propSet(reference, value.p, value.type);
        return;
    }
    default:
        // The string codes are tested as one range from kStrUpper to kStrDQuote, which relies on
        // their numbers being contiguous. A code outside the groups does nothing.
        if (code == kMl || (code >= kStrUpper && code <= kStrDQuote)) strings(code);
        return;
    }
}

// ---- coded session properties ----------------------------------------------------------------

int propRefText(ZMStr* text, PropRef* ref, int direction) {
    if (direction != 0) {
        char buffer[80];
        // Five 32-bit integers need at most 11 characters each and four commas, 59 in all, so the
        // buffer of 80 cannot cut them.
        const int n = snprintf(buffer, sizeof buffer, "%d,%d,%d,%d,%d", ref->klass, ref->second, ref->third, ref->fourth,
                               ref->property);
        lstrAssignN(text, buffer, n);
        return 1;
    }
    char buffer[251];
    const int n = strLength(text) < 250 ? strLength(text) : 250;
    memcpy(buffer, strText(text), size_t(n));
    buffer[n] = 0;
    PropRef r;
    char end = 0;
    // The closing %c catches trailing characters: 1,0,0,0,1 gives exactly 5 conversions,
    // 1,0,0,0,1x gives 6 and 1,0,0,0 gives 4. Parsing goes into a local value, so *ref is
    // unchanged on failure.
    if (sscanf(buffer, "%d,%d,%d,%d,%d%c", &r.klass, &r.second, &r.third, &r.fourth, &r.property, &end) != 5) return 0;
    if (r.klass == 0) return 0;
    *ref = r;
    return 1;
}

namespace {
// Null when the level has no LS; both callers test for that before they touch the flags.
uint8_t* currentLsFirstFlags() {
    // The LS control block (level's lsspec) begins with its six flag bytes.
    return static_cast<uint8_t*>(level().lsspec);
}
}  // namespace

int propGet(const ZMStr* reference) {
    PropRef ref;
    ZMStrBuffer<250> text;
    // propRefText takes a string it may also write to, hence the copy of the constant reference.
    lstrMove(text.get(), reference);
    if (!propRefText(text.get(), &ref, 0)) return 0;
    if (ref.klass == 1 && ref.property == 1) {
        const int mode = lgcExecMode();
        const char* name = mode == 1 ? "BATCH" : mode == 2 ? "COMPONENT" : "STANDARD";
        return resultText(reinterpret_cast<const unsigned char*>(name), int(strlen(name))) ? 1 : 0;
    }
    if (ref.klass == 1 && ref.property == 2) {
        ZMStr* sacc = lstrSaccReset();
        if (!sacc) return 0;
        lgcGuiSessionText(sacc);
        return 1;
    }
    if (ref.klass == 2 && ref.property == 1) {
        const uint8_t* flags = currentLsFirstFlags();
        if (!flags) return 0;
        resultInt((flags[0] & kCurrentLsOption) ? 1 : 0);
        return 1;
    }
    return 0;
}

int propSet(const ZMStr* reference, const unsigned char* value, uint16_t type) {
    PropRef ref;
    ZMStrBuffer<250> text;
    lstrMove(text.get(), reference);
    if (!propRefText(text.get(), &ref, 0) || !value) return 0;
    const uint16_t t = type & kSlotKind;
    if (ref.klass == 2 && ref.property == 1) {
        uint8_t* flags = currentLsFirstFlags();
        if (!flags) return 0;
        ZMNumBuffer<22> work;
        const ZMNum* n = reinterpret_cast<const ZMNum*>(value);
        // A value that is not a number is read as a string and converted. @NACC is again known by
        // its address, whatever type was passed.
        if (t != kSlotTypeNumber && value != reinterpret_cast<const unsigned char*>(sysNacc())) {
            stoN(reinterpret_cast<const ZMStr*>(value), work.get());
            n = work.get();
        }
        // Changes the one bit and keeps the other seven: 0x01 becomes 0x81 when set and 0x01 again
        // when cleared.
        if (Ntoi(n) != 0) flags[0] = uint8_t(flags[0] | kCurrentLsOption);
        else flags[0] = uint8_t(flags[0] & ~kCurrentLsOption);
        return 1;
    }
    // Property 2 accepts a plain string and nothing else. Class 1 property 1 has no branch here,
    // so the mode can be read but not set.
    if (ref.klass == 1 && ref.property == 2 && t == kSlotTypeString) {
        lgcSetGuiSessionText(reinterpret_cast<const ZMStr*>(value));
        return 1;
    }
    return 0;
}
