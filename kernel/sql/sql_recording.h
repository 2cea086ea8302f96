// A recording stand-in of the SQL layer's file calls for tests: every call is logged (its name,
// the file name, flags, key length and keys, the record written) and answered from a script.
//
// While a SqlRecorder lives it is bound process-wide (qgSqlBindFiles); the destructor binds the
// seam it replaced. One at a time; the log and the script are locked, so session threads may
// call while the test reads.
//
// Answers: each call name ("qgSqlFRead", "qgSqlFInsert", "qgSqlFUpdate", "qgSqlFDelete",
// "qgSqlFClear", "qgSqlFOpen", "qgSqlFClose", "qgSqlFCommit", "qgSqlFRollback") has its own
// queue; a call takes the first scripted answer of its name, else the default: -351 (no row)
// for reads, 0 for the others. A read answer with a record copies it into the caller's buffer
// (cut to its capacity) and, with a key, copies the key into the caller's key buffer. The ORDER
// BY calls of a sort ("qgSqlFExpInit" kind, "qgSqlFExpCol" file and place, "qgSqlFExpOp"
// operator, in `flags` and `keyLength`; "qgSqlFExpTerm", "qgSqlFExpQuit") throw a scripted
// negative result as an SqlStatus; "qgSqlFJoin" (first file, count) answers -1 by default.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/sql/sql.h"

struct SqlRecordedCall {
    std::string call;  // "qgSqlFRead", ...
    std::string name;  // the file name
    int flags = 0;     // reads: the access flags
    int keyLength = 0;
    std::string key;     // the key (a clear's low key) as passed, keyLength bytes
    std::string key2;    // a clear's high key
    std::string record;  // inserts and updates
    int cacheMode = 0;   // the cache mode in force at the call
};

struct SqlScriptedAnswer {
    int result = 0;
    std::string record;  // reads: the row
    std::string key;     // reads: the key found
};

class SqlRecorder {
public:
    SqlRecorder();
    ~SqlRecorder();
    SqlRecorder(const SqlRecorder&) = delete;
    SqlRecorder& operator=(const SqlRecorder&) = delete;

    void script(const std::string& call, SqlScriptedAnswer answer);
    std::vector<SqlRecordedCall> calls() const;
    void clearCalls();
    // qgSqlCacheOpt's answer for every file (default 0).
    void setCacheOpt(int value);
    // The trace hooks' log: "before <name><label>" and "after <name><label>".
    std::vector<std::string> traces() const;

private:
    friend struct SqlRecorderAccess;
    mutable std::mutex mutex_;
    std::vector<SqlRecordedCall> calls_;
    std::map<std::string, std::deque<SqlScriptedAnswer>> script_;
    std::vector<std::string> traces_;
    int cacheOpt_ = 0;
    int cacheMode_ = 0;
    SqlFileSeam previous_;
};
