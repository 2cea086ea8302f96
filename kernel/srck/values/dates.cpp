/*
 * Converts between day numbers, which count from 1 for 1800-01-01, and date text, and between
 * fractions of a day and HHMMSS text. The eight-digit YYYYMMDD text is the common step: DATFormat
 * cuts its parts from it, DATParse builds it, and DATYMDToDay checks it and turns it into a day
 * number. DATFormat leaves its result in @SACC, DATParse in sysNacc(). Both report a picture they
 * cannot use with error 41. The field functions come from outside through DATSetFieldSeams, and
 * one set serves the whole process.
 */
#include "kernel/srck/values/dates.h"

#include <ctype.h>
#include <string.h>

#include <string>

#include "kernel/base/base.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/num_arith.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// 1800 to 2999 is three full 400-year cycles: 1200 * 365 + 3 * 97 leap days = 438291.
constexpr int kLastDay = 438291;  // 31 December 2999
// First message numbers of three adjoining groups: twelve month names from 40, seven day names
// from 52, twelve short month names from 59.
constexpr int kMonthNames = 40, kDayNames = 52, kShortMonthNames = 59;
constexpr int kSecondsPerDay = 86400;

// Days before each month, by leap year and month - 1. The thirteenth entry makes every month's
// length a difference of neighbours: February of a leap year is 60 - 31 = 29.
const int kMonthStart[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

DateFieldSeams gFieldSeams;

// Days since 1970-01-01 of a Gregorian date.
int64_t daysFromCivil(int y, int m, int d) {
    // January and February count to the year before, so the leap day is the last day of a counted
    // year. For 1800-01-01 that gives year 1799, day offset 306 in it and, at the end, -62091.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int* y, int* m, int* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = int(yoe + era * 400 + (*m <= 2));
}

const int64_t kEpochOffset = daysFromCivil(1800, 1, 1) - 1;  // day number 1 is 1800-01-01

int dayNumberOf(const ZMNum* n) {
    int day = 0;
    NtoiDigits(n, &day);
    return day;
}

void today(int* y, int* m, int* d) {
    const time_t now = sessionNow();
    tm local;
    localtime_r(&now, &local);
    *y = local.tm_year + 1900;
    *m = local.tm_mon + 1;
    *d = local.tm_mday;
}

int currentYear() {
    int y, m, d;
    today(&y, &m, &d);
    return y;
}

// Counts 365.25 days a year, drops the century years and adds back each 400th. A leap year's own
// extra day is already in that average on 1 January and comes again from the month table after
// February, so one is taken off. 2000-01-01 gives 73050 + 1 + 0 + 1 - 2 - 1 = 73049.
int dayNumberOfDate(int year, int month, int day) {
    return (year - 1800) * 36525 / 100 + (year - 1600) / 400 + kMonthStart[DATIsLeap(year)][month - 1] +
           day - (year - 1800) / 100 - DATIsLeap(year);
}

// Writes `text` into @SACC as far as its capacity allows.
void saccAppend(ZMStr* sacc, const std::string& text) {
    const int cap = strCapacity(sacc), len = strLength(sacc);
    const int n = std::min<int>(int(text.size()), cap - len);
    if (n <= 0) return;
    memcpy(strText(sacc) + len, text.data(), size_t(n));
    strSetLength(sacc, len + n);
}

int runLength(const char* p, int at, int n) {
    int k = at;
    while (k < n && p[k] == p[at]) ++k;
    return k - at;
}

bool startsWith(const char* text, int left, const char* name) {
    const int n = int(strlen(name));
    // An empty name matches nothing, so an empty message text is not taken for a month or day.
    return n > 0 && n <= left && memcmp(text, name, size_t(n)) == 0;
}

}  // namespace

int DATIsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DATDigits2(const char* text) { return (text[0] & 0x0F) * 10 + (text[1] & 0x0F); }

int DATDigits4(const char* text) { return DATDigits2(text) * 100 + DATDigits2(text + 2); }

void DATAppend2(ZMStr* target, int value) {
    const char two[2] = {char('0' + (value / 10) % 10), char('0' + value % 10)};
    ZMStrAppendN(target, two, 2);
}

char DATSeparator() {
    const int format = Ntoi(sysDtfmt());
    return format == 2 ? '-' : '/';
}

int DATWeekday(const ZMNum* day) {
    // Day 1 was a Wednesday, so 0 is Tuesday, and the day names from message 52 are read in that
    // order. C++ remainders keep the sign: -3 becomes 4.
    const int d = dayNumberOf(day) % 7;
    return d < 0 ? d + 7 : d;
}

void DATDayToYMD(const ZMNum* day, ZMStr* target) {
    const int n = dayNumberOf(day);
    // The unsigned comparison refuses 0 and negative days together with those after kLastDay: for
    // day 0, the -1 turns into a huge number. A refused day leaves the target empty.
    if (unsigned(n - 1) >= unsigned(kLastDay) || strCapacity(target) < 8) {
        strSetLength(target, 0);
        return;
    }
    int y, m, d;
    civilFromDays(kEpochOffset + n, &y, &m, &d);
    char text[9];
    snprintf(text, sizeof text, "%04d%02d%02d", y, m, d);
    memcpy(strText(target), text, 8);
    strSetLength(target, 8);
}

int DATYMDToDay(const ZMStr* text, int window, ZMNum* target) {
    // Cleared first, so each refused text leaves a 0 in the target.
    ZMNumSetZero(target);
    const char* t = strText(text);
    const int len = strLength(text);
    int year;
    if (len == 8) {
        year = DATDigits4(t);
        if (year < 1800 || year > 3000) return 0;
        t += 4;
    } else if (len == 6) {
        const int current = currentYear();
        year = current / 100 * 100 + DATDigits2(t);
        if (window) {
            // Moves the year by a century when it lies 50 or more years off. In 2060 the digits 10
            // give 2010, which becomes 2110; in 2024 the digits 80 give 2080, which becomes 1980.
            if (year <= current - 50) year += 100;
            else if (year >= current + 50) year -= 100;
        }
        t += 2;
    } else {
        return 0;
    }
    const int month = DATDigits2(t), day = DATDigits2(t + 2);
    if (month < 1 || month > 12) return 0;
    const int leap = DATIsLeap(year);
    // The month's length comes from the table, so 29 February 2023 is refused: 59 - 31 = 28.
    if (day < 1 || day > kMonthStart[leap][month] - kMonthStart[leap][month - 1]) return 0;
    itoN(dayNumberOfDate(year, month, day), target);
    return 1;
}

int DATYMDToDayPlain(const ZMStr* text, ZMNum* target) { return DATYMDToDay(text, 0, target); }
int DATYMDToDayWindow(const ZMStr* text, ZMNum* target) { return DATYMDToDay(text, 1, target); }

void DATTimeToHMS(const ZMNum* time, ZMStr* target) {
    ZMNumBuffer<20> seconds, perDay;
    ZMNumMove(seconds.get(), time);
    ZMNumFrac(seconds.get());
    itoN(kSecondsPerDay, perDay.get());
    ZMNumMul(seconds.get(), perDay.get());
    // A second is 1/86400 of a day, which has no finite decimal form, so the product is rounded to
    // whole seconds. 0.5 gives 43200 and the text 120000.
    ZMNumRound(seconds.get(), 0);
    const int s = Ntoi(seconds.get());
    strSetLength(target, 0);
    DATAppend2(target, s / 3600);
    DATAppend2(target, (s / 60) % 60);
    DATAppend2(target, s % 60);
}

int DATHMSToTime(const ZMStr* text, ZMNum* target) {
    // A refused text leaves the target as it was, unlike DATYMDToDay. 180000 gives 64800 / 86400 =
    // 0.75.
    if (strLength(text) != 6) return 0;
    const char* t = strText(text);
    const int h = DATDigits2(t), m = DATDigits2(t + 2), s = DATDigits2(t + 4);
    if (h > 23 || m >= 60 || s >= 60) return 0;
    ZMNumBuffer<20> perDay;
    itoN(kSecondsPerDay, perDay.get());
    itoN(h * 3600 + m * 60 + s, target);
    ZMNumDiv(target, perDay.get());
    return 1;
}

void DATGetDate(ZMStr* text) {
    trace(4, "DATGetDate: Input Date: '%.*s' \n", strLength(text), strText(text));
    const char separator[3] = {1, 0, DATSeparator()};  // a one-character short ZMStr
    ZMStrBuffer<32> sep;
    ZMStrAssignN(sep.get(), separator + 2, 1);
    if (lstrIndex(sep.get(), text, 'f') == 0) return;
    const char* t = strText(text);
    const int len = strLength(text);
    char out[9] = "00000000";
    int at = 0, partStart = 0, parts = 0;
    for (int i = 0; i <= len && parts < 3; ++i) {
        if (i < len && t[i] != separator[2]) continue;
        const int partLen = i - partStart;
        // A one-digit part is set to the right of two places and keeps the zero already there:
        // with '/' as the separator, 2024/3/5 becomes 20240305. The parts stay in their order.
        const int room = partLen < 2 ? 2 : partLen;
        if (at + room > 8) break;
        memcpy(out + at + (room - partLen), t + partStart, size_t(partLen));
        at += room;
        partStart = i + 1;
        ++parts;
    }
    lstrAssignSz(text, out);
    trace(4, "DATGetDate: Output Date: '%.*s' \n", strLength(text), strText(text));
}

void DATGetNow() {
    // The session's time offset (a system option) moves both variables.
    const time_t now = sessionNow() + sessionTimeOffset();
    // Date and time come from one reading of the clock, so they cannot fall on different sides of
    // midnight.
    tm local;
    localtime_r(&now, &local);
    char text[32];
    snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday);
    ZMStrBuffer<32> ymd;
    ZMStrAssignN(ymd.get(), text, 8);
    DATYMDToDayPlain(ymd.get(), sysDate());
    if (ZMStr* time = sysVarStr(SV_TIME)) {
        snprintf(text, sizeof text, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
        ZMStrAssignN(time, text, 6);
    }
}

void DATFormat(const ZMNum* day, const ZMStr* picture) {
    ZMStr* sacc = lstrSaccReset();
    ZMStrBuffer<32> ymdText;
    DATDayToYMD(day, ymdText.get());
    if (strLength(ymdText.get()) != 8) return;
    const std::string ymd(strText(ymdText.get()), 8);
    const int month = std::stoi(ymd.substr(4, 2));
    const int weekday = DATWeekday(day);
    const std::string dayName = kernelMessage(kDayNames + weekday);
    const char* p = strText(picture);
    const int n = strLength(picture);
    // Each part may appear once; the day's name and its digits count as two parts. Day 73049 with
    // DD.MM.YYYY gives 01.01.2000.
    bool dayNameDone = false, dayDigitsDone = false, monthDone = false, yearDone = false;
    for (int at = 0; at < n;) {
        const int run = runLength(p, at, n);
        const char c = p[at];
        std::string out;
        bool bad = false;
        if (c == 'D') {
            if (run == 2) {
                bad = dayDigitsDone;
                dayDigitsDone = true;
                out = ymd.substr(6, 2);
            } else if (run == 1 || run == 3) {
                bad = dayNameDone;
                dayNameDone = true;
                out = run == 1 ? dayName : dayName.substr(0, 3);
            } else {
                bad = true;
            }
        } else if (c == 'M') {
            bad = monthDone || run > 3;
            monthDone = true;
            if (run == 1) out = kernelMessage(kMonthNames + month - 1);
            if (run == 2) out = ymd.substr(4, 2);
            if (run == 3) out = kernelMessage(kShortMonthNames + month - 1);
        } else if (c == 'Y') {
            bad = yearDone || (run != 2 && run != 4);
            yearDone = true;
            out = run == 2 ? ymd.substr(2, 2) : ymd.substr(0, 4);
        } else {
            out.assign(p + at, size_t(run));
        }
        if (bad) {
            // What was appended before the bad run stays in @SACC.
            baseSysError(41);
            return;
        }
        saccAppend(sacc, out);
        at += run;
    }
}

void DATParse(const ZMStr* text, const ZMStr* picture) {
    ZMNum* nacc = sysNacc();
    // Stays 0 on every failure. A date that fits the picture but does not exist, such as 30
    // February, also gives 0 but raises no error here.
    ZMNumSetZero(nacc);
    const char* t = strText(text);
    const int tn = strLength(text);
    const char* p = strText(picture);
    const int pn = strLength(picture);
    int ty, tm, td;
    today(&ty, &tm, &td);
    // -1 means not read yet, which also catches a part that the picture names twice.
    int year = -1, month = -1, day = -1, weekday = -1;
    int at = 0;
    auto fail = [] { baseSysError(41); };
    auto digits = [&](int count) {
        if (at + count > tn) return false;
        for (int k = 0; k < count; ++k) {
            if (!isdigit(static_cast<unsigned char>(t[at + k]))) return false;
        }
        return true;
    };
    for (int pi = 0; pi < pn;) {
        const int run = runLength(p, pi, pn);
        const char c = p[pi];
        if (c == 'Y') {
            if (year >= 0 || (run != 2 && run != 4) || !digits(run)) return fail();
            if (run == 4) {
                year = DATDigits4(t + at);
            } else {
                year = ty / 100 * 100 + DATDigits2(t + at);
                if (date50Enabled()) {
                    if (year <= ty - 50) year += 100;
                    else if (year >= ty + 50) year -= 100;
                }
            }
            at += run;
        } else if (c == 'M') {
            if (month >= 0 || run > 3) return fail();
            if (run == 2) {
                if (at + 2 > tn) return fail();
                month = DATDigits2(t + at);
                at += 2;
            } else {
                const int base = run == 1 ? kMonthNames : kShortMonthNames;
                for (int k = 0; k < 12 && month < 0; ++k) {
                    const char* name = kernelMessage(base + k);
                    if (startsWith(t + at, tn - at, name)) {
                        month = k + 1;
                        at += int(strlen(name));
                    }
                }
                if (month < 0) return fail();
            }
        } else if (c == 'D') {
            if (day >= 0 || run > 3) return fail();
            if (run == 2) {
                if (at + 2 > tn) return fail();
                day = DATDigits2(t + at);
                at += 2;
            } else {
                for (int k = 0; k < 7 && weekday < 0; ++k) {
                    std::string name = kernelMessage(kDayNames + k);
                    if (run == 3) name = name.substr(0, 3);
                    if (startsWith(t + at, tn - at, name.c_str())) {
                        weekday = k;
                        at += int(name.size());
                    }
                }
                if (weekday < 0) return fail();
                // A weekday name stands in for the day: 1 fills the slot, so a picture with both a
                // name and DD is refused, and the end of the method moves on to the right day.
                day = 1;
            }
        } else if (isspace(static_cast<unsigned char>(c))) {
            while (at < tn && isspace(static_cast<unsigned char>(t[at]))) ++at;
        } else {
            if (at + run > tn || memcmp(t + at, p + pi, size_t(run)) != 0) return fail();
            at += run;
        }
        pi += run;
    }
    if (at < tn) return fail();
    // A part missing from the picture becomes the current year, the current month or day 1.
    if (year < 0) year = ty;
    if (month < 0) month = tm;
    if (day < 0) day = 1;
    char ymd[16];
    snprintf(ymd, sizeof ymd, "%04d%02d%02d", year % 10000, month % 100, day % 100);
    ZMStrBuffer<32> ymdText;
    ZMStrAssignN(ymdText.get(), ymd, 8);
    if (!DATYMDToDayPlain(ymdText.get(), nacc) || weekday < 0) return;
    const int g = dayNumberOf(nacc);
    const int w = g % 7;
    // Goes from the first of the month to the first such weekday. Day 73049 has remainder 4, so
    // weekday 6 gives 73051 and weekday 1 gives 73053.
    itoN(weekday >= w ? g + (weekday - w) : g + weekday - w + 7, nacc);
}

void DATSetFieldSeams(const DateFieldSeams& seams) { gFieldSeams = seams; }

void DATFieldText(ZMStr* target) {
    // Without an isDateField function the field is treated as plain text.
    const bool isDate = gFieldSeams.isDateField && gFieldSeams.isDateField();
    if (!isDate) {
        const ZMStr* value = gFieldSeams.fieldText ? gFieldSeams.fieldText() : nullptr;
        if (value) {
            lstrMove(target, value);
        } else {
            strSetLength(target, 0);
        }
    } else if (const ZMNum* day = gFieldSeams.fieldDay ? gFieldSeams.fieldDay() : nullptr) {
        DATDayToYMD(day, target);
    } else {
        strSetLength(target, 0);
    }
    // Runs on each path, also when the target was left empty.
    if (gFieldSeams.afterConversion) gFieldSeams.afterConversion();
}
