// Test peers of the SQL layer's base (kernel/sql/sql_layer.h).
//
// SqlNeighboursRecorder: while it lives, the layer's session services (SqlNeighbours) record
// every call as one line, in order, process-wide under a lock:
//   "setSysErr 016E", "setSysErrText <text>", "setMsgArgs <text>", "sysError 366",
//   "clearLockOnRead", "setFileErrno 10014", "errorDetail 366 <text>",
//   "copyCursor open <row id>" / "copyCursor close <row id>" (the row id as %p), "sysexit 1",
//   "kernelMessage 7 POSTGRES", "showBanner shown" / "showBanner none", "clearMessage",
//   "crtFlush", "setfcb" (after selecting the FCB for real), "fileDefinition <file name>".
// @SQL_TIMEOUT reads setSqlTimeout's value (0 at start); showBanner answers setBanner's value
// (false at start); fileDefinition answers what setDefinition gave for the FCB's file name (none
// at start: -1); sysexit throws FakeSysexit.
//
// The fake driver family "FAKE": three classes declared on the base handles (FAKEAPI, FAKECMD,
// FAKESQLDA) by fakeSqlClass, released by fakeSqlExitClass, with these slots, each recording a
// line ("Commit 0", "SetLockTimeOut 30", ...):
//   OpenConn ("OpenConn <connection> <collation> <wait-on-lock>", then "OpenConn while
//   connecting" when the session's connecting flag is set; a new connection with its own
//   command queue, none when "OpenConn" is in throwOn), CloseConn, Commit, Abort, Rollback,
//   SqlError (writes "fake database error",
//   answers the scripted error code), Cmd (a command in the connection's queue), Exec, XRowGet
//   (the scripted row id), XRowAlloc (the command's own row-identity buffer, the same at each
//   call), TermExtErrStmt (appends the rest of the connection's statement and
//   terminates), Parse ("Parse <text>"), IsOptEnable (1 for the scripted options), GetDfltHiChar (0xFF), GetDateLen (13), SetLockTimeOut, SetOdbcStmtTimeOut,
//   SetOdbcConnectTimeOut (each answers 1), the text slots SqlTok ("SqlTok 30"), SqlColumn
//   ("SqlColumn <the column cursor's column name>"),
//   SqlConst ("SqlConst 1 AB") and SqlVarName ("SqlVarName P00012"), each then writing its
//   text through the base default (every other text slot is the base's), the descriptor arrays
//   (Sqlda <capacity>, a real object; SqldaFree; SqldaReset <flags>; "Expand <capacity>"; "Bind <column> <type>
//   <length> <precision> <scale> [<value>] <indicator or none>"; "BlobAlloc <table> <column>",
//   a handle; "BlobFree <handle>"; "BindXRowVar <row id>"; "BindXRowCol <row id>"), the key makers ("SetInputBind",
//   "MkLowKey <column> <given>" completing with blanks, "MkHiKey ..." with 'z', "DefLowKey
//   <type> <length>" / "DefHiKey ..." giving "<<<..." / ">>>..."), and GetDfltMbHiChar only
//   while a multibyte character is scripted at declaration. Commands further: ExecFetch
//   ("ExecFetch <input values>", the first scripted row: 1, none: 0), Fetch ("Fetch", the next
//   row: 1, none: 0), Reset ("Reset", then the base default), ResetParams, RestoreFetchData,
//   ReadBlob ("ReadBlob <handle> <size>", the scripted blob's bytes that fit), WriteBlob
//   ("WriteBlob <handle> <bytes>", its length) and SeekBlob ("SeekBlob <handle> <position>");
//   Parse sets the command's prepared bit, ExecFetch its executed and row bits.
// A slot named in `throwOn` fills the error control block (the scripted code, "fake <slot>
// failed", the connection) and throws the status given. Class handles are per thread; the script
// and the record are process-wide: set the script before the body's thread starts.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/sql/sql_layer.h"

namespace kalvo::test {

struct FakeSysexit {
    int status;
};

class SqlNeighboursRecorder {
public:
    SqlNeighboursRecorder();
    ~SqlNeighboursRecorder();
    SqlNeighboursRecorder(const SqlNeighboursRecorder&) = delete;
    SqlNeighboursRecorder& operator=(const SqlNeighboursRecorder&) = delete;

    std::vector<std::string> calls() const;
    void clear();
    void setSqlTimeout(int32_t seconds);
    void setBanner(bool shown);
    // setfcb selects the current FCB with `select` instead (tests without an FCB table).
    void setFcbSelector(void (*select)());
    struct Definition {
        std::string name;
        int fields = 0;
        int autoSeq = 0;
    };
    void setDefinition(const std::string& file, const Definition& definition);
    // From now on the heap checks are recorded too ("heapCheck <mask> <label>"); they find
    // nothing.
    void recordHeapChecks();

private:
    SqlNeighbours previous_;
};

// While it lives, the object library's allocator counts: the n-th allocation (alloc or realloc,
// from 1; 0 fails none) fails, and live() is the blocks allocated and not yet freed. Process-wide.
class ZemoMemoryProbe {
public:
    ZemoMemoryProbe();
    ~ZemoMemoryProbe();
    ZemoMemoryProbe(const ZemoMemoryProbe&) = delete;
    ZemoMemoryProbe& operator=(const ZemoMemoryProbe&) = delete;

    void failAt(int call);
    int calls() const;  // allocations asked since the last failAt
    int live() const;
    bool failed() const;  // the chosen allocation failed

private:
    ZemoMemory previous_;
};

// Server mode: with a backend set (fakeSqlServerMode, before the family is declared; kept by
// fakeSqlReset), the fake driver also works a real database through it. OpenConn opens a session
// (a refusal: "OpenConn refused <text>" and no connection); Parse prepares its text with every
// marker outside quotes (a colon and a name) as the backend's placeholder, the k-th marker for
// the k-th input binding; Exec sends the input bindings (each as text: its bytes up to its length
// or a zero byte; indicator -1 as NULL) and answers the rows affected (a query: 0); Fetch puts
// the next row into the output bindings (each column's text blank-padded or cut to the binding's
// length; NULL as blanks with indicator -1) and answers the row's number from 1; after the last
// row it raises QGRC_NODATA, as the drivers do. A server's refusal fills the error control block
// with its text and throws QGRC_FAIL.
struct FakeSqlValue {
    bool null = false;
    std::string text;
};

class FakeSqlBackend {
public:
    virtual ~FakeSqlBackend() = default;
    // The placeholder of the k-th marker, from 1.
    virtual std::string placeholder(int k) const = 0;
    // A session (null, with `error`, when it cannot log on) and its end; the session's statements
    // stay safe to release after it ended.
    virtual void* connect(std::string* error) = 0;
    virtual void disconnect(void* session) = 0;
    virtual void* prepare(void* session, const std::string& text, int inputs,
                          std::string* error) = 0;
    virtual void release(void* statement) = 0;
    virtual bool execute(void* statement, const std::vector<FakeSqlValue>& inputs,
                         int64_t* affected, std::string* error) = 0;
    // 1 with the next row, 0 after the last, -1 with `error`.
    virtual int fetch(void* statement, std::vector<FakeSqlValue>* row, std::string* error) = 0;
    // One statement straight on a session of its own (the tests' DDL and rows).
    virtual bool run(const std::string& sql, std::string* error) = 0;
};

// Sets the backend (not owned; null ends server mode).
void fakeSqlServerMode(FakeSqlBackend* backend);
// The text `text` with its markers as the backend's placeholders, and their count.
std::string fakeSqlServerText(const std::string& text, const FakeSqlBackend& backend, int* markers);

struct FakeSqlScript {
    std::map<std::string, int32_t> throwOn;  // slot name -> status thrown
    // slot name -> the one call of that slot (from 1, counted across threads) that throws its
    // throwOn status; a slot not named here throws at every call
    std::map<std::string, int> throwAtCall;
    int32_t errorCode = 0;                   // the driver's code put into the error block
    bool failDeclaration = false;            // the class function fails (and answers null)
    std::string multibyteChar;               // GetDfltMbHiChar's character; empty: slot empty
    void* rowId = reinterpret_cast<void*>(uintptr_t(0x1234));
    std::vector<int32_t> options;            // the connection options IsOptEnable answers 1 for
    // Rows of ExecFetch and Fetch, one text per output column (written into the output bindings,
    // cut or padded with blanks to each binding's length): those of the execution's input values
    // (each input binding's bytes up to its length, joined by '|') in rowsFor, else `rows`.
    std::map<std::string, std::vector<std::vector<std::string>>> rowsFor;
    std::vector<std::vector<std::string>> rows;
    std::string blob;  // what ReadBlob reads, from the start at each call
    // A scripted column text equal to it (when not empty) is NULL: blanks, indicator -1
    // (GetNullIndValue answers the output binding's indicator, 0 without one)
    std::string nullText;
    bool recordCalls = true;  // false: no call is recorded (benchmarks); Parse is still counted
    // What Exec answers outside server mode when not negative (the rows an UPDATE, INSERT or
    // DELETE affected); negative: the command's execution count
    int64_t execRows = -1;
    // Each row fetched records these as the output bind of an organisation-13 read
    // (SqlThreadState::seqFillAt, seqExtra); negative: nothing recorded
    int32_t seqFillAt = -1;
    int32_t seqExtra = 0;
};

// The process-wide script (reset by fakeSqlReset) and the record of slot calls.
FakeSqlScript& fakeSqlScript();
std::vector<std::string> fakeSqlCalls();
void fakeSqlReset();
// Parse calls since fakeSqlReset, across threads.
int fakeSqlParses();
// Declarations and exits of the family since fakeSqlReset, across threads.
int fakeSqlDeclarations();
int fakeSqlExits();

ZemoClass fakeSqlClass();
void fakeSqlExitClass();
// The calling thread's family classes (null before fakeSqlClass).
ZemoClass fakeSqlApiClass();
ZemoClass fakeSqlCmdClass();

}  // namespace kalvo::test
