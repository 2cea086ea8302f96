// LS level records, the dynamic system variables, variable references and the level's small
// utilities over one test level (tests/support/lgcharness.h).
#include <gtest/gtest.h>

#include <string>

#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/varslots.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/trace_test_util.h"
#include "tests/support/lgcharness.h"

namespace {

using namespace zmlayout;

// Takes the length from the string's own header and copies that many bytes, so the result stays
// usable when the level later reuses the storage.
std::string textOf(const unsigned char* value) {
    const ZMStr* s = reinterpret_cast<const ZMStr*>(value);
    return std::string(strText(s), size_t(strLength(s)));
}

// ---- LS level records -----------------------------------------------------------------------

class LsRecords : public kalvo::test::TraceTest {
protected:
    // The trace starts after the harness made its session structure.
    void traceOn() {
        startTrace("kalvo.virtualMachine.trace.level.misc=1\nkalvo.virtualMachine.trace.level.gui=15\nkalvo.virtualMachine.trace.level.memAlloc=15\n"
                   "kalvo.virtualMachine.trace.level.stack=15\n");
    }
    // A mark at the very end of the trace gives an empty string. The size check also keeps substr
    // from throwing when the trace is shorter than the mark.
    std::string traceSince(size_t mark) const {
        const std::string t = myTrace();
        return t.size() > mark ? t.substr(mark) : "";
    }
};

// Two records are allocated in a row to show both costs. The first starts from an sp ending in 8,
// so it takes 8 alignment bytes plus the 480-byte record, 488 in all; the second starts aligned
// and takes 480. The lslsv links then lead back from the newest record to the one that was current
// before the test.
TEST_F(LsRecords, TheRecordIsAlignedTo16BelowSp) {
    lgctest::Harness h;
    traceOn();
    fnl& f = h.level();
    const uintptr_t top = (reinterpret_cast<uintptr_t>(f.sp) & ~uintptr_t(15)) - 4096 + 8;  // ends in 8
    f.sp = reinterpret_cast<char*>(top);
    void* before = f.lsl;
    ASSERT_EQ(alclcl(), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f.sp), top - 488);
    EXPECT_EQ(f.lsl, static_cast<void*>(f.sp));
    EXPECT_EQ(static_cast<LSL*>(f.lsl)->lslsv, before);
    ASSERT_EQ(alclcl(), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f.sp), top - 488 - 480);
    EXPECT_EQ(static_cast<LSL*>(f.lsl)->lslsv->lslsv, before) << "two steps back: the record before both";
    const std::string t = myTrace();
    EXPECT_NE(t.find("alclcl: entered with (pGS->fnl).sp = "), std::string::npos) << t;
    EXPECT_NE(t.find("after align down of 8\n"), std::string::npos) << t;
}

TEST_F(LsRecords, RoomBetweenNextapAndSpDecides) {
    struct Case {
        long gap;
        int result;
        bool lowTrace;
    };
    // The gap is the space between nextap and sp before the 480-byte record is taken. 545 leaves
    // 65 bytes and succeeds, while 544 leaves 64 and is refused. The low-memory trace appears for
    // 794, which leaves 314, but no longer for 795, which leaves 315.
    const Case cases[] = {{794, 0, true}, {545, 0, true}, {544, -1, false}, {795, 0, false}};
    lgctest::Harness h;
    traceOn();
    fnl& f = h.level();
    // Aligned beforehand, so that no alignment bytes come off the gap and the limits hold to the
    // byte.
    char* const top = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(f.sp) & ~uintptr_t(15));
    void* const first = f.lsl;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        // sp and lsl go back to their starting values because a successful case moves both.
        f.sp = top;
        f.lsl = first;
        f.nextap = f.sp - c.gap;
        // With every bit on, whatever alclcl clears becomes visible: 304 to 351 must go off while
        // the neighbours 303 and 352 stay on. The error bit is then cleared by hand, so that
        // finding it on after a refusal proves alclcl set it.
        memset(f.bits, 0xFF, sizeof f.bits);
        fnlSetBit(f, SB_ERROR, false);
        void* before = f.lsl;
        char* sp = f.sp;
        const size_t mark = myTrace().size();
        EXPECT_EQ(alclcl(), c.result);
        if (c.result < 0) {
            EXPECT_TRUE(fnlBit(f, SB_ERROR));
            EXPECT_EQ(f.lsl, before);
            EXPECT_EQ(f.sp, sp);
        } else {
            EXPECT_FALSE(fnlBit(f, SB_ERROR)) << "the caller's error bit comes back";
            for (int n = 304; n <= 351; ++n) EXPECT_FALSE(fnlBit(f, n)) << n;
            EXPECT_TRUE(fnlBit(f, 303));
            EXPECT_TRUE(fnlBit(f, 352));
            const auto* r = reinterpret_cast<const unsigned char*>(f.lsl);
            for (int i = 0; i < 480; ++i) {
                // These eight bytes hold the link to the previous record, the one part of a new
                // record that is not zero.
                if (i >= 8 && i < 16) continue;  // lslsv
                ASSERT_EQ(r[i], 0) << i;
            }
        }
        const std::string t = traceSince(mark);
        EXPECT_EQ(t.find("low on memory") != std::string::npos, c.lowTrace) << t;
    }
}

// ---- dynamic system variables ----------------------------------------------------------------

time_t tClock = 1000;
// A step of 61 seconds puts two successive reads in different minutes, for example 1061 and 1122,
// so a time text without seconds still changes.
time_t tick() { return tClock += 61; }

// sysvaddr leaves its result in the current level's curopnd, so a harness must be alive before
// this is called.
std::string dynamicText(int number) {
    sysvaddr(number);
    return textOf(currentFnl()->curopnd);
}
int dynamicNumber(int number) {
    sysvaddr(number);
    return Ntoi(reinterpret_cast<const ZMNum*>(currentFnl()->curopnd));
}

TEST(DynamicVariables, DateAndTimeReadTheClockAtEveryRead) {
    lgctest::Harness h;
    sessionSeams().now = tick;
    const std::string first = dynamicText(1);
    const std::string second = dynamicText(1);
    EXPECT_EQ(first.size(), 6u);
    EXPECT_NE(first, second) << "a minute passes between the reads";
    const time_t before = tClock;
    // Two reads may well give the same date, so the test watches whether the clock advanced
    // instead of comparing texts.
    sysvaddr(0);
    EXPECT_GT(tClock, before) << "@DATE reads the clock too";
    // Unhooks the test clock, so that later tests do not read times from tick.
    sessionSeams().now = nullptr;
}

TEST(DynamicVariables, ModesSwitchesAndFiles) {
    lgctest::Harness h;
    fnl& f = h.level();
    auto* record = reinterpret_cast<unsigned char*>(f.lsl);
    const char letters[] = "ACDL";
    for (int mode = 0; mode < 4; ++mode) {
        record[104] = static_cast<unsigned char>(mode);
        fnlSetBit(f, 308, false);
        EXPECT_EQ(dynamicText(2), std::string(1, letters[mode]));
        EXPECT_EQ(dynamicText(8), std::string(1, letters[mode]));
        fnlSetBit(f, 308, true);
        EXPECT_EQ(dynamicText(8), std::string(1, letters[mode]) + "I");
    }
    struct Bit {
        int number;
        int bit;
    };
    // Both variables mirror one level bit each, as Y when it is on and as an empty string when it
    // is off.
    for (const Bit b : {Bit{7, 350}, Bit{14, 351}}) {
        fnlSetBit(f, b.bit, false);
        EXPECT_EQ(dynamicText(b.number), "");
        fnlSetBit(f, b.bit, true);
        EXPECT_EQ(dynamicText(b.number), "Y");
    }
    f.curfld = 12;
    EXPECT_EQ(dynamicNumber(3), 12);
    h.lsl()->curls = 4;
    EXPECT_EQ(dynamicNumber(5), 4);

    // @CUR_FL: the file's place in the current LS spec's files while an event runs.
    Lscb cb{};
    cb.primaryFile = 3;
    cb.fileByte2 = 6;
    void* const keptSpec = f.lsspec;
    f.lsspec = &cb;
    // Places count from 1 at primaryFile, so file 4 in a spec whose files start at 3 is place 4 -
    // 3 + 1 = 2. The result is 0 while bit 342 is off.
    f.curfil = 4;
    fnlSetBit(f, 342, false);
    EXPECT_EQ(dynamicNumber(6), 0);
    fnlSetBit(f, 342, true);
    EXPECT_EQ(dynamicNumber(6), 2);
    cb.primaryFile = 0;
    EXPECT_EQ(dynamicNumber(6), 0) << "an LS without files";
    f.lsspec = nullptr;
    EXPECT_EQ(dynamicNumber(6), 0) << "no LS spec";
    // cb is destroyed before the harness, so the level must not be left pointing at it.
    f.lsspec = keptSpec;
}

// Comparing addresses rather than texts shows that curopnd points at the live work string; a later
// change to that string is seen through curopnd as well.
TEST(DynamicVariables, TheWorkStringsAreNotCopied) {
    lgctest::Harness h;
    sysvaddr(10);
    EXPECT_EQ(h.level().curopnd, reinterpret_cast<unsigned char*>(lstrSacc()));
    sysvaddr(11);
    EXPECT_EQ(h.level().curopnd, reinterpret_cast<unsigned char*>(lstrInput()));
    sysvaddr(SV_SCOM10);
    EXPECT_EQ(h.level().curopnd, reinterpret_cast<unsigned char*>(sysVarStr(SV_SCOM10)));
}

// ---- references ----------------------------------------------------------------------------

TEST(VariableReferences, SubscriptsComeFromTheReferenceStream) {
    lgctest::Harness h;
    ASSERT_TRUE(h.load(".array A num 4 3\n.var K num 4\n.var S str 8\n"));
    fnl& f = h.level();
    const lgcasm::Var* a = nullptr;
    const lgcasm::Var* k = nullptr;
    const lgcasm::Var* s = nullptr;
    // The conditional picks which pointer is assigned, and any name other than A or K lands in s.
    for (const lgcasm::Var& v : h.program().vars) (v.name == "A" ? a : v.name == "K" ? k : s) = &v;
    unsigned char* first = h.value("A");
    // The 16-bit count six bytes before the first element is in units of two bytes, hence the
    // doubling.
    const size_t stride = 2 * size_t(getUint16(first - 6));
    // The first word names K as the subscript; the second is the bare reference bit, which stands
    // for no subscript.
    uint32_t stream[2] = {uint32_t(k->word), kLgcRef};
    struct Case {
        int subscript;
        ptrdiff_t element;  // -1 the array itself after error 15
    };
    // Subscripts start at 1, so 3 selects the element two strides in. 0 and 4 fall outside the
    // three elements: they raise error 15 and yield the array's own address, with the stream word
    // consumed all the same.
    for (const Case c : {Case{1, 0}, Case{3, 2}, Case{0, -1}, Case{4, -1}}) {
        SCOPED_TRACE(c.subscript);
        h.errors().clear();
        h.setNum("K", std::to_string(c.subscript));
        // varaddr moves refptr past the word it reads, so the stream is rewound for every case.
        f.refptr = stream;
        unsigned char* slot = varaddr(kLgcRef | uint32_t(a->word));
        EXPECT_EQ(f.refptr, stream + 1);
        if (c.element < 0) {
            EXPECT_EQ(slot, first - 2);
            EXPECT_EQ(h.errorNumbers(), std::vector<int>{15});
        } else {
            EXPECT_EQ(slot, first + size_t(c.element) * stride - 2);
            EXPECT_TRUE(h.errors().empty());
        }
    }
    f.refptr = stream + 1;
    EXPECT_EQ(varaddr(kLgcRef | uint32_t(a->word)), first - 2) << "bit 31 alone: the array";
    EXPECT_EQ(varaddr(uint32_t(s->word)), h.value("S") - 2);
    EXPECT_EQ(varslot(uint32_t(s->word) - 1), h.value("S")) << "a slot displacement: its header's word";
    EXPECT_EQ(f.curtype, h.header("S"));
}

// ---- slots and utilities --------------------------------------------------------------------

TEST(LevelUtilities, SlotSizesAndPrintLines) {
    EXPECT_EQ(numberSlotSize(5), 10);
    EXPECT_EQ(wideSlotSize(5), 14);
    lgctest::Harness h;
    fnlSetBit(h.level(), 248, true);
    ASSERT_EQ(rptLineBufs(2), 0);
    const RptLineBuffers& r = rptLineBuffers();
    // The block is one leading byte, holding the width 2, followed by three lines of 2048 * 2 =
    // 4096 bytes: 1 + 3 * 4096 = 12289. Width 3 gives 3 * 6144 + 1 in the same way.
    EXPECT_EQ(r.size, 12289);
    EXPECT_EQ(r.block[0], 2);
    EXPECT_EQ(r.lines[1] - r.lines[0], 4096);
    EXPECT_EQ(r.lines[2] - r.lines[1], 4096);
    EXPECT_EQ(r.block + r.size - r.lines[2], 4096 + 1 - 1);
    EXPECT_EQ(r.limit, 2047);
    unsigned char* block = r.block;
    ASSERT_EQ(rptLineBufs(1), 0);
    EXPECT_EQ(rptLineBuffers().block, block) << "a block for 2 bytes serves 1";
    ASSERT_EQ(rptLineBufs(3), 0);
    EXPECT_EQ(rptLineBuffers().size, 6144 * 3 + 1);
    // The old block is released first, so the null pointer checked below shows that the call with
    // bit 266 on allocated nothing, although it still returns 0.
    rptLineBufsFree();
    fnlSetBit(h.level(), 266, true);
    ASSERT_EQ(rptLineBufs(2), 0);
    EXPECT_EQ(rptLineBuffers().block, nullptr) << "report functions have their own";
}

TEST(LevelUtilities, ASlotBelowTheDataAreaIsError903) {
    lgctest::Harness h;
    fnl& f = h.level();
    // Puts the free pointer 64 bytes below the start of the data area, which alcnumvar must
    // refuse.
    f.varalcp = f.datap - 64;
    int32_t offsets[4] = {};
    f.voffp = offsets;
    // Turns the outcome into a value: a LevelJump becomes its kind and number, and a normal return
    // becomes returned(), so a missing error fails the comparison. The JumpPoint has to be in
    // place before alcnumvar runs.
    const lgctest::Exit e = [&] {
        try {
            JumpPoint abortPoint(LevelJump::kAbort);
            alcnumvar(5, 0);
        } catch (const LevelJump& j) {
            return lgctest::jumped(j.kind, j.value);
        }
        return lgctest::returned();
    }();
    EXPECT_EQ(e, lgctest::jumped(LevelJump::kAbort, 1)) << lgctest::describe(e);
    // The free pointer returns to the end of the program's data, rounded up to an even offset: a
    // datalen of 7 gives 8, and 8 stays 8.
    EXPECT_EQ(f.varalcp, f.datap + ((h.session()->vars.datalen + 1) & ~1)) << "the area's free pointer reset";
}

TEST(LevelUtilities, StringHelpers) {
    ZMStrBuffer<6> s;
    ZMStrAssignSz(s.get(), "AB");
    char buffer[6];
    strpadcpy(s.get(), buffer);
    // The length is passed explicitly because the padded copy fills all six bytes and leaves no
    // room for a terminator.
    EXPECT_EQ(std::string(buffer, 6), "AB    ");
    zmstrFill("XYZUVW", s.get());
    EXPECT_EQ(textOf(reinterpret_cast<unsigned char*>(s.get())), "XYZUVW");
    // 0 means a match. The compare covers the three bytes given, so the UVW that follows in the
    // string does not count.
    EXPECT_EQ(zmstrEqualPadded("XYZ", 3, s.get()), 0);
    EXPECT_NE(zmstrEqualPadded("XYA", 3, s.get()), 0);
    GenBlock second{nullptr, 15000};
    GenBlock first{&second, 4000};
    // Free space is summed along the chain, with 16000 as the full size of a block: 16000 - 4000
    // plus 16000 - 15000.
    EXPECT_EQ(genFreeSpace(&first), 12000 + 1000);
    lgctest::Harness h;
    h.level().nvars = 5;
    GenTempSymbol t{1, 40};
    tmpRelease(&t);
    EXPECT_EQ(t.inUse, 0);
    EXPECT_EQ(t.offset, 0);
    EXPECT_EQ(h.level().nvars, 4);
    // Releasing twice must not lower nvars again, or the level's count would drift below the
    // symbols really in use.
    tmpRelease(&t);
    EXPECT_EQ(h.level().nvars, 4) << "a symbol not in use is left";
}

}  // namespace
