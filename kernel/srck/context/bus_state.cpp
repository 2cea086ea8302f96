// The bus state of a session thread.
#include "kernel/srck/context/bus_state.h"

#include <stdio.h>
#include <string.h>

namespace {

// Holds one bus state per thread, so nothing here takes a lock, and packs part of it into the
// reply block.
thread_local BusState tBus;

// Returns the bytes used, length prefix included, so the caller can advance; no terminator is
// written.
int putText(unsigned char* at, const char* text, int limit) {
    int n = int(strnlen(text, size_t(limit)));
    at[0] = uint8_t(n >> 8);
    at[1] = uint8_t(n);
    memcpy(at + 2, text, size_t(n));
    return 2 + n;
}

}  // namespace

BusState& busState() { return tBus; }
bool isBusMode() { return tBus.socket != -1; }

void ZMBsetSessionName(const char* name) {
    snprintf(tBus.sessionName, sizeof tBus.sessionName, "%s", name ? name : "");
}

const char* ZMBsessionName() { return tBus.sessionName; }
int ZMBport() { return tBus.port; }
void ZMBsetBusSocket(int row) { tBus.handedSocket = row; }

void busBuildReplyInfo() {
    unsigned char* p = tBus.replyInfo;
    p[0] = 0;
    p[1] = 3;
    int n = 2;
    // The second modulo keeps a negative revision a digit: -3 gives 7, and 12 gives 2.
    const char revision[2] = {char('0' + (tBus.revision % 10 + 10) % 10), 0};
    n += putText(p + n, revision, 1);
    n += putText(p + n, tBus.requestId, 32);
    n += putText(p + n, tBus.sessionName, 11);
    tBus.replyInfoLength = n;
}
