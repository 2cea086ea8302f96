// What the session's state calls of the floors above it, declared here so that this floor
// includes none of their headers. Each entry is defined, and documented, where its comment says.
// They are the module initialisers that the global structure runs in a fixed order, and the few
// services that preparing and releasing the session's memory and the user table's sweep need.
#pragma once

#include <stdint.h>

struct ClientContext;
struct GlobalStructure;

// ---- terminal (terminal/client_conn.h, term_io.h, text_window.h, terminal_setup.h) -----------
void ClientInitDefaults();
int ClientPendingCharsOf(ClientContext* context);
void pushbackInit();
void screenStateReset();
void setupTerminal(int atStart);

// ---- logic (logic/lgc.h) ----------------------------------------------------------------------
void lgcInit(GlobalStructure* gs);

// ---- loader (loader/gfs_stream.h, gen_strtab.h) -----------------------------------------------
int32_t GfsGetLong();
int GfsGetBytes(void* buffer, int n);
int GfsPutLong(int32_t value);
int GfsPutBlock(const void* bytes, int n);
void strTabClear();

// ---- function (function/commit.h) -------------------------------------------------------------
void comInitSession(GlobalStructure* gs);
// function/screen_buffer.h: clears exit_ls, buflda and the run-time allocation chain.
void lsInitSession(GlobalStructure* gs);
// function/field_editors.h: the field editor's display-mode state (editReset).
void dpyModeInit(GlobalStructure* gs);

// ---- session (session/executor.h, bus_service.h) -------------------------------------------------
void JOBPoolInit();
void JOBFreeAll();
int ZMBsendStatus(int status, int reason, int subCode);
