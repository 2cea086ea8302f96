// libmysqlshim.so: the MySQL-protocol client functions the kernel's MySQL driver calls, under
// names of their own, each forwarding to the MariaDB client library unchanged. The kernel never
// links the client library: the driver loads this module from the kernel home directory at its
// first connection, so only a host that uses MySQL databases needs the client installed.
#include <mysql.h>

// Each entry hands its arguments straight to one client function and returns that function's
// result, so the rules on ownership, lifetime and errors are the library's own. A connection
// handle comes from zmConnInit, goes through zmOpenConn and ends in zmCloseConn; a statement is
// created on a connection, prepared, bound, executed, fetched and closed. No state is kept here
// between calls. C linkage and default visibility keep the names unmangled and findable by a
// lookup at run time, even in a build that hides symbols.
#define ZM_EXPORT extern "C" __attribute__((visibility("default")))

// A new handle every time: the argument is ignored.
ZM_EXPORT MYSQL* zmConnInit(MYSQL*) { return mysql_init(nullptr); }
// A null result means the connection failed, yet m stays allocated: read its error first, then
// release it with zmCloseConn.
ZM_EXPORT MYSQL* zmOpenConn(MYSQL* m, const char* host, const char* user, const char* password,
                            const char* db, unsigned int port, const char* socket,
                            unsigned long flags) {
    return mysql_real_connect(m, host, user, password, db, port, socket, flags);
}
ZM_EXPORT void zmCloseConn(MYSQL* m) { mysql_close(m); }
// A my_bool result here is an error flag: zero is success, so testing it as "true means done"
// inverts the meaning.
ZM_EXPORT my_bool zmTransAutoCommit(MYSQL* m, my_bool on) { return mysql_autocommit(m, on); }
ZM_EXPORT my_bool zmTransCommit(MYSQL* m) { return mysql_commit(m); }
ZM_EXPORT my_bool zmTransRollback(MYSQL* m) { return mysql_rollback(m); }
ZM_EXPORT int zmExecuteQuery(MYSQL* m, const char* q) { return mysql_query(m, q); }
// The explicit length lets the statement hold zero bytes, such as raw binary data; zmExecuteQuery
// stops at the first one.
ZM_EXPORT int zmExecuteRealQuery(MYSQL* m, const char* q, unsigned long n) {
    return mysql_real_query(m, q, n);
}
// The offset must come from zmRowTell, or an earlier seek, on the same stored result; it is a
// position in the library's memory, not a row number.
ZM_EXPORT MYSQL_ROW_OFFSET zmRowSeek(MYSQL_RES* r, MYSQL_ROW_OFFSET o) {
    return mysql_row_seek(r, o);
}
ZM_EXPORT MYSQL_ROW_OFFSET zmRowTell(MYSQL_RES* r) { return mysql_row_tell(r); }
ZM_EXPORT unsigned int zmFieldCount(MYSQL* m) { return mysql_field_count(m); }
ZM_EXPORT MYSQL_STMT* zmStmtInit(MYSQL* m) { return mysql_stmt_init(m); }
ZM_EXPORT my_bool zmStmtClose(MYSQL_STMT* s) { return mysql_stmt_close(s); }
ZM_EXPORT my_bool zmStmtReset(MYSQL_STMT* s) { return mysql_stmt_reset(s); }
ZM_EXPORT int zmStmtPrepare(MYSQL_STMT* s, const char* q, unsigned long n) {
    return mysql_stmt_prepare(s, q, n);
}
// The buffers that b points to are read by zmStmtExecute, so they must stay valid until then.
ZM_EXPORT my_bool zmStmtBindParam(MYSQL_STMT* s, MYSQL_BIND* b) {
    return mysql_stmt_bind_param(s, b);
}
ZM_EXPORT int zmStmtExecute(MYSQL_STMT* s) { return mysql_stmt_execute(s); }
// Nonzero is not always failure: MYSQL_NO_DATA ends the rows, and MYSQL_DATA_TRUNCATED delivers a
// row that did not fit its buffers.
ZM_EXPORT int zmStmtFetchRow(MYSQL_STMT* s) { return mysql_stmt_fetch(s); }
// Reads one column of the current row again, counting columns from 0, so a value too long for its
// bound buffer can be taken in pieces by raising the offset.
ZM_EXPORT int zmStmtFetchColumn(MYSQL_STMT* s, MYSQL_BIND* b, unsigned int column,
                                unsigned long offset) {
    return mysql_stmt_fetch_column(s, b, column, offset);
}
ZM_EXPORT my_bool zmStmtBindResult(MYSQL_STMT* s, MYSQL_BIND* b) {
    return mysql_stmt_bind_result(s, b);
}
// Rows count from 0 and must already be held by zmStmtStoreResult.
ZM_EXPORT void zmStmtDataSeek(MYSQL_STMT* s, unsigned long long o) { mysql_stmt_data_seek(s, o); }
ZM_EXPORT unsigned int zmStmtFieldCount(MYSQL_STMT* s) { return mysql_stmt_field_count(s); }
ZM_EXPORT my_bool zmStmtFreeResult(MYSQL_STMT* s) { return mysql_stmt_free_result(s); }
ZM_EXPORT int zmStmtStoreResult(MYSQL_STMT* s) { return mysql_stmt_store_result(s); }
ZM_EXPORT MYSQL_ROW_OFFSET zmStmtRowSeek(MYSQL_STMT* s, MYSQL_ROW_OFFSET o) {
    return mysql_stmt_row_seek(s, o);
}
ZM_EXPORT MYSQL_ROW_OFFSET zmStmtRowTell(MYSQL_STMT* s) { return mysql_stmt_row_tell(s); }
ZM_EXPORT unsigned long zmStmtParamCount(MYSQL_STMT* s) { return mysql_stmt_param_count(s); }
ZM_EXPORT unsigned long long zmStmtNumRows(MYSQL_STMT* s) { return mysql_stmt_num_rows(s); }
ZM_EXPORT unsigned long long zmStmtInsertId(MYSQL_STMT* s) { return mysql_stmt_insert_id(s); }
ZM_EXPORT int zmSetCharsetName(MYSQL* m, const char* name) {
    return mysql_set_character_set(m, name);
}
ZM_EXPORT const char* zmGetCharsetName(MYSQL* m) { return mysql_character_set_name(m); }
ZM_EXPORT const char* zmGetClientInfo() { return mysql_get_client_info(); }
ZM_EXPORT unsigned long zmGetClientVersion() { return mysql_get_client_version(); }
ZM_EXPORT const char* zmGetHostInfo(MYSQL* m) { return mysql_get_host_info(m); }
ZM_EXPORT unsigned int zmGetProtoInfo(MYSQL* m) { return mysql_get_proto_info(m); }
ZM_EXPORT unsigned long zmGetServerVersion(MYSQL* m) { return mysql_get_server_version(m); }
ZM_EXPORT const char* zmGetServerInfo(MYSQL* m) { return mysql_get_server_info(m); }
ZM_EXPORT const char* zmGetErrorMsg(MYSQL* m) { return mysql_error(m); }
ZM_EXPORT unsigned int zmGetErrorNum(MYSQL* m) { return mysql_errno(m); }
// Statement errors are kept on the statement, so a failed zmStmt call is looked up here and not
// with zmGetErrorMsg.
ZM_EXPORT const char* zmGetStmtErrorMsg(MYSQL_STMT* s) { return mysql_stmt_error(s); }
ZM_EXPORT unsigned int zmGetStmtErrorNum(MYSQL_STMT* s) { return mysql_stmt_errno(s); }
