// Test peers of the SQL layer's base (sql_fake.h).
#include "tests/support/sql_fake.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "kernel/base/message_links.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/dbapi_text.h"
#include "kernel/sql/qgparse.h"
#include "kernel/sql/smartbuf.h"
#include "kernel/sql/sql_state.h"

namespace kalvo::test {
namespace {

// ---- the neighbours' record ------------------------------------------------------------------
std::mutex gNeighboursMutex;
// Guarded by gNeighboursMutex, which note takes for each line.
std::vector<std::string> gNeighbourCalls;
std::atomic<int32_t> gSqlTimeout{0};
std::atomic<bool> gBanner{false};
// Null makes the setfcb below call the global function of that name.
std::atomic<void (*)()> gFcbSelector{nullptr};
std::map<std::string, SqlNeighboursRecorder::Definition> gDefinitions;  // under gNeighboursMutex

void note(const std::string& line) {
    std::lock_guard<std::mutex> lock(gNeighboursMutex);
    gNeighbourCalls.push_back(line);
}
// The length is given, so the text needs no terminator, and null or a length of 0 or less gives an
// empty string.
std::string text(const char* t, int n) { return t && n > 0 ? std::string(t, size_t(n)) : ""; }
std::string pointer(const void* p) {
    char s[32];
    snprintf(s, sizeof s, "%p", p);
    return s;
}

int32_t timeoutValue() { return gSqlTimeout.load(); }
void setSysErr(const char* t, int n) { note("setSysErr " + text(t, n)); }
void setSysErrText(const char* t, int n) { note("setSysErrText " + text(t, n)); }
void setMsgArgs(const char* t, int n) { note("setMsgArgs " + text(t, n)); }
void sysError(int number) { note("sysError " + std::to_string(number)); }
void clearLockOnRead() { note("clearLockOnRead"); }
void setFileErrno(int number) { note("setFileErrno " + std::to_string(number)); }
void errorDetail(const char* t, int n, int number) {
    note("errorDetail " + std::to_string(number) + " " + text(t, n));
}
void copyCursor(DbCursorRecord* record, const void* rowId, int open) {
    // The record is put into its initial state for the caller. The row id is written down as an
    // address and is not read.
    dbCursorRecordInit(record);
    note(std::string("copyCursor ") + (open ? "open " : "close ") + pointer(rowId));
}
void sysexit(int status) {
    note("sysexit " + std::to_string(status));
    // The throw takes control out of the calling code, which does not expect sysexit to return.
    // The call is noted first, so a test that catches FakeSysexit still finds it in the record.
    throw FakeSysexit{status};
}
void kernelMessage(int index, const char* argument) {
    note("kernelMessage " + std::to_string(index) + " " + (argument ? argument : ""));
}
bool showBanner() {
    note(gBanner ? "showBanner shown" : "showBanner none");
    return gBanner;
}
void clearMessage() { note("clearMessage"); }
void crtFlush() { note("crtFlush"); }
int heapCheck(const char* label, int mask) {
    note("heapCheck " + std::to_string(mask) + " " + label);
    return 0;
}
void setfcb() {
    // The pointer is loaded once, so the one tested is the one called. The plain name would mean
    // this very function, hence the "::" in the other branch.
    if (void (*select)() = gFcbSelector.load()) {
        select();
    } else {
        ::setfcb();
    }
    note("setfcb");
}
int fileDefinition(const FCB* fcb, char* name, int capacity, int* fields, int* autoSeq) {
    const std::string file = fcb && fcb->rcb.rfname ? fcb->rcb.rfname : "";
    // note locks gNeighboursMutex itself, so it has to run before the lock below, as this mutex
    // cannot be taken twice by one thread.
    note("fileDefinition " + file);
    std::lock_guard<std::mutex> lock(gNeighboursMutex);
    const auto it = gDefinitions.find(file);
    // For an unknown file the answer is -1 and the output arguments are left as they were. A name
    // too long for capacity is cut and still terminated.
    if (it == gDefinitions.end()) return -1;
    snprintf(name, size_t(capacity), "%s", it->second.name.c_str());
    *fields = it->second.fields;
    *autoSeq = it->second.autoSeq;
    return 0;
}

// ---- the counting allocator ------------------------------------------------------------------
std::atomic<int> gFailAt{0};
std::atomic<int> gCalls{0};
std::atomic<int> gLive{0};
std::atomic<bool> gFailed{false};

bool failThisCall() {
    // Allocations and reallocations share one count that starts at 1. With gFailAt at 3 two calls
    // pass, the third fails and later ones pass again, while 0 lets all of them through.
    const int call = ++gCalls;
    if (gFailAt.load() != 0 && call == gFailAt.load()) {
        gFailed = true;
        return true;
    }
    return false;
}
void* probeAlloc(size_t size) {
    if (failThisCall()) return nullptr;
    void* p = malloc(size);
    if (p) ++gLive;
    return p;
}
void* probeRealloc(void* block, size_t size) {
    if (failThisCall()) return nullptr;
    void* p = realloc(block, size);
    // Just a realloc from null makes a new block, as a block that grows or moves is still one. On
    // failure the old block stays valid and stays counted.
    if (p && !block) ++gLive;
    return p;
}
void probeFree(void* block) {
    // Freeing null is allowed and must not lower the count of live blocks.
    if (!block) return;
    --gLive;
    free(block);
}

// ---- the driver family -----------------------------------------------------------------------
std::mutex gFakeMutex;
std::map<std::string, int> gSlotCalls;  // calls of the slots named in throwAtCall
std::vector<std::string> gFakeCalls;
FakeSqlScript gScript;
// Null means scripted mode. fillCmd chooses the fetch slots by this pointer when the classes are
// declared, so it has to be set before fakeSqlClass declares them.
FakeSqlBackend* gBackend = nullptr;  // server mode
std::atomic<int> gDeclarations{0};
std::atomic<int> gExits{0};

// The class handles belong to one thread, so each thread that uses the driver makes its own
// declarations through fakeSqlClass.
thread_local ZemoClass tApi = nullptr;
thread_local ZemoClass tCmd = nullptr;
thread_local ZemoClass tSqlda = nullptr;
// The first byte is the character's length and its bytes follow, as fillApi writes them.
thread_local unsigned char tMultibyte[16];

// Where each command's cursor stands in its scripted rows.
struct FakeCursor {
    std::vector<std::vector<std::string>> rows;
    size_t next = 0;
};
// The key is the command's address, so cmdVDel and resetCmd erase the entry. Otherwise a later
// command at the same address would meet the rows of the old one.
thread_local std::map<const DbCmd*, FakeCursor> tCursors;

std::atomic<int> gParses{0};

void record(const std::string& line) {
    // With recording off no lock is taken, though callers have already built the line.
    if (!gScript.recordCalls) return;
    std::lock_guard<std::mutex> lock(gFakeMutex);
    gFakeCalls.push_back(line);
}

void maybeThrow(const char* slot, DbApi* h) {
    // A slot fails only when it is named in throwOn. If throwAtCall names it too, the calls are
    // counted and just the n-th fails: with 2 for "Fetch" the first passes, the second throws and
    // the third passes again.
    const auto it = gScript.throwOn.find(slot);
    if (it == gScript.throwOn.end()) return;
    const auto nth = gScript.throwAtCall.find(slot);
    if (nth != gScript.throwAtCall.end()) {
        std::lock_guard<std::mutex> lock(gFakeMutex);
        if (++gSlotCalls[slot] != nth->second) return;
    }
    // The error goes into the control block before the throw, so that whoever catches the status
    // finds code and text there.
    qgDbMgrSetError(gScript.errorCode, (std::string("fake ") + slot + " failed").c_str(),
                    h ? h->dbCb : nullptr);
    ZemoTrace("%s: XCPT_THROW - scripted\n", slot);
    ZemoXcptThrow(it->second);
}

// base must stay the first member, because the slots receive a DbApi pointer and cast it to
// FakeApi. apiVSizeOf reports the larger size to match.
struct FakeApi {
    DbApi base;
    int32_t commits;
    void* session;  // server mode: the backend's session
};
// As with FakeApi, base comes first so that a DbCmd pointer can be cast, and cmdVSizeOf reports
// the whole size.
struct FakeCmd {
    DbCmd base;
    int32_t executions;
    unsigned char rowHolder[16];  // the command's row-identity buffer
    void* statement;              // server mode: the prepared statement
    int32_t rowsFetched;          // server mode: rows fetched since the execution
};
// A variable or column bound into a descriptor array.
struct FakeBinding {
    int32_t type;
    void* data;
    int32_t length;
    int16_t* indicator;
};
// Base comes first here as well. The bindings are kept apart from the base array so that exec and
// the fetches can walk them by column number.
struct FakeSqlda {
    DbSqlda base;
    std::vector<FakeBinding>* bindings;  // made in VInit, freed in VDel
};
static_assert(kZemoObjectType<FakeApi> && kZemoObjectType<FakeCmd> &&
              kZemoObjectType<FakeSqlda>);

// A server's refusal: its text into the error control block, then QGRC_FAIL.
[[noreturn]] void serverFailed(DbApi* h, const char* what, const std::string& error) {
    record(std::string(what) + " refused " + error);
    // This text must be in place before the throw, since control does not come back here.
    qgDbMgrSetError(gScript.errorCode, error.c_str(), h ? h->dbCb : nullptr);
    ZemoXcptThrow(QGRC_FAIL);
}

// Connection class.
int16_t apiVInit(void*, const void*) { return 1; }
int16_t apiVDel(void* object) {
    auto* a = static_cast<FakeApi*>(object);
    // The backend has to be installed still when a connection is deleted, or its session is not
    // disconnected.
    if (a->session && gBackend) gBackend->disconnect(a->session);
    a->session = nullptr;
    return 1;
}
size_t apiVSizeOf(const void*) { return sizeof(FakeApi); }
ZemoClass apiVClassOf(void*) { return tApi; }

DbApi* openConn(ZemoClass cls, DbCb* dbCb, const char* connection, const char* collation,
                int16_t waitOnLock) {
    record(std::string("OpenConn ") + (connection ? connection : "") + " " +
           (collation ? collation : "") + " " + std::to_string(waitOnLock));
    // The extra line lets a test see that the session was marked as connecting during the open.
    if (messageSession().sqlConnecting) record("OpenConn while connecting");
    // A scripted failure to connect is answered with null and not thrown, so the status stored in
    // throwOn has no effect for this slot.
    if (gScript.throwOn.count("OpenConn")) return nullptr;
    const DbApiCreateArgs args{dbCb};
    auto* h = static_cast<DbApi*>(ZemoObjCreate(nullptr, cls, &args));
    if (h && gBackend) {
        std::string error;
        void* session = gBackend->connect(&error);
        if (!session) {
            record("OpenConn refused " + error);
            // The object was made before the server was asked, so a refusal has to delete it
            // again.
            ZemoObjDelete(&h);
            return nullptr;
        }
        reinterpret_cast<FakeApi*>(h)->session = session;
    }
    return h;
}
void closeConn(DbApi* h) {
    record("CloseConn");
    // h is a copy of the caller's pointer, so the caller's own variable keeps its old value and
    // must not be used again.
    ZemoObjDelete(&h);
}
int32_t commit(DbApi* h, int32_t flag) {
    record("Commit " + std::to_string(flag));
    maybeThrow("Commit", h);
    // Counted after maybeThrow, so a commit made to fail does not raise the number.
    ++reinterpret_cast<FakeApi*>(h)->commits;
    return 0;
}
int32_t abortStatement(DbApi* h, int32_t flag) {
    record("Abort " + std::to_string(flag));
    maybeThrow("Abort", h);
    return 0;
}
int32_t rollback(DbApi* h, int16_t flag) {
    record("Rollback " + std::to_string(flag));
    maybeThrow("Rollback", h);
    return 0;
}
int32_t sqlError(DbApi*, void*, char* out, int32_t size) {
    record("SqlError");
    if (out && size > 0) snprintf(out, size_t(size), "%s", "fake database error");
    return gScript.errorCode;
}
// The command is made from the calling thread's tCmd, so fakeSqlClass must have run on that
// thread.
DbCmd* newCommand(DbApi* h) {
    record("Cmd");
    maybeThrow("Cmd", h);
    return dbApiAllocCmd(h, tCmd);
}
uint8_t hiChar(DbApi*) { return 0xFF; }
int16_t dateLen(DbApi*) { return 13; }
const unsigned char* mbHiChar(DbApi*, int16_t) { return tMultibyte; }
int32_t setLockTimeOut(DbApi*, int32_t wait) {
    record("SetLockTimeOut " + std::to_string(wait));
    return 1;
}
int16_t setStmtTimeOut(DbApi*, void*, int32_t seconds) {
    record("SetOdbcStmtTimeOut " + std::to_string(seconds));
    return 1;
}
int32_t setConnectTimeOut(DbApi*, int32_t seconds) {
    record("SetOdbcConnectTimeOut " + std::to_string(seconds));
    return 1;
}

// Text slots: each records what it writes, then writes it through the base default.
void sqlTok(DbApi* h, int16_t token) {
    record("SqlTok " + std::to_string(token));
    dbAfxSqlTok(h, token);
}
void sqlColumn(DbApi* h, ColCursor* column) {
    record("SqlColumn " + std::string(column ? qgSqlColName(column) : ""));
    dbAfxSqlColumn(h, column);
}
void sqlConst(DbApi* h, int32_t kind, const char* text) {
    record("SqlConst " + std::to_string(kind) + " " + (text ? text : ""));
    dbAfxSqlConst(h, kind, text);
}
void sqlVarName(DbApi* h, const char* name) {
    record("SqlVarName " + std::string(name ? name : ""));
    dbAfxSqlVarName(h, name);
}

// Descriptor arrays and key makers: each records its arguments.
DbSqlda* newSqlda(DbApi* h, int16_t capacity) {
    record("Sqlda " + std::to_string(capacity));
    return dbApiAllocSqlda(h, tSqlda, capacity);
}
void freeSqlda(DbSqlda* s) {
    record("SqldaFree");
    dbAfxSqldaFree(s);
}
// Nothing needs to grow here, since the bindings sit in a vector that push_back enlarges.
void expandSqlda(DbSqlda*, int16_t capacity) { record("Expand " + std::to_string(capacity)); }
void resetSqlda(DbSqlda* s, int32_t flags) {
    record("SqldaReset " + std::to_string(flags));
    dbAfxSqldaReset(s, flags);
    // Without this the next bind would be added behind the old ones, and column numbers would no
    // longer fit.
    reinterpret_cast<FakeSqlda*>(s)->bindings->clear();
}
std::string columnName(const void* column) {
    return column ? static_cast<const SqlCol*>(column)->name : "";
}
void bindSqlda(DbSqlda* s, const void* column, int32_t type, void* data, int32_t length,
               int16_t precision, int16_t scale, int16_t* indicator) {
    // The addresses are stored and not the values. Inputs are read at execution and outputs
    // written at a fetch, so the caller's buffers must live until then, while the value in the
    // record is what the buffer holds now.
    reinterpret_cast<FakeSqlda*>(s)->bindings->push_back(
        FakeBinding{type, data, length, indicator});
    const std::string value =
        data ? std::string(static_cast<const char*>(data), size_t(std::max(length, 0))) : "";
    record("Bind " + columnName(column) + " " + std::to_string(type) + " " +
           std::to_string(length) + " " + std::to_string(precision) + " " +
           std::to_string(scale) + " [" + value + "] " +
           (indicator ? std::to_string(*indicator) : "none"));
}
// These handles are numbers and not addresses: the first is 0x5000, the next 0x5010. The blob
// slots below just print them, so nothing may read through one.
std::atomic<uintptr_t> gBlobHandles{0x5000};
void* blobAlloc(DbSqlda*, const void* column, DbBindDesc* bind) {
    // The bind's value is read as a terminated table name, and a missing one gives an empty name.
    const char* table = bind && bind->value ? static_cast<const char*>(bind->value) : "";
    record("BlobAlloc " + std::string(table) + " " + columnName(column));
    return reinterpret_cast<void*>(gBlobHandles.fetch_add(0x10));
}
void blobFree(DbSqlda*, void* blob) { record("BlobFree " + pointer(blob)); }
void bindXRowVar(DbSqlda*, void* rowId) { record("BindXRowVar " + pointer(rowId)); }
void bindXRowCol(DbSqlda*, void* rowId) { record("BindXRowCol " + pointer(rowId)); }
void setInputBind(DbApi*) { record("SetInputBind"); }
void mkLowKey(DbApi*, const SqlCol* column, char* key, int16_t given) {
    record("MkLowKey " + std::string(column ? column->name : "") + " " + std::to_string(given));
    // The rest of the key is filled with blanks up to the column's length, so "AB" with given 2 in
    // a column of 5 becomes "AB" and three blanks. No terminator is written, and a key already
    // full is left alone.
    if (column && given < column->length) memset(key + given, ' ', size_t(column->length - given));
}
void mkHiKey(DbApi*, const SqlCol* column, char* key, int16_t given) {
    record("MkHiKey " + std::string(column ? column->name : "") + " " + std::to_string(given));
    // The upper end works like mkLowKey with 'z' as the filler, so "AB" in a column of 5 becomes
    // "ABzzz".
    if (column && given < column->length) memset(key + given, 'z', size_t(column->length - given));
}
const char kLowest[] = "<<<<<<<<<<<<<<<<";
const char kHighest[] = ">>>>>>>>>>>>>>>>";
// value is one of the 16-character constants above, so the descriptor's pointer stays valid and
// its second field is held to 16. A length of 40 gives 16 and 40, a length of 5 gives 5 and 5.
void defKey(const char* which, int32_t type, int16_t length, DbBindDesc* out, const char* value) {
    record(std::string(which) + " " + std::to_string(type) + " " + std::to_string(length));
    *out = DbBindDesc{type, std::min<int16_t>(length, 16), length, 0, value, 0};
}
void defLowKey(DbApi*, int32_t type, int16_t length, DbBindDesc* out) {
    defKey("DefLowKey", type, length, out, kLowest);
}
void defHiKey(DbApi*, int32_t type, int16_t length, DbBindDesc* out) {
    defKey("DefHiKey", type, length, out, kHighest);
}

// Command class.
int16_t cmdVInit(void*, const void*) { return 1; }
int16_t cmdVDel(void* object) {
    // The cursor entry goes with the command, and a prepared statement is handed back to the
    // backend that made it.
    tCursors.erase(static_cast<const DbCmd*>(object));
    auto* c = static_cast<FakeCmd*>(object);
    if (c->statement && gBackend) gBackend->release(c->statement);
    c->statement = nullptr;
    return 1;
}
const std::vector<FakeBinding>* bindingsOf(DbSqlda* s) {
    return s ? reinterpret_cast<FakeSqlda*>(s)->bindings : nullptr;
}
int16_t nullIndValue(DbSqlda* s, int16_t column) {
    const std::vector<FakeBinding>* b = bindingsOf(s);
    // Columns count from 0. One out of range or bound without an indicator answers 0, the same as
    // a value that is not null.
    if (!b || column < 0 || size_t(column) >= b->size()) return 0;
    const int16_t* indicator = (*b)[size_t(column)].indicator;
    return indicator ? *indicator : 0;
}
// An input binding as the text sent to the server.
FakeSqlValue inputValue(const FakeBinding& b) {
    FakeSqlValue v;
    // A value is null when its indicator is -1 or when no data was bound. Otherwise the text ends
    // at the first zero byte or at the bound length, and trailing blanks are kept.
    if ((b.indicator && *b.indicator == -1) || !b.data) {
        v.null = true;
        return v;
    }
    const char* p = static_cast<const char*>(b.data);
    v.text.assign(p, strnlen(p, size_t(std::max(b.length, 0))));
    return v;
}
size_t cmdVSizeOf(const void*) { return sizeof(FakeCmd); }
ZemoClass cmdVClassOf(void*) { return tCmd; }
int64_t exec(DbCmd* c) {
    record("Exec");
    maybeThrow("Exec", c->hDB);
    auto* f = reinterpret_cast<FakeCmd*>(c);
    ++f->executions;
    // serverFetch counts rows from this field, so a new execution starts at 1 again.
    f->rowsFetched = 0;
    if (!f->statement || !gBackend) {
        const int64_t rows = fakeSqlScript().execRows;
        // A negative execRows answers how often this command has run, so the first call gives 1
        // and the second 2.
        return rows >= 0 ? rows : f->executions;
    }
    std::vector<FakeSqlValue> inputs;
    // The values go to the server in the order of binding, which must be the order of the markers
    // in the text.
    if (const std::vector<FakeBinding>* in = bindingsOf(c->inSqlda)) {
        for (const FakeBinding& b : *in) inputs.push_back(inputValue(b));
    }
    int64_t affected = 0;
    std::string error;
    if (!gBackend->execute(f->statement, inputs, &affected, &error)) {
        serverFailed(c->hDB, "Exec", error);
    }
    return affected;
}
// Server mode: the prepared statement's next row into the output bindings, answering its number
// counted from 1 as the drivers do; after the last row QGRC_NODATA is raised.
int32_t serverFetch(DbCmd* c) {
    auto* f = reinterpret_cast<FakeCmd*>(c);
    // Fetching without a prepared statement is a sequence error. After that the backend's answer
    // decides: below 0 is a failure, 0 the end of the rows, and above 0 a row.
    if (!f->statement) ZemoXcptThrow(QGRC_FETCHSEQ);
    std::vector<FakeSqlValue> row;
    std::string error;
    const int got = gBackend->fetch(f->statement, &row, &error);
    if (got < 0) serverFailed(c->hDB, "Fetch", error);
    if (got == 0) ZemoXcptThrow(QGRC_NODATA);
    const std::vector<FakeBinding>* out = bindingsOf(c->outSqlda);
    // The shorter of bindings and row sets the number of columns filled. A value is padded with
    // blanks or cut to the bound length, so "AB" in 5 bytes gets three blanks, and a null leaves
    // blanks with -1 in the indicator.
    for (size_t i = 0; out && i < out->size() && i < row.size(); ++i) {
        const FakeBinding& b = (*out)[i];
        if (!b.data || b.length <= 0) continue;
        char* dst = static_cast<char*>(b.data);
        memset(dst, ' ', size_t(b.length));
        if (!row[i].null) memcpy(dst, row[i].text.data(), std::min(row[i].text.size(), size_t(b.length)));
        if (b.indicator) *b.indicator = row[i].null ? -1 : 0;
    }
    return ++f->rowsFetched;
}
// Server mode: executes the statement, then fetches its first row.
int64_t serverExecFetch(DbCmd* c) {
    exec(c);
    // exec throws when the server refuses, so the flag is set just for an execution that worked.
    c->flags |= DBCMD_EXECUTED;
    return serverFetch(c);
}
std::string inputValues(const DbCmd* c) {
    std::string key;
    const std::vector<FakeBinding>* in = bindingsOf(c->inSqlda);
    if (!in) return key;
    for (const FakeBinding& b : *in) {
        // This text is the key looked up in rowsFor. The values "A", "" and "B" give "A||B", but
        // an empty first value adds no bar, so "" and "A" give plain "A".
        if (!key.empty()) key += "|";
        if (!b.data || b.length <= 0) continue;
        const auto* bytes = static_cast<const char*>(b.data);
        key.append(bytes, strnlen(bytes, size_t(b.length)));
    }
    return key;
}
// The cursor's next row into the output bindings: 1, or 0 at the end.
int32_t nextRow(DbCmd* c) {
    // A command without an ExecFetch gets an empty cursor here, so its fetch reports the end of
    // the rows.
    FakeCursor& cursor = tCursors[c];
    if (cursor.next >= cursor.rows.size()) {
        c->flags = (c->flags & ~DBCMD_ROW) | DBCMD_EOD;
        return 0;
    }
    const std::vector<std::string>& row = cursor.rows[cursor.next++];
    if (const std::vector<FakeBinding>* out = bindingsOf(c->outSqlda)) {
        for (size_t i = 0; i < out->size() && i < row.size(); ++i) {
            const FakeBinding& b = (*out)[i];
            if (!b.data || b.length <= 0) continue;
            memset(b.data, ' ', size_t(b.length));
            // An empty nullText turns nulls off, and the indicators are then left untouched.
            // Otherwise a column equal to nullText becomes blanks with -1, and other columns set
            // 0.
            const bool null = !gScript.nullText.empty() && row[i] == gScript.nullText;
            if (!null) memcpy(b.data, row[i].data(), std::min(row[i].size(), size_t(b.length)));
            if (b.indicator && !gScript.nullText.empty()) *b.indicator = null ? -1 : 0;
        }
    }
    c->flags |= DBCMD_ROW;
    // A negative seqFillAt leaves the session's state alone. Any other value is stored again with
    // each row that is delivered.
    if (gScript.seqFillAt >= 0) {
        sqlState().seqFillAt = gScript.seqFillAt;
        sqlState().seqExtra = gScript.seqExtra;
    }
    return 1;
}
int64_t execFetch(DbCmd* c) {
    // Building the key costs a pass over the bindings, so it is done only when it is recorded or
    // looked up.
    const bool keyed = gScript.recordCalls || !gScript.rowsFor.empty();
    const std::string key = keyed ? inputValues(c) : std::string();
    record("ExecFetch " + key);
    maybeThrow("ExecFetch", c->hDB);
    FakeCursor& cursor = tCursors[c];
    const auto found = gScript.rowsFor.find(key);
    // The rows for this key are taken, or the general ones when the key is not listed. They are
    // copied, so a later change of the script does not touch an open cursor.
    cursor.rows = found != gScript.rowsFor.end() ? found->second : gScript.rows;
    cursor.next = 0;
    // The marks of an earlier run are cleared first, as nextRow then sets either the row or the
    // end mark.
    c->flags = (c->flags & ~(DBCMD_ROW | DBCMD_EOD)) | DBCMD_EXECUTED;
    return nextRow(c);
}
int32_t fetch(DbCmd* c) {
    record("Fetch");
    maybeThrow("Fetch", c->hDB);
    return nextRow(c);
}
void resetCmd(DbCmd* c) {
    record("Reset");
    // The position in the rows is lost, so the command must be executed again before it can fetch.
    // A server statement is not released here but in parse or cmdVDel.
    tCursors.erase(c);
    c->flags &= ~(DBCMD_EXECUTED | DBCMD_ROW | DBCMD_EOD);
    dbAfxCmdReset(c);
}
void resetParams(DbCmd*) { record("ResetParams"); }
void restoreFetchData(DbCmd*, DbSqlda*) { record("RestoreFetchData"); }
int32_t readBlob(DbCmd* c, void* blob, void* buffer, int32_t size) {
    record("ReadBlob " + pointer(blob) + " " + std::to_string(size));
    maybeThrow("ReadBlob", c->hDB);
    // There is no read position, so each call starts at the first byte of the blob. With 10 bytes
    // scripted and a size of 4, two calls both give the first 4.
    const size_t n = std::min(gScript.blob.size(), size_t(std::max(size, 0)));
    memcpy(buffer, gScript.blob.data(), n);
    return int32_t(n);
}
int32_t writeBlob(DbCmd* c, void* blob, const void* data, int32_t length) {
    record("WriteBlob " + pointer(blob) + " " +
           std::string(static_cast<const char*>(data), size_t(std::max(length, 0))));
    maybeThrow("WriteBlob", c->hDB);
    // The data is recorded and not stored, and the full length is answered as written, so readBlob
    // does not give it back.
    return length;
}
void seekBlob(DbCmd*, void* blob, int32_t position) {
    record("SeekBlob " + pointer(blob) + " " + std::to_string(position));
}
void* xRowGet(DbCmd*) { return gScript.rowId; }
int32_t parse(DbCmd* c, SmartBuf* text) {
    // Counted before the scripted failure, so a parse that throws is included.
    ++gParses;
    const std::string sql(reinterpret_cast<const char*>(SmartBuf_Ptr(text)),
                          size_t(SmartBuf_DataLen(text)));
    record("Parse " + sql);
    maybeThrow("Parse", c->hDB);
    c->flags |= DBCMD_PARSING | DBCMD_PREPARED;
    auto* f = reinterpret_cast<FakeCmd*>(c);
    void* session = c->hDB ? reinterpret_cast<FakeApi*>(c->hDB)->session : nullptr;
    // In scripted mode the text is not sent anywhere, and the rows come from the script.
    if (!gBackend || !session) return 0;
    // A command may be parsed again, so its old statement is released first. The pointer is
    // cleared before prepare to keep cmdVDel from releasing it a second time.
    if (f->statement) gBackend->release(f->statement);
    f->statement = nullptr;
    int markers = 0;
    const std::string serverText = fakeSqlServerText(sql, *gBackend, &markers);
    std::string error;
    f->statement = gBackend->prepare(session, serverText, markers, &error);
    if (!f->statement) serverFailed(c->hDB, "Parse", error);
    return 0;
}
int16_t isOptEnable(DbApi*, int32_t option) {
    const std::vector<int32_t>& on = gScript.options;
    return std::find(on.begin(), on.end(), option) != on.end() ? 1 : 0;
}
void* xRowAlloc(DbCmd* c) {
    record("XRowAlloc");
    // The buffer is part of the command, so it needs no freeing and must not be used after the
    // command is deleted. It holds 16 bytes.
    return reinterpret_cast<FakeCmd*>(c)->rowHolder;
}
void termExtErrStmt(DbCmd* c, int16_t count, int32_t position) {
    record("TermExtErrStmt " + std::to_string(count) + " " + std::to_string(position));
    dbAfxCmdTermExtErrStmt(c, count, position);
}

// Descriptor array class.
int16_t sqldaVInit(void* object, const void*) {
    static_cast<FakeSqlda*>(object)->bindings = new std::vector<FakeBinding>();
    return 1;
}
int16_t sqldaVDel(void* object) {
    auto* s = static_cast<FakeSqlda*>(object);
    // Deleting through the pointer frees the list made in sqldaVInit, and the null guards against
    // a second use.
    delete s->bindings;
    s->bindings = nullptr;
    return 1;
}
size_t sqldaVSizeOf(const void*) { return sizeof(FakeSqlda); }
ZemoClass sqldaVClassOf(void*) { return tSqlda; }

void fillApi(ZemoClass h) {
    zemoSetBaseSlots(h, apiVInit, apiVDel, apiVSizeOf, apiVClassOf);
    zemoSetSlot<DBAPI_OpenConn>(h, openConn);
    zemoSetSlot<DBAPI_CloseConn>(h, closeConn);
    zemoSetSlot<DBAPI_Commit>(h, commit);
    zemoSetSlot<DBAPI_Abort>(h, abortStatement);
    zemoSetSlot<DBAPI_Rollback>(h, rollback);
    zemoSetSlot<DBAPI_SqlError>(h, sqlError);
    zemoSetSlot<DBAPI_Cmd>(h, newCommand);
    zemoSetSlot<DBAPI_GetDfltHiChar>(h, hiChar);
    zemoSetSlot<DBAPI_GetDateLen>(h, dateLen);
    zemoSetSlot<DBAPI_SetLockTimeOut>(h, setLockTimeOut);
    zemoSetSlot<DBAPI_SetOdbcStmtTimeOut>(h, setStmtTimeOut);
    zemoSetSlot<DBAPI_SetOdbcConnectTimeOut>(h, setConnectTimeOut);
    zemoSetSlot<DBAPI_Sqlda>(h, newSqlda);
    zemoSetSlot<DBAPI_SetInputBind>(h, setInputBind);
    zemoSetSlot<DBAPI_MkLowKey>(h, mkLowKey);
    zemoSetSlot<DBAPI_MkHiKey>(h, mkHiKey);
    zemoSetSlot<DBAPI_DefLowKey>(h, defLowKey);
    zemoSetSlot<DBAPI_DefHiKey>(h, defHiKey);
    zemoSetSlot<DBAPI_SqlTok>(h, sqlTok);
    zemoSetSlot<DBAPI_SqlColumn>(h, sqlColumn);
    zemoSetSlot<DBAPI_SqlConst>(h, sqlConst);
    zemoSetSlot<DBAPI_SqlVarName>(h, sqlVarName);
    zemoSetSlot<DBAPI_IsOptEnable>(h, isOptEnable);
    const std::string& mb = gScript.multibyteChar;
    // The character may have up to 14 bytes, which leaves room for the length byte in front and
    // one byte behind. One of 3 bytes is stored as 3 and then its bytes. Without a fitting
    // character the slot is not set here.
    if (!mb.empty() && mb.size() < sizeof tMultibyte - 1) {
        tMultibyte[0] = uint8_t(mb.size());
        memcpy(tMultibyte + 1, mb.data(), mb.size());
        zemoSetSlot<DBAPI_GetDfltMbHiChar>(h, mbHiChar);
    }
}

void fillCmd(ZemoClass h) {
    zemoSetBaseSlots(h, cmdVInit, cmdVDel, cmdVSizeOf, cmdVClassOf);
    zemoSetSlot<DBCMD_Exec>(h, exec);
    zemoSetSlot<DBCMD_XRowGet>(h, xRowGet);
    zemoSetSlot<DBCMD_XRowAlloc>(h, xRowAlloc);
    zemoSetSlot<DBCMD_Parse>(h, parse);
    zemoSetSlot<DBCMD_TermExtErrStmt>(h, termExtErrStmt);
    zemoSetSlot<DBCMD_ExecFetch>(h, execFetch);
    zemoSetSlot<DBCMD_Fetch>(h, fetch);
    zemoSetSlot<DBCMD_Reset>(h, resetCmd);
    zemoSetSlot<DBCMD_ResetParams>(h, resetParams);
    zemoSetSlot<DBCMD_RestoreFetchData>(h, restoreFetchData);
    zemoSetSlot<DBCMD_ReadBlob>(h, readBlob);
    zemoSetSlot<DBCMD_WriteBlob>(h, writeBlob);
    zemoSetSlot<DBCMD_SeekBlob>(h, seekBlob);
    // These two replace the scripted slots set above, so the order matters. exec and parse need no
    // second version, as they test gBackend themselves.
    if (gBackend) {
        zemoSetSlot<DBCMD_ExecFetch>(h, serverExecFetch);
        zemoSetSlot<DBCMD_Fetch>(h, serverFetch);
    }
}

void fillSqlda(ZemoClass h) {
    zemoSetBaseSlots(h, sqldaVInit, sqldaVDel, sqldaVSizeOf, sqldaVClassOf);
    zemoSetSlot<DBSQLDA_Free>(h, freeSqlda);
    zemoSetSlot<DBSQLDA_Reset>(h, resetSqlda);
    zemoSetSlot<DBSQLDA_Expand>(h, expandSqlda);
    zemoSetSlot<DBSQLDA_Bind>(h, bindSqlda);
    zemoSetSlot<DBSQLDA_BlobAlloc>(h, blobAlloc);
    zemoSetSlot<DBSQLDA_BlobFree>(h, blobFree);
    zemoSetSlot<DBSQLDA_BindXRowVar>(h, bindXRowVar);
    zemoSetSlot<DBSQLDA_BindXRowCol>(h, bindXRowCol);
    zemoSetSlot<DBSQLDA_GetNullIndValue>(h, nullIndValue);
}

}  // namespace

SqlNeighboursRecorder::SqlNeighboursRecorder() {
    // The old record and settings are cleared before the table is installed, so no call made
    // through it meets the values of an earlier test.
    clear();
    gSqlTimeout = 0;
    // heapCheck is not set below, so it keeps the value SqlNeighbours starts with until
    // recordHeapChecks is called.
    SqlNeighbours t;
    t.sqlTimeout = timeoutValue;
    t.setSysErr = setSysErr;
    t.setSysErrText = setSysErrText;
    t.setMsgArgs = setMsgArgs;
    t.sysError = sysError;
    t.clearLockOnRead = clearLockOnRead;
    t.setFileErrno = setFileErrno;
    t.errorDetail = errorDetail;
    t.copyCursor = copyCursor;
    t.sysexit = sysexit;
    t.kernelMessage = kernelMessage;
    t.showBanner = showBanner;
    t.clearMessage = clearMessage;
    t.crtFlush = crtFlush;
    t.setfcb = setfcb;
    t.fileDefinition = fileDefinition;
    gBanner = false;
    gFcbSelector = nullptr;
    {
        std::lock_guard<std::mutex> lock(gNeighboursMutex);
        gDefinitions.clear();
    }
    // The earlier table is kept for the destructor, so nested recorders must end in the reverse
    // order of their creation.
    previous_ = setSqlNeighbours(t);
}

SqlNeighboursRecorder::~SqlNeighboursRecorder() { setSqlNeighbours(previous_); }

std::vector<std::string> SqlNeighboursRecorder::calls() const {
    // The list is copied under the lock, so the caller can go through it while other threads add
    // lines.
    std::lock_guard<std::mutex> lock(gNeighboursMutex);
    return gNeighbourCalls;
}

void SqlNeighboursRecorder::clear() {
    std::lock_guard<std::mutex> lock(gNeighboursMutex);
    gNeighbourCalls.clear();
}

void SqlNeighboursRecorder::setSqlTimeout(int32_t seconds) { gSqlTimeout = seconds; }
void SqlNeighboursRecorder::recordHeapChecks() {
    // The table in force is copied and one entry changed, so the recorder must already be
    // installed. The destructor takes this entry out together with the others.
    SqlNeighbours t = sqlNeighbours();
    t.heapCheck = heapCheck;
    setSqlNeighbours(t);
}
void SqlNeighboursRecorder::setBanner(bool shown) { gBanner = shown; }
void SqlNeighboursRecorder::setFcbSelector(void (*select)()) { gFcbSelector = select; }
void SqlNeighboursRecorder::setDefinition(const std::string& file, const Definition& definition) {
    std::lock_guard<std::mutex> lock(gNeighboursMutex);
    gDefinitions[file] = definition;
}

ZemoMemoryProbe::ZemoMemoryProbe() {
    // The counts start at 0 with the probe, so live() balances just for blocks both allocated and
    // freed while it is installed. Freeing an older block would take it below 0.
    gFailAt = 0;
    gCalls = 0;
    gLive = 0;
    gFailed = false;
    previous_ = zemoSetMemory(ZemoMemory{probeAlloc, probeRealloc, probeFree});
}
ZemoMemoryProbe::~ZemoMemoryProbe() { zemoSetMemory(previous_); }
void ZemoMemoryProbe::failAt(int call) {
    // Counting starts afresh, so call is relative to this point: 1 means the very next allocation.
    // The number of live blocks is kept, since those blocks still exist.
    gCalls = 0;
    gFailed = false;
    gFailAt = call;
}
int ZemoMemoryProbe::calls() const { return gCalls.load(); }
int ZemoMemoryProbe::live() const { return gLive.load(); }
bool ZemoMemoryProbe::failed() const { return gFailed.load(); }

std::string fakeSqlServerText(const std::string& text, const FakeSqlBackend& backend,
                              int* markers) {
    std::string out;
    // Markers are numbered by their place in the text and not by name, so ":1" used twice becomes
    // placeholders 1 and 2, and each needs its own input.
    int k = 0;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes everything is copied, so a colon in a literal is no marker: "a=:x and
        // b=':y'" has one.
        if (quote) {
            out += c;
            if (c == quote) quote = 0;  // a doubled quote closes and opens again
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == ':' && i + 1 < text.size() && isalnum(static_cast<unsigned char>(text[i + 1]))) {
            size_t end = i + 1;
            while (end < text.size() && (isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
            out += backend.placeholder(++k);
            // The loop's own step moves on to the character after the name, so i is set to the
            // name's last one.
            i = end - 1;
        } else {
            out += c;
        }
    }
    if (markers) *markers = k;
    return out;
}

void fakeSqlServerMode(FakeSqlBackend* backend) { gBackend = backend; }

// This is the live script and not a copy, and slots read it without a lock, so it should not be
// changed while another thread runs statements. multibyteChar and failDeclaration count only when
// the classes are declared.
FakeSqlScript& fakeSqlScript() { return gScript; }

std::vector<std::string> fakeSqlCalls() {
    std::lock_guard<std::mutex> lock(gFakeMutex);
    return gFakeCalls;
}

void fakeSqlReset() {
    {
        std::lock_guard<std::mutex> lock(gFakeMutex);
        gFakeCalls.clear();
    }
    // The script returns to its defaults, but gBackend and the declared classes stay as they are,
    // so server mode has to be ended separately.
    gScript = FakeSqlScript{};
    {
        std::lock_guard<std::mutex> lock(gFakeMutex);
        gSlotCalls.clear();
    }
    gParses = 0;
    gDeclarations = 0;
    gExits = 0;
}

int fakeSqlParses() { return gParses.load(); }
int fakeSqlDeclarations() { return gDeclarations.load(); }
int fakeSqlExits() { return gExits.load(); }

ZemoClass fakeSqlClass() {
    record("fakeSqlClass");
    // Started on each call, also when the classes exist already, because fakeSqlExitClass calls
    // dbApiShutdown each time.
    dbApiStartup();
    if (tApi && tCmd && tSqlda) {
        // A repeated call takes one more reference on each of the three classes, which a matching
        // fakeSqlExitClass gives back.
        ZemoCRef(tApi);
        ZemoCRef(tCmd);
        ZemoCRef(tSqlda);
        return tApi;
    }
    return zemoProtect(
        []() -> ZemoClass {
            tApi = zemoNotNull(ZemoCDeclare("FAKEAPI", nullptr, dbApiClass(), kDbApiTable));
            fillApi(tApi);
            tCmd = zemoNotNull(ZemoCDeclare("FAKECMD", nullptr, dbCmdClass(), kDbCmdTable));
            fillCmd(tCmd);
            // The failure comes after two of the three classes are declared, so a test sees the
            // handler below clean up a half-finished declaration.
            if (gScript.failDeclaration) ZemoXcptThrow(QGRC_FAIL);
            tSqlda =
                zemoNotNull(ZemoCDeclare("FAKESQLDA", nullptr, dbSqldaClass(), kDbSqldaTable));
            fillSqlda(tSqlda);
            // Reached only when all three classes are complete, so neither a failed declaration
            // nor a repeated call is counted.
            ++gDeclarations;
            return tApi;
        },
        [](int32_t) -> ZemoClass {
            // The classes are given up in the reverse order of their declaration, before the base
            // they derive from is shut down.
            ZemoCExit(&tSqlda);
            ZemoCExit(&tCmd);
            ZemoCExit(&tApi);
            dbApiShutdown();
            // The error is cleared because the caller learns of the failure from the null alone.
            ZemoXcptClear();
            return nullptr;
        });
}

void fakeSqlExitClass() {
    record("fakeSqlExitClass");
    ++gExits;
    // The driver's own classes go before dbApiShutdown, since they were declared on the base
    // classes.
    ZemoCExit(&tSqlda);
    ZemoCExit(&tCmd);
    ZemoCExit(&tApi);
    dbApiShutdown();
}

ZemoClass fakeSqlApiClass() { return tApi; }
ZemoClass fakeSqlCmdClass() { return tCmd; }

}  // namespace kalvo::test
