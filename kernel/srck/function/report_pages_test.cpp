// Report pages of a set length over a harness level: golden files written by hand, compared with
// the file device's real files; the recording device for exits.
#include "kernel/srck/function/report_pages.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/srck/values/session_seams.h"
#include "tests/support/lgcharness.h"
#include "tests/support/report_devices.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

std::string heading(int page) {
    std::string n = std::to_string(page);
    return "001  CUSTLIST 02/03/26 09:05  PAGE " + n + std::string(5 - n.size(), ' ') + "\n";
}
std::string body(const std::string& text) { return text + std::string(40 - text.size(), ' ') + "\n"; }

void print(const std::string& text, int column = 1) {
    rptPrint(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0, -1, column, 0, 0);
}

class ReportPages : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        ZMStrAssignSz(name_.get(), "CUSTLIST");
        ownName_ = harness.level().fnname;
        harness.level().fnname = name_.get();
        sessionSeams().now = reportClock;
        ZMStrAssignSz(sysVarStr(SV_COMP), "001");
        itoN(0, sysVarNum(SV_DTFMT));
        itoN(0, sysVarNum(SV_PAGE));
        layout.pageLength = 10;
        layout.pageWidth = 40;
    }
    void TearDown() override {
        if (rptActive()) rptend();
        sessionSeams().now = nullptr;
        harness.level().fnname = ownName_;
        TempRootTest::TearDown();
    }
    void begin() { ASSERT_EQ(rptbegin(&layout, &device, 0, LevelJump::kFunctionExit), 0); }
    void lines(int from, int to) {
        for (int i = from; i <= to; ++i) {
            print("L" + std::to_string(i));
            rptNewLine();
        }
    }
    lgctest::Harness harness;
    ReportDevice device;
    RptLayout layout;

private:
    ZMStrBuffer<8> name_;
    ZMStr* ownName_ = nullptr;
};

TEST_F(ReportPages, PagesStartWithAFormFeedAndTheHeadingAndCountFromThePageNumber) {
    struct Case {
        int pageBefore;
        std::vector<int> pages;
    } cases[] = {{0, {1, 2, 3}}, {4, {5, 6, 7}}};
    for (const Case& c : cases) {
        itoN(c.pageBefore, sysVarNum(SV_PAGE));
        FileDevice file(path("report.txt"));
        begin();
        lines(1, 20);
        rptend();
        // Lines 2 to 9 of each page of 10 are body lines.
        std::string expected;
        int n = 1;
        for (int page : c.pages) {
            expected += "\f" + heading(page);
            for (int k = 0; k < 8 && n <= 20; ++k) expected += body("L" + std::to_string(n++));
        }
        EXPECT_EQ(file.contents(), expected);
        EXPECT_EQ(Ntoi(sysVarNum(SV_PAGE)), c.pages.back());
    }
}

TEST_F(ReportPages, WithoutTheStandardHeadingTheBodyStartsOnLineOne) {
    for (int bit : {236, 235}) {
        fnlSetBit(harness.level(), bit, true);
        FileDevice file(path("report.txt"));
        begin();
        lines(1, 12);
        rptend();
        std::string expected = "\f";
        for (int n = 1; n <= 12; ++n) expected += (n == 10 ? "\f" : "") + body("L" + std::to_string(n));
        EXPECT_EQ(file.contents(), expected) << bit;
        fnlSetBit(harness.level(), bit, false);
    }
}

TEST_F(ReportPages, AKeptRecordOnTheLastBodyLineMovesWholeToTheNextPage) {
    FileDevice file(path("report.txt"));
    begin();
    rptSetLs(1, 0);
    lines(1, 7);  // lines 2 to 8
    rptQueueOpen(4, 3, 5);
    for (const char* r : {"R1", "R2", "R3"}) {
        print(r);
        rptNewLine();
    }
    rptQueueClose(0);
    lines(8, 9);
    rptend();
    std::string expected = "\f" + heading(1);
    for (int n = 1; n <= 7; ++n) expected += body("L" + std::to_string(n));
    expected += "\f" + heading(2) + body("R1") + body("R2") + body("R3") + body("L8") + body("L9");
    EXPECT_EQ(file.contents(), expected);
}

TEST_F(ReportPages, DeferredTextsPrintOnceOnTheirLinesWhenThePageEnds) {
    FileDevice file(path("report.txt"));
    begin();
    auto defer = [](const std::string& text, int column, int format) {
        rptPrint(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0, -1, column, 1, format);
    };
    print("L1");
    rptNewLine();
    print("L2");
    defer("TOTAL 42", 20, 7);
    rptNewLine();
    defer("TOTAL 42", 30, 7);  // the same text of the same format: one stored copy
    EXPECT_EQ(threadContext().rptPage.text, "TOTAL 42");
    EXPECT_EQ(rptDefer(8, 0, 8, 10, reinterpret_cast<const uint8_t*>("TOTAL 42")), 100);  // another format
    EXPECT_EQ(threadContext().rptPage.text, "TOTAL 42TOTAL 42");
    print("L3");
    rptNewLine();
    lines(4, 10);
    rptend();
    std::string expected = "\f" + heading(1) + body("L1") + body("L2                 TOTAL 42") +
                           body("L3       TOTAL 42            TOTAL 42");
    for (int n = 4; n <= 8; ++n) expected += body("L" + std::to_string(n));
    expected += "\f" + heading(2) + body("L9") + body("L10");
    EXPECT_EQ(file.contents(), expected);
    EXPECT_TRUE(threadContext().rptPage.deferred.empty());
}

TEST_F(ReportPages, ExitsOfTheFunction) {
    struct Case {
        const char* what;
        int pageLength, failWrite;
        int value;
        std::vector<int> errors;
    } cases[] = {
        {"the page top fills the page", 2, 0, 1, {218}},
        {"a device write fails", 10, 3, -1, {}},
    };
    for (const Case& c : cases) {
        harness.errors().clear();
        layout.pageLength = uint8_t(c.pageLength);
        RecordingDevice rec;
        rec.failWrite = c.failWrite;
        begin();
        try {
            lines(1, 20);
            rptend();
            ADD_FAILURE() << c.what << ": no exit";
        } catch (const LevelJump& j) {
            EXPECT_EQ(j.kind, LevelJump::kFunctionExit) << c.what;
            EXPECT_EQ(j.value, c.value) << c.what;
        }
        EXPECT_EQ(harness.errorNumbers(), c.errors) << c.what;
        rptend();
    }
}

}  // namespace
}  // namespace kalvo::test

namespace kalvo::test {
namespace {

// Random scripts of prints, deferred prints, line moves and queue entries: every printed mark reaches the file
// exactly once, in the order of the page image's lines it was printed on (a carry that drops the
// empty lines in front of the carried ones renumbers the absolute lines after them, never their
// order).
TEST_F(ReportPages, NoTextIsLost) {
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int script = 0; script < 300; ++script) {
        const int lengths[] = {0, 6, 10, 20};
        layout.pageLength = uint8_t(lengths[next(4)]);
        FileDevice file(path("report.txt"));
        begin();
        struct Mark {
            int line;
            int n;
        };
        std::vector<Mark> marks;
        std::vector<std::pair<int, int>> used;  // absolute line, slot
        int n = 0, open = 0;
        std::string ops;
        for (int op = 0; op < 80; ++op) {
            switch (next(8)) {
            case 0: case 1: case 2: {
                const int slot = int(next(4));
                const int abs = rptAbsLine();
                bool taken = false;
                for (const auto& u : used) taken |= u.first == abs && u.second == slot;
                if (taken) break;
                // A print may break the page first; its line is where it lands.
                const std::string text = "M" + std::to_string(++n);
                const bool deferred = next(4) == 0;
                rptPrint(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0, -1, 1 + 10 * slot,
                         deferred ? 1 : 0, int(next(3)));
                const int landed = rptAbsLine();
                const int imageLine = int(threadContext().lineBuf.lbcur);
                bool takenThere = false;
                for (const auto& u : used) takenThere |= u.first == landed && u.second == slot;
                if (takenThere) {
                    ADD_FAILURE() << "script " << script << ": a print landed on a used place: " << ops;
                    break;
                }
                used.push_back({landed, slot});
                marks.push_back({imageLine, n});
                ops += "p" + std::to_string(slot) + "@" + std::to_string(landed) + " ";
                break;
            }
            case 3: case 4:
                rptNewLine();
                ops += "n ";
                break;
            case 5:
                rptLine(int(1 + next(2)));
                ops += "l ";
                break;
            case 6:
                if (open) {
                    rptQueueClose(0);
                    --open;
                    ops += "c ";
                } else {
                    rptQueueOpen(next(2) ? 4 : 0, 3, int(next(5)));
                    ++open;
                    ops += "o ";
                }
                break;
            default:
                if (layout.pageLength) {
                    rptLine(0x80 | int(1 + next(layout.pageLength)));
                    ops += "a ";
                }
                break;
            }
            if (HasFailure()) break;
        }
        rptend();
        if (HasFailure()) return;
        const std::string out = file.contents();
        // The marks in the order they appear.
        std::vector<int> seen;
        for (size_t i = 0; (i = out.find('M', i)) != std::string::npos;) {
            size_t j = i + 1;
            while (j < out.size() && isdigit(static_cast<unsigned char>(out[j]))) ++j;
            seen.push_back(std::stoi(out.substr(i + 1, j - i - 1)));
            i = j;
        }
        std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.line < b.line; });
        std::vector<int> expected;
        for (const Mark& m : marks) expected.push_back(m.n);
        // Within one line the marks appear by column; compare as multisets per line order.
        std::vector<int> seenSorted = seen, expectedSorted = expected;
        std::sort(seenSorted.begin(), seenSorted.end());
        std::sort(expectedSorted.begin(), expectedSorted.end());
        ASSERT_EQ(seenSorted, expectedSorted) << "script " << script << " page length " << int(layout.pageLength)
                                              << ": " << ops;
        // Order by absolute line: the line of each seen mark never falls.
        std::map<int, int> lineOf;
        for (const Mark& m : marks) lineOf[m.n] = m.line;
        for (size_t i = 1; i < seen.size(); ++i)
            ASSERT_LE(lineOf[seen[i - 1]], lineOf[seen[i]]) << "script " << script << ": " << ops;
    }
}

}  // namespace
}  // namespace kalvo::test

namespace kalvo::test {
namespace {

// A format record of the report format area with one line per text (line byte 1, the text at
// column 1), behind the 12-byte header when `header` is set.
struct Record {
    std::vector<unsigned char> bytes;
    bool header = false;
    RptFormatRef ref() const { return RptFormatRef{bytes.data(), bytes.data() + bytes.size(), header}; }
};
Record record(const std::vector<std::string>& lines, bool header = false, uint8_t number = 0) {
    Record r;
    r.header = header;
    if (header) {
        r.bytes = {0, number, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const uint16_t count = uint16_t(lines.size());
        memcpy(r.bytes.data() + 8, &count, 2);
    }
    for (const std::string& text : lines) {
        r.bytes.insert(r.bytes.end(), {1, 1, uint8_t(text.size())});
        r.bytes.insert(r.bytes.end(), text.begin(), text.end());
        r.bytes.push_back(0);
    }
    r.bytes.push_back(255);
    return r;
}

TEST_F(ReportPages, AnLsHeadingRegisteredWithModeOneReprintsOnEveryPageTopUntilUnregistered) {
    FileDevice file(path("report.txt"));
    begin();
    const Record ls = record({"LSHEAD"});
    lines(1, 3);
    ASSERT_TRUE(rptRegister(ls.ref(), 1, 0, 1, 11));
    lines(4, 12);
    rptUnregister(ls.bytes.data());
    lines(13, 20);
    EXPECT_EQ(threadContext().rptPage.regcur, 0) << "the ended entry was compacted away";
    // Entries of a level that ends go at once, those of the levels above it stay.
    const Record called = record({"CALLED"});
    ASSERT_TRUE(rptRegister(ls.ref(), 1, 0, 1, 11));
    ASSERT_TRUE(rptRegister(called.ref(), 1, 2, 1, 11));
    rptDropLevel(1);
    ASSERT_EQ(threadContext().rptPage.regcur, 1);
    EXPECT_EQ(threadContext().rptPage.registry[0].level, 0);
    rptDropLevel(0);
    rptend();
    std::string expected = "\f" + heading(1);
    for (int n = 1; n <= 8; ++n) expected += body("L" + std::to_string(n));
    expected += "\f" + heading(2) + body("LSHEAD");
    for (int n = 9; n <= 15; ++n) expected += body("L" + std::to_string(n));
    expected += "\f" + heading(3);
    for (int n = 16; n <= 20; ++n) expected += body("L" + std::to_string(n));
    EXPECT_EQ(file.contents(), expected);
}

// Forty formats registered before the first page apply from the second page top on: the registry
// grows past its 36 entries. On a page of 30 lines they leave no body line: error 218.
TEST_F(ReportPages, TheRegistryGrowsPast36EntriesAndPageTopsThatFillThePageAre218) {
    std::vector<Record> formats;
    for (int n = 1; n <= 40; ++n) formats.push_back(record({"F" + std::to_string(n)}));
    for (const int length : {60, 30}) {
        SCOPED_TRACE(length);
        harness.errors().clear();
        layout.pageLength = uint8_t(length);
        FileDevice file(path("report.txt"));
        begin();
        for (const Record& r : formats) ASSERT_TRUE(rptRegister(r.ref(), 0, 0, 1, 11));
        EXPECT_EQ(threadContext().rptPage.registry.size(), 72u);
        int exit = 0;
        try {
            lines(1, 60);
        } catch (const LevelJump& j) {
            EXPECT_EQ(j.kind, LevelJump::kFunctionExit);
            exit = j.value;
        }
        rptend();
        if (length == 30) {
            EXPECT_EQ(exit, 1);
            EXPECT_EQ(harness.errorNumbers(), std::vector<int>{218});
            continue;
        }
        EXPECT_EQ(exit, 0);
        std::string expected = "\f" + heading(1);
        for (int n = 1; n <= 58; ++n) expected += body("L" + std::to_string(n));
        expected += "\f" + heading(2);
        for (int n = 1; n <= 40; ++n) expected += body("F" + std::to_string(n));
        expected += body("L59") + body("L60");
        EXPECT_EQ(file.contents(), expected);
    }
}

// The report heading section is registered by the engine's start and prints on every page top
// from the first; the page footing closes each page, its lines taken from the body.
TEST_F(ReportPages, PageHeadingAndFootingSections) {
    const Record head = record({"HEAD 1", "HEAD 2"}, true, 1);
    const Record foot = record({"FOOT"}, true, 2);
    layout.heading = head.ref();
    layout.footing = foot.ref();
    FileDevice file(path("report.txt"));
    begin();
    lines(1, 12);
    rptend();
    // 10 lines: heading, two heading lines, five body lines, line 9 blank, the footing on 10.
    std::string expected;
    for (int page = 1, n = 1; page <= 3; ++page) {
        expected += "\f" + heading(page) + body("HEAD 1") + body("HEAD 2");
        for (int k = 0; k < 5 && n <= 12; ++k) expected += body("L" + std::to_string(n++));
        if (page == 3) expected += "\n\n\n";  // the last page's two body lines leave three free
        expected += "\n" + body("FOOT");
    }
    EXPECT_EQ(file.contents(), expected);

    // Bare page breaks (bit 235): a new page only, without page top or footing.
    fnlSetBit(harness.level(), 235, true);
    FileDevice bare(path("bare.txt"));
    begin();
    lines(1, 12);
    rptend();
    fnlSetBit(harness.level(), 235, false);
    expected = "\f";
    for (int n = 1; n <= 12; ++n) expected += (n == 9 ? "\f" : "") + body("L" + std::to_string(n));
    EXPECT_EQ(bare.contents(), expected);
}

TEST_F(ReportPages, LayoutFlagsAndPrinterStrings) {
    struct Case {
        const char* what;
        uint8_t flags;
        const char* start;
        const char* end;
        bool breakAfterThree;  // an explicit break with carry after L3, then two lines moved over
        std::string expected;
    };
    const std::string L1 = body("L1"), L2 = body("L2"), L3 = body("L3"), L4 = body("L4"), L5 = body("L5");
    const std::string X = body("X");
    const Case cases[] = {
        // bit 5: line feeds to the page's end (length - line + 1; the first page from line 0)
        {"line feeds", 0x20, "", "", false,
         std::string(6, '\n') + heading(1) + L1 + L2 + L3 + "\n" + heading(2) + L4 + L5},
        {"printer strings and a new page at the end", 0x40, "\x1b" "E", "\x1b@", false,
         "\x1b" "E\f" + heading(1) + L1 + L2 + L3 + "\f" + heading(2) + L4 + L5 + "\f\x1b@"},
        {"moves before a page top are dropped", 0, "", "", true, "\f" + heading(1) + L1 + L2 + L3 + "\f" + heading(2) + X},
        {"bit 7 keeps them", 0x80, "", "", true, "\f" + heading(1) + L1 + L2 + L3 + "\f" + heading(2) + "\n\n" + X},
    };
    for (const Case& c : cases) {
        itoN(0, sysVarNum(SV_PAGE));
        layout.pageLength = 5;
        layout.flags = c.flags;
        layout.printerStart = c.start;
        layout.printerEnd = c.end;
        FileDevice file(path("report.txt"));
        begin();
        if (c.breakAfterThree) {
            lines(1, 3);
            rptPageBreak(1);
            rptNewLine();
            rptNewLine();
            print("X");
        } else {
            lines(1, 5);
        }
        rptend();
        EXPECT_EQ(file.contents(), c.expected) << c.what;
    }
}

// Twenty-five records kept each with the next do not fit below forty lines: the group moves
// whole to the next page, its entries filling more of the queue than its first 20 slots.
TEST_F(ReportPages, AGroupOfMoreThanTwentyKeptRecordsMovesWhole) {
    layout.pageLength = 60;
    FileDevice file(path("report.txt"));
    begin();
    rptSetLs(1, 0);
    lines(1, 40);
    size_t most = 0;
    for (int r = 1; r <= 25; ++r) {
        rptQueueOpen(4, 3, 5);
        print("R" + std::to_string(r));
        rptNewLine();
        rptQueueClose(0);
        most = std::max(most, threadContext().rptPage.queue.size());
    }
    lines(41, 45);
    rptend();
    EXPECT_GE(most, 25u);
    std::string expected = "\f" + heading(1);
    for (int n = 1; n <= 40; ++n) expected += body("L" + std::to_string(n));
    expected += "\f" + heading(2);
    for (int r = 1; r <= 25; ++r) expected += body("R" + std::to_string(r));
    for (int n = 41; n <= 45; ++n) expected += body("L" + std::to_string(n));
    EXPECT_EQ(file.contents(), expected);
}

}  // namespace
}  // namespace kalvo::test

namespace kalvo::test {
namespace {

// A format's field item prints the value of its variable through the field printer; the current
// field's spec and flag bits come back, also when an interrupt leaves the printing.
TEST_F(ReportPages, FormatFieldsPrintThroughTheFieldPrinterAndTheFieldComesBack) {
    std::string error;
    ASSERT_TRUE(harness.load(".var NAME str 10\n.block 1 \"001\"\n  rtn\n", &error)) << error;
    ZMStrAssignSz(harness.str("NAME"), "SMITH");
    fnl& f = harness.level();
    // The loader's form of the reference: the word of the slot's header.
    const auto* value = reinterpret_cast<const unsigned char*>(harness.value("NAME"));
    const uint32_t ref = uint32_t((value - 2 - reinterpret_cast<const unsigned char*>(f.datap)) / 2);
    std::vector<unsigned char> bytes = {1, 1, 4, 'N', 'A', 'M', 'E', 10, 0, 0, 0, 0, 0, 0, 5, 0};
    memcpy(bytes.data() + 10, &ref, 4);
    bytes.insert(bytes.end(), {1, 1, 1, 'X', 0, 255});
    const RptFormatRef format{bytes.data(), bytes.data() + bytes.size(), false};
    char ownSpec[4] = {};
    for (const int interruptAt : {0, 2}) {
        SCOPED_TRACE(interruptAt);
        f.fldspec = ownSpec;
        fnlSetBit(f, 409, true);
        fnlSetBit(f, 420, true);
        itoN(0, sysVarNum(SV_PAGE));
        FileDevice file(path("report.txt"));
        begin();
        print("L1");
        lgcClearSeamCalls();
        lgcSeamControl().interruptAfter = interruptAt;
        bool interrupted = false;
        try {
            rptfields(1, format);
        } catch (const RestartException& r) {
            interrupted = r.status == 2;
        }
        lgcSeamControl().interruptAfter = 0;
        EXPECT_EQ(interrupted, interruptAt != 0);
        EXPECT_EQ(f.fldspec, ownSpec);
        EXPECT_TRUE(fnlBit(f, 409));
        EXPECT_TRUE(fnlBit(f, 420));
        EXPECT_FALSE(fnlBit(f, 408));
        const std::vector<std::string> calls = lgcSeamCalls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "memStatEvent 6 0"), calls.end());
        rptend();
        std::string expected = "\f" + heading(1) + body("L1") + body("NAME     SMITH");
        if (!interruptAt) expected += body("X");
        EXPECT_EQ(file.contents(), expected);
    }
    f.fldspec = nullptr;
}

}  // namespace
}  // namespace kalvo::test
