// The MySQL driver: logical databases of type "MYSQL" kept in a MySQL-protocol server (MariaDB
// here) through server-side prepared statements with autocommit off.
//
// The kernel links no client library: every OpenConn loads <home>/libmysqlshim.so (the setting
// kalvo.virtualMachine.vm.public.home) into the thread when the thread has no handle yet, and
// binds the 32 entries it uses again; a missing module or entry fails the connection with -373
// (the text: the module's path, and the loader's reason or "missing entry <name>"). Handle and
// entries are the thread's; the handle is never closed.
//
// Classes MYSQLAPI, MYSQLCMD and MYSQLSQLDA on DBAPI, DBCMD and DBSQLDA (MySQLClass, per thread).
// Kernel column types and the client buffers they travel in:
//   1, 4, 7, 9, 11, 12, 13  text (MYSQL_TYPE_STRING), cut or blank-padded to the field
//   2                       decimal text, right-aligned in the field
//   3                       MYSQL_TIME: "YYYYMMDD" for fields of 8 to 10, "YYYYMMDDhhmmss" above
//   5, 6                    bytes (MYSQL_TYPE_BLOB), up to the field's length
//   8, 14                   8- and 4-byte floats, written "%*.*f" with the column's scale
//   10                      a 4-byte integer, written as right-aligned decimal text
// A number whose text does not fit its field raises -350. Fetched NULLs are blanks, indicator 0.
// Input text goes without its trailing blanks (one blank when nothing is left).
// Connections use CLIENT_FOUND_ROWS: Exec answers the rows a write matched.
#pragma once

#include <stdint.h>

#include <mysql.h>

#include "kernel/sql/dbapi.h"

// One variable of a MYSQLSQLDA (exposed for the fetch checks).
struct MySqlVar {
    int16_t type;
    int32_t length;
    void* data;
    int16_t* indicator;
    int16_t precision;
    int16_t scale;
    my_bool isNull;
    my_bool error;
    union {
        MYSQL_TIME time;
        int32_t l;
        float f;
        double d;
    } value;
    char* internal;            // length * 2 + 2 bytes, made on first use
    unsigned long internalSize;
    unsigned long fetched;     // the length the client reports for the fetched value
    unsigned long inputLength; // the length of the input value sent
};
static_assert(sizeof(MYSQL_TIME) == 40);

// The variable `index` of a MYSQLSQLDA area (null beyond it).
MySqlVar* mySqlVar(DbSqlda* sqlda, int index);
// The kernel status of a client error number (SqlError's table; 0 gives -366).
int32_t mySqlMapError(int32_t code);
