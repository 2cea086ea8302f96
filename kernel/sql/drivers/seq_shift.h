// What a driver's key shift (command type 6) reads of the statement being built: the number of
// key columns, the sequence column (the last of them) with its width, the first position moved
// and the signed move, and the quoted constants its text carries.
#pragma once

#include <stdint.h>

#include <string>

#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace seqshift {

// The layer's 16-bit amount: bit 15 the sign (towards lower numbers), the rest the size.
inline int32_t signedMove(uint16_t raw) {
    return (raw & 0x8000) ? -int32_t(raw & 0x7FFF) : int32_t(raw);
}

// Appends `text` between single quotes.
inline void quoted(ParseCtx* ctx, const char* text) {
    qgSqlText(ctx, "'");
    qgSqlText(ctx, text);
    qgSqlText(ctx, "'");
}
inline void quoted(ParseCtx* ctx, const std::string& text) { quoted(ctx, text.c_str()); }

struct Args {
    TabCursor* tab;
    uint16_t nKeys;       // the shift's key count, else the table's
    int width;            // of the sequence column
    int32_t position;     // the first position moved
    int32_t move;         // signed
    std::string seqName;  // the last of the first nKeys key columns
};

// Reads the shift's values; a table without a key column among the first nKeys raises
// QGRC_INVALIDSQL, traced as "<who>: no sequence column".
inline Args read(ParseCtx* ctx, const char* who) {
    Args a;
    a.tab = qgSqlTab(ctx);
    a.nKeys = qgSqlSeqN(ctx) != 0xFFFF ? qgSqlSeqN(ctx) : qgSqlTabNKeys(a.tab);
    a.width = qgSqlSeqL(ctx);
    a.position = qgSqlSeqPos(ctx);
    a.move = signedMove(qgSqlSeqM(ctx));
    // The table's column cursor is one object that moves: the name is taken where it stands.
    int keysSeen = 0;
    for (ColCursor* col = qgSqlCol(a.tab); col && keysSeen < a.nKeys; col = qgSqlColNxt(col)) {
        if (!qgSqlColIsKey(col)) continue;
        a.seqName = qgSqlColName(col);
        ++keysSeen;
    }
    if (a.seqName.empty()) {
        ZemoTrace("%s: no sequence column\n", who);
        ZemoXcptThrow(QGRC_INVALIDSQL);
    }
    return a;
}

// The rows a shift moves: the condition on the other key columns (with two or more keys) and,
// when the statement is written as text, "<sequence column>>='<from>'".
inline void movedRows(DbApi* hDB, const Args& a, bool text, const std::string& from) {
    ParseCtx* ctx = hDB->pParse;
    if (a.nKeys >= 2) {
        dbApiSqlWhere(hDB);
        if (text) qgSqlText(ctx, " AND ");
    } else if (text) {
        qgSqlText(ctx, " WHERE ");
    }
    if (!text) return;
    qgSqlText(ctx, a.seqName.c_str());
    qgSqlText(ctx, ">=");
    quoted(ctx, from);
}

}  // namespace seqshift
