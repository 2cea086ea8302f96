/*
 * Checks the date functions against known day numbers, the standard C++ calendar and their own
 * inverses. The Dates fixture replaces the session's clock with a settable one, so that two-digit
 * years resolve the same way whenever the tests run. Small helpers wrap strings and numbers in the
 * kernel's types, call one function and hand back plain C++ values to compare. Formatting and
 * parsing leave their results in the shared @SACC and @NACC, which the tests read straight after
 * the call. A second fixture runs the typed-date conversion with tracing on and searches the trace
 * text.
 */
#include "kernel/srck/values/dates.h"

#include <string.h>

#include <chrono>
#include <random>

#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/num_test_util.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/trace_test_util.h"
#include "tests/support/support.h"

namespace {

using namespace zmlayout;
using kalvo::test::ErrorRecorder;
using kalvo::test::TestNum;

std::string textOf(const ZMStr* s) { return std::string(strText(s), size_t(strLength(s))); }

// Owns the storage of a kernel string built from a C++ string. A smaller capacity lets a test
// offer a target that is too short.
struct Text {
    ZMStrBuffer<250> buf;
    explicit Text(const std::string& s, int capacity = 250) {
        strInitShort(buf.bytes, capacity);
        ZMStrAssignN(buf.get(), s.data(), int(s.size()));
    }
    ZMStr* get() { return buf.get(); }
};

// At namespace scope because the clock lambda installed in SetUp captures nothing; date50_ is
// static for the same reason.
time_t gClock;

class Dates : public ::testing::Test {
protected:
    void SetUp() override {
        setClockYear(2024);
        sessionSeams().now = [] { return gClock; };
        sessionSeams().date50 = [] { return date50_; };
        lstrInitWork(sysSaccHome(), sysInputHome());
    }
    // Puts default seams back, so that a later test does not read this fixture's clock.
    void TearDown() override { sessionSeams() = SessionSeams(); }
    // Picks noon on 15 June, far enough from New Year that a time zone offset cannot change the
    // year.
    static void setClockYear(int year) {
        tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = 5;
        t.tm_mday = 15;
        t.tm_hour = 12;
        gClock = mktime(&t);
    }
    static inline bool date50_ = false;
};

// The default capacity of 8 is an exact fit for YYYYMMDD; one less must give an empty text.
std::string ymdOf(int day, int capacity = 8) {
    TestNum n(20, std::to_string(day));
    Text out("", capacity);
    DATDayToYMD(n.get(), out.get());
    return textOf(out.get());
}

// Returns -1 for a refused text, which no accepted date can give because day numbers start at 1.
int dayOf(const std::string& text, int window = 0) {
    Text t(text);
    TestNum n(20);
    if (!DATYMDToDay(t.get(), window, n.get())) return -1;
    return Ntoi(n.get());
}

TEST_F(Dates, DayNumbersAndTexts) {
    EXPECT_EQ(ymdOf(1), "18000101");
    EXPECT_EQ(ymdOf(438291), "29991231");
    for (int day : {0, -5, 438292, 438293}) EXPECT_EQ(ymdOf(day), "") << day;
    EXPECT_EQ(ymdOf(1, 7), "");
    EXPECT_EQ(dayOf("18000229"), -1);
    EXPECT_EQ(dayOf("19000229"), -1);
    // 1 January 2000 is day 73049, and 29 February lies 59 days later: 73108.
    EXPECT_EQ(dayOf("20000229"), 73108);
    // The year 3000 is read but not written: its last day is 438291 + 365, past the range that
    // DATDayToYMD covers.
    EXPECT_EQ(dayOf("30001231"), 438656);
    EXPECT_EQ(dayOf("17991231"), -1);
    EXPECT_EQ(dayOf("20241301"), -1);
    EXPECT_EQ(dayOf("2024010"), -1);
    TestNum one(5, "1");
    EXPECT_EQ(DATWeekday(one.get()), 1);
}

// Every day of the range against the standard calendar.
TEST_F(Dates, EveryDayAgainstTheStandardCalendar) {
    using namespace std::chrono;
    const sys_days first = sys_days{year{1800} / January / 1};
    TestNum n(20);
    Text out("");
    char expect[16];
    for (int day = 1; day <= 438291; ++day) {
        const year_month_day ymd{first + days{day - 1}};
        snprintf(expect, sizeof expect, "%04d%02u%02u", int(ymd.year()), unsigned(ymd.month()),
                 unsigned(ymd.day()));
        // n is the input of the first conversion and then the target of the second, so the final
        // comparison sees the value read back from the text.
        itoN(day, n.get());
        DATDayToYMD(n.get(), out.get());
        ASSERT_EQ(textOf(out.get()), expect) << day;
        ASSERT_EQ(DATYMDToDay(out.get(), 0, n.get()), 1);
        ASSERT_EQ(Ntoi(n.get()), day);
        // Weekday 0 is Tuesday; std::chrono's 2 is Tuesday.
        ASSERT_EQ(DATWeekday(n.get()), int((weekday{first + days{day - 1}}.c_encoding() + 5) % 7));
    }
    for (int y = 1800; y <= 3000; ++y) ASSERT_EQ(DATIsLeap(y) != 0, year{y}.is_leap()) << y;
}

TEST_F(Dates, TwoDigitYearWindows) {
    struct Case {
        int clockYear;
        const char* text;
        int windowYear, plainYear;
    };
    // The window moves a year at a distance of exactly 50, not 49: in 2024, "74" means 2074, which
    // is 50 ahead and becomes 1974, while "73" stays 2073. It also works forwards: in 2050, "00"
    // means 2000, 50 behind, and becomes 2100.
    const Case cases[] = {
        {2024, "740101", 1974, 2074}, {2024, "730101", 2073, 2073}, {2024, "240101", 2024, 2024},
        {2049, "990101", 1999, 2099}, {2049, "980101", 2098, 2098}, {2050, "000101", 2100, 2000},
        {2050, "990101", 2099, 2099}, {2050, "001231", 2100, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.clockYear) + " " + c.text);
        setClockYear(c.clockYear);
        EXPECT_EQ(ymdOf(dayOf(c.text, 1)).substr(0, 4), std::to_string(c.windowYear));
        EXPECT_EQ(ymdOf(dayOf(c.text, 0)).substr(0, 4), std::to_string(c.plainYear));
    }
}

TEST_F(Dates, TimesOfDay) {
    TestNum t(10);
    Text midnight("240000"), last("235959"), bad("2360");
    // Midnight as "240000" is refused on input, although DATTimeToHMS can produce that text by
    // rounding.
    EXPECT_EQ(DATHMSToTime(midnight.get(), t.get()), 0);
    EXPECT_EQ(DATHMSToTime(bad.get(), t.get()), 0);
    ASSERT_EQ(DATHMSToTime(last.get(), t.get()), 1);
    EXPECT_EQ(t.decimal(), "0.9999884259E0");  // 86399 / 86400 in 10 digits
    Text hms("");
    DATTimeToHMS(t.get(), hms.get());
    EXPECT_EQ(textOf(hms.get()), "235959");
    // 0.999999999 x 86400 is 86399.9999, which rounds up to a full day instead of wrapping to
    // "000000".
    TestNum almost(20, "0.999999999");  // rounds to 86400 seconds
    DATTimeToHMS(almost.get(), hms.get());
    EXPECT_EQ(textOf(hms.get()), "240000");
    // The whole days are ignored: only the .5 of 3.5 counts, giving noon.
    TestNum noon(20, "3.5");
    DATTimeToHMS(noon.get(), hms.get());
    EXPECT_EQ(textOf(hms.get()), "120000");
}

TEST_F(Dates, TypedDatesBecomeEightDigits) {
    struct Case {
        int dtfmt;
        const char* in;
        const char* out;
    };
    // A text without the current separator stays as it is, even when it holds the other one.
    // Missing parts are filled with zeros ("1//" gives day 01, month 00, year 0000), and whatever
    // follows a third separator is dropped.
    const Case cases[] = {{1, "1/2/2024", "01022024"}, {2, "25-12-2024", "25122024"},
                          {0, "20240101", "20240101"}, {2, "1/2/2024", "1/2/2024"},
                          {1, "1//", "01000000"},         {1, "12/31/2024/9", "12312024"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        itoN(c.dtfmt, sysDtfmt());
        Text t(c.in);
        DATGetDate(t.get());
        EXPECT_EQ(textOf(t.get()), c.out);
    }
}

TEST_F(Dates, Pictures) {
    struct Case {
        int day;
        const char* picture;
        const char* out;
        std::vector<int> errors;
    };
    // Day 82034 is Wednesday, 7 August 2024. A repeated year element reports error 41 but keeps
    // the text built before it ("24 08 "), whereas day 0 gives an empty text with no error.
    const Case cases[] = {
        {82034, "DD MMM YYYY", "07 AUG 2024", {}}, {82034, "D", "WEDNESDAY", {}},
        {1, "DD/MM/YY", "01/01/00", {}},           {82034, "DDD, M DD", "WED, AUGUST 07", {}},
        {82034, "YYY", "", {41}},                  {82034, "YY MM YY", "24 08 ", {41}},
        {0, "DD", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        TestNum day(20, std::to_string(c.day));
        Text picture(c.picture);
        // A new recorder for each case keeps the errors of one picture out of the next comparison.
        ErrorRecorder errors;
        DATFormat(day.get(), picture.get());
        EXPECT_EQ(textOf(lstrSacc()), c.out);
        EXPECT_EQ(errors.numbers, c.errors);
    }
}

TEST_F(Dates, ParsingWithPictures) {
    struct Case {
        const char* text;
        const char* picture;
        int day;  // -1: not a date (zero)
        std::vector<int> errors;
    };
    // Error 41 means that the text does not fit the picture. "31 FEB 2024" fits but names no real
    // day, so it gives zero without an error. Two blanks in the text may stand for one in the
    // picture.
    const Case cases[] = {
        {"07 AUG 2024", "DD MMM YYYY", 82034, {}},
        {"07 AUG 2024 x", "DD MMM YYYY", -1, {41}},
        {"07  AUGUST 2024", "DD M YYYY", 82034, {}},
        {"WED 2024-08", "DDD YYYY-MM", 82034, {}},  // the first Wednesday of August 2024
        {"07 AUG 24", "DD MMM YY", 82034, {}},
        {"31 FEB 2024", "DD MMM YYYY", -1, {}},
        {"07 XYZ 2024", "DD MMM YYYY", -1, {41}},
        {"07 AUG", "DD MMM YYYY", -1, {41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Text text(c.text), picture(c.picture);
        ErrorRecorder errors;
        DATParse(text.get(), picture.get());
        EXPECT_EQ(numIsZero(sysNacc()) ? -1 : Ntoi(sysNacc()), c.day);
        EXPECT_EQ(errors.numbers, c.errors);
    }
}

TEST_F(Dates, EachPictureFormatsAndParsesBack) {
    // The fixed seed repeats the same 300 days on each run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    const char* pictures[] = {"DD MMM YYYY", "YYYYMMDD", "DD/MM/YYYY", "DD M YYYY", "MM-DD-YY", "DDD YYYY MM"};
    // Day 73049 is 1 January 2000, and 36525 is 100 x 365 plus 25 leap days, so the last possible
    // day is 31 December 2099.
    for (int i = 0; i < 300; ++i) {
        // Two-digit years read back in the clock's century: days of 2000 to 2099.
        const int day = 73049 + int(rng() % 36525);
        for (const char* p : pictures) {
            // A day name without the day of the month reads back as that weekday of the month's
            // first week.
            if (strcmp(p, "DDD YYYY MM") == 0 && std::stoi(ymdOf(day).substr(6)) > 7) continue;
            TestNum n(20, std::to_string(day));
            Text picture(p);
            DATFormat(n.get(), picture.get());
            Text formatted(textOf(lstrSacc()));
            DATParse(formatted.get(), picture.get());
            ASSERT_EQ(Ntoi(sysNacc()), day) << p << " " << textOf(formatted.get());
        }
    }
}

}  // namespace

namespace {

// Separate from Dates because it needs the trace setup of its base class.
class DatesTrace : public kalvo::test::TraceTest {};

TEST_F(DatesTrace, TypedDateIsTracedBeforeAndAfter) {
    startTrace("kalvo.virtualMachine.trace.level.misc=4\n");
    itoN(1, sysDtfmt());
    Text t("1/2/2024");
    DATGetDate(t.get());
    Text plain("20240102");
    DATGetDate(plain.get());  // no separator: traced on input only
    // Flushes the trace before myTrace reads it back, since the lines may still be buffered.
    TrFlush(1);
    const std::string trace = myTrace();
    EXPECT_NE(trace.find("DATGetDate: Input Date: '1/2/2024' \n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("DATGetDate: Output Date: '01022024' \n"), std::string::npos);
    EXPECT_NE(trace.find("DATGetDate: Input Date: '20240102' \n"), std::string::npos);
    // A text that was not converted must leave no output line; its input line alone is expected.
    EXPECT_EQ(trace.find("Output Date: '20240102'"), std::string::npos);
}

}  // namespace
