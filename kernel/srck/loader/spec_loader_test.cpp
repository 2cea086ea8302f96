// Loads of hand-written genfile records in a real session: the header variants of the
// revisions, element failures, global values, data items, reference lists and damaged genfiles.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include <string>
#include <vector>

#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/context/gfs_state.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "kernel/srck/loader/spec_neighbours.h"

namespace kalvo::test {
namespace {

using namespace zmlayout;

// Big-endian bytes, as the generator writes them.
struct Bytes {
    std::string s;
    Bytes& b(int v) { s += char(v & 0xFF); return *this; }
    Bytes& w(int v) { return b(v >> 8).b(v); }
    Bytes& l(int64_t v) { return w(int(v >> 16)).w(int(v)); }
    Bytes& t(const std::string& text) { s += text; return *this; }
};

struct Header {
    int rev = 6;
    int nelem = 0;
    int nflds = 0, filcnt = 0, nls = 0;
    int aux = 0, post = 0, fmtsiz = 0, resvsiz = 0;
    bool ext = false;
    int nfmt = 0, rptStrCap = 0, opt1 = 0, opt2 = 0;
    int parmsz = 0, nglfun = 0, glfunsz = 0;
    int rbinfo = 0, tagname = 0, menu = 0, strtabsz = 0;
    int lgcsiz = 0, lgcnamsz = 0, nlgc = 0;
};

// The 'A' header as the layout table gives it, field by field.
std::string header(const Header& h) {
    Bytes a;
    a.t("GEN 9.01").t("20240131").t("235959").w(0);           // 0 version, 8 date, 16 time, 22
    a.w(h.nelem).l(h.lgcsiz).w(h.lgcnamsz);                     // 24 nelem, 26 lgcsiz, 30
    if (h.rev >= 4) a.w(h.nlgc); else a.b(h.nlgc);             // 32 nlgc
    a.b(h.nflds).b(h.filcnt).b(h.nls).w(h.aux).w(h.post).w(h.fmtsiz);  // a .. a+8
    if (h.rev >= 4) a.w(h.resvsiz);                             // a+9
    if (h.rev >= 2 && h.ext) a.b(0x11).b(0x22);                 // b: format options
    a.b(h.nfmt).b(0).b(h.rptStrCap).b(h.opt1).b(h.opt2);
    a.w(h.parmsz).w(h.nglfun).w(h.glfunsz);
    if (h.rev < 4) a.l(0);                                      // skipped
    if (h.rev >= 2) a.w(h.rbinfo).w(h.tagname);
    a.w(h.menu).w(h.strtabsz);
    for (int i = 0; i < h.nls; ++i) a.b(0);
    for (int i = 0; i < h.strtabsz; ++i) a.b('s');
    for (int i = 0; i < h.nfmt; ++i) a.b(i + 1);
    if (h.rev >= 4) a.w(0xFFFF);                                // no function properties
    return a.s;
}

// The 'D' stream of a function without LSs, fields and logic: the empty toolbar section and the
// call interface (`parms`, a count of 0 when empty).
std::string emptyD(const std::string& parms = std::string("\0\0", 2)) {
    Bytes d;
    for (int g = 0; g < 4; ++g) d.w(0xFFFF);
    return d.s + parms;
}

// The 'A' tail behind the global values: the string table object and the data items.
std::string tail(int rev, const std::string& items = std::string("\0\0", 2)) {
    Bytes a;
    if (rev >= 4) a.l(0);
    return a.s + items;
}

// The ends of the initial values (position 0) and of the global values (position 0).
const std::string kNoValues(8, '\0');

class SpecLoader : public GfsTest {
protected:
    void SetUp() override {
        GfsTest::SetUp();
        writeRepoFile(zanpath, repoFileTable[RF_VARDEF],
                      {{"&RATE", {{5, repoNumber("12.5")}}},
                       {"&TITLE", {{1, repoText("Totals")}, {9, repoText("N")}}}});
    }

    void store(const std::string& a, const std::string& d) {
        writeGenfiles({gfsRecord("CUSTMAINT", 'A', ' ', 0, 0, a), gfsRecord("CUSTMAINT", 'D', ' ', 0, 0, d)});
    }

    // Runs a load of type 0 as an update function of revision `rev`, then `check`.
    SessionEnd load(int rev, const std::function<void()>& check, const std::function<void()>& before = {}) {
        return inSession([&] {
            FnSpec& s = fnspec();
            s = FnSpec{};
            s.rev_no = rev;
            s.nonScreen = true;
            s.noFields = true;
            threadContext().debuggerAttached = 1;  // keeps the position table for the checks
            specStandinLog().clear();
            if (before) before();
            gtspec(0);
            check();
            threadContext().debuggerAttached = 0;
        });
    }

    static unsigned char* slotOf(int32_t pos) {
        const int32_t disp = fnspec().postab[pos - 1];
        return disp ? reinterpret_cast<unsigned char*>(currentFnl()->datap + 2 * disp) : nullptr;
    }
    static int numberAt(int32_t pos) { return Ntoi(reinterpret_cast<ZMNum*>(slotOf(pos) + 2)); }
};

TEST_F(SpecLoader, HeaderVariantsOfTheRevisions) {
    struct Case {
        const char* what;
        Header h;
        bool extFormat;
        int32_t gendate, gentime;
        int nlgc, tagname, fmtsiz;
        char menuType;
    };
    Header r3;
    r3.rev = 3; r3.nlgc = 0; r3.tagname = 13; r3.fmtsiz = 40;
    Header r1;
    r1.rev = 1; r1.fmtsiz = 7;
    Header r7;
    r7.rev = 7; r7.ext = true; r7.nfmt = 2; r7.fmtsiz = 100;
    Header menu;
    menu.rev = 6; menu.menu = 0x00C0;
    const Case cases[] = {
        {"revision 3", r3, false, 20240131, 235959, 0, 16, 40, ' '},
        {"revision 1 keeps the stamp", r1, false, 11112222, 333444, 0, 0, 7, ' '},
        {"revision 7 extended format", r7, true, 20240131, 235959, 0, 0, 110, ' '},
        {"menu flags 0x00C0", menu, false, 20240131, 235959, 0, 0, 0, 'I'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store(header(c.h) + kNoValues + tail(c.h.rev), emptyD());
        const SessionEnd end = load(c.h.rev, [&] {
            const FnSpec& s = fnspec();
            EXPECT_FALSE(fnspecLoadFailed());
            EXPECT_EQ(s.gendate, c.gendate);
            EXPECT_EQ(s.gentime, c.gentime);
            EXPECT_EQ(s.nlgc, c.nlgc);
            EXPECT_EQ(s.tagname_sz, c.tagname);
            EXPECT_EQ(s.fmtsiz, c.fmtsiz);
            EXPECT_EQ(s.fnmenu_type, c.menuType);
            EXPECT_EQ(s.rbinfo_size, 0);
            EXPECT_EQ(s.fnPreLgc, 0);
            if (c.extFormat) {
                EXPECT_EQ(s.fmtopt[0], 0x11);
                EXPECT_EQ(s.fmtopt[1], 0x22);
            }
            EXPECT_EQ(s.lstab[0], 0);
        }, [&] {
            fnspec().extFormat = c.extFormat;
            fnspec().gendate = 11112222;
            fnspec().gentime = 333444;
        });
        EXPECT_FALSE(end.exitStatus.has_value());
    }
}

TEST_F(SpecLoader, DescriptorsEndingEarlyFailTheLoadThroughTheAbort) {
    Header h;
    h.nelem = 5;
    store(header(h) + Bytes().w(0x000A).w(0x3005).s, emptyD());
    const SessionEnd end = load(6, [] {
        EXPECT_TRUE(fnspecLoadFailed());
        const fnl& f = *currentFnl();
        const int32_t system = (threadContext().pGS->vars.datalen + 1) & ~1;
        EXPECT_EQ(f.nextap, f.datap + system);
    });
    EXPECT_FALSE(end.jump.has_value()) << "the load catches its own abort";
    EXPECT_NE(end.trace.find("alcb: genfile 'A' record read error during buffer alloc; nelem 5, current elem 3"),
              std::string::npos);
}

TEST_F(SpecLoader, ElementsPastTheStackGiveError903) {
    Header h;
    h.nelem = 3;
    store(header(h) + Bytes().w(0x00FA).w(0x00FA).w(0x00FA).s + kNoValues + tail(6), emptyD());
    const SessionEnd end = load(6, [] { EXPECT_TRUE(fnspecLoadFailed()); }, [] {
        // Room for the position table (444 bytes), the VARDEF fields (408) and the level's
        // margin (65), but not for a 254-byte element.
        fnl& f = *currentFnl();
        rstwrk();
        char* start = std::max(f.varalcp, f.nextap);
        f.sp = start + 444 + 408 + 65 + 100;
    });
    EXPECT_FALSE(end.jump.has_value());
    EXPECT_FALSE(end.restart.has_value());
    EXPECT_NE(end.trace.find("alcb: out of memory during buffer alloc; nelem 3, current elem 1"), std::string::npos);
}

TEST_F(SpecLoader, GlobalValuesFromConstantsTheEnvironmentAndVardef) {
    setenv("KALVOSPECTEST", "hello", 1);
    Header h;
    h.nelem = 5;
    h.resvsiz = 5;
    Bytes a;
    for (int i = 0; i < 5; ++i) a.w(0xF000);
    a.l(0);  // no initial values
    const auto global = [&](int pos, int kind, const std::string& name) {
        a.l(pos).w(kind << 12).b(int(name.size())).t(name);
    };
    global(107, 3, "&#@CISAM");
    global(108, 0, "&$@~KALVOSPECTEST");
    global(109, 3, "#RATE");    // @COMP "001": "001#RATE", then "&RATE"
    global(110, 0, "&MISSING");
    global(111, 0, "&TITLE");   // translation field "N": the plain string
    a.l(0);
    store(header(h) + a.s + tail(6), emptyD());
    const SessionEnd end = load(6, [] {
        ASSERT_FALSE(fnspecLoadFailed());
        EXPECT_EQ(numberAt(107), -16);
        ZMStr* env = ZMStrOfSlot(slotOf(108));
        EXPECT_EQ(std::string(strText(env), size_t(strLength(env))), "hello");
        ASSERT_NE(slotOf(109), nullptr);
        EXPECT_EQ(slotOf(109)[0] & 3, 3);
        EXPECT_EQ(slotOf(109)[0] & 0x20, 0x20);
        EXPECT_EQ(slotOf(109)[1] & 0x40, 0x40);
        EXPECT_EQ(slotOf(110), nullptr) << "a missing global gets no storage";
        ZMStr* title = ZMStrOfSlot(slotOf(111));
        EXPECT_EQ(std::string(strText(title), size_t(strLength(title))), "Totals");
        const FnSpec& s = fnspec();
        // capacities: 2 digits, 5 characters, 3 digits, (none), 6 characters
        EXPECT_EQ(std::vector<int>(s.resvtab, s.resvtab + 4), (std::vector<int>{2, 5, 3, 6}));
    }, [] { ZMStrAssignSz(sysVarStr(SV_COMP), "001"); });
    EXPECT_NE(end.trace.find("&MISSING"), std::string::npos);
    unsetenv("KALVOSPECTEST");
}

TEST_F(SpecLoader, DataItems) {
    Header h;
    // OpenAjax 4, a bad id, 5 properties, no 'O' and no 'Y' records.
    const std::string items = Bytes().w(2).w(4).w(9).w(4).w(5).w(7).w(0).w(6).w(0).w(0).s;
    store(header(h) + kNoValues + tail(6, items), emptyD());
    const SessionEnd end = load(6, [] {
        EXPECT_FALSE(fnspecLoadFailed());
        EXPECT_EQ(fnspec().oaeCount, 4);
        EXPECT_EQ(fnspec().propCount, 5);
        const auto& log = specStandinLog();
        EXPECT_EQ(std::count(log.begin(), log.end(), "loadSSO"), 0) << "'O' absent";
    });
    EXPECT_NE(end.trace.find("ReadARecData > Bad data id: 9"), std::string::npos);
}

TEST_F(SpecLoader, AStreamEndingAfterTheGlobalsKeepsTheDefaults) {
    for (int rev : {3, 5}) {
        SCOPED_TRACE(rev);
        Header h;
        h.rev = rev;
        store(header(h) + kNoValues, emptyD());
        load(rev, [] {
            EXPECT_FALSE(fnspecLoadFailed());
            EXPECT_EQ(threadContext().pGS->genfileReadFailed, 0);
            const auto& log = specStandinLog();
            for (const char* call : {"loadMFCAndNumericProperties", "loadSSOTagnameAndPos", "loadSSO"}) {
                EXPECT_NE(std::find(log.begin(), log.end(), call), log.end()) << call;
            }
        });
    }
}

// Until the OpenAjax events have their loader, a genfile with 'X' records fails the load.
TEST_F(SpecLoader, PresentOptionalChainsFailTheLoad) {
    Header h;
    writeGenfiles({gfsRecord("CUSTMAINT", 'A', ' ', 0, 0, header(h) + kNoValues + tail(6)),
                   gfsRecord("CUSTMAINT", 'D', ' ', 0, 0, emptyD()),
                   gfsRecord("CUSTMAINT", 'X', ' ', 0, 0, std::string(4, '\0'))});
    const SessionEnd end = load(6, [] { EXPECT_TRUE(fnspecLoadFailed()); });
    EXPECT_NE(end.trace.find("the genfile has 'X' records"), std::string::npos);
}

// The call interface: a subscripted parameter, then a literal behind a leading word with bit 15,
// its length padded to 4.
TEST_F(SpecLoader, CallInterface) {
    Header h;
    h.nelem = 2;
    h.parmsz = 4;  // kept as 8 words
    Bytes a;
    a.w(0x0005).w(0x3005).l(0).l(0);
    Bytes parms;
    parms.w(2);
    parms.w(0x0001).l(0x80000000 | 107).l(108);
    parms.w(0x8000).l(3).w(3).w(0x4142).w(0x4300);
    parms.w(0x7777);
    store(header(h) + a.s + tail(6), emptyD(parms.s));
    load(6, [] {
        ASSERT_FALSE(fnspecLoadFailed());
        const FnSpec& s = fnspec();
        const uint32_t* p = s.parmtab;
        EXPECT_EQ(p[0], 2u);
        EXPECT_EQ(p[1], 1u);
        EXPECT_EQ(p[2], uint32_t(s.postab[106]) | 0x80000000u);
        EXPECT_EQ(p[3], uint32_t(s.postab[107]));
        EXPECT_EQ(p[4], 0x8000u);
        EXPECT_EQ(p[5], uint32_t(s.postab[2]));  // position 3: a system variable's displacement
        const auto* literal = reinterpret_cast<const unsigned char*>(p + 6);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(literal + 2), 4), std::string("ABC\0", 4));
        EXPECT_EQ(p[8], 0x7777u);
    });
}

// A subscripted own element whose slot has no array bit gives error 662; the list is still read
// to its end.
TEST_F(SpecLoader, GlobalFunctionTableChecksOwnArrays) {
    Header h;
    h.nelem = 2;
    h.nglfun = 1;
    h.glfunsz = 8;
    Bytes a;
    a.w(0x0005).w(0x3005).l(0).l(0);
    Bytes d;
    for (int g = 0; g < 4; ++g) d.w(0xFFFF);
    d.w(0);
    d.w(1).w(1).l(0x80000000 | 107).l(108).w(0x6666);
    store(header(h) + a.s + tail(6), d.s);
    const SessionEnd end = load(6, [] {
        const FnSpec& s = fnspec();
        EXPECT_EQ(s.glfuntab[0], 1u);
        EXPECT_EQ(s.glfuntab[1], 1u);
        EXPECT_EQ(s.glfuntab[4], 0x6666u);
        EXPECT_TRUE(fnspecLoadFailed());
        EXPECT_EQ(threadContext().pGS->genfileReadFailed, 0) << "not a damaged genfile";
    });
    EXPECT_NE(end.trace.find("662"), std::string::npos);
}

TEST_F(SpecLoader, DamagedGenfilesAreRefused) {
    struct Case {
        const char* what;
        std::string a;
        std::string d;
    };
    Header h;
    h.nelem = 1;
    h.resvsiz = 0;
    const std::string one = Bytes().w(0xF000).s;
    Header glf = h;
    glf.nglfun = 1;
    glf.glfunsz = 2;
    Bytes badNumber;
    for (int g = 0; g < 4; ++g) badNumber.w(0xFFFF);
    badNumber.w(0).w(2).w(0).w(5);
    Bytes longList;
    for (int g = 0; g < 4; ++g) longList.w(0xFFFF);
    longList.w(0).w(1).w(1).l(3).l(3).l(3).w(0);
    const Case cases[] = {
        {"global capacity beyond resvsiz", header(h) + one + Bytes().l(0).l(107).w(0x3000).b(8).t("&#@BIT17").l(0).s + tail(6), emptyD()},
        {"initial value outside the elements", header(h) + one + Bytes().l(108).b(1).t("X").l(0).l(0).s + tail(6), emptyD()},
        {"global outside the elements", header(h) + one + Bytes().l(0).l(106).w(0x3000).b(8).t("&#@BIT17").l(0).s + tail(6), emptyD()},
        {"global-function number", header(glf) + one + kNoValues + tail(6), badNumber.s},
        {"reference list past its table", header(glf) + one + kNoValues + tail(6), longList.s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store(c.a, c.d);
        load(6, [] {
            EXPECT_TRUE(fnspecLoadFailed());
            EXPECT_EQ(threadContext().pGS->genfileReadFailed, 1);
        });
    }
}

// The logic block is kept when it holds exactly what the header requires and replaced when it
// is one byte short; a report format area above 65,500 bytes is error 904.
TEST_F(SpecLoader, SeparatelyAllocatedAreas) {
    Header h;
    h.lgcsiz = 30000;
    h.lgcnamsz = 10;
    const int32_t required = 10 + 4 + 30000;
    store(header(h) + kNoValues + tail(6), emptyD());
    for (int32_t size : {required, required - 1}) {
        SCOPED_TRACE(size);
        unsigned char* block = nullptr;
        load(6, [&] {
            EXPECT_FALSE(fnspecLoadFailed());
            const FnSpec& s = fnspec();
            if (size == required) {
                EXPECT_EQ(s.lgcblk, block);
                EXPECT_EQ(s.lgcblkSize, required);
            } else {
                EXPECT_EQ(s.lgcblkSize, std::max(required + 1024, threadContext().pGS->mem.sizes.logicSize));
            }
            EXPECT_EQ(currentFnl()->lgcbeg, s.lgcblk);
        }, [&] {
            block = static_cast<unsigned char*>(baseAlloc(size_t(size)));
            fnspec().lgcblk = block;
            fnspec().lgcblkSize = size;
        });
    }
    Header report;
    report.fmtsiz = 64477;
    store(header(report) + kNoValues + tail(6), emptyD());
    const SessionEnd end = load(6, [] {
        EXPECT_TRUE(fnspecLoadFailed());
        EXPECT_EQ(fnspec().fmtarea, nullptr);
    });
    EXPECT_NE(end.trace.find("904"), std::string::npos);
}

// The logic sizes of the header are bounded by what one chain can hold: a header asking for more
// is a damaged genfile and allocates nothing, one asking for exactly that loads.
TEST_F(SpecLoader, TheLogicAreaIsBoundByWhatAChainHolds) {
    const int32_t chainBytes = kGfsDataMax * kGfsMaxRecords;
    const struct {
        int32_t lgcsiz, lgcnamsz;
        bool refused;
    } cases[] = {
        {chainBytes, 0, false},
        {chainBytes - 10, 10, false},
        {chainBytes - 10, 11, true},
        {0x7FFFFF00, 0, true},
        {-1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lgcsiz);
        Header h;
        h.lgcsiz = c.lgcsiz;
        h.lgcnamsz = c.lgcnamsz;
        store(header(h) + kNoValues + tail(6), emptyD());
        load(6, [&] {
            EXPECT_EQ(fnspecLoadFailed(), c.refused);
            const FnSpec& s = fnspec();
            if (c.refused) {
                EXPECT_EQ(threadContext().pGS->genfileReadFailed, 1);
                EXPECT_EQ(s.lgcblk, nullptr);
            } else {
                EXPECT_GE(int64_t(s.lgcblkSize), int64_t(c.lgcsiz) + c.lgcnamsz + 4);
            }
        });
    }
}

// Spec-area tables that would reach the data area are error 903, before anything is written.
TEST_F(SpecLoader, SpecAreaStopsAtTheDataArea) {
    Header h;
    h.nglfun = 30000;
    h.glfunsz = 30000;
    store(header(h) + kNoValues + tail(6), emptyD());
    const SessionEnd end = load(6, [] {
        EXPECT_TRUE(fnspecLoadFailed());
        EXPECT_EQ(threadContext().pGS->genfileReadFailed, 0);
    });
    EXPECT_NE(end.trace.find("gtspec: spec area passes the data area"), std::string::npos);
}

TEST_F(SpecLoader, ProfilerHooksOffForTheLinkFunction) {
    inSession([] {
        specStandinLog().clear();
        gtspecProf(0);
        const std::vector<std::string> want = {"profSetHooks off", "profClearToolFlags", "profLoadBegin @DXRLINK"};
        const auto& log = specStandinLog();
        ASSERT_GE(log.size(), want.size());
        EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), want);
        EXPECT_EQ(log.back(), "profLoadEnd @DXRLINK");
    }, "@DXRLINK");
}

// Asked to record its sizes, the load writes memsize, spcsiz and "Y" into FUNCTDEF.
TEST_F(SpecLoader, RecordedSizesGoToFunctdef) {
    writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], {{"CUSTMAINT", {{2, repoText("Customers")}}}});
    Header h;
    h.nelem = 1;
    store(header(h) + Bytes().w(0x0010).s + kNoValues + tail(6), emptyD());
    const SessionEnd end = load(6, [] {
        ASSERT_FALSE(fnspecLoadFailed());
        const FnSpec& s = fnspec();
        EXPECT_GT(s.memsize, 9999);
        ASSERT_NE(alcfiFUNCTDEF(7), nullptr);
        FCB* fcb = currentFnl()->fcbp;
        repoSetKey(fcb, "CUSTMAINT", 32);
        ASSERT_GE(dioRead(0), 0);
        // Both sizes are numbers of their fields, the memory size above four digits too.
        int value = 0;
        EXPECT_TRUE(repoFieldNumber(fcb, kFunctdefMemSize, &value));
        EXPECT_EQ(value, s.memsize);
        EXPECT_TRUE(repoFieldNumber(fcb, kFunctdefSpecSize, &value));
        EXPECT_EQ(value, s.spcsiz);
        EXPECT_EQ(repoFieldText(fcb, kFunctdefSizesRecorded), "Y");
        EXPECT_EQ(repoFieldText(fcb, 2), "Customers");
        dconrcb(&fcb->rcb);
    }, [] { fnspec().recordSizes = true; });
    EXPECT_NE(end.trace.find("gtspec sexef set updating function CUSTMAINT"), std::string::npos);
}

}  // namespace
}  // namespace kalvo::test
