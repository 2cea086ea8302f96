// Broadcast messages to sessions: one process-wide text of at most 200 characters and a
// broadcast number that each broadcast to all sessions raises. A session remembers the last
// number it has seen (ThreadContext::broadcastSeen); a broadcast to chosen users marks their
// user-table entries instead (UTBSetBroadcast). The field input polls before each read.
//
// One process-wide lock guards the text and the number: a session never copies a text that is
// being replaced.
#pragma once

#include <string>

inline constexpr int kBroadcastTextMax = 200;

// Stores the text, cut at 200 characters.
void bcSetText(const char* text);
// Stores the text and raises the broadcast number: every running session shows it once.
void bcSendAll(const char* text);
// Empties the text and sets the number to 0.
void bcReset();
// The session has seen every broadcast so far (a new session shows none sent before it).
void bcSync();
// Whether the session has a broadcast to show: the number passed the session's last one (which
// then follows it), or its user-table entry is marked (the mark is cleared). The text into
// `text`.
bool bcTake(std::string* text);
