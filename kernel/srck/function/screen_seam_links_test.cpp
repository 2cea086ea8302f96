// The terminal floor's view of the running screen level, bound to the LS's control block, its
// field specifications and the LS level record: a function of four LSs laid into a harness
// level's spec, LS 2 a framed window with user keys, entered through lscall.
#include "kernel/srck/function/screen_seam_links.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "kernel/base/messages.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/screen_buffer.h"
#include "kernel/srck/function/screen_levels.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_level_seams.h"
#include "tests/support/lgcharness.h"

namespace kalvo::test {
namespace {

class ScreenSeamLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = setScreenLevelSeams(ScreenLevelSeams{});
        linkScreenLevelSeams();
        fnClearSeamCalls();
        fnSeamControl() = FnSeamControl{};
        procfunControl() = ProcfunControl{};
        procfunControl().screenCycle = [this] {
            const int ls = static_cast<LSL*>(h.level().lsl)->curls;
            fnRecordSeam("cycle " + std::to_string(ls));
            if (auto it = cycles.find(ls); it != cycles.end()) it->second();
        };
        spec.fields(1, 1, 5);
        spec.fields(2, 6, 8);
        spec.fields(3, 9, 10);
        spec.fields(4, 11, 12);
        // LS 2: rows 6 to 10 and columns 21 to 50 as the generator wrote them, kept by the
        // loader as start (5, 20) and end (10, 50); frame above, below and to the left.
        Lscb& w = spec.ls(2);
        w.window = 1;
        w.wsy = 5;
        w.wsx = 20;
        w.wey = 10;
        w.wex = 50;
        ScreenSpec::setLsBit(w, SB_FRAME_ROW);
        ScreenSpec::setLsBit(w, SB_FRAME_COLUMN);
        ScreenSpec::setLsBit(w, SB_FRAME_ROW_RIGHT);
    }
    void TearDown() override {
        free_buflda();
        procfunControl() = ProcfunControl{};
        fnSeamControl() = FnSeamControl{};
        setScreenLevelSeams(saved_);
    }
    // Lays the keys of LS `n` behind the LS table, as the loader lays them: entries, names and
    // labels at word offsets from the table. The table and its control blocks move into a copy
    // with room behind them; LS changes after this one do not reach the copy.
    void keys(int n, const std::vector<uint8_t>& entries, const std::string& names, const std::string& labels) {
        const size_t blocks = 64 + 4 * sizeof(Lscb);
        copy_.assign((blocks + 256) / 8, 0);
        auto* table = reinterpret_cast<uint8_t*>(copy_.data());
        memcpy(table, fnspec().lstab, blocks);
        fnspec().lstab = reinterpret_cast<uint16_t*>(table);
        uint8_t* at = table + blocks;
        auto put = [&](const void* bytes, size_t size, uint16_t* offset) {
            *offset = uint16_t((at - table) / 2);
            memcpy(at, bytes, size);
            at += (size + 1) & ~size_t(1);
        };
        Lscb& cb = *lsControlBlock(n);
        cb.nfnkeys = uint8_t(entries.size() / 6);
        put(entries.data(), entries.size(), &cb.fnkeyOff);
        put(names.data(), names.size(), &cb.fnkeyNamesOff);
        cb.fnkeyNamesSize = uint16_t(names.size());
        put(labels.data(), labels.size(), &cb.fnkeyUsageOff);
        cb.fnkeyUsageSize = uint16_t(labels.size());
        ASSERT_LE(at, table + copy_.size() * 8);
    }
    std::vector<std::string> cycleCalls() {
        std::vector<std::string> out;
        for (const std::string& l : fnSeamCalls())
            if (l.compare(0, 6, "cycle ") == 0) out.push_back(l);
        return out;
    }

    lgctest::Harness h;
    ScreenSpec spec{4, 12};
    std::map<int, std::function<void()>> cycles;
    ScreenLevelSeams saved_;
    std::vector<uint64_t> copy_;
};

TEST_F(ScreenSeamLinksTest, AWindowLsAnswersFromItsControlBlockAndLevelRecord) {
    fnl& f = h.level();
    spec.ls(2).object.flagWord = kPagingNoClearOnAdd;
    bool ran = false;
    cycles[2] = [&] {
        ran = true;
        const ScreenLevelSeams& s = screenLevelSeams();
        LsWindowGeometry g;
        ASSERT_TRUE(s.windowGeometry(&g));
        EXPECT_EQ(g.top, 5);
        EXPECT_EQ(g.left, 20);
        EXPECT_EQ(g.rows, 5);
        EXPECT_EQ(g.columns, 30);
        EXPECT_TRUE(g.borderTop && g.borderLeft && g.borderBottom);
        EXPECT_FALSE(g.borderRight);
        EXPECT_EQ(s.lsNumber(), 2);
        EXPECT_TRUE(s.noClear());
        EXPECT_EQ(s.screenCount(), 4);

        LSL* l = static_cast<LSL*>(f.lsl);
        l->dmode = 1;
        l->modes = 0x08 | 0x10;
        const LsModeInfo m = s.modeInfo();
        EXPECT_EQ(m.mode, 1);
        EXPECT_EQ(m.allowed, 0x18);
        s.storeModeIndex(3);
        EXPECT_EQ(l->dmode, 3);

        l->retfld = 7;
        EXPECT_EQ(s.jumpTarget(), 7);
        s.setJumpTarget(-1);
        EXPECT_EQ(l->retfld, -1);

        LsWindowSlot* slot = s.windowSlot();
        EXPECT_EQ(slot, &l->window);
        EXPECT_EQ(s.windowSlotOf(l->lslsv), &l->lslsv->window);
    };
    lscall(2, 1);
    EXPECT_TRUE(ran);
    // The function's first LS is no window, and keeps its screen.
    LsWindowGeometry g;
    EXPECT_FALSE(screenLevelSeams().windowGeometry(&g));
    EXPECT_FALSE(screenLevelSeams().noClear());
}

TEST_F(ScreenSeamLinksTest, MarkersGoWhereTheFieldsStand) {
    // LS 2's fields: 6 at (3, 10) five cells; 7 hidden on a character terminal; 8 to the end of
    // its row.
    spec.field(6).line = 3, spec.field(6).column = 10, spec.field(6).value1 = 5;
    spec.field(7).line = 4, spec.field(7).column = 2, spec.field(7).value1 = 3;
    ScreenSpec::setFieldBit(spec.field(7), SB_FIELD_HIDDEN_CRT);
    spec.field(8).line = 5, spec.field(8).column = 1, spec.field(8).value1 = 2;
    ScreenSpec::setFieldBit(spec.field(8), SB_FIELD_TO_EOL);
    std::vector<FieldMarkSpot> spots;
    cycles[2] = [&] { spots = screenLevelSeams().markSpots(); };
    lscall(2, 1);
    ASSERT_EQ(spots.size(), 3u);
    EXPECT_EQ(spots[0].row, 3);
    EXPECT_EQ(spots[0].column, 10);
    EXPECT_EQ(spots[0].length, 5);
    EXPECT_TRUE(spots[0].shown);
    EXPECT_FALSE(spots[0].fillRow);
    EXPECT_FALSE(spots[1].shown);
    EXPECT_TRUE(spots[2].fillRow);
}

// LSDEF fields 77 ("E") and 78 ("Y") per window level, stored by the generator as bit i for level
// i + 1: the markers read them as 0x80 for the first attribute-stack entry, 0x40 for the second.
TEST_F(ScreenSeamLinksTest, TheMarkerBitsAreTheWindowLevelsOfTheLsRecordFirstLevelHighest) {
    spec.ls(2).lsBytes[0] = 0x05;  // "E E" : levels 1 and 3
    spec.ls(2).lsBytes[1] = 0x02;  // " Y"  : level 2
    uint8_t ordinary = 0, special = 0;
    cycles[2] = [&] {
        ordinary = screenLevelSeams().markerBits(false);
        special = screenLevelSeams().markerBits(true);
    };
    lscall(2, 1);
    EXPECT_EQ(ordinary, 0xA0);
    EXPECT_EQ(special, 0x40);
}

TEST_F(ScreenSeamLinksTest, TheLsKeysAreInstalledAndCallTheirScreens) {
    // Row 0 calls LS 3, row 1 asks for LS 5, which the function does not have, row 2 is kind 5
    // with a name.
    keys(2, {0, 2, 3, 0, 1, 0, 1, 2, 5, 0, 1, 0, 2, 5, 9, 0, 1, 0}, std::string("OTHER") + '\0',
         std::string("Three") + '\0' + "Five" + '\0' + "Call" + '\0');
    ufkeyTabReset();
    ERRClearLastError();
    cycles[2] = [&] {
        lgcClearSeamCalls();
        uint8_t* block = setpfkeys();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(lgcSeamCalls(), std::vector<std::string>{"memStatEvent 6 0"}) << "the stack check is reported";
        EXPECT_EQ(block[0], 3);
        const UfkeyDef* t = ufkeyTable();
        EXPECT_EQ(t[0].type, 2);
        EXPECT_EQ(t[0].number, 3);
        EXPECT_STREQ(reinterpret_cast<const char*>(t[0].label), "Three");
        EXPECT_STREQ(t[2].name, "OTHER");
        EXPECT_EQ(do_ufkey(FK_UFKEY1), 2);
        EXPECT_EQ(do_ufkey(FK_UFKEY1 + 1), 2);
        restorepfkeys(block);
        EXPECT_EQ(ufkeyTable()[0].type, 0);
    };
    lscall(2, 1);
    EXPECT_EQ(cycleCalls(), (std::vector<std::string>{"cycle 2", "cycle 3"}));
    EXPECT_EQ(ERRLastError().number, 189);
    EXPECT_NE(std::string(ERRLastText()).find("E189  2 5"), std::string::npos) << ERRLastText();
}

}  // namespace
}  // namespace kalvo::test
