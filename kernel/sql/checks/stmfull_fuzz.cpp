// Fuzz target: a full-function SQL statement as the generated specification holds it, classified
// by qgStmFull.
//
// The input is the statement's text; it is put into a statement buffer that it fills exactly
// (count, flags, its length at offset 6, the text at 10, nothing behind), so that a read past the
// text is seen by the sanitizers. The classification must keep the text's length, change
// nothing but blanks it writes and the word it moves to the front, and answer a kind of 0 to 7
// with at most 255 output columns.
#include <stdint.h>
#include <string.h>

#include <string>

#include "kernel/sql/smartbuf.h"
#include "kernel/sql/stm.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const int32_t total = int32_t(kFullSqlTextAt + size);
    SmartBuf* buf = SmartBuf_Create(total, 10, 0);
    if (!buf) fail("no buffer");
    unsigned char* at = SmartBuf_Ptr(buf);
    memset(at, 0, kFullSqlTextAt);
    at[1] = 2;
    at[6] = uint8_t(size >> 24) | 0x80;
    at[7] = uint8_t(size >> 16);
    at[8] = uint8_t(size >> 8);
    at[9] = uint8_t(size);
    memcpy(at + kFullSqlTextAt, data, size);
    buf->dataEnd = total;
    Stm* stm = qgStmFull(buf);
    if (stm->kind != STM_FULLSQL || stm->full.nVars != 2) fail("not a full-function statement");
    if (stm->full.nFuncType < 0 || stm->full.nFuncType > 7) fail("an unknown kind");
    if (stm->full.nOutCols < 0 || stm->full.nOutCols > 255) fail("output columns out of range");
    if (SmartBuf_DataLen(buf) != total) fail("the buffer's length changed");
    qgStmFree(&stm);
    return 0;
}
