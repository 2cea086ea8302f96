// The SQL layer's table of session services (sql_neighbours.h).
#include "kernel/sql/sql_neighbours.h"

#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/message_links.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"

namespace {

// Keeps one process-wide table of session callbacks in which no entry stays null. Both the first
// use and setSqlNeighbours pass the table through filled(), which puts a default into each empty
// entry, so callers need no null test. Installing is an unlocked assignment to the very table that
// sqlNeighbours hands out by reference, so a thread reading it at that moment could see a mix of
// old and new entries.
constexpr int kVariableText = 250;

int32_t sysVarTimeout() {
    const ZMNum* value = sysVarNum(SV_SQL_TIMEOUT);
    return value ? Ntoi(value) : 0;
}

// The setter is a template argument so that each instance is a plain function whose address fits a
// table entry.
template <void (*Set)(const ZMStr*)>
void setText(const char* text, int length) {
    ZMStrBuffer<kVariableText> value;
    // A null text or a length of zero or less gives an empty value.
    ZMStrAssignN(value.get(), text ? text : "", text && length > 0 ? length : 0);
    Set(value.get());
}

void reportError(int number) { ERRSysError(number); }
void clearLockOnRead() { fileLayer().dioflags &= uint8_t(~DIOFLAGS_LOCKNEXT); }
void saveDetail(const char* text, int length, int number) { ERRSaveDetail(number, length, text); }
void clearCursor(DbCursorRecord* record, const void*, int) { dbCursorRecordInit(record); }
void throwThreadExit(int status) { throw ZemoThreadExit{status}; }
void kernelMessage(int index, const char* argument) {
    ZMStrBuffer<kVariableText> value;
    ZMStrAssignN(value.get(), argument ? argument : "", argument ? int(strlen(argument)) : 0);
    ERRKernelMessage(0, index, {value.get()});
}
bool noBanner() { return false; }
void clearMessage() { ERRClearMessage(0); }
void flushScreen() { messageLinks().crtFlush(); }
void selectFcb() { ::setfcb(); }
unsigned char* plainField(uint32_t reference) {
    const fnl* level = currentFnl();
    if (!level || !level->datap || (reference & 0x80000000u)) return nullptr;
    // The reference counts two-byte units: reference 5 lies 10 bytes past datap.
    return reinterpret_cast<unsigned char*>(level->datap) + 2 * size_t(reference);
}
FCB* runningFcb() {
    const fnl* level = currentFnl();
    return level ? level->fcbp : nullptr;
}
int blockRecord() {
    dioInitRecBuf();
    return dioBlock();
}
// Clears only the name; the field count and sequence width stay untouched, so a caller must test
// for -1 before using them.
int noDefinition(const FCB*, char* name, int capacity, int*, int*) {
    if (name && capacity > 0) name[0] = '\0';
    return -1;
}

SqlNeighbours filled(const SqlNeighbours& table) {
    SqlNeighbours t = table;
    if (!t.sqlTimeout) t.sqlTimeout = sysVarTimeout;
    if (!t.setSysErr) t.setSysErr = setText<setsyserr>;
    if (!t.setSysErrText) t.setSysErrText = setText<setsyserrtext>;
    if (!t.setMsgArgs) t.setMsgArgs = setText<setmsgargs>;
    if (!t.sysError) t.sysError = reportError;
    if (!t.clearLockOnRead) t.clearLockOnRead = clearLockOnRead;
    if (!t.setFileErrno) t.setFileErrno = fsSetFileErrno;
    if (!t.errorDetail) t.errorDetail = saveDetail;
    if (!t.copyCursor) t.copyCursor = clearCursor;
    if (!t.sysexit) t.sysexit = throwThreadExit;
    if (!t.kernelMessage) t.kernelMessage = kernelMessage;
    if (!t.showBanner) t.showBanner = noBanner;
    if (!t.clearMessage) t.clearMessage = clearMessage;
    if (!t.crtFlush) t.crtFlush = flushScreen;
    if (!t.setfcb) t.setfcb = selectFcb;
    if (!t.varField) t.varField = plainField;
    if (!t.fileDefinition) t.fileDefinition = noDefinition;
    if (!t.statementParsed) t.statementParsed = [](int, const void*) {};
    if (!t.currentFileReadsAhead) t.currentFileReadsAhead = [] { return false; };
    if (!t.currentFcb) t.currentFcb = runningFcb;
    if (!t.blockRecord) t.blockRecord = blockRecord;
    if (!t.heapCheck) t.heapCheck = [](const char*, int) { return 0; };
    if (!t.diagnosticRead) t.diagnosticRead = [](int, const char*, int) {};
    return t;
}

SqlNeighbours& installed() {
    static SqlNeighbours table = filled(SqlNeighbours{});
    return table;
}

}  // namespace

SqlNeighbours setSqlNeighbours(const SqlNeighbours& table) {
    // Copied before the assignment overwrites it. The copy is already filled, so passing it back
    // later restores exactly the same entries.
    const SqlNeighbours old = installed();
    installed() = filled(table);
    return old;
}

const SqlNeighbours& sqlNeighbours() { return installed(); }

void sqlSysexit(int status) {
    installed().sysexit(status);
    // Reached only when an installed entry returns, as the default has thrown by then; a
    // [[noreturn]] function must not fall off its end.
    throw ZemoThreadExit{status};
}

void dbCursorRecordInit(DbCursorRecord* record) {
    if (!record) return;
    *record = DbCursorRecord{};
    // Value initialisation leaves 0 here, and the mark for no commit point is -1.
    record->commitPoint = -1;
}
