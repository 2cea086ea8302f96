// The field-map engine over real FCB tables: packed items, the encoding chain, raw regions kept
// across a rewrite, repeated groups, selections, multi-value records, SQL null indicators, the
// walker, and damaged records.
#include "kernel/fsi/fieldmap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fieldmap_test_util.h"
#include "kernel/sql/sql.h"

namespace kalvo::test {
namespace {

using namespace zmlayout;

class FieldMap : public MapLevel {};

TEST_F(FieldMap, PackedItemsHaveTheirForms) {
    std::vector<uint32_t> empties;
    for (int i = 0; i < 40; ++i) empties.push_back(area.text(5));
    const uint32_t t = area.text(100), n = area.number(), w = area.wide(4);
    Program p;
    p.packed().fields(empties).fields({t, n, w}).end();
    FCB* fcb = makeFile(p);
    struct Case {
        std::string text, number, wide, hex;
    } cases[] = {
        {"X", "0", "", "7F 69 01 58"},
        {std::string(64, 'a'), "0", "", "7F 69 80 40 " + hexOf(reinterpret_cast<const unsigned char*>(std::string(64, 'a').data()), 64)},
        {std::string(63, 'b'), "0", "", "7F 69 3F " + hexOf(reinterpret_cast<const unsigned char*>(std::string(63, 'b').data()), 63)},
        {"", "-1234567", "", "7F 6A C3 07 12 34 56 70"},
        {"", "0.05", "AB", "7F 6A 40 FF 50 81 04 00 41 00 42"},
        {"", "0", "", ""},  // trailing empty items are not written
    };
    for (const Case& c : cases) {
        area.set(t, c.text);
        area.setNumber(n, c.number);
        area.setWide(w, c.wide);
        ASSERT_EQ(block(), 0);
        EXPECT_EQ(recordHex(), c.hex) << c.text;
        // And back, into cleared fields.
        area.set(t, "junk");
        area.setNumber(n, "9");
        area.setWide(w, "zz");
        area.set(empties[3], "old");
        ASSERT_EQ(dblock(fcb, false), 0);
        EXPECT_EQ(area.get(t), c.text);
        EXPECT_EQ(area.getNumber(n), c.number);
        EXPECT_EQ(wstrLength(area.wstr(w)), int(c.wide.size()));
        EXPECT_EQ(area.get(empties[3]), "");
    }
}

TEST_F(FieldMap, TheEncodingChainRunsAcrossEncodedFields) {
    unsigned char ab[] = {'A', 'B'};
    uint8_t chain = 0;
    dioScramble(ab, 2, &chain);
    EXPECT_EQ(hexOf(ab, 2), "BE 03");
    EXPECT_EQ(chain, 0x03);
    chain = 0;
    dioUnscramble(ab, 2, &chain);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ab), 2), "AB");

    // Encoded fields in a fixed part and in the packed part read back; plain fields between them
    // stay plain.
    const uint32_t a = area.text(4), b = area.text(3), c = area.text(10), d = area.number();
    Layout l;
    l.add(0, 4);
    l.add(0, 3);
    Program p;
    p.encoded({a}).fields({b}).packed().encoded({c, d}).end();
    FCB* fcb = makeFile(p, l);
    fcb->encseed = 0x5A;
    area.set(a, "AB");
    area.set(b, "pln");
    area.set(c, "");
    area.setNumber(d, "42");
    ASSERT_EQ(block(), 0);
    const std::string stored = recordText();
    EXPECT_EQ(stored.substr(4, 3), "pln");
    EXPECT_NE(stored.substr(0, 4), "AB  ");
    area.set(a, "");
    area.set(b, "");
    area.setNumber(d, "0");
    area.set(c, "x");
    ASSERT_EQ(dblock(fcb, false), 0);
    EXPECT_EQ(area.get(a), "AB");
    EXPECT_EQ(area.get(b), "pln");
    EXPECT_EQ(area.get(c), "");
    EXPECT_EQ(area.getNumber(d), "42");
}

// A fixed part with a skipped region, then a packed part with skipped items.
class RawRegions : public FieldMap {
protected:
    void SetUp() override {
        FieldMap::SetUp();
        a = area.text(4);
        b = area.number();
        c = area.text(10);
        d = area.text(10);
        l.add(0, 4);
        l.add(0, 6);  // the skipped item's entry
        l.add(0x8001, 4, 0, 0);
        Program p;
        p.fields({a}).skip(1, 6).fields({b}).packed().fields({c}).skip(2).fields({d}).end();
        fcb = makeFile(p, l);
    }
    uint32_t a = 0, b = 0, c = 0, d = 0;
    Layout l;
    FCB* fcb = nullptr;
};

TEST_F(RawRegions, ALockedReadAndARewriteKeepTheUnmappedBytes) {
    const std::vector<unsigned char> original =
        fromHex("41414141 524157313233 30303432 0143 025859 61 0144");
    setRecord(original);
    ASSERT_EQ(dblock(fcb, true), 0);
    EXPECT_EQ(area.get(a), "AAAA");
    EXPECT_EQ(area.getNumber(b), "42");
    EXPECT_EQ(area.get(c), "C");
    EXPECT_EQ(area.get(d), "D");
    EXPECT_EQ(level.nextap, reinterpret_cast<char*>(work.data()) + 10) << "6 + 3 raw bytes, even";
    // The function changes what it maps; the rest is rewritten as it was read.
    area.set(a, "ZZ");
    area.setNumber(b, "7");
    area.set(c, "");
    area.set(d, "E");
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(recordHex(), "5A 5A 20 20 52 41 57 31 32 33 30 30 30 37 61 02 58 59 61 01 45");
    // Unchanged fields give the record back byte for byte.
    setRecord(original);
    ASSERT_EQ(dblock(fcb, true), 0);
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(recordHex(), hexOf(original.data(), original.size()));
}

TEST_F(RawRegions, WithoutALockTheUnmappedRegionsAreWrittenEmpty) {
    setRecord(fromHex("41414141 524157313233 30303432 0143 025859 61 0144"));
    ASSERT_EQ(dblock(fcb, false), 0);
    EXPECT_EQ(fcb->rawsav, nullptr);
    EXPECT_EQ(level.nextap, reinterpret_cast<char*>(work.data()));
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(recordHex(), "41 41 41 41 20 20 20 20 20 20 30 30 34 32 01 43 62 01 44");
}

TEST_F(RawRegions, NoRoomForTheRawSaveAreaIsKernelError899) {
    startTrace("kalvo.virtualMachine.trace.level.misc=1\nkalvo.virtualMachine.trace.level.file=1\n");
    setRecord(fromHex("41414141 524157313233 30303432 0143 025859 61 0144"));
    level.sp = level.nextap + 4;
    EXPECT_EQ(dblock(fcb, true), 899);
    EXPECT_EQ(lastError(), 899);
    EXPECT_EQ(fcb->rawsav, nullptr) << "nothing kept that a rewrite could trust";
    EXPECT_EQ(level.nextap, reinterpret_cast<char*>(work.data()));
    thTermThreadLocals();
    EXPECT_EQ(countMatchingLines(myTrace(), "checkSkipTableMem: file CUST: no memory for skip table: 6 bytes reqd, rcdmp (0x)?[0-9a-f]+$"), 1);
}

TEST_F(RawRegions, ShortRecordsAndFullBuffers) {
    // The record ends inside the number: 38; with the short-record flag the text fields take
    // what is left, the number still fails.
    setRecord(fromHex("4141"));
    EXPECT_EQ(dblock(fcb, false), 38);
    files.mapflags |= MAPFLAGS_SHORTRECORD;
    area.set(a, "");
    dblock(fcb, false);
    EXPECT_EQ(area.get(a), "AA");
    files.mapflags = 0;
    // A buffer too small for the record: 37, and the engine stops.
    setRecordCapacity(12);
    area.set(a, "AAAA");
    EXPECT_EQ(block(), 37);
    EXPECT_EQ(lastError(), 37);
}

TEST_F(FieldMap, RepeatedGroupsRewriteDroppedOccurrencesFromTheirVariables) {
    const uint32_t count = area.number(), item = area.text(2, 5);
    Layout l;
    l.add(0x8001, 1, 0, 0);
    l.add(0, 2);
    l.add(0, 2);  // the skipped half of an occurrence
    Program p;
    p.fields({count}).group(count, 5, [&](Program& g) { g.fields({item}).skip(1, 2); }).end();
    FCB* fcb = makeFile(p, l);  // every occurrence has the body's two entries
    setRecordText("5a1r1a2r2a3r3a4r4a5r5");
    ASSERT_EQ(dblock(fcb, true), 0);
    EXPECT_EQ(area.getNumber(count), "5");
    EXPECT_EQ(area.get(item, 4), "a5");
    // Three occurrences are left; the variables of the two dropped ones were changed.
    area.setNumber(count, "3");
    area.set(item, "zz", 3);
    area.set(item, "yy", 4);
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(recordText(), "3a1r1a2r2a3r3zz  yy  ");
}

TEST_F(FieldMap, AnOccurrenceCountAboveTheMaximumIsError181) {
    const uint32_t count = area.number(), item = area.text(1, 5);
    Program p;
    p.packed().fields({count}).group(count, 5, [&](Program& g) { g.fields({item}); }).end();
    makeFile(p);
    area.setNumber(count, "6");
    for (int k = 0; k < 5; ++k) area.set(item, std::string(1, char('a' + k)), k);
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(lastError(), 181);
    EXPECT_EQ(recordHex(), "40 01 60 01 61 01 62 01 63 01 64 01 65");
}

TEST_F(FieldMap, OccurrenceCountsOfTextFieldsAreTheirFirst16Bits) {
    // A double-byte count field gives the bits of its header, never digits past its slot.
    const uint32_t count = area.wide(1), item = area.text(1, 5);
    Program p;
    p.packed().group(count, 5, [&](Program& g) { g.fields({item}); }).end();
    makeFile(p);
    unsigned char* value = area.field(count) + 2;
    const uint16_t two = 2;
    memcpy(value, &two, 2);
    area.set(item, "a", 0);
    area.set(item, "b", 1);
    area.set(item, "c", 2);
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(recordHex(), "01 61 01 62");
}

class Selections : public FieldMap {
protected:
    void SetUp() override {
        FieldMap::SetUp();
        selector = area.text(1);
        valueA = area.text(1);
        valueB = area.text(1);
        x = area.text(2);
        y = area.text(5);
        tail = area.text(3);
        area.set(valueA, "A");
        area.set(valueB, "B");
        // The layout in program order: the selector, the alternatives' entries, then the tail
        // field and a skipped region behind the selection.
        main.add(0, 1);        // selector
        altA = main.add(0, 2); // x
        main.add(0, 3);        // A's skipped region
        altB = main.add(0, 5); // y
        behind = main.add(0, 3); // tail
        main.add(0, 2);        // skipped after the selection
        Program p;
        p.fields({selector})
            .selection(selector,
                       {{valueA, altA, [&](Program& b) { b.fields({x}).skip(1, 3); }},
                        {valueB, altB, [&](Program& b) { b.fields({y}); }}},
                       true, false, behind)
            .fields({tail})
            .skip(1, 2)
            .end();
        fcb = makeFile(p, main);
    }
    uint32_t selector = 0, valueA = 0, valueB = 0, x = 0, y = 0, tail = 0;
    uint32_t altA = 0, altB = 0, behind = 0;
    Layout main;
    FCB* fcb = nullptr;
};

TEST_F(Selections, TheChosenAlternativeMapsTheRegion) {
    setRecordText("Axxrawtttqq");
    ASSERT_EQ(dblock(fcb, true), 0);
    EXPECT_EQ(area.get(x), "xx");
    EXPECT_EQ(area.get(tail), "ttt") << "its layout entry lies behind the alternatives'";
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(recordText(), "Axxrawtttqq");
    // A selector that matches no alternative maps nothing: the tail follows it.
    setRecordText("Ztttqq");
    ASSERT_EQ(dblock(fcb, true), 0);
    EXPECT_EQ(area.get(tail), "ttt");
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(recordText(), "Ztttqq");
}

TEST_F(Selections, RewrittenUnderAnotherAlternativeTheRegionHasNoRawBytes) {
    setRecordText("Axxrawtttqq");
    ASSERT_EQ(dblock(fcb, true), 0);
    area.set(selector, "B");
    area.set(y, "yyy");
    ASSERT_EQ(block(), 0);
    // B's region from its variable; the raw region behind the selection still comes back.
    EXPECT_EQ(recordText(), "Byyy  tttqq");
}

TEST_F(Selections, ASteppedSelectionIsPassedOver) {
    const uint32_t s = area.text(1), v = area.text(1), after = area.text(3);
    Layout l;
    l.add(0, 3);
    Program p;
    p.selection(s, {{v, 0, [&](Program& b) { b.fields({v}); }}}, true, true)
        .fields({after})
        .end();
    FCB* f = makeFile(p, l);
    setRecordText("abc");
    ASSERT_EQ(dblock(f, false), 0);
    EXPECT_EQ(area.get(after), "abc");
}

TEST_F(FieldMap, PackedSelectionsKeepTheirSkippedItemsAndThoseBehindThem) {
    const uint32_t sel = area.text(1), vA = area.text(1), vB = area.text(1), x = area.text(3);
    const uint32_t y = area.text(3), tail = area.text(3);
    area.set(vA, "A");
    area.set(vB, "B");
    Program p;
    p.packed()
        .fields({sel})
        .selection(sel,
                   {{vA, 0, [&](Program& b) { b.fields({x}).skip(1); }},
                    {vB, 0, [&](Program& b) { b.fields({y}); }}},
                   false)
        .fields({tail})
        .skip(1)
        .end();
    FCB* fcb = makeFile(p);
    const std::string original = "01 41 01 78 02 72 72 01 74 03 71 71 71";
    setRecord(fromHex(original));
    ASSERT_EQ(dblock(fcb, true), 0);
    EXPECT_EQ(area.get(x), "x");
    EXPECT_EQ(area.get(tail), "t");
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(recordHex(), original);
    // Under the other alternative its region comes from the variables; the item behind the
    // selection is still the one read.
    area.set(sel, "B");
    area.set(y, "yy");
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(recordHex(), "01 42 02 79 79 01 74 03 71 71 71");
    // A selector that matches no alternative takes no item: the tail's item follows it.
    setRecord(fromHex("01 5A 01 74 03 71 71 71"));
    ASSERT_EQ(dblock(fcb, true), 0);
    EXPECT_EQ(area.get(tail), "t");
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(recordHex(), "01 5A 01 74 03 71 71 71");
}

class MultiValue : public FieldMap {
protected:
    void SetUp() override {
        FieldMap::SetUp();
        k1 = area.text(3);
        k2 = area.text(2);
        v1 = area.text(10);
        inner = area.text(5, 2);
        amount = area.number();
        l.add(0, 3);
        l.add(0, 2);
        l.add(0, 10);
        l.add(0, 5);
        l.add(0x8000, 6, 2, 2);
        Program p;
        p.fields({k1, k2, v1}).nested(2, [&](Program& g) { g.fields({inner}); }).fields({amount}).end();
        fcb = makeFile(p, l);
        fcb->mvlevel = 254;
        fcb->rcb.nkeyfld = 2;
    }
    uint32_t k1 = 0, k2 = 0, v1 = 0, inner = 0, amount = 0;
    Layout l;
    FCB* fcb = nullptr;
};

TEST_F(MultiValue, KeyFieldsComeFromTheKeyAndValuesBetweenDelimiters) {
    setRecord(fromHex("414243 5859 FE 76616C FE 70 FD 71 FE 2D322E35 FE"));
    ASSERT_EQ(dblock(fcb, false), 0);
    EXPECT_EQ(area.get(k1), "ABC");
    EXPECT_EQ(area.get(k2), "XY");
    EXPECT_EQ(area.get(v1), "val");
    EXPECT_EQ(area.get(inner, 0), "p");
    EXPECT_EQ(area.get(inner, 1), "q");
    EXPECT_EQ(area.getNumber(amount), "-2.5");
    // Written back: the key fields at their widths, delimiters of each level, trailing
    // delimiters stripped.
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(recordHex(), "41 42 43 58 59 FE 76 61 6C FE 70 FD 71 FE 2D 32 2E 35");
    // A short key field and missing values read as empty.
    area.set(inner, "old", 1);
    setRecord(fromHex("41 FE 76 FE 70"));
    ASSERT_EQ(dblock(fcb, false), 0);
    EXPECT_EQ(area.get(k1), "A");
    EXPECT_EQ(area.get(k2), "");
    EXPECT_EQ(area.get(v1), "v");
    EXPECT_EQ(area.get(inner, 0), "p");
    EXPECT_EQ(area.get(inner, 1), "");
    EXPECT_EQ(area.getNumber(amount), "0");
}

TEST_F(MultiValue, AccessCodeOneCopiesTheKeyBufferIntoTheRecord) {
    fcb->lsmode[0] = 1;
    ZMStrAssignSz(reinterpret_cast<ZMStr*>(fcb->fkey), "KEY01");
    area.set(v1, "v");
    area.set(inner, "a", 0);
    area.set(inner, "b", 1);
    area.setNumber(amount, "1");
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(recordHex(), "4B 45 59 30 31 FE 76 FE 61 FD 62 FE 31");
    // A key that does not fit the buffer: 37, and nothing of it is written.
    setRecordCapacity(4);
    record()[0] = 0;
    EXPECT_EQ(block(), 37);
    EXPECT_EQ(lastError(), 37);
    EXPECT_EQ(record()[0], 0);
}

TEST_F(MultiValue, AFullBufferIsError37) {
    setRecordCapacity(6);
    setRecord(fromHex("414243 5859 FE"));
    EXPECT_EQ(dblock(fcb, false), 37);
}

TEST_F(FieldMap, PackedItemsMustMeetFieldsOfTheirKind) {
    const uint32_t t = area.text(5), n = area.number(), w = area.wide(3);
    Program p;
    p.packed().fields({t, n, w}).end();
    FCB* fcb = makeFile(p);
    struct Case {
        const char* hex;
        int error;
    } cases[] = {
        {"40 01 10", 35},          // a number item for the text field
        {"01 41 01 42", 36},       // a text item for the number field
        {"01 41 40 01 10 01 43", 35},  // a text item for the double-byte field
        {"05 41 42 43 44 45 40 02 12 81 02 00 41", 0},
    };
    for (const Case& c : cases) {
        ERRClearLastError();
        setRecord(fromHex(c.hex));
        EXPECT_EQ(dblock(fcb, false), c.error) << c.hex;
        EXPECT_EQ(lastError(), c.error) << c.hex;
    }
    EXPECT_EQ(area.get(t), "ABCDE");
    EXPECT_EQ(area.getNumber(n), "12");
}

TEST_F(FieldMap, ALongerTextItemFillsTheFieldToItsCapacity) {
    const uint32_t t = area.text(3), u = area.text(3);
    Program p;
    p.packed().fields({t, u}).end();
    FCB* fcb = makeFile(p);
    setRecord(fromHex("05 41 42 43 44 45 01 46"));
    ASSERT_EQ(dblock(fcb, false), 0);
    EXPECT_EQ(area.get(t), "ABC");
    EXPECT_EQ(area.get(u), "F");
}

// Long-form texts (capacity above 250, their text on the heap): a fixed image of their layout
// width, a packed item of at most 250 bytes; DBLOCK gives a field without a text its text first.
TEST_F(FieldMap, LongTextsRoundTripInFixedAndPackedParts) {
    const uint32_t fixedText = area.longText(300), packedText = area.longText(400);
    Layout l;
    l.add(0, 255);
    Program p;
    p.fields({fixedText}).packed().fields({packedText}).end();
    FCB* fcb = makeFile(p, l);
    setRecordCapacity(600);
    std::string value(200, ' ');
    for (size_t i = 0; i < value.size(); ++i) value[i] = char('a' + i % 26);
    const std::string full(250, 'q');
    struct Case {
        std::string fixedIn, packedIn, fixedOut, packedOut;
        int length;
    } cases[] = {
        {value, full, value, full, 255 + 2 + 250},
        {std::string(280, 'x'), std::string(300, 'p'), std::string(255, 'x'), std::string(250, 'p'),
         255 + 2 + 250},  // cut to the image's width and to the largest packed item
        {std::string(255, 'y'), std::string(64, 'r'), std::string(255, 'y'), std::string(64, 'r'),
         255 + 2 + 64},
        {"", "", "", "", 255},
    };
    for (const Case& c : cases) {
        area.set(fixedText, c.fixedIn);
        area.set(packedText, c.packedIn);
        ASSERT_EQ(block(), 0) << c.packedIn.size();
        ASSERT_EQ(recordLength(), c.length);
        const std::string stored = recordText();
        // The image is blank-padded to its width; read back without the padding.
        EXPECT_EQ(stored.substr(0, 255), c.fixedOut + std::string(255 - c.fixedOut.size(), ' '));
        if (!c.packedOut.empty()) {
            EXPECT_EQ(hexOf(record() + 255, 2), "80 " + hexOf(&record()[256], 1));
            EXPECT_EQ(record()[256], c.packedOut.size());
            EXPECT_EQ(stored.substr(257), c.packedOut);
        }
        // Back into fields that have no text yet (the old blocks stay on the long-text list).
        for (uint32_t d : {fixedText, packedText}) putPointer(area.field(d) + 2 + kLongText, nullptr);
        ASSERT_EQ(dblock(fcb, false), 0);
        EXPECT_EQ(area.get(fixedText), c.fixedOut);
        EXPECT_EQ(area.get(packedText), c.packedOut);
    }
}

TEST_F(FieldMap, ALongTextAtAndPastTheRecordsEnd) {
    const uint32_t head = area.text(4), fixedText = area.longText(300);
    Layout l;
    l.add(0, 4);
    l.add(0, 255);
    Program p;
    p.fields({head, fixedText}).end();
    FCB* fixedFile = makeFile(p, l);
    const std::string all(255, 'L');
    struct Case {
        std::string record;
        bool shortRecords;
        int error;
        std::string value;
    } fixedCases[] = {
        {"HEAD" + all, false, 0, all},                      // ends exactly at the record's end
        {"HEAD" + std::string(100, 'L'), false, 38, ""},   // runs past it
        {"HEAD" + std::string(100, 'L'), true, 0, std::string(100, 'L')},
        {"HEAD", true, 0, ""},                              // missing altogether
    };
    for (const Case& c : fixedCases) {
        files.mapflags = c.shortRecords ? MAPFLAGS_SHORTRECORD : 0;
        area.set(fixedText, "old");
        setRecordText(c.record);
        EXPECT_EQ(dblock(fixedFile, false), c.error) << c.record.size();
        if (c.error == 0) {
            EXPECT_EQ(area.get(fixedText), c.value) << c.record.size();
        }
    }
    files.mapflags = 0;

    const uint32_t packedText = area.longText(400), after = area.text(5);
    Program q;
    q.packed().fields({packedText, after}).end();
    FCB* packedFile = makeFile(q);
    auto item = [](int declared, int present) {
        std::vector<unsigned char> bytes = {0x80, static_cast<unsigned char>(declared)};
        bytes.insert(bytes.end(), size_t(present), 'P');
        return bytes;
    };
    struct PackedCase {
        std::vector<unsigned char> record;
        bool shortRecords;
        int error;
        std::string value;
    } packedCases[] = {
        {item(250, 250), false, 0, std::string(250, 'P')},  // the last item, to the last byte
        {item(250, 100), false, 38, ""},                     // declared longer than the record
        {item(250, 100), true, 0, std::string(100, 'P')},    // the short-record flag takes the rest
        {item(250, 0), true, 38, ""},                        // nothing of it but its head
        {{}, false, 0, ""},                                  // missing: empty
    };
    for (const PackedCase& c : packedCases) {
        files.mapflags = c.shortRecords ? MAPFLAGS_SHORTRECORD : 0;
        area.set(packedText, "old");
        area.set(after, "old");
        setRecord(c.record);
        EXPECT_EQ(dblock(packedFile, false), c.error) << c.record.size();
        EXPECT_EQ(area.get(packedText), c.value) << c.record.size();
        EXPECT_EQ(area.get(after), "") << c.record.size();
    }
    files.mapflags = 0;
}

TEST_F(FieldMap, DamagedPackedRecordsNeverReadPastTheirEnd) {
    const uint32_t t = area.text(20), n = area.number(), u = area.text(20);
    Program p;
    p.packed().fields({t, n}).skip(2).fields({u}).end();
    FCB* fcb = makeFile(p);
    const char* damaged[] = {
        "10 41 42",        // a text longer than the record
        "80",              // a long text without its length
        "80 FA 41",        // a long text running past the end
        "45 07 12",        // a number running past the end
        "41",              // a number without its exponent
        "60 01 41",        // an empty run of no items
        "A5 01 41",        // no item begins so
        "01 41 43 07 12 34 56 78 81",  // a double-byte item without its count
        "01 41 40 01 10 90 01",        // a bad byte in the skipped items
    };
    for (const char* hex : damaged) {
        ERRClearLastError();
        setRecord(fromHex(hex));
        EXPECT_EQ(dblock(fcb, true), 38) << hex;
    }
    // Random bytes: every outcome is an error code or success, never a read beyond the record.
    std::mt19937 random(34);
    for (int round = 0; round < 500; ++round) {
        std::vector<unsigned char> bytes(1 + random() % 12);
        for (auto& b : bytes) b = static_cast<unsigned char>(random());
        setRecord(bytes);
        const int r = dblock(fcb, true);
        EXPECT_TRUE(r == 0 || r == 35 || r == 36 || r == 38) << hexOf(bytes.data(), bytes.size());
        level.nextap = reinterpret_cast<char*>(work.data());
    }
}

TEST_F(FieldMap, TheWalkerFindsClearsAndListsFields) {
    const uint32_t a = area.text(3), b = area.number(22, 1, 0, 0x80), kept = area.text(3, 1, 0x10);
    const uint32_t status = area.text(2, 1, 0x04), g = area.text(1, 3), foreign = area.text(1);
    const uint32_t count = area.number();
    Layout l;
    l.add(0, 3);
    Program p;
    p.fields({a}).skip(2, 6).fields({b, kept, status}).packed()
        .group(count, 3, [&](Program& body) { body.fields({g}); }).end();
    makeFile(p, l);
    EXPECT_EQ(dioFieldPos(a), 0);
    EXPECT_EQ(dioFieldPos(b), 3) << "two skipped items before it";
    EXPECT_EQ(dioFieldPos(status), 5);
    EXPECT_EQ(dioFieldPos(g), 6);
    EXPECT_EQ(dioFieldPos(foreign), -1);

    area.set(a, "aaa");
    area.setNumber(b, "5");
    area.set(kept, "kkk");
    for (int k = 0; k < 3; ++k) area.set(g, "x", k);
    level.curfil = 1;
    dioClearFields();
    EXPECT_EQ(area.get(a), "");
    EXPECT_EQ(area.getNumber(b), "0");
    EXPECT_TRUE(fieldIsNull(area.field(b))) << "a nullable field is marked null";
    EXPECT_FALSE(fieldIsNull(area.field(a)));
    EXPECT_EQ(area.get(kept), "kkk");
    EXPECT_EQ(area.field(status)[2], 1) << "the status field gets the file index";
    for (int k = 0; k < 3; ++k) EXPECT_EQ(area.get(g, k), "") << k;

    std::vector<std::string> listed;
    dioListFields(fcbAt(1)->fmap, [](void* c, uint32_t d, int occurrence, int ordinal) {
        static_cast<std::vector<std::string>*>(c)->push_back(
            std::to_string(d) + "/" + std::to_string(occurrence) + "/" + std::to_string(ordinal));
    }, &listed);
    ASSERT_EQ(listed.size(), 7u);
    EXPECT_EQ(listed[0], std::to_string(a) + "/0/0");
    EXPECT_EQ(listed[6], std::to_string(g) + "/2/8");
}

// SQL files: columns numbered in program order; the null indicators decide.
struct ColumnLog {
    std::vector<std::string> calls;
    std::vector<int> nullColumns;
};
ColumnLog* gColumns = nullptr;

TEST_F(FieldMap, SqlFilesFollowTheColumnsNullIndicators) {
    ColumnLog log;
    gColumns = &log;
    SqlSeam seam;
    seam.colIsNull = [](int c) {
        for (int n : gColumns->nullColumns) if (n == c) return true;
        return false;
    };
    seam.colSetNull = [](int c, bool nullable) {
        gColumns->calls.push_back("null " + std::to_string(c) + (nullable ? " nullable" : ""));
    };
    seam.colSetNotNull = [](int c) { gColumns->calls.push_back("value " + std::to_string(c)); };
    const SqlSeam old = qgSqlBind(seam);

    const uint32_t a = area.text(3), b = area.number(22, 1, 0, 0x80), status = area.text(2, 1, 0x04);
    Layout l;
    l.add(0, 3);
    l.add(0x8008, 15, 0, 1);
    l.add(0, 2);
    Program p;
    p.fields({a, b, status}).end();
    FCB* fcb = makeFile(p, l);
    fcb->rcb.ftype = 8;
    std::vector<unsigned char> bytes = {'a', 'b', 'c'};
    const double five = 5;
    bytes.resize(11);
    memcpy(bytes.data() + 3, &five, 8);
    bytes.push_back(' ');
    bytes.push_back(' ');
    setRecord(bytes);
    log.nullColumns = {1};
    area.setNumber(b, "9");
    ASSERT_EQ(dblock(fcb, false), 0);
    EXPECT_EQ(area.get(a), "abc");
    EXPECT_EQ(area.getNumber(b), "0");
    EXPECT_TRUE(fieldIsNull(area.field(b)));
    EXPECT_EQ(area.field(status)[2], 1);
    EXPECT_EQ(area.field(status)[3], 1) << "its column had a value";
    log.nullColumns = {0, 1, 2};
    ASSERT_EQ(dblock(fcb, false), 0);
    EXPECT_EQ(area.field(status)[3], 0);
    // Writing: a null field only sets its column null; the others are converted.
    ASSERT_EQ(block(), 0);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"null 0", "null 1 nullable"}));
    qgSqlBind(old);
    gColumns = nullptr;
}

}  // namespace
}  // namespace kalvo::test
