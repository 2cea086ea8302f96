// The function specification loader over real GENFILE, FUNCTDEF, VARDEF and SECURITY files: the
// header and its revisions, the areas, element storage and its failures, global values, data
// items, generated positions, reference lists and damaged genfiles. Genfiles come from the
// fixture writer or, for the hand-written fixtures, are stored as raw records.
#include "kernel/srck/loader/fnspec.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/sql/qggen.h"
#include "kernel/sql/stm.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/loader/fnspec_test_fixtures.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/loader/spec_neighbours.h"
#include "kernel/srck/loader/spec_sql.h"
#include "kernel/srck/loader/tag_table.h"
#include "kernel/srck/terminal/term_def.h"
#include "tests/support/genfile_files.h"
#include "tests/support/genfile_writer.h"

namespace kalvo::test {
namespace {

using namespace fixtures;

// The position table as the load left it, taken when setcba runs (before the table is dropped).
thread_local std::vector<int32_t> tPostab;
// Runs in place of setcba, or right behind it in setcbaAndSnapshot, while the table still lies on
// the function stack; the end of a load without a debugger drops it. The copy holds the system
// entries first, so own element k is at index kSystemElements + k - 1. A load that fails before
// setcba leaves tPostab empty, and tests check the size before they index it.
void snapshotPostab() {
    const FnSpec& s = fnspec();
    tPostab.clear();
    if (!s.postab) return;
    for (int i = 0; i < s.nselem + s.nelem; ++i) tPostab.push_back(s.postab[i]);
}

// One load: the function, how its genfile is stored, the kind and the hooks around the load.
struct Load {
    GenFunction function;
    // run() turns this letter into three header flags: any letter but ' ' sets nonScreen, 'U' also
    // sets noFields and 'D' also sets extFormat. The default 'U' therefore loads without fields
    // and formats, and a test about screens has to say so.
    char kind = 'U';  // 'U' update, 'R' report, 'D' dialog, ' ' screen
    bool raw = false;       // store rawA / rawD as records instead of writing the function
    std::string rawA, rawD;
    std::string comp = "001";
    std::string properties;
    bool profiled = false;  // through gtspecProf
    int loadType = 0;       // gtspec's nLoadType
    // run() fills in setcba and qgGnLdFunc when a test leaves them empty. A test that brings its
    // own setcba has to take the position snapshot itself, or Result::postab stays empty.
    SpecLoaderNeighbours hooks;
    // Called after run() has set the header flags and cleared the logs and error flags, so
    // whatever it changes there is what the load sees. The stack pointer is noted after this call,
    // so a lowered `sp` is the value the load has to give back.
    std::function<void()> before;  // in the session, just before the load
    // Called once the result is filled, so a second load started here changes none of Result's
    // fields. By then the neighbour table that stood before run() is back: such a load takes no
    // position snapshot, and tPostab still shows the first load.
    std::function<void()> after;   // in the session, just after it
};

// What a test may look at once the session has ended. Everything here is a copy made on the
// session side; a test that needs the bytes behind a pointer has to fetch them in Load::after.
struct Result {
    bool failed = false;
    bool escaped = false;  // a LevelJump left the loader
    int32_t readFailed = 0;
    bool spRestored = false;
    // The numbers in this copy stay valid, but its pointers lead into the level's memory and into
    // blocks released with the session, so they must not be followed after run() returns.
    FnSpec spec;
    std::vector<int32_t> postab;
    int32_t firstWord = 0;    // nextap at entry (behind the system variables), in words
    int32_t nextapWord = 0;   // nextap after the load
    int32_t systemBytes = 0;  // datalen rounded up to even
    std::vector<std::string> standins;
    std::vector<std::string> hookCalls;
    std::string trace;
};

// The slot of a displacement and its parts.
unsigned char* slotAt(int32_t disp) { return reinterpret_cast<unsigned char*>(threadContext().pGS->fnl.datap) + 2 * disp; }
// Displacements count 16-bit words from datap while kSlotString is a byte offset inside the slot,
// so the two are added in different units. The length comes from the string itself, which keeps
// embedded NULs.
std::string slotString(int32_t disp) {
    const auto* s = reinterpret_cast<const ZMStr*>(slotAt(disp) + zmlayout::kSlotString);
    return std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s)));
}
// The number starts behind the slot's two header bytes. It is compared as text, so the expected
// values can be written as decimal strings, such as "-12.5".
std::string slotNumber(int32_t disp) {
    ZMStrBuffer<60> text;
    Ntos(reinterpret_cast<const ZMNum*>(slotAt(disp) + 2), text.get());
    return std::string(zmlayout::strText(text.get()), size_t(zmlayout::strLength(text.get())));
}
// Behind the two header bytes come a capacity byte, a count byte and two bytes per character with
// the high byte first. The characters are put together by hand so that the result does not depend
// on the machine's byte order: 0x00 0x41 gives U+0041.
std::u16string slotWide(int32_t disp) {
    const unsigned char* w = slotAt(disp) + 2;
    std::u16string out;
    for (int i = 0; i < w[1]; ++i) out += char16_t(w[2 + 2 * i] << 8 | w[3 + 2 * i]);
    return out;
}
// Numbers are 1-based like the generated positions, hence the - 1. The table's entry is in words
// and is doubled to get a byte address.
ZMStr* systemString(int number) {
    fnl& f = threadContext().pGS->fnl;
    return reinterpret_cast<ZMStr*>(f.datap + 2 * f.sysvartab[number - 1] + zmlayout::kSlotString);
}

bool hasLine(const std::string& trace, const std::string& text) { return trace.find(text) != std::string::npos; }
// The search resumes one character behind each hit, so overlapping occurrences would count too.
// The searched lines do not overlap, and the result is the number of trace lines.
int countOf(const std::string& trace, const std::string& text) {
    int n = 0;
    for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1)) ++n;
    return n;
}

// Hooks of a test record their calls here (run() copies them into the result).
thread_local std::vector<std::string> tHookCalls;
// Answers 0 so that it can be the whole body of a loader hook: the load takes that as success and
// goes on, and the test sees from the log that the hook was reached.
int hookCall(const char* name) {
    tHookCalls.push_back(name);
    return 0;
}

class SpecLoad : public GfsTest {
protected:
    // The loader opens these repository files itself, so they must exist before any session
    // starts. FUNCTDEF holds the record the sizes are written back to, SECURITY may be empty, and
    // VARDEF supplies the global values.
    void SetUp() override {
        GfsTest::SetUp();
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], {{"CUSTMAINT", {}}});
        writeRepoFile(zanpath, repoFileTable[RF_SECURITY], {});
        writeVardef({});
    }

    // VARDEF with "&RATE" (string "7.25 PC") and `extra`.
    void writeVardef(const std::vector<RepoRecord>& extra) {
        // The list is built anew on each call with &RATE in front, so a test that adds its own
        // variables can still count on that one. Its text has 7 characters, which is the capacity
        // the tests expect for it.
        std::vector<RepoRecord> records = {{"&RATE", {{1, repoText("7.25 PC")}}}};
        records.insert(records.end(), extra.begin(), extra.end());
        writeRepoFile(zanpath, repoFileTable[RF_VARDEF], records);
    }

    // Raw records are stored before the session begins; a genfile made from a GenFunction is
    // written inside it, after GfsInit. The order inside is fixed: level names, genfile, header
    // flags, stack reset, `before`, load, copies, `after`. Every test gets the two checks at the
    // end, that no level jump left the loader or the session.
    Result run(const Load& l) {
        const GenFunction& fn = l.function;
        if (l.raw) {
            std::vector<std::string> records = {gfsRecord(fn.name, 'A', ' ', 0, 0, l.rawA)};
            if (!l.rawD.empty()) records.push_back(gfsRecord(fn.name, 'D', ' ', 0, 0, l.rawD));
            writeGenfiles(records);
        }
        Result r;
        // An ASSERT inside this lambda returns from the lambda and not from the test. The Result
        // then keeps its defaults, in which `failed` is false, so tests also check values the load
        // must have produced.
        const SessionEnd end = runSession(l.properties, [&] {
            prepareSessionData(0, nullptr, nullptr, true);
            GlobalStructure* gs = threadContext().pGS;
            fnl& f = gs->fnl;
            ZMStrAssignSz(f.cfunp, fn.name.c_str());
            ZMStrAssignSz(f.funp, fn.name.c_str());
            ASSERT_EQ(GfsInit(), 0);
            if (!l.raw) {
                ASSERT_EQ(writeGenfile(fn), 0);
            }
            // The company code has to be in place before the load, because a global name that
            // starts with "#" is first looked up with it in front: "#RATE" is tried as "001#RATE"
            // and then as "&RATE".
            ZMStrAssignSz(systemString(5), l.comp.c_str());
            FnSpec& s = fnspec();
            s.rev_no = fn.revision;
            s.nonScreen = l.kind != ' ';
            s.noFields = l.kind == 'U';
            s.extFormat = l.kind == 'D';
            // Empties the argument stack so that nextap stands right behind the system variables.
            // firstWord is measured at that point; with a datalen of 1001 both it and systemBytes
            // stand for byte 1002.
            rstwrk();
            r.firstWord = int32_t((f.nextap - f.datap) / 2);
            r.systemBytes = (gs->vars.datalen + 1) & ~1;
            // Both failure marks are cleared here, so what is read after the load was set by it.
            // Tests that load again inside `after` must clear them again themselves.
            setErrorFlag(false);
            gs->genfileReadFailed = 0;
            specStandinLog().clear();
            tHookCalls.clear();
            tPostab.clear();
            if (l.before) l.before();
            // Noted after `before`, which may have moved the stack pointer. A load has to bring
            // back this very value, whether it succeeds or fails.
            char* const sp = f.sp;
            // A copy, since the Load is const and the two default hooks are filled in below. A
            // test's own hooks take precedence over them.
            SpecLoaderNeighbours hooks = l.hooks;
            if (!hooks.setcba) hooks.setcba = snapshotPostab;
            // The fixtures' functions use SQL but carry no 'J' records: their SQL load is
            // recorded only.
            if (!hooks.qgGnLdFunc)
                hooks.qgGnLdFunc = [](const char* name, int32_t, int32_t) {
                    specStandinLog().push_back(std::string("qgGnLdFunc ") + name);
                    return 0;
                };
            // The table that was in force is kept and put back behind the catch, so that a jump
            // out of the loader cannot leave one test's hooks installed for the next.
            const SpecLoaderNeighbours saved = setSpecLoaderNeighbours(hooks);
            try {
                if (l.profiled) gtspecProf(l.loadType);
                else gtspec(l.loadType);
            } catch (const LevelJump&) {
                // gtspec is meant to catch the aborts raised inside a load. A jump that arrives
                // here is noted rather than passed on, so that the session ends normally and the
                // check at the end can name the reason.
                r.escaped = true;
            }
            setSpecLoaderNeighbours(saved);
            r.failed = fnspecLoadFailed();
            r.readFailed = gs->genfileReadFailed;
            r.spRestored = f.sp == sp;
            r.spec = fnspec();
            r.postab = tPostab;
            r.nextapWord = int32_t((f.nextap - f.datap) / 2);
            r.standins = specStandinLog();
            r.hookCalls = tHookCalls;
            if (l.after) l.after();
        });
        // The trace is handed over by the session's end, so it cannot be searched inside `after`;
        // tests look at it in the Result.
        r.trace = end.trace;
        EXPECT_FALSE(end.jump.has_value()) << "a level jump reached the session's top";
        EXPECT_FALSE(r.escaped) << "a level jump left the loader";
        return r;
    }

    // The records are stored as they are, and the GenFunction beside them only supplies the name
    // and the revision that run() needs for the level and the header.
    Load a1Raw() {
        Load l;
        l.function = a1Function();
        l.raw = true;
        l.rawA = kA1ChainA;
        l.rawD = kA1ChainD;
        return l;
    }
};

// Whether the stand-in or hook `name` was called (its log entry is the name, or the name and arguments).
bool called(const Result& r, const std::string& name) {
    // An entry matches when it equals the name or starts with the name and a blank. The blank
    // matters: without it a question about "loadSSO" would be answered by an entry for
    // "loadSSOTagnameAndPos".
    for (const auto* log : {&r.standins, &r.hookCalls})
        for (const std::string& s : *log)
            if (s == name || s.rfind(name + " ", 0) == 0) return true;
    return false;
}

// ---- A1 ----------------------------------------------------------------------------------------

// A function whose specification uses SQL (fnopt1 bit 0 or 1) gets its generated SQL loaded,
// a screen function too: the statements of its 'J' records are there after the load. One
// without SQL reads no 'J' records.
// Set on the session's thread, read by the test's.
std::atomic<int> tLoadedVars{-1};
TEST_F(SpecLoad, TheGeneratedSqlLoadsForEveryFunctionThatUsesSql) {
    // The two low bits of fnopt1 decide: 0x81 has bit 0 and 0x02 has bit 1, while 0x80 and 0x00
    // have neither. Screen and update functions appear on both sides, so the function kind is
    // shown not to matter.
    struct Case {
        char kind;
        uint8_t fnopt1;
        bool loads;
    } cases[] = {{' ', 0x81, true}, {'U', 0x02, true}, {'U', 0x80, false}, {' ', 0x00, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.kind) + std::to_string(c.fnopt1));
        Load l;
        l.function = a1Function();
        l.function.fnopt1 = c.fnopt1;
        l.kind = c.kind;
        // Notes the call and then really loads the statements. The default hook of run() would
        // only record the name, and the statement looked up in `after` would not be there.
        l.hooks.qgGnLdFunc = [](const char* name, int32_t date, int32_t time) {
            tHookCalls.push_back("sql");
            return specLoadSql(name, date, time);
        };
        l.before = [] {
            // One statement, "SELECT NAME FROM CUST WHERE ID = " and A1's first element.
            const std::string text = "SELECT NAME FROM CUST WHERE ID = ";
            // The pieces are full of NUL bytes, so each is built with its explicit length: a
            // string made from the literal alone would end at the first NUL. For the first piece
            // that is 1 + 9 + 4 + 4 = 18 bytes. A change to a literal needs its count changed as
            // well.
            std::string j = std::string("\x09" "CUSTMAINT" "\x01\x30\x6C\x18" "\0\0\0\0", 18);
            j += std::string("\x01\0\0\0\x34\0\x01\0\0\0\x6B\0\0\0\x21", 15) + text;
            j += std::string("\0\0\0\0\0\0\0\x01 \xFF", 10);
            ASSERT_EQ(GfsOpen('J', ' ', 'w'), 0);
            ASSERT_EQ(GfsPutBytes(j.data(), int(j.size())), 0);
            ASSERT_EQ(GfsClose(), 0);
            // Back to -1 before each load, so that a count left by the previous case cannot pass
            // for this one's.
            tLoadedVars = -1;
        };
        l.after = [] {
            // A null statement is mapped to -1, which tells "nothing loaded" from a statement
            // without variables. The one written above has a single variable, so a load with SQL
            // gives 1.
            Stm* stm = qgGnGetFStm(1);
            tLoadedVars = stm ? stm->full.nVars : -1;
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(called(r, "sql"), c.loads);
        EXPECT_EQ(tLoadedVars, c.loads ? 1 : -1);
    }
}

TEST_F(SpecLoad, FixtureA1LoadsItsHeaderElementsValuesAndTables) {
    Load l = a1Raw();
    std::vector<uint16_t> lsTable;
    unsigned char abcHeader[2] = {};
    std::string abc, bit17, rate;
    int numericCapacity = -1, wideCapacity = -1;
    bool longForm = false, longAligned = false;
    std::vector<int> capacities;
    intptr_t specWords = -1;
    l.after = [&] {
        const FnSpec& s = fnspec();
        // A wrong table size leaves the lambda here, before any slot address is computed from it.
        // The variables outside then keep their -1 or empty defaults and fail the comparisons
        // below.
        ASSERT_EQ(tPostab.size(), size_t(kSystemElements + 7));
        ASSERT_NE(s.lstab, nullptr);
        // A1 has no LSs, so the table consists of entry 0 alone, which carries the report string
        // capacity and not an LS.
        lsTable.push_back(s.lstab[0]);
        const int32_t* own = tPostab.data() + kSystemElements;
        memcpy(abcHeader, slotAt(own[0]), 2);
        abc = slotString(own[0]);
        // The byte behind a slot's two header bytes is its capacity, for numbers and for
        // double-byte strings alike. Fixed strings of the long form hold a marker there instead,
        // which the next check uses together with bit 0 of the first header byte.
        numericCapacity = slotAt(own[1])[2];
        longForm = (slotAt(own[3])[0] & 1) != 0 && slotAt(own[3])[2] == zmlayout::kLongMarker;
        longAligned = reinterpret_cast<uintptr_t>(slotAt(own[3])) % 8 == 0;
        wideCapacity = slotAt(own[4])[2];
        bit17 = slotNumber(own[5]);
        rate = slotString(own[6]);
        for (int i = 0; i < 2; ++i) capacities.push_back(s.resvtab[i]);
        specWords = (s.specalcp - s.specbeg) / 2;
        // The expected displacements below round to 8 bytes by arithmetic on the displacement.
        // That equals rounding the address only because the data area itself starts on an 8-byte
        // boundary.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(threadContext().pGS->fnl.datap) % 8, 0u);
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_EQ(r.readFailed, 0);
    EXPECT_TRUE(r.spRestored);

    // The header as A1 spells it out.
    const FnSpec& s = r.spec;
    EXPECT_EQ(s.gendate, 20240131);
    EXPECT_EQ(s.gentime, 235959);
    EXPECT_EQ(s.nselem, kSystemElements);
    EXPECT_EQ(s.nelem, 7);
    EXPECT_EQ(s.lgcsiz, 0);
    EXPECT_EQ(s.nlgc, 0);
    EXPECT_EQ(s.nls, 0);
    EXPECT_EQ(s.fnPreLgc, 0);
    EXPECT_EQ(s.fnAuxLgc, 5);
    EXPECT_EQ(s.fnPostLgc, 6);
    EXPECT_EQ(s.fmtsiz, 0x120);
    EXPECT_EQ(s.resvsiz, 2);
    EXPECT_EQ(s.fnopt1, 0x81);
    EXPECT_EQ(s.fnopt2, 0x42);
    EXPECT_EQ(s.parmsz, 2);
    EXPECT_EQ(s.strtabsz, 3);
    EXPECT_EQ(lsTable, std::vector<uint16_t>{0});

    // The slots, worked out by hand from the first element's place (behind the system variables
    // and VARDEF's field variables): string 10 is 14 bytes, numeric 22 digits 18, kind 1 none,
    // string 251 the 24-byte long form on the next 8-byte boundary, double-byte 5 14 bytes, then
    // the globals: 2 digits 8 bytes and the 7-character string 12.
    ASSERT_EQ(r.postab.size(), size_t(kSystemElements + 7));
    const int32_t d0 = r.postab[kSystemElements];
    EXPECT_EQ(r.firstWord * 2, r.systemBytes);
    // Not equal to firstWord: VARDEF's field variables are laid down between the system variables
    // and the function's first element.
    EXPECT_GE(d0, r.firstWord);
    // Rounds the end of the number's slot up to 8 bytes and turns it back into words. The string
    // takes 7 words and the number 9, hence d0 + 16. With d0 = 1001 that is byte 2034, which
    // rounds up to 2040, word 1020.
    const int32_t e4 = ((d0 + 16) * 2 + 7) / 8 * 4;
    const std::vector<int32_t> expected = {d0, d0 + 7, 0, e4, e4 + 12, e4 + 19, e4 + 23};
    EXPECT_EQ(std::vector<int32_t>(r.postab.begin() + kSystemElements, r.postab.end()), expected);
    // SECURITY's five number fields (12 bytes each) follow the elements.
    EXPECT_EQ(r.nextapWord, e4 + 29 + 30);

    // "ABC" with the initial-value bits; the capacities clipped or kept.
    EXPECT_EQ(abc, "ABC");
    EXPECT_EQ(abcHeader[0] & 0x20, 0x20);
    EXPECT_EQ(abcHeader[1] & 0x48, 0x48);
    // The descriptor asks for more digits than a number can hold, and the slot is laid down with
    // the maximum.
    EXPECT_EQ(numericCapacity, zmlayout::kNumMaxDigits);
    EXPECT_TRUE(longForm);
    EXPECT_TRUE(longAligned);
    EXPECT_EQ(wideCapacity, 5);
    EXPECT_EQ(bit17, "17");
    EXPECT_EQ(rate, "7.25 PC");
    // One byte per global value, in the order of the globals: two digits for 17 and seven
    // characters for "7.25 PC".
    EXPECT_EQ(capacities, (std::vector<int>{2, 7}));

    // Tables 1 to 4 take 8 bytes (capacities 2, LS table 2, string tables 4), the call
    // interface 16 more (2 x 2 entries for the stored size 1): 12 words, measured.
    EXPECT_EQ(specWords, 12);
    EXPECT_EQ(s.spcsiz, 12);
    EXPECT_TRUE(hasLine(r.trace, "gtspec: Statistics(Bytes) 'CUSTMAINT' genfile rev_no [6] Specification MAX : ["))
        << r.trace;
}

// Asked to record its sizes, the load writes them into the function's FUNCTDEF record. The
// repository layout makes the memory-size field a text of four characters: a size that does not
// fit leaves it empty rather than spilling a number over the text.
TEST_F(SpecLoad, RecordedSizesGoBackIntoFunctdef) {
    Load l = a1Raw();
    // `before` runs after run() has prepared the header, so the flag is still set when gtspec
    // reads it.
    l.before = [] { fnspec().recordSizes = true; };
    int memsize = -1, spcsiz = -1;
    bool memNumber = false;
    std::string memText, recorded;
    l.after = [&] {
        fnl& f = threadContext().pGS->fnl;
        // The function's files occupy the numbers up to nfiles, so FUNCTDEF is opened on the next
        // one. The record is read back from the file rather than from memory, which proves that
        // the load has really written it.
        ASSERT_NE(alcfiFUNCTDEF(f.nfiles + 1), nullptr);
        FCB* fcb = f.fcbp;
        repoSetKey(fcb, "CUSTMAINT", 32);
        EXPECT_GE(dioRead(0), 0);
        memNumber = repoFieldNumber(fcb, kFunctdefMemSize, &memsize);
        memText = repoFieldText(fcb, kFunctdefMemSize);
        EXPECT_TRUE(repoFieldNumber(fcb, kFunctdefSpecSize, &spcsiz));
        recorded = repoFieldText(fcb, kFunctdefSizesRecorded);
        dconrcb(&fcb->rcb);
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_EQ(spcsiz, 12);
    EXPECT_EQ(recorded, "Y");
    const std::string digits = std::to_string(r.spec.memsize);
    // The field may be a number or a text. As a number it must equal the measured size; as a text
    // of four characters it holds 9999 as "9999" but stays empty for 10000.
    if (memNumber) {
        EXPECT_EQ(memsize, r.spec.memsize);
    } else {
        EXPECT_EQ(memText, digits.size() <= 4 ? digits : "");
    }
    EXPECT_TRUE(hasLine(r.trace, "gtspec sexef set updating function CUSTMAINT, with specsize 12 memsize " + digits))
        << r.trace;
}

// The slot of each descriptor kind, and initial values kept inside their slots.
TEST_F(SpecLoad, ElementSlotsAndInitialValues) {
    const std::string number12 = std::string("\x05\x02\x00\x02\x12\x00", 6);  // 0.12 x 10^2
    // An array descriptor's three words as the generator stores them, high byte first.
    const std::string swapped = std::string("AB\x00\x05\x00\x06\x00\x07", 8);
    Load l;
    l.function.parmsz = 1;
    // The top four bits are the kind and the low ones the capacity: 0x2004 is a double-byte string
    // of 4, 0x3005 a number of 5 digits, 0x1000 a kind without storage. Bit 11 is the element
    // flag, set in 0x4812 and 0x0808 and looked for in their headers below.
    l.function.descriptors = {0x0003, 0x1000, 0x2004, 0x3005, 0x0000, 0x4812, 0x0808};
    l.function.initials = {
        {kSystemElements + 1, "ABCDEF"},                      // cut at the capacity 3
        {kSystemElements + 2, "XYZ"},                         // no storage: dropped
        {kSystemElements + 3, std::string("\x00" "A" "\x00" "B", 4)},  // two characters
        {kSystemElements + 4, number12},
        {kSystemElements + 7, swapped},                       // three words stored high byte first
    };
    std::string first, wordOrder, number;
    std::u16string wide;
    std::vector<unsigned char> longHeader, flaggedHeader;
    uint32_t offsetTable0 = 0, offsetTable0After = 0;
    // Element 2 has no storage and so the displacement 0, the very start of the data area. If its
    // initial value were written anyway it would land there, and the first entry of the system
    // offset table shows that.
    l.before = [&] { offsetTable0 = threadContext().pGS->fnl.sysvartab[0]; };
    l.after = [&] {
        offsetTable0After = threadContext().pGS->fnl.sysvartab[0];
        if (tPostab.size() != size_t(kSystemElements + 7)) return;
        const int32_t* own = tPostab.data() + kSystemElements;
        first = slotString(own[0]);
        wide = slotWide(own[2]);
        number = slotNumber(own[3]);
        longHeader.assign(slotAt(own[5]), slotAt(own[5]) + 8);
        flaggedHeader.assign(slotAt(own[6]), slotAt(own[6]) + 2);
        wordOrder = slotString(own[6]);
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    ASSERT_EQ(r.postab.size(), size_t(kSystemElements + 7));
    // String 3: 8 bytes; kind 1: none; double-byte 4: 12; numeric 5: 10; string 0: 4; long
    // value: 8.
    const int32_t d = r.postab[kSystemElements];
    // In words: string 3 takes 4 + 3 = 7 bytes, rounded to 8, so 4 words; the kind without storage
    // moves nothing on; then 6 for the double-byte string, 5 for the number, 2 for the empty
    // string and 4 for the long value's descriptor. The sums are 4, 10, 15, 17 and 21.
    EXPECT_EQ(std::vector<int32_t>(r.postab.begin() + kSystemElements, r.postab.end()),
              (std::vector<int32_t>{d, 0, d + 4, d + 10, d + 15, d + 17, d + 21}));
    EXPECT_EQ(first, "ABC");
    EXPECT_EQ(offsetTable0After, offsetTable0) << "a value landed on displacement 0";
    EXPECT_EQ(wide, u"AB");
    EXPECT_EQ(number, "12");
    ASSERT_EQ(longHeader.size(), 8u);
    EXPECT_EQ(longHeader[0] & 0x04, 0x04);
    EXPECT_EQ(longHeader[1], 128);  // the element flag marks it
    // The kind byte of the long value's descriptor is the low byte of the element descriptor
    // 0x4812.
    EXPECT_EQ(longHeader[5], 0x12);
    ASSERT_EQ(flaggedHeader.size(), 2u);
    EXPECT_EQ(flaggedHeader[1] & 0x80, 0x80);
    // In memory they read in the machine's order, as the interpreter reads an array's words.
    const uint16_t words[3] = {5, 6, 7};
    EXPECT_EQ(wordOrder, "AB" + std::string(reinterpret_cast<const char*>(words), 6));
}

// ---- header variants ---------------------------------------------------------------------------

TEST_F(SpecLoad, HeaderVariantsFollowTheRevision) {
    // Each case pairs a load with a check of the copied header, which runs after the session has
    // ended. The checks may therefore read numbers but must not follow the header's pointers.
    struct Case {
        const char* label;
        Load load;
        std::function<void(const FnSpec&)> check;
    };
    std::vector<Case> cases;
    {
        Load l;
        l.function = r3Function();
        l.raw = true;
        l.rawA = kR3ChainA;
        // The 'A' chain is written out by hand, since its layout is what is tested. The 'D' chain
        // behind it comes from the writer, so that the load finds a stream that matches the
        // function.
        l.rawD = genChainD(l.function);
        cases.push_back({"revision 3", l, [](const FnSpec& s) {
                             EXPECT_EQ(s.lgcsiz, 0x102);
                             EXPECT_EQ(s.lgcnamsz, 7);
                             EXPECT_EQ(s.nlgc, 0);
                             EXPECT_EQ(s.fnAuxLgc, 0x304);
                             EXPECT_EQ(s.fmtsiz, 0x40);
                             EXPECT_EQ(s.resvsiz, 0);
                             EXPECT_EQ(s.fnopt1, 1);
                             EXPECT_EQ(s.fnopt2, 2);
                             // The stream stores half of it: a stored size of 1 is 2 in the loaded
                             // header.
                             EXPECT_EQ(s.parmsz, 2);
                             EXPECT_EQ(s.tagname_sz, 16);
                             EXPECT_EQ(s.fnmenu_funct_flags, 0xC0u);
                             // The flags 0xC0 hold both 0x80 and 0x40. The type is 'I', so 0x80
                             // wins when both are set.
                             EXPECT_EQ(s.fnmenu_type, 'I');
                             EXPECT_EQ(s.gendate, 19991231);
                             EXPECT_EQ(s.gentime, 120000);
                         }});
    }
    {
        Load l;
        l.function.name = "OLDREV1";
        l.function.revision = 1;
        l.function.date = "20240131";
        l.function.time = "235959";
        l.function.parmsz = 1;
        l.function.fmtsiz = 9;
        l.function.rbinfoSize = 5;  // not written below revision 2
        // Values unlike those of the written header. A revision 1 load must leave them as they
        // are, which shows that date and time are not taken from its stream.
        l.before = [] {
            fnspec().gendate = 19700101;
            fnspec().gentime = 1234;
        };
        cases.push_back({"revision 1", l, [](const FnSpec& s) {
                             EXPECT_EQ(s.gendate, 19700101);
                             EXPECT_EQ(s.gentime, 1234);
                             EXPECT_EQ(s.rbinfo_size, 0);
                             EXPECT_EQ(s.tagname_sz, 0);
                             EXPECT_EQ(s.fmtsiz, 9);
                             EXPECT_EQ(s.parmsz, 2);
                         }});
    }
    {
        Load l;
        l.function = r7Function();
        l.kind = 'D';
        l.raw = true;
        l.rawA = kR7ChainA;
        l.rawD = genChainD(l.function);
        cases.push_back({"revision 7, extended format", l, [](const FnSpec& s) {
                             EXPECT_EQ(s.fmtopt[0], 0x12);
                             EXPECT_EQ(s.fmtopt[1], 0x34);
                             EXPECT_EQ(s.nfmt, 2);
                             // In the extended format each format adds 5 to the stored size: 100
                             // with two formats becomes 110. The plain variant of the same
                             // function below stays at 100.
                             EXPECT_EQ(s.fmtsiz, 100 + 5 * 2);
                             EXPECT_EQ(s.rbinfo_size, 0x10);
                             EXPECT_EQ(s.gendate, 20250607);
                             // The time is kept as a number, so 08:09:10 loses its leading zero.
                             EXPECT_EQ(s.gentime, 80910);
                         }});
    }
    {
        // The same bytes without the extended-format flag: no option bytes are read.
        Load l;
        l.function = r7Function();
        // Without the flag the function has no formats either; both are taken out so that the
        // writer's stream and the header, which keeps the update kind, describe the same layout.
        l.function.extendedFormat = false;
        l.function.nfmt = 0;
        l.function.formatBytes.clear();
        cases.push_back({"revision 7, plain", l, [](const FnSpec& s) {
                             EXPECT_EQ(s.fmtsiz, 100);
                             EXPECT_EQ(s.rbinfo_size, 0x10);
                         }});
    }
    for (const auto& [flags, type] : std::vector<std::pair<uint16_t, char>>{{0x00C0, 'I'}, {0x0040, 'N'}, {0x0080, 'I'}}) {
        Load l;
        l.function.parmsz = 1;
        l.function.menuFlags = flags;
        // The two values are copied through named captures, because a structured binding cannot be
        // captured by its own name in C++17. Copies are needed anyway: the check is called long
        // after this loop has ended.
        cases.push_back({"menu flags", l, [flags = flags, type = type](const FnSpec& s) {
                             EXPECT_EQ(s.fnmenu_funct_flags, flags);
                             EXPECT_EQ(s.fnmenu_type, type);
                         }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Result r = run(c.load);
        c.check(r.spec);
        EXPECT_TRUE(r.spRestored);
    }
}

// ---- areas -------------------------------------------------------------------------------------

TEST_F(SpecLoad, LogicBlockOfTheRequiredSizeIsKeptAndASmallerOneReplaced) {
    // Three loads at one level; the logic block needs lgcnamsz + 8 nlgc + 4 + lgcsiz bytes.
    std::vector<std::pair<unsigned char*, int32_t>> blocks;
    std::vector<bool> failed;
    Load l;
    l.function.parmsz = 1;
    // Sets the smallest block the loader allocates. With no logic the first load needs just 4
    // bytes, and 4 + 1,024 is below it, so the block gets 4,096.
    l.properties = "kalvo.virtualMachine.vm.private.logic.size=4096\n";
    l.after = [&] {
        // Loads a second and a third function inside the same session, since the block survives
        // only from load to load of a level. The error flag is cleared before each, so that
        // `failed` tells of that load alone.
        auto load = [&](int32_t lgcsiz, uint16_t lgcnamsz) {
            GenFunction f;
            f.parmsz = 1;
            f.lgcsiz = lgcsiz;
            f.lgcnamsz = lgcnamsz;
            EXPECT_EQ(writeGenfile(f), 0);
            setErrorFlag(false);
            gtspec(0);
            failed.push_back(fnspecLoadFailed());
            blocks.emplace_back(fnspec().lgcblk, fnspec().lgcblkSize);
        };
        blocks.emplace_back(fnspec().lgcblk, fnspec().lgcblkSize);
        // The need is names + 8 per logic block + 4 + code, here 2 + 0 + 4 + 4,090 = 4,096. It
        // fits to the byte, and the block must keep its address.
        load(4090, 2);  // exactly 4,096
        load(4091, 2);  // 4,097: one byte more than the block
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].second, 4096);  // max(4 + 1,024, 4,096)
    EXPECT_EQ(blocks[1].first, blocks[0].first);
    EXPECT_EQ(blocks[1].second, 4096);
    // A block that is replaced gets 1,024 bytes of room on top of the need: 4,097 + 1,024 = 5,121.
    EXPECT_EQ(blocks[2].second, 4097 + 1024);
    EXPECT_EQ(failed, (std::vector<bool>{false, false}));
    EXPECT_TRUE(hasLine(r.trace, "gtspec: lgcbeg block too small (was 4096, require 4097)")) << r.trace;
}

TEST_F(SpecLoad, ReportAreaAboveTheLimitIsError904) {
    struct Case {
        uint16_t fmtsiz;
        bool fails;
    };
    // The format size and the configured header room count together: 64,476 + 1,024 = 65,500 still
    // loads, and one byte more is refused with error 904.
    for (const Case c : {Case{64476, false}, Case{64477, true}}) {
        SCOPED_TRACE(c.fmtsiz);
        Load l;
        l.function.parmsz = 1;
        l.function.fmtsiz = c.fmtsiz;
        l.properties = "kalvo.virtualMachine.vm.private.formatHeader.size=1024\n";
        int32_t areaSize = 0;
        l.after = [&] { areaSize = fnspec().fmtareaSize; };
        const Result r = run(l);
        EXPECT_EQ(r.failed, c.fails);
        EXPECT_EQ(hasLine(r.trace, "ERRSysError: 904"), c.fails) << r.trace;
        if (!c.fails) {
            EXPECT_EQ(areaSize, c.fmtsiz + 1024);
        }
        EXPECT_TRUE(r.spRestored);
    }
}

thread_local std::vector<std::string> tProfiler;
TEST_F(SpecLoad, ProfilerHooksAroundTheLoad) {
    struct Case {
        const char* name;
        bool fileOpen;
        std::vector<std::string> calls;
    };
    // "@DXRLINK" switches the hooks off whatever the profile file says. Another function switches
    // them on when the file is open and otherwise leaves them alone. Begin and end are reported in
    // each case, and the order of the calls is part of the check.
    const Case cases[] = {
        {"@DXRLINK", false, {"hooks off", "tool flags cleared", "begin @DXRLINK", "end @DXRLINK"}},
        {"CUSTMAINT", true, {"hooks on", "begin CUSTMAINT", "end CUSTMAINT"}},
        {"CUSTMAINT", false, {"begin CUSTMAINT", "end CUSTMAINT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load l;
        l.function.name = c.name;
        l.function.parmsz = 1;
        l.profiled = true;
        // The plus turns each lambda into a function pointer; the two lambdas have different
        // types, and the conditional needs a common one.
        l.hooks.profFileOpen = c.fileOpen ? +[] { return true; } : +[] { return false; };
        l.hooks.profListedFunction = [](const char*) { return false; };
        l.hooks.profSetHooks = [](bool on) { tProfiler.push_back(on ? "hooks on" : "hooks off"); };
        l.hooks.profClearToolFlags = [] { tProfiler.push_back("tool flags cleared"); };
        l.hooks.profLoadBegin = [](const char* n) { tProfiler.push_back(std::string("begin ") + n); };
        l.hooks.profLoadEnd = [](const char* n) { tProfiler.push_back(std::string("end ") + n); };
        std::vector<std::string> calls;
        l.before = [] { tProfiler.clear(); };
        l.after = [&] { calls = tProfiler; };
        const Result r = run(l);
        EXPECT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(calls, c.calls);
    }
}

// ---- element failures --------------------------------------------------------------------------

TEST_F(SpecLoad, DescriptorReadFailureEndsTheLoadThroughTheAbortKind) {
    Load l;
    l.function.parmsz = 1;
    // The header announces five elements, but the stream stops after two descriptors. Reading the
    // third fails, which is the number the trace has to name.
    l.function.nelem = 5;
    l.function.descriptors = {0x000A, 0x3005, 0x000A, 0x000A, 0x000A};
    l.function.stop = GenStop::kInsideDescriptors;
    l.function.descriptorsWritten = 2;
    l.function.writeD = false;
    int vardefFd = 0;
    char* nextap = nullptr;
    char* expectedNextap = nullptr;
    l.after = [&] {
        fnl& f = threadContext().pGS->fnl;
        nextap = f.nextap;
        // Worked out as run() does it: the data length rounded up to even. A failed element load
        // must give back the room of the elements and of VARDEF's fields.
        expectedNextap = f.datap + ((threadContext().pGS->vars.datalen + 1) & ~1);
        // VARDEF is opened as the file behind the function's own ones, hence filcnt + 1. No
        // control block at all counts as closed, the same as a file descriptor of -1.
        FCB* v = FILGetpFCB(fnspec().filcnt + 1);
        vardefFd = v ? v->rcb.isfd : -1;
    };
    const Result r = run(l);
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.spRestored);
    EXPECT_TRUE(hasLine(r.trace, "alcb: genfile 'A' record read error during buffer alloc; nelem 5, current elem 3"))
        << r.trace;
    EXPECT_TRUE(hasLine(r.trace, "ERRSysError: 0")) << r.trace;
    EXPECT_EQ(nextap, expectedNextap);
    EXPECT_EQ(vardefFd, -1) << "VARDEF is left open";
}

TEST_F(SpecLoad, ElementsPastTheStackAreError903) {
    Load l;
    l.function.parmsz = 1;
    l.function.descriptors = std::vector<uint16_t>(10, 0x00FA);  // 254 bytes each
    l.before = [] {
        // VARDEF's fields (408 bytes) and the position table (472 bytes) leave 2,120 bytes for
        // the elements.
        fnl& f = threadContext().pGS->fnl;
        // Sets the bound 3,000 bytes above the higher of the two allocation pointers: 3,000 - 408
        // - 472 = 2,120. Eight slots of 254 bytes take 2,032 and the ninth would end at 2,286, so
        // the ten elements cannot fit.
        f.sp = std::max(f.nextap, f.varalcp) + 3000;
    };
    char* nextap = nullptr;
    char* expectedNextap = nullptr;
    l.after = [&] {
        fnl& f = threadContext().pGS->fnl;
        nextap = f.nextap;
        expectedNextap = f.datap + ((threadContext().pGS->vars.datalen + 1) & ~1);
    };
    const Result r = run(l);
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.spRestored);
    EXPECT_TRUE(hasLine(r.trace, "alcb: out of memory during buffer alloc; nelem 10, current elem ")) << r.trace;
    EXPECT_TRUE(hasLine(r.trace, "ERRSysError: 903")) << r.trace;
    EXPECT_EQ(nextap, expectedNextap);
}

// ---- global values -----------------------------------------------------------------------------

const char* translatePrefixed(const char* tagged) {
    // The hook returns a plain pointer, so the text must outlive the call. It stays valid until
    // the next translation on the same thread.
    static thread_local std::string out;
    out = std::string("TR:") + tagged;
    return out.c_str();
}

TEST_F(SpecLoad, GlobalValuesComeFromConstantsTheEnvironmentAndVardef) {
    // The fields matter by number: 1 is the text, 5 the number, 8 the double-byte text and 9 the
    // translation mark. BOTH is stored with and without the company code in front, so the lookup
    // order shows in the value found.
    writeVardef({
        {"&LABEL", {{1, repoText("Plain label")}, {9, repoText("N")}}},
        {"&TITLE", {{1, repoText("Title")}, {9, repoText("Y")}}},
        {"&AMOUNT", {{5, repoNumber("-12.5")}}},
        {"&WIDE", {{8, repoWide(u"\u00C4BC")}}},
        {"001#BOTH", {{1, repoText("company")}}},
        {"&BOTH", {{1, repoText("general")}}},
    });
    struct Case {
        uint16_t descriptor;
        const char* name;
        std::string value;  // numbers as text; "" none
        int capacity;
    };
    // The last column is the byte expected in the global-capacity table: characters for strings
    // and digits for numbers. "-12.5" counts 3, without sign and point, and "TR:Title" counts 8,
    // the length after translation.
    const Case cases[] = {
        {0x3000, "&#@CISAM", "-16", 2},
        {0x3000, "&#@BIT63", "63", 2},
        {0x0000, "&$@~ZANDATA", "/srv/zandata", 12},
        {0x0000, "&$@~NOSUCHVAR", "", 0},
        {0x0000, "#RATE", "7.25 PC", 7},          // "001#RATE" missing, "&RATE" found
        {0x0000, "#BOTH", "company", 7},          // "001#BOTH" found first
        {0x0000, "&LABEL", "Plain label", 11},     // translation field "N"
        {0x0000, "&TITLE", "TR:Title", 8},         // translated
        {0x3000, "&AMOUNT", "-12.5", 3},
        {0x2000, "&WIDE", "wide", 3},
    };
    Load l;
    l.function.parmsz = 1;
    l.properties = "kalvo.virtualMachine.database.default.zandata=/srv/zandata\n";
    int n = 0;
    for (const Case& c : cases) {
        // The element itself carries only the mark 0xF000. Kind and capacity of the slot follow
        // from the global's own descriptor and the value found, and the position ties the two
        // together.
        l.function.descriptors.push_back(0xF000);
        l.function.globals.push_back({kSystemElements + ++n, c.descriptor, c.name});
    }
    std::vector<std::string> values;
    std::u16string wide;
    std::vector<int> capacities;
    BaseNeighbours savedBase;
    l.before = [&] {
        // The translation hook is swapped for the length of this load and put back at the start of
        // `after`. run() calls that one after failed loads too, so the swap does not reach other
        // tests.
        savedBase = baseNeighbours();
        BaseNeighbours b = savedBase;
        b.translateLiteral = translatePrefixed;
        setBaseNeighbours(b);
    };
    l.after = [&] {
        setBaseNeighbours(savedBase);
        ASSERT_EQ(tPostab.size(), size_t(kSystemElements + n));
        for (int i = 0; i < n; ++i) {
            const Case& c = cases[i];
            const int32_t d = tPostab[size_t(kSystemElements + i)];
            capacities.push_back(fnspec().resvtab[i]);
            // A displacement of 0 gets its own text, so that it cannot be mistaken for an empty
            // value. The environment variable that does not exist must have a slot with an empty
            // string in it.
            if (d == 0) values.push_back("<no storage>");
            else if (c.descriptor == 0x3000) values.push_back(slotNumber(d));
            else if (c.descriptor == 0x2000) { values.push_back("wide"); wide = slotWide(d); }
            else values.push_back(slotString(d));
        }
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    ASSERT_EQ(values.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(values[i], cases[i].value);
        EXPECT_EQ(capacities[i], cases[i].capacity);
    }
    EXPECT_EQ(wide, u"\u00C4BC");
    EXPECT_FALSE(hasLine(r.trace, "Plain label")) << "a global's value reached the trace";
}

TEST_F(SpecLoad, MissingGlobalIsError13AndTheLoadGoesOn) {
    Load l;
    l.function.parmsz = 1;
    l.function.descriptors = {0xF000, 0xF000};
    l.function.globals = {{kSystemElements + 1, 0x0000, "&NOTDEFINED"}, {kSystemElements + 2, 0x0000, "#RATE"}};
    std::string rate;
    l.after = [&] {
        if (tPostab.size() == size_t(kSystemElements + 2)) rate = slotString(tPostab[kSystemElements + 1]);
    };
    const Result r = run(l);
    EXPECT_FALSE(r.failed) << r.trace;
    // Reported once, and the load still counts as good. The element keeps the displacement 0, and
    // the next global is loaded as usual.
    EXPECT_EQ(countOf(r.trace, "ERRSysError: 13 &NOTDEFINED"), 1) << r.trace;
    ASSERT_EQ(r.postab.size(), size_t(kSystemElements + 2));
    EXPECT_EQ(r.postab[kSystemElements], 0);
    EXPECT_EQ(rate, "7.25 PC");
}

// ---- data items --------------------------------------------------------------------------------

TEST_F(SpecLoad, DataItemsTakeEffectAndAShortStreamKeepsTheDefaults) {
    {
        Load l;
        l.function.parmsz = 1;
        // Each pair is an item number and its value. Item 9 is unknown and stands before the last
        // three on purpose: it is traced and reading goes on, since items 5 to 7 behind it still
        // switch off the three optional loaders.
        l.function.dataItems = {{1, 40}, {2, 3}, {3, 1}, {4, 9}, {9, 0}, {5, 0}, {6, 0}, {7, 0}};
        l.hooks.loadOpenAjaxEvents = [] { return 0; };  // three events announced, none stored
        const Result r = run(l);
        EXPECT_FALSE(r.failed) << r.trace;
        EXPECT_GE(r.spec.objItemCapacity, 40);
        EXPECT_EQ(r.spec.oaeCount, 3);
        EXPECT_EQ(r.spec.propCount, 9);
        EXPECT_EQ(r.spec.fnkindopt & 0x80, 0x80);
        EXPECT_TRUE(hasLine(r.trace, "ReadARecData > Bad data id: 9")) << r.trace;
        EXPECT_FALSE(called(r, "loadMFCAndNumericProperties"));
        EXPECT_FALSE(called(r, "loadSSOTagnameAndPos"));
        EXPECT_FALSE(called(r, "loadSSO"));
    }
    // Revision 3 has no string table object between the global values and the items; its
    // position 97 is 107 in the current numbering.
    for (const auto& [revision, position] : std::vector<std::pair<int, int32_t>>{{3, 97}, {6, 107}}) {
        SCOPED_TRACE(revision);
        Load l;
        l.function.revision = revision;
        l.function.parmsz = 1;
        l.function.descriptors = {0xF000};
        l.function.globals = {{position, 0x3000, "&#@BIT3"}};
        // The stream ends before the first data item. The counts set in `before` must then
        // survive, and the three optional kinds count as present, so that their loaders are
        // called.
        l.function.stop = GenStop::kAfterGlobals;
        l.before = [] {
            fnspec().oaeCount = 4;
            fnspec().propCount = 6;
        };
        // The loaders of the optional kinds, which would refuse the announced items.
        l.hooks.loadMFCAndNumericProperties = [] { return hookCall("loadMFCAndNumericProperties"); };
        l.hooks.loadSSOTagnameAndPos = [] { return hookCall("loadSSOTagnameAndPos"); };
        l.hooks.loadSSO = [] { return hookCall("loadSSO"); };
        l.hooks.loadOpenAjaxEvents = [] { return hookCall("loadOpenAjaxEvents"); };
        const Result r = run(l);
        EXPECT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(r.readFailed, 0);
        EXPECT_EQ(r.spec.oaeCount, 4);
        EXPECT_EQ(r.spec.propCount, 6);
        EXPECT_TRUE(called(r, "loadMFCAndNumericProperties"));
        EXPECT_TRUE(called(r, "loadSSOTagnameAndPos"));
        EXPECT_TRUE(called(r, "loadSSO"));
    }
}

// The LS table takes the header's byte per LS, then the cross-reference values when all of them
// are there. (Loading the LSs themselves is not this loader's part: the load stops there.)
TEST_F(SpecLoad, LsTableFromHeaderBytesAndCrossReference) {
    // The cross-reference is taken whole or not at all. Two words replace both header bytes; a
    // single word for two LSs replaces neither, not even the first.
    struct Case {
        std::vector<uint16_t> xref;
        std::vector<uint16_t> expected;
    };
    const Case cases[] = {
        {{0x0102, 0x0304}, {0x0102, 0x0304}},
        {{0x0102}, {3, 4}},  // cut short: the header's bytes stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xref.size());
        Load l;
        l.function.parmsz = 1;
        l.function.nls = 2;
        l.function.lsBytes = "\x03\x04";
        l.function.lsXref = c.xref;
        // With no 'D' stream the load stops behind the tables tested here. Its outcome is not
        // looked at, only the table it has left.
        l.function.writeD = false;
        std::vector<uint16_t> entries;
        l.after = [&] {
            if (fnspec().lstab) entries.assign(fnspec().lstab + 1, fnspec().lstab + 3);
        };
        run(l);
        EXPECT_EQ(entries, c.expected);
    }
}

// ---- generated positions -----------------------------------------------------------------------

TEST_F(SpecLoad, GeneratedPositionsByRevision) {
    // What a position converts to: an argument (bit 31, nselem + k), a subscripted argument
    // (bit 31, nselem + 200 + k), a special index (bit 31), or the table's entry of a position
    // plus one (with bit 31 when subscripted).
    enum Kind { kArgument, kSubscriptedArgument, kSpecial, kEntry, kSubscriptedEntry };
    struct Case {
        int revision;
        int32_t position;
        Kind kind;
        int32_t n;  // the argument, the special index or the table's position
    };
    constexpr uint32_t n = kSystemElements;
    // The number is what remains above the revision's base: 10000 in revision 5 is 10000 - 8100 =
    // 1900. In revision 6, 22101 - 12000 = 10101 is itself above 10100, so it is subscripted
    // argument 1. Revision 4 counts arguments from 5000: 5001 is argument 1 and 15001 its
    // subscripted form.
    const Case cases[] = {
        {5, 8101, kArgument, 1},
        {5, 10000, kArgument, 1900},
        {5, 8100, kEntry, 0},  // ordinary, beyond the table: 0 plus one
        {5, 10001, kSubscriptedEntry, 1},
        {6, 10101, kArgument, 1},
        {6, 22101, kSubscriptedArgument, 1},
        {4, 5001, kArgument, 1},
        {4, 9999, kArgument, 4999},
        {4, 15001, kSubscriptedArgument, 1},
        {4, 10000, kArgument, 1900},  // not shifted
        {3, 96, kEntry, 96},
        {3, 97, kEntry, 107},  // renumbered
        {6, 107, kEntry, 107},
        {2, 2, kSpecial, 1},
        {6, 2, kSpecial, 1},
        {6, 33, kSpecial, 2},
        {6, 3, kEntry, 3},
    };
    std::vector<std::string> failures;
    Load l;
    l.function.parmsz = 1;
    l.after = [&] {
        fnl& f = threadContext().pGS->fnl;
        FnSpec& s = fnspec();
        // The load has dropped its own table, so one is built by hand: the system offsets followed
        // by 3010, 3020 and 3030 for three own elements. The counts in the header are set to match
        // it.
        std::vector<int32_t> table(n + 3);
        for (uint32_t i = 0; i < n; ++i) table[i] = int32_t(f.sysvartab[i]);
        for (int k = 1; k <= 3; ++k) table[n + k - 1] = 3000 + 10 * k;
        s.nselem = int32_t(n);
        s.nelem = 3;
        s.postab = table.data();
        for (const Case& c : cases) {
            s.rev_no = c.revision;
            // The same rule as the loader's: positions count from 1, and one outside the table
            // stands for entry 0. Position 8100 in revision 5 therefore converts to 0 + 1 = 1.
            const uint32_t entry = c.n >= 1 && c.n <= int32_t(table.size()) ? uint32_t(table[size_t(c.n - 1)]) : 0;
            // With 106 system elements, argument 1 is 0x80000000 | 107 and subscripted argument 1
            // is 0x80000000 | 307. Table entries get one added, which moves from the slot's header
            // word to its first value word.
            const uint32_t expected = c.kind == kArgument             ? 0x80000000u | (n + uint32_t(c.n))
                                      : c.kind == kSubscriptedArgument ? 0x80000000u | (n + 200 + uint32_t(c.n))
                                      : c.kind == kSpecial             ? 0x80000000u | uint32_t(c.n)
                                      : c.kind == kEntry               ? entry + 1
                                                                       : 0x80000000u | (entry + 1);
            const uint32_t got = getDispFromGenPos(c.position);
            if (got != expected)
                failures.push_back("rev " + std::to_string(c.revision) + " pos " + std::to_string(c.position) +
                                   ": " + std::to_string(got) + " != " + std::to_string(expected));
        }
        s.rev_no = 3;
        EXPECT_EQ(mapGenPos(96), 96);
        EXPECT_EQ(mapGenPos(97), 107);
        s.rev_no = 6;
        EXPECT_EQ(mapGenPos(97), 97);
        int index = -1;
        // 100 is the last of the fifteen special positions. It is found in revision 6 but lies
        // above the threshold of the old revisions, so revision 2 must not take it for one.
        EXPECT_TRUE(isSpecialSysPos(100, &index));
        EXPECT_EQ(index, 14);
        s.rev_no = 2;
        EXPECT_FALSE(isSpecialSysPos(100, &index));  // above the threshold 96 there
        EXPECT_EQ(posBase(5), 8100);
        EXPECT_EQ(posBase(6), 10100);
        EXPECT_EQ(posSubsBase(5), 10000);
        EXPECT_EQ(posSubsBase(6), 12000);
        // A chain of one word without bit 31 writes exactly one word.
        s.rev_no = 6;
        // Position 108 is the second own element, 3020 in the table. A chain holds the entry
        // itself, without the one that getDispFromGenPos adds.
        const uint32_t one[] = {n + 2};
        uint32_t out[3] = {0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu};
        EXPECT_EQ(GetDispList(one, out), uint32_t(table[n + 1]));
        EXPECT_EQ(out[0], uint32_t(table[n + 1]));
        EXPECT_EQ(out[1], 0xAAAAAAAAu);
        // A longer chain: bit 31 carries on, a special position becomes its index, and the end
        // word 0x80000000 is written too.
        const uint32_t chain[] = {0x80000000u | (n + 1), 0x80000000u | 2, 0x80000000u};
        // The fourth word is a marker: the chain has three words with its end word, and nothing
        // may be written behind them.
        uint32_t out2[4] = {0, 0, 0, 0xAAAAAAAAu};
        GetDispList(chain, out2);
        EXPECT_EQ(out2[0], 0x80000000u | uint32_t(table[n]));
        EXPECT_EQ(out2[1], 0x80000001u);
        EXPECT_EQ(out2[2], 0x80000000u);
        EXPECT_EQ(out2[3], 0xAAAAAAAAu);
        // The table is a local vector, so the header must not keep its address once this lambda
        // returns.
        s.postab = nullptr;
    };
    run(l);
    EXPECT_EQ(failures, std::vector<std::string>{});
}

// ---- reference lists ---------------------------------------------------------------------------

TEST_F(SpecLoad, CallInterfaceAndGlobalFunctionTable) {
    Load l;
    l.function = c1Function();
    l.function.initials = {{kSystemElements + 1, "AB"}};  // element 1 gets 0x08
    l.raw = true;
    // Made after the initial value has been added above: the chain is a finished copy, and a later
    // change to the function would not reach it.
    l.rawA = genChainA(l.function);
    l.rawD = kC1ChainD;
    std::vector<uint32_t> parms, glfun;
    std::string literal;
    uint16_t literalLength = 0;
    l.after = [&] {
        const FnSpec& s = fnspec();
        ASSERT_NE(s.parmtab, nullptr);
        for (int i = 0; i < 9; ++i) parms.push_back(s.parmtab[i]);
        // The literal starts at word 6 with a 16-bit length. 2 + 3 bytes are padded to 8, so it
        // fills words 6 and 7 and the trailer is word 8.
        const auto* lit = reinterpret_cast<const unsigned char*>(s.parmtab + 6);
        memcpy(&literalLength, lit, 2);
        literal.assign(reinterpret_cast<const char*>(lit + 2), 3);
        ASSERT_NE(s.glfuntab, nullptr);
        for (int i = 0; i < 7; ++i) glfun.push_back(s.glfuntab[i]);
    };
    uint32_t opr = 0;
    // The offset of the third system variable, taken before the load. The plain reference to it in
    // the call interface must come out as exactly this number.
    l.before = [&] { opr = threadContext().pGS->fnl.sysvartab[2]; };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    ASSERT_EQ(r.postab.size(), size_t(kSystemElements + 2));
    const uint32_t d1 = uint32_t(r.postab[kSystemElements]), d2 = uint32_t(r.postab[kSystemElements + 1]);
    ASSERT_EQ(parms.size(), 9u);
    EXPECT_EQ(parms[0], 2u);                // the parameter count
    EXPECT_EQ(parms[1], 1u);                // leading word
    EXPECT_EQ(parms[2], 0x80000000u | d1);  // element 1, subscripted
    EXPECT_EQ(parms[3], d2);                // by element 2
    EXPECT_EQ(parms[4], 0x8002u);           // leading word with a literal
    EXPECT_EQ(parms[5], opr);               // @OPR
    EXPECT_EQ(literalLength, 3);
    EXPECT_EQ(literal, "LIT");
    EXPECT_EQ(parms[8], 7u);                // the trailer behind the literal's 8 bytes
    // Index entries 1 and 2 hold their entry's offset from the table's start.
    EXPECT_EQ(glfun, (std::vector<uint32_t>{2, 5, 1, d2, 0, 0, 0x1234}));
}

TEST_F(SpecLoad, SubscriptedOwnElementWithoutTheArrayBitIsError662) {
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked);
        Load l;
        l.function = c1Function();
        l.function.parameterCount = 0;
        l.function.descriptors = {0x000A, 0x000A, 0x3004};
        // Element 1 always has an initial value; element 2 only when marked.
        l.function.initials = {{kSystemElements + 1, "X"}};
        // An initial value sets 0x48 in the slot's second header byte, and 0x08 of it is the array
        // bit the subscripted reference asks for. Whether element 2 has one is the whole
        // difference between the two rounds.
        if (marked) l.function.initials.push_back({kSystemElements + 2, "Y"});
        l.function.globalFunctions = {
            {1, 0x0001, GenRefList{false, {GenRef{0, 0x80000000u | (kSystemElements + 2), kSystemElements + 3, ""}}, 0x55}, 0},
            {2, 0x0000, {}, 0x4321},
        };
        l.function.glfunsz = 6;
        std::vector<uint32_t> glfun;
        l.after = [&] {
            if (fnspec().glfuntab)
                for (int i = 0; i < 8; ++i) glfun.push_back(fnspec().glfuntab[i]);
        };
        const Result r = run(l);
        EXPECT_EQ(r.failed, !marked) << r.trace;
        EXPECT_EQ(hasLine(r.trace, "ERRSysError: 662"), !marked) << r.trace;
        // The list was read to its end: its subscript and trailer words are in place.
        ASSERT_EQ(glfun.size(), 8u);
        // The error comes up before setcba is reached, so the failed round has no position
        // snapshot. Checks that need displacements are therefore made for the marked round alone.
        ASSERT_EQ(r.postab.size(), marked ? size_t(kSystemElements + 3) : 0u);
        EXPECT_EQ(glfun[0], 2u);
        EXPECT_EQ(glfun[2], 1u);
        EXPECT_EQ(glfun[5], 0x55u);
        if (marked) {
            EXPECT_EQ(glfun[3], 0x80000000u | uint32_t(r.postab[kSystemElements + 1]));
            EXPECT_EQ(glfun[4], uint32_t(r.postab[kSystemElements + 2]));
            // The first entry takes four words from offset 2, a flag, the element, its subscript
            // and the trailer, so the second begins at 6 and its value is word 7.
            EXPECT_EQ(glfun[1], 6u);
            EXPECT_EQ(glfun[7], 0x4321u);
        }
    }
}

TEST_F(SpecLoad, TwoSubscriptedReferencesConvertTheElementsWordOnce) {
    // Element 2's slot starts 7 words behind element 1's; the word 4 before its value (text
    // bytes 4 and 5 of element 1) holds position 109, element 3. Element 3's entry plus one falls
    // inside the own positions, because 8,000 elements without storage follow, so a second
    // conversion would change the word again.
    constexpr int kElements = 8003;
    Load l;
    l.function.parmsz = 8;
    l.function.descriptors = {0x000A, 0x000A, 0x000A};
    // Fills up with elements of a kind without storage. They add positions but no bytes, which
    // raises the number of own positions above the displacement that the first conversion leaves
    // behind.
    l.function.descriptors.resize(kElements, 0x1000);
    std::string text = "ABCD";
    // Position 109, stored low byte first behind "ABCD". The slot's header takes 4 bytes and the
    // text another 4, so the word lies 8 bytes into the slot of element 1.
    const uint16_t w = kSystemElements + 3;
    text += char(w & 0xFF);  // host order (little-endian)
    text += char(w >> 8);
    l.function.initials = {{kSystemElements + 1, text}};
    // 12000 + 106 + 2 = 12108, the subscripted form of element 2 in revision 6. Both parameters
    // use it, so the word before its value is met twice.
    const uint32_t subscripted = uint32_t(posSubsBase(6) + kSystemElements + 2);
    l.function.parameterCount = 2;
    l.function.parameters.leading = true;
    l.function.parameters.entries = {GenRef{0, subscripted, kSystemElements + 1, ""},
                                     GenRef{0, subscripted, kSystemElements + 1, ""}};
    uint16_t word = 0;
    std::vector<uint32_t> parms;
    l.after = [&] {
        ASSERT_EQ(tPostab.size(), size_t(kSystemElements + kElements));
        memcpy(&word, slotAt(tPostab[kSystemElements]) + 8, 2);
        for (int i = 0; i < 6; ++i) parms.push_back(fnspec().parmtab[i]);
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    const int32_t d2 = r.postab[kSystemElements + 1], d3 = r.postab[kSystemElements + 2];
    // The condition that gives the test its meaning. Were the converted word no longer a valid own
    // position, a second conversion could leave it unchanged and go unnoticed.
    ASSERT_LT(d3 + 1, kSystemElements + kElements);
    EXPECT_EQ(word, d3 + 1);
    // Count, then a leading word and the converted position per entry, then the trailer.
    EXPECT_EQ(parms, (std::vector<uint32_t>{2, 0, 0x80000000u | uint32_t(d2 + 1), 0,
                                            0x80000000u | uint32_t(d2 + 1), 0}));
}

// ---- the spec area's bound ---------------------------------------------------------------------

// Tables that would reach the data area are error 903, and the system variables behind the spec
// area stay as they were.
TEST_F(SpecLoad, SpecAreaPastTheDataAreaIsError903) {
    struct Case {
        const char* label;
        std::function<void(GenFunction&)> shape;
    };
    // With 10,240 bytes for the spec area, each case is far too big in one table: 12,000 bytes of
    // strings, 0x2000 stored parameters of 16 bytes each, or 0x3000 words of global functions. The
    // bound has to be checked for every table on its own.
    const Case cases[] = {
        {"string tables", [](GenFunction& f) { f.stringTables = std::string(12000, 'S'); }},
        {"call interface", [](GenFunction& f) { f.parmsz = 0x2000; }},
        {"global functions", [](GenFunction& f) {
             f.nglfun = 1;
             f.glfunsz = 0x3000;
             f.globalFunctions = {{1, 0x0000, {}, 7}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Load l;
        l.function.parmsz = 1;
        c.shape(l.function);
        l.properties = "kalvo.virtualMachine.vm.private.run.functionSpecSize=10240\n";
        std::vector<uint32_t> offsets, offsetsAfter;
        std::string comp, compAfter;
        l.before = [&] {
            const fnl& f = threadContext().pGS->fnl;
            // The system variables begin where the spec area must end. Their offset table and the
            // company code are compared before and after, as a table that ran over would overwrite
            // them.
            offsets.assign(f.sysvartab, f.sysvartab + kSystemElements);
            comp = textOf(systemString(5));
        };
        l.after = [&] {
            const fnl& f = threadContext().pGS->fnl;
            offsetsAfter.assign(f.sysvartab, f.sysvartab + kSystemElements);
            compAfter = textOf(systemString(5));
        };
        const Result r = run(l);
        EXPECT_TRUE(r.failed);
        EXPECT_TRUE(hasLine(r.trace, "ERRSysError: 903")) << r.trace;
        EXPECT_TRUE(r.spRestored);
        EXPECT_EQ(offsetsAfter, offsets);
        EXPECT_EQ(compAfter, comp);
    }
}

// ---- damaged genfiles --------------------------------------------------------------------------

// Without global functions the call-interface table is the last of the spec area.
void noGlobalFunctions(GenFunction& f) {
    // Both counts go to 0 together with the list, so that the header and the stream agree. Only
    // then are the bytes behind the call interface outside every table and free to take the
    // pattern.
    f.nglfun = f.glfunsz = 0;
    f.globalFunctions.clear();
}

// Each case is loaded after a sound load of the same layout: a damaged load fails with both
// flags set and leaves the bytes outside the table it was writing as they were (filled with a
// pattern where they lie outside every table).
TEST_F(SpecLoad, DamagedGenfilesAreRefused) {
    struct Case {
        const char* label;
        std::function<void(GenFunction&)> damage;
        // the region that must keep the pattern, from the sound load's tables (byte offsets)
        std::function<std::pair<unsigned char*, size_t>(const FnSpec&)> untouched;
        bool pattern;  // fill the region first (it lies outside every table)
    };
    const Case cases[] = {
        {"more global values than capacity bytes",
         [](GenFunction& f) {
             f.resvsiz = 1;
             f.descriptors.push_back(0xF000);
             f.globals.push_back({kSystemElements + 4, 0x3000, "&#@BIT5"});
             f.descriptors.push_back(0xF000);
             f.globals.push_back({kSystemElements + 5, 0x3000, "&#@BIT6"});
         },
         [](const FnSpec& s) { return std::make_pair(s.resvtab + 1, size_t(3)); }, false},
        {"initial value of a system element",
         [](GenFunction& f) { f.initials.push_back({5, "ZZZ"}); }, nullptr, false},
        {"initial value beyond the own elements",
         [](GenFunction& f) { f.initials.push_back({kSystemElements + 4, "ZZZ"}); }, nullptr, false},
        {"global value of a system element",
         [](GenFunction& f) { f.globals[0].position = 5; }, nullptr, false},
        {"more parameters than the call interface holds",
         [](GenFunction& f) {
             noGlobalFunctions(f);
             f.parameterCount = 5;
             for (int i = 0; i < 4; ++i) f.parameters.entries.push_back(GenRef{0, kSystemElements + 1, 0, ""});
         },
         [](const FnSpec& s) {
             // A stored size of 2 makes a table of 2 x 4 = 8 words, so the guarded bytes begin at
             // word 8, the first one behind it.
             return std::make_pair(reinterpret_cast<unsigned char*>(s.parmtab + 8), size_t(16));
         }, true},
        {"literal longer than the call interface",
         [](GenFunction& f) {
             noGlobalFunctions(f);
             f.parameters.entries[0] = GenRef{0x8000, 3, 0, std::string(40, 'L')};
         },
         [](const FnSpec& s) {
             return std::make_pair(reinterpret_cast<unsigned char*>(s.parmtab + 8), size_t(40));
         }, true},
        {"global function beyond the index",
         [](GenFunction& f) { f.globalFunctions[0].number = 40; },
         [](const FnSpec& s) {
             // The table has 1 + 3 = 4 words. Index entry 40 would be word 39, counted from 0, and
             // the guarded 160 bytes cover words 5 to 44.
             return std::make_pair(reinterpret_cast<unsigned char*>(s.glfuntab + 5), size_t(160));
         }, true},
        {"global function 0", [](GenFunction& f) { f.globalFunctions[0].number = 0; }, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Sound: 3 elements, 1 global, a call interface of 2 words (one parameter), 1 global
        // function of 3 words.
        GenFunction sound;
        sound.parmsz = 2;
        sound.nglfun = 1;
        sound.glfunsz = 3;
        sound.descriptors = {0x000A, 0x000A, 0xF000};
        sound.initials = {{kSystemElements + 1, "AB"}};
        sound.globals = {{kSystemElements + 3, 0x3000, "&#@BIT9"}};
        sound.parameterCount = 1;
        sound.parameters.entries = {GenRef{0, kSystemElements + 2, 0, ""}};
        sound.globalFunctions = {{1, 0x0001, GenRefList{false, {GenRef{0, kSystemElements + 1, 0, ""}}, 0}, 0}};
        // The damage is applied to a copy, so each genfile differs from the sound one in a single
        // respect and its tables come to lie at the same places.
        GenFunction damaged = sound;
        c.damage(damaged);

        Load l;
        l.function = sound;
        bool soundFailed = true, damagedFailed = false;
        int32_t damagedReadFailed = 0;
        std::string comp, sys106;
        std::string before, after;
        l.after = [&] {
            GlobalStructure* gs = threadContext().pGS;
            soundFailed = fnspecLoadFailed();
            // A copy of the header, because the second load fills fnspec() anew and the region has
            // to be taken from the sound load's tables.
            const FnSpec s = fnspec();
            std::pair<unsigned char*, size_t> region{nullptr, 0};
            if (c.untouched) {
                region = c.untouched(s);
                // Filled between the two loads and before the snapshot, so any byte the damaged
                // load writes there differs from `before`.
                if (c.pattern) memset(region.first, 0xA5, region.second);
                before.assign(reinterpret_cast<char*>(region.first), region.second);
            }
            comp = textOf(systemString(5));
            const uint32_t offsetTable0 = threadContext().pGS->fnl.sysvartab[0];
            EXPECT_EQ(writeGenfile(damaged), 0);
            setErrorFlag(false);
            gs->genfileReadFailed = 0;
            gtspec(0);
            damagedFailed = fnspecLoadFailed();
            damagedReadFailed = gs->genfileReadFailed;
            if (region.first) after.assign(reinterpret_cast<char*>(region.first), region.second);
            EXPECT_EQ(textOf(systemString(5)), comp) << "@COMP was written";
            EXPECT_EQ(threadContext().pGS->fnl.sysvartab[0], offsetTable0) << "displacement 0 was written";
        };
        const Result r = run(l);
        EXPECT_FALSE(soundFailed) << r.trace;
        EXPECT_TRUE(damagedFailed) << r.trace;
        // The failed-read flag matters beyond the error flag: it is what makes function loading
        // regenerate the genfile.
        EXPECT_NE(damagedReadFailed, 0);
        EXPECT_EQ(after, before) << "written outside its table";
    }
}

// ---- logical screens and fields ---------------------------------------------------------------

// setcba for real, then the position table's snapshot.
void setcbaAndSnapshot() {
    // These tests need the real setcba, which gives the LSs their counters and break values in the
    // data area. The default hook puts the snapshot in its place and lays down none of that.
    setcba();
    snapshotPostab();
}

// A revision-6 function with these LSs and fields (screen: kind ' ', else 'R'), on an 80 x 24
// terminal; the elements are `descriptors` (positions 107 on).
Load lsLoad(bool screen, std::vector<GenLs> lss, std::vector<GenField> fields = {},
            std::vector<uint16_t> descriptors = {}) {
    Load l;
    GenFunction& f = l.function;
    f.revision = 6;
    // Has to agree with the kind set below: the writer goes by the function's flag and the loader
    // by the header flag that run() derives from the kind.
    f.nonScreen = !screen;
    f.nls = uint8_t(lss.size());
    f.lsBytes = std::string(lss.size(), '\0');
    // Cross-references 0x0101, 0x0102 and so on, different from the zero header bytes, so a test
    // can tell which of the two a control block has taken.
    for (size_t i = 0; i < lss.size(); ++i) f.lsXref.push_back(uint16_t(0x0100 + i + 1));
    f.nflds = uint8_t(fields.size());
    f.lss = std::move(lss);
    f.fields = std::move(fields);
    f.descriptors = std::move(descriptors);
    f.rbinfoSize = 12;
    l.kind = screen ? ' ' : 'R';
    l.hooks.setcba = setcbaAndSnapshot;
    // The geometry is worked out against the terminal's size, so it must be set before the load. A
    // test that needs its own `before` keeps this one and calls it first.
    l.before = [] {
        GlobalStructure* gs = threadContext().pGS;
        gs->term.columns = 80;
        gs->term.rows = 24;
    };
    return l;
}

GenLs screenLs(std::initializer_list<uint8_t> geometry) {
    // Fewer than ten bytes may be given; the rest keep the record's defaults. An empty list makes
    // an LS without a window.
    GenLs ls;
    int i = 0;
    for (uint8_t b : geometry) ls.geometry[i++] = b;
    ls.caption = "Customers";
    return ls;
}

TEST_F(SpecLoad, LsGeometryOnAnEightyByTwentyFourTerminal) {
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> geometry;  // wsxy, wexy, two bytes, border start and end
        int wsx, wsy, wex, wey, bsx, bsy, bex, bey;
        // In the window cases the flags follow the result: placed when the start column is above
        // 0, short right below column 80, short bottom below row 24, row set when the record names
        // a start row.
        uint8_t window, flags;
    };
    // The record counts from 1, and the window start is kept from 0. Column 83 is 3 too far right,
    // so the window moves left: 10 - 1 - 3 = 6. Moving 2 to the left by 5 would leave the screen
    // and stops at 0. An end row of 0 means the last row. Without a window, a border end that lies
    // before its start, 5 before 10, gives the full 80 x 24.
    const Case cases[] = {
        {"three columns past the right edge", {10, 5, 83, 20, 0, 0, 0, 0, 0, 0}, 6, 4, 80, 20, 7, 5, 80, 20, 1,
         kLsPlaced | kLsShortBottom | kLsRowSet},
        {"a shift past the left edge", {2, 1, 85, 10, 0, 0, 0, 0, 0, 0}, 0, 0, 80, 10, 1, 1, 80, 10, 1,
         kLsShortBottom | kLsRowSet},
        {"an end row of 0", {1, 3, 40, 0, 0, 0, 0, 0, 0, 0}, 0, 2, 40, 24, 1, 3, 40, 24, 1, kLsShortRight | kLsRowSet},
        {"a column only", {5, 0, 80, 0, 0, 0, 0, 0, 0, 0}, 4, 0, 80, 24, 5, 0, 80, 24, 1, kLsPlaced},
        {"no window: border defaults", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 1, 1, 80, 24, 0, 0},
        {"no window: border end below its start", {0, 0, 0, 0, 0, 0, 10, 8, 5, 3}, 0, 0, 0, 0, 10, 8, 80, 24, 0, 0},
        {"no window: border kept", {0, 0, 0, 0, 0, 0, 2, 3, 60, 20}, 0, 0, 0, 0, 2, 3, 60, 20, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load l = lsLoad(true, {screenLs(c.geometry)});
        Lscb cb{};
        std::string caption;
        l.after = [&] {
            if (const Lscb* p = lsControlBlock(1)) {
                cb = *p;
                // Offsets in a control block count 16-bit words from the LS table's base pointer.
                // The caption has one length byte in front of its text.
                const char* t = reinterpret_cast<const char*>(fnspec().lstab) + 2 * cb.captionOff;
                caption.assign(t + 1, size_t(uint8_t(t[0])));
            }
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(cb.kind, 99);
        EXPECT_EQ(cb.xref, 0x0101);
        EXPECT_EQ(caption, "Customers");
        EXPECT_EQ(cb.wsx, c.wsx);
        EXPECT_EQ(cb.wsy, c.wsy);
        EXPECT_EQ(cb.wex, c.wex);
        EXPECT_EQ(cb.wey, c.wey);
        EXPECT_EQ(cb.bsx, c.bsx);
        EXPECT_EQ(cb.bsy, c.bsy);
        EXPECT_EQ(cb.bex, c.bex);
        EXPECT_EQ(cb.bey, c.bey);
        EXPECT_EQ(cb.window, c.window);
        EXPECT_EQ(cb.geometry, c.flags);
        EXPECT_TRUE(hasLine(r.trace, "gtspec: wsxy ")) << r.trace;
    }
}

TEST_F(SpecLoad, WindowLsKeepsItsTitleAndMakesItsLayoutBytesZeroBased) {
    GenLs ls = screenLs({3, 2, 50, 12, 0, 0, 0, 0, 0, 0});
    ls.flags[0] = 0x40 | 0x04;  // a window LS that keeps its window bit without a primary file
    ls.layout = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E", 14);
    ls.title = "Orders";
    ls.windowBytes[0] = 0x11;
    Load l = lsLoad(true, {ls});
    Lscb cb{};
    std::string title;
    l.after = [&] {
        cb = *lsControlBlock(1);
        // Unlike the caption, the title has a 16-bit length, copied out with memcpy because the
        // text area promises no alignment.
        const char* t = reinterpret_cast<const char*>(fnspec().lstab) + 2 * cb.titleOff;
        uint16_t n;
        memcpy(&n, t, 2);
        title.assign(t + 2, n);
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_EQ(title, "Orders");
    EXPECT_EQ(cb.layout[0], 1);
    // The 5th, 9th and 10th bytes go down by one, 5 to 4, 9 to 8 and 10 to 9, while the first and
    // the last stay at 1 and 14. A report LS keeps its 5th byte, as the hand-written fixture
    // shows.
    EXPECT_EQ(cb.layout[4], 4) << "the 5th layout byte is made 0-based";
    EXPECT_EQ(cb.layout[8], 8);
    EXPECT_EQ(cb.layout[9], 9);
    EXPECT_EQ(cb.layout[13], 14);
    EXPECT_EQ(cb.windowBytes[0], 0x11);
    EXPECT_EQ(cb.flags[0], 0x44);
    EXPECT_EQ(cb.flags[4] & 0x80, 0x80) << "LS 1, a window: the literal bit is set";
}

TEST_F(SpecLoad, LsOneTakesTheLiteralBitOnAFunctionLoadOrAsAWindow) {
    struct Case {
        const char* what;
        int loadType;
        bool window;
        uint8_t wantLs1, wantLs2;
    };
    // Two things give LS 1 the bit: load type 0, or being a window whatever the load type. The
    // second LS is there to show that neither reaches past the first.
    const Case cases[] = {
        {"a load by function loading", 0, false, 0x80, 0},
        {"a called function's load", 1, false, 0, 0},
        {"a called function's window LS", 1, true, 0x80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GenLs first = c.window ? screenLs({3, 2, 50, 12, 0, 0, 0, 0, 0, 0}) : screenLs({});
        if (c.window) {
            first.flags[0] = 0x40 | 0x04;
            first.layout = std::string(14, '\0');
        }
        Load l = lsLoad(true, {first, screenLs({})});
        l.loadType = c.loadType;
        uint8_t flags1 = 0xFF, flags2 = 0xFF;
        l.after = [&] {
            flags1 = lsControlBlock(1)->flags[4];
            flags2 = lsControlBlock(2)->flags[4];
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(flags1 & 0x80, c.wantLs1);
        EXPECT_EQ(flags2 & 0x80, c.wantLs2) << "only LS 1";
    }
}

TEST_F(SpecLoad, LsObjectBindingsAndCommitChain) {
    // The binding records start empty; under the STANDARD paging model the paging block gets the
    // default properties; from revision 4 the LS object's flags are marked before its properties.
    for (const auto& [rev, model] : {std::pair{6, 1}, std::pair{3, 0}}) {
        SCOPED_TRACE(rev);
        GenLs ls = screenLs({});
        Load l = lsLoad(true, {ls});
        l.function.revision = rev;
        const auto terminal = l.before;
        // `terminal` is captured by value, since the function it was copied from is being replaced
        // by this very lambda. The property log is emptied here so that it holds this load's calls
        // alone.
        l.before = [&, terminal] {
            terminal();
            threadContext().pGS->pagingModel = uint8_t(model);
            prpStandinLog().clear();
        };
        Lscb cb{};
        std::vector<std::string> log;
        l.after = [&] {
            cb = *lsControlBlock(1);
            log = prpStandinLog();
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        for (const BindingValue& v : cb.bindings) {
            EXPECT_EQ(v.value, 0);
            EXPECT_EQ(v.source, 8) << "no source";
        }
        const bool marked = std::find(log.begin(), log.end(), "prpMarkLsFlags 1") != log.end();
        const bool defaults = std::find(log.begin(), log.end(), "prpSetDefaults ls 1") != log.end();
        EXPECT_EQ(marked, rev >= 4);
        EXPECT_EQ(defaults, model == 1);
        // 0x0285 has four bits set, one for each property named in the message. Without the
        // STANDARD model the word stays 0.
        EXPECT_EQ(cb.object.flagWord, model == 1 ? 0x0285 : 0) << "NOCLEARONADD, HIGHLIGHTRECORD, "
                                                                   "ALLOWSELECTION, SMOOTHMODESWITCH";
        EXPECT_EQ(cb.object.horizontalScrollBar, model == 1 ? 1 : 0);
    }
    // The commit-interval chain is dropped only when a commit is pending and the level asks.
    struct Case {
        bool pending, asks, kept;
    };
    for (const Case& c : {Case{false, false, true}, Case{true, false, true}, Case{false, true, true},
                          Case{true, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.pending << c.asks);
        GenLs ls;
        ls.chain = {uint32_t(kSystemElements + 1), 0};
        Load l = lsLoad(false, {ls}, {}, {0x3005});
        const auto terminal = l.before;
        l.before = [&, terminal] {
            terminal();
            threadContext().commit.commitls = c.pending ? 1 : 0;
            fnspec().joinsPendingCommit = c.asks;
        };
        // Neither of the two expected outcomes, so a control block that was not read cannot pass.
        uint32_t chain = 0xFFFFFFFF;
        l.after = [&] {
            chain = lsControlBlock(1)->poschain[0];
            // Both switches are taken back after the load, so that the pending commit does not
            // reach the next round or another test.
            threadContext().commit.commitls = 0;
            fnspec().joinsPendingCommit = false;
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        ASSERT_GT(r.postab.size(), size_t(kSystemElements));
        // A displacement of 0 would make a kept chain look like a dropped one, so the element must
        // have storage before the comparison says anything.
        EXPECT_NE(r.postab[kSystemElements], 0);
        EXPECT_EQ(chain, c.kept ? uint32_t(r.postab[kSystemElements]) : 0u);
    }
}

TEST_F(SpecLoad, AFieldOfAnotherLsMakesTheLsItBelongsToCurrent) {
    // LS 1 holds fields 1 to 4, LS 2 (nested) fields 2 and 3. Fields 2 to 4 are marked as fields
    // of another LS: 2 belongs to LS 2, 3 to LS 1 although LS 2's range holds it, 4 names no LS.
    GenLs one = screenLs({}), two = screenLs({});
    one.layout = std::string("\x01\x04", 2);
    two.layout = std::string("\x02\x03", 2);
    std::vector<GenField> fields(4);
    // Traced through the fields: field 2 makes LS 2 current with field 2, field 3 makes LS 1
    // current again with field 3, and field 4 names LS 9, which does not exist, and changes
    // nothing. The end is LS 1 with field 3 and LS 2 with field 2.
    const uint8_t owners[4] = {1, 2, 1, 9};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) fields[size_t(i)].flags[3] = 0x04;
        fields[size_t(i)].tenBytes[3] = owners[i];
    }
    Load l = lsLoad(true, {one, two}, fields);
    int current = 0, cur1 = -1, cur2 = -1, owner2 = 0;
    l.after = [&] {
        current = currentLs();
        cur1 = lsControlBlock(1)->curfld;
        cur2 = lsControlBlock(2)->curfld;
        owner2 = fieldSpec(2)->ownerLs;
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_EQ(owner2, 2);
    EXPECT_EQ(current, 1) << "field 3 made LS 1 current again; field 4 changed nothing";
    EXPECT_EQ(cur1, 3);
    EXPECT_EQ(cur2, 2);
}

TEST_F(SpecLoad, AReportLsTellsTheGuiClientThatTheSessionIsStillBusy) {
    // Static, because the hook is a plain function pointer and its lambda cannot capture a local.
    // `before` empties it for each load.
    static std::vector<int> hints;  // filled on the session thread
    Load l = lsLoad(false, {GenLs{}, GenLs{}});
    BaseNeighbours savedBase;
    const auto terminal = l.before;
    l.before = [&, terminal] {
        terminal();
        hints.clear();
        savedBase = baseNeighbours();
        BaseNeighbours b = savedBase;
        b.guiModeOn = [] { return true; };
        b.guiHints = [](int hint, const char*, int) { hints.push_back(hint); };
        setBaseNeighbours(b);
    };
    l.after = [&] { setBaseNeighbours(savedBase); };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_EQ(hints, (std::vector<int>{83, 83})) << "GH_STILL_BUSY once per LS";
}

TEST_F(SpecLoad, LsRecordsKeepFunctionKeysReportControlsAndBreakKeyParts) {
    // A screen LS without function keys, and one with two.
    {
        GenLs none = screenLs({});
        GenLs two = screenLs({});
        two.fnkeys = {{1, 2, 0x0304, 5}, {6, 7, 0x0809, 10}};
        two.fnkeyNames = "F1HELP";
        two.fnkeyUsage = "UU";
        Load l = lsLoad(true, {none, two});
        Lscb a{}, b{};
        std::vector<uint8_t> keys;
        std::string names;
        l.after = [&] {
            a = *lsControlBlock(1);
            b = *lsControlBlock(2);
            const auto* base = reinterpret_cast<const uint8_t*>(fnspec().lstab);
            // Each function key is stored in 6 bytes, two single bytes, a 16-bit value, another
            // byte and a zero, so two keys make the 12 bytes copied here.
            keys.assign(base + 2 * b.fnkeyOff, base + 2 * b.fnkeyOff + 12);
            names.assign(reinterpret_cast<const char*>(base + 2 * b.fnkeyNamesOff), b.fnkeyNamesSize);
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_TRUE(hasLine(r.trace, "gtspec: ls 1, no fnkeys defined")) << r.trace;
        EXPECT_TRUE(hasLine(r.trace, "gtspec: ls 2, loading 2 fnkeys"));
        EXPECT_TRUE(hasLine(r.trace, "gtspec: ls 2 fnkey names size 6"));
        EXPECT_EQ(a.nfnkeys, 0);
        EXPECT_NE(a.fnkeyOff, 0) << "an offset to an empty table";
        EXPECT_EQ(a.fnkeyNamesSize, 0);
        EXPECT_EQ(b.nfnkeys, 2);
        const uint16_t v1 = 0x0304, v2 = 0x0809;
        uint8_t w1[2], w2[2];
        memcpy(w1, &v1, 2);
        memcpy(w2, &v2, 2);
        // The 16-bit values are in the machine's order in memory, so their bytes are taken from
        // variables rather than written out; the check holds on either byte order.
        EXPECT_EQ(keys, (std::vector<uint8_t>{1, 2, w1[0], w1[1], 5, 0, 6, 7, w2[0], w2[1], 10, 0}));
        EXPECT_EQ(names, "F1HELP");
        EXPECT_EQ(b.fnkeyUsageSize, 2);
        EXPECT_GT(b.fnkeyOff, a.fnkeyOff);
    }
    // A report LS without report controls: a record counter, no totals, no break strings.
    {
        Load l = lsLoad(false, {GenLs{}, GenLs{}});
        Lscb cb{};
        unsigned char counter[4] = {};
        int current = 0;
        bool lsspec = false;
        l.after = [&] {
            current = currentLs();
            lsspec = threadContext().pGS->fnl.lsspec == lsControlBlock(1);
            cb = *lsControlBlock(1);
            // The record counter's displacement is 0 until setcba has given it a slot, and nothing
            // may be read through it then.
            if (cb.lrcdsp > 0) memcpy(counter, slotAt(cb.lrcdsp), 4);
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_GT(cb.lrcdsp, 0);
        EXPECT_EQ(counter[0] & 3, 3) << "a numeric slot";
        EXPECT_EQ(counter[2], 12) << "of 12 digits";
        EXPECT_EQ(cb.cbtotd, 0);
        EXPECT_EQ(cb.nrptctl, 0);
        EXPECT_TRUE(hasLine(r.trace, "setcba: lrcdsp = "));
        EXPECT_FALSE(hasLine(r.trace, "setcba: end of control breaks"));
        EXPECT_EQ(current, 1) << "setcba makes the LS current before it current again";
        // The level's pointer and the LS number have to name the same block; code that reads one
        // after the other relies on it.
        EXPECT_TRUE(lsspec);
        EXPECT_EQ(countOf(r.trace, "setcba: lrcdsp = "), 2);
    }
    // Break-key parts of a report control block: a string of 10 and a number of 5 digits, then
    // a report control on the number.
    {
        GenLs ls;
        ls.flags[0] = 0x08;
        ls.rcb.bytes[0] = 0xAA;
        ls.rcb.value = 0x1234;
        ls.rcb.parts = {{uint32_t(kSystemElements + 1), 0}, {uint32_t(kSystemElements + 2), 0}};
        ls.rcb.last = 0x77;
        GenRptCtl c;
        c.element = {uint32_t(kSystemElements + 2), 0};
        c.text = std::string("Total");
        ls.reportControls = {c};
        Load l = lsLoad(false, {ls}, {}, {0x000A, 0x3005});
        // Room for the break-key parts, whose last byte is position 16. A capacity of 10 would be
        // too small for the string alone, as the damaged-record test shows.
        l.function.rptStrCap = 20;
        Lscb cb{};
        RptCb rcb{};
        std::vector<uint32_t> parts;
        RptCtl ctl{};
        int32_t own1 = 0, own2 = 0;
        int prevCapacity = -1, stringCapacity = -1;
        l.after = [&] {
            cb = *lsControlBlock(1);
            const char* base = reinterpret_cast<const char*>(fnspec().lstab);
            memcpy(&rcb, base + 2 * cb.rcbOff, sizeof rcb);
            // The parts follow the fixed control block directly, two 32-bit words each: the
            // element's displacement, then the start position shifted left by 8 with the end
            // position below it. The string is therefore 2 << 8 | 11.
            const auto* w = reinterpret_cast<const uint32_t*>(base + 2 * cb.rcbOff + sizeof rcb);
            parts.assign(w, w + 4);
            uint16_t first;
            // The index holds one 16-bit word offset per report control, so the control itself is
            // reached in two steps from the same base.
            memcpy(&first, base + 2 * cb.rptIndexOff, 2);
            memcpy(&ctl, base + 2 * first, sizeof ctl);
            own1 = tPostab[kSystemElements];
            own2 = tPostab[kSystemElements + 1];
            // The stored displacement points at the value, one word behind the slot's header.
            // Going back one word gives the slot, whose third byte is the capacity.
            if (ctl.prevDisp > 0) prevCapacity = slotAt(ctl.prevDisp - 1)[2];
            if (rcb.strDisp > 0) stringCapacity = slotAt(rcb.strDisp - 1)[2];
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(rcb.bytes[0], 0xAA);
        EXPECT_EQ(rcb.value, 0x1234);
        EXPECT_EQ(rcb.nparts, 2);
        EXPECT_EQ(rcb.last, 0x77);
        EXPECT_EQ(stringCapacity, 20) << "the report control string";
        // String 10: positions 2 to 11; number of 5 digits: (5 + 1) / 2 + 2 = 5, positions 12 to 16.
        EXPECT_EQ(parts, (std::vector<uint32_t>{uint32_t(own1), 2u << 8 | 11, uint32_t(own2), 12u << 8 | 16}));
        EXPECT_EQ(cb.nrptctl, 1);
        EXPECT_EQ(ctl.textLength, 5);
        EXPECT_EQ(ctl.spos, 12) << "start 1 shifted to the part's start";
        EXPECT_EQ(ctl.epos, 16);
        EXPECT_EQ(prevCapacity, 5) << "the previous break value";
        EXPECT_TRUE(hasLine(r.trace, "setcba: end of control breaks for lr/lu"));
    }
}

TEST_F(SpecLoad, FieldSpecificationsSetTheirGuiObjects) {
    struct Case {
        char objType;
        char align;
        uint8_t typeCode, alignment;
    };
    // The digits '1' and '9' give the alignments 7 and 15, and the unknown '?' gives 0. No object
    // type at all ends with the same type code as 'z', 42.
    const Case cases[] = {
        {'~', '1', 141, 7}, {'H', 'F', 143, 5}, {'l', 'm', 50, 1}, {'z', '?', 42, 0},
        {'x', '9', 44, 15}, {'b', 'T', 43, 7},  {0, 'c', 42, 4},
    };
    std::vector<GenField> fields;
    for (const Case& c : cases) {
        GenField d;
        d.objType = c.objType;
        d.alignCode = c.align;
        d.line = 3;
        d.column = 7;
        fields.push_back(d);
    }
    // Field 8: a list object whose two element words are subscripted variables.
    GenField list;
    list.objType = 'l';
    list.flags[3] = 0x08;
    list.flags[4] = 0x02 | 0x08;
    // Bit 31 of the first word says that another one follows, here the subscript: element 1
    // indexed by element 2. Both entries of the list object are built this way.
    list.dynVar[0] = {uint32_t(kSystemElements + 1) | 0x80000000u, uint32_t(kSystemElements + 2)};
    list.dynVar[1] = {uint32_t(kSystemElements + 1) | 0x80000000u, uint32_t(kSystemElements + 2)};
    fields.push_back(list);
    // Field 9: a radio group of style 0 with a caption and two buttons.
    GenField radio;
    radio.objType = 'r';
    GenRadioGroup g;
    g.byte = 4;
    g.caption.handle = 17;
    g.buttons = {{1, {21, ""}, {22, ""}}, {2, {23, ""}, {24, ""}}};
    radio.radio = g;
    fields.push_back(radio);
    Load l = lsLoad(true, {screenLs({})}, fields, {0x000A, 0x3005});
    std::vector<FldSpec> specs;
    std::vector<PRP_CB> guis;
    RadioGroup group{};
    std::vector<RadioButtonCB> buttons;
    l.after = [&] {
        for (int n = 1; n <= 9; ++n) {
            specs.push_back(*fieldSpec(n));
            guis.push_back(*fieldSpec(n)->gui);
        }
        // The group table counts from 0, so the radio field 9 has group 8. Its buttons lie one
        // behind the other from firstButton on, and `count` bounds the loop.
        group = controlBlocks().groups[8];
        for (int i = 0; i < group.count; ++i) buttons.push_back(*radioBlock(group.firstButton + i));
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    ASSERT_EQ(specs.size(), 9u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(specs[i].present, 1);
        EXPECT_EQ(specs[i].line, 2) << "0-based";
        EXPECT_EQ(specs[i].column, 6);
        EXPECT_EQ(specs[i].binding.value, 0);
        EXPECT_EQ(specs[i].binding.source, kBindingNone) << "the field's binding starts empty";
        EXPECT_EQ(guis[i].typeCode, cases[i].typeCode);
        EXPECT_EQ(guis[i].alignment, cases[i].alignment);
        EXPECT_EQ(guis[i].objectNumber, int(i + 1));
        // The defaults set ENABLE and VISIBLE: every other property of the table is marked.
        for (int id : {9, 11, 14, 7, 8, 12, 13, 39, 41, 42, 46}) EXPECT_TRUE(prpBitMaskTest(&guis[i], id)) << id;
        EXPECT_FALSE(prpBitMaskTest(&guis[i], 6));
        EXPECT_FALSE(prpBitMaskTest(&guis[i], 16));
        // The ordinary fields must not have the list mark. It belongs to field 8, whose flags ask
        // for element references.
        EXPECT_EQ(guis[i].flags & kPrpListRefs, 0u);
    }
    EXPECT_EQ(guis[7].flags & kPrpListRefs, kPrpListRefs);
    EXPECT_EQ(guis[7].label.kind, 'V');
    EXPECT_FALSE(prpBitMaskTest(&guis[7], 39)) << "flag 0x80000 set before the marks";
    EXPECT_TRUE(hasLine(r.trace, "gtspec: fld 1: fld_obj_type '~', gui_attrs 0"));
    EXPECT_EQ(specs[8].radioGroup, 9);
    EXPECT_EQ(group.style, 5) << "style 0 with a caption";
    EXPECT_EQ(group.byte, 4);
    EXPECT_EQ(group.caption, 17);
    EXPECT_EQ(guis[8].layout[0], 1);
    EXPECT_EQ(guis[8].layout[2], 2);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].objectKind, 'X');
    EXPECT_EQ(buttons[0].value, 1);
    EXPECT_EQ(buttons[0].label.value, 21);
    EXPECT_EQ(buttons[1].tooltip.value, 24);
    EXPECT_EQ(buttons[1].objectKind, 'X');
}

TEST_F(SpecLoad, FieldPreparationAgainstTheDisplayLimitsAndColours) {
    struct Case {
        const char* what;
        uint8_t closing[2];
        uint8_t colour, attribute, flags0;
        uint8_t wantFlags0, wantColour;
        int wantAttribute;  // -1: systcnv's index for the pair
    };
    // The limits are 80 and 24: 81 sets 0x20, and 25 in second place sets 0x22. Colour 5 becomes
    // attribute 4. With colour 0 the attribute is 1 when a bit of 0x30 is set, including one that
    // the limit check has just added, and 0 otherwise. Attribute bit 0x40 sends the pair through
    // systcnv instead.
    const Case cases[] = {
        {"within the limits", {80, 24}, 5, 0, 0, 0, 0, 4},
        {"past the first limit", {81, 24}, 0, 0, 0, 0x20, 0, 1},
        {"past the second limit", {10, 25}, 0, 0, 0, 0x22, 0, 1},
        {"colour 0 without bits 0x30", {0, 0}, 0, 0, 0x01, 0x01, 0, 0},
        {"colour 0 with bit 0x10", {0, 0}, 0, 0, 0x10, 0x10, 0, 1},
        {"attribute bit 0x40 converts the pair", {0, 0}, 0x12, 0x44, 0, 0, 1, -1},
    };
    std::vector<GenField> fields;
    for (const Case& c : cases) {
        GenField d;
        d.closing[0] = c.closing[0];
        d.closing[1] = c.closing[1];
        d.tenBytes[0] = c.attribute;
        d.tenBytes[1] = c.colour;
        d.flags[0] = c.flags0;
        fields.push_back(d);
    }
    Load l = lsLoad(true, {screenLs({})}, fields);
    std::vector<FldSpec> specs;
    int index = -2;
    l.after = [&] {
        for (size_t n = 1; n <= std::size(cases); ++n) specs.push_back(*fieldSpec(int(n)));
        // Computed inside the session with the same pair as the last case. The starting value of
        // -2 would show if this line had not been reached.
        index = systcnv(0x12, 0x44);
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(specs[i].flags[0], cases[i].wantFlags0);
        EXPECT_EQ(specs[i].colour, cases[i].wantColour);
        EXPECT_EQ(specs[i].attribute, cases[i].wantAttribute < 0 ? index : cases[i].wantAttribute);
    }
}

TEST_F(SpecLoad, TaggedFieldsEnterTheTagIndexBelowRevisionFour) {
    for (int rev : {3, 6}) {
        SCOPED_TRACE(rev);
        std::vector<GenField> fields(3);
        // Fields 1 and 3 have tags and field 2 has none. Revision 3 must make two entries that
        // name the field numbers 1 and 3, with no gap entry for the one between.
        fields[0].fldtag = 5;
        fields[2].fldtag = 9;
        Load l = lsLoad(true, {screenLs({})}, fields);
        l.function.revision = rev;
        l.function.tagnameSize = 8;
        std::vector<TagEntry> tags;
        l.after = [&] { tags = tagIndex(); };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        if (rev == 3) {
            ASSERT_EQ(tags.size(), 2u);
            EXPECT_EQ(tags[0].item, 1);
            EXPECT_EQ(tags[0].kind, 4);
            EXPECT_EQ(tags[1].item, 3);
        } else {
            EXPECT_TRUE(tags.empty()) << "tag names come in their own records";
        }
    }
}

// A hand-written 'D' chain stored as records, behind the writer's 'A' chain of `f`.
Load fixtureLoad(bool screen, const GenFunction& f, const std::string& chainD) {
    // Called with no LSs just for its kind, its terminal setup and its setcba hook; the function
    // it makes is replaced as a whole in the next line.
    Load l = lsLoad(screen, {});
    l.function = f;
    l.raw = true;
    l.rawA = genChainA(f);
    l.rawD = chainD;
    return l;
}

TEST_F(SpecLoad, HandWrittenReportLsAndFieldFixturesLoad) {
    // L1: the report LS as stored records.
    {
        Load l = fixtureLoad(false, l1Function(), kL1ChainD);
        Lscb cb{};
        RptCtl ctl{};
        RptCb rcb{};
        std::string text;
        l.after = [&] {
            cb = *lsControlBlock(1);
            const char* base = reinterpret_cast<const char*>(fnspec().lstab);
            uint16_t first;
            memcpy(&first, base + 2 * cb.rptIndexOff, 2);
            memcpy(&ctl, base + 2 * first, sizeof ctl);
            // The control's text follows the fixed structure directly and has no terminator, so
            // its length comes from the control.
            text.assign(base + 2 * first + sizeof ctl, ctl.textLength);
            memcpy(&rcb, base + 2 * cb.rcbOff, sizeof rcb);
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(cb.flags[0], 0x08);
        EXPECT_EQ(cb.flags[5], 0x06);
        EXPECT_EQ(cb.values[1], 0x0102);
        EXPECT_EQ(cb.layout[0], 1);
        // In a screen window the same byte would be made 0-based and come out as 4.
        EXPECT_EQ(cb.layout[4], 5) << "kept 1-based in a report function";
        EXPECT_EQ(cb.xref, 0x0101);
        EXPECT_EQ(cb.nrptctl, 1);
        EXPECT_EQ(ctl.flags, 0x02);
        EXPECT_EQ(ctl.format, 0x01);
        EXPECT_EQ(ctl.value, 0x0A0B);
        EXPECT_EQ(ctl.byte2, 0x33);
        EXPECT_EQ(text, "Total");
        EXPECT_EQ(ctl.spos, 12) << "the second break-key part starts at 2 + 10";
        EXPECT_EQ(ctl.epos, 16);
        EXPECT_EQ(rcb.nparts, 2);
        EXPECT_EQ(rcb.last, 0x77);
    }
    // F6: the screen field as stored records.
    {
        Load l = fixtureLoad(true, f6Function(), kF6ChainD);
        FldSpec fs{};
        PRP_CB gui{};
        RadioGroup group{};
        RadioButtonCB button{};
        l.after = [&] {
            fs = *fieldSpec(1);
            gui = *fs.gui;
            group = controlBlocks().groups[0];
            button = *radioBlock(group.firstButton);
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(fs.line, 3);
        EXPECT_EQ(fs.column, 9);
        EXPECT_EQ(fs.value1, 0x11);
        EXPECT_EQ(fs.value2, 0x22);
        EXPECT_EQ(fs.value32, 0x0102);
        EXPECT_EQ(fs.objType, 'c');
        EXPECT_EQ(fs.guiAttrs, 0xF0);
        EXPECT_EQ(fs.literal[0], 11);
        EXPECT_EQ(fs.literal[1], 12);
        EXPECT_EQ(fs.literal[2], 13);
        EXPECT_EQ(fs.height, 1);
        EXPECT_EQ(fs.fldtag, 7);
        EXPECT_EQ(fs.byte3, 0x55);
        EXPECT_EQ(fs.byte4, 0x66);
        EXPECT_EQ(fs.closing[0], 20);
        EXPECT_EQ(fs.closing[1], 5);
        EXPECT_EQ(fs.attribute, 4) << "colour 5 becomes attribute 4";
        EXPECT_EQ(fs.colour, 0);
        EXPECT_EQ(fs.slot, 255);
        EXPECT_EQ(gui.typeCode, 47);
        EXPECT_EQ(gui.alignment, 4);
        // The stored caption turns style 0 into 5 here too, this time from bytes that were not
        // produced by the writer.
        EXPECT_EQ(group.style, 5);
        EXPECT_EQ(group.byte, 9);
        EXPECT_EQ(group.count, 1);
        EXPECT_EQ(button.objectKind, 'X');
        EXPECT_EQ(button.value, 0x41);
        EXPECT_EQ(button.label.value, 15);
        EXPECT_EQ(button.tooltip.value, 16);
        EXPECT_TRUE(hasLine(r.trace, "gtspec: fld 1: height 1, fldtag 7, assoc_fld 0"));
    }
}

TEST_F(SpecLoad, BreakElementInThePrimaryFilesKey) {
    // File 1 of the LS keys on a string of 10 (107) and a number of 5 digits (108); with bit 0x10
    // of its first flag byte the key counts from 4, so 108 starts at 4 + 10.
    for (uint8_t flags1 : {uint8_t(0x10), uint8_t(0x00)}) {
        SCOPED_TRACE(int(flags1));
        GenFileEntry file;
        file.flags1 = flags1;
        GenProgram program(6);
        program.element(kSystemElements + 1, 0x000A, 10).control(15, 1);
        file.program = program.str();
        // The order of the parts is the order in the key. The string of 10 comes first, so the
        // number's place depends on its capacity.
        file.parts = {{kSystemElements + 1, std::string(8, '\0')}, {kSystemElements + 2, std::string(8, '\0')}};
        GenLs ls;
        ls.files = genFileList({file}, 6) + std::string("\x01\x00\x00", 3);
        GenRptCtl c;
        c.element = {uint32_t(kSystemElements + 2), 0};
        ls.reportControls = {c};
        Load l = lsLoad(false, {ls}, {}, {0x000A, 0x3005});
        l.function.filcnt = 1;
        RptCtl ctl{};
        Lscb cb{};
        l.after = [&] {
            cb = *lsControlBlock(1);
            const char* base = reinterpret_cast<const char*>(fnspec().lstab);
            uint16_t first;
            memcpy(&first, base + 2 * cb.rptIndexOff, 2);
            memcpy(&ctl, base + 2 * first, sizeof ctl);
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(cb.primaryFile, 1);
        EXPECT_EQ(cb.fileByte2, 1) << "incremented behind a primary file";
        // Counting from 4, the string covers 4 to 13 and the number starts at 14. Counting from 1,
        // it covers 1 to 10 and the number starts at 11.
        const int start = flags1 ? 14 : 11;
        EXPECT_EQ(ctl.spos, start);
        EXPECT_EQ(ctl.epos, start + 4) << "a number of 5 digits takes (5 + 1) / 2 + 2";
        EXPECT_EQ(ctl.flags & 0x40, 0x40) << "found in the primary key";
        EXPECT_NE(ctl.prevDisp, 0);
    }
}

TEST_F(SpecLoad, FieldsShownOnTheScreenMarkTheirElements) {
    // Element 107's value ends in the two words before 108's slot: a count of 2 and a size of 14
    // (a string of 10), so subscripted 108 covers the slots of 108 and 109.
    const uint16_t count = 2, size = 14;
    std::string value = "ABCDEF";
    // Six characters and two 16-bit words fill the capacity of 10 exactly. That puts the words
    // right in front of the next slot, where a subscripted reference to element 108 looks for the
    // count and the size.
    value.append(reinterpret_cast<const char*>(&count), 2);
    value.append(reinterpret_cast<const char*>(&size), 2);
    std::vector<GenField> fields(2);
    fields[0].flags[0] = 0x40;
    fields[0].element = {uint32_t(kSystemElements + 1), 0};
    fields[1].flags[5] = 0x02;
    fields[1].element = {uint32_t(kSystemElements + 2) | 0x80000000u, uint32_t(kSystemElements + 3)};
    Load l = lsLoad(true, {screenLs({})}, fields, {0x000A, 0x000A, 0x000A});
    l.function.initials = {{kSystemElements + 1, value}};
    std::vector<uint8_t> headers;
    l.after = [&] {
        // The slots by the fields' element words: 107, 108, and 109 (a string of 10 behind 108).
        const int32_t first = int32_t(fieldSpec(1)->pos[0]);
        // Bit 31 marks the subscripted form and is no part of the displacement. The element behind
        // it is 14 bytes, or 7 words, further on.
        const int32_t second = int32_t(fieldSpec(2)->pos[0] & 0x7FFFFFFFu);
        for (int32_t disp : {first, second, second + 7}) {
            const unsigned char* slot = slotAt(disp);
            headers.push_back(slot[0]);
            headers.push_back(slot[1]);
        }
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    ASSERT_EQ(headers.size(), 6u);
    EXPECT_EQ(headers[0] & 0x10, 0x10) << "first flag byte 0x40";
    EXPECT_EQ(headers[3] & 0x02, 0x02) << "sixth flag byte 0x02, first element";
    EXPECT_EQ(headers[5] & 0x02, 0x02) << "and the second";
    // Element 108 is asked for through the second field's flag alone, so the bit of the first
    // field's flag must not appear on it.
    EXPECT_EQ(headers[2] & 0x10, 0) << "not asked for";
}

// A screen function keeps its sort-key length only while one of its LSs sorts by the report
// control string (flag 0x08 with break-key parts).
TEST_F(SpecLoad, AScreenFunctionKeepsItsSortKeyLengthWhileAnLsSortsByIt) {
    struct Case {
        uint8_t flag;
        bool parts;
        int kept;
    };
    // Both conditions have to hold. The flag 0x10 with the same parts does not keep the length,
    // and neither does the flag 0x08 without parts.
    for (const Case& c : {Case{0x08, true, 20}, Case{0x10, true, 0}, Case{0x08, false, 0}, Case{0, false, 0}}) {
        GenLs ls;
        ls.flags[0] = c.flag;
        if (c.parts) ls.rcb.parts = {{uint32_t(kSystemElements + 1), 0}};
        ls.rcb.last = 12;
        Load l = lsLoad(true, {ls}, {}, {0x000A});
        l.function.rptStrCap = 20;
        int length = -1, entry = -1;
        l.after = [&] {
            length = fnspec().rptStrCap;
            // The length is kept twice, in the header and in entry 0 of the LS table, and both
            // have to be reset together.
            entry = fnspec().lstab[0];
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(length, c.kept) << int(c.flag) << " " << c.parts;
        EXPECT_EQ(entry, c.kept) << "entry 0 of the LS table";
    }
}

TEST_F(SpecLoad, DamagedLsRecordsFailTheLoad) {
    struct Case {
        const char* what;
        std::function<void(Load&)> damage;
        bool damaged = true;  // marked as a damaged genfile (else only the load-error flag)
    };
    const Case cases[] = {
        {"break-key parts past the report control string",
         [](Load& l) {
             // The string of 10 would take positions 2 to 11 of the control string, one past a
             // capacity of 10.
             l.function.rptStrCap = 10;
             l.function.lss[0].flags[0] = 0x10;
             l.function.lss[0].rcb.parts = {{uint32_t(kSystemElements + 1), 0}};
         }},
        {"a subscripted field element past the data area",
         [](Load& l) {
             std::string value = "ABCDEF";
             // Four bytes of 0xFF stand where the count and the size are read, so the element
             // claims 65,535 entries and would reach far past the data area.
             value += std::string(4, '\xFF');
             l.function.descriptors = {0x000A, 0x000A, 0x000A};
             l.function.initials = {{kSystemElements + 1, value}};
             GenField d;
             d.flags[0] = 0x40;
             d.element = {uint32_t(kSystemElements + 2) | 0x80000000u, uint32_t(kSystemElements + 3)};
             l.function.fields = {d};
             l.function.nflds = 1;
         }},
        {"a stream that ends inside the LS record",
         [](Load& l) {
             l.raw = true;
             // The 'A' chain is complete, so the load gets as far as the LS record, which is cut
             // after 10 bytes. An early end of the stream sets the load-error flag, and the table
             // does not ask for the damaged mark here.
             l.rawA = genChainA(l.function);
             l.rawD = genChainD(l.function).substr(0, 10);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load l = lsLoad(false, {GenLs{}}, {}, {0x000A});
        c.damage(l);
        const Result r = run(l);
        EXPECT_TRUE(r.failed) << r.trace;
        if (c.damaged) {
            EXPECT_NE(r.readFailed, 0);
        }
        EXPECT_TRUE(r.spRestored);
    }
}


// ---- the string table and the tag names ----------------------------------------------------------

// The literal table and the tag table of a loaded function come from its 'A' and 'L' chains; a
// string table whose offsets leave the block loads as none and the load goes on; the next load
// at the level replaces both.
TEST_F(SpecLoad, LoadedFunctionHasItsLiteralAndTagTables) {
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
    };
    // Each entry is a 16-bit length and its text, and the literal needs its explicit count because
    // of the NULs.
    const std::string entries = std::string("\0\2AB\0\1C", 7);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        Load l;
        l.function.parmsz = 1;
        l.function.tagnameSize = 120;
        // Two 4-byte offsets come first, so the entries begin at 8. "AB" takes 4 bytes with its
        // length, which puts the second at 12. The block ends at 8 + 7 = 15, so an offset of 99
        // leads out of it.
        l.function.stringTableObject = be32(8) + be32(damaged ? 99 : 12) + entries;
        // The 'L' chain of one tag, CLIENT, as the generator writes its built-in tag.
        l.before = [] {
            ASSERT_EQ(GfsOpen('L', ' ', 'w'), 0);
            GfsPutWord(6 + 3);  // the name block: name length + 3
            GfsPutWord(1);      // one tag
            GfsPutWord(1);      // its tag id
            GfsPutWord(0xFFFF);
            GfsPutByte(6);
            GfsPutBytes("CLIENT", 6);
            GfsPutWord(11);     // kind
            GfsPutWord(0);      // row
            ASSERT_EQ(GfsClose(), 0);
        };
        std::string first, second;
        int count = -1, clientItem = -1, clientClass = -1, nope = 0;
        l.after = [&] {
            const unsigned char* flat = fnLiteralTable();
            // A table refused for its offsets counts 0 entries, and the lookups below then give no
            // text. The tag is found in both rounds, since it comes from a chain of its own.
            count = strTabFlatCount(flat);
            int n = 0;
            const char* t = strTabGet(flat, 1, &n);
            first = t ? std::string(t, size_t(n)) : "";
            t = strTabGet(flat, 2, &n);
            second = t ? std::string(t, size_t(n)) : "";
            if (const TAGIndexEntry* e = TAGLookup("CLIENT")) {
                clientItem = e->item;
                clientClass = e->cls;
            }
            nope = TAGLookupId("NOPE");
            // The next function loaded at the level has neither: nothing of these stays.
            GenFunction next;
            next.parmsz = 1;
            EXPECT_EQ(writeGenfile(next), 0);
            setErrorFlag(false);
            gtspec(0);
            EXPECT_FALSE(fnspecLoadFailed());
            EXPECT_EQ(fnLiteralTable(), nullptr);
            EXPECT_EQ(TAGLookup("CLIENT"), nullptr);
        };
        const Result r = run(l);
        EXPECT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(count, damaged ? 0 : 2);
        EXPECT_EQ(first, damaged ? "" : "AB");
        EXPECT_EQ(second, damaged ? "" : "C");
        EXPECT_EQ(clientItem, 0xFFFF);
        EXPECT_EQ(clientClass, 11);
        EXPECT_EQ(nope, -1);
    }
}

}  // namespace
}  // namespace kalvo::test
