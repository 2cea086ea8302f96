// The socket table, the per-thread record and the lifecycle of both.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/sock_internal.h"
#include "kernel/zmbus/tls.h"
#include "kernel/zmbus/zmbus.h"

using namespace zmsock;

namespace {

// ZMSock_Control: the process-wide table.
struct SockTable {
    // The index into this fixed array is the handle callers hold, so rows are never moved or
    // compacted: a shift would make a live handle name another connection.
    ZMSOCKCONTROL rows[kSockTableRows];
    std::atomic<int> rowCount{0};  // rows ever used (high-water mark)
    // Lowest only among rows closed since the hint was last used up. Other freed rows may exist
    // while it is -1; freedCount tells takeRow whether a search is worthwhile.
    int freeHint = -1;             // lowest freed row, or -1
    int freedCount = 0;            // freed rows not yet reused
    int scanStart = 0;             // where the search for a freed row resumes
    std::recursive_mutex critSockTable;
    std::atomic<int> userCount{-1};  // threads that initialised sockets, minus one
    std::atomic<int> enabledTypes{0};
};

SockTable table;
// Orders the first user's set-up and the last user's clean-up against the other threads'
// sockInit and sockTerm, so that no thread sees a half-built table.
std::mutex lifecycleMutex;

// Leaves type and tls alone: the TLS state stays with the closed row so that setupZMSOCKCONTROL
// can reuse it, and sockTerm frees it in the end.
void clearRow(ZMSOCKCONTROL& row) {
    row.port = -1;
    row.socket = -1;
    row.inUse = 0;
}

// The caller holds lifecycleMutex. fetch_add returns the old count, so only the step from -1 to 0
// builds the table; a second thread sees 0 and leaves at once.
void sockTableInit() {
    if (table.userCount.fetch_add(1) != -1) return;
    char line[128];
    snprintf(line, sizeof line, "sockTableInit: creating CritSockTable, processId %x\n",
             unsigned(getpid()));
    logWrite(line, -1);
    {
        std::lock_guard<std::recursive_mutex> lock(table.critSockTable);
        for (ZMSOCKCONTROL& row : table.rows) {
            clearRow(row);
            row.type = 0;
            row.tls = nullptr;
        }
        table.rowCount = 0;
        table.freeHint = -1;
        table.freedCount = 0;
        table.scanStart = 0;
    }
    table.enabledTypes = SOCK_TYPE_PLAIN_BIT | (sslLoad() ? SOCK_TYPE_TLS_BIT : 0);
    logWrite("sockTableInit: Process FirstTime init completed\n", -1);
}

// Unlike sockClose, this closes listeners too. Setting rowCount to 0 makes GetSockControl reject
// the old handles. sockTerm must free the TLS states first, since it finds them through rowCount
// and sslUnload runs here.
void ZMSockCloseAll() {
    {
        std::lock_guard<std::recursive_mutex> lock(table.critSockTable);
        const int count = table.rowCount;
        for (int i = 0; i < count; ++i) {
            ZMSOCKCONTROL& row = table.rows[i];
            if (row.socket == -1) continue;
            char line[96];
            snprintf(line, sizeof line, "ZMSockCloseAll: close sock [%d] = %x\n", i,
                     unsigned(row.socket));
            logWrite(line, -1);
            close(row.socket);
            clearRow(row);
        }
        table.rowCount = 0;
        table.freeHint = -1;
        table.freedCount = 0;
        table.scanStart = 0;
    }
    closeSpareDescriptor();
    sslUnload();
    table.enabledTypes = 0;
}

// Takes a free row under the lock; -1 when the table is full.
int takeRow(int fd) {
    std::lock_guard<std::recursive_mutex> lock(table.critSockTable);
    int index = -1;
    // The hint gives a row without a search. With rows 3 and 9 freed, the first call takes 3, sets
    // scanStart to 3 and leaves freedCount at 1; the next call scans from 3, finds 9 and sets
    // scanStart to 10.
    if (table.freeHint != -1) {
        index = table.freeHint;
        table.scanStart = index;
        table.freedCount--;
        table.freeHint = -1;
    } else if (table.freedCount > 0) {
        const int count = table.rowCount;
        // The first pass runs from scanStart to the high-water mark, the second from row 0, so a
        // freed row below scanStart is still found.
        for (int pass = 0; pass < 2 && index == -1; ++pass) {
            for (int i = pass == 0 ? table.scanStart : 0; i < count; ++i) {
                if (table.rows[i].socket == -1) {
                    index = i;
                    break;
                }
            }
        }
        if (index != -1) {
            table.scanStart = index + 1;
            table.freedCount--;
        } else {
            table.freedCount = 0;  // the count was stale; grow instead
        }
    }
    if (index == -1) {
        if (table.rowCount >= kSockTableRows) return -1;
        index = table.rowCount++;
    }
    // A row counts as free while its socket is -1, so storing fd before the lock is released is
    // what claims it.
    table.rows[index].socket = fd;
    table.rows[index].inUse = 1;
    return index;
}

}  // namespace

namespace zmsock {

SockGlob* glob() { return static_cast<SockGlob*>(thGetThreadLocal(TH_SLOT_SOCKET)); }

std::recursive_mutex& tableLock() { return table.critSockTable; }

int enabledTypes() { return table.enabledTypes; }

int rowIndex(const ZMSOCKCONTROL* row) { return row ? int(row - table.rows) : -1; }

// Takes over fd: after -1 the caller must not use it again. With a full table the client gets the
// refusal text if one is given, otherwise fd is just closed. Later failures give the row back
// through sockClose.
int setupZMSOCKCONTROL(int fd, int type, int serverSide, const char* refusal) {
    const int index = takeRow(fd);
    if (index == -1) {
        trace(io(0), "setupZMSOCKCONTROL: Table full\n");
        if (refusal) refuseDescriptor(fd, type, refusal);
        else close(fd);
        return -1;
    }
    ZMSOCKCONTROL& row = table.rows[index];
    row.port = -1;
    if (type == 1) {
        if (!row.tls) {
            row.tls = static_cast<TlsState*>(calloc(1, sizeof(TlsState)));
            if (!row.tls) {
                // A reused row may still carry type 1 from its last connection, because clearRow
                // does not reset it.
                row.type = 0;
                sockClose(index);
                return -1;
            }
        } else if (row.tls->serverSide == serverSide && row.tls->connection) {
            // Same role as the row's previous connection: the existing TLS object is reset and
            // bound to the new descriptor instead of being built again. In the other case
            // tlsFreeState empties the state, but the struct itself stays allocated and is filled
            // in below.
            tlsClear(row.tls->connection);
            tlsSetFd(row.tls->connection, fd);
        } else {
            tlsFreeState(row.tls);
        }
        row.tls->secured = 0;
        row.tls->serverSide = serverSide;
    }
    // Must come before sockSetSecure, which refuses to switch security on for a row whose type is
    // not 1.
    row.type = type;
    if (type == 1 && !sockSetSecure(index, 1)) {
        trace(io(0), "sockSetSecure failed!\n");
        char text[128];
        snprintf(text, sizeof text,
                 "KALVO failed to setup secure connection.  Connection Type: %s  Socket: %d",
                 type == 1 ? "SSL" : "Unknown", fd);
        evtReport(EVT_ERROR, kSockEventId, 1, text);
        sockClose(index);
        return -1;
    }
    return index;
}

// Port 0 asks for any listener not in use, while a given port matches even if its listener is
// already in use. Either way the row is marked in use under the lock, so two searches with port 0
// cannot get the same free listener.
int ZMSockFindPort(int port) {
    int found = -1;
    int fd = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(table.critSockTable);
        const int count = table.rowCount;
        for (int i = 0; i < count; ++i) {
            ZMSOCKCONTROL& row = table.rows[i];
            if (row.socket == -1 || row.port == -1) continue;
            if (port == 0 ? row.inUse == 0 : row.port == port) {
                row.inUse = 1;
                found = i;
                fd = row.socket;
                break;
            }
        }
    }
    if (found != -1)
        logOrTrace(io(9), "ZMSockFindPort: port %d found at entry %d, sock %lx\n",
                   table.rows[found].port, found, long(fd));
    else
        logOrTrace(io(9), "ZMSockFindPort: no entry found.\n");
    return found;
}

}  // namespace zmsock

// The bound is the high-water mark, not the array size, so rows not yet used are rejected. A
// closed row still yields a pointer, and callers have to check its socket for -1.
ZMSOCKCONTROL* GetSockControl(int sock) {
    if (sock < 0 || sock >= table.rowCount) {
        trace(io(5), "GetSockControl: invalid sock %d\n", sock);
        return nullptr;
    }
    return &table.rows[sock];
}

int sockTableRowCount() { return table.rowCount; }

// Repeated calls on one thread return the enabled types without counting the thread again. A
// result of 0 means failure, and the user count is then untouched because the record is stored
// before sockTableInit runs.
int sockInit() {
    if (glob()) return table.enabledTypes;
    logWrite("sockInit: thread FirstTime\n", -1);
    auto* g = static_cast<SockGlob*>(calloc(1, sizeof(SockGlob)));
    if (!g) return 0;
    g->acceptedSocket = -1;
    g->clientPort = -1;
    // Milliseconds, so 30 seconds. The other time-outs start at 0 from calloc.
    g->chunkTimeout = 30000;
    if (!thSetThreadLocals(TH_SLOT_SOCKET, g)) {
        logWrite("sockInit: thSetThreadLocals failed\n", -1);
        free(g);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(lifecycleMutex);
        sockTableInit();
    }
    if (table.enabledTypes & SOCK_TYPE_TLS_BIT) sslSeedThread();
    return table.enabledTypes;
}

// Undoes one sockInit for this thread and returns 0 if the thread has no record.
int sockTerm() {
    SockGlob* g = glob();
    if (!g) return 0;
    logWrite("sockTerm\n", -1);
    {
        std::lock_guard<std::mutex> lock(lifecycleMutex);
        // fetch_sub returns the old count: with two users it is 1, giving 0, and the table stays;
        // with one user it is 0, giving -1, and the table is cleared.
        if (table.userCount.fetch_sub(1) - 1 < 0) {
            char line[128];
            snprintf(line, sizeof line,
                     "sockTerm: last user: clearing ZMSock_Control table, processId %x\n",
                     unsigned(getpid()));
            logWrite(line, -1);
            {
                std::lock_guard<std::recursive_mutex> tableGuard(table.critSockTable);
                const int count = table.rowCount;
                for (int i = 0; i < count; ++i) {
                    // Goes by tls rather than socket, because closed rows keep their TLS state.
                    if (!table.rows[i].tls) continue;
                    tlsFreeState(table.rows[i].tls);
                    free(table.rows[i].tls);
                    table.rows[i].tls = nullptr;
                }
            }
            ZMSockCloseAll();
        }
    }
    // The slot is emptied before the record is freed, so glob() cannot return a dangling pointer.
    thSetThreadLocals(TH_SLOT_SOCKET, nullptr);
    free(g);
    logWrite("sockTerm: Exit\n", -1);
    return 1;
}

// A listener is only marked as not in use and stays open, ready for ZMSockFindPort to hand out
// again; its descriptor is closed by ZMSockCloseAll. The calling thread needs a record from
// sockInit, otherwise nothing is closed and the result is 0.
int sockClose(int sock) {
    trace(io(5), "sockClose: entry sock index %d\n", sock);
    SockGlob* g = glob();
    if (!g || sock == -1) return 0;
    ZMSOCKCONTROL* row = GetSockControl(sock);
    if (!row || row->socket == -1) return 0;
    const int fd = row->socket;
    // TLS is switched off while the descriptor is still open.
    if (row->type == 1 && row->tls) tlsSetSecure(row->tls, fd, 0);
    g->listenRow = nullptr;
    if (row->port != -1) {
        {
            std::lock_guard<std::recursive_mutex> lock(table.critSockTable);
            row->inUse = 0;
        }
        logOrTrace(io(8), "sockClose: Listening socket %x [sockRef %d] close skipped\n",
                   unsigned(fd), sock);
        return 1;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(table.critSockTable);
        table.freedCount++;
        if (table.freeHint == -1 || table.freeHint > sock) table.freeHint = sock;
        // The row drops the descriptor before close() below. Once closed, the number can be given
        // to another thread's new file, and the row would then refer to that.
        clearRow(*row);
    }
    if (g->acceptedSocket == fd) g->acceptedSocket = -1;
    shutdown(fd, SHUT_RDWR);
    close(fd);
    logOrTrace(io(8), "sockClose: Closed sock %x [sockRef %d]\n", unsigned(fd), sock);
    return 1;
}

int sockGetSocket(int sock) {
    ZMSOCKCONTROL* row = GetSockControl(sock);
    return row ? row->socket : -1;
}

int sockGetType(int sock) {
    ZMSOCKCONTROL* row = GetSockControl(sock);
    return row ? row->type : -1;
}

int sockSetSecure(int sock, int on) {
    ZMSOCKCONTROL* row = GetSockControl(sock);
    if (!row) return 0;
    // Switching security off on a plain row counts as done and gives 1; switching it on there
    // fails with 0.
    if (row->type != 1 || !row->tls) return on ? 0 : 1;
    return tlsSetSecure(row->tls, row->socket, on);
}

int sockSetNoDump(int on) {
    SockGlob* g = glob();
    if (!g) return 0;
    const int previous = g->noDump;
    g->noDump = on ? 1 : 0;
    return previous;
}

int sockGetNoDump() {
    SockGlob* g = glob();
    return g ? g->noDump : 0;
}

namespace {

// A time-out given as seconds (t >= 0) or negated milliseconds (t < 0), in milliseconds.
int timeoutMillis(int t) { return t >= 0 ? t * 1000 : -t; }

// The previous milliseconds in the form that restores them: whole seconds where the new value
// was given in seconds and they are whole, else negated milliseconds.
int restoreForm(int previousMs, int t, bool secondsAllowed) {
    // With a previous 30000 ms, a new value of 30 returns 30 and a new value of -500 returns
    // -30000; both restore 30000. A previous 1500 ms is not whole seconds and returns -1500.
    if (secondsAllowed && t >= 0 && previousMs % 1000 == 0) return previousMs / 1000;
    return -previousMs;
}

}  // namespace

int sockSetAcceptTimeout(int t) {
    SockGlob* g = glob();
    if (!g) return 0;
    const int previous = g->acceptTimeout;
    g->acceptTimeout = timeoutMillis(t);
    return restoreForm(previous, t, false);
}

int sockSetFirstTimeout(int t) {
    SockGlob* g = glob();
    if (!g) return 0;
    const int previous = g->firstWaitTimeout;
    g->firstWaitTimeout = timeoutMillis(t);
    return restoreForm(previous, t, false);
}

int sockSetChunkTimeout(int t) {
    SockGlob* g = glob();
    if (!g) return 0;
    const int previous = g->chunkTimeout;
    // -1 is stored as a value of its own and not read as one millisecond.
    g->chunkTimeout = t == -1 ? -1 : timeoutMillis(t);
    // restoreForm would turn -1 into 1, and setting that again would mean one second.
    if (previous == -1) return -1;
    return restoreForm(previous, t, true);
}
