// The recording stand-in of the SQL file calls (see sql_recording.h).
#include "kernel/sql/sql_recording.h"

#include <string.h>

namespace {
// Logs the SQL file calls and answers them from queues. Constructing a SqlRecorder publishes it in
// gRecorder and binds the free functions below; those for file and ORDER BY calls pack their
// arguments into a SqlRecordedCall and hand it to SqlRecorderAccess::record, which logs it and
// picks the answer. The log, script, traces and cache settings share the recorder's mutex. The
// gRecorder pointer itself is not locked, so no call may be under way while a recorder is built or
// destroyed.
SqlRecorder* gRecorder = nullptr;
}

// The seam holds plain function pointers, which carry no object; this friend lets the free
// functions reach the private members of the recorder in gRecorder.
struct SqlRecorderAccess {
    static SqlScriptedAnswer record(SqlRecordedCall call, int fallback) {
        SqlRecorder& r = *gRecorder;
        std::lock_guard<std::mutex> lock(r.mutex_);
        // Stamped under the lock that setCacheMode also takes, so the logged mode is the one in
        // force when the call enters the log.
        call.cacheMode = r.cacheMode_;
        r.calls_.push_back(call);
        // An unscripted name gets an empty queue here and so takes the fallback.
        auto& queue = r.script_[call.call];
        if (queue.empty()) return SqlScriptedAnswer{fallback, {}, {}};
        SqlScriptedAnswer a = queue.front();
        queue.pop_front();
        return a;
    }
    static int cacheOpt() {
        std::lock_guard<std::mutex> lock(gRecorder->mutex_);
        return gRecorder->cacheOpt_;
    }
    static void setCacheMode(int mode) {
        std::lock_guard<std::mutex> lock(gRecorder->mutex_);
        gRecorder->cacheMode_ = mode;
    }
    static void trace(const char* when, const char* name, const char* label) {
        std::lock_guard<std::mutex> lock(gRecorder->mutex_);
        // No blank goes between name and label because the label brings its own: CUST with "
        // qgSqlFRead" logs "before CUST qgSqlFRead".
        gRecorder->traces_.push_back(std::string(when) + " " + (name ? name : "") +
                                     (label ? label : ""));
    }
};

namespace {

using A = SqlRecorderAccess;

std::string bytes(const void* p, int n) {
    // Built from pointer and length, so zero bytes inside binary keys and records are kept.
    return p && n > 0 ? std::string(static_cast<const char*>(p), size_t(n)) : std::string();
}

SqlRecordedCall made(const char* call, const char* name, int flags, const unsigned char* key,
                     int keyLength) {
    SqlRecordedCall c;
    c.call = call;
    c.name = name ? name : "";
    c.flags = flags;
    c.keyLength = keyLength;
    c.key = bytes(key, keyLength);
    return c;
}

int open(void*, const char* name) { return A::record(made("qgSqlFOpen", name, 0, nullptr, 0), 0).result; }
int close(void*, const char* name) {
    return A::record(made("qgSqlFClose", name, 0, nullptr, 0), 0).result;
}
int read(void*, const char* name, void* buffer, int capacity, unsigned char* key, int keyLength,
         int flags) {
    // The key is logged here, before the answer overwrites the caller's buffer, so the log shows
    // the key searched for.
    const SqlScriptedAnswer a = A::record(made("qgSqlFRead", name, flags, key, keyLength), -351);
    if (buffer && capacity > 0 && !a.record.empty()) {
        // Only the copy is cut to the capacity. The result is returned as scripted, so a test must
        // set it to the record's length itself.
        memcpy(buffer, a.record.data(), a.record.size() < size_t(capacity) ? a.record.size()
                                                                             : size_t(capacity));
    }
    if (key && keyLength > 0 && !a.key.empty()) {
        // Zeroed first so that a short answer leaves no tail of the search key: "AB" in a 4-byte
        // key gives A, B and two zero bytes.
        memset(key, 0, size_t(keyLength));
        memcpy(key, a.key.data(), a.key.size() < size_t(keyLength) ? a.key.size() : size_t(keyLength));
    }
    return a.result;
}
int write(const char* call, const char* name, const void* record, int length,
          const unsigned char* key, int keyLength) {
    SqlRecordedCall c = made(call, name, 0, key, keyLength);
    c.record = bytes(record, length);
    return A::record(c, 0).result;
}
int insert(void*, const char* name, const void* record, int length, const unsigned char* key,
           int keyLength) {
    return write("qgSqlFInsert", name, record, length, key, keyLength);
}
int update(void*, const char* name, const void* record, int length, const unsigned char* key,
           int keyLength) {
    return write("qgSqlFUpdate", name, record, length, key, keyLength);
}
int del(void*, const char* name, const unsigned char* key, int keyLength) {
    return A::record(made("qgSqlFDelete", name, 0, key, keyLength), 0).result;
}
int clear(void*, const char* name, const unsigned char* low, const unsigned char* high,
          int keyLength) {
    // A null low key logs length 0, while a high key is still taken with the full keyLength.
    SqlRecordedCall c = made("qgSqlFClear", name, 0, low, low ? keyLength : 0);
    c.key2 = high ? bytes(high, keyLength) : std::string();
    return A::record(c, 0).result;
}
int commit() { return A::record(made("qgSqlFCommit", "", 0, nullptr, 0), 0).result; }
int rollback() { return A::record(made("qgSqlFRollback", "", 0, nullptr, 0), 0).result; }
int cacheOpt(void*) { return A::cacheOpt(); }
void setCacheMode(int mode) { A::setCacheMode(mode); }
// The ORDER BY calls: the kind or operator in `flags`; a column's file in `flags` and its place
// in `keyLength`; a join's first file and count likewise. A scripted answer with a negative
// result makes the call throw it (SqlStatus); a join answers the script, else -1.
void throwScripted(const SqlScriptedAnswer& a) {
    // Zero and positive answers have no effect, as the calls using this return nothing.
    if (a.result < 0) throw SqlStatus{a.result};
}
void expInit(int kind) { throwScripted(A::record(made("qgSqlFExpInit", "", kind, nullptr, 0), 0)); }
void expColumn(int fileIndex, int column) {
    SqlRecordedCall c = made("qgSqlFExpCol", "", fileIndex, nullptr, 0);
    c.keyLength = column;
    throwScripted(A::record(c, 0));
}
void expOp(int op) { throwScripted(A::record(made("qgSqlFExpOp", "", op, nullptr, 0), 0)); }
void expTerm() { throwScripted(A::record(made("qgSqlFExpTerm", "", 0, nullptr, 0), 0)); }
void expQuit() { A::record(made("qgSqlFExpQuit", "", 0, nullptr, 0), 0); }
int join(int first, int count) {
    SqlRecordedCall c = made("qgSqlFJoin", "", first, nullptr, 0);
    c.keyLength = count;
    return A::record(c, -1).result;
}
void before(const char* name, const char* label) { A::trace("before", name, label); }
void after(const char* name, const char* label) { A::trace("after", name, label); }

}  // namespace

SqlRecorder::SqlRecorder() {
    // Set before binding, since the bound functions dereference it without a test.
    gRecorder = this;
    SqlFileSeam s;
    s.open = open;
    s.close = close;
    s.read = read;
    s.insert = insert;
    s.update = update;
    s.del = del;
    s.clear = clear;
    s.commit = commit;
    s.rollback = rollback;
    s.cacheOpt = cacheOpt;
    s.setCacheMode = setCacheMode;
    s.traceBefore = before;
    s.traceAfter = after;
    s.expInit = expInit;
    s.expColumn = expColumn;
    s.expOp = expOp;
    s.expTerm = expTerm;
    s.expQuit = expQuit;
    s.join = join;
    previous_ = qgSqlBindFiles(s);
}

SqlRecorder::~SqlRecorder() {
    // Unbound before the pointer is cleared, so a later call goes to the previous seam and does
    // not meet a null recorder.
    qgSqlBindFiles(previous_);
    gRecorder = nullptr;
}

void SqlRecorder::script(const std::string& call, SqlScriptedAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_[call].push_back(std::move(answer));
}

std::vector<SqlRecordedCall> SqlRecorder::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy made under the lock, so a test can walk it while other threads add calls.
    return calls_;
}

// Empties the call log alone; unused answers, traces and the cache settings carry over into the
// next part of a test.
void SqlRecorder::clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void SqlRecorder::setCacheOpt(int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    cacheOpt_ = value;
}

std::vector<std::string> SqlRecorder::traces() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lines pile up for the recorder's whole life, so a test looking at a later step must skip the
    // earlier ones.
    return traces_;
}
