// The system file layer: record operations routed to the SQL layer or the adapters, commit and
// rollback with the transaction counter, the access-mode tables, session start and end.
#include "kernel/fsi/sysfile.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/containers.h"
#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/sql/sql.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// A trace code is the area times 16 plus the level, so a level must stay below 16 or it would run
// into the next area. kSql(7), for example, is 12 * 16 + 7 = 199.
constexpr int kFile(int level) { return TR_AREA_FILE * 16 + level; }
constexpr int kSql(int level) { return 12 * 16 + level; }
constexpr int kSortKind = 6;

thread_local SysfSession tSession;

int fileTraceLevel() { return TrLevels()[TR_AREA_FILE]; }

// The SQL kinds this layer sends to the SQL layer (13, 14 and 35 go to the adapters, which
// refuse them).
bool sqlRouted(int ftype) { return (ftype >= 8 && ftype <= 12) || (ftype >= 32 && ftype <= 34); }

// Stores the number twice, in the session's own field and through the interface's setter, so that
// both layers report the same last error.
void setFilerrno(int32_t number) {
    FileLayerState& f = fileLayer();
    f.filerrno = number;
    fsSetFileErrno(number);
}

int failWith(int32_t number) {
    setFilerrno(number);
    fileLayer().iost = -1;
    return -1;
}

// The file system's error of the last failing adapter call into filerrno; answers `result`.
int fsFailure(int result) {
    // Takes whatever code the last adapter failure left in the session, so it has to run before
    // another adapter call can replace that code.
    setFilerrno(sysfSession().lastFsError);
    fileLayer().iost = static_cast<int16_t>(result);
    return result;
}

void monitor(rcb* r, int point) {
    if (SysfSeams& s = sysfSession().seams; s.monitorEvent) s.monitorEvent(r, point);
}

const char* nameOf(const rcb* r) { return r && r->rfname ? r->rfname : ""; }

// The key as printable text for the traces.
std::string keyText(const void* key, int length) {
    std::string out;
    const auto* k = static_cast<const unsigned char*>(key);
    // A null key gives an empty text, bytes outside printable ASCII become dots, and the output
    // stops after 256 bytes whatever the length says.
    for (int i = 0; k && i < length && i < 256; ++i) out += k[i] >= 32 && k[i] < 127 ? char(k[i]) : '.';
    return out;
}

// The record for the traces; LOGONF and FUNCTDEF records carry passwords: their key only.
std::string recordText(const rcb* r, const void* record, int length, int limit) {
    const char* n = nameOf(r);
    if (strcmp(n, "LOGONF") == 0 || strcmp(n, "FUNCTDEF") == 0) {
        return keyText(record, std::min<int>(length, r->keylen)) + " (data not shown)";
    }
    return keyText(record, std::min(length, limit));
}

// The SQL trace hooks and heap checks around one SQL call.
class SqlCall {
public:
    // Works by scope: the constructor runs the "before" hooks and the destructor the "after" hooks
    // in reverse order. That is why callers put braces around a single SQL call, so the exit hooks
    // run before the result is worked on. The name and labels are kept as bare pointers and must
    // outlive the object; a null rcb (commit, rollback) gives an empty name.
    SqlCall(const rcb* r, const char* label, const char* heapLabel)
        : name_(nameOf(r)), label_(label), heap_(heapLabel) {
        SysfSession& s = sysfSession();
        if (s.sqlTrace) qgSqlTraceBefore(name_, label_);
        heap("Entry");
    }
    ~SqlCall() {
        heap("Exit");
        if (sysfSession().sqlTrace) qgSqlTraceAfter(name_, label_);
    }
    SqlCall(const SqlCall&) = delete;
    SqlCall& operator=(const SqlCall&) = delete;

private:
    void heap(const char* when) {
        SysfSession& s = sysfSession();
        if (!s.heapChecks || !s.seams.heapCheck) return;
        char text[96];
        snprintf(text, sizeof text, "SQL - %s - %s", heap_, when);
        s.seams.heapCheck(text);
    }
    const char* name_;
    const char* label_;
    const char* heap_;
};

// The FCB the rcb heads when it is the running level's current file, else null.
FCB* currentFcbOf(rcb* r) {
    const fnl* level = currentFnl();
    if (!level || !level->fcbp) return nullptr;
    // Compares addresses, not contents: a copy of the current file's rcb does not match and is
    // handled as having no FCB.
    return &level->fcbp->rcb == r ? level->fcbp : nullptr;
}

// The last key part's position in the key and its length (0, keylen without key parts).
void lastKeyPart(const rcb* r, FCB* fcb, int* position, int* length) {
    *position = 0;
    *length = r->keylen;
    if (!fcb || !fcb->kpart || fcb->nkpart == 0) return;
    // Key parts are 12-byte entries with the length in byte 7 and the position in bytes 10 and 11.
    // With three parts the last entry starts at byte 24, so its length is at byte 31 and its
    // position at 34. The position is copied out with memcpy because the table is a plain byte
    // array with no alignment guarantee.
    const unsigned char* part = fcb->kpart + (fcb->nkpart - 1) * 12;
    uint16_t pos;
    memcpy(&pos, part + 10, sizeof pos);
    *position = pos;
    *length = part[7];
}

bool lockFailed(int result) { return result == -352; }

// Passes zero and positive results through. A failure goes into filerrno, with -352 translated to
// the file layer's lock code, while the caller still gets the untranslated negative result.
int sqlResult(int result) {
    if (result >= 0) return result;
    setFilerrno(lockFailed(result) ? FS_ELOCKED : result);
    fileLayer().iost = -1;
    return result;
}

void dropSqlLock(rcb* r) {
    // The count does not go below zero, and the locked flag is cleared even when the count is
    // still above zero.
    if (r->lokcnt > 0) --r->lokcnt;
    r->rflags &= static_cast<uint8_t>(~RFLAGS_LOCKED);
}

// The transaction check of an SQL update or delete: false (kernel error 357 reported) when a
// commit or rollback came between the read and this call.
bool transactionCurrent(rcb* r, const char* who) {
    SysfSession& s = sysfSession();
    trace(kSql(7), "%s: rcbp->transid %ld, SqlTransactionId = %ld\n", who, long(r->transid),
          long(s.transactionCounter));
    // sqlRead stamps transid from the counter, and sysfcm and sysfrb advance the counter. A row
    // read at counter 4 and updated after a commit made it 5 is therefore refused. With
    // transactionCheck off, every call passes.
    if (!s.transactionCheck || r->transid == s.transactionCounter) return true;
    if (strcmp(who, "sysfdel") == 0) trace(kSql(7), "sysfdel: Transaction ERROR ***\n");
    ERRSysError(357, {nameOf(r)});
    setFilerrno(357);
    return false;
}

int sqlRead(rcb* r, void* buffer, int capacity, unsigned char* key, int mode, int lock,
            int callerFlag) {
    SysfSession& s = sysfSession();
    // Stamped before the read is tried, so a later update or delete through this rcb is measured
    // against the transaction in which the read began.
    r->transid = s.transactionCounter;
    FCB* fcb = currentFcbOf(r);
    // An unlocked exact read becomes a positioned one here, so the flag choice below, the key
    // padding and the two-step test all see SY_GE instead of SY_EQ.
    if (mode == SY_EQ && !lock && s.firstLsFile && s.partialKeyScan && callerFlag) mode = SY_GE;
    int position = 0, partLength = 0;
    lastKeyPart(r, fcb, &position, &partLength);
    int flags = 0;
    int keyLength = r->keylen;
    switch (mode) {
        case SY_NEXT: flags = 4; break;
        case SY_EQ: flags = 1; break;
        case SY_GE:
            if (s.partialKeyScan) {
                flags = 10;
                // Leaves the last key part out of the comparison. If that part starts at offset
                // 10, the first 10 key bytes are passed; with no FCB or no key parts the position
                // is 0 and no key bytes count.
                keyLength = position;
            } else if (s.keyRangeScan) {
                flags = 0x82;
            } else {
                // The screen's required key length fixes the leading key bytes; none (0)
                // reads the table from its first row.
                flags = 2;
                keyLength = s.requiredKeyLength;
                // Under input mode a plain positioned read also reads from the current row.
                if (s.inputMode & 1) flags |= 0x400;
            }
            break;
        default:
            // Modes other than next, equal and greater-or-equal are refused. The lock request is
            // dropped first so that it cannot carry over to the next read.
            s.lockNextRead = false;
            return failWith(-1);
    }
    if (s.inputMode & 1) flags |= 0x800;
    if (s.levelAsks200) flags |= 0x200;
    // Both values contain the 0x10 bit, which the two-step read below removes for its first call
    // and sets again for its second.
    if (lock) flags |= s.levelForUpdate ? 0x30 : 0x10;
    if (s.sqlOption40) flags |= 0x40;
    // Worked out once and used for both start and stop, so the timer calls stay paired. Input mode
    // or paging turns the timer off unless the session's SQL-message flag is set.
    const bool armed = !(((s.inputMode & 1) || s.levelPaging) && !s.sqlMessage);
    if (armed && s.seams.sqlTimerStart) s.seams.sqlTimerStart(nameOf(r));
    const char* name = nameOf(r);
    int result;
    if (lock && (mode == SY_NEXT || mode == SY_GE) &&
        ((!(s.inputMode & 1) && !s.levelInputBit) || s.levelForUpdate)) {
        // A locked next or greater-or-equal read takes two calls: the first finds the row without
        // the lock bit, the second reads that row by its own key with the lock. For a plain locked
        // SY_NEXT the flags are 0x14, which gives 0x104 for the first call and 0x11 for the
        // second; with levelForUpdate they are 0x34, giving 0x124 and 0x31.
        const int first = (flags & ~0x10) | 0x100;
        {
            SqlCall call(r, " qgSqlFRead", "qgSqlFRead - First Call");
            result = qgSqlFRead(r, name, buffer, capacity, key, keyLength, first);
        }
        if (result > 0) {
            // Clears the positioning bits 2 and 4, the lock bit and the first call's 0x100, then
            // sets exact match and lock. Other bits, such as 0x20 or 0x800, carry over.
            const int second = (flags & ~0x116) | 0x11;
            // The found row's key is taken from the start of the record, up to the end of the last
            // key part. With position 10 and length 5 that is 15 bytes, or fewer if the row or the
            // buffer is shorter.
            const int foundLength = std::min(position + partLength, std::min(result, capacity));
            // Has to be a copy, because the second read writes into the same buffer the key is
            // taken from.
            std::vector<unsigned char> found(static_cast<unsigned char*>(buffer),
                                             static_cast<unsigned char*>(buffer) + foundLength);
            if (fcb) {
                // The found key goes into fkey for the second read; fkey comes back afterwards.
                const int room = r->keylen;
                // fkey is a two-byte length followed by the key text, so 2 + keylen bytes are
                // saved, and the second call is handed the text behind the length.
                std::vector<unsigned char> saved(fcb->fkey, fcb->fkey + 2 + room);
                ZMStr* fkey = reinterpret_cast<ZMStr*>(fcb->fkey);
                ZMStrAssignN(fkey, reinterpret_cast<const char*>(found.data()),
                            std::min<int>(foundLength, room));
                {
                    SqlCall call(r, " qgSqlFRead", "qgSqlFRead - Second Call");
                    result = qgSqlFRead(r, name, buffer, capacity, fcb->fkey + 2, foundLength,
                                        second);
                }
                // Runs whether or not the second read succeeded, so the caller's key field
                // survives a row that was locked or has gone.
                memcpy(fcb->fkey, saved.data(), saved.size());
            } else {
                // Without an FCB the local copy serves as the key. It is filled with zero bytes up
                // to keylen so that the buffer is at least as long as a full key, while the length
                // passed stays that of the found part.
                found.resize(std::max<size_t>(found.size(), size_t(r->keylen)), 0);
                SqlCall call(r, " qgSqlFRead", "qgSqlFRead - Second Call");
                result = qgSqlFRead(r, name, buffer, capacity, found.data(), foundLength, second);
            }
        }
    } else if ((r->ftype == 10 || (fcb && fcb->subtype == 13)) && mode == SY_EQ &&
               qgSqlCacheOpt(r)) {
        // Cached files are read in two steps: the row is read with the cache mode set to the
        // read's flags, then, if one was found, read again in mode 2 with flags 5.
        qgSqlSetCacheMode(flags);
        {
            SqlCall call(r, " qgSqlFRead", "qgSqlFRead - Third Call");
            result = qgSqlFRead(r, name, buffer, capacity, key, keyLength, flags);
        }
        if (result > 0) {
            qgSqlSetCacheMode(2);
            int cached;
            {
                SqlCall call(r, " qgSqlFRead", "qgSqlFRead - Fourth Call");
                cached = qgSqlFRead(r, name, buffer, capacity, key, keyLength, 5);
            }
            // The second call can only turn success into failure: a negative answer is passed on
            // and 0 becomes -351, the "no row returned" result. Otherwise the first call's length
            // stands.
            if (cached <= 0) result = cached < 0 ? cached : -351;
        }
        // Reset on every path through this branch, so that later reads do not run under this
        // file's cache mode.
        qgSqlSetCacheMode(0);
    } else {
        SqlCall call(r, " qgSqlFRead", "qgSqlFRead - Fifth Call");
        result = qgSqlFRead(r, name, buffer, capacity, key, keyLength, flags);
    }
    if (armed && s.seams.sqlTimerStop) s.seams.sqlTimerStop();
    // The flag describes this read alone, so it is cleared before the result is looked at and set
    // again below only when a row was found with a lock.
    r->rflags &= static_cast<uint8_t>(~RFLAGS_LOCKED);
    s.lockNextRead = false;
    if (result < 0) return sqlResult(result);
    // Changes the caller's key in place. The test uses the mode as remapped above, so an exact
    // read that was turned into SY_GE is padded too.
    if (result > 0 && mode != SY_EQ) fsPadKey(r->ftype, key, r->keylen);
    if (lock && result > 0) {
        r->rflags |= RFLAGS_LOCKED;
        // Each successful locked read adds one, which dropSqlLock takes off again; a read that
        // finds nothing adds none.
        ++r->lokcnt;
    }
    // iost has 16 bits. A row of 40000 bytes stores 32767 there, while the function still answers
    // 40000.
    fileLayer().iost = static_cast<int16_t>(std::min(result, 32767));
    return result;
}

void rememberHandle(int handle) {
    FileLayerState& f = fileLayer();
    // When the table is full the handle is simply not recorded; the open itself still succeeds.
    if (f.openCount < int(sizeof f.openHandles / sizeof f.openHandles[0])) {
        f.openHandles[f.openCount++] = static_cast<int16_t>(handle);
    }
}

void forgetHandle(int handle) {
    FileLayerState& f = fileLayer();
    for (int i = 0; i < f.openCount; ++i) {
        if (f.openHandles[i] == handle) {
            // Fills the gap with the last entry, so the table stays dense but its order is not the
            // order of opening.
            f.openHandles[i] = f.openHandles[--f.openCount];
            return;
        }
    }
}

// An open rcb, opening it on first use; false after a failed open (filerrno set).
bool ready(rcb* r) {
    sysfEnsureSetup();
    // isfd is tested again after the connect because sysfopn itself hands back the handle and
    // leaves isfd at -1; the rcb is usable only once the handle has been stored in it.
    return r->isfd != -1 || (connrcbQuiet(r) >= 0 && r->isfd != -1);
}

}  // namespace

SysfSession& sysfSession() { return tSession; }

// ---- session -------------------------------------------------------------------------------

void sysfSessionStart() {
    SysfSession& s = tSession;
    // The names are heap copies owned by the session. They have to be freed before the assignment
    // below overwrites the pointers.
    for (char*& name : s.driverName) {
        free(name);
        name = nullptr;
    }
    // The seams are bound by the session's host rather than by this layer, so they are carried
    // across the reset; all other fields, the transaction counter included, go back to their
    // defaults.
    const SysfSeams seams = s.seams;
    s = SysfSession{};
    s.seams = seams;
    fsSessionStart();
    s.startedFsi = true;
    fs_finit();
    FileLayerState& files = fileLayer();
    files.hooks = FileHooks{sysfrd, sysfwrt, sysfdel, sysfopn, sysfcls};
    // Gives the interface the address of this thread's own error field, so its later errors land
    // where the kernel reads them.
    fsBindFileErrno(&files.filerrno);
    fsBindInterruptTest(fs_fintr);
    fsBindPendingErrorClear(ERRClearLastError);
}

void sysfEnsureSetup() {
    SysfSession& s = tSession;
    // The interface's session may have ended (and begun again) behind this layer's back.
    const FSIDRIVER* row = fsDriverRow(4);
    // Row 4 serves as the probe for a live driver table. When it is not ZAN-ISAM the whole session
    // state is started afresh, and the row is fetched again because the old pointer belongs to the
    // former table.
    if (!row || !row->name || strcmp(row->name, "ZAN-ISAM") != 0) {
        sysfSessionStart();
        row = fsDriverRow(4);
    }
    if (s.setUp && row->started) return;
    sysfSetup();
}

int sysfSetup() {
    SysfSession& s = tSession;
    // Set before the drivers are tried and kept even if one fails. From then on sysfEnsureSetup
    // repeats the setup only while row 4 is not marked as started.
    s.setUp = true;
    int first = 0;
    // A failing kind does not stop the loop, so the remaining drivers are still connected. Only
    // the first real failure is traced and answered.
    for (int kind : {0, 16, 1, 25, 28, kSortKind, 23}) {
        const int rc = fs_fsetup(kind);
        if (rc == FS_ENODRIVER) {
            trace(kFile(2), "sysfSetup: no driver for kind %d (%d)\n", kind, rc);
        } else if (rc && !first) {
            trace(kFile(1), "sysfSetup: fs_fsetup(%d) failed, %d\n", kind, rc);
            first = rc;
        }
    }
    return first;
}

void sysfSessionEnd() {
    SysfSession& s = tSession;
    // The interface is shut down only if this layer started it. The flags and name pointers are
    // cleared at the end, so a second call finds nothing left to do, and a later file operation
    // goes through setup again.
    if (s.startedFsi) {
        fs_fqt();
        fsSessionEnd();
    }
    for (char*& name : s.driverName) {
        free(name);
        name = nullptr;
    }
    s.startedFsi = false;
    s.setUp = false;
}

// ---- modes ---------------------------------------------------------------------------------

const char* syModeName(int mode) {
    switch (mode) {
        case SY_CURR: return "SY_CURR";
        case SY_NEXT: return "SY_NEXT";
        case SY_PREV: return "SY_PREV";
        case SY_REW: return "SY_REW";
        case SY_EQ: return "SY_EQ";
        case SY_GT: return "SY_GT";
        case SY_LT: return "SY_LT";
        case SY_GE: return "SY_GE";
        case SY_LE: return "SY_LE";
        case SY_BEGIN: return "SY_BEGIN";
        case SYS_ADD: return "SYS_ADD";
        case SY_UPD: return "SY_UPD";
        case SY_WRITE: return "SY_WRITE";
        case SY_NSRT: return "SY_NSRT";
        case SY_REPL: return "SY_REPL";
        case SY_SEQ: return "SY_SEQ";
        default: return "SY_??????";
    }
}

// SY_SEQ reads as "next" here but writes as "insert" in syWriteMode, so the same SY mode must not
// be mapped through the wrong table. SY_CURR and SY_REW have no read form and give -1.
int syReadMode(int mode) {
    switch (mode) {
        case SY_NEXT: case SY_SEQ: return FS_NEXT;
        case SY_PREV: return FS_PREV;
        case SY_EQ: return FS_EQ;
        case SY_GT: return FS_GT;
        case SY_LT: return FS_LT;
        case SY_LE: return FS_LE;
        case SY_GE: case SY_BEGIN: return FS_GE;
        default: return -1;
    }
}

int syWriteMode(int mode) {
    switch (mode) {
        case SY_CURR: return FS_CURR;
        case SYS_ADD: case SY_NSRT: case SY_SEQ: return FS_INSERT;
        case SY_UPD: case SY_REPL: return FS_EQ;
        case SY_WRITE: return FS_FORCE;
        default: return -1;
    }
}

// Deletes accept the current record or an exact key only; the literal 21 counts as the exact-key
// form.
int syDeleteMode(int mode) {
    switch (mode) {
        case SY_CURR: return FS_CURR;
        case SY_EQ: case 21: return FS_EQ;
        default: return -1;
    }
}

// ---- record operations -----------------------------------------------------------------------

int sysfopn(rcb* r) {
    if (!r) return failWith(FS_EARGUMENT);
    SysfSession& s = tSession;
    int rc;
    if (r->ftype == kSortKind) {
        sysfEnsureSetup();
        char desc[16];
        // The key covers the whole sort record: keylen is also passed as the record length, so a
        // keylen of 20 gives "20@1" in a 20-byte record.
        snprintf(desc, sizeof desc, "%d@1", r->keylen);
        rc = -1;
        // Preset to a retryable code so that the first pass gets through the test at the top of
        // the loop. After that, only name clashes and permission errors lead to another name, for
        // at most 100 tries.
        s.lastFsError = FS_EFILEEXISTS;
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (s.lastFsError != FS_EDUPLICATE && s.lastFsError != FS_EPERMISSION &&
                s.lastFsError != FS_EFILEEXISTS) {
                break;
            }
            char* name = sort_filename();
            if (!name) {
                s.lastFsError = FS_EFILEABSENT;
                break;
            }
            // RFLAGS_SORTNAME means the rcb owns its heap-allocated name. A name without the flag
            // belongs to someone else and must not be freed.
            if (r->rflags & RFLAGS_SORTNAME) free(r->rfname);
            r->rfname = name;
            r->rflags |= RFLAGS_SORTNAME;
            rc = fs_fcrt(name, kSortKind, r->keylen, desc, 1, true);
            if (rc == 0) break;
            free(name);
            // Pointer and flag are cleared together, otherwise sysfcls would free the name a
            // second time.
            r->rfname = nullptr;
            r->rflags &= static_cast<uint8_t>(~RFLAGS_SORTNAME);
        }
        if (rc == 0) {
            if (s.seams.holdEvents) s.seams.holdEvents(true);
            rc = fs_fopn(r);
            if (s.seams.holdEvents) s.seams.holdEvents(false);
        }
        if (rc < 0) setFilerrno(s.lastFsError);
    } else if (sqlRouted(r->ftype)) {
        SqlCall call(r, " qgSqlFOpen", "qgSqlFOpen");
        rc = qgSqlFOpen(r, nameOf(r));
        if (rc >= 0) {
            // SQL files have no interface handle. The fixed value 99 stands in for one, so that
            // isfd differs from -1 and the file counts as open.
            r->isfd = 99;
            rc = 99;
        } else {
            r->isfd = -1;
            setFilerrno(rc);
        }
    } else {
        sysfEnsureSetup();
        rc = fs_fopn(r);
        if (rc < 0) setFilerrno(s.lastFsError);
    }
    if (rc < 0 || fileTraceLevel() >= 4) {
        trace(kFile(rc < 0 ? 2 : 4), "sysfopn: ftyp %d, isfd %d, errno/fnl.filerrno %d/%d '%s'\n",
              r->ftype, r->isfd, errno, fileLayer().filerrno, nameOf(r));
    }
    if (rc >= 0) {
        // The open-file table records the handle; the rcb gets it back from there.
        const int handle = r->isfd;
        r->isfd = -1;
        // The shared SQL value 99 and the interface's error handle are kept out of the table,
        // which is meant for handles that sysfcls later removes.
        if (!sqlRouted(r->ftype) && handle != fs_errhandle()) rememberHandle(handle);
        return handle;
    }
    r->isfd = -1;
    // Callers can tell -2 from other failures; every other negative result is folded into -1, with
    // the detail in filerrno.
    return rc == -2 ? -2 : -1;
}

int sysfcls(rcb* r) {
    if (!r) return 0;
    trace(kFile(9), "sysfcls: ftyp %d, isfd %d, rcb %p\n", r->ftype, r->isfd,
          static_cast<void*>(r));
    int rc = 0;
    if (sqlRouted(r->ftype)) {
        SqlCall call(r, " qgSqlFClose", "qgSqlFClose");
        rc = qgSqlFClose(r, nameOf(r));
        r->lokcnt = 0;
        r->rflags &= static_cast<uint8_t>(~RFLAGS_LOCKED);
    } else if (r->isfd != -1) {
        // Done while isfd still holds the handle, since the adapter's close comes next.
        forgetHandle(r->isfd);
        rc = fs_fcls(r);
    }
    // Outside the branches above, so an owned name is released even if the sort file was not open,
    // and only after the close is through with it.
    if (r->ftype == kSortKind && (r->rflags & RFLAGS_SORTNAME)) {
        free(r->rfname);
        r->rfname = nullptr;
        r->rflags &= static_cast<uint8_t>(~RFLAGS_SORTNAME);
    }
    return rc;
}

int sysfrd(rcb* r0, void* buffer, int capacity, void* key, int mode, int lock, int options) {
    if (!r0) return failWith(FS_EARGUMENT);
    rcb* r = altRcb(r0);
    SysfSession& s = tSession;
    if (fileTraceLevel() >= 8) {
        trace(kFile(8), "sysfrd: isfd %d, %s%s:%s\n", r->isfd, syModeName(mode),
              lock ? ", rlokf" : "", keyText(key, r->keylen).c_str());
    }
    monitor(r, lock ? 47 : 8);
    if (s.seams.countRead) s.seams.countRead();
    // Cleared on each read so that the flag, set again below on a lock conflict, describes the
    // latest read only.
    r->rxopts &= static_cast<uint8_t>(~RXOPTS_LOCKEDBYOTHER);
    int result;
    if (sqlRouted(r->ftype)) {
        s.sqlUsed = true;
        if (r->isfd == -1 && connrcbQuiet(r) < 0) return -1;
        result = sqlRead(r, buffer, capacity, static_cast<unsigned char*>(key), mode, lock, options);
    } else {
        if (!buffer || capacity < 0) return failWith(FS_EARGUMENT);
        if (!ready(r)) return -1;
        // The adapter's read has no lock parameter; the request reaches it through this session
        // flag, which is cleared straight after the call whatever the result.
        if (lock) s.lockNextRead = true;
        // For kind 2 the request is cut to the record length when one is set: capacity 4096 with
        // maxrcl 512 reads 512 bytes, and with maxrcl 0 the full 4096.
        const int size = r->ftype == 2 ? std::min<int>(capacity, r->maxrcl ? r->maxrcl : capacity)
                                       : capacity;
        const int m = r->ftype == kSortKind && mode == SY_BEGIN ? SY_GE : mode;
        result = fs_frd(r, buffer, size, key, m, options);
        s.lockNextRead = false;
        if (result < 0) {
            fsFailure(-1);
            // Marks the conflict on the rcb so that a caller can tell a locked record from other
            // failures, which also answer -1.
            if (s.lastFsError == FS_ELOCKED) {
                r->rxopts |= RXOPTS_LOCKEDBYOTHER;
                r->rflags &= static_cast<uint8_t>(~RFLAGS_LOCKED);
            }
            result = -1;
        } else {
            fileLayer().iost = static_cast<int16_t>(std::min(result, 32767));
        }
    }
    if (fileTraceLevel() >= 8) {
        trace(kFile(8), "sysfrd: exit, stat %d%s, errno/fnl.filerrno %d/%d\n", result,
              result == -351 ? "=no row returned" : "", errno, fileLayer().filerrno);
        if (result > 0) {
            trace(kFile(8), "%s\n",
                  recordText(r, buffer, result, fileTraceLevel() >= 9 ? result : 32).c_str());
        }
    }
    return result;
}

int sysfwrt(rcb* r0, const void* record, int length, void* key, int mode) {
    if (!r0) return failWith(FS_EARGUMENT);
    rcb* r = altRcb(r0);
    SysfSession& s = tSession;
    if (fileTraceLevel() >= 8) {
        trace(kFile(8), "sysfwrt: isfd %d, %s, len %d:%s\n", r->isfd, syModeName(mode), length,
              fileTraceLevel() >= 10 ? recordText(r, record, length, length).c_str()
                                     : keyText(key, r->keylen).c_str());
    }
    monitor(r, (r->rflags & RFLAGS_FOUND) ? 49 : 48);
    // sysfrb runs its rollbacks only when this flag is set, so writes to ordinary files have to
    // set it as well as SQL ones. Sort files are left out.
    if (r->ftype != kSortKind) s.sqlUsed = true;
    if (r->ftype == kSortKind && (mode == SYS_ADD || mode == SY_UPD)) mode = SY_WRITE;
    int result;
    if (sqlRouted(r->ftype)) {
        if (r->isfd == -1 && connrcbQuiet(r) < 0) return -1;
        const auto* k = static_cast<const unsigned char*>(key);
        // For SQL files the found flag, not the mode, chooses between update and insert. Only an
        // update depends on an earlier read, so only it goes through the transaction check.
        if (r->rflags & RFLAGS_FOUND) {
            if (!transactionCurrent(r, "sysfwrt")) return -1;
            SqlCall call(r, " qgSqlFUpdate", "qgSqlFUpdate");
            result = qgSqlFUpdate(r, nameOf(r), record, length, k, r->keylen);
        } else {
            // Pads the caller's key in place before the insert uses it.
            fsPadKey(r->ftype, key, r->keylen);
            SqlCall call(r, " qgSqlFInsert", "qgSqlFInsert");
            result = qgSqlFInsert(r, nameOf(r), record, length, k, r->keylen);
        }
        if (result < 0) sqlResult(result);
        // The row's lock entry is dropped after a failed write too.
        dropSqlLock(r);
    } else {
        if (!ready(r)) return -1;
        result = fs_fwrt(r, record, length, key, mode);
        if (result < 0) {
            fsFailure(-1);
        } else {
            fileLayer().iost = 0;
        }
    }
    if (result < 0 || fileTraceLevel() >= 8) {
        trace(kFile(result < 0 ? 2 : 8), "sysfwrt: exit, stat %d, errno/fnl.filerrno %d/%d\n",
              result, errno, fileLayer().filerrno);
    }
    // Success is answered as 0, not as the length the lower layer returned.
    return result < 0 ? -1 : 0;
}

int sysfdel(rcb* r0, void* buffer, void* key, int mode) {
    if (!r0) return failWith(FS_EARGUMENT);
    rcb* r = altRcb(r0);
    // Without a key the record buffer is used instead, which works because a record begins with
    // its key.
    if (!key) key = buffer;
    if (fileTraceLevel() >= 8) {
        trace(kFile(8), "sysfdel: isfd %d, %s:%s\n", r->isfd, syModeName(mode),
              keyText(key, r->keylen).c_str());
    }
    monitor(r, 50);
    int result;
    if (sqlRouted(r->ftype)) {
        if (r->isfd == -1 && connrcbQuiet(r) < 0) return -1;
        if (!transactionCurrent(r, "sysfdel")) return -1;
        SqlCall call(r, " qgSqlFDelete", "qgSqlFDelete");
        result = qgSqlFDelete(r, nameOf(r), static_cast<const unsigned char*>(key), r->keylen);
        if (result < 0) sqlResult(result);
    } else {
        if (!ready(r)) return -1;
        result = fs_fdel(r, key, mode);
        if (result < 0) {
            fsFailure(-1);
        } else {
            fileLayer().iost = 0;
        }
    }
    trace(kFile(result < 0 ? 2 : 8), "sysfdel: exit, stat %d, errno/fnl.filerrno %d/%d\n", result,
          errno, fileLayer().filerrno);
    return result < 0 ? -1 : 0;
}

int sysfunlk(rcb* r) {
    if (!r) return failWith(FS_EARGUMENT);
    if (sqlRouted(r->ftype)) {
        // For SQL files only the rcb's count and flag change; no call goes to the SQL layer.
        dropSqlLock(r);
        return 0;
    }
    if (r->isfd == -1) return 0;
    return fs_funl(r) < 0 ? fsFailure(-1) : 0;
}

int sysfclr(rcb* r, int physical) {
    if (!r) return failWith(FS_EARGUMENT);
    SysfSession& s = tSession;
    s.sqlUsed = true;
    if (sqlRouted(r->ftype)) {
        r->transid = s.transactionCounter;
        SqlCall call(r, " qgSqlFClear", "qgSqlFClear");
        // Null bounds with length 0 ask for the whole table, whereas sysfdelrange passes both
        // bounds to the same function.
        const int rc = qgSqlFClear(r, nameOf(r), nullptr, nullptr, 0);
        return rc < 0 ? sqlResult(rc) : 0;
    }
    sysfEnsureSetup();
    return fs_fclr(r, physical) < 0 ? fsFailure(-1) : 0;
}

int sysfdelrange(rcb* r, const void* low, const void* high) {
    if (!r || !low || !high) return failWith(FS_EARGUMENT);
    if (sqlRouted(r->ftype)) {
        if (r->isfd == -1 && connrcbQuiet(r) < 0) return -1;
        SqlCall call(r, " qgSqlFClear", "qgSqlFClear");
        const int rc = qgSqlFClear(r, nameOf(r), static_cast<const unsigned char*>(low),
                                   static_cast<const unsigned char*>(high), r->keylen);
        // A failed clear is answered: the data I/O layer waits for a lock or reports it.
        return rc < 0 ? sqlResult(rc) : 0;
    }
    if (!ready(r)) return -1;
    if (fs_fdelrange(r, low, high) < 0) return fsFailure(-1);
    fileLayer().iost = 0;
    return 0;
}

int sysfpclr(rcb* r, const char* key, int length) {
    if (!r || !key || length < 0) return failWith(FS_EARGUMENT);
    const int keyLength = r->keylen;
    if (length > keyLength) length = keyLength;
    // Builds the lowest and highest key sharing the given prefix. With keylen 8, key "AB" and
    // length 4, both begin with "AB" and two blanks, followed by four zero bytes in the low key
    // and four 0xFF bytes in the high one. A length of 0 therefore covers every key.
    std::string low(size_t(keyLength), '\0'), high(size_t(keyLength), '\xff');
    const size_t text = strnlen(key, size_t(length));
    memset(low.data(), ' ', size_t(length));
    memcpy(low.data(), key, text);
    memcpy(high.data(), low.data(), size_t(length));
    return sysfdelrange(r, low.data(), high.data());
}

int sysfismod(rcb* r) { return fs_fismod(r); }

int sysfcrt(const char* name, int keyLength, int recordLength, const char* keyDesc) {
    sysfEnsureSetup();
    int kind;
    int keyOrTemp = 0;
    char desc[256];
    if (keyLength >= 0) {
        kind = keyLength ? 0 : 1;
        snprintf(desc, sizeof desc, "%d@1", keyLength);
    } else {
        // Negative lengths carry the kind: -25 creates kind 25 from keyDesc, while -500 divides
        // evenly by 100 and creates kind 26 with the value 5.
        const int code = -keyLength;
        if (code % 100 == 0) {
            kind = 26;
            keyOrTemp = code / 100;
        } else {
            kind = code;
        }
        snprintf(desc, 251, "%s", keyDesc ? keyDesc : "");
    }
    const int rc = fs_fcrt(name, kind, recordLength, desc, keyOrTemp, false);
    if (rc < 0) return fsFailure(-1);
    return 0;
}

int sysfcm() {
    SysfSession& s = tSession;
    monitor(nullptr, 91);
    int rc;
    {
        SqlCall call(nullptr, " commit", "qgSqlFCommit");
        rc = qgSqlFCommit();
    }
    // The file commit runs only if the SQL commit answered exactly 0.
    if (rc == 0) rc = fs_fcm();
    if (rc == 0) s.pendingUpdate = false;  // the unit's updates are committed
    // Advanced even when the commit failed, so rows read before this point no longer pass the
    // transaction check.
    ++s.transactionCounter;
    trace(kSql(7), "sysfcm: Incremented Transaction Counter %ld\n", long(s.transactionCounter));
    s.sqlUsed = false;
    if (fnl* level = currentFnl(); level && level->fcbtp) {
        // The current file number is saved before the walk over the level's files and put back
        // afterwards, followed by setfcb to make that file current again. Files of kinds 16 and 26
        // lose their read flag on the way.
        const int current = level->curfil;
        for (int i = 1; i <= level->nfiles; ++i) {
            FCB* f = fcbAt(i);
            if (f && (f->rcb.ftype == 16 || f->rcb.ftype == 26)) {
                f->rcb.rflags &= static_cast<uint8_t>(~RFLAGS_READ);
            }
        }
        level->curfil = static_cast<uint8_t>(current);
        setfcb();
    }
    monitor(nullptr, 296);
    return rc < 0 ? rc : 0;
}

int sysfrb() {
    SysfSession& s = tSession;
    // With no update pending nothing is rolled back, and the counter stays put, so rows already
    // read remain valid for a checked update.
    if (!s.pendingUpdate) {
        s.sqlUsed = false;
        ERRClearMessage(0);
        return 0;
    }
    monitor(nullptr, 92);
    int rc = 0;
    if (s.sqlUsed) {
        if (s.seams.rollbackMessage) s.seams.rollbackMessage();
        s.sqlUsed = false;
        {
            SqlCall call(nullptr, " rollback", "qgSqlFRollback");
            rc = qgSqlFRollback();
        }
        // The files are rolled back only after the SQL rollback succeeded; otherwise the SQL
        // failure is kept as the result.
        if (rc >= 0) rc = fs_frb();
    }
    s.pendingUpdate = false;  // the unit is rolled back (or its failure ends the session)
    ++s.transactionCounter;
    trace(kSql(7), "sysfrb: Incremented Transaction Counter = %ld\n", long(s.transactionCounter));
    // While the session is already ending, the failure is just returned, since leaving the session
    // again from here would be pointless.
    if (rc < 0 && !s.ending) {
        if (s.seams.rollbackFailed) s.seams.rollbackFailed(s.bus);
        evtReport(EVT_ERROR, 0xC0000001u, 1, "Rollback failure");
        if (s.seams.exitSession) {
            s.seams.exitSession(1);
        } else {
            // Without a bound exit seam this exception leaves the function, so callers must be
            // able to unwind. If a bound seam returns, control falls through and the negative
            // result is answered.
            throw SysfSessionExit{1};
        }
    }
    return rc < 0 ? rc : 0;
}

int sysfXmlName(const rcb* r, XMLWriter* writer) {
    static constexpr char kNameTag[] = "Name";
    if (!r || !writer || !r->rfname || !r->rfname[0]) return -1;
    return XMLWriterText(writer, kNameTag, r->rfname, int(strlen(r->rfname)));
}
