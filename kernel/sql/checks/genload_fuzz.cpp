// Fuzz target: the SQL section of a generated function as the loader reads it back (qgGnLdFunc),
// in both stored formats, with every statement built into a full-function statement (qgStmFull).
//
// Input: the first byte's bit 0 chooses the old format; the new format's 'J' chain is the rest.
// The old format's 'J' chain is as long as the next two bytes say (big-endian), and its 'K' chain
// is what follows. The function has one file, CUST, of four text fields. A load must answer 0
// or a status; every statement it keeps must be a full-function statement whose segments lie in
// its buffer.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>

#include "kernel/fsi/fcb.h"
#include "kernel/sql/qggen.h"
#include "kernel/sql/qggen_test_util.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_neighbours.h"
#include "kernel/sql/sql_state.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/table.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;
using kalvo::test::be16;
using kalvo::test::be32;
using kalvo::test::bytes;

namespace {

kalvo::test::FakeGenSide gGen;
std::unique_ptr<unsigned char[]> gMemory{new unsigned char[sizeof(FCB) + 16]()};
unsigned char gLayout[20] = {0, 0, 0, 4, 0, 0, 0, 0, 10, 0, 0, 0, 0, 10, 0, 0, 0, 0, 8, 0};

int definition(const FCB*, char* name, int capacity, int* fields, int* autoSeq) {
    snprintf(name, size_t(capacity), "CUST");
    *fields = 4;
    *autoSeq = 0;
    return 0;
}

uint32_t be(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void seeds() {
    using kalvo::fuzz::writeSeed;
    const std::string head = bytes({0x08}, "CUSTLIST", {0x01, 0x30, 0x6C, 0x18, 0, 0, 0, 0});
    const std::string table = bytes({0x00, 0x04}, "CUST", {0x01, 0x35, 0x25, 0xCD, 0x00, 0x01, 0xD4, 0xC0, 0x00, 0x04, 0x06},
                                    "CUSTNO", {0x04}, "NAME", {0x04}, "CITY", {0x07}, "BALANCE");
    const std::string select = bytes({0x01, 0x00, 0x00, 0x00, 0x34, 0x00, 0x01, 0x00, 0x00, 0x01, 0x41, 0x00, 0x00, 0x00, 0x21},
                                     "SELECT NAME FROM CUST WHERE ID = ", {0, 0, 0, 0, 0, 0, 0, 1, 0x20});
    const std::string alone = bytes({0x01, 0x00, 0x00, 0x00, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    writeSeed("custlist", bytes({0}) + head + table + select + alone + bytes({0xFF}));
    writeSeed("statements", bytes({0}) + head + select + bytes({7}) + alone + bytes({0xFF}));
    const std::string j = kalvo::test::oldFormatJ();
    writeSeed("old", bytes({1}) + be16(uint16_t(j.size())) + j + kalvo::test::oldFormatK());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalvo::fuzz::root();
    seeds();
    FCB* fcb = reinterpret_cast<FCB*>(gMemory.get());
    setfcbname(fcb, "CUST", 4);
    fcb->rcb.keylen = 4;
    fcb->nkpart = 1;
    fcb->fdata = gLayout;
    gGen.files = {{"CUST", fcb}};
    gGen.current = "CUSTLIST";
    gGen.install();
    SqlNeighbours n;
    n.fileDefinition = definition;
    setSqlNeighbours(n);
    if (qgSqlBaseStartup() != 0) fail("the layer did not start");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    static int32_t stamp = 0;
    ++stamp;
    const bool old = (data[0] & 1) != 0;
    gGen.chains.clear();
    if (old) {
        if (size < 3) return 0;
        const size_t jLength = std::min<size_t>((size_t(data[1]) << 8) | data[2], size - 3);
        gGen.chains['J'] = std::string(reinterpret_cast<const char*>(data + 3), jLength);
        gGen.chains['K'] = std::string(reinterpret_cast<const char*>(data + 3 + jLength), size - 3 - jLength);
    } else {
        gGen.chains['J'] = std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    FCB* fcb = reinterpret_cast<FCB*>(gMemory.get());
    fcb->sqldefset = 0;
    const int32_t status = old ? qgGnLdFunc("CUSTLIST", 8, 0, 0) : qgGnLdFunc("CUSTLIST", 8, 1, stamp);
    if (status == 0) {
        for (int i = 1;; ++i) {
            Stm* stm = qgGnGetFStm(i);
            if (!stm) break;
            if (stm->kind != STM_FULLSQL) fail("not a full-function statement");
            SmartBuf* b = stm->full.pSqlBuf;
            const unsigned char* p = SmartBuf_Ptr(b);
            const int32_t length = SmartBuf_DataLen(b);
            if (!p || length < 10) fail("a statement buffer without its first segment");
            const int nVars = (p[0] << 8) | p[1];
            if (nVars != stm->full.nVars) fail("the variable count changed");
            int32_t at = 2;
            for (int v = 0; v <= nVars; ++v) {
                if (at + 8 > length) fail("a segment header outside the buffer");
                at += 8 + int32_t(be(p + at + 4) & 0xFFFFu);
                if (at > length) fail("a segment text outside the buffer");
            }
        }
    }
    qgGnFnQDelete();
    qgDeleteFibQ();
    return 0;
}
