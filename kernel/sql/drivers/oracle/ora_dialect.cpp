// The Oracle driver's statement text (the key shift as one PL/SQL block, NOWAIT, ROWNUM, the
// positioned write by ROWID, named placeholders) and the VARNUM number form.
#include <string.h>

#include <string>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/drivers/seq_shift.h"
#include "kernel/sql/drivers/oracle/ora_driver.h"
#include "kernel/sql/drivers/oracle/ora_internal.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace ora {
namespace {

using seqshift::quoted;

// The shift of sequence-numbered records (command type 6): k key columns, the last one the
// sequence column of width L, from position p by m (bit 15: towards lower numbers). One block
// deletes the records a move down overwrites and moves the rest, so no order is needed.
void sqlShift(DbApi* hDB) {
    // The shift is walked in two ways: with text true the statement is written, without it only
    // dbApiSqlDelete and movedRows run. Both calls therefore stay outside the text tests, and only
    // literal pieces are guarded.
    ParseCtx* ctx = hDB->pParse;
    const bool text = qgSqlIsParseStm(ctx) != 0;
    const seqshift::Args a = seqshift::read(ctx, "OraOci8SqlShift");
    TabCursor* tab = a.tab;
    const uint16_t nKeys = a.nKeys;
    const int width = a.width;
    const int32_t p = a.position;
    const int32_t m = a.move;
    const std::string& seqName = a.seqName;
    // The pad and number texts are the layer's own buffers: each is copied at once.
    const std::string from = qgSqlSeqPad(p, width);
    if (text) qgSqlText(ctx, "BEGIN ");
    // A move down overwrites the m records from p on. With p = 5 and m = -2 the upper end is 5 + 2
    // - 1 = 6, so '0005' to '0006' go and the old '0007' can become '0005'.
    if (m < 0) {
        dbApiSqlDelete(hDB);
        if (text) {
            const std::string to = qgSqlSeqPad(p - m - 1, width);
            // With a single key column the DELETE has no condition yet, so the range opens the
            // WHERE; with more keys it extends the one on the leading columns.
            qgSqlText(ctx, nKeys < 2 ? " WHERE " : " AND ");
            qgSqlText(ctx, seqName.c_str());
            qgSqlText(ctx, " BETWEEN ");
            quoted(ctx, from);
            qgSqlText(ctx, " AND ");
            quoted(ctx, to);
            qgSqlText(ctx, ";");
        }
    }
    if (text) {
        qgSqlText(ctx, "UPDATE ");
        dbApiSqlTable(hDB, tab);
        qgSqlText(ctx, " SET ");
        qgSqlText(ctx, seqName.c_str());
        qgSqlText(ctx, "=");
        // The column holds digits as text, so it goes through a number and back. For width 4 the
        // format is '0009', which keeps the leading zeros, and LTRIM drops the blank that TO_CHAR
        // reserves for the sign.
        qgSqlText(ctx, "LTRIM(TO_CHAR(TO_NUMBER(");
        qgSqlText(ctx, seqName.c_str());
        // The amount stands in parentheses because it carries its own sign, as in +(-2).
        qgSqlText(ctx, ")+(");
        const std::string amount = qgSqlSeqStr(m);
        qgSqlText(ctx, amount.c_str());
        qgSqlText(ctx, "),");
        const std::string format = qgSqlSeqPad(9, width);
        quoted(ctx, format);
        qgSqlText(ctx, "))");
    }
    seqshift::movedRows(hDB, a, text, from);
    if (!text) return;
    qgSqlText(ctx, ";");
    qgSqlText(ctx, "END ");
    qgSqlText(ctx, ";");
    qgSqlMarkBuf(ctx);
    ZemoTrace("OraOci8SqlShift (%d) from %d\n", int(m), int(p));
}

void sqlNoWait(DbApi* hDB) {
    // Any nonzero waitOnLock leaves the text alone, so the statement waits for the row lock.
    if (api(hDB)->waitOnLock != 0) return;
    qgSqlText(hDB->pParse, " NOWAIT ");
    qgSqlMarkBuf(hDB->pParse);
}

void sqlRowNum(DbApi* hDB) {
    if (!api(hDB)->singleRow) return;
    // The piece begins with AND, so the statement must already have a condition in front of it.
    qgSqlText(hDB->pParse, " AND ");
    qgSqlText(hDB->pParse, " ROWNUM = 1 ");
    qgSqlMarkBuf(hDB->pParse);
}

int16_t sqlWhCurOf(DbApi* hDB) {
    ParseCtx* ctx = hDB->pParse;
    if (qgSqlIsParseStm(ctx)) {
        qgSqlText(ctx, "ROWID = :ROWIDVAR");
        qgSqlMarkBuf(ctx);
    }
    // Outside the parse test on purpose: the text is written once, but the variable behind
    // :ROWIDVAR has to be bound on the other pass too.
    qgSqlBndCurOfVar(ctx);
    return 1;
}

void sqlSelCurOf(DbApi*, TabCursor* tab) { qgSqlBndCurOfCol(tab); }

void sqlVarName(DbApi* hDB, const char* name) {
    qgSqlText(hDB->pParse, ":");
    qgSqlText(hDB->pParse, name ? name : "");
}

}  // namespace

void fillApiDialect(ZemoClass h) {
    // The dialect functions are local to this file, so these slots are the only way the layer
    // reaches them.
    zemoSetSlot<DBAPI_SqlShift>(h, sqlShift);
    zemoSetSlot<DBAPI_SqlNoWait>(h, sqlNoWait);
    zemoSetSlot<DBAPI_SqlRowNum>(h, sqlRowNum);
    zemoSetSlot<DBAPI_SqlWhCurOf>(h, sqlWhCurOf);
    zemoSetSlot<DBAPI_SqlSelCurOf>(h, sqlSelCurOf);
    zemoSetSlot<DBAPI_SqlVarName>(h, sqlVarName);
}

}  // namespace ora

// ---- VARNUM ----------------------------------------------------------------------------------
namespace {

constexpr int kVarnumMax = 22;  // the count byte and at most 21 bytes after it

// Digits are packed two to a byte from byte 4, even indexes in the high half. The other half of
// the byte is kept, so digits can be set in any order.
void putDigit(unsigned char* zan, int index, int digit) {
    unsigned char& b = zan[4 + index / 2];
    b = (index % 2 == 0) ? static_cast<unsigned char>((b & 0x0F) | (digit << 4))
                         : static_cast<unsigned char>((b & 0xF0) | digit);
}
int digitAt(const unsigned char* zan, int index) {
    const unsigned char b = zan[4 + index / 2];
    return index % 2 == 0 ? b >> 4 : b & 0x0F;
}
// Zero is count 0, sign 0 and exponent byte 0x80, which is -128 as a signed byte. Capacity and
// digit bytes are not touched here.
void setZero(unsigned char* zan) {
    zan[1] = 0;
    zan[2] = 0;
    zan[3] = 0x80;
}

}  // namespace

int32_t oraVarnumToZan(const unsigned char* varnum, unsigned char* zan) {
    if (!varnum || !zan) return -1;
    // At most 22 digits are filled, even when the caller's number has room for more.
    const int capacity = zan[0] > kVarnumMax ? kVarnumMax : zan[0];
    memset(zan + 4, 0, size_t((capacity + 1) / 2));
    // The result is zero before any check, so a refused value leaves a well-formed zero behind.
    setZero(zan);
    const int n = varnum[0];
    if (n <= 0 || n >= kVarnumMax || capacity == 0) return -1;
    const unsigned char exponentByte = varnum[1];
    const bool positive = (exponentByte & 0x80) != 0;
    int e;
    int bytes;
    if (positive) {
        // A lone exponent byte with the high bit set is zero, with no mantissa to read.
        if (n == 1) return 0;
        e = (exponentByte & 0x7F) - 65;
        bytes = n - 1;
    } else {
        e = 62 - (exponentByte & 0x7F);
        // A negative value normally ends in a closing byte 102, which is not a digit pair and is
        // left out. With the full 21 bytes everything after the exponent byte counts as mantissa.
        bytes = n <= 20 ? n - 2 : n - 1;
        if (bytes <= 0) return -1;
    }
    int stored = 0;
    int first = -1;
    for (int i = 0; i < bytes && stored < capacity; ++i) {
        const int byte = varnum[2 + i];
        // Pairs are stored as v + 1 for positive values and as 101 - v for negative ones: 23 is
        // byte 24 or byte 78.
        const int v = positive ? byte - 1 : 101 - byte;
        if (v < 0 || v > 99) {
            setZero(zan);
            memset(zan + 4, 0, size_t((capacity + 1) / 2));
            return -1;
        }
        if (i == 0) first = v;
        // A first pair below 10 gives one digit, so the number does not start with a zero. Digits
        // past the capacity are cut, not rounded.
        if (!(i == 0 && v < 10)) putDigit(zan, stored++, v / 10);
        if (stored < capacity) putDigit(zan, stored++, v % 10);
    }
    int count = stored;
    while (count > 0 && digitAt(zan, count - 1) == 0) {
        putDigit(zan, count - 1, 0);
        --count;
    }
    if (count == 0) {
        setZero(zan);
        return 0;
    }
    // The exponent counts the digits before the decimal point. 123.45 has the pairs 1, 23, 45 and
    // e = 1, giving 2 * 1 + 1 = 3; 12.3 has e = 0 and first = 12, giving 2.
    const int exponent = 2 * e + 1 + (first >= 10 ? 1 : 0);
    // -128 stays out of the range because its byte, 0x80, marks zero.
    if (exponent < -127 || exponent > 127) {
        memset(zan + 4, 0, size_t((capacity + 1) / 2));
        setZero(zan);
        return -1;
    }
    zan[1] = static_cast<unsigned char>(count);
    zan[2] = positive ? 0 : 1;
    zan[3] = static_cast<unsigned char>(static_cast<int8_t>(exponent));
    return 0;
}

void oraZanToVarnum(const unsigned char* zan, unsigned char* varnum) {
    if (!zan || !varnum) return;
    const int capacity = zan[0];
    const int d = zan[1];
    const int x = static_cast<int8_t>(zan[3]);
    const bool negative = zan[2] != 0;
    // VARNUM's exponent byte holds base-100 exponents of -65 to 62: decimal exponents of -129
    // to 126.
    if (d == 0 || d > capacity || d > kVarnumMax || x > 126) {
        // A plain zero takes the same way out but is no error, so it is not traced.
        if (d != 0)
            ZemoTrace("OraOci8Zan2Native: invalid value: %d digits (capacity %d), exponent %d\n", d,
                      capacity, x);
        varnum[0] = 1;
        varnum[1] = 0x80;
        return;
    }
    // This undoes the exponent rule of oraVarnumToZan. Division truncates towards zero, so odd
    // exponents below 1 also need the decrement: 3 gives b = 1, 2 gives 0, and both 0 and -1 give
    // -1.
    const bool xOdd = (x & 1) != 0;
    int b = x / 2;
    if (!xOdd || x < 1) --b;
    varnum[1] = negative ? static_cast<unsigned char>(62 - b)
                         : static_cast<unsigned char>(((b - 63) & 0xFF) | 0x80);
    auto encode = [&](int v) {
        return static_cast<unsigned char>(negative ? 101 - v : v + 1);
    };
    int out = 2;
    int i = 0;
    // With an odd exponent the first digit is a pair of its own. 12345 with exponent 3 becomes 1,
    // 23, 45; with exponent 2 it becomes 12, 34, 50, the last pair filled with a zero.
    if (xOdd) varnum[out++] = encode(digitAt(zan, i++));
    while (i < d) {
        const int high = digitAt(zan, i++);
        const int low = i < d ? digitAt(zan, i++) : 0;
        varnum[out++] = encode(high * 10 + low);
    }
    // oraVarnumToZan drops this last byte again. Even 22 digits need at most 12 pairs, so the
    // result ends within 15 bytes.
    if (negative) varnum[out++] = 102;
    // The count leaves out its own byte: positive 123.45 fills five bytes and stores 4.
    varnum[0] = static_cast<unsigned char>(out - 1);
}
