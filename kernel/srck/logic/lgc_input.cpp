// Input checks of typed values (kernel/srck/logic/lgc_input.h).
#include "kernel/srck/logic/lgc_input.h"

#include <ctype.h>
#include <string.h>

#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/session_seams.h"

using namespace zmlayout;

namespace {

// Checks what was typed into $INPUT and normalises it. lgcInputCheck is the entry: it runs a logic
// block for low codes, or resets @SACC and picks a built-in check, reporting an error number when
// that check fails. The date and time checks convert the text to a number, convert that back into
// @SACC and accept it only if the typed digits reappear there. Only then is $INPUT replaced, so a
// rejected entry stays as typed. Padding to a field length is a separate step through lgcPadInput.
constexpr int kCheckPoint = 65;
constexpr const char* kDate50Key = "kalvo.virtualMachine.vm.public.specialCheckDate50";

// The text of $INPUT (either form).
struct Input {
    ZMStr* s;
    const char* text;
    int length;
};
// Gives a view into $INPUT, not a copy, so the text must not be used once $INPUT has been
// replaced. A missing string reads as empty text of length 0.
Input input() {
    ZMStr* s = lstrInput();
    const char* t = s ? strText(s) : nullptr;
    return {s, t ? t : "", t ? strLength(s) : 0};
}

ZMNum* inputNumber() {
    // When there is no #INPUT the number goes to @NACC, so callers always have a target.
    ZMNum* n = sysVarNum(SV_INPUT_NUM);
    return n ? n : sysNacc();
}

// The tail of @SACC, as long as `n` characters, equals them.
bool saccEndsWith(const char* text, int n) {
    const ZMStr* sacc = lstrSacc();
    const int length = strLength(sacc);
    return length >= n && memcmp(strText(sacc) + length - n, text, size_t(n)) == 0;
}

// Positions a..b (1-based, inclusive) of the text, as far as it reaches.
void appendRange(ZMStr* out, const char* text, int length, int a, int b) {
    if (b > length) b = length;
    if (a <= b) ZMStrAppendN(out, text + a - 1, b - a + 1);
}

bool checkDate(bool window) {
    const int format = lgcClientDateEntry() ? 2 : Ntoi(sysDtfmt());
    const Input in = input();
    ZMStrBuffer<250> ymd;
    // Format 1 moves the year to the front: "310124" gives "24", "01" and "31", joined as
    // "240131". The year runs to the end of the text, so two and four digits both work.
    if (format == 1) {
        appendRange(ymd.get(), in.text, in.length, 5, in.length);
        appendRange(ymd.get(), in.text, in.length, 3, 4);
        appendRange(ymd.get(), in.text, in.length, 1, 2);
    } else if (format == 2) {
        appendRange(ymd.get(), in.text, in.length, 1, in.length);
    } else {
        appendRange(ymd.get(), in.text, in.length, 5, in.length);
        appendRange(ymd.get(), in.text, in.length, 1, 2);
        appendRange(ymd.get(), in.text, in.length, 3, 4);
    }
    ZMNum* day = inputNumber();
    const int ok = window ? DATYMDToDayWindow(ymd.get(), day) : DATYMDToDayPlain(ymd.get(), day);
    if (!ok) return false;
    ZMStr* sacc = lstrSacc();
    DATDayToYMD(day, sacc);
    // The round trip catches dates that the conversion changed. If "240131" comes back as
    // 20240131, the last six characters match and the date is accepted.
    if (strLength(sacc) != 8 || !saccEndsWith(strText(ymd.get()), strLength(ymd.get()))) return false;
    lstrMove(in.s, sacc);
    return true;
}

bool checkTime() {
    const Input in = input();
    ZMNum* time = inputNumber();
    ZMStrBuffer<250> typed;
    ZMStrAssignN(typed.get(), in.text, in.length);
    if (!DATHMSToTime(typed.get(), time)) return false;
    ZMStr* sacc = lstrSacc();
    DATTimeToHMS(time, sacc);
    // As with dates, the typed digits must be the tail of the converted time, or the entry is
    // refused.
    if (!saccEndsWith(in.text, in.length)) return false;
    lstrMove(in.s, sacc);
    return true;
}

bool checkNumber() {
    const bool before = errorFlag();
    // The flag is cleared so that only an error raised by stoN counts. An error already pending is
    // put back afterwards, and one raised here stays set.
    setErrorFlag(false);
    stoN(lstrInput(), inputNumber());
    const bool failed = errorFlag();
    if (before) setErrorFlag(true);
    return !failed;
}

}  // namespace

int ZMStrIsAlpha() {
    const Input in = input();
    // Empty input never enters the loop and so passes.
    for (int i = 0; i < in.length; ++i) {
        const unsigned char c = static_cast<unsigned char>(in.text[i]);
        if (c != ' ' && !isalpha(c)) return 0;
    }
    return 1;
}

int ZMStrIsYesNo(const ZMStr* text) {
    if (!text || strLength(text) == 0) return 0;
    const char* answers = kernelMessage(2);
    // Only the first two letters of the message are compared, so a missing or shorter message
    // falls back to "YNC", of which C is not accepted.
    if (!answers || strlen(answers) < 2) answers = "YNC";
    const int c = upchar(static_cast<unsigned char>(strText(text)[0]));
    return c == upchar(static_cast<unsigned char>(answers[0])) || c == upchar(static_cast<unsigned char>(answers[1]));
}

void ZMStrPadJust(ZMStr* text, int length, int newLength, int type) {
    const int n = newLength - length;
    if (n < 0) {
        baseSysError(556);
        return;
    }
    const int capacity = strCapacity(text);
    if (length < 0 || newLength > capacity || type < 1 || type > 4) return;
    char* t = strText(text);
    const char fill = type == 2 || type == 4 ? '0' : ' ';
    // For "42" widened to 5 with type 2, n is 3: the digits move to offset 3 and three zeros fill
    // the front, giving "00042". memmove is needed because the two ranges can overlap.
    if (type <= 2) {
        memmove(t + n, t, size_t(length));
        memset(t, fill, size_t(n));
    } else {
        memset(t + length, fill, size_t(n));
    }
    strSetLength(text, newLength);
}

void lgcPadInput(int fieldLength, int justification) {
    ZMStr* in = lstrInput();
    if (!in || strIsLong(in)) return;
    const int length = strLength(in);
    // Text that already fills the field is skipped, so a longer entry does not raise error 556
    // from here.
    if (length < fieldLength) ZMStrPadJust(in, length, fieldLength, justification);
}

void lgcInputCheck(int code) {
    if (code <= 1000) {
        if (code < 1) return;
        threadContext().logicPoint = kCheckPoint;
        lgcCallLogic(code, 0);
        return;
    }
    // Unknown codes leave before the reset, so @SACC keeps its contents.
    if (code > 1008) return;
    lstrSaccReset();
    switch (code) {
    case 1001:
        if (!checkDate(getConfigBool(kDate50Key) == 1)) baseSysError(41);
        break;
    case 1002:
        if (!checkNumber()) baseSysError(23);
        break;
    case 1003:
        if (!ZMStrIsYesNo(lstrInput())) baseSysError(44);
        break;
    case 1004:
        if (!ZMStrIsYes(lstrInput())) baseSysError(45);
        break;
    case 1005:
        if (!ZMStrIsAlpha()) baseSysError(25);
        break;
    case 1006:
        if (!checkTime()) baseSysError(42);
        break;
    case 1007:
        if (!checkDate(true)) baseSysError(41);
        break;
    case 1008:
        // Tests the number as it stands, without converting $INPUT first.
        if (numIsZero(inputNumber())) baseSysError(52);
        break;
    }
}
