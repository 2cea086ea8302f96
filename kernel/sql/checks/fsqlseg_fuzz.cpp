// Fuzz target: the segments of a full-function SQL statement buffer as the statement builder
// reads them, one after another from the count at its start.
//
// The input is the whole buffer, which it fills exactly, so that a read past it is seen by the
// sanitizers. Every segment read must lie inside the buffer and move the position on; the walk
// stops at the first segment that does not fit.
#include <stdint.h>
#include <string.h>

#include "kernel/sql/qgparse.h"
#include "kernel/sql/smartbuf.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) return 0;
    SmartBuf* buf = SmartBuf_Create(int32_t(size), 10, 0);
    if (!buf) fail("no buffer");
    memcpy(SmartBuf_Ptr(buf), data, size);
    buf->dataEnd = int32_t(size);
    const int vars = (data[0] << 8) | data[1];
    int32_t at = 2;
    for (int k = 0; k <= vars; ++k) {
        SqlFSegment seg;
        const int32_t next = qgSqlFSegRead(buf, at, &seg);
        if (next < 0) break;
        if (next <= at || next > int32_t(size)) fail("the position does not move on inside");
        const auto* text = reinterpret_cast<const unsigned char*>(seg.text);
        if (seg.length < 0 || text < SmartBuf_Ptr(buf) ||
            text + seg.length > SmartBuf_Ptr(buf) + size) {
            fail("a segment outside the buffer");
        }
        at = next;
    }
    SmartBuf_Delete(&buf);
    return 0;
}
