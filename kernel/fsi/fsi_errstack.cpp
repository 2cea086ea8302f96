// The error stack of the latest failing FSI call (see fsi_errstack.h).
#include "kernel/fsi/fsi_errstack.h"

#include "kernel/fsi/fsi_session.h"

using namespace fsi_internal;

void fsErrInit() {
    Session& s = session();
    s.stackCount = 0;
    s.stackHigh = 0;
    s.callSeq = 0;
    s.pushSeq = 0;
}

void fsErrPush(const FSIERRREC* record) {
    Session& s = session();
    if (s.callSeq != s.pushSeq) {
        s.stackCount = 0;
        s.stackHigh = 0;
    }
    // A copy, so that one party pushing twice in one call shows both contents.
    if (s.stackCount < FS_ERRSTACK_DEPTH) s.stack[s.stackCount++] = *record;
    s.pushSeq = s.callSeq;
    if (s.stackCount > s.stackHigh) s.stackHigh = s.stackCount;
}

const FSIERRREC* fsErrPop() {
    Session& s = session();
    if (s.stackCount == 0) return nullptr;
    return &s.stack[--s.stackCount];
}

void fsErrRewind() {
    Session& s = session();
    s.stackCount = s.stackHigh;
}

void fsErrReset() {
    Session& s = session();
    s.stackCount = 0;
    s.stackHigh = 0;
}

void fsErrNextCall() { session().callSeq++; }

int fsErrCount() { return session().stackCount; }
int fsErrHighWater() { return session().stackHigh; }
