// The Oracle driver: logical databases of type "ORACLE" through the Oracle Call Interface.
//
// The kernel links no client library: the first OpenConn of a thread loads <home>/libocishim.so
// (the setting kalvo.virtualMachine.vm.public.home) into the thread, calls its zmOCI8LibInit and
// binds its 28 entries by name. A thread whose load failed, or whose shim has no zmOCI8LibInit or
// whose initialisation failed, gets -373 at every OpenConn (SqlError: the shim's path and why);
// an entry missing when it is needed raises -373 "missing entry <name>". The client version picks
// the statement calls: before 9.1 OCIStmtPrepare and OCIStmtFetch (OCI level 17), 9.1
// OCIStmtPrepare and OCIStmtFetch2 (33), 9.2 and later OCIStmtPrepare2 and OCIStmtFetch2 (34).
//
// Classes ORAAPI, ORACMD and ORASQLDA on DBAPI, DBCMD and DBSQLDA (OraOci8Class, per thread).
// Connection texts: user/password@database, user/password/database, /@database (external
// credentials), user@database and user (external), optionally quoted. Traces show the parsed user
// and database only, never the password. Each connection runs the session settings
// "ALTER SESSION SET NLS_DATE_FORMAT = 'YYYYMMDD'" and "... NLS_NUMERIC_CHARACTERS = '.,'".
//
// Native errors: 1 -353, 54 -352, 1400 and 1407 -354, 1403 -351, 2290 to 2292 -356, 3112 to
// 3114 -363, 24347 ignored (0; -366 with enableWarningsAsError), any other -366. OCI results:
// OCI_SUCCESS_WITH_INFO is success (an ignorable warning) and never raised as 0.
//
// Numbers in the client's VARNUM form (external type 6) convert to and from ZMNum through the
// Native2Zan and Zan2Native slots (oraVarnumToZan, oraZanToVarnum below).
//
// The SQL timer breaks a statement from its own thread: oraOci8Break takes the address of a
// thread's current-connection slot (OraOci8CurrentConn) and calls zmOCI8Break with that
// connection's handles under a process-wide lock that the connection's deletion also takes, so
// a connection deleted meanwhile is never touched.
#pragma once

#include <stdint.h>

#include "kernel/sql/dbapi.h"

// VARNUM (byte 0 the count n of bytes that follow, then the exponent byte and the base-100
// mantissa) into the ZMNum at `zan` (its byte 0, the capacity, set by the caller): 0, or -1 for
// an invalid value (n outside 1 to 21, a mantissa byte out of range, an exponent beyond the
// ZMNum's). Trailing zero digits are dropped.
int32_t oraVarnumToZan(const unsigned char* varnum, unsigned char* zan);
// The ZMNum at `zan` into VARNUM at `varnum` (at most 22 bytes). A digit count above the
// capacity or 22 is invalid: the zero form is written and the case traced.
void oraZanToVarnum(const unsigned char* zan, unsigned char* varnum);

// The kernel status of an Oracle native error code (its absolute value); `warningsAsErrors`
// decides ORA-24347.
int32_t oraMapNativeError(int32_t code, bool warningsAsErrors);

// The calling thread's current-connection slot (holds the connection object or null).
void** OraOci8CurrentConn();
// A connection's error and service-context handles.
void* OraOci8GetErrHandle(void* connection);
void* OraOci8GetSvcCtx(void* connection);
// The break of the statement running on the connection in `slot` (an OraOci8CurrentConn
// address of a thread that opened an Oracle connection and still runs), from any thread: loads
// the shim into the calling thread when needed; 0, -1 when the slot is no such slot, is empty or
// nothing could be loaded, else the mapped OCI result.
int oraOci8Break(void* slot);

// The connection's OCI level: 17 for clients before 9.1, 33 for 9.1, 34 for 9.2 and later.
int32_t oraOci8Level(const DbApi* connection);

// The timer argument for a statement on `connection`: the calling thread's current-connection
// slot for an Oracle connection of the thread, else the connection itself (which the break
// refuses).
void* oraOci8TimerArgument(DbApi* connection);

// The thread's two returned-length slots (the lengths of a two-column statement's columns).
const uint16_t* oraOci8ReturnedLengths();
