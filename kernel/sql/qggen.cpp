// The SQL of generated functions (qggen.h): the generator's recording and the loader's rebuild.
#include "kernel/sql/qggen.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/stm.h"
#include "kernel/sql/table.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"

namespace {

// One table for the whole process, whereas the state in g is kept per thread. Entries may be null,
// so each call either goes through need() or tests the entry first.
SqlGenNeighbours gNeighbours;

// One cached function (an item of the function queue).
struct GnFnEntry {
    // The key that findEntry compares. Names are cut to kGnFnNameMax before they are copied in,
    // which leaves room for the terminating NUL.
    char name[kGnFnNameMax + 1];
    uint64_t stamp;
    // Date and time are widened from int32_t through int64_t, so a negative value is
    // sign-extended; a comparison has to widen its operand the same way.
    uint64_t date;
    uint64_t time;
    // Owned by the entry; statement number n sits at index n - 1. The vector outlives a reload and
    // is deleted only with the queue item.
    std::vector<Stm*>* stms;
    // Both queues belong to the entry once qgGnFnDefQ has stored them; dropEntry deletes them.
    SmartQ* cmdQ;
    SmartQ* prmQ;
};

// The generator and the loader share this state within a thread, so their calls affect each other.
struct GnState {
    // Raised by each qgGnStart. Tables are registered under it, which is how qgGnTabBegin
    // recognises one already recorded in the current run.
    uint64_t genId = 0;
    SmartQ* fnQ = nullptr;
    // Holds the section being recorded, and is also the loader's read buffer: a load that misses
    // the cache between qgGnStart and qgGnEnd replaces what was recorded.
    SmartBuf* genBuf = nullptr;
    // The statements of the load in progress.
    std::vector<Stm*> loading;
    // The table being generated.
    char tabName[kGnTabNameMax + 1] = {};
    int tabLen = 0;
    int32_t tabDate = 0, tabTime = 0;
    int tabCols = 0;
    // Offsets in genBuf of the open table item: the byte just after its tag, and its two-byte
    // column count, which qgGnTabEnd fills in.
    int32_t tabItemPos = 0, tabColCountPos = 0;
    // 1 while the open table is already registered in this generation; its columns and its end are
    // then ignored.
    int skip = 0;
    // Statements recorded in this generation.
    int genStmts = 0;
    // Counts loads that the cache could not answer, including those that fail later.
    int64_t reads = 0;
};
thread_local GnState g;

// Does not return, so the code after a check may rely on the checked condition.
[[noreturn]] void fail(int32_t status = QGRC_FAIL) { ZemoXcptThrow(status); }

// Turns a missing callback into an ordinary failure instead of a call through null, and hands the
// pointer back so that the call can follow directly.
template <class F>
F need(F f) {
    if (!f) fail();
    return f;
}

// The name without trailing blanks (or NULs), cut to `max`.
std::string trimmed(const char* name, int length, int max) {
    if (!name) return "";
    // A negative length means the name is NUL-terminated.
    if (length < 0) length = int(strlen(name));
    while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '\0')) --length;
    // The cut comes after the trimming, so a shortened name can still end in a blank: "ABC DEF"
    // with a max of 4 gives "ABC ".
    return std::string(name, size_t(std::min(length, max)));
}

// A slot can be null here, because qgGnNewFSql adds the slot before it builds the statement.
void freeStms(std::vector<Stm*>& stms) {
    for (Stm*& s : stms) qgStmFree(&s);
    stms.clear();
}

// Empties an entry but leaves the entry and its vector in place, so that qgGnLdFunc can refill the
// same item.
void dropEntry(GnFnEntry* e) {
    // A command frees its parameter block: the commands go first.
    if (e->cmdQ) {
        zemoTraceAt(9, "qgGnLdFunc: deleting existing CmdQ");
        SmartQ_Delete(&e->cmdQ);
    }
    if (e->prmQ) {
        zemoTraceAt(9, "qgGnLdFunc: deleting existing PrmQ");
        SmartQ_Delete(&e->prmQ);
    }
    if (e->stms) freeStms(*e->stms);
}

// The queue's callback for both deletion and search. The vector itself is deleted here and not in
// dropEntry, since a reload goes on using it.
int32_t qgGnFnProc(int32_t message, int16_t, void* data, void* key) {
    auto* e = static_cast<GnFnEntry*>(data);
    if (message == SMARTQ_MSGCB_DELETEITEM) {
        dropEntry(e);
        delete e->stms;
        e->stms = nullptr;
        return 0;
    }
    if (message == SMARTQ_MSGCB_SEARCH) {
        const int c = strcmp(e->name, static_cast<const char*>(key));
        // 0 reports a match; otherwise 2 means that the entry's name sorts before the key and 3
        // that it sorts after it.
        return c == 0 ? 0 : 2 + (c > 0 ? 1 : 0);
    }
    return 0;
}

GnFnEntry* findEntry(const std::string& name) {
    if (!g.fnQ) return nullptr;
    // The const_cast only satisfies the key's parameter type: the search branch of qgGnFnProc just
    // reads the key.
    SmartQItem* item = SmartQ_Find(g.fnQ, qgGnFnProc, const_cast<char*>(name.c_str()));
    return static_cast<GnFnEntry*>(SmartQ_ItemData(item));
}

// Looks the entry up by name on each call instead of keeping a pointer, since qgGnEnd may delete
// entries in between. The name is trimmed and cut as in qgGnLdFunc, so both arrive at the same
// key.
GnFnEntry* currentEntry() {
    if (!gNeighbours.currentFunction) return nullptr;
    return findEntry(trimmed(gNeighbours.currentFunction(), -1, kGnFnNameMax));
}

// ---- the section buffer -------------------------------------------------------------------------
void putLongAt(SmartBuf* b, int32_t at, uint32_t value) {
    // The position is put back at the end, so a caller that is appending can patch an earlier
    // field and carry on where it was.
    const int32_t back = SmartBuf_Pos(b);
    SmartBuf_SetPos(b, at);
    SmartBuf_PutLong(b, value);
    SmartBuf_SetPos(b, back);
}

// Reads high byte first without moving the position: 00 00 01 02 gives 258. There is no bounds
// check here, so the caller must know that four bytes exist at the offset.
uint32_t longAt(SmartBuf* b, int32_t at) {
    const unsigned char* p = SmartBuf_Ptr(b) + at;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void qgGnWriteBuf(char type, SmartBuf* buf) {
    const SqlGenNeighbours& n = gNeighbours;
    if (need(n.streamOpen)(type, 'w') != 0) fail();
    const unsigned char* data = SmartBuf_Ptr(buf);
    const int32_t length = SmartBuf_DataLen(buf);
    // A failed write stops the loop but not the function: the stream is still closed before the
    // failure is raised, and a failing close counts as a failed write too.
    bool ok = true;
    for (int32_t at = 0; ok && at < length; at += kGnWritePiece)
        ok = need(n.streamWrite)(data + at, std::min(kGnWritePiece, length - at)) == 0;
    if (need(n.streamClose)() != 0) ok = false;
    if (!ok) fail();
}

// Reads the whole chain `type` into `buf` (emptied first), terminated.
void qgGnReadBuf(char type, SmartBuf* buf) {
    const SqlGenNeighbours& n = gNeighbours;
    SmartBuf_Init(buf);
    if (need(n.streamOpen)(type, 'r') != 0) {
        // The stream is closed even when opening it reported a failure.
        need(n.streamClose)();
        fail();
    }
    std::vector<unsigned char> block(kGnReadBlock);
    for (;;) {
        const int got = need(n.streamRead)(block.data(), kGnReadBlock);
        if (got < 0) {
            n.streamClose();
            fail();
        }
        SmartBuf_PutBytes(buf, block.data(), got);
        // A short block marks the end of the chain. A chain that is an exact multiple of
        // kGnReadBlock therefore takes one more read, which returns 0.
        if (got < kGnReadBlock) break;
    }
    n.streamClose();
    SmartBuf_Terminate(buf);
    // Readers start at the front, while the appending above left the position at the end.
    SmartBuf_SetPos(buf, 0);
}

// ---- tables -------------------------------------------------------------------------------------
void checkedRead(SmartBuf* b, void* to, int32_t n) {
    // The other read helpers all come through here, so a truncated record raises a failure instead
    // of being read past its end. With 100 bytes of data and the position at 98, a read of 2
    // passes and a read of 4 fails.
    if (n < 0 || SmartBuf_Pos(b) + n > SmartBuf_DataLen(b)) fail();
    SmartBuf_Read(b, to, n);
}
uint8_t readByte(SmartBuf* b) {
    uint8_t v;
    checkedRead(b, &v, 1);
    return v;
}
uint16_t readShort(SmartBuf* b) {
    unsigned char v[2];
    checkedRead(b, v, 2);
    // High byte first: 01 2C gives 300.
    return uint16_t((v[0] << 8) | v[1]);
}
uint32_t readLong(SmartBuf* b) {
    unsigned char v[4];
    checkedRead(b, v, 4);
    return (uint32_t(v[0]) << 24) | (uint32_t(v[1]) << 16) | (uint32_t(v[2]) << 8) | v[3];
}
// One length byte, then that many characters. A length of 0 gives an empty string, which the old
// format uses to end its table list.
std::string readName(SmartBuf* b) {
    std::string s(readByte(b), '\0');
    if (!s.empty()) checkedRead(b, s.data(), int32_t(s.size()));
    return s;
}

// Registers a table model of these columns; `generating` marks it as made by a generation run.
void registerTable(const std::string& name, const std::vector<std::string>& cols, uint64_t date,
                   uint64_t time, bool generating) {
    SqlTab* tab = qgSqlTabAlloc(name.data(), int(name.size()), int(cols.size()));
    // Frees the model if the function is left before the handover below. It holds the address of
    // the variable, not the pointer, because each qgSqlTabInsCol call assigns tab anew.
    struct Guard {
        SqlTab** tab;
        ~Guard() {
            if (*tab) qgSqlTabFree(tab);
        }
    } guard{&tab};
    for (const std::string& c : cols) tab = qgSqlTabInsCol(tab, c.c_str(), 0, 0);
    // A load takes the column definitions from the function's own file and fails without one. A
    // generation run registers the column names alone.
    if (!generating && gNeighbours.functionFile) {
        FCB* fcb = gNeighbours.functionFile(name.data(), int(name.size()));
        if (!fcb) {
            zemoTraceAt(1, "qgGnLdTab: no file %s in the function", name.c_str());
            fail();
        }
        qgFcbFillDef(fcb);
        qgFInstCols(fcb, tab);
    } else if (!generating) {
        fail();
    }
    // The status tells the two origins apart: 1 for a table made by a generation run, 0 for one
    // completed from a file.
    tab->status = generating ? 1 : 0;
    const uint64_t stamp[2] = {date, time};
    SqlTab* owned = tab;
    tab = nullptr;  // the FIB owns it from here on
    // The current genId goes with the table, and qgFibChkGenId compares against it in
    // qgGnTabBegin.
    qgFibAlloc(owned, uintptr_t(g.genId), stamp);
}

// Reads one table item whose tag byte is already consumed: name, date, time, column count, column
// names. qgGnTabEnd runs it over the item it has just written, so recording and loading register
// tables through the same code.
void qgGnLdTab(SmartBuf* b, bool generating) {
    zemoTraceAt(1, ">> qgGnLdTab: entry, bGenning %d\n", generating ? 1 : 0);
    const std::string name = readName(b);
    const uint32_t date = readLong(b);
    const uint32_t time = readLong(b);
    const uint16_t nCols = readShort(b);
    std::vector<std::string> cols;
    cols.reserve(nCols);
    for (int i = 0; i < nCols; ++i) cols.push_back(readName(b));
    registerTable(name, cols, date, time, generating);
}

// ---- statements ---------------------------------------------------------------------------------
void qgGnNewFSql(SmartBuf* buf) {
    // The room is reserved and the slot added before the statement exists, so no allocation in the
    // vector can fail once there is a statement to lose.
    if (g.loading.capacity() == g.loading.size()) g.loading.reserve(g.loading.size() + 8);
    g.loading.push_back(nullptr);
    // Callers give up their own pointer to buf before they call. If qgStmFull fails, the slot
    // stays null.
    g.loading.back() = qgStmFull(buf);
}

uint32_t dispOf(int32_t position) {
    const uint32_t d = need(gNeighbours.dispFromGenPos)(position);
    // A result with the top bit set is passed on unchanged, any other is lowered by one: 5 becomes
    // 4, while 0x80000010 stays as it is.
    return (d & 0x80000000u) ? d : d - 1;
}

// A statement buffer of `bytes`: every segment checked to lie inside, the references made
// storage references.
SmartBuf* statementBuffer(const unsigned char* bytes, int32_t length) {
    // The smallest statement is a two-byte variable count and one eight-byte segment header; even
    // a statement without variables has one segment.
    if (length < 2 + 8) fail();
    SmartBuf* buf = zemoNotNull(SmartBuf_Create(length + 1, 50, 4096));
    // The buffer belongs to this function until it is returned, so the failure branch deletes it
    // before raising the error again.
    return zemoProtect(
        [&]() -> SmartBuf* {
            SmartBuf_PutBytes(buf, bytes, length);
            buf->dataEnd = length;
            const int nVars = (bytes[0] << 8) | bytes[1];
            int32_t at = 2;
            // The variables split the text, so there is one segment more than there are variables,
            // hence the <=.
            for (int i = 0; i <= nVars; ++i) {
                if (at + 8 > length) fail();
                // The text is skipped by the low 16 bits of the length; the readers of the
                // statement take its 31 bits, so a length with more bits set is a corrupt record.
                const uint32_t word = longAt(buf, at + 4);
                // Bit 31 is let through because it is a flag beside the length: 0x80000005 means
                // five bytes of text, whereas 0x00010005 is rejected.
                if (word & 0x7FFF0000u) fail();
                const uint32_t text = word & 0xFFFFu;
                // Only segments followed by a variable carry a position to translate; the
                // reference of the last one is left alone.
                if (i < nVars) putLongAt(buf, at, dispOf(int32_t(longAt(buf, at))));
                at += 8 + int32_t(text);
                if (at > length) fail();
            }
            SmartBuf_SetPos(buf, 0);
            return buf;
        },
        [&](int32_t) -> SmartBuf* {
            SmartBuf_Delete(&buf);
            ZemoXcptRaise();
            return nullptr;
        });
}

void qgGnLdSql(SmartBuf* b) {
    const uint32_t itemLen = readLong(b);
    // Compared as unsigned, so a length such as 0xFFFFFFFF is rejected as too large; as a signed
    // number it would be -1 and pass.
    if (itemLen > uint32_t(SmartBuf_DataLen(b) - SmartBuf_Pos(b))) fail();
    SmartBuf* stmt = statementBuffer(SmartBuf_CurData(b), int32_t(itemLen));
    SmartBuf_SetPos(b, SmartBuf_Pos(b) + int32_t(itemLen));
    struct Guard {
        SmartBuf** buf;
        ~Guard() {
            if (*buf) SmartBuf_Delete(buf);
        }
    } guard{&stmt};
    // The local pointer is cleared before the call, so the guard does not delete a buffer that has
    // been handed over.
    SmartBuf* owned = stmt;
    stmt = nullptr;
    qgGnNewFSql(owned);
}

void qgGnLoad(SmartBuf* b) {
    const uint8_t nameLen = readByte(b);
    // SmartBuf_SetPos does not go through checkedRead, so the header's extent is checked here. The
    // 8 bytes are the two longs that qgGnStart writes after the name.
    if (SmartBuf_Pos(b) + nameLen + 8 > SmartBuf_DataLen(b)) fail();
    SmartBuf_SetPos(b, SmartBuf_Pos(b) + nameLen + 8);
    // Tag 0 introduces a table, 1 a statement, and 255 ends the section. A section without the 255
    // runs out of data and fails in readByte.
    for (;;) {
        const uint8_t tag = readByte(b);
        if (tag == 0) {
            qgGnLdTab(b, false);
        } else if (tag == 1) {
            qgGnLdSql(b);
        } else if (tag == 255) {
            return;
        }
    }
}

// ---- the old format -----------------------------------------------------------------------------
bool oldNameStart(unsigned char c) {
    return isalnum(c) || c == '#' || c == '$' || c == '!';
}

// Chain J holds the tables and statements with offsets into chain K, which holds the column names
// and the SQL text. Each statement is rebuilt in the segment layout of the newer format and then
// takes the same path through qgGnNewFSql.
void qgGnLdFunc30(SmartBuf* j) {
    SmartBuf* k = zemoNotNull(SmartBuf_Create(1024, 256, 4096));
    struct Guard {
        SmartBuf** k;
        ~Guard() { SmartBuf_Delete(k); }
    } guard{&k};
    qgGnReadBuf('J', j);
    qgGnReadBuf('K', k);
    const unsigned char* kData = SmartBuf_Ptr(k);
    const int32_t kLen = SmartBuf_DataLen(k);
    // The first 16 bytes of J are stepped over unread; the table list follows them.
    if (SmartBuf_DataLen(j) < 16) fail();
    SmartBuf_SetPos(j, 16);
    for (;;) {
        const std::string name = readName(j);
        if (name.empty()) break;
        const uint32_t offset = readLong(j);
        const uint16_t nCols = readShort(j);
        std::vector<std::string> cols;
        uint32_t at = offset;
        for (int i = 0; i < nCols; ++i) {
            if (at >= uint32_t(kLen)) fail();
            const uint32_t n = kData[at];
            // A column entry is a length byte, the name and one more byte, and all of it must lie
            // inside K. An entry at 10 with length 3 fills 10 to 14, and the next one starts at
            // 15.
            if (at + 1 + n + 1 > uint32_t(kLen)) fail();
            cols.emplace_back(reinterpret_cast<const char*>(kData + at + 1), n);
            at += n + 2;
        }
        // The format has no timestamps for tables, so zeros are passed; generating is true, which
        // keeps registerTable from asking for a function file.
        registerTable(name, cols, 0, 0, true);
    }
    const uint16_t count = readShort(j);
    for (int s = 0; s < count; ++s) {
        const uint32_t offset = readLong(j);
        std::string text;
        // An offset outside K yields an empty statement instead of a failure, and strnlen keeps
        // unterminated text from running past the end of K.
        if (offset < uint32_t(kLen)) {
            const char* start = reinterpret_cast<const char*>(kData + offset);
            text.assign(start, strnlen(start, size_t(kLen) - offset));
        }
        // The pieces of text around the host variables.
        std::vector<std::string> pieces(1);
        for (size_t i = 0; i < text.size(); ++i) {
            // A colon counts as a host variable only when a name character follows; the variable
            // then runs to the next blank. "A = :X AND B" gives the pieces "A = " and " AND B".
            if (text[i] == ':' && i + 1 < text.size() &&
                oldNameStart(static_cast<unsigned char>(text[i + 1]))) {
                size_t e = i + 1;
                while (e < text.size() && text[e] != ' ') ++e;
                pieces.emplace_back();
                // The loop's own increment then lands on the blank, which becomes the start of the
                // next piece.
                i = e - 1;
                continue;
            }
            pieces.back() += text[i];
        }
        std::vector<uint16_t> positions;
        // J stores one position per variable without a count, so the number of variables found in
        // the text decides how much is read. Splitting the text differently would shift each later
        // read from J.
        for (size_t v = 1; v < pieces.size(); ++v) positions.push_back(readShort(j));
        // Two more shorts follow the positions and are read only to reach the next statement.
        readShort(j);
        readShort(j);
        SmartBuf* stmt = nullptr;
        // Only the building of one statement is protected: a failure there drops that statement
        // and the load goes on. The reads from J lie outside, so a truncated J fails the whole
        // load.
        zemoProtect(
            [&] {
                stmt = zemoNotNull(SmartBuf_Create(256, 50, 4096));
                SmartBuf_PutShort(stmt, uint16_t(positions.size()));
                for (size_t v = 0; v < pieces.size(); ++v) {
                    // The last piece has no variable after it and gets reference 0.
                    const uint32_t ref = v < positions.size() ? dispOf(positions[v]) : 0;
                    SmartBuf_PutLong(stmt, ref);
                    SmartBuf_PutLong(stmt, uint32_t(pieces[v].size()));
                    SmartBuf_PutBytes(stmt, pieces[v].data(), int32_t(pieces[v].size()));
                }
                stmt->dataEnd = SmartBuf_Pos(stmt);
                SmartBuf_SetPos(stmt, 0);
                SmartBuf* owned = stmt;
                stmt = nullptr;
                qgGnNewFSql(owned);
            },
            [&](int32_t) {
                zemoTraceAt(1, "qgGnLdFunc30: statement %d dropped", s + 1);
                SmartBuf_Delete(&stmt);
                ZemoXcptClear();
            });
    }
}

// ---- the generator's scanner ------------------------------------------------------------------
enum : int {
    // Also covers single punctuation characters and a colon that starts no variable.
    TOK_WORD = 1,
    TOK_BLANK = 3,
    TOK_QUOTED = 4,
    TOK_HOSTVAR = 5,
    TOK_NSTRING = 9,
    TOK_NHOSTVAR = 10,
    TOK_ENDSQL = 11,
};

int chAt(int k) {
    const char* t = nullptr;
    int n = 0;
    if (!need(gNeighbours.scanLine)(&t, &n) || k >= n) return -1;
    // The cast keeps bytes above 127 positive, so that they cannot be taken for the -1 that means
    // the end of the line.
    return static_cast<unsigned char>(t[k]);
}
void advance(int k) { need(gNeighbours.scanAdvance)(k); }

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameChar(int c) { return c >= 0 && (isalnum(c) || c == '$' || c == '#' || c == '!'); }
bool endsWord(int c) {
    // strchr also finds the string's own terminator, so a zero byte ends a word as well.
    return c < 0 || isBlank(c) || strchr(",;()[]:'", c) != nullptr;
}

// The token is the name without its colon; the scanner is left on the first character after it.
int hostVarToken(int from, std::string* token) {
    int e = from + 1;
    while (isNameChar(chAt(e))) ++e;
    token->clear();
    for (int i = from + 1; i < e; ++i) *token += char(chAt(i));
    advance(e);
    return TOK_HOSTVAR;
}

// The token keeps its outer quotes and any doubled quotes inside; unquoted() removes them where
// the plain text is needed. A literal must close on the line it starts on, or the call fails with
// 78.
int quotedToken(int from, std::string* token) {
    const int q = chAt(from);
    int e = from + 1;
    for (;;) {
        const int c = chAt(e);
        if (c < 0) fail(78);
        if (c == q) {
            // Two quotes in a row stand for one inside the literal, so scanning continues after
            // the pair.
            if (chAt(e + 1) == q) {
                e += 2;
                continue;
            }
            break;
        }
        ++e;
    }
    token->clear();
    for (int i = from; i <= e; ++i) *token += char(chAt(i));
    advance(e + 1);
    return TOK_QUOTED;
}

int qgGnTok(std::string* token) {
    token->clear();
    int c = chAt(0);
    // The end of a line counts as a blank, and a whole run of blanks and line ends becomes one
    // token. Running out of lines before ENDSQL fails with 391.
    if (c < 0 || isBlank(c)) {
        for (;;) {
            c = chAt(0);
            if (c < 0) {
                if (!need(gNeighbours.scanNextLine)()) fail(391);
                continue;
            }
            if (!isBlank(c)) break;
            advance(1);
        }
        *token = " ";
        return TOK_BLANK;
    }
    if (c == '\'' || c == '"') return quotedToken(0, token);
    if (c == ':') {
        if (isNameChar(chAt(1))) return hostVarToken(0, token);
        advance(1);
        *token = ":";
        return TOK_WORD;
    }
    // N is a prefix only when a quote or a host variable follows directly; in NAME it is simply
    // the first letter of a word.
    if ((c == 'N' || c == 'n')) {
        const int next = chAt(1);
        if (next == '\'' || next == '"') {
            advance(1);
            quotedToken(0, token);
            return TOK_NSTRING;
        }
        if (next == ':' && isNameChar(chAt(2))) {
            advance(1);
            hostVarToken(0, token);
            return TOK_NHOSTVAR;
        }
    }
    if (strchr("(),;[]", c)) {
        advance(1);
        *token = char(c);
        return TOK_WORD;
    }
    // Each character that endsWord accepts has been dealt with above, so the word has at least one
    // character and the scanner always moves on.
    int e = 0;
    while (!endsWord(chAt(e))) ++e;
    for (int i = 0; i < e; ++i) *token += char(chAt(i));
    advance(e);
    // ENDSQL is recognised in any case, while the token keeps the spelling of the source.
    std::string upper = *token;
    for (char& ch : upper) ch = char(toupper(static_cast<unsigned char>(ch)));
    return upper == "ENDSQL" ? TOK_ENDSQL : TOK_WORD;
}

// The inner text of a quoted token (a doubled quote read as one).
std::string unquoted(const std::string& quoted) {
    std::string s;
    const char q = quoted[0];
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        s += quoted[i];
        // 'it''s' becomes it's: the first quote of the pair is copied and the second skipped. The
        // i + 2 test keeps the closing quote from being taken as half of a pair.
        if (quoted[i] == q && i + 2 < quoted.size() && quoted[i + 1] == q) ++i;
    }
    return s;
}

// Closes the segment whose header is at `header` (reference `ref`, its length's bit 31 kept).
void closeSegment(SmartBuf* b, int32_t header, uint32_t ref) {
    // The flag was set when the segment was opened, before its length was known, so it is read
    // back and merged. A header at 7 with the position at 20 gives a length of 5.
    const uint32_t flag = longAt(b, header + 4) & 0x80000000u;
    const uint32_t length = uint32_t(SmartBuf_Pos(b) - (header + 8));
    putLongAt(b, header, ref & 0x7FFFFFFFu);
    putLongAt(b, header + 4, flag | length);
}

template <class Body>
int32_t generatorCall(Body&& body) {
    return zemoProtect(
        [&]() -> int32_t {
            body();
            return 0;
        },
        [](int32_t status) -> int32_t {
            qgGnError(status);
            return ZemoXcptRaise();
        });
}

}  // namespace

// Replaces the whole table, null entries included, and returns the former one so that a caller can
// restore it.
SqlGenNeighbours setSqlGenNeighbours(const SqlGenNeighbours& table) {
    const SqlGenNeighbours before = gNeighbours;
    gNeighbours = table;
    return before;
}
const SqlGenNeighbours& sqlGenNeighbours() { return gNeighbours; }

// Fills only the entries that are still empty, so the first table to supply a callback keeps it.
// nameMax is not merged.
void mergeSqlGenNeighbours(const SqlGenNeighbours& t) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    SqlGenNeighbours& n = gNeighbours;
    const auto fill = [](auto& to, auto from) {
        if (!to) to = from;
    };
    fill(n.streamOpen, t.streamOpen);
    fill(n.streamWrite, t.streamWrite);
    fill(n.streamRead, t.streamRead);
    fill(n.streamClose, t.streamClose);
    fill(n.scanLine, t.scanLine);
    fill(n.scanAdvance, t.scanAdvance);
    fill(n.scanNextLine, t.scanNextLine);
    fill(n.hostVariable, t.hostVariable);
    fill(n.stringConstant, t.stringConstant);
    fill(n.dispFromGenPos, t.dispFromGenPos);
    fill(n.functionFile, t.functionFile);
    fill(n.currentFunction, t.currentFunction);
    fill(n.functionActive, t.functionActive);
}

// ---- generator side -------------------------------------------------------------------------------
int32_t qgGnError(int32_t status) {
    freeStms(g.loading);
    return status;
}

int32_t qgGnStart(const char* fnName, int length) {
    return generatorCall([&] {
        if (!g.genBuf || !g.fnQ) qgGnStartup();
        // A new id makes tables of earlier generations count as unrecorded, so that they are
        // written into this section again.
        ++g.genId;
        const std::string name = trimmed(fnName, length, kGnFnNameMax);
        zemoTraceAt(1, ">> qgGnStart: fnName=%.*s", int(name.size()), name.data());
        SmartBuf_Init(g.genBuf);
        // The header is a length byte, the name and two longs, which is the layout that qgGnLoad
        // steps over.
        SmartBuf_PutByte(g.genBuf, uint8_t(name.size()));
        SmartBuf_PutBytes(g.genBuf, name.data(), int32_t(name.size()));
        SmartBuf_PutLong(g.genBuf, uint32_t(kGnFormatStamp));
        SmartBuf_PutLong(g.genBuf, 0);
        SmartBuf_Terminate(g.genBuf);
        freeStms(g.loading);
        g.genStmts = 0;
        g.skip = 0;
    });
}

int32_t qgGnTabBegin(const char* name, int length, int32_t date, int32_t time) {
    return generatorCall([&] {
        if (!g.genBuf) fail();
        const std::string n = trimmed(name, length, kGnTabNameMax);
        zemoTraceAt(1, ">> qgGnTabBegin: sName=%.*s", int(n.size()), n.data());
        memcpy(g.tabName, n.data(), n.size());
        g.tabName[n.size()] = '\0';
        g.tabLen = int(n.size());
        g.tabDate = date;
        g.tabTime = time;
        g.tabCols = 0;
        g.skip = 0;
        // A table already registered in this generation is not recorded twice; qgGnCol and
        // qgGnTabEnd then return without writing.
        if (FIB* fib = qgFibLookup(n.data(), int(n.size()));
            fib && qgFibChkGenId(fib, uintptr_t(g.genId))) {
            g.skip = 1;
            return;
        }
        SmartBuf_PutByte(g.genBuf, 0);
        // Taken after the tag byte, because qgGnLdTab expects the tag to have been read.
        g.tabItemPos = SmartBuf_Pos(g.genBuf);
        SmartBuf_PutByte(g.genBuf, uint8_t(n.size()));
        SmartBuf_PutBytes(g.genBuf, n.data(), int32_t(n.size()));
        SmartBuf_PutLong(g.genBuf, uint32_t(date));
        SmartBuf_PutLong(g.genBuf, uint32_t(time));
        g.tabColCountPos = SmartBuf_Pos(g.genBuf);
        // A placeholder: the number of columns is known only in qgGnTabEnd.
        SmartBuf_PutShort(g.genBuf, 0);
        SmartBuf_Terminate(g.genBuf);
    });
}

int32_t qgGnCol(const char* name, int length) {
    return generatorCall([&] {
        if (g.tabCols >= kGnMaxCols) fail(330);
        if (g.skip) return;
        if (!g.genBuf) fail();
        // The length is stored in a single byte, hence the limit of 255.
        const std::string n = trimmed(name, length, 255);
        SmartBuf_PutByte(g.genBuf, uint8_t(n.size()));
        SmartBuf_PutBytes(g.genBuf, n.data(), int32_t(n.size()));
        SmartBuf_Terminate(g.genBuf);
        ++g.tabCols;
    });
}

int32_t qgGnTabEnd() {
    return generatorCall([&] {
        if (g.skip) return;
        if (!g.genBuf) fail();
        SmartBuf_Terminate(g.genBuf);
        const int32_t end = SmartBuf_Pos(g.genBuf);
        SmartBuf_SetPos(g.genBuf, g.tabColCountPos);
        // The count has to be in place before qgGnLdTab reads the item back. Afterwards the
        // position returns to the end, so that the next item is appended there.
        SmartBuf_PutShort(g.genBuf, uint16_t(g.tabCols));
        SmartBuf_SetPos(g.genBuf, g.tabItemPos);
        qgGnLdTab(g.genBuf, true);
        SmartBuf_SetPos(g.genBuf, end);
    });
}

int qgGnIsTabGen() { return g.skip; }

int32_t qgGnSql(int32_t* stmtNo) {
    // The number stays -1 unless the statement is recorded completely.
    if (stmtNo) *stmtNo = -1;
    int32_t itemStart = -1;
    const int32_t status = generatorCall([&] {
        SmartBuf* b = g.genBuf;
        if (!b) fail();
        itemStart = SmartBuf_Pos(b);
        SmartBuf_PutByte(b, 1);
        const int32_t lenPos = SmartBuf_Pos(b);
        SmartBuf_PutLong(b, 0);
        SmartBuf_PutShort(b, 0);
        int32_t header = SmartBuf_Pos(b);
        SmartBuf_PutLong(b, 0);
        SmartBuf_PutLong(b, 0);
        int nVars = 0;
        std::string token;
        // Blanks are dropped and each token gets one blank after it. "SELECT A, :X ENDSQL" gives
        // the segments "SELECT A , " with the position of X and " " with reference 0, so the item
        // length is 2 + 8 + 11 + 8 + 1 = 30.
        for (;;) {
            const int kind = qgGnTok(&token);
            if (kind == TOK_ENDSQL) break;
            if (kind == TOK_BLANK) continue;
            if (kind == TOK_HOSTVAR || kind == TOK_NHOSTVAR || kind == TOK_NSTRING) {
                int32_t position;
                if (kind == TOK_NSTRING) {
                    zemoTraceAt(9, "qgGnSql: genning unicode string as string literal constant hostvar");
                    const std::string text = unquoted(token);
                    position = need(gNeighbours.stringConstant)(text.data(), int(text.size()));
                } else {
                    if (int(token.size()) > gNeighbours.nameMax) fail(771);
                    if (kind == TOK_NHOSTVAR)
                        zemoTraceAt(9, "qgGnSql - genning unicode hostvar %.*s", int(token.size()),
                                    token.data());
                    position = need(gNeighbours.hostVariable)(token.data(), int(token.size()));
                }
                // A negative position is a negated status: -330 fails with 330.
                if (position < 0) fail(-position);
                closeSegment(b, header, uint32_t(position));
                header = SmartBuf_Pos(b);
                SmartBuf_PutLong(b, 0);
                // Bit 31 marks an N-prefixed variable or literal. It sits in the header of the
                // segment after the variable, whereas the position goes into the segment before
                // it.
                SmartBuf_PutLong(b, kind == TOK_HOSTVAR ? 0 : 0x80000000u);
                SmartBuf_PutByte(b, ' ');
                ++nVars;
                continue;
            }
            SmartBuf_PutBytes(b, token.data(), int32_t(token.size()));
            SmartBuf_PutByte(b, ' ');
        }
        closeSegment(b, header, 0);
        // The length counts neither the tag byte nor itself, which is how qgGnLdSql reads it.
        putLongAt(b, lenPos, uint32_t(SmartBuf_Pos(b) - (lenPos + 4)));
        const int32_t end = SmartBuf_Pos(b);
        SmartBuf_SetPos(b, lenPos + 4);
        SmartBuf_PutShort(b, uint16_t(nVars));
        SmartBuf_SetPos(b, end);
        SmartBuf_Terminate(b);
        ++g.genStmts;
        // Numbers start at 1, as qgGnGetFStm expects them.
        if (stmtNo) *stmtNo = g.genStmts;
    });
    // A statement that failed leaves nothing of itself in the section.
    if (status != 0 && itemStart >= 0 && g.genBuf) {
        SmartBuf_SetPos(g.genBuf, itemStart);
        SmartBuf_Terminate(g.genBuf);
    }
    return status;
}

int32_t qgGnEnd(int32_t, int32_t) {
    return generatorCall([&] {
        SmartBuf* b = g.genBuf;
        if (!b) fail();
        SmartBuf_SetPos(b, SmartBuf_DataLen(b));
        SmartBuf_PutByte(b, 255);
        SmartBuf_Terminate(b);
        // Written before the cache is touched, so a failed write leaves the cached functions as
        // they were.
        qgGnWriteBuf('J', b);
        // Cached statements may be stale now; those of functions running on the level stack
        // stay, their next SQL step needs them.
        if (g.fnQ) {
            // The items are collected first and deleted afterwards, because the walk needs the
            // current item to find the next. Without a functionActive callback they are all
            // dropped.
            std::vector<SmartQItem*> drop;
            for (SmartQItem* it = SmartQ_First(g.fnQ); it; it = SmartQ_Next(g.fnQ, it)) {
                auto* e = static_cast<GnFnEntry*>(SmartQ_ItemData(it));
                if (!gNeighbours.functionActive || !gNeighbours.functionActive(e->name))
                    drop.push_back(it);
            }
            for (SmartQItem* it : drop) SmartQ_ItemDelete(&it);
        }
    });
}

// ---- loader side ----------------------------------------------------------------------------------
int32_t qgGnLdFunc(const char* fnName, int length, int32_t date, int32_t time) {
    const std::string name = trimmed(fnName, length, kGnFnNameMax);
    zemoTraceAt(1, ">> qgGnLdFunc: fname=%.*s", int(name.size()), name.data());
    return zemoProtect(
        [&]() -> int32_t {
            freeStms(g.loading);
            if (!g.genBuf || !g.fnQ) qgGnStartup();
            GnFnEntry* e = findEntry(name);
            // Both stamps must match for the cached statements to be used; otherwise the function
            // is read again into the same entry.
            if (e && e->date == uint64_t(int64_t(date)) && e->time == uint64_t(int64_t(time))) {
                zemoTraceAt(1, "qgGnLdFunc: found in fnQ");
                return 0;
            }
            zemoTraceAt(1, "qgGnLdFunc: Not found in fnQ or timestamps don't match");
            ++g.reads;
            // A zero date together with a zero time selects the old format.
            if (date != 0 || time != 0) {
                qgGnReadBuf('J', g.genBuf);
                qgGnLoad(g.genBuf);
            } else {
                qgGnLdFunc30(g.genBuf);
            }
            // The entry is created only after a successful load, so a failed one leaves no empty
            // entry in the queue.
            if (!e) {
                SmartQItem* item = SmartQ_ItemCreate(g.fnQ, sizeof(GnFnEntry));
                e = static_cast<GnFnEntry*>(SmartQ_ItemData(item));
                memcpy(e->name, name.data(), name.size());
                e->name[name.size()] = '\0';
                e->stms = new std::vector<Stm*>();
            }
            // The old contents go only once the new statements are complete, so a failed reload
            // keeps what was cached. The swap then leaves g.loading empty.
            dropEntry(e);
            e->stms->swap(g.loading);
            e->stamp = uint64_t(kGnFormatStamp);
            e->date = uint64_t(int64_t(date));
            e->time = uint64_t(int64_t(time));
            return 0;
        },
        [&](int32_t) -> int32_t {
            zemoTraceAt(1, "qgGnLdFunc XCPT_CATCH");
            freeStms(g.loading);
            if (g.genBuf) SmartBuf_Init(g.genBuf);
            return ZemoXcptRaise();
        });
}

// Takes the one-based number: 1 gives index 0, and a number out of range gives null. The statement
// still belongs to the entry and is gone after a reload or once the entry is deleted.
Stm* qgGnGetFStm(int n) {
    GnFnEntry* e = currentEntry();
    if (!e || !e->stms || n < 1 || size_t(n) > e->stms->size()) return nullptr;
    return (*e->stms)[size_t(n - 1)];
}

SmartQ* qgGnFnGetQ(int which) {
    GnFnEntry* e = currentEntry();
    if (!e) return nullptr;
    return which == 1 ? e->cmdQ : which == 3 ? e->prmQ : nullptr;
}

// True means that the entry now owns the queue; on false nothing was stored and the queue stays
// with the caller.
bool qgGnFnDefQ(int which, SmartQ* queue) {
    GnFnEntry* e = currentEntry();
    if (!e || (which != 1 && which != 3)) return false;
    SmartQ*& slot = which == 1 ? e->cmdQ : e->prmQ;
    // Storing the queue that is already there must not delete it.
    if (slot && slot != queue) SmartQ_Delete(&slot);
    slot = queue;
    return true;
}

void qgGnFnQDelete() {
    if (g.fnQ) SmartQ_Delete(&g.fnQ);
}

void qgGnStartup() {
    // The generation counter starts at 0 with the thread and only grows: a start-up after the
    // cache was dropped must not hand out an id that file info blocks still carry.
    if (!g.genBuf) g.genBuf = zemoNotNull(SmartBuf_Create(1024, 256, 4069));
    // Each part is created only if missing, so repeated calls are harmless, and a start after
    // qgGnFnQDelete brings back just the queue.
    if (!g.fnQ) g.fnQ = zemoNotNull(SmartQ_Create(SmartQCreateArgs{qgGnFnProc, nullptr, 0, 0, 0}));
}

// Affects the calling thread's state only. The generation id and the read count are kept, so a
// later start-up continues from them.
void qgGnShutdown() {
    freeStms(g.loading);
    qgGnFnQDelete();
    SmartBuf_Delete(&g.genBuf);
}

int qgGnFnCount() { return g.fnQ ? SmartQ_Count(g.fnQ) : 0; }
int64_t qgGnReadCount() { return g.reads; }
