// The data I/O layer (dio.h): file operations of the current file, the scan checks of reads,
// key changes, range deletes and clears.
#include "kernel/fsi/dio.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldconv.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// The area fills the upper part of the trace code and the level the low four bits, so a level has
// to stay below 16 or it would spill into the area.
constexpr int kFileCode(int level) { return TR_AREA_FILE * 16 + level; }
constexpr int kKeyChangeCaller = 1;  // the key change's reads do not wait for a lock

// Callbacks into the layers above, set through dioSetServices. Each entry may be null: the code
// here tests it before the call and goes on without it.
DioServices gServices;

// The answer follows the selected file and the twin switch, so callers run setfcb or dioConnect
// first and test for null: there may be no function level, or none with an FCB.
FCB* current() {
    fnl* level = currentFnl();
    return level ? level->fcbp : nullptr;
}

const char* nameOf(const FCB* fcb) { return fcb && fcb->rcb.rfname ? fcb->rcb.rfname : ""; }

// fkey is raw storage inside the FCB that holds a counted string. Its text can be shorter than the
// file's key, which is why padKey fills it up before a file operation.
ZMStr* keyStr(FCB* fcb) { return reinterpret_cast<ZMStr*>(fcb->fkey); }

bool keyless(const FCB* fcb) { return (fcb->rcb.ropts & ROPTS_NOKEY) != 0; }

// The upper bound is what lets padKey write into keybuf and into the local key arrays, which are
// all declared with keybuf's size. A negative keylen counts as no key.
int keyLength(const FCB* fcb) {
    const int n = fcb->rcb.keylen;
    return n < 0 ? 0 : std::min<int>(n, int(sizeof DioState::keybuf));
}

// fkey's text padded with blanks to the key length, into `out`.
void padKey(FCB* fcb, unsigned char* out) {
    const ZMStr* key = keyStr(fcb);
    padCopy(out, strText(key), strLength(key), keyLength(fcb), ' ');
}

// Text beyond the key buffer's capacity is cut off, and the length is set to what was copied.
void setKey(FCB* fcb, const unsigned char* text, int n) {
    ZMStr* key = keyStr(fcb);
    n = std::min(n, strCapacity(key));
    memcpy(strText(key), text, size_t(n));
    strSetLength(key, n);
}

// iost has 16 bits and its sign tells success from failure. Clamping keeps the sign: 40000 becomes
// 32767, where a plain cast would give -25536.
void setIost(int value) { fileLayer().iost = static_cast<int16_t>(std::clamp(value, -32768, 32767)); }

void interruptCheck() {
    if (gServices.interruptCheck) gServices.interruptCheck();
}

// Picks the FCB's access code for the current display mode. A missing service or a mode outside 0
// to 3 counts as mode 0, which keeps the index inside lsmode.
int accessCode(const FCB* fcb) {
    int mode = gServices.displayMode ? gServices.displayMode() : 0;
    if (mode < 0 || mode > 3) mode = 0;
    return fcb->lsmode[mode];
}

// The FCB's fifth hook (logic point 55) after a failed write or delete, the sixth (56) after a
// successful one.
void runHook(FCB* fcb, bool failed) {
    const int block = fcb->hooks[failed ? 4 : 5];
    if (block && gServices.runHook) gServices.runHook(block, failed ? 55 : 56);
}

void reportFailure(FCB* fcb, int error) {
    FileLayerState& s = fileLayer();
    // Cleared before the hook runs, so that a set flag afterwards can only come from this hook. A
    // hook that sets it has dealt with the failure, and the error is not raised.
    s.dioflags &= static_cast<uint8_t>(~DIOFLAGS_HOOKDONE);
    runHook(fcb, true);
    if ((s.dioflags & DIOFLAGS_HOOKDONE) == 0) ERRFunctionError(error);
}

// The end of a write or delete that answered `n`: the hooks, the error, the update mark.
int finish(FCB* fcb, int n, int error) {
    // Zero counts as success. The answer is passed back unchanged, so callers can return this
    // function's result directly.
    if (n < 0) {
        reportFailure(fcb, error);
    } else {
        runHook(fcb, false);
        fileLayer().dio.updflag = true;
    }
    return n;
}

// Releases the rcb's record lock when the read that took it is not to keep it. The system file
// layer keeps the lock count; a layer that left the flag set has its count taken down here.
// filerrno keeps the failure that made the caller give the lock up; iost is the unlock's.
void unlockRcb(rcb* r) {
    FileLayerState& s = fileLayer();
    const int32_t e = s.filerrno;
    // For a file without a lock the call does nothing, and iost stays as the last operation left
    // it.
    if ((r->rflags & RFLAGS_LOCKED) == 0) return;
    setIost(sysfunlk(r));
    if (r->rflags & RFLAGS_LOCKED) {
        if (r->lokcnt > 0) --r->lokcnt;
        r->rflags &= static_cast<uint8_t>(~RFLAGS_LOCKED);
    }
    s.filerrno = e;
}

// Points the rcb's name at fpath or fname and opens the file when it is closed. False when the
// file is not open afterwards.
bool connectOne(FCB* fcb) {
    rcb& r = fcb->rcb;
    r.rfname = (r.rflags & RFLAGS_FPATH) && fcb->fpath ? fcb->fpath
                                                        : reinterpret_cast<char*>(fcb->fname + 2);
    // A file that is open already skips the key check and the pin handling below; they belong to
    // the opening alone.
    if (r.isfd != -1) return true;
    DioState& d = fileLayer().dio;
    // Zeroed so that a length left by an earlier attach is not taken for this file's. If it is
    // still zero after connrcb, the rcb's own keylen is used instead.
    d.attachKeyLength = 0;
    if (connrcb(&r) != 1) return r.isfd != -1;
    const int capacity = strCapacity(keyStr(fcb));
    const int fileKey = d.attachKeyLength > 0 ? d.attachKeyLength : r.keylen;
    // Key buffer, rcb and file must agree on the key length. With a buffer and keylen of 10 and a
    // file key of 12, padded keys would never fit the file, so error 157 is raised and the file is
    // disconnected.
    if (!r.kpflag && !keyless(fcb) && (capacity != r.keylen || capacity != fileKey)) {
        trace(kFileCode(2), "dioConnect: file %s: key buffer %d, file key %d\n", nameOf(fcb),
              capacity, fileKey);
        ERRFunctionError(157);
        dconrcb(&r);
    } else if (r.ropts & ROPTS_PIN) {
        // The flag is used up here, so it takes effect for one opening.
        r.ropts &= static_cast<uint8_t>(~ROPTS_PIN);
        r.lokcnt = 10;  // the open-file table never picks the file
    }
    // A newly opened file has no position yet. With the flag clear, dioReadNext positions on the
    // key before it steps on.
    r.rflags &= static_cast<uint8_t>(~RFLAGS_READ);
    return r.isfd != -1;
}

// Copies the FCB over its twin but for the twin's own state bytes and handle, key buffer
// included, and points the twin back at the FCB.
void refreshTwin(FCB* fcb) {
    FCB* twin = fcb->twin;
    // The offset is taken within rcb but applied from the start of the FCB, so the copy is right
    // only while rcb is the FCB's first member and these state fields come before keylen.
    constexpr size_t kOwn = offsetof(rcb, keylen);  // rflags, ropts, rxopts, raltf, isfd
    // Counts everything up to fkey, then the key string's 2-byte header and its full capacity. The
    // twin must have been allocated with at least that much key space.
    const size_t bytes = offsetof(FCB, fkey) + 2 + size_t(std::max(0, strCapacity(keyStr(fcb))));
    memmove(reinterpret_cast<char*>(twin) + kOwn, reinterpret_cast<const char*>(fcb) + kOwn,
            bytes - kOwn);
    // The copy has just overwritten this pointer with the FCB's own, which points at the twin
    // itself.
    twin->twin = fcb;
}

// Makes the twin (or, with `on` false, the FCB again) current.
void selectTwin(bool on) {
    FileLayerState& s = fileLayer();
    // The flag only records the choice; setfcb below has to run after it for the choice to reach
    // the current FCB.
    if (on) s.mapflags |= MAPFLAGS_TWIN;
    else s.mapflags &= static_cast<uint8_t>(~MAPFLAGS_TWIN);
    setfcb();
}

// The record buffer's words.
int16_t word(int index) {
    // Word 0 is the buffer's capacity, word 1 the record's length, and the record itself starts at
    // byte 4. memcpy is used because the buffer is a plain byte array.
    int16_t v = 0;
    memcpy(&v, fileLayer().rcdbuf + 2 * index, 2);
    return v;
}
void setWord(int index, int16_t v) { memcpy(fileLayer().rcdbuf + 2 * index, &v, 2); }

void storeLength(int length) { setWord(1, static_cast<int16_t>(length)); }

// Null means the buffer is not from the pool, as with the session's own record buffer.
DiobufNode* nodeOf(unsigned char* buffer) {
    for (DiobufNode* n = fileLayer().dio.head; n; n = n->next) {
        if (n->buffer == buffer) return n;
    }
    return nullptr;
}

// A pool buffer of at least `n` record bytes.
unsigned char* takeDiobuf(int kind, int n) {
    DioState& d = fileLayer().dio;
    // No usable size was given, so the largest length a 16-bit word can hold is taken.
    if (n <= 0) n = 32767;
    DiobufNode* prev = nullptr;
    for (DiobufNode* node = d.head; node; prev = node, node = node->next) {
        if (node->inUse > 1 || node->kind > 1) {
            // Not a node of this list: the list ends before it.
            trace(TR_AREA_MEMALLOC * 16 + 1, "GetFreeDiobuf: list cut at node %p\n",
                  static_cast<void*>(node));
            if (prev) prev->next = nullptr;
            else d.head = nullptr;
            // The tail has to move back with the cut, because a new node is appended through it
            // further down.
            d.tail = prev;
            break;
        }
        // First fit. Four bytes of a node's size are the two header words, so they do not count as
        // record space.
        if (!node->inUse && node->size - 4 >= n) {
            node->inUse = 1;
            node->kind = kind;
            // A reused node takes on the caller's level; ReleaseDiobuf with a null buffer goes by
            // it when it frees the buffers of a level that ends.
            node->level = currentFunctionLevel();
            // Only the header is reset; record bytes from the previous use remain. The capacity is
            // the whole node's, which can be more than was asked for.
            const int16_t words[2] = {static_cast<int16_t>(std::min(node->size - 4, 32767)), 0};
            memcpy(node->buffer, words, sizeof words);
            return node->buffer;
        }
    }
    // Rounds the record up to whole 16-bit words and adds two header words: 5 record bytes give (3
    // + 2) * 2 = 10 bytes, and 100 give 104.
    const int bytes = ((n + 1) / 2 + 2) * 2;
    auto* buffer = new (std::nothrow) unsigned char[size_t(bytes)]();
    if (!buffer) {
        trace(TR_AREA_MEMALLOC * 16 + 1, "GetFreeDiobuf Malloc failed on bufptr !!\n");
        return nullptr;
    }
    auto* node = new (std::nothrow) DiobufNode{currentFunctionLevel(), 1, kind, bytes, buffer,
                                               nullptr};
    if (!node) {
        // The buffer has no owner until a node holds it, so it is freed here.
        delete[] buffer;
        trace(TR_AREA_MEMALLOC * 16 + 1, "GetFreeDiobuf Malloc failed on DIOBUF_LIST..!!\n");
        return nullptr;
    }
    // The new buffer announces the size that was asked for, not the rounded one: 5 for the 10-byte
    // example, though a later reuse of that node announces 6.
    const int16_t words[2] = {static_cast<int16_t>(std::min(n, 32767)), 0};
    memcpy(buffer, words, sizeof words);
    if (d.tail) d.tail->next = node;
    else d.head = node;
    d.tail = node;
    ++d.nodes;
    trace(TR_AREA_MEMALLOC * 16 + 8, "DIOBUF NODE COUNTER = %d\n", d.nodes);
    return buffer;
}

// Reads the capacity back from header word 0; a negative value counts as no room.
int capacityOf(const unsigned char* buffer) {
    int16_t c = 0;
    memcpy(&c, buffer, 2);
    return c < 0 ? 0 : c;
}

// The read hook into the record buffer with the current key and `mode`.
int readHook(FCB* fcb, int mode, int caller) {
    FileLayerState& s = fileLayer();
    // The lock request holds for one read. It is taken here and cleared after the hook, whether or
    // not the read succeeded.
    const int lock = (s.dioflags & DIOFLAGS_LOCKNEXT) ? 1 : 0;
    // The request not to wait for a lock overrides the caller's value with the same 1 that the key
    // change's reads pass.
    if (s.dioflags & DIOFLAGS_NOWAIT) caller = 1;
    const int n = s.hooks.read(&fcb->rcb, rcdbufRecord(), rcdbufCapacity(), s.dio.keybuf, mode,
                               lock, caller);
    setIost(n);
    s.dioflags &= static_cast<uint8_t>(~(DIOFLAGS_LOCKNEXT | DIOFLAGS_NOWAIT));
    // Set even when the read failed. dioRead and dioReadMode take it back after a failure where
    // the file kind calls for that.
    fcb->rcb.rflags |= RFLAGS_READ;
    return n;
}

// A read that found its record: the read count, the length word and the record's end.
void recordFound(FCB* fcb, int length) {
    ++fcb->rcb.rdcnt;
    // The length word never exceeds the buffer, while the read functions still answer the length
    // the hook gave.
    storeLength(std::min(length, rcdbufCapacity()));
}

// Ends the scan after a read that left it: the lock the read took goes.
int endScan(FCB* fcb, int result) {
    fileLayer().dioflags |= DIOFLAGS_END;
    unlockRcb(&fcb->rcb);
    // Has to follow the unlock, which stores its own status in iost.
    setIost(result);
    return result;
}

// The scan checks of a keyed read: true when the found record (its key in keybuf) still
// belongs to the current scan; else the scan is ended and *result is the read's answer.
bool insideScan(FCB* fcb, int* result) {
    FileLayerState& s = fileLayer();
    DioScan& scan = s.dio.scan;
    const SysfSession& sysf = sysfSession();
    const unsigned char* found = s.dio.keybuf;
    const ZMStr* key = keyStr(fcb);
    const int keyLen = keyLength(fcb);
    // Compares only as many bytes as the upper key has: with tokey "AB" a found "ABZ" is still
    // inside and "AC" is above.
    if (sysf.keyRangeScan && fcb->tokey) {
        const int n = std::min(keyLen, strLength(fcb->tokey));
        const bool above = memcmp(found, strText(fcb->tokey), size_t(n)) > 0;
        // The counter moves only for scans that count their reads. Record 65534 is still accepted
        // and the next one ends the scan.
        const bool counted = scan.countsReads && ++scan.readCount > 65534;
        // The answer is the read's own iost, so the end of the scan shows in DIOFLAGS_END and not
        // in a negative result. The sequence and prefix checks below answer -1 instead.
        if (above || counted) {
            *result = endScan(fcb, s.iost);
            return false;
        }
    }
    // The scan covers the records that share the first requiredKeyLength bytes with fkey, which
    // still holds the key from before this read.
    if (sysf.partialKeyScan && sysf.requiredKeyLength > 0) {
        const int n = std::min({sysf.requiredKeyLength, keyLen, strLength(key)});
        if (memcmp(found, strText(key), size_t(n)) != 0) {
            *result = endScan(fcb, s.iost);
            return false;
        }
    }
    // The key must be fkey's head followed by a running number without gaps. With key length 10,
    // position 7, width 3 and a counter going from 4 to 5, the found key has to end in "005".
    if (scan.sequenceWidth > 0) {
        const int at = std::clamp(scan.sequencePosition, 0, keyLen);
        const int width = std::min(scan.sequenceWidth, keyLen - at);
        char tail[32];
        ++scan.sequenceCounter;
        snprintf(tail, sizeof tail, "%0*d", std::clamp(width, 0, 20), int(scan.sequenceCounter));
        const bool head = at <= strLength(key) && memcmp(found, strText(key), size_t(at)) == 0;
        // The length test ends the scan when the counter outgrows its digits: 1000 printed into a
        // width of 3 gives four characters.
        if (!head || int(strlen(tail)) != width || memcmp(found + at, tail, size_t(width)) != 0) {
            *result = endScan(fcb, -1);
            return false;
        }
    }
    // This check looks at the record and not at the key. It relies on the length word, so
    // recordFound must have run before; a record too short to hold the prefix ends the scan.
    if (fcb->rcb.ropts & ROPTS_PREFIX) {
        const unsigned char* record = rcdbufRecord();
        const int n = std::min(kKeyPrefixLength, strLength(key));
        if (word(1) < kKeyPrefixLength || memcmp(record, strText(key), size_t(n)) != 0) {
            *result = endScan(fcb, -1);
            return false;
        }
    }
    return true;
}

// Starts a read: the interrupt check, the file operation, the record buffer. False when the
// error flag stops it.
FCB* startRead() {
    // The sequence matters: dioConnect resets errflag and selects the FCB, so both are looked at
    // only after it. The record buffer is emptied last, and a failed read then leaves a length of
    // 0.
    interruptCheck();
    dioConnect();
    FileLayerState& s = fileLayer();
    s.dioflags &= static_cast<uint8_t>(~DIOFLAGS_READ);
    FCB* fcb = current();
    if (s.dio.errflag || !fcb || !s.rcdbuf) return nullptr;
    dioInitRecBuf();
    return fcb;
}

}  // namespace

// Replaces the whole set, so a caller that wants to change one entry starts from a copy of
// dioServices().
void dioSetServices(const DioServices& services) { gServices = services; }
const DioServices& dioServices() { return gServices; }

// ---- current file and buffers ----------------------------------------------------------------
void dioConnect() {
    FileLayerState& s = fileLayer();
    // Each call starts with a clear flag, so callers test it right after dioConnect. With no
    // function level or no current file it stays clear, which is why they test the FCB as well.
    s.dio.errflag = false;
    fnl* level = currentFnl();
    if (!level || level->curfil == 0) return;
    setfcb();
    FCB* fcb = current();
    if (!fcb) return;
    if (!connectOne(fcb)) s.dio.errflag = true;
    FCB* twin = fcb->twin;
    // The twin is opened along with its FCB unless the twin is itself selected, is already open,
    // or the first access code is 3. Its failure to open does not set errflag here.
    if ((s.mapflags & MAPFLAGS_TWIN) == 0 && twin && fcb->lsmode[0] != 3 && twin->rcb.isfd == -1) {
        refreshTwin(fcb);
        selectTwin(true);
        connectOne(twin);
        selectTwin(false);
    }
    // Selecting the twin moved the current FCB, so the one this call started with is put back.
    level->fcbp = fcb;
}

void dioInitRecBuf() {
    FileLayerState& s = fileLayer();
    if (s.dio.fnmaxrcl <= 0 || !s.rcdbuf) return;
    // Never beyond what the buffer was made with: a pool buffer knows its size, the session's
    // own buffer its first capacity.
    int room = s.dio.fnmaxrcl;
    if (const DiobufNode* node = nodeOf(s.rcdbuf)) {
        room = std::min(room, node->size - 4);
    } else {
        // Word 0 is the true capacity only when the buffer is first seen, because it is
        // overwritten below. A buffer of 4000 used for 1000-byte records says 1000 afterwards; the
        // remembered 4000 lets a later file have 3000.
        if (s.dio.ownBuffer != s.rcdbuf) {
            s.dio.ownBuffer = s.rcdbuf;
            s.dio.ownCapacity = word(0);
        }
        room = std::min<int>(room, s.dio.ownCapacity);
    }
    setWord(0, static_cast<int16_t>(room));
    setWord(1, 0);
}

unsigned char* GetFreeDiobuf(int kind) {
    const DioState& d = fileLayer().dio;
    // Kind 1 is sized by the work record length, other kinds by the largest record length, or
    // 32767 when that is zero. The result is null when memory runs out.
    return takeDiobuf(kind, kind == 1 ? d.wkrcl : (d.fnmaxrcl ? d.fnmaxrcl : 32767));
}

void ReleaseDiobuf(unsigned char* buffer) {
    FileLayerState& s = fileLayer();
    // Marks a pool buffer free but keeps its memory for reuse; a buffer the pool does not know is
    // ignored.
    if (buffer) {
        if (DiobufNode* node = nodeOf(buffer)) node->inUse = 0;
        return;
    }
    const int level = currentFunctionLevel();
    for (DiobufNode* node = s.dio.head; node; node = node->next) {
        // A null buffer releases the kind 0 buffers of this function level and deeper ones. The
        // current record buffer is spared, and so are kind 1 buffers, which their holders give
        // back themselves.
        if (node->kind == 0 && node->inUse && node->level >= level && node->buffer != s.rcdbuf) {
            node->inUse = 0;
        }
    }
}

// Frees every node, in use or not, so no pointer to a pool buffer may be used after this call.
void dioFreeBuffers() {
    DioState& d = fileLayer().dio;
    for (DiobufNode* node = d.head; node;) {
        DiobufNode* next = node->next;
        delete[] node->buffer;
        delete node;
        node = next;
    }
    d.head = d.tail = nullptr;
    d.nodes = 0;
}

// ---- reads -------------------------------------------------------------------------------------
int dioRead(int caller) {
    FCB* fcb = startRead();
    if (!fcb) return -1;
    FileLayerState& s = fileLayer();
    // Without a key there is nothing to look up, so the file's next record is read instead.
    if (keyless(fcb)) return dioReadMode(SY_SEQ);
    padKey(fcb, s.dio.keybuf);
    trace(TR_AREA_RUNTIMECACHE * 16 + 2, "zan-isam file %s is accessed\n", nameOf(fcb));
    const int n = readHook(fcb, SY_EQ, caller);
    if (n < 0) {
        s.dioflags &= static_cast<uint8_t>(~DIOFLAGS_READ);
        if (fcb->rcb.ftype != 0) fcb->rcb.rflags &= static_cast<uint8_t>(~RFLAGS_READ);
        fcb->rcb.rflags &= static_cast<uint8_t>(~RFLAGS_FOUND);
        const int32_t e = s.filerrno;
        // Recorded before the test below, so that a record locked by someone else does not raise
        // error 17.
        if (e == FS_ELOCKED) fcb->rcb.rxopts |= RXOPTS_LOCKEDBYOTHER;
        // A missing record also counts as the end, so callers can test one flag for both cases.
        if (e == FS_EENDOFFILE || e == FS_ENOTFOUND) s.dioflags |= DIOFLAGS_END;
        // Error 17 is left for real failures: end of file, a missing record, a foreign lock and
        // the SQL kinds are passed back through the answer and filerrno alone.
        if (!isSqlKind(fcb->rcb.ftype) && e != FS_EENDOFFILE && e != FS_ENOTFOUND &&
            (fcb->rcb.rxopts & RXOPTS_LOCKEDBYOTHER) == 0) {
            ERRFunctionError(17);
        }
        return n;
    }
    s.dioflags |= DIOFLAGS_READ;
    fcb->rcb.rflags |= RFLAGS_FOUND;
    recordFound(fcb, n);
    dioDblock();
    return n;
}

int dioReadMode(int mode) {
    FCB* fcb = startRead();
    if (!fcb) return -1;
    FileLayerState& s = fileLayer();
    const bool keyed = !keyless(fcb);
    padKey(fcb, s.dio.keybuf);
    // The caller's mode matters only for keyed files; keyless ones are read in sequence whatever
    // was asked.
    const int n = readHook(fcb, keyed ? mode : SY_SEQ, 0);
    if (n < 0) {
        fcb->rcb.rflags &= static_cast<uint8_t>(~RFLAGS_FOUND);
        // A lock must not look like the end of the scan, so DIOFLAGS_END stays clear on this path.
        // Any other failure ends the scan without raising an error.
        if (s.filerrno == FS_ELOCKED) {
            fcb->rcb.rxopts |= RXOPTS_LOCKEDBYOTHER;
            return n;  // the caller waits and retries
        }
        s.dioflags |= DIOFLAGS_END;
        if (fcb->rcb.ftype != 0) fcb->rcb.rflags &= static_cast<uint8_t>(~RFLAGS_READ);
        return n;
    }
    recordFound(fcb, n);
    if (keyed) {
        int result = 0;
        // fkey moves on only after this check, which compares the found key with the old fkey.
        // When the scan has ended, fkey keeps its value.
        if (!insideScan(fcb, &result)) return result;
        const int length = keyLength(fcb);
        // The key is stored at full length, padding included, and then converted in place, so the
        // conversion works on fkey and leaves keybuf as the file delivered it.
        setKey(fcb, s.dio.keybuf, length);
        cvtTextToSession(reinterpret_cast<unsigned char*>(strText(keyStr(fcb))),
                         strLength(keyStr(fcb)), fcb->codeset);
    }
    s.dioflags |= DIOFLAGS_READ;
    fcb->rcb.rflags |= RFLAGS_FOUND;
    dioDblock();
    return n;
}

int dioReadStart(int direction) {
    FileLayerState& s = fileLayer();
    // A new scan starts, so the end mark of the previous one must go.
    s.dioflags &= static_cast<uint8_t>(~(DIOFLAGS_END | DIOFLAGS_READ));
    setfcb();
    FCB* fcb = current();
    if (!fcb || !s.rcdbuf) return -1;
    dioInitRecBuf();
    if (fcb->rcb.isfd == -1 && (fcb->rcb.rflags & RFLAGS_FPATH)) fcb->rcb.rflags &= ~uint8_t(0x08);
    if (sysfSession().partialKeyScan && fcb->mvlevel) {
        ERRFunctionError(191);
        s.dio.errflag = true;
        return -1;
    }
    // Direction 2 reads the exact key, other positive values the first record at or after it, and
    // zero or negative values the last record before it.
    return dioReadMode(direction == 2 ? int(SY_EQ) : direction > 0 ? int(SY_GE) : int(SY_LT));
}

int dioReadNext(int direction) {
    FileLayerState& s = fileLayer();
    setfcb();
    FCB* fcb = current();
    if (!fcb) return -1;
    int mode = direction == 2 ? int(SY_EQ) : direction == 1 ? int(SY_NEXT) : int(SY_PREV);
    if ((fcb->rcb.rflags & RFLAGS_READ) == 0) {
        // Not positioned since the last commit: position on the key first, without a lock.
        unsigned char before[sizeof DioState::keybuf];
        // dioReadStart puts the key it finds into fkey, so the starting key is kept here to tell
        // whether the position moved.
        const int beforeLength = strLength(keyStr(fcb));
        memcpy(before, strText(keyStr(fcb)), size_t(beforeLength));
        // The lock request is held back during positioning and given back before the result is
        // looked at, so it is still pending if positioning fails.
        const uint8_t lock = s.dioflags & DIOFLAGS_LOCKNEXT;
        s.dioflags &= static_cast<uint8_t>(~DIOFLAGS_LOCKNEXT);
        const int rc = dioReadStart(direction);
        s.dioflags |= lock;
        if (rc < 0) return rc;
        fcb = current();
        const bool moved = strLength(keyStr(fcb)) != beforeLength ||
                           memcmp(before, strText(keyStr(fcb)), size_t(beforeLength)) != 0;
        // For kind 16 a moved position already is the wanted record. If "B" does not exist and
        // positioning lands on "C", reading on from there would skip "C", so it is read again by
        // its exact key.
        if (moved && fcb->rcb.ftype == 16) mode = SY_EQ;
    }
    return dioReadMode(mode);
}

int dioReadTwin() {
    FileLayerState& s = fileLayer();
    setfcb();
    FCB* fcb = current();
    if (!fcb || !fcb->twin) return 0;
    FCB* twin = fcb->twin;
    // A closed twin is brought up to date first; an open one keeps its own file state.
    if (twin->rcb.isfd == -1) refreshTwin(fcb);
    selectTwin(true);
    twin->pagcount = 0;
    if (gServices.setPagingKey) gServices.setPagingKey(twin);
    // The twin's record is read with a lock and with the unpack flag off. The flag is set again
    // once the FCB is current.
    s.dioflags &= static_cast<uint8_t>(~DIOFLAGS_UNPACK);
    s.dioflags |= DIOFLAGS_LOCKNEXT;
    dioRead(0);
    selectTwin(false);
    s.dioflags |= DIOFLAGS_UNPACK;
    if (gServices.setPagingKey) gServices.setPagingKey(fcb);
    // The 1 says that a twin exists, not that its record was found; the outcome of the read is in
    // the file layer's state.
    return 1;
}

int dioTwinForRead() {
    FileLayerState& s = fileLayer();
    setfcb();
    FCB* fcb = current();
    // The twin is used only while the FCB holds a record lock and is marked for it. An answer of 0
    // leaves the FCB selected.
    if ((s.mapflags & MAPFLAGS_TWIN) || !fcb || !fcb->twin || (fcb->rcb.rxopts & RXOPTS_TWIN) == 0 ||
        fcb->lsmode[0] == 3 || (fcb->rcb.rflags & RFLAGS_LOCKED) == 0) {
        return 0;
    }
    FCB* twin = fcb->twin;
    const bool closed = twin->rcb.isfd == -1;
    if (closed) refreshTwin(fcb);
    selectTwin(true);
    if (closed && !connectOne(twin)) s.dio.errflag = true;
    // refreshTwin ran only for a closed twin, so the key is copied here for both cases, cut to the
    // twin's key buffer.
    ZMStr* from = keyStr(fcb);
    ZMStr* to = keyStr(twin);
    const int n = std::min(strLength(from), strCapacity(to));
    if (n > 0) memcpy(strText(to), strText(from), size_t(n));
    strSetLength(to, std::max(n, 0));
    // The twin stays selected, even when it could not be opened and errflag is set. The caller has
    // to end this with dioTwinDone.
    return 1;
}

void dioTwinDone() { selectTwin(false); }

// ---- writes ------------------------------------------------------------------------------------
namespace {

// The linked FCB made current for the duration of a key change, the FCB current again after.
struct LinkedWrite {
    FCB* fcb;
    FCB* link;
    explicit LinkedWrite(FCB* f) : fcb(f), link(f->link) {
        // The flag is set before setfcb and cleared again in the destructor, so each way out of
        // changeKey, failures included, returns to the plain FCB.
        fcb->rcb.rxopts |= RXOPTS_LINKWRITE;
        setfcb();
        if (link) connectOne(link);
    }
    ~LinkedWrite() {
        fcb->rcb.rxopts &= static_cast<uint8_t>(~RXOPTS_LINKWRITE);
        setfcb();
    }
};

// A scratch record buffer of the pool, given back at the end.
struct Scratch {
    // Null when no memory was left, so users test it before calling record() or capacity().
    unsigned char* buffer;
    explicit Scratch(int n) : buffer(takeDiobuf(1, n)) {}
    ~Scratch() {
        if (buffer) ReleaseDiobuf(buffer);
    }
    unsigned char* record() { return buffer + 4; }
    int capacity() const { return capacityOf(buffer); }
};

// Writes `record` under its key again (a failed key change puts the old record back); keeps
// filerrno of the failure.
void restore(rcb* r, const unsigned char* record, int length, unsigned char* key) {
    FileLayerState& s = fileLayer();
    const int32_t e = s.filerrno;
    if (s.hooks.write(r, record, length, key, SY_NSRT) < 0) {
        trace(kFileCode(1), "dioWrite: the old record of %s could not be put back (%d)\n",
              r->rfname ? r->rfname : "", int(s.filerrno));
    }
    s.filerrno = e;
}

int fail(int32_t error) {
    FileLayerState& s = fileLayer();
    // With 0 the filerrno of the failed operation stays as it is; any other value replaces it.
    if (error) s.filerrno = error;
    setIost(-1);
    return -1;
}

// Moves the record (the new record in `record`, its new key at its start) from the key in
// fkey to the new key.
int changeKey(FCB* fcb, unsigned char* record, int length) {
    FileLayerState& s = fileLayer();
    const int keyLen = keyLength(fcb);
    unsigned char oldKey[sizeof DioState::keybuf];
    unsigned char newKey[sizeof DioState::keybuf];
    // Both keys are copied out first, because fkey still names the old record while the new key
    // exists only at the start of the record.
    padKey(fcb, oldKey);
    memcpy(newKey, record, size_t(keyLen));
    FCB* link = fcb->link;
    if (!link) {
        trace(kFileCode(1), "dioWrite: file %s has no linked FCB for a key change\n", nameOf(fcb));
        return fail(0);
    }
    const int kind = link->rcb.ftype;
    // The largest of all the known lengths, so that the old record, which may be longer than the
    // new one, can be read whole.
    const int room = std::max({int(s.dio.wkrcl), int(fcb->rcb.maxrcl), int(link->rcb.maxrcl),
                               length, 1});
    int result = -1;
    LinkedWrite linked(fcb);
    rcb* lr = &link->rcb;
    if (lr->isfd == -1) return fail(0);
    // These kinds insert under the new key first and delete the old record after, so the record
    // exists under at least one key throughout.
    if (kind == 0 || kind == 25) {
        Scratch probe(room);
        if (!probe.buffer) return fail(0);
        setKey(link, newKey, keyLen);
        const int found = s.hooks.read(lr, probe.record(), probe.capacity(), newKey, SY_EQ, 1,
                                       kKeyChangeCaller);
        if (found >= 0) {
            unlockRcb(lr);
            return fail(FS_EDUPLICATE);
        }
        // Only a clear "not found" allows the insert; filerrno is left as the read set it.
        if (s.filerrno != FS_ENOTFOUND) return fail(0);  // locked or failed: not known absent
        const int written = s.hooks.write(lr, record, length, newKey, SY_NSRT);
        if (written < 0) {
            unlockRcb(lr);
            return fail(0);
        }
        if (s.hooks.del(&fcb->rcb, probe.record(), oldKey, SY_EQ) < 0) {
            // The insert is undone: the record stays under its old key alone.
            const int32_t e = s.filerrno;
            if (s.hooks.read(lr, probe.record(), probe.capacity(), newKey, SY_EQ, 1,
                             kKeyChangeCaller) >= 0) {
                s.hooks.del(lr, probe.record(), newKey, SY_EQ);
            }
            unlockRcb(lr);
            return fail(e);
        }
        result = written;
    } else if (kind == 5 || (kind >= 8 && kind <= 12) || kind == 16 || kind == 26 ||
               (kind >= 32 && kind <= 34)) {
        // The old record is read whole before anything is deleted: it is what a failed insert
        // puts back.
        Scratch old(room);
        Scratch probe(room);
        if (!old.buffer || !probe.buffer) return fail(0);
        setKey(link, oldKey, keyLen);
        // The read locks the record, so nobody else can change it between this copy and the
        // delete.
        const int oldLength = s.hooks.read(lr, old.record(), old.capacity(), oldKey, SY_EQ, 1,
                                           kKeyChangeCaller);
        if (oldLength < 0) return fail(0);
        if (s.hooks.del(&fcb->rcb, probe.record(), oldKey, SY_EQ) < 0) {
            unlockRcb(lr);
            return fail(0);
        }
        unlockRcb(lr);
        setKey(link, newKey, keyLen);
        const int lock = isSqlKind(kind) ? 0 : 1;
        const int found = s.hooks.read(lr, probe.record(), probe.capacity(), newKey, SY_EQ, lock,
                                       kKeyChangeCaller);
        if (found >= 0 || s.filerrno != FS_ENOTFOUND) {
            // A found record means the new key is taken. Otherwise the read's own error is saved,
            // since the unlock and the restore make further file calls.
            const int32_t e = found >= 0 ? int32_t(FS_EDUPLICATE) : s.filerrno;
            unlockRcb(lr);
            restore(lr, old.record(), oldLength, oldKey);
            return fail(e);
        }
        const int written = s.hooks.write(lr, record, length, newKey, SY_NSRT);
        unlockRcb(lr);
        if (written < 0) {
            restore(lr, old.record(), oldLength, oldKey);
            return fail(0);
        }
        result = written;
    } else {
        trace(kFileCode(1), "dioWrite: no key change for file %s of kind %d\n", nameOf(fcb), kind);
        return fail(0);
    }
    // The record lives under its new key now.
    setKey(fcb, newKey, keyLen);
    if (fcb->rcb.rflags & RFLAGS_LOCKED) {  // the delete took the old record's lock with it
        if (fcb->rcb.lokcnt > 0) --fcb->rcb.lokcnt;
        fcb->rcb.rflags &= static_cast<uint8_t>(~RFLAGS_LOCKED);
    }
    setIost(result);
    return result;
}

}  // namespace

int dioWrite() {
    dioConnect();
    FileLayerState& s = fileLayer();
    FCB* fcb = current();
    if (s.dio.errflag || !fcb || !s.rcdbuf) return -1;
    dioInitRecBuf();
    const int code = accessCode(fcb);
    int mode = SY_WRITE;
    // Keyless files append in sequence. With wrtflag set the plain SY_WRITE stays; otherwise the
    // access code decides: 0 inserts, 1 and 6 rewrite, and 4 and 5 rewrite if the last read found
    // its record and insert if not.
    if (keyless(fcb)) {
        mode = SY_SEQ;
    } else if (!s.dio.wrtflag) {
        switch (code) {
            case 0: mode = SY_NSRT; break;
            case 1:
            case 6: mode = SY_CURR; break;
            case 4:
            case 5: mode = (fcb->rcb.rflags & RFLAGS_FOUND) ? SY_CURR : SY_NSRT; break;
            default: mode = SY_WRITE; break;
        }
    }
    if (dioBlock() != 0) {
        s.dio.errflag = true;  // the record is not written
        return -1;
    }
    fcb = current();
    unsigned char* record = rcdbufRecord();
    const int length = word(1);
    const int keyLen = keyLength(fcb);
    // Under code 5 the key comes from the record. If fkey is "A100" and the record now starts with
    // "A200", the record has to move, which a plain rewrite cannot do.
    if (mode == SY_CURR && code == 5 && keyLen > 0 && length >= keyLen) {
        padKey(fcb, s.dio.keybuf);
        if (memcmp(record, s.dio.keybuf, size_t(keyLen)) != 0) {
            return finish(fcb, changeKey(fcb, record, length), 18);
        }
    }
    if (mode == SY_NSRT && code == 5 && keyLen > 0) {
        // A blank first byte means the prefix was not filled in, so it is set from the system
        // variable before the key is taken from the record.
        if ((fcb->rcb.ropts & ROPTS_PREFIX) && length > 0 && record[0] == ' ') {
            if (const ZMStr* comp = sysVarStr(kCompSysVar)) {
                padCopy(record, strText(comp), strLength(comp),
                        std::min(kKeyPrefixLength, length), ' ');
            }
        }
        const int n2 = std::min(keyLen, length);
        setKey(fcb, record, n2);
        padKey(fcb, s.dio.keybuf);
    } else if (!keyless(fcb)) {
        padKey(fcb, s.dio.keybuf);
        // Here fkey is the authority and is written over the start of the record, so the two
        // cannot differ. Records shorter than the key are left alone.
        if (!fcb->rcb.kpflag && fcb->rcb.ftype != 28 && length >= keyLen) {
            memcpy(record, s.dio.keybuf, size_t(keyLen));
        }
    }
    const int n = s.hooks.write(&fcb->rcb, record, length, s.dio.keybuf, mode);
    setIost(n);
    return finish(fcb, n, 18);
}

// ---- deletes and clears ------------------------------------------------------------------------
int dioDelete(int flag) {
    dioConnect();
    FileLayerState& s = fileLayer();
    FCB* fcb = current();
    if (s.dio.errflag || !fcb) return -1;
    unsigned char area[258];
    padKey(fcb, s.dio.keybuf);
    // The caller's flag goes to the hook unchanged, and finish then runs the logic hooks and
    // raises error 19 on failure.
    const int n = s.hooks.del(&fcb->rcb, area, s.dio.keybuf, flag);
    setIost(n);
    return finish(fcb, n, 19);
}

int dioDeleteRange() {
    FileLayerState& s = fileLayer();
    setfcb();
    FCB* fcb = current();
    // An answer of 0 means nothing was deleted and the caller has to go record by record; 1 means
    // the request was dealt with, even if it ended in an error.
    if (!fcb) return 0;
    const DioScan& scan = s.dio.scan;
    const SysfSession& sysf = sysfSession();
    const int keyLen = keyLength(fcb);
    const int files = scan.firstFile && scan.lastFile ? scan.lastFile - scan.firstFile + 1 : 1;
    bool hooked = false;
    // One range delete cannot run logic for each record, so any hook except the one at index 6
    // rules it out.
    for (int i = 0; i < 8; ++i) hooked = hooked || (i != 6 && fcb->hooks[i] != 0);
    const bool prefix = (fcb->rcb.ropts & ROPTS_PREFIX) != 0;
    // The fast path needs a single file with access code 2, no twin and a required key part
    // shorter than the full key.
    const bool allowed = (!gServices.rangeDeleteAllowed || gServices.rangeDeleteAllowed()) &&
                         files == 1 && fcb->lsmode[0] == 2 &&
                         !(gServices.fullFunctionSql && gServices.fullFunctionSql(fcb)) &&
                         !hooked && !fcb->twin && (fcb->rcb.rxopts & RXOPTS_TWIN) == 0 &&
                         sysf.requiredKeyLength < keyLen && keyLen > 0;
    // Without a range, a partial key or a prefix to bound it the request would reach the end of
    // the file: the caller deletes record by record instead.
    const bool bounded = (sysf.keyRangeScan && fcb->tokey) || sysf.requiredKeyLength > 0 || prefix;
    if (!allowed || !bounded) return 0;
    const ZMStr* key = keyStr(fcb);
    unsigned char high[sizeof DioState::keybuf];
    unsigned char low[sizeof DioState::keybuf];
    // 0xFF in the open tail lets the range reach the last key with the given start. With key
    // length 6, a required length of 2 and key "AB12", the upper bound is "AB" and four 0xFF
    // bytes.
    memset(high, 0xFF, size_t(keyLen));
    if (sysf.keyRangeScan && fcb->tokey) {
        padCopy(high, strText(fcb->tokey), strLength(fcb->tokey), keyLen, '\0');
    } else if (sysf.requiredKeyLength > 0) {
        memcpy(high, strText(key), size_t(std::min(sysf.requiredKeyLength, strLength(key))));
    } else {
        memcpy(high, strText(key), size_t(std::min(kKeyPrefixLength, strLength(key))));
    }
    // Zero bytes sort before any other text, so the range begins at the first key that starts with
    // fkey's text.
    padCopy(low, strText(key), strLength(key), keyLen, '\0');
    int rc;
    // Only a lock is waited for and tried again; any other failure leaves the loop and is judged
    // below.
    while ((rc = sysfdelrange(&fcb->rcb, low, high)) < 0 && s.filerrno == FS_ELOCKED) {
        const SysfSeams& seams = sysf.seams;
        const int retry = seams.lockWait ? seams.lockWait(&fcb->rcb, 0)
                                         : ERRLockWait(reinterpret_cast<const ZMStr*>(fcb->fname), 0);
        if (retry == 0) {
            ERRFunctionError(19);  // interrupted
            return 1;
        }
    }
    setIost(rc);
    // An empty range is no error, but it does not set the update mark either.
    if (rc < 0 && s.filerrno != FS_ENOTFOUND) ERRFunctionError(19);
    if (rc >= 0) s.dio.updflag = true;
    return 1;
}

int clrfil() {
    dioConnect();
    FileLayerState& s = fileLayer();
    FCB* fcb = current();
    if (!fcb) return -1;
    const bool sql = isSqlKind(fcb->rcb.ftype);
    int rc;
    // A prefixed file is shared, so only the records under the current prefix are cleared. When
    // the system variable is missing the prefix is all blanks.
    if (!keyless(fcb) && (fcb->rcb.ropts & ROPTS_PREFIX) && !sql) {
        char prefix[kKeyPrefixLength];
        const ZMStr* comp = sysVarStr(kCompSysVar);
        padCopy(prefix, comp ? strText(comp) : "", comp ? strLength(comp) : 0, kKeyPrefixLength,
                ' ');
        rc = sysfpclr(&fcb->rcb, prefix, kKeyPrefixLength);
        trace(kFileCode(9), "clrfil: sysfpclr() returned  iost = %d\n", rc);
    } else {
        if (sql) dioConnect();
        const bool forbidden = gServices.physicalClearForbidden && gServices.physicalClearForbidden();
        rc = sysfclr(&fcb->rcb, forbidden ? 0 : 1);
        trace(kFileCode(9), "clrfil: sysfclr() returned  iost = %d\n", rc);
    }
    setIost(rc);
    if (rc < 0) {
        // For kind 25 a "not found" raises no error, though the negative result is still returned.
        if (!(s.filerrno == FS_ENOTFOUND && fcb->rcb.ftype == 25)) ERRFunctionError(48);
    } else if (sql && gServices.commitPoint) {
        gServices.commitPoint();
    }
    return rc;
}

// ---- unlocks -----------------------------------------------------------------------------------
void dioUnlock() {
    setfcb();
    FCB* fcb = current();
    if (fcb) unlockRcb(&fcb->rcb);
}

int dioUnlockTwin() {
    setfcb();
    FCB* fcb = current();
    if (!fcb || !fcb->twin) return 0;
    // dioUnlock works on whichever FCB is current, so the twin is selected around it. The FCB
    // pointer taken before stays valid for switching the paging key back.
    selectTwin(true);
    fcb->twin->pagcount = 0;
    if (gServices.setPagingKey) gServices.setPagingKey(fcb->twin);
    dioUnlock();
    selectTwin(false);
    if (gServices.setPagingKey) gServices.setPagingKey(fcb);
    return 1;
}

void dioUnlockAll() {
    fnl* level = currentFnl();
    if (!level) return;
    const DioScan& scan = fileLayer().dio.scan;
    // Without scan bounds the loop covers all files of the function level, counted from 1.
    const int first = scan.firstFile > 0 ? scan.firstFile : 1;
    const int last = scan.lastFile > 0 ? scan.lastFile : level->nfiles;
    const uint8_t saved = level->curfil;
    for (int i = first; i <= last; ++i) {
        FCB* fcb = fcbAt(i);
        if (!fcb || (fcb->rcb.rflags & RFLAGS_LOCKED) == 0) continue;
        // dioUnlock goes by the current file number, so it is switched for each locked file and
        // put back, together with the FCB, after the loop.
        level->curfil = static_cast<uint8_t>(i);
        dioUnlock();
    }
    level->curfil = saved;
    setfcb();
}
