// The Oracle driver (ora_driver.h): loading, connection, transactions and errors.
#include "kernel/sql/drivers/oracle/ora_driver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <map>
#include <string>

#include "kernel/config/config.h"
#include "kernel/sql/dbapi_dispatch.h"
#include "kernel/sql/dbmgr.h"
#include "kernel/sql/driver_classes.h"
#include "kernel/sql/drivers/oracle/ora_internal.h"
#include "kernel/sql/qgstatus.h"
#include "kernel/sql/smartq.h"
#include "kernel/sql/zemo_trace.h"
#include "kernel/sql/zemo_xcpt.h"
#include "platform/dl/dl.h"

namespace ora {

// Loads the OCI shim, opens and closes connections, ends transactions and turns Oracle errors into
// the layer's status codes. Library, entry table, class pointers and current connection are held
// per thread, so each thread binds the shim for itself. openConn loads the shim, logs on,
// publishes the connection as the thread's current one and then runs the session settings; apiVDel
// undoes this. Return codes pass through mapOci, are kept in a status word and thrown, and
// sqlError later reads that word. A break from another thread goes through gSlots under
// gBreakLock. The names here must stay in the order of Entry, which indexes them.
const char* const kEntryNames[kEntries] = {
    "zmOCI8LibInit", "zmOCI8EnvCreate", "zmOCI8GetVersion", "zmOCI8AttrGet",
    "zmOCI8DescriptorAlloc", "zmOCI8DescriptorFree", "zmOCI8Logon", "zmOCI8ServerAttach",
    "zmOCI8ServerDetach", "zmOCI8AttrSet", "zmOCI8SessionBegin", "zmOCI8SessionEnd",
    "zmOCI8Logoff", "zmOCI8HandleAlloc", "zmOCI8HandleFree", "zmOCI8StmtExecute",
    "zmOCI8StmtFetch", "zmOCI8StmtPrepare", "zmOCI8StmtFetch2", "zmOCI8StmtPrepare2",
    "zmOCI8StmtRelease", "zmOCI8BindByName", "zmOCI8Break", "zmOCI8Reset", "zmOCI8DefineByPos",
    "zmOCI8TransCommit", "zmOCI8TransRollback", "zmOCI8ErrorGet"};

thread_local ThreadState t;
std::atomic<bool> gLibraryInitialised{false};
// One value for the whole process, while the shim is loaded per thread: the thread that last read
// the settings decides for all of them.
std::atomic<bool> gWarningsAsErrors{false};
// loadShim sets this but does not clear it, so one thread that finds the setting on switches the
// later connections of other threads too.
std::atomic<bool> gSimpleLogon{false};
// Guards gSlots, the publishing of a current connection and the freeing of its handles.
// oraOci8Break holds it during the OCI call, so code under it must not call back into a function
// that takes it.
std::mutex gBreakLock;
std::mutex gPathLock;
// The current-connection slots of live threads with their shim's path, under gBreakLock.
std::map<void*, std::string> gSlots;

// A thread's slot stays known to the break from its first connection to the thread's end.
struct SlotRegistration {
    bool registered = false;
    void add() {
        if (registered) return;
        std::lock_guard<std::mutex> lock(gBreakLock);
        // The key is the address of the thread's slot and not the connection, so it stays valid
        // when one connection closes and another opens.
        gSlots[&t.current] = t.path;
        registered = true;
    }
    // Runs at the thread's end, when the slot's storage goes too; from then on oraOci8Break finds
    // no entry and does not touch the address.
    ~SlotRegistration() {
        if (!registered) return;
        std::lock_guard<std::mutex> lock(gBreakLock);
        gSlots.erase(&t.current);
    }
};
thread_local SlotRegistration tSlot;
// The path of the first shim that loaded and initialised, for a breaking thread whose slot entry
// holds no path.
std::string gFirstPath;  // under gPathLock

std::string firstShimPath() {
    std::lock_guard<std::mutex> lock(gPathLock);
    return gFirstPath;
}

// Missing entries are not an error at load time; they show here, at the first use. The status word
// is set before the throw, so that sqlError does not ask OCI for a text.
void* entryOrRaise(Entry e, int32_t* statusWord) {
    void* f = t.entry[e];
    if (f) return f;
    snprintf(t.loadError, sizeof t.loadError, "missing entry %s", kEntryNames[e]);
    ZemoTrace("OraOci8: %s\n", t.loadError);
    if (statusWord) *statusWord = QGRC_LIBLOAD;
    ZemoXcptThrow(QGRC_LIBLOAD);
}

int32_t mapOci(sword rc) {
    // Tested before the general case, because this code is negative as well and would otherwise
    // become QGRC_FAIL.
    if (rc == OCI_INVALID_HANDLE) return QGRC_BADHSTMT;
    if (rc < 0) return QGRC_FAIL;
    if (rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO) return 0;
    // Kept as Oracle's own number, so that sqlError recognises it as the end of data.
    if (rc == OCI_NO_DATA) return -1403;
    return QGRC_FAIL;
}

// Loads and binds the shim into the calling thread (once a thread); true when the thread's
// library is initialised.
bool loadShim(bool readSettings) {
    // A library that opened but failed to initialise is not tried again by this thread until
    // fillApi resets the state; a failed open leaves the module null and is tried again.
    if (t.module) return t.initialised;
    // oraOci8Break may have set the path already, and then it is kept.
    if (!t.path[0]) {
        const char* home = getConfigString("kalvo.virtualMachine.vm.public.home");
        snprintf(t.path, sizeof t.path, "%s/%s", home ? home : "",
                 platform::dl::libraryFileName("ocishim.dll").c_str());
    }
    std::string error;
    t.module = platform::dl::open(t.path, nullptr, &error);
    zemoTraceAt(3, "init_qgdbora_load: Loading DLL '%s', status %d\n", t.path, t.module ? 0 : 2);
    if (!t.module) {
        snprintf(t.loadError, sizeof t.loadError, "%s", error.c_str());
        return false;
    }
    // An entry that is not found stays null. Just the initialisation entry is checked here; the
    // others are checked when they are used.
    for (int e = 0; e < kEntries; ++e) t.entry[e] = platform::dl::symbol(t.module, kEntryNames[e]);
    auto init = reinterpret_cast<sword (*)()>(t.entry[LibInit]);
    if (!init) {
        snprintf(t.loadError, sizeof t.loadError, "missing entry %s", kEntryNames[LibInit]);
        zemoTraceAt(0, "OraOci8OpenConn: KALVO OCI8 Library Initialisation failed\n");
        return false;
    }
    if (init() != 0) {
        snprintf(t.loadError, sizeof t.loadError, "%s", "library initialisation failed");
        zemoTraceAt(0, "OraOci8OpenConn: KALVO OCI8 Library Initialisation failed\n");
        return false;
    }
    t.initialised = true;
    gLibraryInitialised = true;
    {
        std::lock_guard<std::mutex> lock(gPathLock);
        if (gFirstPath.empty()) gFirstPath = t.path;
    }
    // A thread that loads the shim for a break stops here: it needs the break entry but neither
    // the settings nor the statement calls.
    if (!readSettings) return true;
    gWarningsAsErrors = getConfigBool("kalvo.virtualMachine.database.driver.oracle.enableWarningsAsError") != 0;
    ZemoTrace("bTreatWarningsAsErrors = %d\n", gWarningsAsErrors ? 1 : 0);
    if (getConfigBool("kalvo.virtualMachine.database.driver.oracle.useSimpleOCILogon")) {
        gSimpleLogon = true;
        ZemoTrace("Using simple OCI8 Logon by default\n");
    }
    t.loadError[0] = '\0';
    sword major = 0, minor = 0;
    // Without this entry the version stays 0.0, and the statement calls are chosen for that.
    if (auto version = reinterpret_cast<sword (*)(sword*, sword*)>(t.entry[GetVersion])) {
        version(&major, &minor);
    }
    t.major = major;
    t.minor = minor;
    chooseStatementCalls(major, minor);
    return true;
}

namespace {

// ---- connection ----------------------------------------------------------------------------
ZemoClass apiVClassOf(void*) { return t.api; }
int16_t apiVInit(void*, const void*) { return 1; }
size_t apiVSizeOf(const void*) { return sizeof(OraApi); }

// Frees what the connection holds; under the break lock, so a break from the timer thread sees
// either the whole connection or an empty slot.
void freeHandles(OraApi* h) {
    std::lock_guard<std::mutex> lock(gBreakLock);
    // Another connection of the same thread may be the current one and must stay published.
    if (t.current == h) t.current = nullptr;
    auto handleFree = reinterpret_cast<decltype(&zmOCI8HandleFree)>(t.entry[HandleFree]);
    auto free1 = [&](void*& handle, ub4 type) {
        if (handle && handleFree) handleFree(handle, type);
        handle = nullptr;
    };
    // The lambda takes void*&, which the typed members cannot bind to, so the handles go through
    // local copies.
    void* session = h->ses;
    void* service = h->svc;
    void* server = h->srv;
    void* error = h->err;
    void* env = h->env;
    // The environment goes last, since the other handles were allocated from it. Null handles are
    // skipped, which lets a half-opened connection come through here as well.
    free1(session, OCI_HTYPE_SESSION);
    free1(service, OCI_HTYPE_SVCCTX);
    free1(server, OCI_HTYPE_SERVER);
    free1(error, OCI_HTYPE_ERROR);
    free1(env, OCI_HTYPE_ENV);
    h->ses = nullptr;
    h->svc = nullptr;
    h->srv = nullptr;
    h->err = nullptr;
    h->env = nullptr;
    h->flags = 0;
}

// The error text of the connection's error handle for the logoff traces.
std::string errorText(OraApi* h) {
    auto get = reinterpret_cast<decltype(&zmOCI8ErrorGet)>(t.entry[ErrorGet]);
    if (!get || !h->err) return "";
    OraText text[512] = "";
    sb4 code = 0;
    get(h->err, 1, nullptr, &code, text, sizeof text, OCI_HTYPE_ERROR);
    return reinterpret_cast<const char*>(text);
}

// Commands are released first, then the session ends at the server, and the handles go last
// because the calls before need them. Failures are just traced and the entries are looked up
// without raising, so that a broken connection can still be deleted.
int16_t apiVDel(void* object) {
    OraApi* h = static_cast<OraApi*>(object);
    dbApiReleaseCmd(&h->base);
    // The commands stay in the queue until the base deletes it: their handles go first.
    if (SmartQ* q = h->base.cmdQ) {
        for (SmartQItem* it = SmartQ_First(q); it; it = SmartQ_Next(q, it))
            freeCommandHandles(static_cast<DbCmd*>(SmartQ_ItemData(it)));
    }
    // openConn sets this flag after the logon, so a connection that failed earlier skips the
    // logoff and has its handles freed.
    if (h->flags & kConnected) {
        // A session handle exists only after the logon by separate steps; the simple logon leaves
        // it null and is ended by Logoff.
        if (h->ses) {
            if (auto end = reinterpret_cast<decltype(&zmOCI8SessionEnd)>(t.entry[SessionEnd])) {
                const sword rc = end(h->svc, h->err, h->ses, OCI_DEFAULT);
                if (rc != OCI_SUCCESS)
                    ZemoTrace("OraOci8VDel(): zmOraOCI8SessionEnd failed rc = %d (%d), Error = %s\n",
                              int(rc), int(mapOci(rc)), errorText(h).c_str());
            }
            if (auto detach = reinterpret_cast<decltype(&zmOCI8ServerDetach)>(t.entry[ServerDetach])) {
                const sword rc = detach(h->srv, h->err, OCI_DEFAULT);
                if (rc != OCI_SUCCESS)
                    ZemoTrace("OraOci8VDel(): zmOraOCI8ServerDetach failed rc = %d (%d), Error = %s\n",
                              int(rc), int(mapOci(rc)), errorText(h).c_str());
            }
        } else if (auto logoff = reinterpret_cast<decltype(&zmOCI8Logoff)>(t.entry[Logoff])) {
            const sword rc = logoff(h->svc, h->err);
            if (rc != OCI_SUCCESS)
                ZemoTrace("OraOci8VDel(): zmOraOCI8Logoff failed rc = %d (%d), Error = %s\n",
                          int(rc), int(mapOci(rc)), errorText(h).c_str());
            // The logoff ends the service context that the logon made.
            std::lock_guard<std::mutex> lock(gBreakLock);
            // With the pointer null, freeHandles does not free the context a second time.
            h->svc = nullptr;
        }
    }
    freeHandles(h);
    return 1;
}

// user/password@database and its forms, each part cut to 500 characters.
struct Credentials {
    std::string user, password, database;
};
// Splits at the first slash: u/p@d and u/p/d both give user u, password p and database d. u@d has
// no password, and a leading slash as in /@d gives the user "/"; openConn treats both as external
// logons. A null string gives three empty parts.
Credentials parseConnection(const char* connection) {
    std::string s = connection ? connection : "";
    size_t from = 0;
    while (from < s.size() && (s[from] == '"' || s[from] == '\'')) ++from;
    s = s.substr(from);
    // Any number of quotes is taken off the front, but just one off the end.
    if (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.pop_back();
    Credentials c;
    const size_t slash = s.find('/');
    if (slash != std::string::npos) {
        c.user = slash == 0 ? "/" : s.substr(0, slash);
        // An @ is looked for before a second slash, so a password may hold a slash if a database
        // follows after @: u/a/b@d gives the password a/b.
        size_t sep = s.find('@', slash + 1);
        if (sep == std::string::npos) sep = s.find('/', slash + 1);
        if (sep == std::string::npos) {
            c.password = s.substr(slash + 1);
        } else {
            c.password = s.substr(slash + 1, sep - slash - 1);
            c.database = s.substr(sep + 1);
        }
    } else {
        const size_t at = s.find('@');
        if (at != std::string::npos) {
            c.user = s.substr(0, at);
            c.database = s.substr(at + 1);
        } else {
            c.user = s;
        }
    }
    for (std::string* part : {&c.user, &c.password, &c.database}) {
        if (part->size() > 500) part->resize(500);
    }
    return c;
}

[[noreturn]] void failConn(OraApi* h, sword rc, const char* format) {
    h->status = mapOci(rc);
    // A code that mapOci counts as success must not be thrown as status 0.
    if (h->status == 0) h->status = QGRC_FAIL;
    // An empty format means that the caller has already written its own trace.
    if (format[0]) ZemoTrace(format, int(rc));
    ZemoXcptThrow(h->status);
}

// F must be the type of the very entry that e names, as the cast checks nothing. A missing entry
// leaves QGRC_LIBLOAD in the connection's status and throws.
template <class F>
F connEntry(OraApi* h, Entry e) {
    return reinterpret_cast<F>(entryOrRaise(e, &h->status));
}

sword allocHandle(OraApi* h, void* parent, void** handle, ub4 type) {
    return connEntry<decltype(&zmOCI8HandleAlloc)>(h, HandleAlloc)(parent, handle, type, 0, nullptr);
}

// Fills in the service context in one of two ways: by the single Logon call, or by attaching a
// server and beginning a session on it. Each handle is stored in the connection as soon as it
// exists, so a failure halfway leaves it to freeHandles.
void logon(OraApi* h, const Credentials& c, bool external) {
    // Texts go to OCI with their length, so no terminating null is needed.
    auto text = [](const std::string& s) { return reinterpret_cast<const OraText*>(s.data()); };
    // The simple call needs a user and a password, so an external logon takes the longer way
    // whatever the setting says.
    if (!external && gSimpleLogon) {
        OCISvcCtx* svc = nullptr;
        const sword rc = connEntry<decltype(&zmOCI8Logon)>(h, Logon)(
            h->env, h->err, &svc, text(c.user), ub4(c.user.size()), text(c.password),
            ub4(c.password.size()), text(c.database), ub4(c.database.size()));
        if (mapOci(rc) != 0) {
            ZemoTrace("OraOci8OpenConn: OraOci8Logon(%s@%s) Failed : XCPT_THROW oci rc = %d\n",
                      c.user.c_str(), c.database.c_str(), int(rc));
            failConn(h, rc, "");
        }
        h->svc = svc;
        return;
    }
    sword rc = allocHandle(h, h->env, reinterpret_cast<void**>(&h->srv), OCI_HTYPE_SERVER);
    if (mapOci(rc) != 0)
        failConn(h, rc, "OraOci8OpenConn: OraOci8AllocHandle(server handle) Failed : XCPT_THROW oci rc = %d\n");
    rc = connEntry<decltype(&zmOCI8ServerAttach)>(h, ServerAttach)(
        h->srv, h->err, text(c.database), sb4(c.database.size()), OCI_DEFAULT);
    if (mapOci(rc) != 0)
        failConn(h, rc, "OraOci8OpenConn: OraOci8ServerAttach Failed : XCPT_THROW oci rc = %d\n");
    rc = allocHandle(h, h->env, reinterpret_cast<void**>(&h->svc), OCI_HTYPE_SVCCTX);
    if (mapOci(rc) != 0)
        failConn(h, rc, "OraOci8OpenConn: OraOci8AllocHandle(service context) Failed : XCPT_THROW oci rc = %d\n");
    auto attrSet = connEntry<decltype(&zmOCI8AttrSet)>(h, AttrSet);
    // The context must know its server before SessionBegin, which reaches the server through it.
    rc = attrSet(h->svc, OCI_HTYPE_SVCCTX, h->srv, 0, OCI_ATTR_SERVER, h->err);
    if (mapOci(rc) != 0)
        failConn(h, rc, "OraOci8OpenConn: OraOci8AttrSet(server) Failed : XCPT_THROW oci rc = %d\n");
    rc = allocHandle(h, h->env, reinterpret_cast<void**>(&h->ses), OCI_HTYPE_SESSION);
    if (mapOci(rc) != 0)
        failConn(h, rc, "OraOci8OpenConn: OraOci8AllocHandle(user session) Failed : XCPT_THROW oci rc = %d\n");
    if (!c.user.empty()) {
        rc = attrSet(h->ses, OCI_HTYPE_SESSION, const_cast<char*>(c.user.data()),
                     ub4(c.user.size()), OCI_ATTR_USERNAME, h->err);
        if (mapOci(rc) != 0)
            failConn(h, rc, "OraOci8OpenConn: OraOci8AttrSet failed to set user session credentials : XCPT_THROW oci rc = %d\n");
    }
    if (!c.password.empty()) {
        rc = attrSet(h->ses, OCI_HTYPE_SESSION, const_cast<char*>(c.password.data()),
                     ub4(c.password.size()), OCI_ATTR_PASSWORD, h->err);
        if (mapOci(rc) != 0)
            failConn(h, rc, "OraOci8OpenConn: OraOci8AttrSet failed to set user session credentials : XCPT_THROW oci rc = %d\n");
    }
    // External credentials let the operating system or another outside service vouch for the user,
    // in place of a password.
    rc = connEntry<decltype(&zmOCI8SessionBegin)>(h, SessionBegin)(
        h->svc, h->err, h->ses, external ? OCI_CRED_EXT : OCI_CRED_RDBMS, OCI_DEFAULT);
    if (mapOci(rc) != 0)
        failConn(h, rc, "OraOci8OpenConn: OraOci8SessionBegin Failed : XCPT_THROW oci rc = %d\n");
    // The begun session must be tied to the service context, because statements run through that
    // context alone.
    rc = attrSet(h->svc, OCI_HTYPE_SVCCTX, h->ses, 0, OCI_ATTR_SESSION, h->err);
    if (mapOci(rc) != 0)
        failConn(h, rc, "OraOci8OpenConn: OraOci8AttrSet(session) Failed : XCPT_THROW oci rc = %d\n");
}

int32_t allocExec(DbApi* hDB, const char* text, int32_t length);

DbApi* openConn(ZemoClass cls, DbCb* dbCb, const char* connection, const char* collation,
                int16_t waitOnLock) {
    OraApi* h = nullptr;
    return zemoProtect(
        [&]() -> DbApi* {
            const Credentials c = parseConnection(connection);
            ZemoTrace("OraOci8OpenConn(xx%s@%szz)", c.user.c_str(), c.database.c_str());
            const DbApiCreateArgs args{dbCb};
            // The object is created before the library is loaded, so that a load failure has a
            // status word to be reported from.
            h = static_cast<OraApi*>(zemoNotNull(ZemoObjCreate(nullptr, cls, &args)));
            if (!t.module) loadShim();
            if (!t.module) {
                if (t.path[0]) zemoTraceAt(0, "OraOci8OpenConn: *** DLL LOAD FAILED: file %s ***\n", t.path);
                else zemoTraceAt(0, "OraOci8OpenConn: *** DLL LOAD FAILED: file unknown\n");
                h->status = QGRC_LIBLOAD;
                ZemoXcptThrow(QGRC_LIBLOAD);
            }
            // The module may be loaded and still unusable, when its initialisation entry is
            // missing or has failed.
            if (!t.initialised) {
                zemoTraceAt(0, "OraOci8OpenConn: KALVO OCI8 Library Initialisation failed\n");
                h->status = QGRC_LIBLOAD;
                ZemoXcptThrow(QGRC_LIBLOAD);
            }
            // From here on a non-null handle is one that this open has made, and a failed open
            // frees no other.
            h->env = nullptr;
            h->err = nullptr;
            h->svc = nullptr;
            h->srv = nullptr;
            h->ses = nullptr;
            if (getConfigBool("kalvo.virtualMachine.database.driver.oracle.enableOraZovC")) {
                // The precompiler logon route is not offered: every such connection fails.
                ZemoTrace("OraOci8OpenConn: Performing OraOci8ProcLogon");
                h->status = QGRC_FAIL;
                ZemoTrace("OraOci8OpenConn: OraOci8ProcLogon Failed : XCPT_THROW rc = %d\n",
                          int(QGRC_FAIL));
                ZemoXcptThrow(QGRC_FAIL);
            }
            // With no user, the user "/" or no password there is nothing for the database to
            // check, so the logon is external.
            const bool external = c.user.empty() || c.user == "/" || c.password.empty();
            if (!external && gSimpleLogon) ZemoTrace("Using simple OCI8 Logon for connection\n");
            else zemoTraceAt(10, "Establish OCI8 User Session for connection\n");
            // Threaded mode is needed because a break reaches this environment from another
            // thread.
            sword rc = connEntry<decltype(&zmOCI8EnvCreate)>(h, EnvCreate)(
                &h->env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
            if (mapOci(rc) != 0)
                failConn(h, rc, "OraOci8OpenConn: zmOraOci8CreateEnv Failed : XCPT_THROW oci rc = %d\n");
            // Allocated right after the environment, since the later calls report through it;
            // until it exists, sqlError reads from the environment.
            rc = allocHandle(h, h->env, reinterpret_cast<void**>(&h->err), OCI_HTYPE_ERROR);
            if (mapOci(rc) != 0)
                failConn(h, rc, "OraOci8OpenConn: OraOci8AllocHandle(error handle) Failed : XCPT_THROW oci rc = %d\n");
            logon(h, c, external);
            // The slot is registered and filled after the logon has succeeded, so a break does not
            // meet a connection without a service context.
            tSlot.add();
            {
                std::lock_guard<std::mutex> lock(gBreakLock);
                t.current = h;
            }
            if (collation) snprintf(h->collation, sizeof h->collation, "%s", collation);
            h->waitOnLock = waitOnLock;
            h->base.readAheadOpt = 0;
            h->base.readAheadMode = 0;
            h->singleRow = 0;
            const char* cache = getConfigString("kalvo.virtualMachine.database.driver.oracle.oci8CacheOpt");
            // An answer that starts with y turns on read-ahead; one with r also limits selects to
            // one row through sqlRowNum. Anything else leaves both off.
            if (cache && (cache[0] == 'y' || cache[0] == 'Y')) h->base.readAheadOpt = 1;
            if (cache && (cache[0] == 'r' || cache[0] == 'R')) {
                h->base.readAheadOpt = 1;
                h->singleRow = 1;
            }
            // The settings run as a connected session's statements.
            h->flags |= kConnected;
            // Fixes the text form of dates and the decimal point, which would otherwise follow the
            // client's environment. If one of them fails, the open fails and the connection is
            // logged off again.
            for (const char* setting : {"ALTER SESSION SET NLS_DATE_FORMAT = 'YYYYMMDD'",
                                        "ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '.,'"}) {
                allocExec(&h->base, setting, int32_t(strlen(setting)));
            }
            // Versions up to 9.0 give 17, 9.1 gives 33, and 9.2 and later give 34. An unknown
            // version counts as 0.0 and so gives 17.
            h->ociLevel = t.major < 9 || (t.major == 9 && t.minor == 0) ? 17
                          : t.major == 9 && t.minor == 1                ? 33
                                                                        : 34;
            return &h->base;
        },
        [&](int32_t status) -> DbApi* {
            if (h) {
                // A status already set is closer to the cause and is kept.
                if (h->status == 0) h->status = status;
                // The report comes before the delete, which frees the error handle that holds the
                // text.
                dbApiRaiseError(&h->base, nullptr);
                ZemoObjDelete(&h);
            }
            ZemoTrace("OraOci8OpenConn Failed\n");
            ZemoXcptRaise();
            return nullptr;
        });
}

void closeConn(DbApi* hDB) {
    OraApi* h = api(hDB);
    ZemoObjDelete(&h);
}

// Commit and rollback differ just in the entry and the traces. Both entries take the same
// parameters, so the type of the commit call serves for the two.
int32_t endTransaction(DbApi* hDB, Entry call, const char* failed, const char* ok) {
    OraApi* h = api(hDB);
    return zemoProtect(
        [&]() -> int32_t {
            const sword rc = connEntry<decltype(&zmOCI8TransCommit)>(h, call)(h->svc, h->err, OCI_DEFAULT);
            if (mapOci(rc) != 0) {
                h->status = mapOci(rc);
                ZemoTrace(failed, int(rc));
                ZemoXcptThrow(h->status);
            }
            ZemoTrace(ok, int(rc));
            return 0;
        },
        [&](int32_t) -> int32_t {
            dbApiRaiseError(hDB, nullptr);
            ZemoXcptRaise();
            return qgDbMgrErrCB()->status;
        });
}
int32_t commit(DbApi* h, int32_t) {
    return endTransaction(h, TransCommit, "OraOci8Commit: TransCommit Failed : XCPT_THROW rc = %d",
                          "OraOci8Commit: TransCommit OK - rc = %d\n");
}
int32_t rollback(DbApi* h, int16_t) {
    return endTransaction(h, TransRollback, "OraOci8Rollback: Rollback Failed : XCPT_THROW rc = %d",
                          "OraOci8Rollback: Rollback OK - rc = %d\n");
}

int32_t abortConn(DbApi* hDB, int32_t) {
    OraApi* h = api(hDB);
    return zemoProtect(
        [&]() -> int32_t {
            sword rc = connEntry<decltype(&zmOCI8Break)>(h, Break)(h->svc, h->err);
            // OCI needs a reset after a break to bring client and server back into step; it is
            // left out if the break itself failed.
            if (mapOci(rc) == 0) rc = connEntry<decltype(&zmOCI8Reset)>(h, Reset)(h->svc, h->err);
            const int32_t mapped = mapOci(rc);
            if (mapped != 0) {
                h->status = mapped;
                ZemoTrace("OraOci8Abort: Abort Failed: XCPT_THROW rc = %d (error ignored to avoid recursive loop)",
                          int(mapped));
                // The failure is returned and not thrown, so that error handling which calls an
                // abort does not start another one. A missing entry still throws and ends in the
                // handler below.
                return mapped;
            }
            ZemoTrace("OraOci8Abort: Abort OK - rc = %d\n", int(rc));
            return 0;
        },
        [&](int32_t) -> int32_t {
            ZemoTrace("OraOci8Abort:XCPT_CATCH");
            ZemoTrace("OraOci8Abort: Abort Failed");
            dbApiRaiseError(hDB, nullptr);
            ZemoXcptRaise();
            return qgDbMgrErrCB()->status;
        });
}

// Runs one statement text outside the parser: it takes a command, allocates and prepares a
// statement handle, executes it once and frees the command on success and on failure alike.
int32_t allocExec(DbApi* hDB, const char* text, int32_t length) {
    OraApi* h = api(hDB);
    DbCmd* dc = nullptr;
    return zemoProtect(
        [&]() -> int32_t {
            dc = dbApiCmd(hDB);
            OraCmd* c = cmdOf(dc);
            sword rc = connEntry<decltype(&zmOCI8HandleAlloc)>(h, HandleAlloc)(
                h->env, reinterpret_cast<void**>(&c->stmt), OCI_HTYPE_STMT, 0, nullptr);
            if (mapOci(rc) != 0) raiseCmd(c, mapOci(rc), "OraOci8AllocExec: AllocHandle Failed : rc = %d");
            // Set as soon as the handle exists, before the prepare can fail.
            c->drvFlags |= kOwnStmt;
            rc = cmdEntry<decltype(&zmOCI8StmtPrepare)>(c, StmtPrepare)(
                c->stmt, c->err, reinterpret_cast<const OraText*>(text), ub4(length),
                OCI_NTV_SYNTAX, OCI_DEFAULT);
            if (mapOci(rc) != 0) raiseCmd(c, mapOci(rc), "OraOci8AllocExec: Prepare Failed : rc = %d");
            c->iterations = 1;
            c->rowOffset = 0;
            // The commit comes with the execution and covers the open work of the same
            // transaction, not just this statement.
            c->mode = OCI_COMMIT_ON_SUCCESS;
            c->drvFlags |= kPrepared;
            dc->flags |= DBCMD_PARSING | DBCMD_PREPARED;
            const int32_t result = int32_t(dbApiCmdExec(dc));
            dbApiCmdFree(&dc);
            return result;
        },
        [&](int32_t status) -> int32_t {
            ZemoTrace("OraOci8AllocExec XCPT_CATCH");
            // The command is null if the failure came while it was being obtained.
            if (dc) dbApiCmdFree(&dc);
            ZemoXcptThrow(status);
            return status;
        });
}

// Fetches the text and code of the last error and maps them to a layer status. With a command the
// command's status word and error handle are used, otherwise those of the connection. The word is
// both input and output: it comes in with the mapped code and is replaced by Oracle's own number.
int32_t sqlError(DbApi* hDB, void* handle, char* text, int32_t size) {
    OraApi* h = api(hDB);
    OraCmd* c = static_cast<OraCmd*>(handle);
    int32_t* word = c ? &c->status : &h->status;
    void* source = c ? static_cast<void*>(c->err) : static_cast<void*>(h->err);
    ub4 type = OCI_HTYPE_ERROR;
    // If the environment was created but the error handle was not, OCI can still report through
    // the environment.
    if (!c && !h->err) {
        source = h->env;
        type = OCI_HTYPE_ENV;
    }
    char message[sizeof t.path + sizeof t.loadError + 8] = "";
    int32_t status = 0;
    auto get = reinterpret_cast<decltype(&zmOCI8ErrorGet)>(t.entry[ErrorGet]);
    // Without the library there is no text from OCI; the message then comes from the path and load
    // error of this thread.
    if (*word == QGRC_LIBLOAD || !get) {
        if (*word != QGRC_LIBLOAD) snprintf(message, sizeof message, "%s", "OCL DLL Failed to initialise");
        *word = QGRC_LIBLOAD;
    } else if (source) {
        // Starts from the present status, so that the old code survives if OCI has no record to
        // give.
        sb4 code = *word;
        const sword rc = get(source, 1, nullptr, &code, reinterpret_cast<OraText*>(message),
                             1024, type);
        // The record itself could not be read, so its code is not mapped and a general database
        // error is returned.
        if (rc == OCI_ERROR) status = QGRC_DBERROR;
        *word = code;
    }
    // The word may hold -1403 from mapOci or a positive number from OCI; from here on the sign
    // does not matter.
    const int32_t native = *word < 0 ? -*word : *word;
    if (status == 0) {
        if (native == 373) {
            status = QGRC_LIBLOAD;
            if (!message[0]) {
                if (!t.path[0]) snprintf(message, sizeof message, "%s", "ORACLE_DLLNAME not set");
                else snprintf(message, sizeof message, "%s%s%s", t.path, t.loadError[0] ? " : " : "", t.loadError);
            }
        } else if (native == 1403) {
            // The end of the data is an expected result: it marks the command, if there is one,
            // and returns before the error trace.
            if (c) c->base.flags |= DBCMD_EOD;
            if (text && size > 0) snprintf(text, size_t(size), "%s", message[0] ? message : "No Data");
            return QGRC_NODATA;
        } else if (native == 24347 && !gWarningsAsErrors) {
            *word = 0;
            // Error 24347 warns of nulls skipped in an aggregate, and the result is still good.
            // The status word is cleared too, so that the warning does not come up again as an
            // error.
            ZemoTrace("OraOci8SqlError: ignore Warning of a NULL column in an aggregate function (eg. MAX()) *pErrCode(%d)",
                      int(native));
            status = 0;
        } else {
            status = oraMapNativeError(native, gWarningsAsErrors);
        }
    }
    if (text && size > 0) snprintf(text, size_t(size), "%s", message);
    ZemoTrace("OraOci8SqlError: DBerr %d=>%d: %s", int(native), int(status), message);
    return status;
}

// The highest character for the connection: 127 if the collation name starts with 7, otherwise
// 255.
uint8_t hiChar(DbApi* h) { return api(h)->collation[0] == '7' ? 127 : 255; }

// The first byte of the buffer must already hold its digit capacity, which oraVarnumToZan reads
// before it writes.
int32_t native2Zan(const void* value, void* buffer) {
    return oraVarnumToZan(static_cast<const unsigned char*>(value), static_cast<unsigned char*>(buffer));
}
void zan2Native(const void* value, void* buffer) {
    oraZanToVarnum(static_cast<const unsigned char*>(value), static_cast<unsigned char*>(buffer));
}

void fillApi(ZemoClass h) {
    // A new declaration binds the shim again at its first connection.
    memset(t.entry, 0, sizeof t.entry);
    t.module = nullptr;
    t.initialised = false;
    zemoSetBaseSlots(h, apiVInit, apiVDel, apiVSizeOf, apiVClassOf);
    zemoSetSlot<DBAPI_OpenConn>(h, openConn);
    zemoSetSlot<DBAPI_CloseConn>(h, closeConn);
    zemoSetSlot<DBAPI_Commit>(h, commit);
    zemoSetSlot<DBAPI_Abort>(h, abortConn);
    zemoSetSlot<DBAPI_Rollback>(h, rollback);
    zemoSetSlot<DBAPI_SqlError>(h, sqlError);
    zemoSetSlot<DBAPI_GetDfltHiChar>(h, hiChar);
    zemoSetSlot<DBAPI_Native2Zan>(h, native2Zan);
    zemoSetSlot<DBAPI_Zan2Native>(h, zan2Native);
    zemoSetSlot<DBAPI_AllocExec>(h, allocExec);
    fillApiStatements(h);
    fillApiDialect(h);
}

// Points to the class pointers of the calling thread, so OraOci8Class and OraOci8ExitClass work on
// that thread's classes and must be called there.
DbDriverFamily family() {
    return {&t.api, &t.cmd, &t.sqlda, {"ORAAPI", "ORACMD", "ORASQLDA"}, fillApi, fillCmd, fillSqlda,
            "OraOci8Class XCPT_CATCH"};
}

}  // namespace

// The status is stored before the error is raised, because sqlError starts from it. A value that
// is not negative is thrown as QGRC_FAIL, so a caller cannot get a success code from here.
[[noreturn]] void raiseCmd(OraCmd* c, int32_t mapped, const char* format) {
    c->status = mapped;
    dbApiRaiseError(c->base.hDB, c);
    dbApiCmdExecuteErrorReport(&c->base, qgDbMgrErrCB()->status);
    if (format) ZemoTrace(format, int(mapped));
    ZemoXcptThrow(mapped < 0 ? mapped : QGRC_FAIL);
}

// The counterpart of entryOrRaise for a command: the failure is kept in the command's status and
// raised at once, while entryOrRaise leaves raising it to the caller's handler.
void* cmdEntryOrRaise(OraCmd* c, Entry e) {
    if (t.entry[e]) return t.entry[e];
    c->status = QGRC_LIBLOAD;
    snprintf(t.loadError, sizeof t.loadError, "missing entry %s", kEntryNames[e]);
    dbApiRaiseError(c->base.hDB, c);
    ZemoXcptThrow(QGRC_LIBLOAD);
}

}  // namespace ora

using namespace ora;

// Takes Oracle's number with either sign, so 1 and -1 both give QGRC_DUPKEY.
int32_t oraMapNativeError(int32_t code, bool warningsAsErrors) {
    const int32_t n = code < 0 ? -code : code;
    switch (n) {
        case 1: return QGRC_DUPKEY;
        case 54: return QGRC_LOCKED;
        case 373: return QGRC_LIBLOAD;
        // Both report a null for a column that must have a value, the first on insert and the
        // second on update.
        case 1400: case 1407: return QGRC_NOVALUE;
        case 1403: return QGRC_NODATA;
        // A failed check, a missing parent record and an existing child record.
        case 2290: case 2291: case 2292: return QGRC_CONSTRAINT;
        case 3112: case 3113: case 3114: return QGRC_CONNDROPPED;
        case 24347: return warningsAsErrors ? QGRC_DBERROR : 0;
        // Zero ends here too: a caller that asks without an error number gets QGRC_DBERROR, not
        // success.
        default: return QGRC_DBERROR;
    }
}

// Returns the address of the calling thread's slot, not the connection in it; this address is the
// key in gSlots.
void** OraOci8CurrentConn() { return reinterpret_cast<void**>(&t.current); }
void* OraOci8GetErrHandle(void* connection) {
    return connection ? static_cast<OraApi*>(connection)->err : nullptr;
}
void* OraOci8GetSvcCtx(void* connection) {
    return connection ? static_cast<OraApi*>(connection)->svc : nullptr;
}

// Stops the call that the slot's thread is waiting in, and may itself run on any thread. It
// returns -1 when the slot is unknown or empty or the break entry is missing, and otherwise the
// mapped result of the break.
int oraOci8Break(void* slot) {
    if (!slot) return -1;
    std::string path;
    {
        // The lock covers just the copy of the path, so that loading the shim below does not hold
        // up threads that open or close connections.
        std::lock_guard<std::mutex> lock(gBreakLock);
        auto it = gSlots.find(slot);
        if (it == gSlots.end()) {
            ZemoTrace("OraOci8Break: %p is no Oracle connection slot\n", slot);
            return -1;
        }
        path = it->second;
    }
    // The breaking thread binds its own entries, from the shim of the connection's thread.
    if (!t.module) {
        // The path of the slot's thread comes first, then the first one that worked in the
        // process.
        if (!t.path[0]) snprintf(t.path, sizeof t.path, "%s", path.empty() ? firstShimPath().c_str() : path.c_str());
        loadShim(false);
    }
    auto brk = reinterpret_cast<decltype(&zmOCI8Break)>(t.entry[Break]);
    std::lock_guard<std::mutex> lock(gBreakLock);
    // Looked up again, because the thread may have ended while the lock was free; the slot's
    // memory may be read only while it is registered.
    if (!gSlots.count(slot)) return -1;
    void* connection = *static_cast<void**>(slot);
    // An empty slot means that the connection has been closed in the meantime.
    if (!connection || !brk) return -1;
    // The lock is still held here, so freeHandles cannot take the service context or error handle
    // away during the call.
    const sword rc = brk(OraOci8GetSvcCtx(connection), static_cast<OCIError*>(OraOci8GetErrHandle(connection)));
    ZemoTrace("OraOci8Break: rc = %d\n", int(rc));
    return mapOci(rc);
}

// For an Oracle connection the timer gets the slot, which can be checked and read at the time of
// the break, instead of a connection that may be gone by then. It must be called on the
// connection's own thread, whose slot it returns. Other connections come back unchanged.
void* oraOci8TimerArgument(DbApi* connection) {
    if (connection && t.api && ZemoObjClassOf(connection) == t.api) return OraOci8CurrentConn();
    return connection;
}

int32_t oraOci8Level(const DbApi* connection) {
    // The cast relies on the base being the first member of OraApi. Without a connection the level
    // is 0.
    return connection ? reinterpret_cast<const OraApi*>(connection)->ociLevel : 0;
}

// Points into the calling thread's own state, so it must not be used after that thread has ended.
const uint16_t* oraOci8ReturnedLengths() { return t.returnedLength; }

ZemoClass OraOci8Class() { return dbDriverClasses(family()); }
void OraOci8ExitClass() { dbDriverExitClasses(family()); }
