/* The PostgreSQL client shim: each export forwards to the libpq function of the same name
 * without the "zm" prefix, with the same arguments, and returns its result unchanged. */
#include <libpq-fe.h>

#define SHIM_EXPORT __attribute__((visibility("default")))

SHIM_EXPORT PGconn* zmPQconnectdbParams(const char* const* keywords, const char* const* values,
                                        int expandDbname) {
    return PQconnectdbParams(keywords, values, expandDbname);
}
SHIM_EXPORT void zmPQfinish(PGconn* conn) { PQfinish(conn); }
SHIM_EXPORT char* zmPQerrorMessage(const PGconn* conn) { return PQerrorMessage(conn); }
SHIM_EXPORT ConnStatusType zmPQstatus(const PGconn* conn) { return PQstatus(conn); }
SHIM_EXPORT PGresult* zmPQexec(PGconn* conn, const char* query) { return PQexec(conn, query); }
SHIM_EXPORT PGresult* zmPQprepare(PGconn* conn, const char* name, const char* query, int nParams,
                                  const Oid* paramTypes) {
    return PQprepare(conn, name, query, nParams, paramTypes);
}
SHIM_EXPORT PGresult* zmPQexecPrepared(PGconn* conn, const char* name, int nParams,
                                       const char* const* values, const int* lengths,
                                       const int* formats, int resultFormat) {
    return PQexecPrepared(conn, name, nParams, values, lengths, formats, resultFormat);
}
SHIM_EXPORT int zmPQntuples(const PGresult* res) { return PQntuples(res); }
SHIM_EXPORT int zmPQnfields(const PGresult* res) { return PQnfields(res); }
SHIM_EXPORT char* zmPQgetvalue(const PGresult* res, int row, int field) {
    return PQgetvalue(res, row, field);
}
SHIM_EXPORT int zmPQgetlength(const PGresult* res, int row, int field) {
    return PQgetlength(res, row, field);
}
#ifndef PGSHIM_WITHOUT_FTYPE  /* the tests' broken shim leaves this entry out */
SHIM_EXPORT Oid zmPQftype(const PGresult* res, int field) { return PQftype(res, field); }
#endif
#ifdef PGSHIM_SCRIPTED_STATUS
/* The tests' scripted shim answers the status a test set (through fakePgForceStatus, -1 for
 * none) for every result that the server did not fail. */
static int gForcedStatus = -1;
SHIM_EXPORT void fakePgForceStatus(int status) { gForcedStatus = status; }
SHIM_EXPORT ExecStatusType zmPQresultStatus(const PGresult* res) {
    const ExecStatusType real = PQresultStatus(res);
    return gForcedStatus >= 0 && real != PGRES_FATAL_ERROR ? (ExecStatusType)gForcedStatus : real;
}
#else
SHIM_EXPORT ExecStatusType zmPQresultStatus(const PGresult* res) { return PQresultStatus(res); }
#endif
SHIM_EXPORT char* zmPQresultErrorMessage(const PGresult* res) {
    return PQresultErrorMessage(res);
}
SHIM_EXPORT char* zmPQresultErrorField(const PGresult* res, int fieldcode) {
    return PQresultErrorField(res, fieldcode);
}
