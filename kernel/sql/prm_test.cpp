// Parameter headers over file ORD (keys K1 CHAR(3), K2 CHAR(4)): key blocks, aligned ranges, the
// comparison that decides between reuse, rebinding and new SQL, and copies.
#include "kernel/sql/prm.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "kernel/base/env.h"
#include "kernel/base/fnl.h"
#include "kernel/sql/sql_test_util.h"
#include "platform/eventlog/eventlog.h"
#include "tests/support/fieldmap_builders.h"

namespace kalvo::test {
namespace {

class PrmTest : public SqlBaseTest {};

// ORDDEF's table and one file instance of it, made by hand: K1, K2 (keys), C3, C4.
struct Ord {
    // One table, one file instance and two statements over that instance. The tests use the second
    // statement where two headers must differ by their statement.
    FIB* fib = nullptr;
    FInst* finst = nullptr;
    Stm* stm = nullptr;
    Stm* other = nullptr;
    // The type of K2 can be chosen so that one test can have a numeric key column.
    explicit Ord(int32_t secondType = SQLTYPE_CHAR) {
        SqlTab* tab = qgSqlTabAlloc("ORDDEF", 6, 4);
        // Each insert hands back the table to go on with, so the pointer is taken over every time.
        tab = qgSqlTabInsCol(tab, "K1", SQLTYPE_CHAR, 3);
        tab = qgSqlTabInsCol(tab, "K2", secondType, 4);
        tab = qgSqlTabInsCol(tab, "C3", SQLTYPE_CHAR, 2);
        tab = qgSqlTabInsCol(tab, "C4", SQLTYPE_CHAR, 5);
        const uint64_t stamp[2] = {1, 2};
        fib = qgFibAlloc(tab, 1, stamp);
        SmartQ* q = SmartQ_Create(SmartQCreateArgs{qgFInstProc, fib, 0, 0, 0});
        qgFibDefQ(fib, FIBQ_FINST, q);
        // The references stand at the end of the instance, so the item is sized as the part before
        // ColRefs plus four entries.
        SmartQItem* item = SmartQ_ItemCreate(q, offsetof(FInst, ColRefs) + 4 * sizeof(FInstRef));
        finst = static_cast<FInst*>(SmartQ_ItemData(item));
        finst->pFib = fib;
        finst->nKeys = 2;
        finst->nRefs = 4;
        // The sum of the column lengths: 3 + 4 + 2 + 5.
        finst->nRecLen = 14;
        // Pairs of table column and record offset. Each offset is the sum of the lengths before
        // it: 0, 3, 3 + 4 = 7, 7 + 2 = 9.
        const FInstRef refs[4] = {{0, 0}, {1, 3}, {2, 7}, {3, 9}};
        memcpy(finst->ColRefs, refs, sizeof refs);
        stm = qgStmStd(finst, 0);
        other = qgStmStd(finst, 1);
    }
};

// A made-up address: the header functions store, compare and print the connection pointer but do
// not follow it. The tests of the parameter blocks use a connection of the fake driver instead.
DbApi* const kConnection = reinterpret_cast<DbApi*>(uintptr_t(0x100));

// Each case gives one key to qgPrmPreKeys and checks how far it reaches: columns covered, the
// column it ends in, the length left after trimming and whether a high key was made.
TEST_F(PrmTest, KeyBlocksFollowTheGivenKey) {
    struct Case {
        const char* what;
        std::string key;
        int16_t length;
        int16_t cmd;
        uint32_t access;
        // From here on the fields are expected results: the columns wholly covered, and the column
        // the key ends in or -1.
        int16_t keyCols, prtKey;
        // Expects both the high key flag and the range flag, which are set together.
        bool high;
        int16_t keyLen;
    };
    const std::string k = "ABC1234";
    // The two cases of 3 bytes differ only in FACCESS_FIRST: the key ends exactly before K2, and
    // that flag alone makes K2 the open column and so a range. The case with FACCESS_ONE has the
    // same open column as the first one but gets no high key.
    const Case cases[] = {
        {"5 bytes, FIRST", k, 5, PRM_SELECT, FACCESS_FIRST, 1, 1, true, 5},
        {"5 bytes, ONE", k, 5, PRM_SELECT, FACCESS_ONE, 1, 1, false, 5},
        {"3 bytes, FIRST", k, 3, PRM_SELECT, FACCESS_FIRST, 1, 1, true, 3},
        {"3 bytes", k, 3, PRM_SELECT, 0, 1, -1, false, 3},
        {"2 bytes", k, 2, PRM_SELECT, 0, 0, 0, true, 2},
        {"7 bytes", k, 7, PRM_SELECT, 0, 2, -1, false, 7},
        {"9 bytes", k + "xy", 9, PRM_SELECT, 0, 2, -1, false, 9},
        {"whole key", k, -1, PRM_SELECT, 0, 2, -1, false, -1},
        {"trailing zero bytes", std::string("AB\0\0\0", 5), 5, PRM_SELECT, 0, 0, 0, true, 2},
    };
    inThread([&] {
        Ord ord;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            PRM prm;
            qgPrmInit(&prm, c.cmd, c.access, ord.stm, kConnection);
            // data() with a separate length, because one of the keys contains zero bytes.
            const auto* key = reinterpret_cast<const unsigned char*>(c.key.data());
            ASSERT_EQ(statusOf([&] { qgPrmPreKeys(&prm, key, c.length); }), 0);
            EXPECT_EQ(prm.LoKey.nKeys, 2);
            EXPECT_EQ(prm.LoKey.nKeyCols, c.keyCols);
            EXPECT_EQ(prm.LoKey.nPrtKey, c.prtKey);
            EXPECT_EQ(prm.LoKey.nKeyLen, c.keyLen);
            EXPECT_TRUE(prm.fStat & PARAMSTAT_KEYS);
            EXPECT_EQ((prm.fStat & PARAMSTAT_HIKEYS) != 0, c.high);
            EXPECT_EQ((prm.fAccess & FACCESS_RANGE) != 0, c.high);
            // Low and high key are the same 5 bytes, so K1 (end 3) lies in the common part and K2
            // (end 7) does not: one fixed column.
            if (c.high && c.length == 5 && c.access == FACCESS_FIRST) {
                EXPECT_EQ(prm.LoKey.nFxKey, 1);
                EXPECT_EQ(prm.HiKey.nFxKey, 1);
            }
        }
        // A shift's key block ends inside the last key column.
        PRM shift;
        qgPrmInit(&shift, PRM_SHIFT, 0, ord.stm, kConnection);
        qgPrmPreKeys(&shift, reinterpret_cast<const unsigned char*>(k.data()), 5);
        EXPECT_EQ(shift.ShiftKey.nKeyCols, 1);
        EXPECT_EQ(shift.ShiftKey.nPrtKey, 2);
        // The shift branch fills ShiftKey and does not go on to the high key.
        EXPECT_FALSE(shift.fStat & PARAMSTAT_HIKEYS);
    });
}

// Covers the special alignment of a sequential read from the first record, and the refusal of two
// blocks with different key counts.
TEST_F(PrmTest, AlignedRangesAndForeignKeyBlocks) {
    inThread([] {
        Ord ord;
        PRM prm;
        const auto* key = reinterpret_cast<const unsigned char*>("ABC1234");
        qgPrmInit(&prm, PRM_SELECT, FACCESS_FIRST | FACCESS_FSEQ, ord.stm, kConnection);
        // The low key is set up directly, so that the high key and the alignment are one separate
        // step whose status can be checked.
        qgPrmSetupKeys(&prm, &prm.LoKey, key, 5);
        ASSERT_EQ(statusOf([&] { qgPrmPreHiKeys(&prm, key, 5); }), 0);
        // Both keys were given with 5 bytes. The low one is lengthened to the key's end, 3 + 4 =
        // 7, and the high one cut to the offset of K2, 3.
        EXPECT_EQ(prm.LoKey.nKeyLen, 7);
        EXPECT_EQ(prm.HiKey.nKeyLen, 3);
        EXPECT_EQ(prm.LoKey.nFxKey, 1);
        EXPECT_EQ(prm.HiKey.nFxKey, 1);
        EXPECT_EQ(prm.LoKey.nKeyCols, 1);
        EXPECT_EQ(prm.HiKey.nKeyCols, 1);
        EXPECT_EQ(prm.LoKey.nPrtKey, 1);
        // The high key now ends on a column boundary, so it has no open column, while the low key
        // keeps K2 (index 1) as its open one.
        EXPECT_EQ(prm.HiKey.nPrtKey, -1);
        // Blocks of another key cannot be aligned.
        KeyBlk other = prm.HiKey;
        // Three key columns against the low block's two is enough for the exception; the reference
        // lists are still the same.
        other.nKeys = 3;
        EXPECT_EQ(statusOf([&] {
                      qgPrmAlignKeys(&prm.LoKey, &other, qgStmSqlTab(ord.stm), prm.fAccess);
                  }),
                  QGRC_AFXERROR);
    });
}

// Starts from one select and changes one thing at a time, so each answer shows what that single
// change costs: 0 for reuse, 4 for input, 8 for output, 2 for a new command.
TEST_F(PrmTest, TheComparisonSeparatesNewSqlFromRebinding) {
    inThread(15, "", [] {
        Ord ord;
        // Both records hold the same zeros: references are compared by address, so a second buffer
        // counts as a change although its contents are equal.
        unsigned char recordA[14] = {}, recordB[14] = {};
        int16_t indA[4] = {}, indB[4] = {};
        // The keys differ in their third byte, inside K1; their length and layout are the same,
        // which leaves a change of values.
        const unsigned char keyA[] = "ABC1234";
        const unsigned char keyB[] = "ABD1234";
        auto select = [&](uint32_t access, const unsigned char* key, unsigned char* record,
                          int16_t* ind, Stm* stm) {
            PRM p;
            qgPrmInit(&p, PRM_SELECT, access, stm, kConnection);
            qgPrmPreRefs(&p, record, ind);
            // All 7 bytes are given and the last is not zero, so both columns are covered and no
            // access flag turns the select into a range.
            qgPrmPreKeys(&p, key, 7);
            return p;
        };
        const PRM base = select(FACCESS_ONE, keyA, recordA, indA, ord.stm);
        // These four flags and FACCESS_ONE of the base lie outside FACCESS_PARSE, so the same SQL
        // text serves all of them.
        for (uint32_t access : {FACCESS_FIRST, FACCESS_NEXT, FACCESS_BROWSE, FACCESS_FROMCUR}) {
            SCOPED_TRACE(access);
            const PRM p = select(access, keyA, recordA, indA, ord.stm);
            EXPECT_EQ(qgPrmCmp(&base, &p), 0);
        }
        PRM p = select(FACCESS_ONE, keyB, recordA, indA, ord.stm);
        EXPECT_EQ(qgPrmCmp(&base, &p), 4);
        p = select(FACCESS_ONE, keyA, recordB, indB, ord.stm);
        EXPECT_EQ(qgPrmCmp(&base, &p), 8);
        p = select(FACCESS_ONE, keyB, recordB, indB, ord.stm);
        // Both changes at once: 4 for the key and 8 for the record buffer.
        EXPECT_EQ(qgPrmCmp(&base, &p), 12);
        // The same key bytes at another address are the same values.
        unsigned char copy[8];
        memcpy(copy, keyA, sizeof copy);
        p = select(FACCESS_ONE, copy, recordA, indA, ord.stm);
        EXPECT_EQ(qgPrmCmp(&base, &p), 0);
        // The lock flag belongs to FACCESS_PARSE, so it asks for new text though keys and buffers
        // are unchanged.
        p = select(FACCESS_ONE | FACCESS_LOCK, keyA, recordA, indA, ord.stm);
        EXPECT_EQ(qgPrmCmp(&base, &p), 2);
        // Same table and instance, but the other statement: the header comparison fails before
        // keys or buffers are looked at.
        p = select(FACCESS_ONE, keyA, recordA, indA, ord.other);
        EXPECT_EQ(qgPrmCmp(&base, &p), 2);
        // Shifts are never reused; updates need references; deletes agree on the row identity.
        PRM shift;
        qgPrmInit(&shift, PRM_SHIFT, 0, ord.stm, kConnection);
        EXPECT_EQ(qgPrmCmp(&shift, &shift), 2);
        PRM update;
        // No references and no row identity were set, so the update does not match even itself.
        qgPrmInit(&update, PRM_UPDATE, 0, ord.stm, kConnection);
        EXPECT_EQ(qgPrmCmp(&update, &update), 2);
        PRM del1, del2;
        qgPrmInit(&del1, PRM_DELETE, 0, ord.stm, kConnection);
        qgPrmInit(&del2, PRM_DELETE, 0, ord.stm, kConnection);
        // Only the flag is set, with no identity behind it; the difference in the flag is enough.
        del2.fStat |= PARAMSTAT_XROW;
        EXPECT_EQ(qgPrmCmp(&del1, &del2), 2);
        // Unlike an update, a delete needs no references to be matched.
        EXPECT_EQ(qgPrmCmp(&del1, &del1), 0);
        PRM odd;
        // 9 is none of the command types, so the comparison ends in its default branch.
        qgPrmInit(&odd, 9, 0, ord.stm, kConnection);
        EXPECT_EQ(qgPrmCmp(&odd, &odd), 2);
        // A copy takes the new header.
        PRM dst;
        // The target has neither references nor keys. The copy must bring the flags along with the
        // blocks, or the comparison would already fail on the flags.
        qgPrmInit(&dst, PRM_SELECT, 0, ord.stm, kConnection);
        const PRM src = select(FACCESS_FIRST, keyB, recordB, indB, ord.stm);
        qgPrmCopy(&dst, &src);
        EXPECT_EQ(qgPrmCmp(&src, &dst), 0);
    });
}

// Checks the two small key helpers: where a trim may start, and the comparison of a key with an
// end key over a given length.
TEST_F(PrmTest, KeyTrimsAndRangeChecks) {
    inThread([] {
        Ord ord(SQLTYPE_NUMBER);
        // Key columns CHAR(3), NUMBER(4): a trim may start after the number's end.
        PRM p;
        qgPrmInit(&p, PRM_CLEAR, 0, ord.stm, kConnection);
        // K1 ends at 3 and K2 at 7, both within 8; the number is the last numeric column that
        // fits, so the answer is its end.
        EXPECT_EQ(qgKeyRTrimStart(&p, 8), 7);
        EXPECT_EQ(qgKeyRTrimStart(&p, 7), 7);
        // K2 would end at 7, beyond 5, and K1 is not numeric, so the answer stays 0.
        EXPECT_EQ(qgKeyRTrimStart(&p, 5), 0);
        // Over 2 bytes both keys read "AB", so they are equal; the third byte decides in the next
        // check.
        EXPECT_EQ(qgPrmCmpKeys("ABC", "ABD", 2, 3), 1);
        EXPECT_EQ(qgPrmCmpKeys("ABC", "ABD", 3, 3), 0);
        // The end key is shorter than the length to compare, which counts as not equal without
        // reading the bytes.
        EXPECT_EQ(qgPrmCmpKeys("ABC", "ABD", 2, 1), 0);
    });
}

// ---- parameter control blocks over a connection of the fake driver --------------------------

class PrmCbTest : public SqlConnectionTest {};

// The fake driver's calls in their order, limited to those that begin with the prefix; an empty
// prefix keeps them all. The tests call fakeSqlReset first, so that only the step under test is in
// the list.
std::vector<std::string> fakeLines(const std::string& prefix = "") {
    std::vector<std::string> out;
    for (const std::string& l : fakeSqlCalls()) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

// A pointer as the fake driver writes it.
std::string pointerText(const void* p) {
    // The expected lines contain addresses, so they must be formatted the same way as the driver's
    // log.
    char s[32];
    snprintf(s, sizeof s, "%p", p);
    return s;
}

TEST_F(PrmCbTest, BlocksOwnTwoDescriptorArrays) {
    withConnection([](DbApi* h) {
        Ord ord;
        PRM prm;
        // The header has no references and no keys, so what the block shows afterwards comes from
        // its allocation.
        qgPrmInit(&prm, PRM_SELECT, FACCESS_ONE, ord.stm, h);
        PrmCB* cb = nullptr;
        ASSERT_EQ(statusOf([&] { cb = qgPrmCbAlloc(&prm); }), 0);
        // 0x18 is PARAMSTAT_VARSQLDA (0x008) with PARAMSTAT_COLSQLDA (0x010): the block has both
        // arrays.
        EXPECT_EQ(cb->Prm.fStat, 0x18u);
        // Without a key the accessors answer -1, which reads as 0xFFFF in their unsigned 16-bit
        // result.
        EXPECT_EQ(qgPrmCbNKeys(cb), 0xFFFF);
        EXPECT_EQ(qgPrmCbPrtKey(cb), 0xFFFF);
        EXPECT_EQ(qgPrmCbNFxKey(cb), 0xFFFF);
        EXPECT_EQ(fakeLines(), (std::vector<std::string>{"Sqlda 20", "Sqlda 20", "SqldaReset 5",
                                                         "SqldaReset 3"}));
        // The block was put into a queue of the statement's FIB, as no queue was passed.
        EXPECT_EQ(SmartQ_Count(qgFibGetQ(ord.fib, FIBQ_PRM)), 1);
        fakeSqlReset();
        qgPrmCbFree(&cb);
        EXPECT_EQ(cb, nullptr);
        EXPECT_EQ(fakeLines(), (std::vector<std::string>{"SqldaFree", "SqldaFree"}));
    });
}

// Binds an ordinary column and a BLOB column, and checks the index limits and the order in which
// the block gives things back.
TEST_F(PrmCbTest, ColumnsAndBlobs) {
    const std::string trace = withConnection([](DbApi* h) {
        Ord ord;
        SqlTab* tab = ord.fib->pSqlTab;
        strcpy(tab->tabName, "ORD");
        // C4 becomes a BLOB before the block is made, so binding it needs a handle.
        tab->cols[3].type = SQLTYPE_BLOB;
        unsigned char record[14] = {};
        // The -1 marks K2 as null; it comes back as the last value of K2's bind line.
        int16_t ind[4] = {0, -1, 0, 0};
        PRM prm;
        qgPrmInit(&prm, PRM_SELECT, FACCESS_ONE, ord.stm, h);
        qgPrmPreRefs(&prm, record, ind);
        PrmCB* cb = nullptr;
        ASSERT_EQ(statusOf([&] { cb = qgPrmCbAlloc(&prm); }), 0);
        fakeSqlReset();
        EXPECT_EQ(statusOf([&] { qgPrmCbBndCol(cb, ord.stm, 9); }), QGRC_COLRANGE);
        // The four references have indexes 0 to 3, so 4 is the first one out of range.
        EXPECT_EQ(statusOf([&] { qgPrmCbBndVar(cb, 4, "V"); }), QGRC_COLRANGE);
        // Offset 3 is where K2 lies in the record, so these bytes in the bind line prove that the
        // column was bound at its own place.
        memcpy(record + 3, "WXYZ", 4);
        ASSERT_EQ(statusOf([&] {
                      qgPrmCbBndCol(cb, ord.stm, 1);
                      qgPrmCbBndCol(cb, ord.stm, 3);
                  }),
                  0);
        EXPECT_EQ(fakeLines("Bind K2"), (std::vector<std::string>{"Bind K2 1 4 0 0 [WXYZ] -1"}));
        EXPECT_EQ(fakeLines("BlobAlloc"), (std::vector<std::string>{"BlobAlloc ORD C4"}));
        EXPECT_TRUE(qgPrmCbHasBlob(cb));
        // Fields count from 1: C4 with index 3 is field 4. Field 3 is C3, which has no handle.
        EXPECT_NE(qgPrmCbBlob(cb, ord.stm, 4), nullptr);
        EXPECT_EQ(qgPrmCbBlob(cb, ord.stm, 3), nullptr);
        fakeSqlReset();
        qgPrmCbFree(&cb);
        const std::vector<std::string> lines = fakeLines();
        // One BLOB handle and two descriptor arrays.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].rfind("BlobFree ", 0), 0u) << "the handle goes before its array";
        EXPECT_EQ(lines[1], "SqldaFree");
    });
    EXPECT_NE(trace.find("qgPrmCbBndCol: ***XCPT_THROW (Column 9 Out of Range)\n"),
              std::string::npos);
}

// Follows a partial key through its block: binding from the copy, new values in the same buffer,
// the life of the partial keys' buffers, and columns the key does not reach.
TEST_F(PrmCbTest, KeysBindFromTheBlocksOwnBytes) {
    withConnection([](DbApi* h) {
        Ord ord;
        unsigned char key[8] = {'A', '0', '1', '0', '0', 0, 0, 0};
        unsigned char record[14] = {};
        int16_t ind[4] = {};
        PRM prm;
        // With FACCESS_FIRST and not FACCESS_ONE the partial key also gets a high key, which the
        // third binding below needs.
        qgPrmInit(&prm, PRM_SELECT, FACCESS_FIRST, ord.stm, h);
        qgPrmPreRefs(&prm, record, ind);
        qgPrmPreKeys(&prm, key, 7);  // trailing zeros: 5 bytes, the key ends inside K2
        PrmCB* cb = nullptr;
        ASSERT_EQ(statusOf([&] { cb = qgPrmCbAlloc(&prm); }), 0);
        EXPECT_NE(cb->Prm.LoKey.pKey, key);
        fakeSqlReset();
        ASSERT_EQ(statusOf([&] {
                      qgPrmCbBndKey(cb, 0, "K", 0);
                      qgPrmCbBndKey(cb, 1, "K", 0);
                      qgPrmCbBndKey(cb, 1, "K", 1);
                  }),
                  0);
        // K1 is covered and bound as it stands. K2 has 5 - 3 = 2 given bytes, "00"; the fake
        // driver fills the low key up with blanks and the high key with z.
        EXPECT_EQ(fakeLines(), (std::vector<std::string>{
                                   "Bind K1 1 3 0 0 [A01] none", "SetInputBind", "MkLowKey K2 2",
                                   "Bind K2 1 4 0 0 [00  ] none", "SetInputBind", "MkHiKey K2 2",
                                   "Bind K2 1 4 0 0 [00zz] none"}));
        // New bytes in the same key buffer are new values: the block binds them again.
        key[1] = '9';
        PRM again;
        qgPrmInit(&again, PRM_SELECT, FACCESS_NEXT, ord.stm, h);
        qgPrmPreRefs(&again, record, ind);
        qgPrmPreKeys(&again, key, 7);
        // The buffer's address and the key's shape are the same and FIRST against NEXT does not
        // matter, so the changed byte alone gives the 4. It is seen because the block compares
        // with its own earlier bytes.
        EXPECT_EQ(qgPrmCbSet(cb, &again), 4);
        EXPECT_EQ(cb->Prm.LoKey.pKey[1], '9');
        // Taking over the new header must not lose the flags of the block's two descriptor arrays.
        EXPECT_EQ(cb->Prm.fStat & 0x18u, 0x18u);
        // A reuse that binds nothing keeps the partial keys' buffers; binding again purges them.
        int32_t flags = PRMBIND_PARSE;
        qgPrmCbPrepare(cb, &flags);
        // The buffers made for the partial K2 are still there, since the command goes on using
        // what was bound to them.
        EXPECT_GT(SmartMem_Count(cb->hHeap), 0);
        flags = PRMBIND_VARS;
        qgPrmCbPrepare(cb, &flags);
        EXPECT_EQ(SmartMem_Count(cb->hHeap), 0);
        qgPrmCbFree(&cb);

        // A key of K1 alone: K2 lies beyond it.
        PRM beyond;
        qgPrmInit(&beyond, PRM_SELECT, FACCESS_ONE, ord.stm, h);
        qgPrmPreKeys(&beyond, key, 3);
        // Three bytes end exactly after K1, so qgPrmPreKeys makes no high key by itself; it is
        // added here to have both sides of K2.
        qgPrmPreHiKeys(&beyond, key, 3);
        ASSERT_EQ(statusOf([&] { cb = qgPrmCbAlloc(&beyond); }), 0);
        fakeSqlReset();
        ASSERT_EQ(statusOf([&] {
                      qgPrmCbBndKey(cb, 1, "K", 0);
                      qgPrmCbBndKey(cb, 1, "K", 1);
                  }),
                  0);
        EXPECT_EQ(fakeLines("Def"), (std::vector<std::string>{"DefLowKey 1 4", "DefHiKey 1 4"}));
        // With an automatic sequence of 3 the high key ends in the high character, in the copy.
        ord.finst->nAutoSeq = 3;
        fakeSqlReset();
        ASSERT_EQ(statusOf([&] { qgPrmCbBndKey(cb, 1, "K", 1); }), 0);
        EXPECT_EQ(fakeLines("Bind"), (std::vector<std::string>{
                                         "Bind K2 1 4 0 0 [0\xFF\xFF\xFF] none"}));
        EXPECT_EQ(key[3], '0') << "the caller's key is left alone";
        qgPrmCbFree(&cb);
    });
}

// First ordinary binding of host variables with and without a value, then the way back from
// full-function SQL into the variables.
TEST_F(PrmCbTest, HostVariablesAreConvertedWhenBound) {
    withConnection([](DbApi* h) {
        Ord ord;
        DataArea area;
        const uint32_t number = area.number(22, 1, 0x40, 0x80);  // null, may be null
        const uint32_t text = area.text(10, 1, 0x40, 0x80);
        const uint32_t name = area.text(10);
        area.set(name, "KALVO");
        // The variables are found through the current level, so this one points at the test's own
        // area. The earlier level is put back at the end.
        fnl level{};
        level.datap = area.base();
        fnl* saved = currentFnl();
        setCurrentFnl(&level);
        PRM prm;
        qgPrmInit(&prm, PRM_UPDATE, 0, ord.stm, h);
        // No buffers, but the reference flag is set: without it the comparison of this update
        // further down would answer 2.
        qgPrmPreRefs(&prm, nullptr, nullptr);
        PrmCB* cb = nullptr;
        ASSERT_EQ(statusOf([&] { cb = qgPrmCbAlloc(&prm); }), 0);
        int32_t flags = PRMBIND_PARSE | PRMBIND_VARS;
        qgPrmCbPrepare(cb, &flags);
        fakeSqlReset();
        ASSERT_EQ(statusOf([&] {
                      qgPrmCbBndFVar(cb, int32_t(number), "P1");
                      qgPrmCbBndFVar(cb, int32_t(text), "P2");
                      qgPrmCbBndFVar(cb, int32_t(name), "P3");
                  }),
                  0);
        const std::vector<std::string> binds = fakeLines("Bind");
        ASSERT_EQ(binds.size(), 3u);
        // Both variables were made with the same null settings, but only the number is sent with
        // the null indicator -1; the text goes out with 0.
        EXPECT_EQ(binds[0].substr(binds[0].size() - 3), " -1") << binds[0];
        EXPECT_EQ(binds[1].substr(binds[1].size() - 2), " 0") << binds[1];
        EXPECT_NE(binds[2].find("[KALVO"), std::string::npos) << binds[2];
        // This reference leads to no field, so the binding throws instead of sending a value.
        EXPECT_EQ(statusOf([&] { qgPrmCbBndFVar(cb, int32_t(0x80000001u), "P4"); }), QGRC_FAIL);
        // The same header again: the converted values may be stale, so they are bound again.
        EXPECT_EQ(qgPrmCbSet(cb, &prm), 4);
        qgPrmCbFree(&cb);

        // Full-function SQL: the variables are kept in order and get their results back.
        SmartBuf* sql = SmartBuf_Create(32, 10, 0);
        SmartBuf_PutShort(sql, 1);
        SmartBuf_PutShort(sql, 0);
        SmartBuf_PutShort(sql, 0);
        // The length of the text piece that follows: "BEGIN " has 6 bytes.
        SmartBuf_PutLong(sql, 6);
        SmartBuf_PutBytes(sql, "BEGIN ", 6);
        SmartBuf_Terminate(sql);
        Stm* full = qgStmFull(sql);
        // The block is put into this queue instead of one of a FIB. There is no qgPrmCbFree for it
        // below; deleting the queue takes the block along, before the statement it points at is
        // freed.
        SmartQ* functionQueue = SmartQ_Create(SmartQCreateArgs{qgPrmProc, nullptr, 0, 0, 0});
        PRM fsql;
        qgPrmInit(&fsql, PRM_FSQL, 0, full, h);
        qgPrmPreFSql(&fsql, full);
        ASSERT_EQ(statusOf([&] { cb = qgPrmCbAlloc(&fsql, functionQueue); }), 0);
        flags = PRMBIND_PARSE | PRMBIND_VARS;
        qgPrmCbPrepare(cb, &flags);
        // Room for one variable at first; the two bindings that follow show that the list grows
        // and keeps what it had.
        EXPECT_EQ(cb->Prm.nFVarsMax, 1);
        ASSERT_EQ(statusOf([&] {
                      qgPrmCbBndFVar(cb, int32_t(name), "P1");
                      qgPrmCbBndFVar(cb, int32_t(text), "P2");
                  }),
                  0);
        ASSERT_EQ(cb->Prm.nFVars, 2);
        // Plays the driver's part: results are written straight into the bound buffers, and the
        // text's indicator is set to not null so that its value is stored.
        memcpy(cb->Prm.pFVars[0].pData, "VALUE", 5);
        cb->Prm.pFVars[1].nInd = 0;
        memcpy(cb->Prm.pFVars[1].pData, "SET", 3);
        qgPrmCbFSqlResult(cb);
        // The fields are 10 wide, so only the part that was written is compared.
        EXPECT_EQ(area.get(name).substr(0, 5), "VALUE");
        EXPECT_EQ(area.get(text).substr(0, 3), "SET");
        SmartQ_Delete(&functionQueue);
        qgStmFree(&full);
        setCurrentFnl(saved);
    });
}

// Checks how a join of three positions is laid out in the block, and what happens when an update
// has no row identity to bind.
TEST_F(PrmCbTest, JoinAreasAndRowIdentities) {
    bool ended = false;
    withConnection([&](DbApi* h) {
        Ord ord;
        Stm* chain[3] = {ord.stm, ord.other, qgStmStd(ord.finst, 2)};
        ASSERT_EQ(qgStmJoin(chain, 3), 0);
        unsigned char record[14] = {};
        int16_t ind[4] = {};
        PRM prm;
        qgPrmInit(&prm, PRM_SELECT, 0, chain[0], h);
        // qgPrmInit found the join by itself, since the chain was joined before the header was
        // built.
        EXPECT_TRUE(prm.fStat & PARAMSTAT_JOIN);
        qgPrmPreRefs(&prm, record, ind);
        PrmCB* cb = nullptr;
        ASSERT_EQ(statusOf([&] { cb = qgPrmCbAlloc(&prm); }), 0);
        // The column flag is what makes the preparation set up the join areas.
        int32_t flags = PRMBIND_PARSE | PRMBIND_COLS;
        ASSERT_EQ(statusOf([&] { qgPrmCbPrepare(cb, &flags); }), 0);
        auto* jn = static_cast<PrmJn*>(cb->Prm.pJn);
        ASSERT_NE(jn, nullptr);
        // Three statements but two entries: the first position uses the header's own references.
        EXPECT_EQ(jn->count, 2);
        // Each statement has four references, so the combined list goes on at 4 for the second
        // position and at 8 for the third.
        EXPECT_EQ(jn->refs[0].nBase, 4);
        EXPECT_EQ(jn->refs[1].nBase, 8);
        EXPECT_EQ(qgPrmCbGetRef(cb, chain[2]), &jn->refs[1]);
        EXPECT_EQ(qgPrmCbGetRef(cb, chain[0]), &cb->Prm.Refs);
        // An update's row identity that was never allocated ends the session thread.
        PRM update;
        // No qgPrmPreXRows is called for this update, so there is no identity.
        qgPrmInit(&update, PRM_UPDATE, 0, ord.stm, h);
        PrmCB* upd = nullptr;
        ASSERT_EQ(statusOf([&] { upd = qgPrmCbAlloc(&update); }), 0);
        // The end of the thread arrives as the fake's own exception, which statusOf lets through;
        // it is caught here so that the flag can be checked outside.
        try {
            statusOf([&] { qgPrmCbBndXRowVar(upd); });
        } catch (const FakeSysexit& end) {
            ended = end.status == 1;
        }
    });
    EXPECT_TRUE(ended);
    // Read after the connection's work is over; the event must have been written exactly once.
    const std::string events = readFile(platform::eventlog::eventFilePath(kEventSource));
    EXPECT_EQ(countMatchingLines(events, "\terror\t0xC0000201\t"), 1) << events;
}

// A joined position's values and the row identities a cursor's update binds. The second file
// reads K1, C3 and C4 but not K2: its columns keep their record offsets in the join area, with
// K2's bytes as a gap between them.
TEST_F(PrmCbTest, JoinedPositionsSpreadIntoTheRecordAndRowIdentitiesBindOnce) {
    withConnection([](DbApi* h) {
        Ord ord;
        SmartQ* q = qgFibGetQ(ord.fib, FIBQ_FINST);
        SmartQItem* item = SmartQ_ItemCreate(q, offsetof(FInst, ColRefs) + 3 * sizeof(FInstRef));
        auto* gap = static_cast<FInst*>(SmartQ_ItemData(item));
        gap->pFib = ord.fib;
        gap->nKeys = 2;
        gap->nRefs = 3;
        gap->nRecLen = 14;
        // Column 1 is left out, so the record bytes 3 to 6 belong to no reference.
        const FInstRef refs[3] = {{0, 0}, {2, 7}, {3, 9}};
        memcpy(gap->ColRefs, refs, sizeof refs);
        Stm* chain[2] = {ord.stm, qgStmStd(gap, 0)};
        ASSERT_EQ(qgStmJoin(chain, 2), 0);
        unsigned char record[14] = {};
        int16_t ind[4] = {};
        PRM prm;
        qgPrmInit(&prm, PRM_SELECT, 0, chain[0], h);
        qgPrmPreRefs(&prm, record, ind);
        PrmCB* cb = nullptr;
        ASSERT_EQ(statusOf([&] { cb = qgPrmCbAlloc(&prm); }), 0);
        int32_t flags = PRMBIND_PARSE | PRMBIND_COLS;
        ASSERT_EQ(statusOf([&] { qgPrmCbPrepare(cb, &flags); }), 0);
        RefBlk* joined = qgPrmCbGetRef(cb, chain[1]);
        ASSERT_NE(joined, nullptr);
        // The joined position must have its own block, or its fetched values would go into the
        // first file's record.
        ASSERT_NE(joined, &cb->Prm.Refs);
        ASSERT_EQ(statusOf([&] {
                      // The index counts references, not table columns: 1 is C3 here.
                      for (int16_t col = 0; col < 3; ++col) qgPrmCbBndCol(cb, chain[1], col);
                  }),
                  0);
        // What a fetch leaves where the columns were bound.
        memset(joined->pData, '#', 14);
        memcpy(joined->pData + 0, "ABC", 3);
        memcpy(joined->pData + 7, "HI", 2);
        memcpy(joined->pData + 9, "JKLMN", 5);
        joined->pInd[0] = 0;
        // C3 is marked null but has bytes; the result below shows both, the bytes in the record
        // and the -1 in its indicator.
        joined->pInd[1] = -1;
        joined->pInd[2] = 0;
        unsigned char out[14];
        memset(out, '.', sizeof out);
        int16_t outInd[3] = {9, 9, 9};
        qgPrmDbDeblock(cb, chain[1], out, outInd);
        // 3 bytes of K1, 4 untouched dots where K2 would be, then 2 bytes of C3 and 5 of C4: 14 in
        // all.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), "ABC....HIJKLMN");
        EXPECT_EQ(std::vector<int16_t>(outInd, outInd + 3), (std::vector<int16_t>{0, -1, 0}));

        // The row identity: one buffer per command, bound as an extra output column; asked
        // again of the same command nothing changed.
        DbCmd* first = nullptr;
        DbCmd* second = nullptr;
        ASSERT_EQ(statusOf([&] {
                      first = dbApiCmd(h);
                      second = dbApiCmd(h);
                  }),
                  0);
        fakeSqlReset();
        // Starts at -1, which is neither of the two answers, so a call that did not finish would
        // be noticed.
        int changed[3] = {-1, -1, -1};
        ASSERT_EQ(statusOf([&] {
                      changed[0] = qgPrmCbBndXRowCol(chain[0], cb, first);
                      changed[1] = qgPrmCbBndXRowCol(chain[0], cb, first);
                  }),
                  0);
        void* const rowId = cb->Prm.Refs.pXRow;
        ASSERT_NE(rowId, nullptr);
        EXPECT_EQ(joined->pXRow, nullptr) << "the row identity is the statement's own block's";
        // The second position gets an identity in its joined block; the first one's must stay as
        // it was, as checked below.
        ASSERT_EQ(statusOf([&] { changed[2] = qgPrmCbBndXRowCol(chain[1], cb, second); }), 0);
        EXPECT_EQ(std::vector<int>(changed, changed + 3), (std::vector<int>{1, 0, 1}));
        EXPECT_NE(joined->pXRow, rowId);
        EXPECT_EQ(cb->Prm.Refs.pXRow, rowId);
        // Three calls give three lines: the second call binds the same address again although it
        // reports no change.
        EXPECT_EQ(fakeLines("BindXRowCol"),
                  (std::vector<std::string>{"BindXRowCol " + pointerText(rowId),
                                            "BindXRowCol " + pointerText(rowId),
                                            "BindXRowCol " + pointerText(joined->pXRow)}));

        // An update through the cursor binds the locked row's identity as its input.
        PRM update;
        qgPrmInit(&update, PRM_UPDATE, 0, ord.stm, h);
        // Takes the identity from the cursor's block, so it must run after the identity was bound
        // there.
        qgPrmPreXRows(&update, cb);
        EXPECT_TRUE(update.fStat & PARAMSTAT_XROW);
        PrmCB* upd = nullptr;
        ASSERT_EQ(statusOf([&] { upd = qgPrmCbAlloc(&update); }), 0);
        fakeSqlReset();
        ASSERT_EQ(statusOf([&] { qgPrmCbBndXRowVar(upd); }), 0);
        // The address is the one of the cursor's first position, not a new buffer of the update's
        // own.
        EXPECT_EQ(fakeLines("BindXRowVar"),
                  (std::vector<std::string>{"BindXRowVar " + pointerText(rowId)}));
    });
}

}  // namespace
}  // namespace kalvo::test
