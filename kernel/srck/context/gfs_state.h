// The generated-specification record stream's sizes and its per-session state, which the thread
// context holds (ThreadContext::gfs). The stream itself, and the record layout these sizes
// describe, are the loader's (loader/gfs_stream.h).
#pragma once

#include <stdint.h>

struct rcb;

inline constexpr int kGfsHeaderLength = 37;
inline constexpr int kGfsKeyLength = 36;
inline constexpr int kGfsRecordMax = 15000;
inline constexpr int kGfsDataMax = kGfsRecordMax - kGfsHeaderLength;  // 14,963
inline constexpr int kGfsMaxRecords = 100;
inline constexpr int kGfsContinuation = 36;  // offset of the continuation byte
// The buffer taken from the block: the record length, the record, and one byte more, so that a
// read can tell a stored record longer than 15,000 bytes from one of exactly 15,000.
inline constexpr int kGfsBufferBytes = 2 + kGfsRecordMax + 1;

// The stream's state (ThreadContext::gfs). Offsets count from the record's first byte.
struct GfsStream {
    int16_t headerLength = kGfsHeaderLength;
    unsigned char* buffer = nullptr;    // 16-bit record length (host order), then the record
    int32_t cursor = kGfsHeaderLength;  // the next byte to read or write
    int32_t end = kGfsHeaderLength;     // behind the last data byte
    int32_t sequence = 0;               // the current record's number in the chain
    char type = 0;
    char subtype = ' ';
    bool dirty = false;       // the record holds data not yet written
    bool patching = false;    // a length is being patched: a written record is followed by a read
    bool heapBuffer = false;  // the buffer came from the heap (the stack was in use at the take)
    rcb* file = nullptr;      // GENFILE or GENFILEN of the session
    // Data bytes of each record of the open chain as written or read, -1 while unknown.
    int16_t dataLengths[kGfsMaxRecords] = {};
};
