// libocishim.so: the Oracle driver's entries over the Oracle client library, loaded at run time
// (ocishim.h). The client is never linked: the first zmOCI8LibInit opens libOCI.so from the
// shim's own directory, else through the loader's search, under a mutex, and binds the client
// functions by name; the library stays loaded for the process. The version read from the client
// is kept in atomics, so every thread sees the numbers of the one load.
#include "shims/ocishim.h"

#include <dlfcn.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

// Calls reach the Oracle client through gFn, a table of function pointers indexed by Fn.
// zmOCI8LibInit fills the table and the version numbers, and the other entries then read them
// without taking the mutex. It must therefore run first: until then the slots are null and the
// forwards answer OCI_INVALID_HANDLE. zmOCI8EnvCreate alone chooses between client functions,
// going by the kept version.
enum Fn : int {
    ClientVersion, EnvCreate, Initialize, EnvInit, AttrGet, AttrSet, Logon, Logoff, ServerAttach,
    ServerDetach, SessionBegin, SessionEnd, ErrorGet, HandleAlloc, HandleFree, DescriptorAlloc,
    DescriptorFree, StmtPrepare, StmtPrepare2, StmtRelease, StmtExecute, StmtFetch, StmtFetch2,
    BindByName, DefineByPos, Break, Reset, TransCommit, TransRollback, kFns
};
// The order must match Fn position by position: AttrGet is 4 and names[4] is "OCIAttrGet". A
// shifted name would be called with another function's signature, and a name left out still
// compiles, leaving a null pointer at the end.
const char* const kFnNames[kFns] = {
    "OCIClientVersion", "OCIEnvCreate", "OCIInitialize", "OCIEnvInit", "OCIAttrGet",
    "OCIAttrSet", "OCILogon", "OCILogoff", "OCIServerAttach", "OCIServerDetach",
    "OCISessionBegin", "OCISessionEnd", "OCIErrorGet", "OCIHandleAlloc", "OCIHandleFree",
    "OCIDescriptorAlloc", "OCIDescriptorFree", "OCIStmtPrepare", "OCIStmtPrepare2",
    "OCIStmtRelease", "OCIStmtExecute", "OCIStmtFetch", "OCIStmtFetch2", "OCIBindByName",
    "OCIDefineByPos", "OCIBreak", "OCIReset", "OCITransCommit", "OCITransRollback"};

// Serialises loading only; callers of bound functions do not wait on it.
std::mutex gLoad;
void* gLibrary = nullptr;  // under gLoad
// A null slot means either that nothing is loaded yet or that the client lacks the function;
// callers treat both alike.
std::atomic<void*> gFn[kFns];
std::atomic<sword> gMajor{0}, gMinor{0}, gUpdate{0}, gPatch{0}, gPortUpdate{0};

// The client library: beside this shim first, then wherever the loader finds it.
void* openClient();
void* openClient() {
    // dladdr on a function of this library yields the path the shim was loaded from. For
    // "/opt/x/libocishim.so" the last slash is at 6, so the string is cut to 7 characters,
    // "/opt/x/". A path without a slash skips this step.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&openClient), &info) && info.dli_fname) {
        std::string dir = info.dli_fname;
        const size_t slash = dir.rfind('/');
        if (slash != std::string::npos) {
            dir.resize(slash + 1);
            // RTLD_NOW makes unresolved symbols fail here and not in a later call; RTLD_LOCAL
            // keeps the client's symbols out of the lookups of libraries loaded afterwards. Any
            // failure falls through to the loader's search.
            if (void* h = dlopen((dir + "libOCI.so").c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
        }
    }
    return dlopen("libOCI.so", RTLD_NOW | RTLD_LOCAL);
}

// The mutex is held through opening and binding, so threads arriving together wait and then find
// gLibrary set. A failed open leaves it null, and the next call tries again.
[[maybe_unused]] bool loaded() {
    std::lock_guard<std::mutex> lock(gLoad);
    if (gLibrary) return true;
    gLibrary = openClient();
    if (!gLibrary) return false;
    // A name that is not found stores null and does not fail the load, so a client with fewer
    // functions stays usable for the rest.
    for (int f = 0; f < kFns; ++f) gFn[f].store(dlsym(gLibrary, kFnNames[f]));
    return true;
}

// F must be the exact type of the function behind f, as nothing checks the cast. Callers take it
// with decltype from the prototype in ocishim.h, which makes no link-time reference to the client.
template <class F>
F fn(Fn f) {
    return reinterpret_cast<F>(gFn[f].load());
}

}  // namespace

// Each forward answers OCI_INVALID_HANDLE without a call when the client lacks its function.
#define ZM_FORWARD(name, params, args)                                  \
    extern "C" __attribute__((visibility("default"))) sword zmOCI8##name params { \
        auto call = fn<decltype(&OCI##name)>(name);                     \
        return call ? call args : OCI_INVALID_HANDLE;                   \
    }

#ifndef OCISHIM_WITHOUT_LibInit
// Repeated calls do not open the library again, only read its version again. A client without
// OCIClientVersion gives -1 although the table is already bound by then.
extern "C" __attribute__((visibility("default"))) sword zmOCI8LibInit(void) {
    if (!loaded()) return -1;
    auto version = fn<decltype(&OCIClientVersion)>(ClientVersion);
    if (!version) return -1;
    sword major = 0, minor = 0, update = 0, patch = 0, port = 0;
    version(&major, &minor, &update, &patch, &port);
    gMajor = major;
    gMinor = minor;
    gUpdate = update;
    gPatch = patch;
    gPortUpdate = port;
    return 0;
}
#endif

// The result orders versions as one number: 11.2 gives 11 * 256 + 2 = 2818. Before a successful
// zmOCI8LibInit it is 0.
extern "C" __attribute__((visibility("default"))) sword zmOCI8GetVersion(sword* major,
                                                                         sword* minor) {
    const sword a = gMajor, b = gMinor;
    if (major) *major = a;
    if (minor) *minor = b;
    return a * 256 + b;
}

extern "C" __attribute__((visibility("default"))) sword zmOCI8EnvCreate(
    OCIEnv** env, ub4 mode, void* context, OCIMallocFn allocate, OCIReallocFn reallocate,
    OCIFreeFn release, size_t extra, void** userMemory) {
    if (!env) return OCI_INVALID_HANDLE;
    // 8.1 passes through its minor number and 9.0 through its major one, while 8.0 takes the
    // two-step path below. So does the unread version 0.0, where the unbound functions give
    // OCI_INVALID_HANDLE.
    if (gMajor > 8 || gMinor > 0) {
        auto create = fn<decltype(&OCIEnvCreate)>(EnvCreate);
        return create ? create(env, mode, context, allocate, reallocate, release, extra, userMemory)
                      : OCI_INVALID_HANDLE;
    }
    auto initialize = fn<decltype(&OCIInitialize)>(Initialize);
    auto init = fn<decltype(&OCIEnvInit)>(EnvInit);
    if (!initialize || !init) return OCI_INVALID_HANDLE;
    // The one mode is split over two calls: OCI_THREADED and OCI_OBJECT go to the initialisation,
    // OCI_NO_MUTEX to the environment. For example, 0x81 becomes 0x01 here and 0x80 in init; other
    // bits are dropped.
    const sword rc = initialize(mode & 3, context, allocate, reallocate, release);
    // On failure *env has not been written by this function, and the client's own code is passed
    // back.
    if (rc != OCI_SUCCESS) return rc;
    return init(env, mode & 0x80, extra, userMemory);
}

// The first macro argument serves three times: as the end of the exported name, as the end of the
// client function's name and as the index in Fn. The last is the whole parenthesised call list,
// whose order must follow the client's prototype; two swapped arguments of the same type would
// compile unnoticed.
ZM_FORWARD(AttrGet, (const void* h, ub4 t, void* a, ub4* s, ub4 at, OCIError* e), (h, t, a, s, at, e))
ZM_FORWARD(AttrSet, (void* h, ub4 t, void* a, ub4 s, ub4 at, OCIError* e), (h, t, a, s, at, e))
ZM_FORWARD(Logon,
           (OCIEnv* env, OCIError* e, OCISvcCtx** svc, const OraText* u, ub4 ul, const OraText* p,
            ub4 pl, const OraText* d, ub4 dl),
           (env, e, svc, u, ul, p, pl, d, dl))
ZM_FORWARD(Logoff, (OCISvcCtx* svc, OCIError* e), (svc, e))
ZM_FORWARD(ServerAttach, (OCIServer* s, OCIError* e, const OraText* l, sb4 ll, ub4 m),
           (s, e, l, ll, m))
ZM_FORWARD(ServerDetach, (OCIServer* s, OCIError* e, ub4 m), (s, e, m))
ZM_FORWARD(SessionBegin, (OCISvcCtx* svc, OCIError* e, OCISession* s, ub4 c, ub4 m),
           (svc, e, s, c, m))
ZM_FORWARD(SessionEnd, (OCISvcCtx* svc, OCIError* e, OCISession* s, ub4 m), (svc, e, s, m))
#ifndef OCISHIM_WITHOUT_ErrorGet
ZM_FORWARD(ErrorGet,
           (void* h, ub4 r, OraText* st, sb4* c, OraText* t, ub4 s, ub4 ht), (h, r, st, c, t, s, ht))
#endif
ZM_FORWARD(HandleAlloc, (const void* p, void** h, ub4 t, size_t x, void** u), (p, h, t, x, u))
ZM_FORWARD(HandleFree, (void* h, ub4 t), (h, t))
ZM_FORWARD(DescriptorAlloc, (const void* p, void** d, ub4 t, size_t x, void** u), (p, d, t, x, u))
ZM_FORWARD(DescriptorFree, (void* d, ub4 t), (d, t))
ZM_FORWARD(StmtPrepare, (OCIStmt* s, OCIError* e, const OraText* t, ub4 l, ub4 g, ub4 m),
           (s, e, t, l, g, m))
#ifndef OCISHIM_WITHOUT_StmtPrepare2
ZM_FORWARD(StmtPrepare2,
           (OCISvcCtx* svc, OCIStmt** s, OCIError* e, const OraText* t, ub4 l, const OraText* k,
            ub4 kl, ub4 g, ub4 m),
           (svc, s, e, t, l, k, kl, g, m))
#endif
ZM_FORWARD(StmtRelease, (OCIStmt* s, OCIError* e, const OraText* k, ub4 kl, ub4 m),
           (s, e, k, kl, m))
ZM_FORWARD(StmtExecute,
           (OCISvcCtx* svc, OCIStmt* s, OCIError* e, ub4 i, ub4 r, const OCISnapshot* si,
            OCISnapshot* so, ub4 m),
           (svc, s, e, i, r, si, so, m))
ZM_FORWARD(StmtFetch, (OCIStmt* s, OCIError* e, ub4 n, ub2 o, ub4 m), (s, e, n, o, m))
ZM_FORWARD(StmtFetch2, (OCIStmt* s, OCIError* e, ub4 n, ub2 o, sb4 f, ub4 m), (s, e, n, o, f, m))
ZM_FORWARD(BindByName,
           (OCIStmt* s, OCIBind** b, OCIError* e, const OraText* n, sb4 nl, void* v, sb4 vs,
            ub2 t, void* i, ub2* l, ub2* c, ub4 mx, ub4* cu, ub4 m),
           (s, b, e, n, nl, v, vs, t, i, l, c, mx, cu, m))
ZM_FORWARD(DefineByPos,
           (OCIStmt* s, OCIDefine** d, OCIError* e, ub4 p, void* v, sb4 vs, ub2 t, void* i,
            ub2* l, ub2* c, ub4 m),
           (s, d, e, p, v, vs, t, i, l, c, m))
ZM_FORWARD(Break, (void* h, OCIError* e), (h, e))
ZM_FORWARD(Reset, (void* h, OCIError* e), (h, e))
ZM_FORWARD(TransCommit, (OCISvcCtx* svc, OCIError* e, ub4 f), (svc, e, f))
ZM_FORWARD(TransRollback, (OCISvcCtx* svc, OCIError* e, ub4 f), (svc, e, f))
