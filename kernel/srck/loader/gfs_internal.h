// What the stream's own files share: the calling thread's stream state, its record and the
// file access. Not for other modules; their interface is gfs_stream.h.
#pragma once

#include <string.h>

#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/gfs_stream.h"

namespace gfs {

inline GfsStream& stream() { return threadContext().gfs; }
// The record (bytes 0..) behind the 16-bit length.
inline unsigned char* record(GfsStream& s) { return s.buffer + 2; }
inline int recordLength(const GfsStream& s) {
    int16_t n;
    memcpy(&n, s.buffer, sizeof n);
    return n;
}
inline void setRecordLength(GfsStream& s, int n) {
    const int16_t v = static_cast<int16_t>(n);
    memcpy(s.buffer, &v, sizeof v);
}
// Empties the record: length 37, cursor and end of data at the first data byte, nothing unwritten.
inline void emptyRecord(GfsStream& s) {
    setRecordLength(s, kGfsHeaderLength);
    s.cursor = s.end = kGfsHeaderLength;
    s.dirty = false;
}

// Takes the record buffer when the session has none yet and points the stream at GENFILE
// (task: GENFILEN), with a fresh empty record "00" owned by cfunp. 0, or -1 (error flag set)
// without a prepared session; no room raises `errorNumber` through checkmem.
int prepare(bool task, int errorNumber);

}  // namespace gfs
