// The files of a loaded function over real GENFILE, VARDEF and SECURITY files: FCBs from file
// entries, record programs by control kind, shared layouts with twin and linked FCBs, expanded
// names, key parts, the access masks from SECURITY, the FCB table restart and damaged entries.
// Each LS of these functions is its file list and three LS bytes (the LS loop is a test hook
// that calls alcf).
#include "kernel/srck/loader/spec_files.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/rt_cache.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/fnspec_test_fixtures.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "kernel/srck/loader/spec_neighbours.h"
#include "tests/support/fieldmap_builders.h"
#include "tests/support/genfile_files.h"
#include "tests/support/genfile_writer.h"

namespace kalvo::test {
namespace {

using namespace fixtures;

// Own elements: 1 to 4 strings of capacity 10, 5 and 6 without storage.
constexpr int kE1 = kSystemElements + 1, kE2 = kE1 + 1, kE3 = kE1 + 2, kE4 = kE1 + 3;
// With descriptor 0xF000 these two get no storage, so a record program cannot name them by
// displacement. They turn up there as a run of skipped elements, given by its count and total
// length.
constexpr int kNone1 = kE1 + 4, kNone2 = kE1 + 5;

// Filled on the session thread, read by the test after the session.
std::vector<int32_t> tPostab;
// One entry per alcf call, not per LS: a load that restarts calls alcf again for an LS it has
// already read. run() empties the vector before each load.
std::vector<LsFileBytes> tLsBytes;

// Runs inside gtspec as the markCommitRelevant hook. It copies the displacements of the system
// elements and then the function's own, because the tests need them after the session to build
// expected words. A load that never gets this far leaves tPostab empty.
void snapshotPostab() {
    const FnSpec& s = fnspec();
    tPostab.clear();
    if (!s.postab) return;
    for (int i = 0; i < s.nselem + s.nelem; ++i) tPostab.push_back(s.postab[i]);
}
// Positions count from 1 and the table from 0. The result is in units of two bytes from datap,
// which is why variable() doubles it. Using at() makes a call without a completed load throw
// instead of reading past the vector.
int32_t dispOf(int position) { return tPostab.at(size_t(position - 1)); }

// Stands in for the LS loop. The LS bytes are kept even when alcf raised the error flag; the -1
// then tells the loader that this LS failed.
int loadLsFiles(int ls) {
    tLsBytes.push_back(alcf(ls));
    return errorFlag() ? -1 : 0;
}

// A function of `lists.size()` LSs, each with its file list and the LS bytes 1, 0, 0.
struct FileLoad {
    // One inner vector per LS. The order of the entries over all the lists is also their FCB
    // index, counted from 1: {{a, b}, {c}} gives FCBs 1 and 2 from the first LS and FCB 3 from the
    // second.
    std::vector<std::vector<GenFileEntry>> lists;
    int revision = 6;
    char kind = ' ';           // ' ' screen, 'R' report
    // Counts the entries in `lists` only, so a load from rawLists must set it or the function
    // claims zero files. A value below the real number is how a test gets more entries than the
    // count allows.
    int filcnt = -1;           // default: the number of entries
    std::string rawLists;      // used instead of the lists when not empty
    bool truncated = false;    // the 'D' chain is the raw lists alone
    bool checksSecurity = false;
    std::vector<uint16_t> descriptors;  // default: elements 1 to 4 strings of 10, 5 and 6 none
    // Called on the session thread once the flags are reset and immediately before the hooks go in
    // and gtspec starts. State that the load itself reads, such as the path expansion or the table
    // cache, belongs here.
    std::function<void()> before;
    // Called on the session thread while the FCBs still exist, also after a failed load, so it can
    // undo what `before` set. An ASSERT in it leaves the lambda alone and run() carries on. Tests
    // therefore start their captured values at something the later checks reject, such as -1.
    std::function<void()> after;
};

// The outcome copied out of the session. spRestored compares lv.sp after gtspec with its value
// before the call, which shows whether a load that failed or restarted left the stack pointer
// where it was.
struct FileResult {
    bool failed = false;
    int32_t readFailed = 0;
    bool spRestored = false;
    std::string trace;
};

// Record programs of the entries, built from a one-file program.
std::string program(const std::function<void(GenProgram&)>& body, int revision = 6) {
    // Nothing is added after the body, so each body has to write its own closing control(15, n).
    // The revision matters because it decides how the stream writes element lengths and extra
    // bytes.
    GenProgram p(revision);
    body(p);
    return p.str();
}

// The generated position of `position` in a genfile of `revision` (revisions 1 to 3 number
// positions above 96 ten lower).
uint32_t genPos(int position, int revision) { return uint32_t(revision <= 3 ? position - 10 : position); }

// The smallest useful entry: one string element that is also the single key part. `revision` must
// be the one the load uses, since both the program and the key part hold generated positions. For
// revision 1, kE1 is written ten lower and the loader has to add the ten back.
GenFileEntry plainFile(const std::string& name = "CUSTOMER", int revision = 6) {
    GenFileEntry e;
    e.name = name;
    e.program = program([&](GenProgram& p) { p.element(genPos(kE1, revision), 0x000A, 10).control(15, 1); },
                        revision);
    e.parts = {{int32_t(genPos(kE1, revision)), std::string("\x01\x02\x03\x04\x05\x06\x01\x02", 8)}};
    // A negative number stands where the next key part would have its position and so closes the
    // list. The loader keeps it with the sign turned: -7 becomes a keyend of 7, which the shared
    // layout test looks for.
    e.partsEnd = -7;
    e.keyOption = 3;
    return e;
}

// Each test describes its function in a FileLoad, calls run() and compares afterwards. run()
// writes the GENFILE records, loads them in a session of its own and lets the test's `after` copy
// out what it wants to see, because the FCBs are not read once the session has ended.
class SpecFiles : public GfsTest {
protected:
    // The repository starts with the one function that run() loads and with empty VARDEF and
    // SECURITY files. `security` has no records yet at this point, so a test that needs some fills
    // it and writes the file again itself.
    void SetUp() override {
        GfsTest::SetUp();
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], {{"FILEFN", {}}});
        writeRepoFile(zanpath, repoFileTable[RF_SECURITY], security);
        writeRepoFile(zanpath, repoFileTable[RF_VARDEF], {});
    }

    // A SECURITY record for company "001", operator "OPER" and `name` with four levels.
    static RepoRecord securityRecord(const std::string& name, const char* levels[4]) {
        // The key has fixed columns: company and operator take 7 characters here, blanks fill it
        // up to 35, and then come "F" and the name. The values must agree with system variables 5
        // and 3 as run() sets them, or no record is found.
        std::string key = std::string("001") + "OPER";
        key.resize(35, ' ');
        key += "F" + name;
        // Field 1 is 0 and the four levels go to fields 2 to 5, so level i is in field 2 + i.
        RepoRecord r{key, {{1, repoNumber("0")}}};
        for (int i = 0; i < 4; ++i) r.fields[2 + i] = repoNumber(levels[i]);
        return r;
    }

    // Writes FILEFN as an 'A' and a 'D' record, starts a session, prepares the state gtspec
    // expects, loads with the test hooks in place and gathers the result. Calls are independent of
    // each other, so a test may loop over its cases with one run for each.
    FileResult run(const FileLoad& l) {
        GenFunction f;
        f.name = "FILEFN";
        f.revision = l.revision;
        f.descriptors = {0x000A, 0x000A, 0x000A, 0x000A, 0xF000, 0xF000};
        if (!l.descriptors.empty()) f.descriptors = l.descriptors;
        f.parmsz = 1;
        int files = 0;
        for (const auto& list : l.lists) files += int(list.size());
        // An explicit count wins, zero included; a negative one means the sum of the lists. The
        // function holds the count in one byte.
        f.filcnt = uint8_t(l.filcnt >= 0 ? l.filcnt : files);
        // Raw lists are taken as a single LS however many files they describe.
        const int nls = l.rawLists.empty() ? int(l.lists.size()) : 1;
        f.nls = uint8_t(nls);
        f.lsBytes.assign(size_t(nls), '\x01');
        f.lsXref.assign(size_t(nls), 0);
        std::string d;
        if (!l.rawLists.empty()) {
            d = l.truncated ? l.rawLists : l.rawLists + std::string("\x01\x00\x00", 3);
        } else {
            // The bytes of each LS follow its file list directly. alcf hands them back as
            // primaryFile 1, secondFile 0 and reportControls 0, which shows that it stopped
            // reading exactly at the end of the list.
            for (const auto& list : l.lists) d += genFileList(list, l.revision) + std::string("\x01\x00\x00", 3);
        }
        d += genChainD(f);
        writeGenfiles({gfsRecord(f.name, 'A', ' ', 0, 0, genChainA(f)), gfsRecord(f.name, 'D', ' ', 0, 0, d)});
        FileResult r;
        const SessionEnd end = runSession("", [&] {
            prepareSessionData(0, nullptr, nullptr, true);
            GlobalStructure* gs = threadContext().pGS;
            fnl& lv = gs->fnl;
            // gtspec gets no name as an argument, so the function to load has to be set here
            // first, with the same name the GENFILE records carry.
            ZMStrAssignSz(lv.cfunp, f.name.c_str());
            ZMStrAssignSz(lv.funp, f.name.c_str());
            ASSERT_EQ(GfsInit(), 0);
            // Company and operator, the first two parts of the key that securityRecord() builds.
            ZMStrAssignSz(sysVarStrOf(5), "001");
            ZMStrAssignSz(sysVarStrOf(3), "OPER");
            FnSpec& s = fnspec();
            // The loader and the writer must agree on the revision. Both take it from the
            // FileLoad; with different values the positions and the lengths in the stream would be
            // read wrongly.
            s.rev_no = l.revision;
            s.nonScreen = l.kind != ' ';
            s.noFields = false;
            // With 1 the load compares the entry's levels with SECURITY. With 0 it grants all four
            // accesses whatever the modes say, as the interactive case of the access mask test
            // shows.
            gs->busSession = l.checksSecurity ? 1 : 0;
            rstwrk();
            // Both failure marks are cleared so that what is read after gtspec comes from this
            // load and not from the preparation above.
            setErrorFlag(false);
            gs->genfileReadFailed = 0;
            tPostab.clear();
            tLsBytes.clear();
            if (l.before) l.before();
            // Taken after `before` has run, so stack use in the test's own preparation does not
            // count as a change made by the load.
            char* const sp = lv.sp;
            SpecLoaderNeighbours hooks;
            hooks.loadLs = loadLsFiles;
            // The LSs here have their files only, no LS record: nothing to prepare.
            hooks.prepareFields = [] { return 0; };
            // From this call on dispOf() works. The snapshot has to be taken within the load,
            // while the position table is there to copy.
            hooks.markCommitRelevant = snapshotPostab;
            // The hooks are shared state and the call returns the earlier set. They go back right
            // after gtspec, before `after` runs, so that neither the checks nor a later test meets
            // them.
            const SpecLoaderNeighbours saved = setSpecLoaderNeighbours(hooks);
            gtspec(0);
            setSpecLoaderNeighbours(saved);
            r.failed = fnspecLoadFailed();
            r.readFailed = gs->genfileReadFailed;
            r.spRestored = lv.sp == sp;
            if (l.after) l.after();
            gs->busSession = 0;
        });
        r.trace = end.trace;
        EXPECT_FALSE(end.jump.has_value()) << "a level jump reached the session's top";
        return r;
    }

    // sysvartab is indexed from 0 while system variables are numbered from 1. Its entries are
    // displacements in units of two bytes from datap, and the string starts kSlotString bytes into
    // the slot.
    static ZMStr* sysVarStrOf(int number) {
        fnl& f = threadContext().pGS->fnl;
        return reinterpret_cast<ZMStr*>(f.datap + 2 * f.sysvartab[number - 1] + zmlayout::kSlotString);
    }

    std::vector<RepoRecord> security;
};

FCB* fcb(int index) { return fcbAt(index); }
bool hasTraceLine(const std::string& trace, const std::string& text) { return trace.find(text) != std::string::npos; }
int countOf(const std::string& trace, const std::string& text) {
    int n = 0;
    for (size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1)) ++n;
    return n;
}
// The caller chooses n, so it must not exceed the words that the program and the data behind it
// really occupy.
std::vector<uint32_t> words(const FCB* f, int n) { return std::vector<uint32_t>(f->fmap, f->fmap + n); }
std::string zText(const ZMStr* s) { return std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s))); }

// ---- files ---------------------------------------------------------------------------------------

TEST_F(SpecFiles, AnLsWithoutFilesHoldsOnlyTheEndByteBeforeItsLsBytes) {
    // The inner braces give one LS with an empty list, not a function without LSs. Had alcf left
    // the end byte 0xFF unread, primaryFile would come out as 255 instead of 1.
    FileLoad l;
    l.lists = {{}};
    const FileResult r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_FALSE(hasTraceLine(r.trace, "alcf: FCB for file"));
    ASSERT_EQ(tLsBytes.size(), 1u);
    EXPECT_EQ(tLsBytes[0].primaryFile, 1);
    EXPECT_EQ(tLsBytes[0].secondFile, 0);
    EXPECT_EQ(tLsBytes[0].reportControls, 0);
}

TEST_F(SpecFiles, FileEntriesFillTheirFcbs) {
    // The first group of members goes into the file entry or the session, the second is what the
    // FCB must hold. In these rows ftype is the type less one, so 11 gives 10 and 29 gives 28, but
    // type 14 becomes 9 and keeps a 13 in subtype.
    struct Case {
        const char* what;
        int revision;
        uint8_t type;
        uint8_t flags1;
        uint8_t mode1;
        bool codeSetFlag;
        bool cache;
        // expected
        int spectype, subtype, ftype, mvlevel, mvfill, cached, keylen, codeset;
        uint8_t ropts;
    };
    // The session's code set is known only once the session runs, so a row marks it with -1 and
    // the check puts in the value read from the file layer. It applies to revision 1 without the
    // flag; revision 6 takes the entry's own 42.
    const int session = -1;  // the session's code set
    const Case cases[] = {
        {"type 14", 6, 14, 0, 1, false, false, 10, 13, 9, 0, 0, 0, 10, 42, 0},
        {"type 11 cached", 6, 11, 0, 1, false, true, 11, 0, 10, 0, 0, 1, 10, 42, 0},
        {"type 11 not cached", 6, 11, 0, 1, false, false, 11, 0, 10, 0, 0, 0, 10, 42, 0},
        {"kind 28", 6, 29, 0, 1, false, false, 29, 0, 28, 254, 32, 0, 10, 42, 0},
        {"rev 1, flag", 1, 1, 0, 1, true, false, 1, 0, 0, 0, 0, 0, 10, 19, 0},
        {"rev 1, no flag", 1, 1, 0, 1, false, false, 1, 0, 0, 0, 0, 0, 10, session, 0},
        {"no key, mode 0", 6, 1, 0x04, 0, false, false, 1, 0, 0, 0, 0, 0, 0, 42, 0x0C},
        {"no key, mode 1", 6, 1, 0x0C, 1, false, false, 1, 0, 0, 0, 0, 0, 0, 42, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GenFileEntry e = plainFile("ORDERS", c.revision);
        e.type = c.type;
        e.flags1 = c.flags1;
        // In the two rows without a key, the 0x08 bit of ropts follows this mode and not flags1:
        // flags 0x04 with mode 0 give 0x0C, while flags 0x0C with mode 1 give 0x04. The 0x04 bit
        // also forces the key length to 0 although the entry says 10.
        e.modes[0] = c.mode1;
        e.codeset = 42;
        e.keyLength = 10;
        FileLoad l;
        l.revision = c.revision;
        l.lists = {{e}};
        // codeset starts at -1 and sessionCodeset at -2 on purpose. If `after` never filled them,
        // equal start values would let the row that expects the session's code set pass.
        int spectype = -1, subtype = -1, ftype = -1, mvlevel = -1, mvfill = -1, cached = -1, keylen = -1,
            codeset = -1, ropts = -1, sessionCodeset = -2;
        std::string name;
        l.before = [&] {
            fnspec().codeSetFlag = c.codeSetFlag;
            // The cache outlives a single load, so it is emptied before and after. Otherwise the
            // cached row would also make the following type 11 row come out as cached.
            oraTableCacheClear();
            if (c.cache) oraTableCacheAdd("ORDERS");
        };
        l.after = [&] {
            const FCB* f = fcb(1);
            ASSERT_NE(f, nullptr);
            spectype = f->spectype;
            subtype = f->subtype;
            ftype = f->rcb.ftype;
            mvlevel = f->mvlevel;
            mvfill = f->mvfill;
            cached = f->cachedTable;
            keylen = f->rcb.keylen;
            codeset = f->codeset;
            ropts = f->rcb.ropts;
            name = zText(reinterpret_cast<const ZMStr*>(f->fname));
            sessionCodeset = fileLayer().codeset;
            fnspec().codeSetFlag = false;
            oraTableCacheClear();
        };
        const FileResult r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(name, "ORDERS");
        EXPECT_EQ(spectype, c.spectype);
        EXPECT_EQ(subtype, c.subtype);
        EXPECT_EQ(ftype, c.ftype);
        EXPECT_EQ(mvlevel, c.mvlevel);
        EXPECT_EQ(mvfill, c.mvfill);
        EXPECT_EQ(cached, c.cached);
        EXPECT_EQ(keylen, c.keylen);
        EXPECT_EQ(codeset, c.codeset == session ? sessionCodeset : c.codeset);
        EXPECT_EQ(ropts, c.ropts);
        EXPECT_TRUE(hasTraceLine(r.trace, "alcf: FCB for file ORDERS at offset"));
    }
}

// Flag 0x10 is set in both entries, but only the first gets the prefix words 0, 1, 3 in front of
// its group. The SQL file starts at once with its count 1, and so it has one descriptor where the
// first file has two.
TEST_F(SpecFiles, APrefixedKeyOpensTheProgramWithItsFixedWords) {
    GenFileEntry e = plainFile();
    e.flags1 = 0x10;
    GenFileEntry sql = e;
    sql.name = "SQLTAB";
    sql.type = 9;  // kind 8: an SQL file
    // The operand of the closing kind 15 is the number of the file whose layout applies. This is
    // the second file, so 2 keeps its own program; a 1 would make it share the first file's.
    sql.program = program([](GenProgram& p) { p.element(kE1, 0x000A, 10).control(15, 2); });
    FileLoad l;
    l.lists = {{e, sql}};
    std::vector<uint32_t> prog, sqlProg;
    std::vector<unsigned char> desc;
    int elements = -1, sqlElements = -1, descriptors = -1, sqlDescriptors = -1;
    l.after = [&] {
        prog = words(fcb(1), 6);
        // Two descriptors of five bytes. The prefix takes the first, with type 0 and length 3, and
        // the element the second, with type 0x000A and length 10.
        desc.assign(fcb(1)->fdata, fcb(1)->fdata + 10);
        elements = fcb(1)->nskip;
        descriptors = fcb(1)->nfdata;
        sqlProg = words(fcb(2), 3);
        sqlElements = fcb(2)->nskip;
        sqlDescriptors = fcb(2)->nfdata;
    };
    const FileResult r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    const uint32_t d1 = uint32_t(dispOf(kE1));
    EXPECT_EQ(prog, (std::vector<uint32_t>{0, 1, 3, 1, d1, 0xF0000001u}));
    EXPECT_EQ(desc, (std::vector<unsigned char>{0, 0, 0, 3, 0, 0x00, 0x0A, 0x00, 0x0A, 0}));
    EXPECT_EQ(elements, 2);
    EXPECT_EQ(descriptors, 2) << "the prefix's descriptor and the element's";
    EXPECT_EQ(sqlProg, (std::vector<uint32_t>{1, d1, 0xF0000002u}));
    EXPECT_EQ(sqlElements, 1);
    EXPECT_EQ(sqlDescriptors, 1);
}

// The two files sit in different LSs, so this also shows that a layout can be shared across the LS
// boundary. The twin and the linked FCB point to the same program and key parts as the FCB they
// belong to; no copies are made of these.
TEST_F(SpecFiles, SharedLayoutsTwinsAndLinkedFcbs) {
    GenFileEntry first = plainFile("CUSTOMER");
    first.flags2 = 0x80;  // a twin
    GenFileEntry second = plainFile("CUSTCOPY");
    // Closing with 1 in the second file asks for the layout of the first. The fmap pointers of
    // both FCBs must then be equal, not merely the words they point to.
    second.program = program([](GenProgram& p) { p.element(kE1, 0x000A, 10).control(15, 1); });
    // Without key parts of its own the file takes over those of the first: one part, option 3 and
    // end value 7, the values from plainFile().
    second.keyParts = false;
    second.modes[2] = 5;  // a linked FCB
    FileLoad l;
    l.lists = {{first}, {second}};
    bool sameProgram = false, sameKeys = false, sameDesc = false, twinBack = false, linkSame = false,
         linkEmpty = false, twinOwnName = false, ownProgramEnds = false, noLinkOnFirst = false;
    l.after = [&] {
        FCB* a = fcb(1);
        FCB* b = fcb(2);
        ASSERT_TRUE(a && b);
        sameProgram = a->fmap == b->fmap;
        sameKeys = a->kpart == b->kpart && b->nkpart == 1 && b->keyopt == 3 && b->keyend == 7;
        sameDesc = a->fdata == b->fdata && a->nskip == b->nskip && a->nfdata == b->nfdata &&
                   b->nfdata > 0;
        ASSERT_NE(a->twin, nullptr);
        // The twins point to each other, so following the pointer twice leads back to the start.
        twinBack = a->twin->twin == a && a->twin->fmap == a->fmap && a->twin->kpart == a->kpart;
        // The name is the one thing here that must not be shared. rfname has to point into the
        // twin's own fname; pointing into the original's would still give the right text but tie
        // the twin to another FCB.
        twinOwnName = zText(reinterpret_cast<const ZMStr*>(a->twin->fname)) == "CUSTOMER" &&
                      a->twin->rcb.rfname == reinterpret_cast<char*>(a->twin->fname + 2);
        noLinkOnFirst = a->link == nullptr;
        ASSERT_NE(b->link, nullptr);
        linkSame = b->link->fmap == b->fmap && b->link->fdata == b->fdata &&
                   b->link->nfdata == b->nfdata && b->link->kpart == b->kpart &&
                   b->link->nkpart == 1;
        linkEmpty = b->link->link == nullptr;
        // The second file's own program ends with the kind-15 word naming the first.
        const uintptr_t behindName = reinterpret_cast<uintptr_t>(b->fpath) + 256;
        // A file without an expanded name still has 256 bytes of room for one, and the program
        // starts at the next multiple of 4 behind it. Its three words are the count 1, the
        // displacement and 0xF0000001. They are in the table even though fmap leads elsewhere.
        const auto* own = reinterpret_cast<const uint32_t*>((behindName + 3) & ~uintptr_t(3));
        ownProgramEnds = own[0] == 1 && own[2] == 0xF0000001u;
    };
    const FileResult r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_TRUE(sameProgram);
    EXPECT_TRUE(sameKeys);
    EXPECT_TRUE(sameDesc);
    EXPECT_TRUE(twinBack);
    EXPECT_TRUE(twinOwnName);
    EXPECT_TRUE(noLinkOnFirst);
    EXPECT_TRUE(linkSame);
    EXPECT_TRUE(linkEmpty);
    EXPECT_TRUE(ownProgramEnds);
}

// Pads up to exactly 300 characters, so the name passed must not be longer than that.
// "$BOOTPATH/data/cust" has 19 and receives 281 more.
std::string lengthen(const std::string& name) { return name + std::string(300 - name.size(), 'x'); }

// The table has to advance far enough for the expanded name, whose length is known only after the
// expansion. Short and missing names take 256 bytes; the 300 characters take 302. Too small a step
// would let the record program overwrite the end of the name.
TEST_F(SpecFiles, ExpandedNamesAdvanceTheTableByTheirRoom) {
    struct Case {
        const char* what;
        ExpandBootPathFn expand;
        const char* name;
        int advance;
        size_t length;
    };
    const Case cases[] = {
        {"300 characters", lengthen, "$BOOTPATH/data/cust", 302, 300},
        {"10 characters", nullptr, "data/cust1", 256, 10},
        {"none", nullptr, "", 256, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GenFileEntry e = plainFile();
        e.expanded = c.name;
        FileLoad l;
        l.lists = {{e}};
        intptr_t gap = -1;
        size_t length = 99;
        bool named = false, flagged = false;
        // The expansion function is shared state, so `after` puts it back to null. The 10
        // character name is loaded with null and stays as it was written.
        l.before = [&] { setExpandBootPath(c.expand); };
        l.after = [&] {
            const FCB* f = fcb(1);
            ASSERT_NE(f, nullptr);
            // The record program starts at the next 4-byte boundary behind the name's room.
            const uintptr_t end = reinterpret_cast<uintptr_t>(f->fpath) + uintptr_t(c.advance);
            // Zero means the program starts exactly where expected. Rounding up matters for the
            // long name: if fpath lies on a multiple of 4, its end at 302 moves on to 304.
            gap = intptr_t(reinterpret_cast<uintptr_t>(f->fmap) - ((end + 3) & ~uintptr_t(3)));
            length = strlen(f->fpath);
            // rfname points to the expanded path if there is one and else to the plain name inside
            // the FCB. RFLAGS_FPATH must be set in just the first of these situations.
            named = c.length == 0 ? f->rcb.rfname == reinterpret_cast<const char*>(f->fname + 2)
                                  : f->rcb.rfname == f->fpath;
            flagged = ((f->rcb.rflags & RFLAGS_FPATH) != 0) == (c.length != 0);
            setExpandBootPath(nullptr);
        };
        const FileResult r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(gap, 0);
        EXPECT_EQ(length, c.length);
        EXPECT_TRUE(named);
        EXPECT_TRUE(flagged);
    }
}

// In the stream a part is a 4-byte position and 8 more bytes. In the FCB the position has become a
// displacement, the first 6 bytes are unchanged and the last 2 are a number in machine order: 12
// 34 must read back as 0x1234.
TEST_F(SpecFiles, KeyPartsBecomeTwelveByteEntries) {
    GenFileEntry e = plainFile();
    e.parts = {{kE2, std::string("\x00\x0A\x01\x0A\x20\x30\x12\x34", 8)},
               {kE3, std::string("\x30\x04\x02\x05\x00\x00\xFF\x01", 8)}};
    // Unlike the -7 of plainFile(), this value does not fit in one byte, so a loader that kept
    // only the low byte would return 44 instead of 300.
    e.partsEnd = -300;
    e.keyOption = 0x41;
    FileLoad l;
    l.lists = {{e}};
    std::vector<unsigned char> entries;
    int count = -1, option = -1, end = 0;
    l.after = [&] {
        const FCB* f = fcb(1);
        entries.assign(f->kpart, f->kpart + 24);
        count = f->nkpart;
        option = f->keyopt;
        end = f->keyend;
    };
    const FileResult r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    ASSERT_EQ(count, 2);
    EXPECT_EQ(option, 0x41);
    EXPECT_EQ(end, 300);
    int32_t disp;
    uint16_t last;
    memcpy(&disp, entries.data(), 4);
    EXPECT_EQ(disp, dispOf(kE2));
    EXPECT_EQ(std::vector<unsigned char>(entries.begin() + 4, entries.begin() + 10),
              (std::vector<unsigned char>{0x00, 0x0A, 0x01, 0x0A, 0x20, 0x30}));
    memcpy(&last, entries.data() + 10, 2);
    EXPECT_EQ(last, 0x1234);
    memcpy(&disp, entries.data() + 12, 4);
    EXPECT_EQ(disp, dispOf(kE3));
    // The second entry starts at byte 12 and its last number 10 bytes further on, at 22. Copying
    // avoids any demand on the alignment of the vector's bytes.
    memcpy(&last, entries.data() + 22, 2);
    EXPECT_EQ(last, 0xFF01);
}

// ---- record programs -----------------------------------------------------------------------------

TEST_F(SpecFiles, RecordProgramsByControlKind) {
    // Expected words: D(n) is the displacement of element n, F the table fill at the entry's end
    // (checked separately), values given as they are.
    enum : uint32_t { kD1 = 0x7FFF0001, kD2, kD3, kF };
    struct Case {
        const char* what;
        std::function<void(GenProgram&)> stream;
        // A program is a list of groups, each a count and that many displacements. A run without
        // storage is a count and a total length. Words with the top bit set are control words with
        // the kind in the highest four bits; a program that starts with one is preceded by an
        // empty group, the 0.
        std::vector<uint32_t> words;
        int elements;
        int fillWord = -1;  // index of the fill word; its value points at word `fillAt`
        int fillAt = -1;
    };
    // The two zero bytes fill the ten characters up to whole 4-byte words. The loader copies these
    // words unchanged, so the expected values are read from the same bytes with memcpy and hold
    // for either byte order.
    const std::string literal("ABCDEFGHIJ\0\0", 12);
    uint32_t lit[3];
    memcpy(lit, literal.data(), 12);
    const std::vector<Case> cases = {
        {"groups and a run",
         [](GenProgram& p) {
             // The two elements without storage merge: lengths 4 and 6 become the pair 2, 10. That
             // is why five stream elements give an element count of 4.
             p.element(kE1, 0x000A, 10).element(kE2, 0x000A, 10).element(kNone1, 0x0003, 4);
             p.element(kNone2, 0x0003, 6).element(kE3, 0x000A, 10).control(15, 1);
         },
         {2, kD1, kD2, 2, 10, 1, kD3, 0xF0000001u}, 4},
        {"kind 8 marks the next header",
         [](GenProgram& p) { p.control(8, 0).element(kE1, 0x000A, 10).control(15, 1); },
         {0, 0x80000001u, kD1, 0xF0000001u}, 1},
        {"kind 15 with operand 0 opens the packed part",
         [](GenProgram& p) { p.element(kE1, 0x000A, 10).control(15, 0).bare(kE2).control(15, 1); },
         {1, kD1, 0xF0000000u, 1, kD2, 0xF0000001u}, 2},
        {"kind 9 copies a literal",
         [&](GenProgram& p) { p.control(9, 10).bytes(literal).control(15, 1); },
         {0, 0x9000000Au, lit[0], lit[1], lit[2], 0, 0xF0000001u}, 0},
        {"kind 11 repeats a nested program",
         [](GenProgram& p) {
             // The first kind 15 closes the nested program and the second the whole one. The
             // expected element count 7 is three rounds of two elements plus one; in the next case
             // two rounds of one element plus one give 3.
             p.control(11, 3).element(kE1, 0x000A, 10).element(kE2, 0x000A, 10).control(15, 1).control(15, 1);
         },
         {0, 0xB0000003u, 2, kD1, kD2, 0xF0000001u, 0, 0xF0000001u}, 7},
        {"kind 10 names a position first",
         [](GenProgram& p) { p.control(10, 2).word(kE3).element(kE1, 0x000A, 10).control(15, 1).control(15, 1); },
         {0, 0xA0000002u, kD3, 1, kD1, 0xF0000001u, 0, 0xF0000001u}, 3},
        {"kind 12 alternatives",
         [](GenProgram& p) {
             // Each alternative starts with the position of its comparison value, and word(0) ends
             // the list. A skip counts from its own word: 5 at index 6 leads to 11, where the
             // second alternative begins, and 6 at index 12 leads to 18. Offset 15 is three
             // descriptors of five bytes, yet the element count is 2, that of the longer
             // alternative and not the sum.
             p.control(12, kE3).word(kE1).element(kE1, 0x000A, 10).control(15, 1);
             p.word(kE2).element(kE1, 0x000A, 10).element(kE2, 0x000A, 10).control(15, 1).word(0).control(15, 1);
         },
         // entry: kind bits + 2 alternatives, fill, descriptor offset 15, D3; alternative 1: D1,
         // skip 5, offset 0, 1 D1 end; alternative 2: D2, skip 6, offset 5, 2 D1 D2 end
         {0, 0xC0000002u, kF, 15, kD3, kD1, 5, 0, 1, kD1, 0xF0000001u, kD2, 6, 5, 2, kD1, kD2, 0xF0000001u, 0,
          0xF0000001u},
         2, 2, 18},
        {"kind 13 with a value",
         [](GenProgram& p) {
             // The operand here is not a position: 7 and the word after it are passed through
             // unchanged behind the descriptor offset. The skip of 5 at index 7 leads to index 12,
             // the same place the fill word must point to.
             p.control(13, 7).word(0x11223344u).word(kE1).element(kE1, 0x000A, 10).control(15, 1);
             p.word(0).control(15, 1);
         },
         {0, 0xD0000001u, kF, 5, 7, 0x11223344u, kD1, 5, 0, 1, kD1, 0xF0000001u, 0, 0xF0000001u}, 1, 2, 12},
        {"kind 14",
         [](GenProgram& p) {
             // Kind 14 has no descriptor offset, so the displacement of the compared element comes
             // directly after the fill word. With one word fewer than kind 12 in front and a
             // single alternative, the list ends at index 10.
             p.control(14, kE2).word(kE1).element(kE1, 0x000A, 10).control(15, 1).word(0).control(15, 1);
         },
         {0, 0xE0000001u, kF, kD2, kD1, 5, 0, 1, kD1, 0xF0000001u, 0, 0xF0000001u}, 1, 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GenFileEntry e = plainFile();
        e.program = program(c.stream);
        FileLoad l;
        l.lists = {{e}};
        std::vector<uint32_t> got;
        int elements = -1;
        intptr_t fillPoints = -1;
        l.after = [&] {
            const FCB* f = fcb(1);
            got = words(f, int(c.words.size()));
            elements = f->nskip;
            // The fill word is relative to the start of the FCB table and counted in units of two
            // bytes. Turned back into an address it must equal the word at `fillAt`, the first one
            // behind the last alternative; the difference is then zero.
            if (c.fillWord >= 0)
                fillPoints = reinterpret_cast<const char*>(f->fmap + c.fillAt) -
                             (threadContext().pGS->fnl.fcbtp + 2 * intptr_t(f->fmap[c.fillWord]));
        };
        const FileResult r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        std::vector<uint32_t> want = c.words;
        // The markers become real displacements only now, because these are not known until the
        // load has run. A fill word is copied from the result, which makes the vector comparison
        // neutral for it; fillPoints checks its value.
        for (size_t i = 0; i < want.size(); ++i) {
            if (want[i] == kD1) want[i] = uint32_t(dispOf(kE1));
            else if (want[i] == kD2) want[i] = uint32_t(dispOf(kE2));
            else if (want[i] == kD3) want[i] = uint32_t(dispOf(kE3));
            else if (want[i] == kF) want[i] = got[i];
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(elements, c.elements);
        if (c.fillWord >= 0) {
            EXPECT_EQ(fillPoints, 0);
        }
    }
}

// A descriptor is the type in two bytes, the length in two bytes and one extra byte, high byte
// first. Type 0x0102 with length 0x0304 gives 01 02 03 04 00.
TEST_F(SpecFiles, DescriptorsTakeFiveBytesPerElement) {
    struct Case {
        const char* what;
        int revision;
        std::function<void(GenProgram&)> stream;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Case> cases = {
        {"storage, run, type 27, extra bytes", 6,
         [](GenProgram& p) {
             // The second and third elements show the 0x10 mark in the high byte of the type. One
             // gets it for having no storage, the other for type 27 although it does have storage.
             p.element(kE1, 0x0102, 0x0304).element(kNone1, 0x0003, 7).element(kE2, 27, 5);
             // For type 0x8001 the three extra bytes take the place of the length and the fifth
             // byte. Type 28 keeps its length 9 and puts its single extra byte 0x77 last; revision
             // 1 has no such byte in the stream, so a 0 stands there.
             p.element(kE3, 0x8001, 0, "\x0A\x0B\x0C").element(kE4, 28, 9, "\x77").control(15, 1);
         },
         {0x01, 0x02, 0x03, 0x04, 0x00, 0x10, 0x03, 0x00, 0x07, 0x00, 0x10, 27, 0x00, 0x05, 0x00,
          0x80, 0x01, 0x0A, 0x0B, 0x0C, 0x00, 28, 0x00, 0x09, 0x77}},
        {"revision 1: one-byte lengths, no extra byte", 1,
         [](GenProgram& p) {
             p.element(genPos(kE1, 1), 0x0002, 0xFE).element(genPos(kE2, 1), 28, 9).control(15, 1);
         },
         {0x00, 0x02, 0x00, 0xFE, 0x00, 0x00, 28, 0x00, 0x09, 0x00}},
        {"kind 15 with operand 0 stops the descriptors", 6,
         [](GenProgram& p) { p.element(kE1, 0x0002, 4).control(15, 0).bare(kE2).control(15, 1); },
         {0x00, 0x02, 0x00, 0x04, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GenFileEntry e = plainFile("CUSTOMER", c.revision);
        e.program = program(c.stream, c.revision);
        FileLoad l;
        l.revision = c.revision;
        l.lists = {{e}};
        std::vector<unsigned char> got;
        l.after = [&] {
            const FCB* f = fcb(1);
            // fdata has no end mark, so the comparison covers as many bytes as the case lists.
            got.assign(f->fdata, f->fdata + c.bytes.size());
        };
        const FileResult r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(got, c.bytes);
    }
}

// ---- the record program in the field map -----------------------------------------------------------

// Elements for the field-map runs: 1 to 4, 7 to 10 strings of 10; 5 and 6 without storage.
constexpr int kA = kE1 + 6, kB = kE1 + 7, kTail = kE1 + 8, kX = kE1 + 9;

// Valid on the session thread after a load that filled tPostab, and for positions that have
// storage. The setters and getters below go through it to the live data area, so a value set here
// is what the field map reads.
ZMStr* variable(int position) {
    fnl& lv = threadContext().pGS->fnl;
    return reinterpret_cast<ZMStr*>(lv.datap + 2 * dispOf(position) + zmlayout::kSlotString);
}
void setVariable(int position, const char* text) { ZMStrAssignSz(variable(position), text); }
std::string valueOf(int position) { return zText(variable(position)); }

// The record buffer of the file layer for one run: capacity, length, then the record.
struct RecordBuffer {
    // The file layer uses this buffer from construction until the destructor puts the old pointer
    // back. An instance must therefore live inside `after`, around the field map calls. The 200
    // bytes of capacity and the 4 bytes in front of the record fit in the 208 of the array.
    RecordBuffer() {
        const int16_t capacity = 200;
        memcpy(bytes, &capacity, 2);
        saved = fileLayer().rcdbuf;
        fileLayer().rcdbuf = bytes;
    }
    ~RecordBuffer() { fileLayer().rcdbuf = saved; }
    // The record may have at most 200 bytes. The length is written along with it, because get()
    // and the file layer both take the record's end from there.
    void set(const std::string& record) {
        memcpy(bytes + 4, record.data(), record.size());
        const int16_t n = int16_t(record.size());
        memcpy(bytes + 2, &n, 2);
    }
    std::string get() const {
        int16_t n;
        memcpy(&n, bytes + 2, 2);
        return std::string(reinterpret_cast<const char*>(bytes + 4), size_t(n));
    }
    std::string hex() const {
        const std::string r = get();
        return hexOf(reinterpret_cast<const unsigned char*>(r.data()), r.size());
    }
    alignas(8) unsigned char bytes[208] = {};
    unsigned char* saved;
};

// Unpacks the record buffer into the variables as if file 1 had just been read. The flags are
// assigned, not added to, so a lock from an earlier call does not carry over. setfcb must come
// after curfil, which names the file it makes current.
int dblockCurrent(bool locked) {
    threadContext().pGS->fnl.curfil = 1;
    setfcb();
    FCB* f = fcb(1);
    f->rcb.rflags = uint8_t(RFLAGS_FOUND | (locked ? RFLAGS_LOCKED : 0));
    fileLayer().dioflags |= DIOFLAGS_UNPACK;
    return dioDblock();
}
// The way back: builds the record from the variables. It leaves rflags alone, so a rewrite runs
// under the state that the preceding dblockCurrent() set.
int blockCurrent() {
    threadContext().pGS->fnl.curfil = 1;
    setfcb();
    return dioBlock();
}

// The loaded program's words; the end position at `endWord` (an index into the builder's words
// until placed) is resolved against the FCB table as Program::place does.
std::vector<uint32_t> builderWords(const Program& p, const FCB* f, std::initializer_list<size_t> endWords) {
    // Works on a copy and leaves the builder unchanged. The listed words hold an index into the
    // program; each becomes the distance of that word from the table start in units of two bytes,
    // the form in which the loader stores it.
    std::vector<uint32_t> w = p.words;
    const char* fcbtp = threadContext().pGS->fnl.fcbtp;
    for (size_t at : endWords)
        w[at] = uint32_t((reinterpret_cast<const char*>(f->fmap + w[at]) - fcbtp) / 2);
    return w;
}

TEST_F(SpecFiles, AFixedRecordProgramFromItsStreamRunsInTheFieldMap) {
    // A key of 4, a skipped region of 3, a selection on element 2 between A (a field of 2) and B
    // (a field of 5), then a tail of 3: the stream form, loaded through gtelem.
    GenFileEntry e = plainFile();
    // word(kA) and word(kB) name the variables whose contents element 2 is compared with, and
    // word(0) closes the selection. The tail after it belongs to the main program and applies
    // whichever alternative was taken.
    e.program = program([](GenProgram& p) {
        p.element(kE1, 0x0000, 4).element(kNone1, 0x0000, 3).control(12, kE2);
        p.word(kA).element(kE3, 0x0000, 2).control(15, 1);
        p.word(kB).element(kE4, 0x0000, 5).control(15, 1).word(0);
        p.element(kTail, 0x0000, 3).control(15, 1);
    });
    FileLoad l;
    l.lists = {{e}};
    // The usual six descriptors end at kNone2. This test also needs the positions kA to kX, so it
    // supplies ten.
    l.descriptors = {0x000A, 0x000A, 0x000A, 0x000A, 0xF000, 0xF000, 0x000A, 0x000A, 0x000A, 0x000A};
    std::vector<uint32_t> loaded, built;
    std::vector<unsigned char> layout;
    std::string key, a, tail, rewritten, underB, noneTail, noneRewritten;
    int rc = -1;
    l.after = [&] {
        const FCB* f = fcb(1);
        // The same program from the field map's builder; the layout in program order: key 0,
        // skipped 5, A's field 10, B's 15, the tail 20 (where the layout goes on behind).
        Program p;
        p.fields({uint32_t(dispOf(kE1))})
            .skip(1, 3)
            .selection(uint32_t(dispOf(kE2)),
                       {{uint32_t(dispOf(kA)), 10, [](Program& b) { b.fields({uint32_t(dispOf(kE3))}); }},
                        {uint32_t(dispOf(kB)), 15, [](Program& b) { b.fields({uint32_t(dispOf(kE4))}); }}},
                       true, false, 20)
            .fields({uint32_t(dispOf(kTail))})
            .end();
        // Index 5 is the fill word of the selection: count and key take words 0 and 1, the skipped
        // run 2 and 3, and the selection's control word 4.
        built = builderWords(p, f, {5});
        loaded.assign(f->fmap, f->fmap + built.size());
        layout.assign(f->fdata, f->fdata + 25);
        // Through the field map: a locked read, the rewrite, then under B, then no alternative.
        RecordBuffer record;
        // The selection compares contents: element 2 holds "A" like kA, so the first alternative
        // applies. The record then divides into CUST, xyz, aa and ttt.
        setVariable(kA, "A");
        setVariable(kB, "B");
        setVariable(kE2, "A");
        record.set("CUSTxyzaattt");
        rc = dblockCurrent(true);
        key = valueOf(kE1);
        a = valueOf(kE3);
        tail = valueOf(kTail);
        // Results are combined with or, so a single nonzero return code from any of the four calls
        // shows in the final check.
        rc |= blockCurrent();
        rewritten = record.get();
        // Without another read the same record is built under B: aa gives way to bbbbb and the
        // record grows from 12 to 15 bytes. The xyz still comes from the locked read, as no
        // variable holds it.
        setVariable(kE2, "B");
        setVariable(kE4, "bbbbb");
        rc |= blockCurrent();
        underB = record.get();
        // "Z" equals neither value. The tail variable is emptied first so that the "ttt" found
        // later can only have come from the new record.
        setVariable(kE2, "Z");
        setVariable(kTail, "");
        record.set("CUSTxyzttt");
        rc |= dblockCurrent(true);
        noneTail = valueOf(kTail);
        rc |= blockCurrent();
        noneRewritten = record.get();
    };
    const FileResult r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_EQ(loaded, built);
    const std::vector<unsigned char> wantLayout = {0x00, 0x00, 0x00, 0x04, 0, 0x10, 0x00, 0x00, 0x03, 0,
                                                   0x00, 0x00, 0x00, 0x02, 0, 0x00, 0x00, 0x00, 0x05, 0,
                                                   0x00, 0x00, 0x00, 0x03, 0};
    EXPECT_EQ(layout, wantLayout);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(key, "CUST");
    EXPECT_EQ(a, "aa");
    EXPECT_EQ(tail, "ttt");
    EXPECT_EQ(rewritten, "CUSTxyzaattt") << "the skipped region comes back";
    EXPECT_EQ(underB, "CUSTxyzbbbbbttt");
    EXPECT_EQ(noneTail, "ttt") << "no alternative: the tail follows the key's region";
    EXPECT_EQ(noneRewritten, "CUSTxyzttt");
}

TEST_F(SpecFiles, APackedRecordProgramFromItsStreamRunsInTheFieldMap) {
    // A key of 4, then the packed part: an encoded field, a skipped item and a plain field, a
    // selection on element 2 with one alternative, a tail.
    GenFileEntry e = plainFile();
    e.program = program([](GenProgram& p) {
        // control(15, 0) ends the fixed part, and from there on elements stand bare, without type
        // or length. The kind 8 covers just the group that follows it, so kE4 is encoded and kX is
        // not.
        p.element(kE1, 0x0000, 4).control(15, 0).control(8, 0).bare(kE4).bare(kNone1).bare(kX);
        p.control(14, kE2).word(kA).bare(kE3).control(15, 1).word(0);
        p.bare(kTail).control(15, 1);
    });
    e.option = 0x5A;  // the encoding seed
    FileLoad l;
    l.lists = {{e}};
    l.descriptors = {0x000A, 0x000A, 0x000A, 0x000A, 0xF000, 0xF000, 0x000A, 0x000A, 0x000A, 0x000A};
    std::vector<uint32_t> loaded, built;
    std::string stored, encodedValue, plain, chosen, tail;
    int rc = -1;
    l.after = [&] {
        const FCB* f = fcb(1);
        auto d = [](int position) { return uint32_t(dispOf(position)); };
        Program p;
        p.fields({d(kE1)})
            .packed()
            .fields({})
            .encoded({d(kE4)})
            .skip(1)
            .fields({d(kX)})
            .selection(d(kE2), {{d(kA), 0, [&](Program& b) { b.fields({d(kE3)}); }}}, false)
            .fields({d(kTail)})
            .end();
        // Index 10 is the fill word. Before it come the key group (0 and 1), the opening of the
        // packed part (2), an empty group (3), the encoded group (4 and 5), the skipped item (6),
        // the group of kX (7 and 8) and the selection's control word (9).
        built = builderWords(p, f, {10});
        loaded.assign(f->fmap, f->fmap + built.size());
        RecordBuffer record;
        setVariable(kA, "A");
        setVariable(kE2, "A");
        setVariable(kE1, "CUST");
        setVariable(kE4, "secret");
        setVariable(kX, "pl");
        setVariable(kE3, "ch");
        setVariable(kTail, "t");
        rc = blockCurrent();
        stored = record.hex();
        // The variables are emptied between packing and unpacking. The values read back must then
        // come from the record and not from what was set above. kA and kE2 keep theirs, because
        // the selection needs them to find its alternative again.
        for (int position : {kE1, kE4, kX, kE3, kTail}) setVariable(position, "");
        rc |= dblockCurrent(false);
        encodedValue = valueOf(kE4);
        plain = valueOf(kX);
        chosen = valueOf(kE3);
        tail = valueOf(kTail);
    };
    const FileResult r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_EQ(loaded, built);
    EXPECT_EQ(rc, 0);
    // "CUST", the encoded item, one empty item, "pl", "ch", "t".
    const std::string head = "43 55 53 54", items = "61 02 70 6C 02 63 68 01 74";
    // The key is stored without a length. In the packed part the plain items start with one: 02 70
    // 6C is "pl" and 01 74 is "t". The encoded item lies between head and items, so the stored
    // text must be longer than both together.
    ASSERT_GT(stored.size(), head.size() + items.size());
    EXPECT_EQ(stored.substr(0, head.size()), head);
    EXPECT_EQ(stored.substr(stored.size() - items.size()), items) << stored;
    EXPECT_EQ(stored.find("73 65 63 72 65 74"), std::string::npos) << "the encoded field is not stored plain";
    EXPECT_EQ(encodedValue, "secret");
    EXPECT_EQ(plain, "pl");
    EXPECT_EQ(chosen, "ch");
    EXPECT_EQ(tail, "t");
}

// ---- security ------------------------------------------------------------------------------------

TEST_F(SpecFiles, AccessMasksFromSecurity) {
    // Required levels 1, 2, 3, 4; the user reaches levels 0 and 1 only (1 and 2), not 2 and 3.
    const char* user[4] = {"1", "2", "2", "3"};
    const char* high[4] = {"0", "2", "3", "0"};
    security = {securityRecord("SECCUST", user), securityRecord("SECHIGH", high)};
    // SetUp wrote this file while `security` was still empty, so it has to be written again before
    // the first load.
    writeRepoFile(zanpath, repoFileTable[RF_SECURITY], security);
    struct Case {
        const char* what;
        char kind;
        bool checks;
        const char* secname;
        uint8_t modes[4];
        int mask;
    };
    // Bit i of the mask stands for access slot i. In the screen row with modes 4, 5, 1, 1 the
    // first slot passes on level 0, mode 5 is refused, and the two slots with mode 1 pass on level
    // 1, giving 0x0D. A name without a record refuses everything, mode 99 included, while an entry
    // without a name grants all four.
    const Case cases[] = {
        {"non-screen: levels 0 and 1", 'R', true, "SECCUST", {1, 1, 1, 1}, 0x03},
        {"screen: 4 allowed, 5 refused", ' ', true, "SECCUST", {4, 5, 1, 1}, 0x01 | 0x04 | 0x08},
        {"screen: 6 with levels 1 and 2, 4 without level 0", ' ', true, "SECHIGH", {6, 4, 10, 10}, 0x06},
        {"screen: mode 5 alone", ' ', true, "SECCUST", {5, 7, 8, 9}, 0x00},
        {"screen: modes 0 to 3 compare their own level", ' ', true, "SECCUST", {0, 1, 2, 3}, 0x03},
        {"screen: 6 needs levels 1 and 2, 99 always", ' ', true, "SECCUST", {6, 99, 10, 1}, 0x02 | 0x08},
        {"no record", ' ', true, "NOSUCH", {99, 1, 1, 1}, 0x00},
        {"interactive session", ' ', false, "SECCUST", {5, 5, 5, 5}, 0x0F},
        {"no security name", ' ', true, "", {1, 1, 1, 1}, 0x0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GenFileEntry e = plainFile();
        e.security = c.secname;
        const uint8_t required[4] = {1, 2, 3, 4};
        memcpy(e.levels, required, 4);
        memcpy(e.modes, c.modes, 4);
        FileLoad l;
        l.kind = c.kind;
        l.checksSecurity = c.checks;
        l.lists = {{e}};
        int mask = -1;
        l.after = [&] { mask = fcb(1)->secperm; };
        const FileResult r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(mask, c.mask);
    }
}

// ---- the FCB table restart -----------------------------------------------------------------------

// What a load leaves: the spec area, the data area and each FCB with its program, descriptors and
// key parts, as bytes relative to their tables.
struct Snapshot {
    // The two loads compared use tables at different addresses. Raw pointers such as fmap, twin or
    // link are therefore left out, and only the bytes they lead to are taken.
    std::string spec, data;
    std::vector<std::string> fcbs;
};

std::string bytesOf(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

Snapshot snapshot(int files) {
    const fnl& f = threadContext().pGS->fnl;
    const FnSpec& s = fnspec();
    Snapshot out;
    out.spec = bytesOf(s.specbeg, size_t(s.specalcp - s.specbeg));
    // The data area from the function's first element (the system variables before it hold the
    // time of day).
    const char* own = f.datap + 2 * intptr_t(dispOf(kE1));
    // Runs up to nextap, so a restart that left earlier allocations behind would show as a longer
    // string.
    out.data = bytesOf(own, size_t(f.nextap - own));
    for (int i = 1; i <= files; ++i) {
        const FCB* b = fcbAt(i);
        if (!b) {
            // A missing FCB keeps its place in the vector, so the FCBs behind it are still
            // compared with their counterparts.
            out.fcbs.push_back("none");
            continue;
        }
        std::string one = zText(reinterpret_cast<const ZMStr*>(b->fname)) + "|" + b->fpath + "|";
        one += bytesOf(b->lsmode, 4) + bytesOf(b->hooks, 16) + bytesOf(b->seclev, 4);
        one += bytesOf(&b->rcb.ropts, 2) + bytesOf(&b->rcb.keylen, 6) + char(b->secperm);
        const auto* end = reinterpret_cast<const char*>(b->fdata);
        // The program has no stored length, so its bytes are taken as those between fmap and
        // fdata. This needs the descriptors to lie behind the file's own program, which is why
        // each entry of threeFiles() closes with its own number.
        one += "|" + bytesOf(b->fmap, size_t(end - reinterpret_cast<const char*>(b->fmap)));
        one += "|" + bytesOf(b->fdata, 5 * size_t(b->nskip));
        one += "|" + bytesOf(b->kpart, 12 * size_t(b->nkpart)) + char(b->keyopt) + bytesOf(&b->keyend, 2);
        out.fcbs.push_back(one);
    }
    return out;
}

// Both loads must start from identical input. The first file brings a selection, whose fill word
// is relative to the table, the second an expanded name and a run. The third is in an LS of its
// own, so the restart comes after a complete LS has been loaded.
FileLoad threeFiles() {
    GenFileEntry a = plainFile("FIRST");
    a.program = program([](GenProgram& p) {
        p.control(12, kE3).word(kE1).element(kE1, 0x000A, 10).control(15, 1).word(0).control(15, 1);
    });
    GenFileEntry b = plainFile("SECOND");
    b.expanded = "data/second";
    b.program = program([](GenProgram& p) { p.element(kE1, 0x000A, 10).element(kNone1, 3, 4).control(15, 2); });
    GenFileEntry c = plainFile("THIRD");
    c.program = program([](GenProgram& p) { p.element(kE2, 0x000A, 10).control(15, 3); });
    FileLoad l;
    l.lists = {{a, b}, {c}};
    return l;
}

// The first load measures where the third FCB starts; the second gets a table that ends shortly
// behind this point. It must notice the shortage, move to a larger table and repeat from the
// beginning without leaving traces of the first attempt.
TEST_F(SpecFiles, AFullTableRestartsTheLoadWithTheSameResult) {
    FileLoad roomy = threeFiles();
    Snapshot expected;
    intptr_t thirdAt = 0;
    roomy.after = [&] {
        expected = snapshot(3);
        thirdAt = reinterpret_cast<char*>(fcbAt(3)) - threadContext().pGS->fnl.fcbtp;
    };
    const FileResult first = run(roomy);
    ASSERT_FALSE(first.failed) << first.trace;
    ASSERT_GT(thirdAt, 0);

    FileLoad tight = threeFiles();
    Snapshot got;
    char* tableBefore = nullptr;
    bool moved = false;
    tight.before = [&] {
        // Take most of the current table: a table carved behind what is used leaves room for the
        // first two files only.
        fnl& f = threadContext().pGS->fnl;
        FCBLNK* link = fcbLink(f.fcbtp);
        f.nfiles = 3;
        // Leaves thirdAt + 570 bytes of the current table unused, from which the next call takes
        // its new one. What that table needs for itself comes off this amount, and the bounds
        // below make sure that between thirdAt + 520 and thirdAt + 538 remain. If the size of the
        // link changes, these numbers have to follow.
        f.fcbalcp = link->t_end - (thirdAt + 530) - 40;
        ASSERT_EQ(allocFcbTable(0), 1);
        tableBefore = f.fcbtp;
        const intptr_t room = fcbLink(f.fcbtp)->t_end - f.fcbtp;
        ASSERT_GE(room, thirdAt + 520);
        ASSERT_LE(room, thirdAt + 538);
    };
    tight.after = [&] {
        got = snapshot(3);
        moved = threadContext().pGS->fnl.fcbtp != tableBefore;
    };
    const FileResult r = run(tight);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_TRUE(r.spRestored);
    EXPECT_TRUE(moved);
    EXPECT_TRUE(hasTraceLine(r.trace, "chkfcbtp 1"));
    EXPECT_TRUE(hasTraceLine(r.trace, "gtspec: FCB table grew, the load starts again"));
    // FIRST is set up once in each attempt. THIRD appears once, since the first attempt stops
    // before its FCB is announced.
    EXPECT_EQ(countOf(r.trace, "alcf: FCB for file FIRST"), 2);
    EXPECT_EQ(countOf(r.trace, "alcf: FCB for file THIRD"), 1);
    EXPECT_EQ(got.spec, expected.spec);
    EXPECT_EQ(got.data, expected.data);
    EXPECT_EQ(got.fcbs, expected.fcbs);
}

std::string huge(const std::string& name) { return name + std::string(600000, 'y'); }

// The counterpart of the restart: a name with 600000 added characters makes chkfcbtp report -1,
// not 1. The load must then give up, with the stack pointer restored and no FCB showing an open
// file.
TEST_F(SpecFiles, ATableThatCannotGrowFailsTheLoad) {
    GenFileEntry e = plainFile();
    e.expanded = "$BOOTPATH/big";
    FileLoad l;
    l.lists = {{e}};
    bool closed = true;
    l.before = [] { setExpandBootPath(huge); };
    l.after = [&] {
        setExpandBootPath(nullptr);
        // Runs over more indexes than the one file needs and passes over those without an FCB. An
        // isfd of -1 means that no file is open.
        for (int i = 1; i <= 12; ++i)
            if (const FCB* f = fcbAt(i)) closed = closed && f->rcb.isfd == -1;
    };
    const FileResult r = run(l);
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.spRestored);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(hasTraceLine(r.trace, "chkfcbtp -1"));
}

// ---- damaged entries -----------------------------------------------------------------------------

TEST_F(SpecFiles, DamagedFileEntriesFailTheLoadWithBothFlags) {
    std::string deep;
    {
        GenProgram p(6);
        // Seventeen nested programs are one more than the permitted 16. Each needs its own kind 15
        // and the entry one more, hence 18 below; the stream is complete, and the depth alone
        // makes it fail.
        for (int i = 0; i < 17; ++i) p.control(11, 1);
        p.element(kE1, 0x000A, 10);
        for (int i = 0; i < 18; ++i) p.control(15, 1);
        deep = p.str();
    }
    GenFileEntry nested = plainFile();
    nested.program = deep;
    GenFileEntry shared = plainFile("LATER");
    shared.program = program([](GenProgram& p) { p.element(kE1, 0x000A, 10).control(15, 1); });
    shared.keyParts = false;
    struct Case {
        const char* what;
        FileLoad load;
    };
    std::vector<Case> cases;
    {
        FileLoad l;
        l.lists = {{plainFile("A"), plainFile("B")}};
        l.filcnt = 1;
        cases.push_back({"more entries than the file count", l});
    }
    {
        FileLoad l;
        l.lists = {{nested}};
        cases.push_back({"nested deeper than 16", l});
    }
    {
        FileLoad l;
        const std::string entry = genFileEntry(plainFile(), 6);
        l.rawLists = entry.substr(0, entry.size() - 9);
        l.truncated = true;
        l.filcnt = 1;
        cases.push_back({"the stream ends inside an entry", l});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileResult r = run(c.load);
        EXPECT_TRUE(r.failed);
        // The read failure is checked besides the general one: damaged data has to be reported as
        // a bad GENFILE read, and the stack pointer must be back in place here too.
        EXPECT_EQ(r.readFailed, 1) << r.trace;
        EXPECT_TRUE(r.spRestored);
    }
}

// ---- a hand-written file list --------------------------------------------------------------------

// A screen LS's file list: one file of type 14 with two key parts (revision 6).
GenFileEntry f14Entry() {
    // The same file as kF14List in terms of fields, so a change to one needs the matching change
    // to the other. hooks[5] is at offset 16 there, as 01 02, and the -2 that ends the key parts
    // appears as FF FF FF FE.
    GenFileEntry e;
    e.modes[0] = 1;
    e.modes[1] = 2;
    e.modes[2] = 3;
    e.modes[3] = 99;
    e.keyField = 2;
    e.returnField = 1;
    e.hooks[0] = 5;
    e.hooks[5] = 0x0102;
    e.name = "ORDJOIN";
    e.codeset = 99;
    e.flags1 = 0x01;
    e.flags2 = 0x00;
    e.type = 14;
    e.keyLength = 12;
    e.option = 7;
    e.maxRecord = 0x0200;
    e.program = program([](GenProgram& p) { p.element(kE1, 0x000A, 10).element(kE2, 0x000A, 10).control(15, 1); });
    e.parts = {{kE1, std::string("\x00\x0A\x01\x0A\x00\x00\x00\x01", 8)},
               {kE2, std::string("\x00\x0A\x01\x02\x00\x00\x00\x02", 8)}};
    e.partsEnd = -2;
    e.keyOption = 1;
    return e;
}

// Numbers have their high byte first. The positions are written out as 0x6B and 0x6C, that is 107
// and 108, and agree with kE1 and kE2 only while there are 106 system elements.
const std::string kF14List = chain({
    hex("01 02 03 63"),                //   0 access modes of slots 1 to 4
    hex("02 01"),                      //   4 key field, return field
    hex("00 05 00 00 00 00 00 00"),    //   6 logic hooks 1 to 4
    hex("00 00 01 02 00 00 00 00"),    //  14 logic hooks 5 to 8
    hex("07"), text("ORDJOIN"),        //  22 name
    hex("63"),                         //  30 code set: the session's
    hex("01 00 0E"),                   //  31 flag bytes, file type 14
    hex("0C"),                         //  34 key length
    hex("00"),                         //  35 no expanded name
    hex("00"),                         //  36 no security name
    hex("07"),                         //  37 option byte
    hex("02 00"),                      //  38 maximum record length
    hex("00 00 00 6B 00 0A 00 0A"),    //  40 element 107: type, length
    hex("00 00 00 6C 00 0A 00 0A"),    //  48 element 108
    hex("F0 00 00 01"),                //  56 kind 15: the program's own layout
    hex("00 00 00 6B"),                //  60 key part 1: position 107
    hex("00 0A 01 0A 00 00 00 01"),    //  64 its 8 bytes
    hex("00 00 00 6C"),                //  72 key part 2: position 108
    hex("00 0A 01 02 00 00 00 02"),    //  76 its 8 bytes
    hex("FF FF FF FE"),                //  84 end of key parts: -2
    hex("01"),                         //  88 key option
    hex("FF"),                         //  89 end of the LS's files
});

TEST_F(SpecFiles, HandWrittenFileListLoadsAndTheWriterReproducesIt) {
    // Ties the writer used by the other tests to bytes set down by hand. A mistake made alike in
    // writer and loader would otherwise cancel out and stay unseen.
    EXPECT_EQ(genFileList({f14Entry()}, 6), kF14List);
    FileLoad l;
    l.rawLists = kF14List;
    // Needed because `lists` is empty and the default count would be 0.
    l.filcnt = 1;
    int spectype = -1, subtype = -1, ftype = -1, keylen = -1, maxrcl = -1, keyfld = -1, nkpart = -1, keyend = 0;
    int hook6 = -1;
    std::vector<uint32_t> prog;
    l.after = [&] {
        const FCB* f = fcb(1);
        ASSERT_NE(f, nullptr);
        spectype = f->spectype;
        subtype = f->subtype;
        ftype = f->rcb.ftype;
        keylen = f->rcb.keylen;
        maxrcl = f->rcb.maxrcl;
        keyfld = f->keyfld;
        nkpart = f->nkpart;
        keyend = f->keyend;
        hook6 = f->hooks[5];
        prog = words(f, 4);
    };
    const FileResult r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_EQ(spectype, 10);
    EXPECT_EQ(subtype, 13);
    EXPECT_EQ(ftype, 9);
    EXPECT_EQ(keylen, 12);
    EXPECT_EQ(maxrcl, 0x200);
    EXPECT_EQ(keyfld, 2);
    EXPECT_EQ(hook6, 0x0102);
    EXPECT_EQ(nkpart, 2);
    EXPECT_EQ(keyend, 2);
    // The two elements are neighbours with storage, so they form one group with count 2, followed
    // by the end word that names file 1 itself.
    EXPECT_EQ(prog, (std::vector<uint32_t>{2, uint32_t(dispOf(kE1)), uint32_t(dispOf(kE2)), 0xF0000001u}));
}

}  // namespace
}  // namespace kalvo::test
