// A scripted stand-in of libmysqlshim.so for the MySQL driver's tests: every connection and
// statement succeeds, a select has no row unless fakeMysqlRows(n) gives each later one n rows
// (their bytes left as they were), and fakeMysqlFailExecute(code, text) makes each later
// statement execution fail with that client error number (0: none). Built twice: whole,
// and without zmStmtFreeResult (FAKE_MYSQL_LACKS_FREE_RESULT) for the missing-entry case.
#include <mysql.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#define ZM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<unsigned> gCode{0};
std::atomic<int> gRows{0};
thread_local int tLeft = 0;  // rows the executed select has left
char gText[256] = "";
}  // namespace

ZM_EXPORT void fakeMysqlFailExecute(unsigned code, const char* text) {
    snprintf(gText, sizeof gText, "%s", text ? text : "");
    gCode = code;
}

ZM_EXPORT void fakeMysqlRows(int rows) { gRows = rows; }

ZM_EXPORT MYSQL* zmConnInit(MYSQL*) { return static_cast<MYSQL*>(calloc(1, sizeof(MYSQL))); }
ZM_EXPORT MYSQL* zmOpenConn(MYSQL* m, const char*, const char*, const char*, const char*,
                            unsigned, const char*, unsigned long) {
    return m;
}
ZM_EXPORT void zmCloseConn(MYSQL* m) { free(m); }
ZM_EXPORT my_bool zmTransAutoCommit(MYSQL*, my_bool) { return 0; }
ZM_EXPORT my_bool zmTransCommit(MYSQL*) { return 0; }
ZM_EXPORT my_bool zmTransRollback(MYSQL*) { return 0; }
ZM_EXPORT int zmExecuteQuery(MYSQL*, const char*) { return 0; }
ZM_EXPORT int zmExecuteRealQuery(MYSQL*, const char*, unsigned long) { return 0; }
ZM_EXPORT MYSQL_STMT* zmStmtInit(MYSQL*) {
    return static_cast<MYSQL_STMT*>(calloc(1, sizeof(MYSQL_STMT)));
}
ZM_EXPORT my_bool zmStmtClose(MYSQL_STMT* s) {
    free(s);
    return 0;
}
ZM_EXPORT my_bool zmStmtReset(MYSQL_STMT*) { return 0; }
ZM_EXPORT int zmStmtPrepare(MYSQL_STMT*, const char*, unsigned long) { return 0; }
ZM_EXPORT my_bool zmStmtBindParam(MYSQL_STMT*, MYSQL_BIND*) { return 0; }
ZM_EXPORT int zmStmtExecute(MYSQL_STMT*) {
    tLeft = gRows;
    return gCode != 0 ? 1 : 0;
}
ZM_EXPORT int zmStmtFetchRow(MYSQL_STMT*) { return tLeft > 0 && tLeft-- > 0 ? 0 : MYSQL_NO_DATA; }
ZM_EXPORT my_bool zmStmtBindResult(MYSQL_STMT*, MYSQL_BIND*) { return 0; }
#ifndef FAKE_MYSQL_LACKS_FREE_RESULT
ZM_EXPORT my_bool zmStmtFreeResult(MYSQL_STMT*) { return 0; }
#endif
ZM_EXPORT int zmStmtStoreResult(MYSQL_STMT*) { return 0; }
ZM_EXPORT unsigned long long zmStmtNumRows(MYSQL_STMT*) { return 0; }
ZM_EXPORT unsigned long long zmStmtInsertId(MYSQL_STMT*) { return 0; }
ZM_EXPORT int zmSetCharsetName(MYSQL*, const char*) { return 0; }
ZM_EXPORT const char* zmGetCharsetName(MYSQL*) { return "utf8mb3"; }
ZM_EXPORT const char* zmGetClientInfo() { return "fake"; }
ZM_EXPORT unsigned long zmGetClientVersion() { return 0; }
ZM_EXPORT const char* zmGetHostInfo(MYSQL*) { return "fake"; }
ZM_EXPORT unsigned int zmGetProtoInfo(MYSQL*) { return 10; }
ZM_EXPORT unsigned long zmGetServerVersion(MYSQL*) { return 0; }
ZM_EXPORT const char* zmGetServerInfo(MYSQL*) { return "fake"; }
ZM_EXPORT const char* zmGetErrorMsg(MYSQL*) { return ""; }
ZM_EXPORT unsigned int zmGetErrorNum(MYSQL*) { return 0; }
ZM_EXPORT const char* zmGetStmtErrorMsg(MYSQL_STMT*) { return gText; }
ZM_EXPORT unsigned int zmGetStmtErrorNum(MYSQL_STMT*) { return gCode; }
