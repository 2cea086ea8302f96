// The PostgreSQL driver "POSTGRES": connections (PGRESAPI), named prepared statements with their
// results (PGRESCMD) and bound variables (PGRESSQLDA), reached only through the client shim
// <home>/libpgshim.so, which the first OpenConn of the process loads (once, under a mutex) and
// binds by name; the kernel links no client library. Home is the setting
// "kalvo.virtualMachine.vm.public.home". A missing shim, a missing entry, or a path over 382
// characters fails that and every later OpenConn of the process with -373 ("Problem loading
// shared library <path> : <reason>"), without a second load.
//
// Transactions are explicit: the first write, shift or select for update of a connection sends
// "START TRANSACTION"; Commit and Rollback end it and free the results of every select of the
// connection, so that a Fetch on such a select raises -355 (a lost cursor, which the layer
// rebuilds) rather than restarting its rows. A select for update inside an open transaction runs
// after a SAVEPOINT, so that a retry after a lock failure (55P03, -352) rolls back only to it and
// keeps the session's earlier writes. A failed statement in an open transaction marks it
// aborted: Commit then sends COMMIT (which the server turns into a rollback) and raises -366.
//
// Results are always text. Exec answers the rows a write changed (the client library's count,
// reached through the shim's own dependency; 1 when none is reported). Statuses: unique
// violation -356, lock not available -352, other fatal errors and empty queries -362, warnings
// -340, a lost connection (SQL state class 08, or a connection gone bad) -363; a refused log-on
// -367 with the client's message, a connection text without user, host, port or database -2
// (reported -367, "Bad connection string").
//
// Traces never hold the connection text itself, only the parsed user, host, port and database.
#pragma once

#include <stdint.h>

#include "kernel/sql/dbapi.h"

ZemoClass PGRESClass();
void PGRESExitClass();

// Test seams. The number of times the process tried to load the shim (0 or 1).
int pgresShimLoadAttempts();
// The output conversion of a fetched row on its own: each variable of `output` (a PGRESSQLDA)
// gets `values[i]` (`lengths[i]` bytes; null or a negative length: SQL NULL) as if fetched, then
// the record text is written. Raises -350 for a number wider than its field.
void pgresRestoreFetched(DbSqlda* output, const char* const* values, const int* lengths,
                         int count);
// The SQL type name of kernel column type 1 to 14 ("varchar" ...); null outside.
const char* pgresTypeName(int32_t type);
