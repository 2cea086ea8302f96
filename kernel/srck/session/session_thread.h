// The session thread: krnlClientThread runs one session (an accepted client, an automatically
// started session, a batch-queue session) from its configuration to krnlClientExit.
//
// Argument vector of krnlClientThread, one allocation made by launchClientThread (malloc), freed
// by the session at its end:
//   argv[0 .. n-1]  the session's arguments ("Kalvohost" when there are none)
//   argv[n]         points to an int inside the same allocation: the socket-table row of the
//                   client connection, -1 for none
//   argv[n + 1]     the client's address text (inside the allocation)
//   argv[n + 2]     null
// With more than two entries before the null, and a second argument that does not begin with
// "/que", the last two are taken off (argv[n] becomes null); otherwise the address is "unknown".
#pragma once

#include <stdint.h>

#include "kernel/srck/context/session_host.h"

// The thread procedure of a session; `argv` as above. Returns when the session has ended.
void* krnlClientThread(void* argv);
// Ends the calling session thread: -1 when it is already ending; otherwise frees the user-table
// entry, closes a client connection still open, ends the thread's socket use and does not return
// (the thread-end exception unwinds to krnlClientThread).
int krnlClientExit(int exitCode);

// Tells the session's client that the server cannot take the session: the refusal line with
// `reason` on the client connection, then an orderly close (RefuseClient, client_conn.h, with the
// time a refused client is given to read the line). Nothing without a client connection.
void refuseSessionClient(const char* reason);

// Session threads that have started and not yet returned.
int liveSessionThreads();
// Waits up to `milliseconds` until no session thread runs; answers true when none does.
bool waitSessionThreadsEnded(int milliseconds);

// Builds the argument vector described above (one malloc'd block), or null without memory.
char** buildSessionArgs(int socket, const char* clientAddress, int argc, char** argv);
