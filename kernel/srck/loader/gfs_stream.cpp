// The generated-specification record stream: set-up, reading, writing, positions and records.
#include "kernel/srck/loader/gfs_stream.h"

#include <string.h>

#include <algorithm>

#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/thread_state.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/loader/gfs_internal.h"
#include "kernel/traceutil/traceutil.h"

using gfs::emptyRecord;
using gfs::record;
using gfs::recordLength;
using gfs::setRecordLength;
using gfs::stream;

namespace {

constexpr int kGen(int level) { return TR_AREA_GEN * 16 + level; }

// Kept per thread, so sessions on different threads can use different access functions; null
// members stand for the file layer's own.
thread_local GfsFileAccess tAccess;

void setOwner(GfsStream& s, const char* name, int length) {
    unsigned char* r = record(s);
    // The name is padded with blanks to 32 bytes and cut there, so the owner part of the key has a
    // fixed width and no rest of a longer name stays behind.
    memset(r, ' ', 32);
    if (name && length > 0) memcpy(r, name, size_t(std::min(length, 32)));
}

void clearLengths(GfsStream& s) {
    // -1 marks a record not yet stored or read since the chain was opened; 0 would be a real
    // length.
    std::fill(std::begin(s.dataLengths), std::end(s.dataLengths), int16_t(-1));
}

// A record read that failed: both flags, the record emptied with its key kept.
int failRead(GfsStream& s) {
    setErrorFlag(true);
    if (GlobalStructure* gs = threadContext().pGS) gs->genfileReadFailed = 1;
    if (s.buffer) {
        // With continuation 0 and no data the emptied record looks like a chain's end, so later
        // gets stop in advance instead of going on with half-read bytes.
        record(s)[kGfsContinuation] = 0;
        emptyRecord(s);
    }
    return -1;
}

const char* fileName(const GfsStream& s) { return s.file && s.file->rfname ? s.file->rfname : ""; }

// Opens the stream's file when it is closed: 0, or -1.
int openFile(GfsStream& s) {
    if (!s.file) return -1;
    if (s.file->isfd != -1) return 0;
    return gfsFileAccess().connect(s.file) < 0 ? -1 : 0;
}

// Writes the current record at its sequence, without moving on: 0 (also for a record holding no
// data), or -1 with error 98 reported and the record kept.
int storeRecord(GfsStream& s) {
    const int length = recordLength(s);
    if (length <= kGfsHeaderLength) return 0;
    int status = -1;
    // The key has two sequence digits, so a sequence of 100 would come out as "00" and overwrite
    // the chain's first record.
    if (s.sequence < kGfsMaxRecords) {
        GfsMakeKey();
        unsigned char key[kGfsKeyLength];
        // The write takes a key it may change, so it gets a copy and the record's own key stays
        // intact.
        memcpy(key, record(s), sizeof key);
        status = openFile(s);
        if (status == 0) status = gfsFileAccess().write(s.file, record(s), length, key, SY_WRITE);
        fileLayer().iost = static_cast<int16_t>(status < 0 ? -1 : status);
    } else {
        trace(kGen(1), "GfsWriteRecord: chain '%.34s' would get a record %d, not written\n",
              reinterpret_cast<const char*>(record(s)), s.sequence + 1);
    }
    if (status < 0) {
        trace(kGen(1), "GfsWriteRecord: write of '%.36s' failed, filerrno %d\n",
              reinterpret_cast<const char*>(record(s)), fileLayer().filerrno);
        ERRSysError(98, fileName(s));
        return -1;
    }
    // Remembered for GfsPatchLength, which must know how much data each earlier record really
    // holds.
    s.dataLengths[s.sequence] = static_cast<int16_t>(length - kGfsHeaderLength);
    s.dirty = false;
    return 0;
}

// Moves on to the next record of the chain for reading (the current one written first when it
// holds unwritten data): true with data at the cursor, false (error flag set) at the chain's end
// or when a record cannot be read or written.
bool advance(GfsStream& s) {
    if (!s.buffer) {
        setErrorFlag(true);
        return false;
    }
    // A loop, not a single step: a record without data but with continuation 1 is passed over
    // until one with data or the chain's end is reached.
    while (s.cursor >= s.end) {
        if (record(s)[kGfsContinuation] != 1) {
            setErrorFlag(true);
            return false;
        }
        // The buffer holds one record, so changed data must be stored before the next read
        // overwrites it.
        if (s.dirty && storeRecord(s) < 0) {
            setErrorFlag(true);
            return false;
        }
        ++s.sequence;
        if (GfsReadRecord() < 0) return false;
    }
    return true;
}

// Makes record `sequence` current with the cursor at data offset `offset`.
int moveTo(GfsStream& s, int sequence, int offset) {
    // An empty record at sequence 0 may just mean that nothing was read yet, as after GfsInit, so
    // record 0 is then read from the file even though it counts as current.
    const bool emptyFirst = s.sequence == 0 && recordLength(s) == kGfsHeaderLength;
    if (sequence == s.sequence && !emptyFirst) {
        s.cursor = kGfsHeaderLength + offset;
        return 0;
    }
    if (s.dirty && storeRecord(s) < 0) return -1;
    s.sequence = sequence;
    if (GfsReadRecord() < 0) return -1;
    s.cursor = kGfsHeaderLength + offset;
    return 0;
}

// Overwrites one byte of stored data while patching, following the chain at each record's end of
// data (never extending a record that has a successor).
int patchByte(GfsStream& s, int value) {
    if (s.cursor >= s.end) {
        if (record(s)[kGfsContinuation] == 1) {
            if (s.dirty) {
                // GfsWriteRecord stores the record and, as s.patching is set, reads its successor
                // instead of starting an empty one. An unchanged record needs no write, so the
                // other branch only moves on.
                if (GfsWriteRecord() < 0) return -1;  // patching: reads the next record
            } else {
                ++s.sequence;
                if (GfsReadRecord() < 0) return -1;
            }
        } else if (s.cursor >= kGfsRecordMax) {
            return -1;
        }
    }
    record(s)[s.cursor++] = static_cast<unsigned char>(value);
    // The record grows only when the byte lands behind its data; overwriting inside leaves the
    // length alone.
    if (s.cursor > s.end) {
        s.end = s.cursor;
        setRecordLength(s, s.end);
    }
    s.dirty = true;
    return 0;
}

int dataOf(const GfsStream& s, int sequence) {
    // A record of unknown length counts as full, the size it has when no unit was moved whole to
    // the next record.
    const int n = sequence >= 0 && sequence < kGfsMaxRecords ? s.dataLengths[sequence] : -1;
    return n >= 0 ? n : kGfsDataMax;
}

}  // namespace

// ---- set-up ---------------------------------------------------------------------------------

namespace {

void releaseBuffer() {
    GfsStream& s = stream();
    // Only a heap buffer is freed here; one from the block's top belongs to the session's block.
    // Resetting the state drops the pointer, so the next prepare takes a new buffer.
    if (s.heapBuffer) baseFree(s.buffer);
    s = GfsStream{};
    if (GlobalStructure* gs = threadContext().pGS) gs->gfsBufferTaken = 0;
}

}  // namespace

int gfs::prepare(bool task, int errorNumber) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs || !gs->mem.block || !(task ? gs->mem.genfilen : gs->mem.genfile)) {
        setErrorFlag(true);
        return -1;
    }
    GfsStream& s = stream();
    // Both are checked: the flag belongs to the session and the pointer to the thread. Later calls
    // in the same session reuse the buffer and only reset the stream.
    if (!gs->gfsBufferTaken || !s.buffer) {
        checkmem(kGfsBufferBytes, 1, errorNumber);
        bool heap = false;
        auto* buffer = reinterpret_cast<unsigned char*>(takeBlockTop(kGfsBufferBytes));
        if (!buffer) {
            // The stack holds data at the block's top: the buffer comes from the session's heap.
            buffer = static_cast<unsigned char*>(baseAlloc(kGfsBufferBytes));
            if (!buffer) abortNoMemory(errorNumber, kGfsBufferBytes);
            heap = true;
        }
        s = GfsStream{};
        s.buffer = buffer;
        s.heapBuffer = heap;
        gs->gfsBufferTaken = 1;
        // Registered only when a buffer is taken, so the session's release gives it back once.
        sessionOnRelease(releaseBuffer);
        trace(kGen(3), "GfsInit: record buffer %p (%s)\n", static_cast<void*>(buffer),
              heap ? "heap" : "block top");
    }
    s.file = task ? gs->mem.genfilen : gs->mem.genfile;
    // The owner starts as the running function's name, or blanks without one; GfsSetOwner replaces
    // it for another function.
    const ZMStr* name = gs->fnl.cfunp;
    setOwner(s, name ? zmlayout::strText(name) : nullptr, name ? zmlayout::strLength(name) : 0);
    record(s)[kGfsContinuation] = 0;
    s.sequence = 0;
    s.patching = false;
    emptyRecord(s);
    clearLengths(s);
    return 0;
}

int GfsInit() { return gfs::prepare(false, 901); }
int GfsInitTask() { return gfs::prepare(true, 903); }

void GfsSetOwner(const char* name, int length) {
    GfsStream& s = stream();
    if (!s.buffer) return;
    // A negative length means a zero-terminated name; at most 32 bytes are looked at, so a full
    // 32-byte name needs no terminator.
    if (length < 0) length = name ? int(strnlen(name, 32)) : 0;
    setOwner(s, name, length);
}

int GfsOpen(char type, char subtype, char mode) {
    GfsStream& s = stream();
    if (!s.buffer) {
        setErrorFlag(true);
        return -1;
    }
    s.type = type;
    s.subtype = subtype;
    s.sequence = 0;
    s.patching = false;
    // The lengths belong to one chain; those of the chain before would give wrong counts in
    // GfsPatchLength. Unwritten data of that chain is not stored here, so GfsClose has to come
    // first.
    clearLengths(s);
    if (mode == 'r') return GfsReadRecord();
    if (mode == 'w') {
        record(s)[kGfsContinuation] = 0;
        emptyRecord(s);
        return 0;
    }
    setErrorFlag(true);
    return -1;
}

int GfsClose() {
    GfsStream& s = stream();
    if (!s.buffer) return 0;
    // Cleared before the write, because a chain's last record is known by continuation 0 and the
    // byte may still be 1 from the record before. The file itself stays open.
    record(s)[kGfsContinuation] = 0;
    return s.dirty ? GfsWriteRecord() : 0;
}

// ---- reading --------------------------------------------------------------------------------

int GfsGetByte() {
    GfsStream& s = stream();
    if (s.cursor < s.end) return record(s)[s.cursor++];
    // 0xFF is also a valid data byte; only the error flag tells the chain's end from data.
    if (!advance(s)) return 0xFF;
    return record(s)[s.cursor++];
}

uint16_t GfsGetWord() {
    GfsStream& s = stream();
    if (s.cursor + 2 <= s.end) {
        const unsigned char* p = record(s) + s.cursor;
        s.cursor += 2;
        return static_cast<uint16_t>(p[0] << 8 | p[1]);
    }
    // The high byte is read in a statement of its own, since the two calls in one expression could
    // run in either order. This path serves a word split between records; past the end both bytes
    // are 0xFF.
    const int high = GfsGetByte();
    return static_cast<uint16_t>(high << 8 | GfsGetByte());
}

int16_t GfsGetShort() { return static_cast<int16_t>(GfsGetWord()); }

int32_t GfsGetLong() {
    GfsStream& s = stream();
    uint32_t v = 0;
    if (s.cursor + 4 <= s.end) {
        const unsigned char* p = record(s) + s.cursor;
        s.cursor += 4;
        v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    } else {
        // Byte by byte, so the value may be split at any point: one byte at a record's end and
        // three in the next still join in order.
        for (int i = 0; i < 4; ++i) v = v << 8 | uint32_t(GfsGetByte());
    }
    return static_cast<int32_t>(v);
}

int GfsGetBytes(void* buffer, int n) {
    GfsStream& s = stream();
    auto* out = static_cast<unsigned char*>(buffer);
    int taken = 0;
    while (taken < n) {
        // At the chain's end the count so far is returned with the error flag set, so a result
        // below n means the data ran out or a record failed.
        if (s.cursor >= s.end && !advance(s)) break;
        const int k = std::min(n - taken, s.end - s.cursor);
        // Without a buffer the bytes are only passed over, which is how GfsSkip works.
        if (out) memcpy(out + taken, record(s) + s.cursor, size_t(k));
        s.cursor += k;
        taken += k;
    }
    return taken;
}

int GfsSkip(int n) { return GfsGetBytes(nullptr, n); }

// ---- writing --------------------------------------------------------------------------------

int GfsPutByte(int value) {
    GfsStream& s = stream();
    if (!s.buffer) {
        setErrorFlag(true);
        return -1;
    }
    // A full record is written only when another byte follows, so a chain that ends exactly at
    // 14,963 bytes gets no empty record behind it.
    if (s.cursor >= kGfsRecordMax) {
        record(s)[kGfsContinuation] = 1;
        if (GfsWriteRecord() < 0) return -1;
    }
    record(s)[s.cursor++] = static_cast<unsigned char>(value);
    // After a seek back the byte overwrites stored data, and the length grows only past the old
    // end.
    if (s.cursor > s.end) {
        s.end = s.cursor;
        setRecordLength(s, s.end);
    }
    s.dirty = true;
    return 0;
}

int GfsPutWord(int value) {
    // Shifting and masking keep the two's complement bits, so GfsPutShort can share this: -2 is
    // written as FF FE.
    if (GfsPutByte(value >> 8 & 0xFF) < 0) return -1;
    return GfsPutByte(value & 0xFF);
}

int GfsPutShort(int value) { return GfsPutWord(value); }

int GfsPutLong(int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (GfsPutByte(int(v >> shift & 0xFF)) < 0) return -1;
    }
    return 0;
}

int GfsPutBytes(const void* bytes, int n) {
    if (n <= 0) return 0;
    // A unit too large for any record goes to GfsPutBlock, whose pieces are at most kGfsDataMax,
    // so the two functions do not call each other without end.
    if (n > kGfsDataMax) return GfsPutBlock(bytes, n);
    GfsStream& s = stream();
    if (!s.buffer || !bytes) {
        setErrorFlag(true);
        return -1;
    }
    // A unit is kept whole: with 10,000 data bytes in the record, another 10,000 do not fit into
    // 14,963, so the record is written short and the unit starts the next one.
    if (s.end + n > kGfsRecordMax) {
        record(s)[kGfsContinuation] = 1;
        if (GfsWriteRecord() < 0) return -1;
    }
    // Appended at the end of data, not at the cursor, so a unit put after a seek back does not
    // overwrite anything.
    memcpy(record(s) + s.end, bytes, size_t(n));
    s.end += n;
    s.cursor = s.end;
    setRecordLength(s, s.end);
    s.dirty = true;
    return 0;
}

int GfsPutBlock(const void* bytes, int n) {
    GfsStream& s = stream();
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (n > 0) {
        if (!s.buffer) {
            setErrorFlag(true);
            return -1;
        }
        const int room = kGfsRecordMax - s.end;
        // Each piece fills the room left: 40,000 bytes from an empty record make 14,963, 14,963
        // and 10,074. With no room a whole record's worth is passed on, and GfsPutBytes writes the
        // full record first.
        const int piece = std::min(n, room > 0 ? room : kGfsDataMax);
        if (GfsPutBytes(p, piece) < 0) return -1;
        p += piece;
        n -= piece;
    }
    return 0;
}

void GfsSetDirty() { stream().dirty = true; }

// ---- positions ------------------------------------------------------------------------------

int32_t GfsTell() {
    const GfsStream& s = stream();
    // Every earlier record counts as full, whatever it holds: with 10,000 bytes in record 0, the
    // start of record 1 is still 14,963. Positions name places, and their differences are not byte
    // counts.
    return s.sequence * kGfsDataMax + s.cursor - kGfsHeaderLength;
}

int GfsSeek(int32_t position, int mode) {
    GfsStream& s = stream();
    int64_t target;
    switch (mode) {
        case 0:
        case 3:
            target = position;
            break;
        case 1:
            // Added in 64 bits, so a large step cannot overflow before the range is checked.
            target = int64_t(GfsTell()) + position;
            break;
        default:
            return 0;
    }
    if (target < 0 || !s.buffer) {
        setErrorFlag(true);
        return -1;
    }
    // A target beyond the last possible record is limited to kGfsMaxRecords, which GfsReadRecord
    // refuses with the error flag.
    int sequence = int(std::min<int64_t>(target / kGfsDataMax, kGfsMaxRecords));
    int offset = int(target % kGfsDataMax);
    // The end of a full record and the start of the next share one position. Mode 3 takes the end:
    // from record 0, position 14,963 gives cursor 15,000 in record 0 instead of a read of record
    // 1, which may not exist yet.
    if (mode == 3 && target > 0 && offset == 0 && sequence != s.sequence) {
        --sequence;
        offset = kGfsDataMax;
    }
    return moveTo(s, sequence, offset);
}

int GfsPatchLength(int32_t position) {
    GfsStream& s = stream();
    const int32_t here = GfsTell();
    // The whole 4-byte field must lie before the cursor.
    if (!s.buffer || position < 0 || position > here - 4) {
        setErrorFlag(true);
        return -1;
    }
    const int hereSequence = s.sequence;
    const int hereCursor = s.cursor;
    // An empty record that was never stored cannot be read back afterwards, so it is set up again
    // instead.
    const bool hereUnstored = recordLength(s) == kGfsHeaderLength && !s.dirty;
    const bool hereDirty = s.dirty;
    const int first = position / kGfsDataMax;
    const int offset = position % kGfsDataMax;
    // The data bytes stored behind the field: what is left of its record, the records in
    // between by their data, and the current record up to the cursor.
    int64_t stored = hereCursor - kGfsHeaderLength - (first == hereSequence ? offset : 0);
    if (first != hereSequence) {
        // With the field at offset 100 of a record of 10,000 bytes and 5,000 bytes in the next,
        // 9,900 + 5,000 are stored from the field on and the count is 14,896. Subtracting
        // positions would also count the 4,963 bytes left unused.
        stored += std::max(0, dataOf(s, first) - offset);
        for (int k = first + 1; k < hereSequence; ++k) stored += dataOf(s, k);
    }
    const uint32_t count = static_cast<uint32_t>(stored - 4);
    // When the field is in an earlier record, this first stores the record being written, as the
    // buffer has room for only one.
    int rc = moveTo(s, first, offset);
    if (rc == 0) {
        s.patching = true;
        // The field may straddle two records: at position 14,961 two bytes end record 0 and two
        // begin record 1, which patchByte follows.
        for (int shift = 24; shift >= 0 && rc == 0; shift -= 8)
            rc = patchByte(s, int(count >> shift & 0xFF));
        s.patching = false;
    }
    // Back to where writing stopped.
    if (s.sequence != hereSequence) {
        // The patched record must be stored before the buffer takes the current one again.
        if (s.dirty && storeRecord(s) < 0) return -1;
        s.sequence = hereSequence;
        if (hereUnstored) {
            record(s)[kGfsContinuation] = 0;
            emptyRecord(s);
        } else if (GfsReadRecord() < 0) {
            return -1;
        }
        // It is the record being written: it is written again with its final continuation byte.
        s.dirty = hereDirty;
    }
    // Restored on a failed patch too, so the cursor is back at its old offset when the error flag
    // is set.
    s.cursor = hereCursor;
    if (rc < 0) setErrorFlag(true);
    return rc;
}

// ---- records --------------------------------------------------------------------------------

void GfsMakeKey() {
    GfsStream& s = stream();
    if (!s.buffer) return;
    unsigned char* r = record(s);
    // Only bytes 32 to 35 are set; the owner in front must already be there. Sequence 7 becomes
    // "07" and 42 becomes "42".
    r[32] = static_cast<unsigned char>(s.type);
    r[33] = static_cast<unsigned char>(s.subtype);
    r[34] = static_cast<unsigned char>('0' + s.sequence / 10 % 10);
    r[35] = static_cast<unsigned char>('0' + s.sequence % 10);
}

int GfsReadRecord() {
    GfsStream& s = stream();
    if (!s.buffer || s.sequence >= kGfsMaxRecords) return failRead(s);
    GfsMakeKey();
    // A failure has already set the flags and emptied the record in failRead.
    if (GfsReadRaw() < 0) return -1;
    s.cursor = kGfsHeaderLength;
    s.end = recordLength(s);
    s.dirty = false;
    s.dataLengths[s.sequence] = static_cast<int16_t>(s.end - kGfsHeaderLength);
    return 0;
}

int GfsReadRaw() {
    GfsStream& s = stream();
    if (!s.buffer) return failRead(s);
    unsigned char* r = record(s);
    unsigned char key[kGfsKeyLength];
    // The read may overwrite the record's key, so a copy serves for the search, the comparison
    // after it and the repair on failure.
    memcpy(key, r, sizeof key);
    int n =
        openFile(s) < 0 ? -1 : gfsFileAccess().read(s.file, r, kGfsRecordMax + 1, key, SY_EQ, 0, 0);
    // The read allows one byte more than the maximum so that an overlong record shows in n rather
    // than passing as a full one.
    const bool damaged = n >= 0 && (n < kGfsHeaderLength || n > kGfsRecordMax ||
                                    (r[kGfsContinuation] != 0 && r[kGfsContinuation] != 1) ||
                                    memcmp(r, key, sizeof key) != 0);
    if (damaged) {
        trace(kGen(1), "GfsReadRaw: record '%.36s' of %s is damaged (length %d, continuation %d)\n",
              reinterpret_cast<const char*>(key), fileName(s), n, r[kGfsContinuation]);
    }
    if (n < 0 || damaged) {
        memcpy(r, key, sizeof key);
        return failRead(s);
    }
    setRecordLength(s, n);
    return 0;
}

int GfsWriteRecord() {
    GfsStream& s = stream();
    // Nothing to write is no error, and the sequence stays, so no gap appears in the chain.
    if (!s.buffer || recordLength(s) <= kGfsHeaderLength) return 0;
    if (storeRecord(s) < 0) return -1;
    ++s.sequence;
    // While a length is patched the next record already exists and its bytes must be kept.
    if (s.patching) return GfsReadRecord();
    emptyRecord(s);
    return 0;
}

int GfsClear() {
    GfsStream& s = stream();
    if (!s.buffer || openFile(s) < 0) return -1;
    // The key passed on is the full 36 bytes, sequence digits included, so it names the record at
    // the current sequence. A failed open returns -1 without setting the error flag.
    GfsMakeKey();
    return gfsFileAccess().clear(s.file, reinterpret_cast<const char*>(record(s)), kGfsKeyLength);
}

void GfsNoChain(char, void*) {
    setErrorFlag(true);
    if (GlobalStructure* gs = threadContext().pGS) gs->separateSpecRequest = 0;
}

// ---- file access ----------------------------------------------------------------------------

void gfsSetFileAccess(const GfsFileAccess& access) { tAccess = access; }

GfsFileAccess gfsFileAccess() {
    // Works on a copy, so the defaults filled in here never enter the thread's setting, and a
    // caller that keeps the result is not affected by a later gfsSetFileAccess.
    GfsFileAccess a = tAccess;
    if (!a.connect) a.connect = connrcb;
    if (!a.read) a.read = sysfrd;
    if (!a.write) a.write = sysfwrt;
    if (!a.del) a.del = sysfdel;
    if (!a.clear) a.clear = sysfpclr;
    if (!a.close) a.close = dconrcb;
    return a;
}
