// Shared pieces of the client library's tests: a fixture that resets the process-wide protocol
// revision, and a daemon script that opens sessions and answers each execute with given bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clientapi/api_state.h"
#include "clientapi/kalvolink.h"
#include "tests/support/bus_client_peer.h"
#include "tests/support/support.h"

namespace kalvolink::testing {

namespace bc = kalvo::test::busclient;

class ClientTest : public kalvo::test::TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        gRevision.store(4);
        setDebugMode(0);
    }
    void TearDown() override {
        releaseApiState();
        TempRootTest::TearDown();
    }
};

// A script: answers the open with NEWSESSION 7, then each execute with the next of `replies`
// (each a whole byte string, possibly several messages), then ends sessions with status 0.
inline bc::ClientBusDaemon::Script sessionScript(std::vector<std::string> replies) {
    return [replies](bc::Connection& c, int) {
        size_t next = 0;
        for (;;) {
            bc::Request r = c.receive();
            if (r.code < 0) return;
            if (r.code == 0) c.send(bc::newSession(7));
            if (r.code == 1) c.send(next < replies.size() ? replies[next++] : bc::kernelStatus(0, 0, 0));
            if (r.code == 2) {
                c.send(bc::daemonStatus(0));
                return;
            }
        }
    };
}

// Logs on to the daemon and opens a kernel session; the handle, or -1.
inline int openSession(int port, int* system = nullptr) {
    const int s = zmSystemLogin("127.0.0.1", port, "ENV", "sys", "pw");
    if (system) *system = s;
    return zmOpenZemo(s, "", "DEMO", "001", "secret");
}

}  // namespace kalvolink::testing
