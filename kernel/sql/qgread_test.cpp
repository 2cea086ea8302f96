// The read of an SQL file over the fake driver, on ORD (K1 3, K2 4, C3 5, C4 5): single reads
// that close their cursor, sequences that keep it, NEXT at the end, NEXT with no FIRST
// positioning at the current key (also when the current row is gone), a lost cursor rebuilt, a
// RANGE that is one key, a file without connection; and the flag texts and key comparisons.
#include "kernel/sql/qgread.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgparse_test_util.h"
#include "kernel/sql/qgsession.h"
#include "kernel/sql/sql_test_util.h"

namespace kalvo::test {
namespace {

using Lines = std::vector<std::string>;
using Row = std::vector<std::string>;

// Each match comes back without its prefix. The prefix must stand at the very start of the call's
// line, so "Fetch" does not pick up the "ExecFetch" lines and the two can be counted apart.
Lines fakeLines(const std::string& prefix) {
    Lines out;
    for (const std::string& l : fakeSqlCalls()) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    }
    return out;
}
int resets() {
    int n = 0;
    for (const std::string& l : fakeSqlCalls()) n += l == "Reset";
    return n;
}

// An FCB of ORD with its key buffer (7 bytes) and a range end key, its TIB on the connection.
struct OrdFile {
    // Owns the zeroed memory that fcb points into. Members go after the destructor's body has run,
    // so tib() still works in there.
    std::unique_ptr<unsigned char[]> bytes;
    FCB* fcb;
    // fcb->tokey points into this member, so an OrdFile must stay where it was built. The
    // unique_ptr and the declared destructor rule out copies and moves.
    ZMStrBuffer<16> endKey;
    unsigned char record[32] = {};
    OrdFile(DbApi* h, int kind = 33) {
        bytes.reset(new unsigned char[sizeof(FCB) + 16]());
        fcb = reinterpret_cast<FCB*>(bytes.get());
        fcb->rcb.ftype = int16_t(kind);
        fcb->rcb.keylen = 7;
        // The 7 bytes are K1 (3) followed by K2 (4), without a separator: "A010002" is A01 and
        // 0002.
        zmlayout::strInitShort(fcb->fkey, 7);
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(fcb->fname), "ORD");
        fcb->tokey = endKey.get();
        Stm* ord = ordStatement();
        TIB* tib = nullptr;
        EXPECT_EQ(statusOf([&] { tib = qgTibAlloc(ord->std.pFInst, h->dbCb, nullptr); }), 0);
        fcb->rcb.tib = tib;
    }
    // Frees the TIB through a local copy of the pointer. The tests declare their OrdFile inside
    // the withConnection callback, so this runs before the callback returns.
    ~OrdFile() {
        TIB* tib = this->tib();
        qgTibFree(&tib);
    }
    TIB* tib() const { return static_cast<TIB*>(fcb->rcb.tib); }
    void setKey(const char* key) {
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(fcb->fkey), key);
    }
    // Clears the record first, so that row() cannot show bytes left from an earlier read. A
    // keyLength of 0 fixes no part of the key: the sequence tests start at the table's first row
    // that way.
    int32_t read(uint32_t flags, int16_t keyLength = 7) {
        memset(record, 0, sizeof record);
        return qgsql::qgSqlFRead(fcb, record, keyLength, flags);
    }
    // 17 is the sum of the column widths, 3 + 4 + 5 + 5. Shorter values arrive padded with blanks,
    // as in "A010001red  one  ".
    std::string row() const { return std::string(reinterpret_cast<const char*>(record), 17); }
};

// The three rows share K1 and rise in K2, so they are in key order as a SELECT would deliver them.
const Row kRow1 = {"A01", "0001", "red", "one"};
const Row kRow2 = {"A01", "0002", "blue", "two"};
const Row kRow3 = {"A01", "0003", "green", "three"};

class QgReadTest : public SqlConnectionTest {};

TEST_F(QgReadTest, FlagTexts) {
    struct Case {
        uint32_t flags;
        const char* text;
    };
    // The texts follow a fixed order of names, not the order of the bits: 0x13 and 0x402 share bit
    // 0x2, which is FIRST, so FROMCUR is 0x400 and still comes fourth in the full list. 0x800 has
    // no name and gives an empty text; INIT stands for no flag at all.
    for (const Case c : {Case{0, "INIT"}, Case{0x13, "FIRST|ONE|LOCK"},
                         Case{0x402, "FIRST|FROMCUR"},
                         Case{0x7FF, "FIRST|NEXT|FSEQ|FROMCUR|ONE|KEYONLY|RANGE|BROWSE|LOCK|"
                                     "TPLOGIC|TIMESTAMP"},
                         Case{0x800, ""}}) {
        EXPECT_STREQ(qgFAccessStr(c.flags), c.text) << std::hex << c.flags;
    }
}

TEST_F(QgReadTest, KeyComparisons) {
    // One command still being rebuilt (1 row of 3) and, below, one that has reached its position
    // (3 of 3). Modes 2 and 3 depend on that difference.
    CmdCB restoring{};
    restoring.nRows = 1;
    restoring.nRestore = 3;
    CmdCB restored{};
    restored.nRows = 3;
    restored.nRestore = 3;
    struct Case {
        const char* record;
        const char* key;
        int mode;
        const CmdCB* cmd;
        int result;
    };
    // A03 against A02 in mode 2 shows the role of the command: 1 without one, 1 while nRows is 1
    // of 3, but 0 once it is 3 of 3. Mode 3 needs a command, so equal keys with a null one give 0.
    const Case cases[] = {
        {"A01", "A02", 1, nullptr, 1},   {"A02", "A02", 1, nullptr, 1},
        {"A03", "A02", 1, nullptr, 0},   {"A03", "A02", 2, nullptr, 1},
        {"A02", "A02", 2, nullptr, 0},   {"A03", "A02", 2, &restored, 0},
        {"A03", "A02", 2, &restoring, 1}, {"A02", "A02", 3, &restoring, 1},
        {"A02", "A02", 3, &restored, 0}, {"A02", "A02", 3, nullptr, 0},
        {"A02x", "A02y", 4, nullptr, 0}, {"A02x", "A02y", 2, nullptr, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qgSqlKeyCmp(reinterpret_cast<const unsigned char*>(c.record),
                              reinterpret_cast<const unsigned char*>(c.key), 4, c.mode, c.cmd),
                  c.result)
            << c.record << " " << c.key << " mode " << c.mode;
    }
    // The same pair differs in the table above, where four bytes are compared. Over three bytes
    // both sides are "A02".
    EXPECT_EQ(qgSqlKeyCmp(reinterpret_cast<const unsigned char*>("A02x"),
                          reinterpret_cast<const unsigned char*>("A02y"), 3, 2, nullptr),
              0)
        << "over at most `length` bytes";
}

TEST_F(QgReadTest, ASingleReadClosesItsCursorAndNoRowIsQuiet) {
    withConnection([&](DbApi* h) {
        fakeSqlScript().rowsFor["A01|0002"] = {kRow2};
        OrdFile f(h);
        f.setKey("A010002");
        EXPECT_EQ(f.read(FACCESS_ONE), 17);
        EXPECT_EQ(f.row(), "A010002blue two  ");
        EXPECT_NE(f.tib()->pSndRdCmd, nullptr) << "a single read uses the second-read slot";
        EXPECT_EQ(f.tib()->pRdCmd, nullptr);
        EXPECT_EQ(resets(), 1) << "closed at once";
        EXPECT_EQ(fakeLines("Parse "),
                  Lines{"SELECT K1,K2,C3,C4 FROM ORD WHERE K1=:K00000 AND K2=:K00001"});

        // No rows are scripted for A01 and 0009, so this read finds nothing. The recorded
        // neighbour calls are cleared first, so that the check below sees this read alone.
        f.setKey("A010009");
        neighbours.clear();
        EXPECT_EQ(f.read(FACCESS_ONE), QGRC_NODATA);
        EXPECT_TRUE(neighbours.calls().empty()) << "no record is no kernel error";
    });
}

TEST_F(QgReadTest, ASequenceKeepsItsCursorAndEndsTwiceWithNoData) {
    withConnection([&](DbApi* h) {
        fakeSqlScript().rows = {kRow1, kRow2};
        OrdFile f(h);
        EXPECT_EQ(f.read(FACCESS_FIRST, 0), 17);
        EXPECT_EQ(f.row(), "A010001red  one  ");
        CmdCB* cmd = f.tib()->pRdCmd;
        ASSERT_NE(cmd, nullptr);
        EXPECT_EQ(resets(), 0) << "the cursor stays open";
        EXPECT_EQ(f.read(FACCESS_NEXT), 17);
        EXPECT_EQ(f.row(), "A010002blue two  ");
        EXPECT_EQ(cmd->nRows, 2);
        neighbours.clear();
        EXPECT_EQ(f.read(FACCESS_NEXT), QGRC_NODATA);
        // A second NEXT after the end must give the same answer. If the ended cursor were taken
        // for a missing one, the read would position at the current key again and the ExecFetch
        // count below would be 2.
        EXPECT_EQ(f.read(FACCESS_NEXT), QGRC_NODATA);
        EXPECT_TRUE(neighbours.calls().empty()) << "@SYSERR untouched";
        EXPECT_EQ(fakeLines("ExecFetch").size(), 1u) << "one execution for the whole sequence";
        EXPECT_EQ(f.tib()->pRdCmd, cmd);
    });
}

TEST_F(QgReadTest, NextWithoutFirstReadsTheRecordAfterTheCurrentKey) {
    struct Case {
        const char* what;
        std::vector<Row> rows;  // what the positioning SELECT finds from the current key on
        std::string answer;
        size_t fetches;
    };
    // The current key is A010002 in both cases. In the first the SELECT finds that very row, so
    // one Fetch moves on to 0003. In the second it finds 0003 at once, which differs from the key
    // and is the answer, so no Fetch follows.
    const Case cases[] = {
        {"current row present", {kRow2, kRow3}, "A010003greenthree", 1},
        {"current row deleted", {kRow3}, "A010003greenthree", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakeSqlReset();
        fakeSqlScript().rows = c.rows;
        withConnection([&](DbApi* h) {
            fakeSqlScript().rows = c.rows;
            OrdFile f(h);
            f.setKey("A010002");
            EXPECT_EQ(f.read(FACCESS_NEXT), 17);
            EXPECT_EQ(f.row(), c.answer);
            EXPECT_EQ(fakeLines("ExecFetch").size(), 1u);
            EXPECT_EQ(fakeLines("Fetch").size(), c.fetches);
            EXPECT_EQ(fakeLines("Parse ").size(), 1u);
            // The SELECT starts at the current key (low key, no high key of its own).
            const Lines parsed = fakeLines("Parse ");
            ASSERT_EQ(parsed.size(), 1u);
            EXPECT_NE(parsed[0].find(">"), std::string::npos) << parsed[0];
        });
    }
}

TEST_F(QgReadTest, ALostCursorIsRebuiltAtTheCurrentRecord) {
    withConnection([&](DbApi* h) {
        fakeSqlScript().rows = {kRow1, kRow2, kRow3};
        OrdFile f(h);
        ASSERT_EQ(f.read(FACCESS_FIRST, 0), 17);
        // The rebuild positions at the key buffer, and read() does not fill it, so the test puts
        // in the key of the row just read.
        f.setKey("A010001");
        // The commit closed the cursor: the driver reports it lost.
        fakeSqlScript().throwOn["Fetch"] = QGRC_CSRLOSTCUR;
        // FIRST got its row through ExecFetch, so the first Fetch is the one the NEXT below makes.
        fakeSqlScript().throwAtCall["Fetch"] = 1;
        // The repeated SELECT starts again at 0001, which equals the current key, so one more
        // fetch leads to 0002.
        fakeSqlScript().rows = {kRow1, kRow2, kRow3};
        neighbours.clear();
        EXPECT_EQ(f.read(FACCESS_NEXT), 17);
        EXPECT_EQ(f.row(), "A010002blue two  ");
        EXPECT_TRUE(neighbours.calls().empty()) << "the caller sees no error";
        EXPECT_EQ(fakeLines("ExecFetch").size(), 2u) << "executed again from the current key";
        // The key buffer still says 0001. Getting 0003 shows that this NEXT continued on the
        // rebuilt cursor; positioning once more would have given 0002 again.
        EXPECT_EQ(f.read(FACCESS_NEXT), 17);
        EXPECT_EQ(f.row(), "A010003greenthree");
    });
}

TEST_F(QgReadTest, ARangeWhoseEndStartsWithTheCurrentKeyIsOneRead) {
    withConnection([&](DbApi* h) {
        fakeSqlScript().rowsFor["A01|0002"] = {kRow2};
        OrdFile f(h);
        f.setKey("A010002");
        // "A010002zz" begins with all 7 bytes of the current key, so the range shrinks to that one
        // key and the SELECT compares with equality.
        ZMStrAssignSz(f.endKey.get(), "A010002zz");
        EXPECT_EQ(f.read(FACCESS_RANGE | FACCESS_FIRST), 17);
        EXPECT_EQ(f.row(), "A010002blue two  ");
        EXPECT_EQ(fakeLines("Parse "),
                  Lines{"SELECT K1,K2,C3,C4 FROM ORD WHERE K1=:K00000 AND K2=:K00001"});
        EXPECT_EQ(resets(), 1) << "read as ONE: closed at once";

        fakeSqlReset();
        fakeSqlScript().rows = {kRow2, kRow3};
        // "A02" does not begin with the current key, so the upper limit has to appear in the
        // SELECT.
        ZMStrAssignSz(f.endKey.get(), "A02");
        EXPECT_EQ(f.read(FACCESS_RANGE | FACCESS_FIRST), 17);
        const Lines parsed = fakeLines("Parse ");
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_NE(parsed[0].find("<"), std::string::npos) << "a real range: " << parsed[0];
    });
}

TEST_F(QgReadTest, LockedAndSingleReadsOnKindThirtyFourCloseTheOpenRead) {
    withConnection([&](DbApi* h) {
        fakeSqlScript().rows = {kRow1, kRow2};
        OrdFile f(h, 34);
        ASSERT_EQ(f.read(FACCESS_FIRST, 0), 17);
        // Forgets the calls of the opening read, so that the resets counted below belong to the
        // locked read alone.
        fakeSqlReset();
        fakeSqlScript().rows = {kRow1};
        f.setKey("A010001");
        EXPECT_EQ(f.read(FACCESS_ONE | FACCESS_LOCK), 17);
        EXPECT_NE(f.tib()->pLckRdCmd, nullptr);
        EXPECT_EQ(resets(), 2) << "the read cursor before, the lock cursor after";
    });
}

TEST_F(QgReadTest, AFileWithoutConnectionGives367) {
    withConnection([&](DbApi* h) {
        OrdFile f(h);
        // The TIB stays and just its connection is taken away. A file without a TIB would take the
        // other path, which ends the session.
        f.tib()->hDB = nullptr;
        EXPECT_EQ(f.read(FACCESS_ONE), QGRC_NOCONNECT);
        EXPECT_EQ(neighbours.calls().back(), "sysError 367");
        EXPECT_TRUE(fakeLines("ExecFetch").empty());
        // Put back before f goes out of scope, so that its destructor frees the TIB in the state
        // it was allocated in.
        f.tib()->hDB = h;
    });
}

TEST_F(QgReadTest, TheEndOfAListScreenClosesTheFilesReadCursors) {
    withConnection([&](DbApi* h) {
        fakeSqlScript().rows = {kRow1, kRow2};
        OrdFile f(h);
        ASSERT_EQ(f.read(FACCESS_FIRST, 0), 17);
        // On the default kind 33 the locked sequence gets a cursor in its own slot while the read
        // cursor stays open, so two are open when the screen ends.
        ASSERT_EQ(f.read(FACCESS_FIRST | FACCESS_LOCK, 0), 17);
        ASSERT_NE(f.tib()->pLckRdCmd, nullptr);
        fakeSqlReset();
        qgSqlExitLs(f.fcb);
        EXPECT_EQ(resets(), 2) << "the lock read's and the read's; no second read yet";
        for (CmdCB* c : {f.tib()->pRdCmd, f.tib()->pLckRdCmd}) {
            // The commands stay in their slots with their handles; what must be gone is the
            // executed state.
            EXPECT_EQ(c->hCmd->flags & DBCMD_EXECUTED, 0);
        }
        // A zeroed FCB has no TIB. That and a null FCB must both return without doing anything.
        FCB none{};
        qgSqlExitLs(&none);
        qgSqlExitLs(nullptr);
    });
}

}  // namespace
}  // namespace kalvo::test
