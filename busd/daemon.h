// kalvobusd: relays task requests between client programs (the client library) and kernel
// sessions, each connection on a thread of its own.
//
// Kernels connect to the kernel port from this machine as the configured uid (the owner of the
// peer's socket is read from /proc/net/tcp), announce themselves with KERNELSTATUS 2 and join the
// pool as number 1, 2, ... An open binds an idle kernel to the client's connection until the
// end request (or the client's going); a kernel whose socket is readable or hung up when it is
// handed out is dropped. At shutdown idle kernels get ABORT and relays get at most 5 seconds.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

namespace busd {

struct Options {
    std::string configFile;
    int clientPort = 5435;
    int clientTlsPort = -1;  // -1: none
    int kernelPort = 5432;
    bool pamLogon = true;
    uid_t kernelUid = 0;
};

// Parses the command line; false with a message in *error.
bool parseOptions(int argc, char** argv, Options* options, std::string* error);

// Runs the daemon until `stop` becomes true, then shuts down as above. 0, or 1 when a port could
// not be opened.
int runDaemon(const Options& options, std::atomic<bool>& stop);

// The uid owning the TCP socket with local address `local` and remote `remote` ("a.b.c.d",
// ports), read from /proc/net/tcp; -1 when none is found.
long socketOwner(const std::string& localAddress, int localPort, const std::string& remoteAddress,
                 int remotePort);

}  // namespace busd
