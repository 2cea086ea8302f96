// A scripted Oracle client library for the tests (built as libOCI.so and copied beside
// libocishim.so in a temporary home). It exports the client functions the shim forwards to,
// records each call with its arguments, and is scripted through control entries that the tests
// look up with dlsym on the same file:
//   fakeOciVersion(major, minor)       the client version (else FAKE_OCI_VERSION "M.m", else 12.2)
//   fakeOciResult(call, occurrence, rc) the occurrence-th call of `call` from now on answers rc
//                                       (0: every later call); the call does nothing else
//   fakeOciError(code, text)           the record OCIErrorGet gives (code 0: none, OCI_NO_DATA)
//   fakeOciErrorGetResult(rc)          what OCIErrorGet itself answers when it has a record
//   fakeOciRows(statement, rows)       a select whose text holds `statement` fetches these rows:
//                                       rows separated by '\n', columns by '|'; a column is
//                                       written by its define's type (text blank-padded for
//                                       SQLT_CHR with its length returned, a decimal number for
//                                       SQLT_FLT, hex bytes for SQLT_VNU and SQLT_BIN)
//   fakeOciBlockExecute(on)            the next execution waits until OCIBreak, then fails with
//                                       ORA-01013
//   fakeOciBlocked()                   1 while an execution waits
//   fakeOciWhileBlocked(fn)            a waiting execution calls fn (null: nothing) every 20 ms
//                                       on its own thread, as a client whose wait lets the
//                                       thread's queued calls run would
//   fakeOciBreakThread()               the thread (pthread_self) of the last OCIBreak
//   fakeOciCalls(), fakeOciClear()     the record, one call a line, and its reset
//   fakeOciExecutedValues()            the bound values as the last execution read them, one
//                                       "name=[value]" a line
// Handles are blocks of their own (allocated and freed), so a use after free shows under ASan.
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shims/ocishim.h"

// C linkage keeps the names unmangled, so dlsym finds an entry by its plain name; default
// visibility keeps it exported even when the library is built with hidden symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Where a fetch writes one column. The struct holds the caller's own pointers, so value, indicator
// and length must stay valid until the last fetch that uses them.
struct Define {
    void* value;
    sb4 size;
    ub2 type;
    sb2* indicator;
    ub2* length;
};

// One bound variable. The address is kept and not the bytes: OCIStmtExecute reads the buffer
// again, so a value changed between bind and execution shows up with its new content.
struct Bound {
    std::string name;
    void* value;
    sb4 size;
    ub2 type;
};

// One block type stands behind the environment, service, statement, error and descriptor pointers
// alike; the client API's opaque pointers are casts of it. Only a statement uses the fields after
// type.
struct Handle {
    ub4 type;
    std::vector<Bound> binds;       // a statement's, by name
    std::string text;               // a statement's prepared text
    std::map<ub4, Define> defines;  // by position
    std::vector<std::string> rows;  // rows still to fetch
    // Set by each execution that gets past the script, from the first word of the text.
    bool select = false;
};

// Guards the g variables below and the content of the handles. It is not recursive: the exported
// entries take it once, and the helpers record, scripted, make, writeColumn and fetchRow leave
// locking to their caller. A helper that locked it again would deadlock.
std::mutex gMutex;
// Wakes a waiting execution when OCIBreak sets gBroken.
std::condition_variable gWake;
std::string gCalls;
// Occurrence numbers are absolute counts since the last fakeOciClear; key 0 holds the answer for
// calls that have no entry of their own.
std::map<std::string, std::map<int, sword>> gScript;  // call -> occurrence -> result
// Calls seen so far by name. It goes up in scripted only, so a call that returns before reaching
// scripted, such as OCIHandleFree on null, is not counted.
std::map<std::string, int> gCount;
sb4 gErrorCode = 0;
std::string gErrorText;
sword gErrorGetResult = OCI_SUCCESS;
// Pairs of statement part and rows, in the order they were added; the first pair that matches a
// select wins.
std::vector<std::pair<std::string, std::string>> gRows;
std::string gExecuted;
// Armed by fakeOciBlockExecute and used up by the next execution, so one arming blocks one
// execution.
bool gBlockNext = false;
void (*gWhileBlocked)() = nullptr;
unsigned long gBreakThread = 0;
bool gBlocked = false;
// The break request, which ends the wait. It outlives the OCIBreak call that set it, until a
// blocked execution consumes it or fakeOciBlockExecute resets it.
bool gBroken = false;
// Negative means that no version was set by a control entry, so the environment variable or the
// default decides.
int gMajor = -1, gMinor = -1;

// Adds one line to the call record; the caller holds gMutex. A line is cut at 1023 characters, so
// a long statement text may appear shortened. Arguments made with text(...).c_str() are valid here
// because the temporary strings live until the end of the calling expression.
void record(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    gCalls += line;
    gCalls += '\n';
}

// The scripted result of this call of `name`, or OCI_SUCCESS; *scripted tells which.
sword scripted(const char* name, bool* was = nullptr) {
    // Counting comes before the lookup, so the first call after a clear is number 1 and never
    // meets key 0 by its number.
    const int n = ++gCount[name];
    auto it = gScript.find(name);
    if (was) *was = false;
    if (it == gScript.end()) return OCI_SUCCESS;
    auto hit = it->second.find(n);
    // An entry for this very call goes before the one for all later calls: with 0 -> OCI_ERROR and
    // 3 -> OCI_SUCCESS, the third call succeeds and the others fail.
    if (hit == it->second.end()) hit = it->second.find(0);
    if (hit == it->second.end()) return OCI_SUCCESS;
    // Needed besides the result, because a scripted OCI_SUCCESS looks like no script at all;
    // callers that pass `was` return early in both the success and the failure case.
    if (was) *was = true;
    return hit->second;
}

// Client texts come with a length and need no terminating zero, so exactly `length` bytes are
// copied. A null pointer or a length of 0 or less gives an empty string.
std::string text(const OraText* t, long length) {
    return t && length > 0 ? std::string(reinterpret_cast<const char*>(t), size_t(length)) : "";
}

// The block belongs to the client code from here on and is deleted by the matching free, release
// or logoff call.
Handle* make(ub4 type) {
    Handle* h = new Handle;
    h->type = type;
    return h;
}

// Keeps empty parts: "a||b" gives "a", "", "b", and an empty string gives one empty part. A
// trailing '\n' in scripted rows therefore makes one more row with a single empty column.
std::vector<std::string> split(const std::string& s, char c) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(c, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

void writeColumn(Define& d, const std::string& value) {
    // An indicator of 0 means "not null"; an empty column thus arrives as an empty value and not
    // as NULL.
    if (d.indicator) *d.indicator = 0;
    if (!d.value || d.size <= 0) return;
    switch (d.type) {
        case SQLT_FLT: {
            const double v = strtod(value.c_str(), nullptr);
            // The define's size chooses between float and double. With any size of 5 to 7, or
            // below 4, nothing is written.
            if (d.size == 4) {
                const float f = float(v);
                memcpy(d.value, &f, 4);
            } else if (d.size >= 8) {
                memcpy(d.value, &v, 8);
            }
            break;
        }
        case SQLT_VNU:
        case SQLT_BIN:
        case SQLT_LBI: {
            size_t n = 0;
            auto* out = static_cast<unsigned char*>(d.value);
            // Two hex digits make one byte: "C102" writes 0xC1 and 0x02 and returns length 2. An
            // odd last digit is dropped, as are bytes beyond the define's size.
            for (size_t i = 0; i + 1 < value.size() && n < size_t(d.size); i += 2) {
                out[n++] = static_cast<unsigned char>(strtoul(value.substr(i, 2).c_str(), nullptr, 16));
            }
            if (d.length) *d.length = ub2(n);
            break;
        }
        default: {
            // "Ann" in a 5-byte define becomes "Ann" and two blanks with length 3. A longer value
            // is cut to the size, and the cut shows neither in the indicator nor in the result
            // code.
            const size_t n = value.size() < size_t(d.size) ? value.size() : size_t(d.size);
            memset(d.value, ' ', size_t(d.size));
            memcpy(d.value, value.data(), n);
            if (d.length) *d.length = ub2(n);
        }
    }
}

// Fetches the next row into the defines: OCI_SUCCESS or OCI_NO_DATA.
sword fetchRow(Handle* s) {
    if (s->rows.empty()) return OCI_NO_DATA;
    // The row is split into a copy before it is erased, so the columns stay valid while they are
    // written.
    const std::vector<std::string> columns = split(s->rows.front(), '|');
    s->rows.erase(s->rows.begin());
    for (auto& [position, define] : s->defines) {
        // Positions count from 1. A define beyond the row's last column is left untouched, with
        // its value, length and indicator as they were, and columns without a define are dropped.
        if (position >= 1 && position <= columns.size()) writeColumn(define, columns[position - 1]);
    }
    return OCI_SUCCESS;
}

}  // namespace

// ---- control entries -----------------------------------------------------------------------
FAKE_EXPORT void fakeOciVersion(int major, int minor) {
    std::lock_guard<std::mutex> lock(gMutex);
    gMajor = major;
    gMinor = minor;
}
// Counts from the moment of scripting: when OCIStmtFetch has been called 3 times, occurrence 2
// stores the result under 5, the second fetch from now. An occurrence of 0 or less goes to key 0.
FAKE_EXPORT void fakeOciResult(const char* call, int occurrence, int rc) {
    std::lock_guard<std::mutex> lock(gMutex);
    gScript[call][occurrence > 0 ? gCount[call] + occurrence : 0] = rc;
}
// The record stays until the next fakeOciError, fakeOciClear or broken execution replaces it;
// reading it with OCIErrorGet does not use it up.
FAKE_EXPORT void fakeOciError(int code, const char* message) {
    std::lock_guard<std::mutex> lock(gMutex);
    gErrorCode = code;
    gErrorText = message ? message : "";
}
FAKE_EXPORT void fakeOciErrorGetResult(int rc) {
    std::lock_guard<std::mutex> lock(gMutex);
    gErrorGetResult = rc;
}
// Rows are looked up when a select executes, so they must be added before that; adding them
// between execution and fetch has no effect on the fetch.
FAKE_EXPORT void fakeOciRows(const char* statement, const char* rows) {
    std::lock_guard<std::mutex> lock(gMutex);
    gRows.emplace_back(statement, rows ? rows : "");
}
FAKE_EXPORT void fakeOciBlockExecute(int on) {
    std::lock_guard<std::mutex> lock(gMutex);
    gBlockNext = on != 0;
    // Forgets a break that came before the arming, which would otherwise end the next wait before
    // it began.
    gBroken = false;
}
FAKE_EXPORT void fakeOciWhileBlocked(void (*fn)()) {
    std::lock_guard<std::mutex> lock(gMutex);
    gWhileBlocked = fn;
}
FAKE_EXPORT unsigned long fakeOciBreakThread() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gBreakThread;
}
FAKE_EXPORT int fakeOciBlocked() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gBlocked ? 1 : 0;
}
FAKE_EXPORT const char* fakeOciCalls() {
    std::lock_guard<std::mutex> lock(gMutex);
    // The returned pointer refers to the calling thread's own copy, so other threads may go on
    // recording. It stays valid until the same thread calls this entry again or ends.
    static thread_local std::string copy;
    copy = gCalls;
    return copy.c_str();
}
FAKE_EXPORT const char* fakeOciExecutedValues() {
    std::lock_guard<std::mutex> lock(gMutex);
    static thread_local std::string copy;
    copy = gExecuted;
    return copy.c_str();
}
// Resets the record, script, counts, rows and error. The client version, the blocking flags and
// the while-blocked function keep their values, so a test that set them has to set them back
// itself.
FAKE_EXPORT void fakeOciClear() {
    std::lock_guard<std::mutex> lock(gMutex);
    gCalls.clear();
    gExecuted.clear();
    gScript.clear();
    gCount.clear();
    gRows.clear();
    gErrorCode = 0;
    gErrorText.clear();
    gErrorGetResult = OCI_SUCCESS;
}

// ---- the client functions ------------------------------------------------------------------
FAKE_EXPORT void OCIClientVersion(sword* major, sword* minor, sword* update, sword* patch,
                                  sword* port) {
    std::lock_guard<std::mutex> lock(gMutex);
    // A version from fakeOciVersion goes first, then FAKE_OCI_VERSION, then 12.2. If the variable
    // holds only "11", sscanf fills a and leaves b, which gives 11.2.
    int a = 12, b = 2;
    if (gMajor >= 0) {
        a = gMajor;
        b = gMinor;
    } else if (const char* v = getenv("FAKE_OCI_VERSION")) {
        sscanf(v, "%d.%d", &a, &b);
    }
    record("OCIClientVersion");
    if (major) *major = a;
    if (minor) *minor = b;
    if (update) *update = 0;
    if (patch) *patch = 0;
    if (port) *port = 0;
}

FAKE_EXPORT sword OCIEnvCreate(OCIEnv** env, ub4 mode, void*, OCIMallocFn, OCIReallocFn,
                               OCIFreeFn, size_t extra, void**) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIEnvCreate mode=%u extra=%zu", mode, extra);
    // The pattern of the calls that hand out a handle: record, then the script, then the work. A
    // scripted answer returns before *env is written, so even a scripted OCI_SUCCESS leaves the
    // caller's pointer as it was.
    bool was = false;
    const sword rc = scripted("OCIEnvCreate", &was);
    if (was) return rc;
    *env = reinterpret_cast<OCIEnv*>(make(OCI_HTYPE_ENV));
    return OCI_SUCCESS;
}
FAKE_EXPORT sword OCIInitialize(ub4 mode, void*, OCIMallocFn, OCIReallocFn, OCIFreeFn) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIInitialize mode=%u", mode);
    return scripted("OCIInitialize");
}
FAKE_EXPORT sword OCIEnvInit(OCIEnv** env, ub4 mode, size_t extra, void**) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIEnvInit mode=%u extra=%zu", mode, extra);
    bool was = false;
    const sword rc = scripted("OCIEnvInit", &was);
    if (was) return rc;
    *env = reinterpret_cast<OCIEnv*>(make(OCI_HTYPE_ENV));
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIHandleAlloc(const void* parent, void** handle, ub4 type, size_t, void**) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIHandleAlloc type=%u parent=%s", type, parent ? "set" : "null");
    bool was = false;
    const sword rc = scripted("OCIHandleAlloc", &was);
    if (was) return rc;
    // Checked after the script, so a scripted result applies even to a null parent.
    if (!parent || !handle) return OCI_INVALID_HANDLE;
    *handle = make(type);
    return OCI_SUCCESS;
}
FAKE_EXPORT sword OCIHandleFree(void* handle, ub4 type) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIHandleFree type=%u", type);
    if (!handle) return OCI_INVALID_HANDLE;
    Handle* h = static_cast<Handle*>(handle);
    // Only recorded, so that a test can find the mismatch in the record; the handle is still
    // deleted. The line has to come before the delete because it reads h->type.
    if (h->type != type) record("OCIHandleFree wrong type %u for %u", type, h->type);
    delete h;
    // Asked after the delete: a scripted failure changes the answer but the handle is gone all the
    // same, and the caller must not free it again.
    return scripted("OCIHandleFree");
}
FAKE_EXPORT sword OCIDescriptorAlloc(const void* parent, void** descriptor, ub4 type, size_t,
                                     void**) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIDescriptorAlloc type=%u", type);
    bool was = false;
    const sword rc = scripted("OCIDescriptorAlloc", &was);
    if (was) return rc;
    if (!parent || !descriptor) return OCI_INVALID_HANDLE;
    *descriptor = make(type);
    return OCI_SUCCESS;
}
FAKE_EXPORT sword OCIDescriptorFree(void* descriptor, ub4 type) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIDescriptorFree type=%u", type);
    delete static_cast<Handle*>(descriptor);
    return scripted("OCIDescriptorFree");
}

FAKE_EXPORT sword OCIAttrGet(const void* handle, ub4 handleType, void* attribute, ub4*,
                             ub4 attributeType, OCIError*) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIAttrGet htype=%u attr=%u", handleType, attributeType);
    if (!handle || !attribute) return OCI_INVALID_HANDLE;
    // Nothing is written to *attribute, even on success; a caller sees the value it put there
    // before.
    return scripted("OCIAttrGet");
}
FAKE_EXPORT sword OCIAttrSet(void* handle, ub4 handleType, void* attribute, ub4 size,
                             ub4 attributeType, OCIError*) {
    std::lock_guard<std::mutex> lock(gMutex);
    // These two attributes are texts of `size` bytes and are recorded with their value. For others
    // the pointer may be a handle or a number, so only the type is recorded.
    if (attributeType == OCI_ATTR_USERNAME || attributeType == OCI_ATTR_PASSWORD) {
        record("OCIAttrSet htype=%u attr=%u value=%s", handleType, attributeType,
               text(static_cast<const OraText*>(attribute), long(size)).c_str());
    } else {
        record("OCIAttrSet htype=%u attr=%u", handleType, attributeType);
    }
    if (!handle) return OCI_INVALID_HANDLE;
    return scripted("OCIAttrSet");
}

FAKE_EXPORT sword OCILogon(OCIEnv* env, OCIError*, OCISvcCtx** service, const OraText* user,
                           ub4 userLength, const OraText* password, ub4 passwordLength,
                           const OraText* database, ub4 databaseLength) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCILogon user=%s password=%s database=%s", text(user, userLength).c_str(),
           text(password, passwordLength).c_str(), text(database, databaseLength).c_str());
    bool was = false;
    const sword rc = scripted("OCILogon", &was);
    if (was) return rc;
    if (!env || !service) return OCI_INVALID_HANDLE;
    *service = reinterpret_cast<OCISvcCtx*>(make(OCI_HTYPE_SVCCTX));
    return OCI_SUCCESS;
}
FAKE_EXPORT sword OCILogoff(OCISvcCtx* service, OCIError*) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCILogoff");
    // Frees the service handle that OCILogon made; a scripted result below does not keep it alive.
    delete reinterpret_cast<Handle*>(service);
    return scripted("OCILogoff");
}
FAKE_EXPORT sword OCIServerAttach(OCIServer*, OCIError*, const OraText* link, sb4 linkLength,
                                  ub4 mode) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIServerAttach database=%s mode=%u", text(link, linkLength).c_str(), mode);
    return scripted("OCIServerAttach");
}
FAKE_EXPORT sword OCIServerDetach(OCIServer*, OCIError*, ub4 mode) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIServerDetach mode=%u", mode);
    return scripted("OCIServerDetach");
}
FAKE_EXPORT sword OCISessionBegin(OCISvcCtx*, OCIError*, OCISession*, ub4 credentials, ub4 mode) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCISessionBegin credentials=%u mode=%u", credentials, mode);
    return scripted("OCISessionBegin");
}
FAKE_EXPORT sword OCISessionEnd(OCISvcCtx*, OCIError*, OCISession*, ub4 mode) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCISessionEnd mode=%u", mode);
    return scripted("OCISessionEnd");
}

// Answers from the scripted error alone and ignores entries made with fakeOciResult. The record
// number and handle type are only recorded: asking for record 2 gives the same error as record 1.
FAKE_EXPORT sword OCIErrorGet(void* handle, ub4 recordNo, OraText*, sb4* code, OraText* buffer,
                              ub4 size, ub4 handleType) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIErrorGet record=%u htype=%u", recordNo, handleType);
    if (!handle) return OCI_INVALID_HANDLE;
    if (gErrorCode == 0) return OCI_NO_DATA;
    if (code) *code = gErrorCode;
    // snprintf ends the text with a zero and cuts it to size - 1 characters.
    if (buffer && size > 0) snprintf(reinterpret_cast<char*>(buffer), size, "%s", gErrorText.c_str());
    return gErrorGetResult;
}

FAKE_EXPORT sword OCIStmtPrepare(OCIStmt* stmt, OCIError*, const OraText* statement, ub4 length,
                                 ub4 language, ub4 mode) {
    std::lock_guard<std::mutex> lock(gMutex);
    const std::string t = text(statement, long(length));
    record("OCIStmtPrepare [%s] language=%u mode=%u", t.c_str(), language, mode);
    bool was = false;
    const sword rc = scripted("OCIStmtPrepare", &was);
    if (was) return rc;
    if (!stmt) return OCI_INVALID_HANDLE;
    reinterpret_cast<Handle*>(stmt)->text = t;
    // A new text starts without binds. Defines stay until one for the same position replaces them.
    reinterpret_cast<Handle*>(stmt)->binds.clear();
    return OCI_SUCCESS;
}
FAKE_EXPORT sword OCIStmtPrepare2(OCISvcCtx* service, OCIStmt** stmt, OCIError*,
                                  const OraText* statement, ub4 length, const OraText* key,
                                  ub4 keyLength, ub4 language, ub4 mode) {
    std::lock_guard<std::mutex> lock(gMutex);
    const std::string t = text(statement, long(length));
    record("OCIStmtPrepare2 [%s] key=%s keylen=%u language=%u mode=%u", t.c_str(),
           key ? "set" : "null", keyLength, language, mode);
    bool was = false;
    const sword rc = scripted("OCIStmtPrepare2", &was);
    if (was) return rc;
    if (!service || !stmt) return OCI_INVALID_HANDLE;
    // Unlike OCIStmtPrepare, which fills a handle the caller allocated, this call makes the
    // statement itself; OCIStmtRelease is its counterpart and deletes it.
    Handle* h = make(OCI_HTYPE_STMT);
    h->text = t;
    *stmt = reinterpret_cast<OCIStmt*>(h);
    return OCI_SUCCESS;
}
FAKE_EXPORT sword OCIStmtRelease(OCIStmt* stmt, OCIError*, const OraText*, ub4, ub4 mode) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIStmtRelease mode=%u", mode);
    delete reinterpret_cast<Handle*>(stmt);
    return scripted("OCIStmtRelease");
}

// A bound value as text: characters as the client reads them, floats in %g.
std::string shownValue(const void* value, sb4 size, ub2 type) {
    // Stays empty for a null value and for types other than text and floats, so such a bind
    // appears as value=[] in the record.
    std::string shown;
    if (value && size > 0 && (type == SQLT_CHR || type == SQLT_VCS)) {
        const auto* bytes = static_cast<const char*>(value);
        if (type == SQLT_VCS) {
            // SQLT_VCS starts with a 2-byte length: in a 12-byte buffer with length 5, the 5 bytes
            // after the length are shown. A length above the 10 bytes that remain is limited to
            // 10. memcpy avoids an unaligned read.
            ub2 n = 0;
            memcpy(&n, bytes, 2);
            shown = std::string(bytes + 2, n <= size - 2 ? n : size_t(size - 2));
        } else {
            shown = std::string(bytes, size_t(size));
        }
    } else if (value && type == SQLT_FLT && size == 8) {
        double d;
        // Copied bytewise because the bound buffer need not be aligned for a double.
        memcpy(&d, value, 8);
        char b[64];
        snprintf(b, sizeof b, "%g", d);
        shown = b;
    } else if (value && type == SQLT_FLT && size == 4) {
        float f;
        memcpy(&f, value, 4);
        char b[64];
        snprintf(b, sizeof b, "%g", double(f));
        shown = b;
    }
    return shown;
}

FAKE_EXPORT sword OCIBindByName(OCIStmt* stmt, OCIBind** bind, OCIError*, const OraText* name,
                                sb4 nameLength, void* value, sb4 size, ub2 type, void* indicator,
                                ub2*, ub2*, ub4, ub4*, ub4 mode) {
    std::lock_guard<std::mutex> lock(gMutex);
    // The value is read at bind time as well as at execution, so the buffer must be readable for
    // its full size already here.
    const std::string shown = shownValue(value, size, type);
    record("OCIBindByName %s type=%u size=%d value=[%s] ind=%s mode=%u",
           text(name, nameLength).c_str(), type, size, shown.c_str(), indicator ? "set" : "null",
           mode);
    bool was = false;
    const sword rc = scripted("OCIBindByName", &was);
    if (was) return rc;
    if (!stmt || !bind) return OCI_INVALID_HANDLE;
    Handle* s = reinterpret_cast<Handle*>(stmt);
    const std::string bound = text(name, nameLength);
    // The indicator is not kept: a variable bound as NULL still shows its buffer's content in
    // fakeOciExecutedValues.
    Bound b{bound, value, size, type};
    bool replaced = false;
    // Binding a name again replaces the earlier entry at its old place, so the executed values
    // list a name once and in the order of the first binds. Names are compared exactly, case
    // included.
    for (Bound& old : s->binds) {
        if (old.name != bound) continue;
        old = b;
        replaced = true;
    }
    if (!replaced) s->binds.push_back(b);
    *bind = reinterpret_cast<OCIBind*>(stmt);  // a bind lives as long as its statement
    return OCI_SUCCESS;
}
FAKE_EXPORT sword OCIDefineByPos(OCIStmt* stmt, OCIDefine** define, OCIError*, ub4 position,
                                 void* value, sb4 size, ub2 type, void* indicator, ub2* length,
                                 ub2*, ub4 mode) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIDefineByPos %u type=%u size=%d length=%s mode=%u", position, type, size,
           length ? "set" : "null", mode);
    bool was = false;
    const sword rc = scripted("OCIDefineByPos", &was);
    if (was) return rc;
    if (!stmt || !define) return OCI_INVALID_HANDLE;
    // The map is keyed by position, so a second define for a position replaces the first.
    reinterpret_cast<Handle*>(stmt)->defines[position] =
        Define{value, size, type, static_cast<sb2*>(indicator), length};
    *define = reinterpret_cast<OCIDefine*>(stmt);
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIStmtExecute(OCISvcCtx* service, OCIStmt* stmt, OCIError*, ub4 iterations,
                                 ub4 rowOffset, const OCISnapshot*, OCISnapshot*, ub4 mode) {
    // A unique_lock, since the blocked path has to release the mutex while it waits and while it
    // calls the test's function.
    std::unique_lock<std::mutex> lock(gMutex);
    Handle* s = reinterpret_cast<Handle*>(stmt);
    record("OCIStmtExecute [%s] iters=%u rowoff=%u mode=%u", s ? s->text.c_str() : "",
           iterations, rowOffset, mode);
    // Done before blocking and scripting, so the values are also there for an execution that then
    // fails. The bound buffers must therefore still exist at this point.
    gExecuted.clear();
    if (s) {
        for (const Bound& b : s->binds)
            gExecuted += b.name + "=[" + shownValue(b.value, b.size, b.type) + "]\n";
    }
    if (gBlockNext) {
        // Cleared before the wait, so that another execution started meanwhile does not block too.
        gBlockNext = false;
        gBlocked = true;
        // If a break came between arming and this call, gBroken is already true and the execution
        // fails at once without waiting.
        while (!gBroken) {
            if (void (*fn)() = gWhileBlocked) {
                // The function runs without the mutex because it may call entries of this library,
                // OCIBreak among them, and those lock it. The pointer was copied first, so a
                // change by another thread does not affect this call.
                lock.unlock();
                fn();
                lock.lock();
            }
            // Waits at most 20 ms, then loops to call the function again. The predicate is tested
            // first, so a break made inside fn ends the wait without delay.
            gWake.wait_for(lock, std::chrono::milliseconds(20), [] { return gBroken; });
        }
        gBlocked = false;
        // The break is used up here, so the next blocked execution waits for a break of its own.
        gBroken = false;
        // Leaves the error for the caller's OCIErrorGet. This path returns before scripted, so a
        // blocked execution does not count as an occurrence of OCIStmtExecute.
        gErrorCode = 1013;
        gErrorText = "ORA-01013: user requested cancel of current operation";
        return OCI_ERROR;
    }
    bool was = false;
    const sword rc = scripted("OCIStmtExecute", &was);
    if (was) return rc;
    if (!service || !s) return OCI_INVALID_HANDLE;
    // The text must begin with SELECT, in upper or lower case; a leading blank or a WITH makes it
    // a statement without rows.
    s->select = strncasecmp(s->text.c_str(), "SELECT", 6) == 0;
    // Executing again starts from the first row and drops what an earlier execution left
    // unfetched.
    s->rows.clear();
    if (s->select) {
        for (const auto& [key, rows] : gRows) {
            // The key may stand anywhere in the text, with case counting. After the first match
            // the search ends, so an entry with empty rows gives no row even if a later entry
            // matches too.
            if (s->text.find(key) == std::string::npos) continue;
            if (!rows.empty()) s->rows = split(rows, '\n');
            break;
        }
        // With iterations above 0 the execution also fetches one row into the defines, or answers
        // OCI_NO_DATA when there is none. With 0 all rows wait for OCIStmtFetch: for "1\n2",
        // iterations 1 delivers "1" here and leaves "2".
        if (iterations > 0) return fetchRow(s);
    }
    return OCI_SUCCESS;
}
FAKE_EXPORT sword OCIStmtFetch(OCIStmt* stmt, OCIError*, ub4 rows, ub2 orientation, ub4 mode) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIStmtFetch rows=%u orientation=%u mode=%u", rows, orientation, mode);
    bool was = false;
    const sword rc = scripted("OCIStmtFetch", &was);
    if (was) return rc;
    // One row per call, whatever `rows` asks for; orientation is only recorded.
    return stmt ? fetchRow(reinterpret_cast<Handle*>(stmt)) : OCI_INVALID_HANDLE;
}
FAKE_EXPORT sword OCIStmtFetch2(OCIStmt* stmt, OCIError*, ub4 rows, ub2 orientation, sb4 offset,
                                ub4 mode) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIStmtFetch2 rows=%u orientation=%u offset=%d mode=%u", rows, orientation, offset,
           mode);
    bool was = false;
    const sword rc = scripted("OCIStmtFetch2", &was);
    if (was) return rc;
    // The offset and orientation do not move the position: the next row in order is delivered, as
    // in OCIStmtFetch.
    return stmt ? fetchRow(reinterpret_cast<Handle*>(stmt)) : OCI_INVALID_HANDLE;
}

#ifndef FAKE_OCI_WITHOUT_BREAK
// Called from another thread, or from the while-blocked function, while an execution waits; it
// gets the mutex because the wait has released it.
FAKE_EXPORT sword OCIBreak(void* handle, OCIError* error) {
    std::lock_guard<std::mutex> lock(gMutex);
    // The handles are read here, so a freed one shows under ASan.
    record("OCIBreak svctype=%u errtype=%u", handle ? static_cast<Handle*>(handle)->type : 0u,
           error ? reinterpret_cast<Handle*>(error)->type : 0u);
    bool was = false;
    const sword rc = scripted("OCIBreak", &was);
    // A scripted result returns before gBroken is set, so the waiting execution goes on waiting.
    if (was) return rc;
    gBreakThread = static_cast<unsigned long>(pthread_self());
    // Set under the mutex before the notify, so the waiting thread cannot test the predicate and
    // miss the wake-up.
    gBroken = true;
    gWake.notify_all();
    return OCI_SUCCESS;
}
#endif
FAKE_EXPORT sword OCIReset(void*, OCIError*) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCIReset");
    // Only recorded and scripted: it does not take back a break that is still pending in gBroken.
    return scripted("OCIReset");
}
FAKE_EXPORT sword OCITransCommit(OCISvcCtx*, OCIError*, ub4 flags) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCITransCommit flags=%u", flags);
    return scripted("OCITransCommit");
}
FAKE_EXPORT sword OCITransRollback(OCISvcCtx*, OCIError*, ub4 flags) {
    std::lock_guard<std::mutex> lock(gMutex);
    record("OCITransRollback flags=%u", flags);
    return scripted("OCITransRollback");
}
