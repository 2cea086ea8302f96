// Oracle files through the file operations. An open, insert, keyed read and a read of the next
// record on NUMS (K1 3, N1 a 22-byte number in the client's form, field type 0x8020) against
// rows that the scripted client gives, and the field's value through the layer's conversion.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/drivers/oracle/ora_driver.h"
#include "kernel/sql/prm.h"
#include "kernel/sql/qgcmd.h"
#include "kernel/sql/qgfile.h"
#include "kernel/sql/qgread.h"
#include "kernel/sql/qgsession.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/sql_test_util.h"
#include "kernel/sql/table.h"

namespace kalvo::test {
namespace {

// K1: text of 3; N1: flags 0x80, type 32 (the 22-byte number).
const std::vector<unsigned char> kLayout = {0, 0, 0, 3, 0, 0x80, 32, 0, 0, 0};
// One key part: K1 at key position 0, 3 bytes.
const std::vector<unsigned char> kKeyParts = {40, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0, 0};
// A record is K1's 3 bytes followed directly by N1's 22, so the number starts at offset 3 and a
// full record is 25 bytes, the value that a successful read returns below.
constexpr int kRecord = 3 + 22;

class OraFileTest : public SqlBaseTest {
protected:
    void TearDown() override {
        if (client_) dlclose(client_);
        SqlBaseTest::TearDown();
    }
    // Runs `body` on a session thread of a home holding the shim and the scripted client, with
    // logical database ORA and file `name` (definition `definition` of `columns`) current; the
    // FCB has the file kind 33, a key of 3 and one key part; `shape` completes it.
    void withFile(const char* name, const char* definition, const std::vector<const char*>& columns,
                  const std::function<void(FCB*)>& shape, const std::function<void(FCB*)>& body) {
        const std::string dir = traceDir + "home";
        ASSERT_EQ(system(("mkdir -p '" + dir + "' && cp '" KALVO_BIN_ocishim "' '" + dir +
                          "/libocishim.so' && cp '" KALVO_BIN_fake_oci "' '" + dir + "/libOCI.so'")
                             .c_str()),
                  0);
        client_ = dlopen((dir + "/libOCI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(client_, nullptr);
        calls = reinterpret_cast<const char* (*)()>(dlsym(client_, "fakeOciCalls"));
        clear = reinterpret_cast<void (*)()>(dlsym(client_, "fakeOciClear"));
        rows = reinterpret_cast<void (*)(const char*, const char*)>(dlsym(client_, "fakeOciRows"));
        neighbours.setDefinition(name, {definition, int(columns.size()), 0});
        static FCB* file = nullptr;
        neighbours.setFcbSelector([] { currentFnl()->fcbp = file; });
        const std::string props = "kalvo.virtualMachine.vm.public.home=" + dir + "\n"
                                  "kalvo.virtualMachine.database.driver.general.cursors=128\n"
                                  "kalvo.virtualMachine.database.logical[0].name=ORA\n"
                                  "kalvo.virtualMachine.database.logical[0].dbType=ORACLE\n"
                                  "kalvo.virtualMachine.database.logical[0].connection=scott/pw@db\n";
        inThread(15, props, [&] {
            ASSERT_EQ(buildEnv(nullptr), 0);
            SqlTab* tab = qgSqlTabAlloc(definition, int(strlen(definition)), int(columns.size()));
            for (const char* column : columns) tab = qgSqlTabInsCol(tab, column, 0, 0);
            const uint64_t stamp[2] = {1, 2};
            qgFibAlloc(tab, 1, stamp);
            qgSqlSetSysStat(SQLSYS_ONLINE);

            std::unique_ptr<unsigned char[]> bytes(new unsigned char[sizeof(FCB) + 16]());
            FCB* fcb = reinterpret_cast<FCB*>(bytes.get());
            std::vector<unsigned char> parts = kKeyParts;
            setfcbname(fcb, name, int(strlen(name)));
            fcb->rcb.ftype = 33;
            fcb->rcb.keylen = 3;
            zmlayout::strInitShort(fcb->fkey, 3);
            fcb->kpart = parts.data();
            fcb->nkpart = 1;
            shape(fcb);
            file = fcb;
            fnl level{};
            fnl* saved = currentFnl();
            setCurrentFnl(&level);
            level.curfil = 1;
            level.fcbp = fcb;
            body(fcb);
            TIB* tib = static_cast<TIB*>(fcb->rcb.tib);
            qgTibFree(&tib);
            setCurrentFnl(saved);
            file = nullptr;
            freeEnv();
        });
    }
    // The values the last execution sent, in their bind order, joined by '|'.
    std::string executed() {
        const std::string lines =
            reinterpret_cast<const char* (*)()>(dlsym(client_, "fakeOciExecutedValues"))();
        std::string out;
        for (size_t at = 0; at < lines.size();) {
            const size_t open = lines.find("=[", at), end = lines.find("]\n", open);
            if (open == std::string::npos || end == std::string::npos) break;
            if (!out.empty()) out += "|";
            out += lines.substr(open + 2, end - open - 2);
            at = end + 2;
        }
        return out;
    }
    void* client_ = nullptr;
    const char* (*calls)() = nullptr;
    void (*clear)() = nullptr;
    void (*rows)(const char*, const char*) = nullptr;
};

TEST_F(OraFileTest, OpenInsertKeyedReadAndNextWithANumberField) {
    std::vector<unsigned char> layout = kLayout;
    withFile("%ORA%NUMS", "NUMSDEF", {"K1", "N1"}, [&](FCB* fcb) {
        fcb->fdata = layout.data();
        fcb->nfdata = 2;
    }, [&](FCB* fcb) {
        ASSERT_EQ(qgsql::qgSqlFOpen(fcb, 0), 0) << qgDbMgrErrCB()->pText;
        // 123 in the client's form, as the record keeps it.
        unsigned char record[kRecord + 8] = {};
        memcpy(record, "A01", 3);
        const unsigned char n123[] = {3, 0xC2, 2, 24};
        memcpy(record + 3, n123, sizeof n123);
        clear();
        EXPECT_EQ(qgsql::qgSqlFInsert(fcb, record, 0), 0) << qgDbMgrErrCB()->pText;
        const std::string inserted = calls();
        EXPECT_NE(inserted.find("OCIStmtPrepare2 [INSERT  INTO NUMS(K1,N1) VALUES (:V00000,:V00001)]"),
                  std::string::npos)
            << inserted;
        EXPECT_NE(inserted.find("OCIBindByName :V00001 type=6 size=22"), std::string::npos) << inserted;

        // The keyed read, then the next record: -0.5 and 100.
        rows("FROM NUMS", "A01|033F3366\nA02|02C202");
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(fcb->fkey), "A01");
        memset(record, 0, sizeof record);
        EXPECT_EQ(qgsql::qgSqlFRead(fcb, record, 3, FACCESS_ONE), kRecord) << qgDbMgrErrCB()->pText;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 3), "A01");
        const unsigned char minusHalf[] = {3, 0x3F, 51, 102};
        EXPECT_EQ(memcmp(record + 3, minusHalf, sizeof minusHalf), 0);
        unsigned char zan[4 + 11] = {22};
        EXPECT_EQ(qgsql::qgSqlNative2Zan(record + 3, zan), 0);
        EXPECT_EQ(zan[1], 1);
        EXPECT_EQ(zan[2], 1);
        EXPECT_EQ(zan[3], 0);
        EXPECT_EQ(zan[4], 0x50);
        unsigned char back[22] = {};
        qgsql::qgSqlZan2Native(zan, back);
        EXPECT_EQ(memcmp(back, minusHalf, sizeof minusHalf), 0);

        rows("FROM NUMS", "A01|033F3366\nA02|02C202");
        memset(record, 0, sizeof record);
        EXPECT_EQ(qgsql::qgSqlFRead(fcb, record, 3, FACCESS_FIRST), kRecord) << qgDbMgrErrCB()->pText;
        EXPECT_EQ(qgsql::qgSqlFRead(fcb, record, 3, FACCESS_NEXT), kRecord) << qgDbMgrErrCB()->pText;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 3), "A02");
        EXPECT_EQ(qgsql::qgSqlNative2Zan(record + 3, zan), 0);
        EXPECT_EQ(zan[1], 1);
        EXPECT_EQ(zan[3], 3);
        EXPECT_EQ(qgsql::qgSqlFRead(fcb, record, 3, FACCESS_NEXT), QGRC_NODATA);
        const std::string read = calls();
        EXPECT_NE(read.find("OCIDefineByPos 2 type=6 size=22"), std::string::npos) << read;

        EXPECT_EQ(qgsql::qgSqlFClose(fcb), 0);
    });
}

// Organisation 13 (a key of 3 and a text of 4,000 bytes): the insert and the update send the
// text up to the written record's end, its blanks kept and what lies behind that end in the
// record buffer left out; without the record's length the trailing blanks end it.
TEST_F(OraFileTest, AnOrganisationThirteenWriteSendsItsTextToTheRecordsEnd) {
    withFile("%ORA%SEQ", "SEQDEF", {"K1", "T1"}, [](FCB* fcb) { fcb->subtype = 13; },
             [&](FCB* fcb) {
        ASSERT_EQ(qgsql::qgSqlFOpen(fcb, 0), 0) << qgDbMgrErrCB()->pText;
        std::vector<unsigned char> record(3 + 4000, 'X');
        memcpy(record.data(), "K01", 3);
        memcpy(record.data() + 3, "hi  ", 4);
        struct Case {
            int32_t length;
            std::string sent;
        };
        for (const Case& c : {Case{3 + 4, "hi  "}, Case{3, "a"}, Case{3 + 2, "hi"},
                              Case{5000, "hi  " + std::string(3996, 'X')}}) {
            SCOPED_TRACE(c.length);
            clear();
            EXPECT_EQ(qgsql::qgSqlFInsert(fcb, record.data(), 0, c.length), 0)
                << qgDbMgrErrCB()->pText;
            EXPECT_EQ(executed(), "K01|" + c.sent);
        }
        const std::string bound = calls();
        // The update of the locked row takes the end of its own record.
        rows("FROM SEQ", "K01|old");
        ZMStrAssignSz(reinterpret_cast<ZMStr*>(fcb->fkey), "K01");
        std::vector<unsigned char> read(3 + 4000, 0);
        ASSERT_GT(qgsql::qgSqlFRead(fcb, read.data(), 3, FACCESS_ONE | FACCESS_LOCK), 0)
            << qgDbMgrErrCB()->pText;
        memcpy(record.data() + 3, "new text", 8);
        clear();
        EXPECT_EQ(qgsql::qgSqlFUpdate(fcb, record.data(), 0, 3 + 8), 0) << qgDbMgrErrCB()->pText;
        EXPECT_NE(std::string(calls()).find("[UPDATE"), std::string::npos) << calls();
        EXPECT_NE(executed().find("new text"), std::string::npos) << executed();
        EXPECT_EQ(executed().find("new textX"), std::string::npos) << executed();
        // Without the length the trailing-blank rule holds.
        std::vector<unsigned char> padded(3 + 4000, ' ');
        memcpy(padded.data(), "K02", 3);
        memcpy(padded.data() + 3, "ab", 2);
        clear();
        EXPECT_EQ(qgsql::qgSqlFInsert(fcb, padded.data(), 0), 0);
        EXPECT_EQ(executed(), "K02|ab");
        EXPECT_EQ(qgsql::qgSqlFClose(fcb), 0);
    });
}

}  // namespace
}  // namespace kalvo::test
