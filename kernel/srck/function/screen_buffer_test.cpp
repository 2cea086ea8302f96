// Screen buffers over a harness level with the LSs and fields laid into its spec: the build and
// re-lay of paging fields, the flag bytes, the end-of-line width, ownership on free, the
// failures, and the run-time allocation chain (its frees are checked by LeakSanitizer).
#include "kernel/srck/function/screen_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "kernel/srck/context/screen_buffer_layout.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/paging_standins.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/terminal/text_window.h"
#include "tests/support/lgcharness.h"

namespace kalvo::test {
namespace {

class ScreenBufferTest : public ::testing::Test {
protected:
    // Seam calls, seam control and paging geometry are shared between tests, so they are reset
    // here. guiClient must be on, or crtbuf() returns before building.
    void SetUp() override {
        fnClearSeamCalls();
        fnSeamControl() = FnSeamControl{};
        fnSeamControl().guiClient = true;
        pagingGeometryControl().clear();
    }
    void TearDown() override {
        // Runs while the harness member still exists, since free_buflda() looks up the current
        // level to decide on ownership.
        free_buflda();
        fnSeamControl() = FnSeamControl{};
        pagingGeometryControl().clear();
    }
    BFLDA* buflda() { return threadContext().buflda; }
    // Gives the first entry of a field straight from its offset, without the paging row that
    // bufldaEntry() applies. It needs a successful build and a field that has entries.
    BFLDB* entries(int fld) {
        return reinterpret_cast<BFLDB*>(reinterpret_cast<char*>(buflda()) + buflda()[fld - 1].disp);
    }
    int count(const std::string& line) {
        const auto calls = fnSeamCalls();
        return int(std::count(calls.begin(), calls.end(), line));
    }
    lgctest::Harness h;
};

// LS 1 with fields 1 and 2; LS 2 (paging) with fields 3 (contracted), 4 (placed absolutely) and
// 5 (shown only expanded).
TEST_F(ScreenBufferTest, PagingFieldsKeepTheirReservedEntriesAcrossExpandAndContract) {
    ScreenSpec spec(2, 5);
    spec.fields(1, 1, 2);
    spec.fields(2, 3, 5);
    ScreenSpec::setLsBit(spec.ls(2), SB_PAGING);
    // Contracted, this geometry holds 3 across by 4 down, 12 records; expanded it holds 3 by 2,
    // which is 6. Field 4 is the last contracted one, so field 5 takes the expanded count.
    pagingGeometryControl()[2] = PagingGeometry{3, 4, 2, 1, 3, 26, 4, 0, 4};
    spec.field(3).line = 0, spec.field(3).column = 2, spec.field(3).value1 = 10;
    spec.field(4).line = 1, spec.field(4).column = 5, spec.field(4).value1 = 4;
    ScreenSpec::setFieldBit(spec.field(4), SB_FIELD_ABSOLUTE);
    spec.field(5).value1 = 3;
    h.lsl()->curls = 2;
    ASSERT_EQ(crtbuf(0), 0);
    ASSERT_NE(buflda(), nullptr);
    EXPECT_EQ(h.lsl()->tbufp, buflda());
    EXPECT_EQ(buflda()[0].disp, 0) << "fields below the LS's first have no entries";
    EXPECT_EQ(buflda()[2].occurs, 12);
    EXPECT_EQ(buflda()[3].occurs, 1) << "a field placed absolutely is plain";
    EXPECT_EQ(buflda()[4].occurs, 6) << "a field shown only expanded takes the expanded count";
    // 12 entries for field 3, 1 for field 4 and 6 for field 5.
    EXPECT_EQ(h.lsl()->nocc, 19);
    // The pointer stays valid through both re-lays below, because they rewrite the entries in
    // place.
    const BFLDB* e = entries(3);
    // Down a column of records one row apart, then the next column 26 further right.
    EXPECT_EQ(e[0].start, 4 * 80 + 2);
    EXPECT_EQ(e[1].start, 5 * 80 + 2);
    EXPECT_EQ(e[4].start, 4 * 80 + 28);
    EXPECT_EQ(e[0].end, e[0].start + 9);
    EXPECT_EQ(e[0].state & kBufStatePaging, kBufStatePaging);
    EXPECT_EQ(count("GH_FLD_DEFINE 0 0"), 1);

    ASSERT_EQ(crtbuf(-2), 0);
    EXPECT_EQ(count("GH_EXPAND_MODE"), 1);
    EXPECT_EQ(buflda()[2].occurs, 6);
    EXPECT_EQ(e[1].start, e[0].start + 3 * 80) << "entries move down by the expanded step";
    // Expanded columns hold two records, so the third entry already opens the second column: 2 +
    // 26 = 28.
    EXPECT_EQ(e[2].start, 4 * 80 + 28);
    ASSERT_EQ(crtbuf(-1), 0);
    EXPECT_EQ(count("GH_CONTRACT_MODE"), 1);
    EXPECT_EQ(buflda()[2].occurs, 12);
    EXPECT_EQ(e[1].start, 5 * 80 + 2);

    // The current paging row picks the entry; a plain field has one.
    h.lsl()->spseq = 1, h.lsl()->pagrec = 3;
    // Record 3 minus spseq 1 is row 2, hence the third entry.
    EXPECT_EQ(bufldaEntry(3), &entries(3)[2]);
    EXPECT_EQ(bufldaEntry(4), &entries(4)[0]);
    h.lsl()->pagrec = 500;
    EXPECT_EQ(bufldaEntry(3), &entries(3)[11]) << "a row beyond the page stays inside the field's entries";
    // Field 1 is inside the table but has offset 0, while field 6 lies beyond the five fields the
    // header records. Both give null by different checks.
    EXPECT_EQ(bufldaEntry(1), nullptr);
    EXPECT_EQ(bufldaEntry(6), nullptr);
}

TEST_F(ScreenBufferTest, ExpandingBeyondTheReservedEntriesIsCut) {
    ScreenSpec spec(1, 1);
    spec.fields(1, 1, 1);
    ScreenSpec::setLsBit(spec.ls(1), SB_PAGING);
    // The build reserves 2 by 2 entries, while expanding asks for 2 by 5. The count must stay at
    // 4, or the re-lay would write past the end of the block.
    pagingGeometryControl()[1] = PagingGeometry{2, 2, 5, 2, 1, 30, 0, 0, 1};
    spec.field(1).value1 = 5;
    ASSERT_EQ(crtbuf(1), 0);
    EXPECT_EQ(count("GH_FLD_DEFINE 0 0"), 0) << "a positive mode sends no field definition";
    ASSERT_EQ(buflda()[0].occurs, 4);
    ASSERT_EQ(crtbuf(-2), 0);
    EXPECT_EQ(buflda()[0].occurs, 4);
    // Index -1 from the table start reaches the header in front of it; its entry total is not
    // changed by a re-lay.
    EXPECT_EQ(reinterpret_cast<BufferHeader*>(buflda())[-1].nbufldb, 4);
}

TEST_F(ScreenBufferTest, FlagBytesFollowTheFieldBits) {
    // The last two rows differ only in the absolute bit: it takes the field out of paging, so the
    // state falls from 0xC8 to 0xC0 although the LS pages.
    struct Case {
        std::vector<int> bits;
        bool paging;
        uint8_t state, attr;
    } const cases[] = {
        {{SB_FIELD_405, SB_FIELD_ABSOLUTE}, false, 0xE0, 0x01},
        {{}, false, 0xC0, 0x00},
        {{SB_FIELD_403}, false, 0xC0, 0x80},
        {{SB_FIELD_BLANK}, false, 0xC0, 0x02},
        {{SB_FIELD_VALUE_KIND}, false, 0xC0, 0x10},
        {{SB_FIELD_409}, false, 0xC0, 0x0C},
        {{SB_FIELD_419}, false, 0xC0, 0x08},
        {{SB_FIELD_VALUE_KIND, SB_FIELD_409, SB_FIELD_419}, false, 0xC0, 0x10},
        {{SB_FIELD_426}, false, 0xC4, 0x00},
        {{SB_FIELD_404}, false, 0xC2, 0x00},
        {{SB_FIELD_407}, false, 0xC1, 0x00},
        {{}, true, 0xC8, 0x00},
        {{SB_FIELD_ABSOLUTE}, true, 0xC0, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bits) + (c.paging ? " paging" : ""));
        ScreenSpec spec(1, 1);
        spec.fields(1, 1, 1);
        if (c.paging) ScreenSpec::setLsBit(spec.ls(1), SB_PAGING);
        for (int b : c.bits) ScreenSpec::setFieldBit(spec.field(1), b);
        spec.field(1).value1 = 4;
        ASSERT_EQ(crtbuf(1), 0);
        const BFLDB& e = entries(1)[0];
        EXPECT_EQ(e.state, c.state);
        EXPECT_EQ(e.attr, c.attr);
        EXPECT_EQ(e.visit, 0);
        EXPECT_EQ(e.attrSent | e.attrWant | e.dlen, 0);
        // Frees the buffer while its level still points at it, before the next case builds
        // another.
        free_buflda();
    }
}

TEST_F(ScreenBufferTest, PositionsAndWidths) {
    ScreenSpec spec(1, 2);
    spec.fields(1, 1, 2);
    ScreenSpec::setFieldBit(spec.field(1), SB_FIELD_TO_EOL);
    spec.field(1).line = 3, spec.field(1).column = 10;
    spec.field(2).line = 2, spec.field(2).column = 4, spec.field(2).value1 = 6;
    ScreenSpec::setLsBit(spec.ls(1), SB_FRAME_ROW);
    ScreenSpec::setLsBit(spec.ls(1), SB_FRAME_COLUMN);
    ASSERT_EQ(crtbuf(1), 0);
    EXPECT_EQ(entries(1)[0].width, 70) << "80 + 1 - the frame column - column 10 - length 0";
    EXPECT_EQ(entries(2)[0].start, (2 + 1) * 80 + 4 + 1);
    EXPECT_EQ(entries(2)[0].end, entries(2)[0].start + 5);
    // Frame bits are read when the buffer is laid out, so changing them takes a new build to show
    // up in the width.
    free_buflda();
    ScreenSpec::setLsBit(spec.ls(1), SB_FRAME_ROW, false);
    ScreenSpec::setLsBit(spec.ls(1), SB_FRAME_COLUMN, false);
    ASSERT_EQ(crtbuf(1), 0);
    EXPECT_EQ(entries(1)[0].width, 71) << "an end-of-line field at column 10 of 80";
}

TEST_F(ScreenBufferTest, OnlyTheOwningLevelFreesItsBuffer) {
    ScreenSpec spec(1, 1);
    spec.fields(1, 1, 1);
    ASSERT_EQ(crtbuf(1), 0);
    // Keeps the address, because the first free_buflda() clears buflda without freeing the block
    // and the test must hand it back to its owner.
    BFLDA* own = buflda();
    // Another level's buffer is cleared, not freed.
    h.lsl()->tbufp = nullptr;
    EXPECT_EQ(free_buflda(), 0);
    EXPECT_EQ(buflda(), nullptr);
    // Back with its owner, it goes (LeakSanitizer checks the free).
    threadContext().buflda = own;
    h.lsl()->tbufp = own;
    free_buflda();
    EXPECT_EQ(h.lsl()->tbufp, nullptr);

    fnSeamControl().guiClient = false;
    EXPECT_EQ(crtbuf(0), 0);
    EXPECT_EQ(buflda(), nullptr) << "a character terminal has no screen buffer";
    EXPECT_EQ(h.lsl()->tbufp, nullptr);
}

TEST_F(ScreenBufferTest, Failures) {
    ScreenSpec spec(1, 3);
    spec.fields(1, 1, 3);
    // Too many occurrences for the client's 16-bit offsets.
    ScreenSpec::setLsBit(spec.ls(1), SB_PAGING);
    // Each field wants 50 by 60, or 3000, occurrences. The first fits under the limit of 5000 and
    // the second would reach 6000, so the refusal comes in the middle of the loop.
    pagingGeometryControl()[1] = PagingGeometry{50, 60, 60, 1, 1, 1, 0, 0, 3};
    EXPECT_EQ(crtbuf(0), -1);
    EXPECT_EQ(buflda(), nullptr);
    EXPECT_EQ(h.lsl()->tbufp, nullptr);

    // No room below sp for the scratch copy: 902 and the abort jump with 1.
    pagingGeometryControl()[1] = PagingGeometry{3, 4, 4, 1, 1, 10, 0, 0, 3};
    fnl& f = h.level();
    char* const sp = f.sp;
    // Uses the same rounding to 8 as the build, leaving exactly 40 bytes of scratch space, too few
    // for the 12 entries a field needs here.
    f.sp = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(f.nextap) + 7) & ~uintptr_t(7)) + 40;
    bool jumped = false;
    try {
        crtbuf(0);
    } catch (const LevelJump& j) {
        jumped = j.kind == LevelJump::kAbort && j.value == 1;
    }
    // The real stack limit is put back before the checks, so the level is whole again when the
    // harness goes on using it.
    f.sp = sp;
    EXPECT_TRUE(jumped);
    EXPECT_EQ(h.errorNumbers(), std::vector<int>{902});
    EXPECT_EQ(f.nextap, f.workbase);
    EXPECT_EQ(buflda(), nullptr);
}

TEST_F(ScreenBufferTest, EnteredTextIsTakenOnceFromTheShownImage) {
    ScreenSpec spec(1, 1);
    spec.fields(1, 1, 1);
    spec.field(1).line = 1, spec.field(1).column = 3, spec.field(1).value1 = 8;
    ASSERT_EQ(crtbuf(1), 0);
    // bufldaFieldText() takes no field number; it reads the level's curfld.
    h.level().curfld = 1;
    unsigned char text[256] = {};
    EXPECT_EQ(bufldaFieldText(text), 0) << "a new entry counts as taken";
    EXPECT_EQ(bufldaFieldText(text), -1) << "nothing entered";
    TextWindow* shown = winInitScreens() ? winShown() : nullptr;
    ASSERT_NE(shown, nullptr);
    memcpy(shown->chars + (80 + 3) * shown->charWidth, "HELLO", 5);
    BFLDB* e = bufldaEntry(1);
    // Stands in for the client's input: the taken flag goes and the waiting flag comes, with the
    // length set below.
    e->state = uint8_t((e->state & ~kBufStateTaken) | kBufStateWaiting);
    e->dlen = 5;
    EXPECT_EQ(bufldaFieldText(text), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 5), "HELLO");
    // Waiting alone is not enough. The taken flag is still set from the previous read, so the call
    // returns 0 and uses up the waiting flag, and the next one returns -1.
    e->state |= kBufStateWaiting;
    EXPECT_EQ(bufldaFieldText(text), 0) << "already taken";
    EXPECT_EQ(bufldaFieldText(text), -1);
    winFreeAll();
}

TEST_F(ScreenBufferTest, RunAllocationsAreFreedTogether) {
    for (int i = 0; i < 3; ++i) {
        // Sizes 100 to 102 are not multiples of 16, so the alignment check does not depend on the
        // requested size.
        void* p = runAlloc(size_t(100 + i));
        ASSERT_NE(p, nullptr);
        memset(p, 0xAB, size_t(100 + i));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    }
    EXPECT_NE(h.session()->runAllocs, nullptr);
    freeRunAllocs();
    EXPECT_EQ(h.session()->runAllocs, nullptr);
    // A second call finds an empty chain and must do nothing.
    freeRunAllocs();
    threadContext().exit_ls = 3;
    runAlloc(8);
    // The chain is emptied before lsInitSession(), which resets the head without freeing;
    // otherwise the 8-byte block would leak.
    freeRunAllocs();
    lsInitSession(h.session());
    EXPECT_EQ(threadContext().exit_ls, 0);
}

}  // namespace
}  // namespace kalvo::test
