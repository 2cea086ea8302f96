// The generated-SQL layer's loader neighbours (spec_sql.h).
#include "kernel/srck/loader/spec_sql.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/qggen.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"

namespace {

// Gives the generated-SQL layer its callbacks into the loader. specLoadSql binds them before it
// calls qgGnLdFunc, which can then reach the record stream, the current function's files and the
// level stack. The open, read and close wrappers put the session's error flag back, so the layer
// learns of a failure only from the return value. Function and file names are compared after
// trailing blanks and zero bytes are cut.
std::string trimmedName(const ZMStr* s) {
    if (!s || !zmlayout::strText(s)) return "";
    std::string n(zmlayout::strText(s), size_t(zmlayout::strLength(s)));
    while (!n.empty() && (n.back() == ' ' || n.back() == '\0')) n.pop_back();
    return n;
}

int streamOpen(char type, char mode) {
    // A chain that cannot be opened is the caller's failure, not the session's error flag.
    const bool flag = errorFlag();
    const int rc = GfsOpen(type, ' ', mode);
    setErrorFlag(flag);
    return rc;
}

int streamWrite(const void* bytes, int n) { return GfsPutBlock(bytes, n); }

int streamRead(void* bytes, int n) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs) return -1;
    const bool flag = errorFlag();
    const int32_t failedBefore = gs->genfileReadFailed;
    // Cleared so that after the read it tells about this read alone; the earlier value is put back
    // below. A short count at the chain's end is returned as it is.
    gs->genfileReadFailed = 0;
    const int got = GfsGetBytes(bytes, n);
    const bool failed = gs->genfileReadFailed != 0;
    gs->genfileReadFailed = failedBefore;
    // The chain's end sets the error flag too: only a failed record read is a failure.
    setErrorFlag(flag);
    return failed ? -1 : got;
}

int streamClose() {
    const bool flag = errorFlag();
    const int rc = GfsClose();
    setErrorFlag(flag);
    return rc;
}

FCB* functionFile(const char* name, int length) {
    const std::string want(name, size_t(length));
    fnl* f = currentFnl();
    if (!f) return nullptr;
    for (int n = 1; n <= f->nfiles; ++n) {
        FCB* fcb = FILGetpFCB(n);
        if (!fcb) continue;
        std::string have = trimmedName(reinterpret_cast<const ZMStr*>(fcb->fname));
        // A file of a named logical database ("%DB%NAME") is its name.
        if (have.size() > 1 && have[0] == '%') {
            // For "%AB%CUST" the second percent sign is at 3 and the name becomes "CUST". Without
            // a second one the name stays whole.
            const size_t end = have.find('%', 1);
            if (end != std::string::npos) have = have.substr(end + 1);
        }
        if (have == want) return fcb;
    }
    return nullptr;
}

// Holds the result of currentFunction, which is valid until the next call on the same thread.
// Names above 63 characters are cut.
thread_local char tCurrent[64];

const char* currentFunction() {
    GlobalStructure* gs = threadContext().pGS;
    const std::string n = gs ? trimmedName(gs->fnl.cfunp) : "";
    snprintf(tCurrent, sizeof tCurrent, "%s", n.c_str());
    return tCurrent;
}

// The running level's function, or one a call suspended under it (the saved level images share
// the running level's name string, so their names come from the suspended levels' record).
bool functionActive(const char* name) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs) return false;
    return trimmedName(gs->fnl.cfunp) == name || specLevelSuspendedRuns(name);
}

}  // namespace

void specBindSqlGen() {
    static std::once_flag once;
    std::call_once(once, [] {
        SqlGenNeighbours n;
        n.streamOpen = streamOpen;
        n.streamWrite = streamWrite;
        n.streamRead = streamRead;
        n.streamClose = streamClose;
        n.dispFromGenPos = getDispFromGenPos;
        n.functionFile = functionFile;
        n.currentFunction = currentFunction;
        n.functionActive = functionActive;
        mergeSqlGenNeighbours(n);
    });
}

int specLoadSql(const char* name, int32_t gendate, int32_t gentime) {
    specBindSqlGen();
    return qgGnLdFunc(name, int(strlen(name)), gendate, gentime);
}
