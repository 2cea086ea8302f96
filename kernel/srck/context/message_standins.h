// Stand-ins of the layers the message output (kernel/base/messages.h) calls that are not built
// yet, behind the names those layers will carry: the debugger's notice and the error-detail
// object, the rollback check, the message translation, the generator's record area and the
// session end. Each later layer replaces its own. (The character screen's message window and the
// key queues are the terminal layer's: screen_output.h, function_keys.h.)
//
// The debugger, detail, rollback and translation stand-ins do nothing but record their calls, in
// order, in the neighbour record of session_neighbours.h (one line each, e.g. "ERDFlush"), so
// that tests can compare what a message did with what it should have done.
#pragma once

#include <string>
#include <vector>

#include "kernel/base/message_links.h"

struct ZMStr;

// ---- debugger and error detail ----------------------------------------------------------------
// "zanDbgCheckBreak <event>", only while a debugger is attached (ThreadContext).
void zanDbgCheckBreak(int event, void* object);
// "ERDCreate"; answers a handle of its own (never null).
void* ERDCreate();
// "ERDSet <function> <number> <text>".
void ERDSet(void* detail, const char* function, int number, int length, const char* text,
            int kind);
void ERDFlush(void* detail);        // "ERDFlush"
void ERDFree(void* detail);         // "ERDFree"
void ERDMarkRewrite(void* detail);  // "ERDMarkRewrite"

// ---- rollback check and translation ---------------------------------------------------------
// "rollcheck <number>", then the rollback check itself (rollcheck, commit.h).
void rollcheckRecorded(int number);
// "Lexicon_TranslateMessage <text>"; leaves `out` empty (no translation).
void Lexicon_TranslateMessage(ZMStr* out, const unsigned char* at, int available);

// ---- the generator's record area ----------------------------------------------------------
// The exact-key read of the current record area: answers, from the records the test gave
// (setGeneratorAreaRecords), the first whose key region equals the key (its length, cut to
// `capacity`), else -1.
int generatorAreaRead(const char* key, int keyLength, unsigned char* record, int capacity);
// Process-wide; cleared by an empty list.
void setGeneratorAreaRecords(const std::vector<std::string>& records);

// ---- the session end -------------------------------------------------------------------------
// Recorded ("zanxit <status>"): flushes the screen, removes the session's batch-queue entry when
// it serves a queue (batchQueRemove), frees the session request and the job list, and ends the
// session with the status (sysexit). In session_end.cpp.
[[noreturn]] void zanxit(int status);
