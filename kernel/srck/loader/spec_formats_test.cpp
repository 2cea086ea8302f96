// The control-block memory, formats, object properties, client properties, sign-on objects and
// tag names of a loaded function, and the object-reference operations, over real GENFILE,
// FUNCTDEF, VARDEF and SECURITY files in a session. Genfiles come from the fixture writer or,
// for the hand-written fixtures, are stored as raw records.
#include "kernel/srck/loader/spec_formats.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/lookups.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_test_util.h"
#include "kernel/srck/loader/spec_formats_fixtures.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/loader/spec_neighbours.h"
#include "kernel/srck/values/num_arith.h"
#include "tests/support/genfile_files.h"
#include "tests/support/genfile_writer.h"

namespace kalvo::test {
namespace {

using namespace fixtures;

// A chain stored byte for byte. For an 'H' chain the subtype is the format's byte, so a screen
// format declared with format byte 1 has to be given here with subtype 1 to be found.
struct RawChain {
    char type;
    char subtype;
    std::string bytes;
};

// What a test wants loaded. The kind steers the flags run() puts into fnspec(), while the
// function's own nonScreen, update and extendedFormat members go to the fixture writer. The two
// are set separately, so a test that changes the kind has to set the matching members as well.
struct Load {
    GenFunction function;
    char kind = ' ';                 // ' ' screen, 'R' report, 'D' extended, 'U' update
    // When this is not empty, run() does not write the generated function. Further chains the load
    // needs must then be listed here, even if the function describes them.
    std::vector<RawChain> raw;       // stored as records with the writer's 'A' and 'D'
    // Session properties as text, one "key=value" per line, each ended by a newline.
    std::string properties;
    // Runs after run() has reset the loader's records and counters and directly before gtspec(),
    // so values set here are the ones the load starts with.
    std::function<void()> before;    // in the session, before the load
    // Runs after the two failure results are taken, and also when the load failed. Loader memory
    // is looked at here, so tests copy what they need into locals and check those after the
    // session.
    std::function<void()> after;     // in the session, after it
};

// The two failure values are separate. A missing 'Y' chain leaves both unset, and report bytes
// past their area set both. The trace is filled in after the session has ended, so the after step
// cannot look at it.
struct Result {
    bool failed = false;
    int32_t readFailed = 0;
    std::string trace;
};

// Matches any part of the trace, not a whole line. Expected texts can therefore stop before a
// varying tail such as a memory size; those that end in a newline also fix the end of the line.
bool hasLine(const std::string& trace, const std::string& text) { return trace.find(text) != std::string::npos; }

// A screen function of revision 6 without LSs or fields on an 80 x 24 terminal.
Load screenLoad() {
    Load l;
    l.function.revision = 6;
    l.function.nonScreen = false;
    // A non-zero size makes a screen function of revision 6 with fields allocate its radio groups.
    // Tests that want no radio block set it to 0.
    l.function.rbinfoSize = 12;
    return l;
}

// One screen format with these objects (format byte 1).
Load oneFormat(std::vector<GenFormatObject> objects, int revision = 6) {
    Load l = screenLoad();
    l.function.revision = revision;
    // The count, the format bytes and the format list describe the same single format and must be
    // changed together.
    l.function.nfmt = 1;
    l.function.formatBytes = "\x01";
    GenScreenFormat fmt;
    fmt.objects = std::move(objects);
    l.function.screenFormats = {fmt};
    return l;
}

// Builds a text object with zero layout, position and tag unless the caller sets them afterwards.
// The object byte 126 gives kind 'A' and 128 gives kind 'B'.
GenFormatObject textObject(uint8_t flagByte, uint8_t option, int32_t text, uint8_t objectByte = 126) {
    GenFormatObject o;
    o.objectByte = objectByte;
    o.flagByte = flagByte;
    o.option = option;
    o.text.handle = text;
    // The handle and the inline text agree on whether there is a text at all: handle 0 goes with
    // an empty text.
    o.text.text = text ? "Label" : "";
    return o;
}

// Each test describes a function in a Load and hands it to run(), which writes the genfile, opens
// a session, calls gtspec() and reports the outcome. The state checked afterwards comes from what
// the test's after step copied.
class SpecFormats : public GfsTest {
protected:
    // The base class is set up first, because the repository files are written into the path it
    // provides. FUNCTDEF gets the one function the tests load; SECURITY and VARDEF exist without
    // records.
    void SetUp() override {
        GfsTest::SetUp();
        writeRepoFile(zanpath, repoFileTable[RF_FUNCTDEF], {{"CUSTMAINT", {}}});
        writeRepoFile(zanpath, repoFileTable[RF_SECURITY], {});
        writeRepoFile(zanpath, repoFileTable[RF_VARDEF], {});
    }

    // Stores the function, loads it in a fresh session and collects the result. Raw chains are
    // written before the session begins; a generated function is written inside it, once GfsInit()
    // has succeeded.
    Result run(const Load& l) {
        const GenFunction& fn = l.function;
        if (!l.raw.empty()) {
            std::vector<std::string> records = {gfsRecord(fn.name, 'A', ' ', 0, 0, genChainA(fn)),
                                                gfsRecord(fn.name, 'D', ' ', 0, 0, genChainD(fn))};
            for (const RawChain& c : l.raw) records.push_back(gfsRecord(fn.name, c.type, c.subtype, 0, 0, c.bytes));
            writeGenfiles(records);
        }
        Result r;
        const SessionEnd end = runSession(l.properties, [&] {
            // The session data must be prepared before the names, terminal size and flags below
            // are put into it.
            prepareSessionData(0, nullptr, nullptr, true);
            GlobalStructure* gs = threadContext().pGS;
            fnl& f = gs->fnl;
            ZMStrAssignSz(f.cfunp, fn.name.c_str());
            ZMStrAssignSz(f.funp, fn.name.c_str());
            gs->term.columns = 80;
            gs->term.rows = 24;
            // A failed ASSERT leaves this lambda, not run(). The test is then marked failed, but
            // run() still returns a Result with its initial values, and neither before nor after
            // is called.
            ASSERT_EQ(GfsInit(), 0);
            if (l.raw.empty()) {
                ASSERT_EQ(writeGenfile(fn), 0);
            }
            FnSpec& s = fnspec();
            // The header fields are placed by hand ahead of gtspec(): the revision from the
            // function, the three flags from the kind. For a report, 'R' sets nonScreen alone and
            // 'D' sets nonScreen and extFormat.
            s.rev_no = fn.revision;
            s.nonScreen = l.kind != ' ';
            s.noFields = l.kind == 'U';
            s.extFormat = l.kind == 'D';
            rstwrk();
            // The error flag, the read-failure mark, the recorder and the numbering state are
            // cleared so that the results belong to this load. All of this has to come ahead of
            // the before step, which fills some of the same records.
            setErrorFlag(false);
            gs->genfileReadFailed = 0;
            prpLoaderRecord() = PrpLoaderRecord{};
            guiNextObjectNumber() = 0;
            guiKeepWindowNumbering() = false;
            if (l.before) l.before();
            gtspec(0);
            // Both failure values are read before the after step, whose own calls could otherwise
            // change them.
            r.failed = fnspecLoadFailed();
            r.readFailed = gs->genfileReadFailed;
            if (l.after) l.after();
        });
        r.trace = end.trace;
        // A level jump that leaves the session counts as a failure of the test even when the
        // expected trace lines are there, as in the error 900 and 819 cases.
        EXPECT_FALSE(end.jump.has_value()) << "a level jump reached the session's top";
        return r;
    }
};

// ---- control-block memory ---------------------------------------------------------------------

TEST_F(SpecFormats, ControlBlockArraysBySizeAndKind) {
    struct Case {
        const char* label;
        char kind;
        int revision;
        uint16_t rbinfo;
        // Expected sizes in bytes, then the number of radio groups. With three fields a screen
        // function gets (3 + 1) x 640 = 2,560 property bytes and a report (3 + 1) x 32 = 128.
        int prpBytes, formatBytes, radioBytes, groups;
    };
    // Three fields: (3 + 1) x 640 or x 32; an update function has none.
    const Case cases[] = {
        {"screen, radio groups", ' ', 6, 12, 4 * 640, 80, 5120, 3},
        {"screen, no radio information", ' ', 6, 0, 4 * 640, 80, 0, 0},
        {"screen, revision 1", ' ', 1, 12, 4 * 640, 80, 0, 0},
        {"report", 'R', 6, 12, 4 * 32, 0, 0, 0},
        {"update", 'U', 6, 12, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Load l = screenLoad();
        l.kind = c.kind;
        l.function.nonScreen = c.kind != ' ';
        // An update function is non-screen too, so both writer flags are set for kind 'U', in step
        // with the flags run() derives from the kind.
        l.function.update = c.kind == 'U';
        l.function.revision = c.revision;
        l.function.rbinfoSize = c.rbinfo;
        // The field count and the field list are separate members and must agree in size.
        l.function.nflds = 3;
        l.function.fields.resize(3);
        ControlBlocks m;
        // The bookkeeping is copied by value. Its sizes can be checked after the session, but its
        // array pointers should be followed inside it.
        l.after = [&] { m = controlBlocks(); };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(m.prpBytes, c.prpBytes);
        EXPECT_EQ(m.formatBytes, c.formatBytes) << "no formats: the one block is never grown";
        EXPECT_EQ(m.radioBytes, c.radioBytes);
        EXPECT_EQ(m.groupCount, c.groups);
        // Each field takes one property block, so one of the four blocks stays free. An update
        // function takes none although three fields are described.
        EXPECT_EQ(m.prpUsed, c.kind == 'U' ? 0 : 3);
    }
}

TEST_F(SpecFormats, FormatItemsGrowTheFormatAndPropertyArrays) {
    // nflds 0: one 640-byte block, fewer than two free, so the first item grows it by 6,400.
    Load l = oneFormat({textObject(0, 0, 0)});
    ControlBlocks m;
    l.after = [&] { m = controlBlocks(); };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    // The format array starts with room for one 80-byte item and grows to 5,120 bytes, which is 64
    // items.
    EXPECT_EQ(m.formatBytes, 5120) << "the first text object";
    // The growth is ten blocks of 640 bytes, so the array ends at 7,040 bytes, of which the text
    // object uses one block.
    EXPECT_EQ(m.prpBytes, 640 + 6400);
    EXPECT_EQ(m.prpUsed, 1);
    EXPECT_TRUE(hasLine(r.trace, "expandmemory: New format control block memory = ")) << r.trace;
    EXPECT_TRUE(hasLine(r.trace, "expandmemory: New property control block memory = "));
}

// The format items' objects grow the property array after the fields took their blocks: each
// field's object pointer still names its own block afterwards.
TEST_F(SpecFormats, FieldObjectsFollowThePropertyArrayWhenItGrows) {
    // Three fields give four property blocks, of which three are taken. One free block is fewer
    // than two, so the first text object already makes the array grow and possibly move.
    Load l = oneFormat({textObject(0, 0, 0), textObject(1, 0, 0)});
    l.function.nflds = 3;
    l.function.fields.resize(3);
    bool same = true;
    int grownFrom = 0;
    l.after = [&] {
        grownFrom = controlBlocks().prpBytes;
        for (int n = 1; n <= 3; ++n) {
            // Fields are numbered from 1 and property blocks from 0, so field n must point at
            // block n - 1 in the array as it stands after the growth.
            const FldSpec* f = fieldSpec(n);
            same = same && f && f->gui == prpBlock(n - 1);
        }
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_GT(grownFrom, 4 * 640) << "the array grew behind the fields";
    EXPECT_TRUE(same);
}

// The allocation seam fails the block of a given size: each array's trace line and error 900.
thread_local size_t tFailSize = 0;
// Fails requests by exact size and passes the others on, so a case picks its array through the
// size that array asks for. The size is thread-local and must be set on the thread that runs the
// load.
void* failingAlloc(size_t size) { return size == tFailSize ? nullptr : malloc(size); }
void* failingRealloc(void* p, size_t size) { return size == tFailSize ? nullptr : realloc(p, size); }

TEST_F(SpecFormats, FailedAllocationsAndGrowthAreError900) {
    struct Case {
        const char* label;
        char kind;
        size_t size;
        // The number of text objects in tens, all in a single format; 0 means no format. The value
        // 7 gives 70 objects, enough for the property array to grow twice.
        int formats;
        const char* line;
    };
    const Case cases[] = {
        {"property blocks", ' ', 6 * 640, 0,
         "gtspec, Locate memory for property cb failed, function: 'CUSTMAINT', memory size: 3840"},
        {"report property blocks", 'R', 6 * 32, 0,
         "gtspec, Locate memory for report property cb failed, function: 'CUSTMAINT', memory size: 192"},
        {"radio groups", ' ', 5 * 12, 0,
         "gtspec, Locate memory for radio group failed, function: 'CUSTMAINT', memory size: 60"},
        {"format growth", ' ', 5120, 1,
         "gtspec2, Expand memory for format cb failed, function: 'CUSTMAINT', memory size: 5120"},
        {"property growth", ' ', 6 * 640 + 6400 * 2, 7,
         "gtspec2, Expand memory for property cb failed, function: 'CUSTMAINT', memory size: 16640"},
    };
    // In the property growth case five fields use 5 of 6 blocks. The first object grows the array
    // to 3,840 + 6,400 = 10,240 bytes, or 16 blocks. After ten objects 15 are used, so the
    // eleventh asks for 16,640 bytes, the size that fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Load l = screenLoad();
        l.kind = c.kind;
        l.function.nonScreen = c.kind != ' ';
        l.function.nflds = 5;
        l.function.fields.resize(5);
        // Radio information is given in the radio case alone, so that no other case allocates a
        // radio block on its way to the failure it is after.
        l.function.rbinfoSize = c.size == 5 * 12 ? 12 : 0;
        l.properties = "kalvo.virtualMachine.trace.level.misc=2\n";
        if (c.formats) {
            std::vector<GenFormatObject> objects;
            for (int i = 0; i < c.formats * 10; ++i) objects.push_back(textObject(0, 0, 0));
            GenScreenFormat fmt;
            fmt.objects = objects;
            l.function.nfmt = 1;
            l.function.formatBytes = "\x01";
            l.function.screenFormats = {fmt};
        }
        // The failing functions go in after the genfile is written and opened, so they meet the
        // allocations of the load and not those of the preparation.
        l.before = [&] {
            tFailSize = c.size;
            BaseNeighbours n = baseNeighbours();
            n.alloc = failingAlloc;
            n.realloc = failingRealloc;
            setBaseNeighbours(n);
        };
        // The allocation hooks are shared state, so they must be taken out before the session ends
        // and the next case starts. The step is reached although the load failed.
        l.after = [] {
            BaseNeighbours n = baseNeighbours();
            n.alloc = nullptr;
            n.realloc = nullptr;
            setBaseNeighbours(n);
            tFailSize = 0;
        };
        const Result r = run(l);
        EXPECT_TRUE(r.failed);
        EXPECT_TRUE(hasLine(r.trace, c.line)) << r.trace;
        EXPECT_TRUE(hasLine(r.trace, "ERRSysError: 900")) << r.trace;
    }
}

// ---- screen formats ---------------------------------------------------------------------------

TEST_F(SpecFormats, HandWrittenScreenFormatLoadsAndTheWriterReproducesIt) {
    Load l = oneFormat({});
    l.function.screenFormats = {h1Format()};
    // Two elements are described because the fixture refers to the first two positions behind the
    // system elements, 107 and 108.
    l.function.descriptors = {0x000A, 0x000A};
    l.function.nls = 1;
    l.function.lsBytes = std::string(1, '\0');
    l.function.lsXref = {0x0101};
    GenLs ls;
    ls.caption = "Main";
    l.function.lss = {ls};
    // The writer is compared with the hand-written bytes first. The load below then uses those
    // bytes themselves, so a mistake made alike in writer and loader would still show.
    EXPECT_EQ(genChainH(l.function, 1), kH1Chain);
    l.raw = {{'H', '\x01', kH1Chain}};
    std::vector<FormatCB> items;
    std::vector<PRP_CB> prps;
    std::vector<int32_t> postab;
    unsigned char end[8] = {};
    // Starts with a value that differs from the expected 0, so the check proves that the load
    // stored the first format's offset.
    uint16_t fmttab1 = 0xAAAA;
    int lsObject = 0;
    std::vector<ObjRef> lists;
    l.after = [&] {
        // Item numbers start at 1. In a reference of kind 5 the index is the format and sub is the
        // item. Items that are not there are left out, and the size checks below report them.
        for (int i = 1; i <= 3; ++i) {
            if (const FormatCB* item = formatItem(1, i)) items.push_back(*item);
            if (PRP_CB* p = propCBFor(ObjRef{1, int16_t(i), 5})) prps.push_back(*p);
        }
        // Three items of 80 bytes put the end block at byte 240. Without a line table nothing lies
        // between the last item and it.
        memcpy(end, controlBlocks().formats + 3 * kFormatCbBytes, 8);
        fmttab1 = fnspec().fmttab[1];
        lsObject = lsControlBlock(1)->guiObject;
        lists = prpLoaderRecord().formatLists;
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    // Fatal checks, because the lines below index all three entries.
    ASSERT_EQ(items.size(), 3u);
    ASSERT_EQ(prps.size(), 3u);
    EXPECT_EQ(fmttab1, 0);
    // the text object
    EXPECT_EQ(items[0].kind, 126);
    // The object kind comes from the object byte 126, while the flags come from bit 0x80 of the
    // flag byte.
    EXPECT_EQ(items[0].objectKind, 'A');
    EXPECT_EQ(items[0].flags, 4);
    EXPECT_EQ(items[0].style, 5) << "style 0 with a text and option 0";
    EXPECT_EQ(items[0].tag, 7);
    EXPECT_EQ(items[0].layout[0], 1);
    EXPECT_EQ(items[0].layout[3], 4);
    EXPECT_EQ(items[0].position, 5);
    EXPECT_EQ(items[0].literal, 5);
    // Style 5 gives the property block the layout 1, 0, 2, the same triple that the style test
    // expects for an untouched style with a text.
    EXPECT_EQ(prps[0].layout[0], 1);
    EXPECT_EQ(prps[0].layout[1], 0);
    EXPECT_EQ(prps[0].layout[2], 2);
    // 'F' marks a label held as a literal, 'V' one held as a variable. The third item gets 'V'
    // because its flags contain 0x08.
    EXPECT_EQ(prps[0].label.kind, 'F');
    // the group: object byte 5 first, then the list object of kind 144
    EXPECT_EQ(items[1].kind, 5);
    // Flag 0x80 gives '=', 0x20 gives '>' and neither gives '?'. The third item's flags, 0x1008,
    // have neither.
    EXPECT_EQ(items[1].objectKind, '=');
    // Alignment letters become numbers: 'l' is 2 here, 'c' is 4 in the third item, and 'R' is 3 in
    // the group test.
    EXPECT_EQ(items[1].alignment, 2);
    // Both objects of the group carry the group's count of 2, and each has its own column.
    EXPECT_EQ(items[1].count, 2);
    EXPECT_EQ(items[1].column, 3);
    EXPECT_EQ(items[2].count, 2);
    EXPECT_EQ(items[2].column, 12);
    EXPECT_EQ(items[1].position, 9);
    EXPECT_EQ(items[1].tag, 8);
    EXPECT_EQ(items[1].values[1], 0x22);
    EXPECT_EQ(items[1].refByte, 1) << "a value length of 0 at revision 6";
    // The reference holds the translated position, not 107. Its exact value is left open, so it is
    // tested for being set and for differing from that of position 108.
    EXPECT_NE(items[1].valueRef[0], 0u);
    // The main string becomes the label and the second string the tooltip, although the stream has
    // the second string first.
    EXPECT_EQ(prps[1].label.value, 13);
    EXPECT_EQ(prps[1].tooltip.value, 12);
    // Flag 0x1000 makes the object a list of kind 144 in place of the 129 that later objects of a
    // group get otherwise. It is also the one item entered in the recorder's list of format lists.
    EXPECT_EQ(items[2].kind, 144);
    EXPECT_EQ(items[2].objectKind, '?');
    EXPECT_EQ(items[2].alignment, 4);
    EXPECT_EQ(items[2].value, 14);
    EXPECT_EQ(prps[2].label.kind, 'V');
    EXPECT_NE(prps[2].label.value, 0);
    EXPECT_NE(uint32_t(prps[2].label.value), items[1].valueRef[0]) << "positions 108 and 107";
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].sub, 3);
    EXPECT_EQ(end[2], 255) << "the format's end block";
    // numbering: no fields, so the three format blocks take 1 to 3 and LS 1 takes 4
    EXPECT_EQ(prps[0].objectNumber, 1);
    EXPECT_EQ(prps[2].objectNumber, 3);
    EXPECT_EQ(lsObject, 4);
}

TEST_F(SpecFormats, TextObjectFlagsStylesAndKinds) {
    // The inputs are the flag byte, option, text handle and object byte; the outcome is the item's
    // flags, style and kind and the first three layout values of its property block.
    struct Case {
        uint8_t flagByte, option;
        int32_t text;
        uint8_t objectByte;
        uint16_t flags;
        uint8_t style;
        char kind;
        uint8_t layout[3];
    };
    // The highest bit is tested in the order 0x80, 0x20, 0x10, 0x40 and cleared; the rest is the
    // style. Kind "B" (128) does not take the style's second value; styles above 8 keep the
    // defaults (zero here).
    const Case cases[] = {
        {0x83, 0, 0, 126, 4, 3, 'A', {2, 0, 1}},
        {0x22, 0, 0, 126, 1024, 2, 'A', {1, 1, 1}},
        {0x14, 0, 0, 126, 2048, 4, 'A', {3, 0, 1}},
        {0x41, 0, 0, 126, 2, 1, 'A', {1, 0, 1}},
        {0x30, 0, 0, 126, 1024, 16, 'A', {0, 0, 0}},
        {0x00, 0, 9, 126, 0, 5, 'A', {1, 0, 2}},
        {0x00, 1, 9, 126, 0, 0, 'A', {3, 0, 1}},
        {0x00, 0, 0, 126, 0, 0, 'A', {3, 0, 1}},
        {0x02, 0, 0, 128, 0, 2, 'B', {1, 0, 1}},
        {0x07, 0, 0, 0x80 | 126, 0, 7, 'A', {2, 1, 1}},
    };
    // Flag byte 0x30 shows the order of the tests: 0x20 is taken first and gives 1024, and the
    // remaining 0x10 stays as style 16, which is above 8 and leaves the layout at zero. Object
    // byte 0xFE loses bit 7 and is read as 126.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flagByte));
        Load l = oneFormat({textObject(c.flagByte, c.option, c.text, c.objectByte)});
        FormatCB item{};
        PRP_CB prp{};
        l.after = [&] {
            if (const FormatCB* i = formatItem(1, 1)) item = *i;
            // The item and its property block are fetched separately because the kind is kept in
            // both and has to match.
            if (const PRP_CB* p = propCBFor(ObjRef{1, 1, 5})) prp = *p;
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(item.flags, c.flags);
        EXPECT_EQ(item.style, c.style);
        EXPECT_EQ(item.objectKind, c.kind);
        EXPECT_EQ(prp.objectKind, c.kind);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(prp.layout[i], c.layout[i]) << i;
    }
    // Below revision 2: style 4, option 48, tag 0, no text.
    Load l = oneFormat({textObject(0x83, 9, 0)}, 1);
    FormatCB item{};
    l.after = [&] {
        if (const FormatCB* i = formatItem(1, 1)) item = *i;
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_EQ(item.style, 4);
    EXPECT_EQ(item.option, 48);
    EXPECT_EQ(item.literal, 0);
}

TEST_F(SpecFormats, GroupObjectsByFlagsAndRevision) {
    struct Case {
        const char* label;
        int revision;
        uint16_t flags;
        char kind1;
        // Revision 1 has no field reference behind a value length of 0, so the value becomes the
        // plain number 1. From revision 2 the reference is used and the value stays 0.
        int32_t value;     // the second object's value
        uint8_t refByte;
    };
    const Case cases[] = {
        {"revision 6, '>'", 6, 0x20, '>', 0, 1},
        {"revision 6, '?'", 6, 0x00, '?', 0, 1},
        {"revision 3", 3, 0x80, '=', 0, 1},
        {"revision 1: a value of 1", 1, 0x80, '=', 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GenFormatObject group;
        group.objectByte = 7;
        GenGroupObject a;
        a.flags = c.flags;
        a.alignCode = 'R';
        a.secondLit.text = "tip";
        a.mainLit.text = "main";
        a.valueRef.position = kSystemElements + 1;
        // The second object is a full copy, so the different kinds, 7 for the first and 129 for
        // the second, come from the place in the group.
        GenGroupObject b = a;
        group.objects = {a, b};
        // The second entry is a placeholder that is filled in below.
        Load l = oneFormat({group, GenFormatObject{}}, c.revision);
        // an empty group after the text object: one block of its kind
        l.function.screenFormats[0].objects[1] = GenFormatObject{};
        // An object byte below 126 starts a group. Without objects it still takes one item with
        // count 0, so item numbers behind it go on counting from there.
        l.function.screenFormats[0].objects[1].objectByte = 9;
        l.function.descriptors = {0x000A};
        std::vector<FormatCB> items;
        l.after = [&] {
            // Two objects and the empty group make three items.
            for (int i = 1; i <= 3; ++i)
                if (const FormatCB* item = formatItem(1, i)) items.push_back(*item);
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0].kind, 7);
        EXPECT_EQ(items[1].kind, 129) << "later objects of a group";
        EXPECT_EQ(items[0].objectKind, c.kind1);
        EXPECT_EQ(items[0].alignment, 3);
        EXPECT_EQ(items[1].value, c.value);
        EXPECT_EQ(items[1].refByte, c.refByte);
        EXPECT_EQ(items[2].kind, 9) << "a group without objects";
        EXPECT_EQ(items[2].count, 0);
    }
}

TEST_F(SpecFormats, LineTableIsStoredInChunksBehindPrefixes) {
    Load l = oneFormat({textObject(0, 0, 0)});
    // 31,000 bytes need two full chunks of 15,000 and a rest of 1,000.
    std::string table(31000, '\0');
    // The pattern's period of 251 does not divide the chunk length: the second chunk begins with
    // 191, not 0. Chunks that were repeated or swapped would therefore change the joined bytes.
    for (size_t i = 0; i < table.size(); ++i) table[i] = char(i % 251);
    l.function.screenFormats[0].lineTable = table;
    std::vector<int> chunks;
    std::string copied;
    int endByte = 0;
    l.after = [&] {
        const unsigned char* base = controlBlocks().formats;
        // The text object's 80 bytes come first, and its line table follows directly.
        int32_t at = kFormatCbBytes;
        // The third byte tells what follows: 127 for another chunk, 255 for the end block.
        while (base[at + 2] == 127) {
            uint16_t n;
            // The length is copied out because chunks are not aligned; the second starts at byte
            // 15,083.
            memcpy(&n, base + at, 2);
            chunks.push_back(n);
            copied.append(reinterpret_cast<const char*>(base + at + 3), n);
            at += 3 + n;
        }
        // The end block is aligned to 8. The chunks end at 80 + 15,003 + 15,003 + 1,003 = 31,089,
        // so the block is at 31,096.
        at = (at + 7) & ~7;
        endByte = base[at + 2];
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    EXPECT_EQ(chunks, (std::vector<int>{15000, 15000, 1000}));
    EXPECT_TRUE(copied == table);
    EXPECT_EQ(endByte, 255);
    EXPECT_TRUE(hasLine(r.trace, "          line table \n"));
}

TEST_F(SpecFormats, AMissingFormatChainFailsTheLoad) {
    Load l = oneFormat({textObject(0, 0, 0)});
    // The stored chain is a valid empty format. The load fails because it is stored under 2 and
    // not under the format's own byte.
    l.raw = {{'H', '\x02', std::string("\xFF", 1)}};  // the format's byte is 1
    const Result r = run(l);
    EXPECT_TRUE(r.failed);
}

// ---- report formats ---------------------------------------------------------------------------

GenReportFormat reportFormat(uint8_t firstLine) {
    // Builds a format of two lines: a text item and a subscripted field item on the first, nothing
    // on the second. At revision 7 as an extended format it takes 37 bytes: a 12-byte header, 24
    // bytes of lines and the closing 255.
    GenReportFormat fmt;
    // Seven different header bytes, so that a value kept in the wrong place can be told apart.
    for (int i = 0; i < 7; ++i) fmt.header[i] = uint8_t(0x10 + i);
    GenReportLine line;
    line.lineByte = firstLine;
    GenReportItem text;
    text.kind = 3;
    // At revision 4 and above the stream holds the length and the handle, and the loader fetches
    // the four characters itself.
    text.textLength = 4;
    text.handle = 2;  // "Name" of the function's literal table
    GenReportItem field;
    field.kind = 4;
    field.field = true;
    // Item byte 0x04 without 0x20 announces the two extra bytes set below.
    field.itemByte = 0x04;
    // Bit 31 of the position says that a subscript follows. Without it the subscript would not
    // belong to the item.
    field.element.position = 0x80000000u | (kSystemElements + 1);
    field.element.subscript = kSystemElements + 2;
    field.byte = 0x55;
    field.extra[0] = 1;
    field.extra[1] = 2;
    line.items = {text, field};
    GenReportLine second;
    // Bit 7 is clear, so 2 is added to the line count instead of replacing it.
    second.lineByte = 2;
    fmt.lines = {line, second};
    return fmt;
}

TEST_F(SpecFormats, ReportFormatsKeepTheirBytesLinesAndSpecialFormats) {
    Load l;
    // The kind and the two writer flags below all have to say that this is an extended report.
    l.kind = 'D';
    l.function.revision = 7;
    l.function.extendedFormat = true;
    l.function.nonScreen = true;
    l.function.nfmt = 3;
    l.function.formatBytes = "\x01\x02\x03";
    // The option bytes hold format numbers for the first two special pointers. Byte 3 selects the
    // third format, and 0 leaves the pointer null.
    l.function.fmtOptions[0] = 3;
    l.function.fmtOptions[1] = 0;
    l.function.descriptors = {0x000A, 0x3005};
    l.function.reportFormats = {reportFormat(0x85), reportFormat(1), reportFormat(0x82)};
    // Smaller than the three formats together, which take 40 + 40 + 37 = 117 bytes. After the load
    // fmtsiz holds the bytes used, rounded up to 8.
    l.function.fmtsiz = 100;
    std::vector<int32_t> offsets;
    unsigned char* specials[4] = {};
    unsigned char* area = nullptr;
    std::string first;
    int fmtsiz = 0;
    // The literal table in its stream form: two offsets, then the length-prefixed texts. The
    // property layer's texts are another table: a text there must not be taken.
    l.function.stringTableObject = std::string("\0\0\0\x08\0\0\0\x0B\0\1X\0\4Name", 17);
    l.before = [] { prpLoaderRecord().texts = {{2, "Wrong"}}; };
    l.after = [&] {
        offsets = formatState().offsets;
        for (int i = 0; i < 4; ++i) specials[i] = formatState().specials[i];
        area = fnspec().fmtarea;
        // Takes the first format's bytes up to the start of the second, padding included. The size
        // test keeps a failed load from reading an offset that is not there.
        first.assign(reinterpret_cast<const char*>(area), size_t(offsets.size() > 1 ? offsets[1] : 0));
        fmtsiz = fnspec().fmtsiz;
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    ASSERT_EQ(offsets.size(), 3u);
    EXPECT_EQ(offsets[0], 0);
    // The lines end at byte 37, so the second format starts at 40.
    EXPECT_EQ(offsets[1] % 8, 0);
    EXPECT_EQ(specials[0], area + offsets[2]) << "format option byte 3";
    EXPECT_EQ(specials[1], nullptr) << "option byte 0";
    EXPECT_EQ(specials[2], area + offsets[0]);
    EXPECT_EQ(specials[3], area + offsets[1]);
    ASSERT_GE(first.size(), 12u);
    EXPECT_EQ(uint8_t(first[0]), 0x10);
    EXPECT_EQ(uint8_t(first[1]), 1) << "the format number";
    uint16_t lines;
    // The line count is the header's 16-bit value at byte 8, in host order.
    memcpy(&lines, first.data() + 8, 2);
    EXPECT_EQ(lines, 5 + 2) << "absolute line 5, then two more";
    // line byte, text item (kind, length, text), field item (kind, 0, item byte, two words, byte,
    // two bytes), end of line, next line, end of line, end of format
    EXPECT_EQ(uint8_t(first[12]), 0x85);
    // Handle 2 uses the table's second offset, 11: eight bytes of offsets and three for the first
    // text. The two length bytes there give 4, and the item keeps a one-byte length before the
    // text.
    EXPECT_EQ(first.substr(13, 6), std::string("\x03\x04Name", 6));
    EXPECT_EQ(first.substr(19, 3), std::string("\x04\x00\x04", 3));
    uint32_t words[2];
    // The subscripted position takes two 32-bit words: the element's, still marked by bit 31, and
    // the subscript's.
    memcpy(words, first.data() + 22, 8);
    EXPECT_EQ(words[0] & 0x80000000u, 0x80000000u) << "a subscripted position chain";
    EXPECT_NE(words[1], 0u);
    EXPECT_EQ(first.substr(30, 7), std::string("\x55\x01\x02\x00\x02\x00\xFF", 7));
    // The last format starts at 80 and ends with its 255 at byte 116, so 117 bytes are used and
    // the expected size is 120.
    const int used = offsets[2] + 37;
    EXPECT_EQ(fmtsiz, (used + 7) & ~7);
}

TEST_F(SpecFormats, ReportFormatBytesPastTheAreaAreADamagedGenfile) {
    Load l;
    l.kind = 'R';
    l.function.revision = 3;  // texts inline
    l.function.nonScreen = true;
    l.function.nfmt = 1;
    l.function.formatBytes = "\x01";
    GenReportFormat fmt;
    GenReportLine line;
    // Each item takes its kind, its length and 250 characters, 252 bytes in all. Eight of them
    // make 2,016 bytes and pass the 2,000 set below before the ninth is reached.
    for (int i = 0; i < 9; ++i) {
        GenReportItem text;
        text.text = std::string(250, char('a' + i));
        line.items.push_back(text);
    }
    fmt.lines = {line};
    l.function.reportFormats = {fmt};
    l.properties = "kalvo.virtualMachine.vm.private.formatHeader.size=2000\n";
    const Result r = run(l);
    EXPECT_TRUE(r.failed);
    // Unlike a failed allocation, damage in the chain is also recorded as a genfile read failure.
    EXPECT_EQ(r.readFailed, 1);
    EXPECT_TRUE(hasLine(r.trace, "damaged genfile: report format bytes")) << r.trace;
}

// ---- GUI object numbering ---------------------------------------------------------------------

TEST_F(SpecFormats, FieldsKeepTheirNumbersAndAKeptWindowNumberingOnlyGrows) {
    // Each entry gives the keep flag, the session's next number and the number expected for the
    // format item. With two fields the next free number is 3. A kept numbering of 50 wins because
    // it is larger, and a kept 0 loses; without the flag the 50 is ignored.
    for (const auto& [kept, start, expected] : std::vector<std::tuple<bool, int, int>>{
             {false, 50, 3}, {true, 50, 50}, {true, 0, 3}}) {
        SCOPED_TRACE(std::to_string(kept) + " " + std::to_string(start));
        Load l = oneFormat({textObject(0, 0, 0)});
        l.function.nflds = 2;
        l.function.fields.resize(2);
        GenLs window;
        window.flags[0] = 0x40;
        window.layout = std::string(14, '\0');
        window.geometry[0] = 5;
        window.geometry[1] = 3;
        window.geometry[2] = 40;
        window.geometry[3] = 10;
        window.caption = "Window";
        l.function.nls = 1;
        l.function.lsBytes = std::string(1, '\0');
        l.function.lsXref = {0x0101};
        l.function.lss = {window};
        std::vector<int> numbers;
        int lsNumber = 0;
        // A lambda cannot capture structured bindings by default in C++17, so both are copied into
        // captures of their own.
        l.before = [&, kept = kept, start = start] {
            guiKeepWindowNumbering() = kept;
            guiNextObjectNumber() = start;
        };
        l.after = [&] {
            // Blocks 0 and 1 belong to the fields, which keep numbers 1 and 2 in all three cases.
            // Block 2 is the format item's.
            for (int i = 0; i < 3; ++i) numbers.push_back(prpBlock(i)->objectNumber);
            lsNumber = lsControlBlock(1)->guiObject;
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(numbers, (std::vector<int>{1, 2, expected}));
        // The window is numbered directly after the format item, so a kept numbering moves it as
        // well: 51 in the second case.
        EXPECT_EQ(lsNumber, expected + 1);
    }
}

// ---- properties -------------------------------------------------------------------------------

TEST_F(SpecFormats, HandWrittenPropertyListLoadsAndTheWriterReproducesIt) {
    // Ties the description to the hand-written bytes, so that the load through the writer below is
    // a load of exactly those bytes.
    EXPECT_EQ(genProps(p1Props()), kP1Props);
    Load l = screenLoad();
    l.function.nls = 1;
    l.function.lsBytes = std::string(1, '\0');
    l.function.lsXref = {0x0101};
    GenLs ls;
    ls.caption = "Main";
    ls.props = p1Props();
    l.function.lss = {ls};
    std::vector<PrpStored> stored;
    int32_t kept = 0;
    // Id 7 alone is in the catalogue, which makes 42 the unknown id. The ids 168 and 203 are
    // handled although they are not listed.
    l.before = [] { prpLoaderRecord().catalogue = {{7, "BACKCOLOR"}}; };
    l.after = [&] {
        stored = prpLoaderRecord().stored;
        // Property 203 does not reach the property store. For an LS it is kept as the control
        // block's object value.
        kept = lsControlBlock(1)->objectValue;
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    ASSERT_EQ(stored.size(), 2u) << "the unknown id's 12 bytes are skipped exactly";
    EXPECT_EQ(stored[0].id, 7);
    EXPECT_EQ(stored[0].value, 99);
    EXPECT_EQ(stored[0].dataType, '1');
    // Kind 3 is an LS reference, and its index is the LS number.
    EXPECT_EQ(stored[0].ref.kind, 3);
    EXPECT_EQ(stored[0].ref.index, 1);
    EXPECT_EQ(stored[1].id, 168);
    // Position -1 asks for a subscripted element, which this property may not have. It is stored
    // with value 0 and a trace line, and the load goes on.
    EXPECT_EQ(stored[1].value, 0) << "an empty reference";
    EXPECT_TRUE(hasLine(r.trace, "loadProperty: DropDataVariable is not allowed to be a subscripted array\n"));
    EXPECT_EQ(kept, 256) << "property 203 lands in the lscb";
}

TEST_F(SpecFormats, PropertiesOfFieldsFormatItemsAndTheFunction) {
    Load l = oneFormat({textObject(0, 0, 0)});
    l.properties = "kalvo.virtualMachine.trace.level.misc=8\n";
    l.function.nflds = 1;
    l.function.fields.resize(1);
    l.function.fields[0].fldtag = 12;
    // The blocks show what the recorded calls must contain. Block 230 holds a 32-bit 9 and the
    // byte 0x8A, recorded as "9 138". In block 231 four zero bytes are followed by 4, a 32-bit 7,
    // 0x33 (51) and a 32-bit 1, recorded as [4 7 51 1].
    l.function.fields[0].props = {
        genBlockProp(230, std::string("\x00\x00\x00\x09\x8A", 5)),
        genBlockProp(231, std::string("\x00\x00\x00\x00\x04\x00\x00\x00\x07\x33\x00\x00\x00\x01\xFF\xFF", 16)),
        genBlockProp(232, std::string("\x00\x01\x00\x00\x00\x02\x00\x03\x00\x04\x01\x00\x00\x00\x00\x00\x00\x00\x06"
                                      "\xFF\xFF",
                                      21)),
        genValueProp(7, 'B', 3),
        genValueProp(203, 0, 77)};
    l.function.screenFormats[0].objects[0].tag = 4;
    l.function.screenFormats[0].objects[0].props = {genValueProp(7, '1', 5)};
    // Data type 'B' makes the value an index into the texts. Index 99 has no text here, which
    // leads to the trace line about the string lookup; the property is stored all the same.
    l.function.props = {genValueProp(203, 0, 31), genValueProp(7, 'B', 99)};
    std::vector<std::string> calls;
    std::vector<PrpStored> stored;
    int32_t fieldValue = 0, function203 = 0;
    uint8_t typeCode = 0;
    l.before = [] {
        prpLoaderRecord().catalogue = {{7, "BACKCOLOR"}};
        prpLoaderRecord().texts = {{3, "Blue"}};
    };
    l.after = [&] {
        calls = prpLoaderRecord().calls;
        stored = prpLoaderRecord().stored;
        fieldValue = prpBlock(0)->objectValue;
        typeCode = prpBlock(0)->typeCode;
        function203 = functionProperty203();
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    // One call for each of the three blocks. The first has no tag in it, and the other two name
    // the field's tag 12.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "StoreCtlId 9 138");
    EXPECT_EQ(calls[1], "StoreDefProps tag 12 mode 0 [4 7 51 1]");
    EXPECT_EQ(calls[2], "exStoreEventTbl tag 12 [2 3 4 1 0 0 6]");
    // The byte 0x8A of block 230 also becomes the type code of the field's property block.
    EXPECT_EQ(typeCode, 138);
    // The same id 203 has a different home for each owner: the property block for a field, a
    // separate value for the function.
    EXPECT_EQ(fieldValue, 77);
    EXPECT_EQ(function203, 31);
    ASSERT_EQ(stored.size(), 3u);
    // The order is that of the load: the function's property (kind 8), the field's (4), then the
    // format item's (5).
    EXPECT_EQ(stored[0].ref.kind, 8);
    EXPECT_EQ(stored[1].ref.kind, 4);
    EXPECT_EQ(stored[2].ref.kind, 5);
    EXPECT_EQ(stored[2].ref.sub, 1);
    EXPECT_TRUE(hasLine(r.trace, "loadProperty: Property= BACKCOLOR ObjectToStore= 4 :  String= Blue : Index= 3"))
        << r.trace;
    EXPECT_TRUE(hasLine(r.trace, "loadProperty: Property= BACKCOLOR ObjectToStore= 5 : Value= 5"));
    EXPECT_TRUE(hasLine(r.trace, "loadProperty: fxdGetStrAndLenAtIdx("));
}

TEST_F(SpecFormats, BelowRevisionFourNoPropertiesAreRead) {
    // Works on the stream directly, without run(): a small chain with an id and an end mark is
    // written and opened again for reading.
    inSession([] {
        fnspec().rev_no = 3;
        ASSERT_EQ(GfsOpen('A', ' ', 'w'), 0);
        GfsPutWord(7);
        GfsPutWord(0xFFFF);
        GfsClose();
        ASSERT_EQ(GfsOpen('A', ' ', 'r'), 0);
        // A null object is enough here, because below revision 4 the call answers 0 before it
        // reads or stores anything.
        EXPECT_EQ(loadProperty(nullptr, ObjRef{1, 0, 3}, 3, 0), 0);
        EXPECT_EQ(GfsGetWord(), 7) << "nothing was read";
    });
}

// ---- 'Y' --------------------------------------------------------------------------------------

TEST_F(SpecFormats, ClientPropertiesReplaceByIdAndAMissingChainIsNoError) {
    {
        Load l = screenLoad();
        l.function.dataItems = {{4, 3}};
        // The third entry repeats id 5 with other values, so the list must end with two entries
        // and must not keep the kind 1 and the set mfc mark that 'N' and 'M' produce.
        l.function.clientProps = std::vector<GenClientProp>{{5, 'N', 'M'}, {6, 'T', ' '}, {5, 'x', ' '}};
        std::vector<std::tuple<int, int, bool>> list;
        l.after = [&] {
            for (const SoftProp* p = loadedClientProps(); p; p = p->next) list.emplace_back(p->id, p->kind, p->mfc);
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        // Sorted because the order of the linked list is not part of what is tested.
        std::sort(list.begin(), list.end());
        EXPECT_EQ(list, (std::vector<std::tuple<int, int, bool>>{{5, 2, false}, {6, 2, false}}));
        // The trace counts the records read, 3, and not the two properties that remain.
        EXPECT_TRUE(hasLine(r.trace, "loadMFCAndNumericProperties: read 3 properties for function CUSTMAINT"));
    }
    // Clears away the genfile records of the first load, so that its 'Y' chain cannot be found by
    // the second.
    writeGenfiles();
    {
        Load l = screenLoad();
        // The data item still announces client properties, but the function has none, so no chain
        // is written for them.
        l.function.dataItems = {{4, 3}};
        bool empty = false;
        l.after = [&] { empty = loadedClientProps() == nullptr; };
        const Result r = run(l);
        // A missing chain leaves an empty list and a trace line, and neither failure value is set.
        EXPECT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(r.readFailed, 0);
        EXPECT_TRUE(empty);
        EXPECT_TRUE(hasLine(r.trace, "loadMFCAndNumericProperties: could not read any Y record for function CUSTMAINT"));
    }
}

// ---- 'O' --------------------------------------------------------------------------------------

TEST_F(SpecFormats, HandWrittenSignOnObjectsLoadAndTheWriterReproducesThem) {
    Load l = screenLoad();
    l.function.sso = o1Sso();
    // The chain is checked against the writer and then stored raw, so the loader reads the
    // hand-written bytes.
    EXPECT_EQ(genChainO(l.function), kO1Chain);
    l.raw = {{'O', ' ', kO1Chain}};
    std::vector<SsoEntry> entries;
    std::vector<int32_t> pairs;
    std::vector<SsoMap> maps;
    SsoPairList list{};
    l.after = [&] {
        const SsoObjects& o = ssoObjects();
        // Entries, pairs and lists belong to the loader, so they are copied while the session is
        // open.
        entries.assign(o.entries, o.entries + o.entryCount);
        // Pairs lie flat in one array, two values each, so its length is twice the pair count.
        pairs.assign(o.pairs, o.pairs + 2 * o.pairCount);
        maps = o.maps;
        if (o.lists) list = o.lists[0];
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    ASSERT_EQ(entries.size(), 2u);
    // Parameters come first in the entry table and names follow. A parameter has -1 as its pair
    // list.
    EXPECT_EQ(entries[0].kind, 1);
    EXPECT_EQ(entries[0].value, 17);
    EXPECT_EQ(entries[0].slot, -1);
    EXPECT_EQ(entries[0].pairs, -1);
    EXPECT_EQ(entries[1].kind, 0);
    EXPECT_EQ(entries[1].value, 0x22);
    // An index into the pair lists, not a count: the first name uses list 0.
    EXPECT_EQ(entries[1].pairs, 0);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(pairs, (std::vector<int32_t>{5, 6}));
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].index, 3);
    EXPECT_EQ(maps[0].params, (std::vector<int32_t>{10, 11}));
    EXPECT_TRUE(hasLine(r.trace, "SSO: [0] map_index: 3 SSO param count: 2\n")) << r.trace;
    EXPECT_TRUE(hasLine(r.trace, "SSO:loadSSO exit\n"));
}

TEST_F(SpecFormats, SignOnStreamsWithoutTablesOrMaps) {
    {
        Load l = screenLoad();
        // A chain is written although it announces no parameters and no names. That is valid and
        // leaves the table pointer null.
        l.function.sso = GenSso{};
        bool none = false;
        l.after = [&] { none = ssoObjects().entries == nullptr && ssoObjects().entryCount == 0; };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_TRUE(none) << "P = 0 and N = 0: no entry table";
    }
    // A wrong id where the map list should start and a stream that ends there are treated alike:
    // the objects read so far stay, and the load succeeds.
    for (const std::optional<uint16_t>& mapsId : {std::optional<uint16_t>(7), std::optional<uint16_t>()}) {
        Load l = screenLoad();
        GenSso o = o1Sso();
        o.mapsId = mapsId;
        l.function.sso = o;
        int names = 0;
        // Starts as true, so the expected false has to come from the load.
        bool maps = true;
        l.after = [&] {
            names = ssoObjects().listCount;
            maps = ssoObjects().hasMaps;
        };
        const Result r = run(l);
        ASSERT_FALSE(r.failed) << r.trace;
        EXPECT_EQ(r.readFailed, 0);
        EXPECT_EQ(names, 1);
        EXPECT_FALSE(maps);
        EXPECT_TRUE(hasLine(r.trace, "SSO: No eSSOMAPLIST record, returning\n"));
    }
}

TEST_F(SpecFormats, EachMissingSignOnMarkIsError819) {
    struct Case {
        const char* line;
        // Damages one mark of an otherwise valid object list, so the trace line names the check
        // that found it. The names and the map list share a terminator message, which is why one
        // line appears in two cases.
        std::function<void(GenSso&)> spoil;
    };
    const Case cases[] = {
        {"SSO: No eSSO record found\n", [](GenSso& o) { o.recordId = 199; }},
        {"SSO: MISSING SSO_PARM_LIST TERMINATOR\n", [](GenSso& o) { o.paramsEnd = 0xFFFD; }},
        {"SSO: No eSSONames record\n", [](GenSso& o) { o.names[0].recordId = 204; }},
        {"SSO: MISSING SSO_TERMINATOR\n", [](GenSso& o) { o.names[0].end = 0xFFFF; }},
        {"SSO: MISSING SSO_LIST_TERMINATOR\n", [](GenSso& o) { o.namesEnd = 0xFFFC; }},
        {"loadSSO: no eSSOMAP record, returning\n", [](GenSso& o) { o.maps[0].recordId = 203; }},
        {"SSO: MISSING SSO_MAP_TERMINATOR\n", [](GenSso& o) { o.maps[0].end = 0xFFFF; }},
        {"SSO: MISSING SSO_LIST_TERMINATOR\n", [](GenSso& o) { o.mapsEnd = 0xFFFD; }},
        {"SSO: more object-reference pairs than announced\n", [](GenSso& o) { o.pairTotal = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Load l = screenLoad();
        GenSso o = o1Sso();
        c.spoil(o);
        l.function.sso = o;
        const Result r = run(l);
        // In contrast to a missing map list, a wrong mark inside a list that has begun fails the
        // load with error 819.
        EXPECT_TRUE(r.failed);
        EXPECT_TRUE(hasLine(r.trace, c.line)) << r.trace;
        EXPECT_TRUE(hasLine(r.trace, "ERRSysError: 819")) << r.trace;
    }
}

// ---- 'Z' --------------------------------------------------------------------------------------

TEST_F(SpecFormats, TagNamesReplaceByNameAndKeepThirtyTwoCharacters) {
    Load l = screenLoad();
    const std::string longName(40, 'T');
    // FIRST comes twice, and the later position 30 must replace 10. The name of 40 characters must
    // be cut to 32.
    l.function.tagNames = std::vector<GenTagPos>{{"FIRST", 10}, {longName, 20}, {"FIRST", 30}};
    std::vector<std::pair<std::string, int32_t>> table;
    // The name table can hold entries from earlier work, so it is emptied before the load and
    // again after it has been copied.
    l.before = [] { nameValFree2(); };
    l.after = [&] {
        int count = 0;
        const NameValEntry* e = nameValTable2(&count);
        for (int i = 0; i < count; ++i) {
            const ZMStr* s = e[i].nameStr();
            // Names carry their length, so the text is taken by length and not up to a zero byte.
            table.emplace_back(std::string(zmlayout::strText(s), size_t(zmlayout::strLength(s))), e[i].number);
        }
        nameValFree2();
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    std::sort(table.begin(), table.end());
    EXPECT_EQ(table, (std::vector<std::pair<std::string, int32_t>>{{"FIRST", 30}, {std::string(32, 'T'), 20}}));
    // Three records are read while two names remain, because the repeated one replaces its entry.
    EXPECT_TRUE(hasLine(r.trace, "loadSSOTagnameAndPos: 3 records read for function CUSTMAINT"));
}

// ---- object references ------------------------------------------------------------------------

TEST_F(SpecFormats, ObjectReferencesReachBlocksAndNumbers) {
    Load l = oneFormat({textObject(0, 0, 0), textObject(0, 0, 0)});
    l.function.nflds = 2;
    l.function.fields.resize(2);
    l.after = [] {
        // Block 2 exists, but it belongs to the first format item. A field reference past the last
        // field must give null and not reach it.
        EXPECT_EQ(propCBFor(ObjRef{3, 0, 4}), nullptr) << "field nflds + 1";
        EXPECT_EQ(propCBFor(ObjRef{2, 0, 4}), prpBlock(1));
        // Two fields come first, so item 2 of the format has block 2 + 2 - 1 = 3.
        EXPECT_EQ(propCBFor(ObjRef{1, 2, 5}), prpBlock(3));
        EXPECT_EQ(propCBFor(ObjRef{1, 3, 5}), nullptr);
        // Kind 8, the function, has no property control block at this level.
        EXPECT_EQ(propCBFor(ObjRef{1, 1, 8}), nullptr);
        struct Case {
            ObjRef ref;
            int number;
        };
        const Case cases[] = {
            {{0, 0, 2}, 0x7FFF}, {{0, 0, 11}, 0}, {{0, 0, 14}, 1}, {{0, 0, 16}, 2}, {{0, 0, 17}, 2},
            {{0, 0, 18}, 2},     {{0, 0, 19}, 0}, {{2, 0, 4}, 2},  {{1, 2, 5}, 4},  {{1, 1, 5}, 3},
        };
        // Fields and format items answer the number kept in their block, here the block index plus
        // 1. The other kinds answer fixed numbers without a block, and kind 19 gives 0.
        for (const Case& c : cases) EXPECT_EQ(guiObjectNumber(c.ref), c.number) << c.ref.kind;
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
}

// Below revision 4 the tagged format items enter the tag index behind the tagged fields.
TEST_F(SpecFormats, TaggedFormatItemsEnterTheTagIndexBelowRevisionFour) {
    GenFormatObject tagged = textObject(0, 0, 0);
    tagged.tag = 3;
    // Revision 3 is the highest at which format tags enter the index this way.
    Load l = oneFormat({textObject(0, 0, 0), tagged}, 3);
    l.function.tagnameSize = 8;
    l.function.nflds = 1;
    l.function.fields.resize(1);
    l.function.fields[0].fldtag = 2;
    std::vector<std::tuple<int, int, int>> index;
    l.after = [&] {
        for (const TagEntry& e : tagIndex()) index.emplace_back(e.item, e.sub, e.kind);
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    // The untagged first item makes no entry. The tagged one is listed as format 1, item 2, kind
    // 5, behind field 1 with kind 4.
    EXPECT_EQ(index, (std::vector<std::tuple<int, int, int>>{{1, 0, 4}, {1, 2, 5}}));
}

TEST(SpecObjects, GuiClientNegotiatedTheExtendedProtocol) {
    struct Case {
        int type, extended, a, b;
        bool active;
    };
    // The client must be of type 3 or 5 and extended, and its level must be high enough: A = 2 or
    // B = 1 is enough, while A = 1 with B = 0 is not. Type 4 fails even with both levels set.
    const Case cases[] = {{3, 1, 2, 0, true}, {5, 1, 0, 1, true}, {3, 1, 1, 0, false}, {4, 1, 2, 1, false},
                          {5, 0, 2, 1, false}};
    // The thread's global structure is replaced by a temporary one. It must be put back at the
    // end, because the temporary is freed when the test returns.
    GlobalStructure* saved = threadContext().pGS;
    auto gs = std::make_unique<GlobalStructure>();
    threadContext().pGS = gs.get();
    for (const Case& c : cases) {
        gs->guiClientType = c.type;
        gs->extendedClient = c.extended;
        gs->genericLevelA = c.a;
        gs->genericLevelB = c.b;
        EXPECT_EQ(guiClientNegotiated(), c.active) << c.type << c.extended << c.a << c.b;
    }
    threadContext().pGS = saved;
}

// ---- whole functions --------------------------------------------------------------------------

// One file on element 107 (string 10), its key empty.
std::string oneFile(int revision) {
    GenFileEntry e;
    GenProgram p(revision);
    p.element(kSystemElements + 1, 0x000A, 10).control(15, 1);
    e.program = p.str();
    return genFileList({e}, revision) + std::string("\x01\x00\x00", 3);
}

// lodn 107, rtn.
const std::string kLogic = chain({hex("58 00 00 00 6B 0A")});

std::string bigEndian(uint32_t v) {
    std::string out;
    // Takes the highest byte first: 0x6C becomes 00 00 00 6C, the order in which logic operands
    // are stored.
    for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift & 0xFF);
    return out;
}

// One LS on one file, one field on element 107 and one logic block (lodn 107, rtn).
void wholeFunction(GenFunction& f, GenLs ls, GenField field) {
    // Both elements are described, since the screen fixture also refers to position 108.
    f.descriptors = {0x000A, 0x3005};
    f.filcnt = 1;
    f.nls = 1;
    f.lsBytes = std::string(1, '\0');
    f.lsXref = {0x0101};
    // The LS is a copy, and its layout and files are replaced here; a caption or properties given
    // by the caller stay.
    ls.layout = std::string("\x01\x01", 2);
    // The file list depends on the revision, so the caller must set it before calling this
    // function.
    ls.files = oneFile(f.revision);
    f.lss = {ls};
    field.element.position = kSystemElements + 1;
    f.nflds = 1;
    f.fields = {field};
    f.nlgc = 1;
    // The logic size must match the stored bytes, six here: an opcode, a 32-bit position and the
    // closing opcode.
    f.lgcsiz = int32_t(kLogic.size());
    f.lgcnamsz = 6;
    f.logic = {GenLogicBlock(1, kLogic)};
    f.logicNames = {"ENTRY"};
}

TEST_F(SpecFormats, AScreenFunctionLoadsWholeWithItsObjectsAndLogic) {
    Load l = oneFormat({});
    GenFunction& f = l.function;
    f.screenFormats = {h1Format()};
    GenLs ls;
    ls.caption = "Main";
    ls.props = {genValueProp(203, 0, 9)};
    GenField field;
    field.line = 3;
    field.column = 5;
    field.fldtag = 4;
    field.props = {genValueProp(7, '1', 42)};
    wholeFunction(f, ls, field);
    f.props = {genValueProp(7, '1', 1)};
    // Data item 4 goes with the client properties, and its second value agrees with the one
    // property given below.
    f.dataItems = {{4, 1}};
    f.clientProps = std::vector<GenClientProp>{{9, 'N', 'M'}};
    f.sso = o1Sso();
    f.tagNames = std::vector<GenTagPos>{{"TAG", 5}};
    ControlBlocks m;
    std::vector<int> numbers;
    int lsNumber = 0, lsValue = 0, maps = 0, entries = 0;
    std::vector<std::tuple<int, int, int>> stored;
    std::string code, fileName;
    uint32_t element = 0;
    std::vector<std::tuple<int, int, bool>> client;
    int tagCount = 0;
    l.before = [] {
        prpLoaderRecord().catalogue = {{7, "BACKCOLOR"}};
        nameValFree2();
    };
    l.after = [&] {
        m = controlBlocks();
        // Four blocks are in use: one for the field and three for the format's items.
        for (int i = 0; i < m.prpUsed; ++i) numbers.push_back(prpBlock(i)->objectNumber);
        lsNumber = lsControlBlock(1)->guiObject;
        lsValue = lsControlBlock(1)->objectValue;
        for (const PrpStored& p : prpLoaderRecord().stored) stored.emplace_back(p.id, p.value, p.ref.kind);
        const fnl& fl = threadContext().pGS->fnl;
        // The code is copied from the first logic block's offset with its original length, because
        // the conversion replaces the operand without changing the size.
        code.assign(reinterpret_cast<const char*>(fl.lgcbeg) + fl.lgcoffs[0], kLogic.size());
        element = fieldSpec(1)->pos[0];
        // The file name is stored with its length in byte 1 and its characters from byte 2.
        if (const FCB* fcb = fcbAt(1)) fileName.assign(reinterpret_cast<const char*>(fcb->fname + 2), fcb->fname[1]);
        for (const SoftProp* p = loadedClientProps(); p; p = p->next) client.emplace_back(p->id, p->kind, p->mfc);
        maps = int(ssoObjects().maps.size());
        entries = ssoObjects().entryCount;
        nameValTable2(&tagCount);
        nameValFree2();
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    // (1 + 1) x 640 bytes, grown once by 6,400 for the first format item; 5,120 format bytes
    EXPECT_EQ(m.prpBytes, 2 * 640 + 6400);
    EXPECT_EQ(m.prpUsed, 4);
    EXPECT_EQ(m.formatBytes, 5120);
    // the field keeps 1, the three format blocks 2 to 4, LS 1 takes 5
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(lsNumber, 5);
    EXPECT_EQ(lsValue, 9);
    // The function's property is stored before the field's. The LS's property 203 is missing
    // because it went into the control block.
    EXPECT_EQ(stored, (std::vector<std::tuple<int, int, int>>{{7, 1, 8}, {7, 42, 4}}));
    ASSERT_NE(element, 0u);
    // lodn 107 converted in place: the operand reference is the word behind the slot's header
    EXPECT_EQ(code, "\x58" + bigEndian(element + 1) + "\x0A");
    EXPECT_EQ(fileName, "CUSTOMER");
    EXPECT_EQ(client, (std::vector<std::tuple<int, int, bool>>{{9, 1, true}}));
    // One parameter and one name.
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(maps, 1);
    EXPECT_EQ(tagCount, 1);
}

TEST_F(SpecFormats, AReportFunctionLoadsWholeWithItsFormatsAndLogic) {
    Load l;
    l.kind = 'D';
    GenFunction& f = l.function;
    f.revision = 7;
    f.extendedFormat = true;
    f.nonScreen = true;
    GenField field;
    field.props = {genValueProp(7, '1', 3)};
    // Called after the revision is set and before the formats are added, with an LS that has no
    // caption or properties of its own.
    wholeFunction(f, GenLs{}, field);
    f.nfmt = 2;
    f.formatBytes = "\x01\x02";
    f.fmtOptions[0] = 2;
    f.reportFormats = {reportFormat(0x83), reportFormat(1)};
    ControlBlocks m;
    std::vector<int32_t> offsets;
    unsigned char* specials[4] = {};
    unsigned char* area = nullptr;
    int fmtsiz = 0, lines = 0, storedKind = 0;
    std::string code;
    uint32_t element = 0;
    l.before = [] {
        prpLoaderRecord().catalogue = {{7, "BACKCOLOR"}};
        prpLoaderRecord().texts = {{21, "Name"}};
    };
    l.after = [&] {
        m = controlBlocks();
        offsets = formatState().offsets;
        for (int i = 0; i < 4; ++i) specials[i] = formatState().specials[i];
        area = fnspec().fmtarea;
        fmtsiz = fnspec().fmtsiz;
        uint16_t n;
        // Reads the line count from byte 8 of the first format's header.
        memcpy(&n, area + offsets[0] + 8, 2);
        lines = n;
        if (!prpLoaderRecord().stored.empty()) storedKind = prpLoaderRecord().stored[0].ref.kind;
        const fnl& fl = threadContext().pGS->fnl;
        code.assign(reinterpret_cast<const char*>(fl.lgcbeg) + fl.lgcoffs[0], kLogic.size());
        element = fieldSpec(1)->pos[0];
    };
    const Result r = run(l);
    ASSERT_FALSE(r.failed) << r.trace;
    // A report uses property blocks of 32 bytes, one for the field and one more, and has no format
    // control blocks; its formats lie in the report area.
    EXPECT_EQ(m.prpBytes, 2 * 32);
    EXPECT_EQ(m.formats, nullptr);
    ASSERT_EQ(offsets.size(), 2u);
    // each format: a 12-byte header and 25 bytes of lines (the hand count of the test above)
    EXPECT_EQ(offsets[1], 40);
    // Two formats of 37 bytes, each rounded up to 40.
    EXPECT_EQ(fmtsiz, 80);
    // Line byte 0x83 sets the count to 3, and the second line adds 2.
    EXPECT_EQ(lines, 3 + 2);
    EXPECT_EQ(specials[0], area + offsets[1]) << "format option byte 2";
    EXPECT_EQ(specials[1], nullptr);
    EXPECT_EQ(specials[2], area);
    EXPECT_EQ(storedKind, 4) << "the field's property with its reference";
    EXPECT_EQ(code, "\x58" + bigEndian(element + 1) + "\x0A");
}

TEST(SpecObjects, ControlStateValues) {
    struct Case {
        int a, b, c, value;
    };
    const Case cases[] = {{1, 1, 0, 1}, {1, 1, 1, 2}, {2, 1, 0, 3}, {2, 1, 1, 7}, {3, 1, 0, 4}, {1, 2, 0, 5},
                          {1, 2, 1, 5}, {2, 2, 9, 6}, {3, 2, 0, 4}, {3, 1, 1, 4}, {0, 0, 0, 4}};
    // With b = 1 the third value matters: a = 2 gives 3 or 7. With b = 2 it is ignored: a = 1
    // gives 5 for both. Combinations outside a and b of 1 or 2 give 4.
    for (const Case& c : cases) EXPECT_EQ(ctlStateValue(c.a, c.b, c.c), c.value) << c.a << c.b << c.c;
    PRP_CB button{}, box{};
    button.objectKind = 'B';
    // States are looked up by the address of the control block. Both blocks live on this test's
    // stack, so the record is cleared at the end before they go away.
    prpLoaderRecord().states = {{&button, {2, 2, 1}}, {&box, {2, 1, 1}}};
    // With its stored values 2, 2, 1 the button would give 6; replacing the last two by 1 and 0
    // gives 3.
    EXPECT_EQ(prpCtlState(&button), 3) << "a button uses b = 1 and c = 0";
    EXPECT_EQ(prpCtlState(&box), 7);
    PRP_CB unknown{};
    EXPECT_EQ(prpCtlState(&unknown), 4) << "a property that cannot be read";
    prpLoaderRecord() = PrpLoaderRecord{};
}

// A number from its sign, exponent and digits (two a byte), with capacity 10.
std::vector<unsigned char> number(int sign, int exponent, const std::vector<int>& digits) {
    // Four header bytes (capacity, digit count, sign, exponent) and five for up to ten digits. A
    // longer digit list would write past the end.
    std::vector<unsigned char> n(4 + 5, 0);
    n[0] = 10;
    n[1] = uint8_t(digits.size());
    n[2] = uint8_t(sign);
    n[3] = uint8_t(int8_t(exponent));
    // The first digit of a pair goes into the high half: 1, 3 becomes 0x13. The digits 1, 2, 0 and
    // 1, 2 give the same bytes, so only the digit count tells them apart.
    for (size_t i = 0; i < digits.size(); ++i) n[4 + i / 2] |= uint8_t(digits[i] << (i % 2 ? 0 : 4));
    return n;
}

TEST(SpecObjects, NumberComparison) {
    struct Case {
        const char* label;
        std::vector<unsigned char> a, b;
        // Only the sign is fixed; the size of the result is not part of the check.
        int sign;  // of the result
    };
    const Case cases[] = {
        {"equal", number(0, 2, {1, 2}), number(0, 2, {1, 2}), 0},
        {"one more trailing 0", number(0, 2, {1, 2, 0}), number(0, 2, {1, 2}), 1},
        {"larger exponent", number(0, 3, {1}), number(0, 2, {9}), 1},
        {"larger digit", number(0, 2, {1, 3}), number(0, 2, {1, 2}), 1},
        {"negative: reversed", number(1, 2, {1, 3}), number(1, 2, {1, 2}), -1},
        {"negative exponent reversed", number(1, 3, {1}), number(1, 2, {9}), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int r = ZMNumCompare(reinterpret_cast<const ZMNum*>(c.a.data()), reinterpret_cast<const ZMNum*>(c.b.data()));
        // Reduces the result to -1, 0 or 1 before it is compared.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << r;
    }
    // different signs: the second's sign byte minus the first's
    const auto pos = number(0, 1, {5}), neg = number(1, 1, {5});
    // Here the exact value is checked: 1 for negative minus 0 for positive gives 1, and the
    // reversed call gives -1.
    EXPECT_EQ(ZMNumCompare(reinterpret_cast<const ZMNum*>(pos.data()), reinterpret_cast<const ZMNum*>(neg.data())), 1);
    EXPECT_EQ(ZMNumCompare(reinterpret_cast<const ZMNum*>(neg.data()), reinterpret_cast<const ZMNum*>(pos.data())), -1);
}

}  // namespace
}  // namespace kalvo::test
