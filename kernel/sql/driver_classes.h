// The class and exit functions of the SQL drivers, held in the driver table's entries (dbdrv.h).
//
// A class function takes no arguments: it declares the driver's connection, command and SQLDA
// classes on the base classes DBAPI, DBCMD and DBSQLDA (calling dbApiStartup first; classes
// already declared in the thread only gain a reference), fills their slots, and answers the
// connection class, or null after releasing what it declared when it failed. An exit function
// releases the three classes, each only if declared.
//
// PostgreSQL's are in drivers/pg (pg_driver.h), MYSQL's in drivers/mysql, DB2's, INFORMIX's and
// P2000's in drivers/odbc (odbc_driver.h), SQL Server's in drivers/odbc (sqlsrv_driver.h),
// ORACLE's in drivers/oracle (ora_driver.h).
#pragma once

#include "kernel/sql/zemo.h"

ZemoClass OraOci8Class();   // ORACLE (drivers/oracle, ora_driver.h)
ZemoClass P2000Class();     // P2000
ZemoClass SQLSRVClass();    // SQLSERVE
ZemoClass DB2Class();       // DB2
ZemoClass INFMIXClass();    // INFORMIX
ZemoClass PGRESClass();     // POSTGRES
ZemoClass MySQLClass();     // MYSQL

void OraOci8ExitClass();
void P2000ExitClass();
void SQLSRVExitClass();
void DB2ExitClass();
void INFMIXExitClass();
void PGRESExitClass();
void MySQLExitClass();
