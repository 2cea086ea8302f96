// Full-function statements for the statement tests: segment buffers as the generated-SQL
// loader keeps them, CUST's table model (named CUSTOMER on the server: CUSTNO CHAR(4), NAME and
// CITY CHAR(10)) and parameter blocks over a statement.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/sql/prm.h"
#include "kernel/sql/qgparse_test_util.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/stm.h"

namespace kalvo::test {

// One segment: its text and the host variable after it (0 in the last); `unicodeBefore` flags the
// variable that ends the previous segment.
struct Segment {
    std::string text;
    int32_t varRef = 0;
    bool unicodeBefore = false;
};

inline SmartBuf* segmentBuffer(const std::vector<Segment>& segments) {
    SmartBuf* buf = SmartBuf_Create(512, 50, 0);
    SmartBuf_PutShort(buf, uint16_t(segments.size() - 1));
    for (const Segment& s : segments) {
        SmartBuf_PutLong(buf, uint32_t(s.varRef));
        SmartBuf_PutLong(buf, uint32_t(s.text.size()) | (s.unicodeBefore ? 0x80000000u : 0));
        SmartBuf_PutBytes(buf, s.text.data(), int32_t(s.text.size()));
    }
    buf->dataEnd = buf->position;
    return buf;
}

inline Stm* custStatement() {
    return file("CUSTDEF", "CUSTOMER", {{"CUSTNO", 4}, {"NAME", 10}, {"CITY", 10}}, 1);
}

// A full-function parameter block: a SELECT over CUST's statement, or the statement alone.
struct FullBlock {
    Stm* full = nullptr;
    SmartQ* queue = SmartQ_Create(SmartQCreateArgs{qgPrmProc, nullptr, 0, 0, 0});
    PRM prm;
    PrmCB* cb = nullptr;
    unsigned char record[32] = {};
    int16_t ind[8] = {};
    FullBlock(DbApi* h, const std::vector<Segment>& segments, bool select) {
        full = qgStmFull(segmentBuffer(segments));
        qgPrmInit(&prm, select ? PRM_SELECT : PRM_FSQL, 0, select ? custStatement() : full, h);
        qgPrmPreFSql(&prm, full);
        if (select) qgPrmPreRefs(&prm, record, ind);
        EXPECT_EQ(statusOf([&] { cb = qgPrmCbAlloc(&prm, queue); }), 0);
    }
    ~FullBlock() {
        qgPrmCbFree(&cb);
        SmartQ_Delete(&queue);
        qgStmFree(&full);
    }
};

}  // namespace kalvo::test
