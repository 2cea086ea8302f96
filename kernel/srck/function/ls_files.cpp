// The file loops of a logical screen (ls_files.h).
#include "kernel/srck/function/ls_files.h"

#include "kernel/base/fnl.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/interrupts.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/cycle_places.h"
#include "kernel/srck/function/cycle_seams.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/logic/lgc_seams.h"

using namespace cycle;

namespace {

// Per thread, and reached from outside through cycleBreakLevel; fileNotForCycle compares it with
// each file's key field.
thread_local int tBreakLevel = 0;

// Codes stored in the thread's logicPoint before the debugger is told that a file was skipped or
// the loop was left.
constexpr int kPointSkip = 93;
constexpr int kPointExit = 286;
constexpr int kDebugFileEvent = 7;

// Dereferences the level without a check, so the loops below may run only while a level is
// current.
fnl& lvl() { return *currentFnl(); }

FCB* selectFile(int index) { return cycleSelectFile(index); }

// A file has one access code per display mode, so the same file can be looked up differently as
// the mode changes.
int accessCode(const FCB* fcb) { return fcb->lsmode[displayMode()]; }

// Whether a read's outcome satisfies the access code: 0 wants no such record, 4 and 5 accept
// either outcome, and the others want the record. With code 0, a found record therefore fails the
// condition.
bool conditionFor(int code, bool found) {
    switch (code) {
    case 0: return !found;
    case 4:
    case 5: return true;
    default: return found;
    }
}

void setState(FCB* fcb, uint8_t mask, bool on) {
    if (on) fcb->rcb.rflags |= mask;
    else fcb->rcb.rflags &= uint8_t(~mask);
}
bool state(const FCB* fcb, uint8_t mask) { return (fcb->rcb.rflags & mask) != 0; }

void point(int code) { threadContext().logicPoint = code; }

FCB* runHook(int index, int hook, int code) { return cycleRunHook(index, hook, code); }
bool hasHook(const FCB* fcb, int hook) { return fcb->hooks[hook] > 0; }

// The point is set before the call, so that a break at this event already shows the skip code.
void skipPoint(const FCB* fcb) {
    point(kPointSkip);
    zanDbgCheckBreak(kDebugFileEvent, fcb);
}
void exitPoint(const FCB* fcb) {
    point(kPointExit);
    zanDbgCheckBreak(kDebugFileEvent, fcb);
}

// The return field is kept in the running LS's own words; -1 is used below to mean that nothing
// has chosen one yet.
int retfld() { return lslWord(lsl(), kLslRetField); }
void setRetfld(int v) { setLslWord(lsl(), kLslRetField, v); }

// dioUnlock takes no file, so `fcb` must be the selected one. The locked bit guards the call,
// which makes a second unlockFile on the same file do nothing.
void unlockFile(FCB* fcb) {
    if (state(fcb, kStateLocked)) dioUnlock();
    setState(fcb, kStateLocked, false);
}

bool pagingKeyed(const FCB* fcb) { return (pagingByte(fcb) & 0x80) != 0; }

void setRetryCount(int n) { cycleSetRetryCount(n); }

// A field the user cannot enter: display only.
bool displayOnly(int field) {
    // A field without a spec counts as one the user can enter.
    const FldSpec* f = fieldSpec(field);
    return f && (f->flags[0] & 0x02) != 0;
}

// Reads the current file (locked when `lock`); the read's result.
int readFile(bool lock) {
    // The flag asks for the lock on the next read, so it has to be set right before dioRead.
    if (lock) fileLayer().dioflags |= DIOFLAGS_LOCKNEXT;
    return dioRead(1);
}

// The paging key set-up of a paging-keyed file of access code 0 before its key is built.
void pagingKeySetup(int index, int first, FCB* fcb) {
    // Needed only for a paging-keyed file that expects no record, and not while a row is being
    // inserted.
    if (!pagingKeyed(fcb) || accessCode(fcb) != 0 || bit(kInserting)) return;
    pagFindLast();
    pagSetKey();
    (void)index;
    (void)first;
}

// How a lock wait ended.
enum class Wait { kRead, kGaveUp, kStopped };

// Waits for a record of the current file that another user holds locked and reads it again.
// `lookup`: the screen lookup's first-file rules (mode 0, the first file read with a lock).
// The older record-lock handling: the level's switch, or the session's from its configuration.
bool oldRecordLock() {
    // Either switch is enough. Without a global structure only the level's own bit counts.
    const GlobalStructure* g = threadContext().pGS;
    return bit(kOldRecordLock) || (g && g->mem.switches.v22RecordLock);
}

// Repeats a read that met a lock until it gets through, the user or the logic gives up, or the
// lookup has to stop. `rc` takes each new read's result, and kRead says only that the lock is
// gone: the result may still be "no record".
Wait waitForLock(int index, int first, bool lookupFirst, int* rc) {
    fnl& f = lvl();
    int retries = 0;
    while (*rc < 0 && fileLayer().filerrno == FS_ELOCKED) {
        FCB* fcb = f.fcbp;
        if (!oldRecordLock()) {
            // Cleared before the lock logic runs, so that whatever is set afterwards is that
            // logic's own answer; -1 likewise shows whether it chose a return field.
            setBit(kRetryRead, false);
            setBit(kSuppressRetry, false);
            setRetfld(-1);
            fcb = runHook(index, kHookLock, 57);
            // If the logic asked for a retry, both stopping branches are skipped and the wait
            // below goes ahead.
            if (!bit(kRetryRead)) {
                const Lscb* cb = lsSpec();
                if (lookupFirst && (!displayOnly(f.curfld) || bit(kPaging))) {
                    // Return fields are stored one below the field meant: a key field of 5 gives
                    // 4.
                    if (retfld() == -1) setRetfld(fcb->keyfld - 1);
                    setBit(kDeselect);
                    if (bit(kPaging)) {
                        setBit(kCrtBit0);
                        setRetfld(lsFirstField(cb) - 1);
                        fnkStackClear();
                        setBit(kHeaderPending);
                    }
                    return Wait::kStopped;
                }
                if (bit(kPaging) && bit(kSysPass)) {
                    // Files read earlier in this pass must not stay locked while the user goes
                    // back. Unlocking them moves the selection, so the waiting file is selected
                    // again afterwards.
                    for (int i = first; i < index; ++i) unlockFile(selectFile(i));
                    selectFile(index);
                    setRetfld(lsFirstField(cb) - 1);
                    setBit(kDeselect);
                    return Wait::kStopped;
                }
            }
        }
        // Giving up leaves the locked result in `rc`, from which the callers go on to
        // lockedGiveUp.
        if (bit(kSuppressRetry)) return Wait::kGaveUp;
        if (!cycleLockWait(fcb)) return Wait::kGaveUp;
        // A stop or an interrupt request ends the wait here, where the lock-wait routine of a bus
        // session would repeat it for ever.
        intchk();
        // Counts from 1 for the first retry and is published before the read, so logic sees the
        // number of the attempt.
        setRetryCount(++retries);
        if (!bit(kNoScreen) && !guiClientActive()) setBit(kScreenWritten);
        setBit(kLockRead);
        setBit(kErrorBit, false);
        *rc = readFile(true);
    }
    return Wait::kRead;
}

// A record that stayed locked: the cursor goes back to the file's return field.
void lockedGiveUp(FCB* fcb) {
    // A return field already chosen by the lock logic is kept; only 0 or less is replaced by the
    // file's own.
    if (retfld() <= 0) setRetfld(fcb->retfld - 1);
    setState(fcb, kStateMet, false);
    setBit(kErrorBit);
    // Set again here so that whoever looks at the error afterwards still finds the lock as the
    // reason.
    fileLayer().filerrno = FS_ELOCKED;
}

// A half-open range of file numbers: `end` is one past the last file, and a `first` of 0 means
// that there are none, which the loops test with `i &&`.
struct LsRange {
    int first = 0, end = 0;
};
LsRange lsFiles() {
    LsRange r;
    currentLsFiles(&r.first, &r.end);
    return r;
}

// Restores the level's record length when the lookup ends.
struct RecordLength {
    int16_t saved = 0;
    // Sets the 16-bit length at byte 2 of the record buffer to zero for the duration of the
    // lookup. Restoring it in the destructor covers each way out of the loop.
    RecordLength() {
        FileLayerState& s = fileLayer();
        if (s.rcdbuf) {
            memcpy(&saved, s.rcdbuf + 2, 2);
            const int16_t zero = 0;
            memcpy(s.rcdbuf + 2, &zero, 2);
        }
    }
    ~RecordLength() {
        FileLayerState& s = fileLayer();
        if (s.rcdbuf) memcpy(s.rcdbuf + 2, &saved, 2);
    }
};

}  // namespace

int& cycleBreakLevel() { return tBreakLevel; }

// Makes a file current by number and returns its control block, which can be null: the loops check
// it before use. The number is stored in one byte, so it must stay below 256.
FCB* cycleSelectFile(int index) {
    fnl& f = lvl();
    f.curfil = uint8_t(index);
    setfcb();
    return f.fcbp;
}

// Runs a file's logic block, if it has one, under the given logic point. Logic may select another
// file, so the file is selected again and callers must go on with the returned pointer.
FCB* cycleRunHook(int index, int hook, int code) {
    FCB* fcb = lvl().fcbp;
    if (!fcb || fcb->hooks[hook] <= 0) return fcb;
    point(code);
    logicEvent(fcb->hooks[hook]);
    return cycleSelectFile(index);
}

// Returns zero when the wait was abandoned, which waitForLock takes as giving up. A session seam
// replaces the usual message when one is installed.
int cycleLockWait(FCB* fcb) {
    const SysfSeams& seams = sysfSession().seams;
    // The record-locked message for the file while the wait lasts.
    if (seams.lockWait) return seams.lockWait(&fcb->rcb, 0);
    return ERRLockWait(reinterpret_cast<const ZMStr*>(fcb->fname), 0);
}

void cycleSetRetryCount(int n) {
    if (ZMNum* v = sysVarNum(SV_RETRYCOUNT)) itoN(n, v);
}

// Without a screen, only the files tied to the running break level take part: at level 2, a file
// with key field 2 gives 0 and one with key field 0 gives 1. With a screen each file takes part.
int fileNotForCycle() {
    const fnl* f = currentFnl();
    if (!f || !f->fcbp || !fnlBit(*f, kNoScreen)) return 0;
    return f->fcbp->keyfld != tBreakLevel ? 1 : 0;
}

// Turns the kFound bit of the latest read into the file's found and met states, then runs the
// matching logic. The caller must have set kFound and selected the file; since logic can set the
// deselect bits, the caller tests them afterwards.
void afterRead() {
    fnl& f = lvl();
    FCB* fcb = f.fcbp;
    if (!fcb) return;
    const int index = f.curfil;
    const bool found = bit(kFound);
    setState(fcb, kStateFound, found);
    const bool met = conditionFor(accessCode(fcb), found);
    setState(fcb, kStateMet, met);
    if (met) runHook(index, kHookAfterRead, 53);
    else runHook(index, kHookConditionFailed, 52);
}

// Looks up the files of the LS in order. Mode 0 takes those keyed by the current field and treats
// a failed condition as an input error; other modes take those keyed by a later field than `fld`
// and only run the failed-condition logic.
void lookupLoop(int mode, int fld) {
    fnl& f = lvl();
    // Created before dioInitRecBuf so that the length it keeps is the one from before the lookup.
    const RecordLength length;
    dioInitRecBuf();
    setBit(kErrorBit, false);
    setBit(kDeselect, false);
    const LsRange r = lsFiles();
    int firstLocked = 0;
    for (int i = r.first; i && i < r.end; ++i) {
        FCB* fcb = selectFile(i);
        if (!fcb || accessCode(fcb) == kAccessNone) continue;
        // Cleared for each file: deselecting one file skips only that file, while kDeselect ends
        // the whole loop.
        setBit(kFileDeselect, false);
        if (mode == 0) {
            if (fcb->keyfld != f.curfld) continue;
        } else if (fcb->keyfld <= fld || (bit(kSysPass) && (pagingByte(fcb) & 0x01))) {
            continue;
        }
        monitorFileEvent(0);
        fcb = runHook(i, kHookBeforeRead, 51);
        // The logic before the read turned this file down, so nothing has been read or locked for
        // it yet.
        if (bit(kFileDeselect)) {
            setState(fcb, kStateMet, false);
            skipPoint(fcb);
            continue;
        }
        if (bit(kDeselect)) {
            exitPoint(fcb);
            break;
        }
        pagingKeySetup(i, r.first, fcb);
        dioMakeKey();
        const int code = accessCode(fcb);
        bool found = false;
        // A file without a key is not read: its condition counts as met and the after-read logic
        // runs at once.
        if (fcb->rcb.ropts & ROPTS_NOKEY) {
            setState(fcb, kStateMet, true);
            fcb = runHook(i, kHookAfterRead, 53);
        } else {
            setBit(kRead, false);
            if (pagingKeyed(fcb) && i != r.first && fcb->lsmode[0] != 3) dioReadTwin();
            // No lock is taken for access code 3, nor for an SQL file of code 0, where the read
            // only checks that the record does not exist.
            const bool lock = code != 3 && !(isSqlKind(fcb->rcb.ftype) && code == 0);
            if (lock) {
                // Remembers the first file read with a lock, because only that one may send the
                // cursor back to its key field when the record is in use.
                if (mode == 0 && !firstLocked) firstLocked = i;
                setRetryCount(0);
            }
            int rc = readFile(lock);
            const Wait w = waitForLock(i, r.first, mode == 0 && i == firstLocked, &rc);
            // The wait can run logic and select other files, so the pointer from before it must
            // not be used further.
            fcb = selectFile(i);
            if (w == Wait::kStopped) {
                monitorFileEvent(1);
                break;
            }
            if (rc < 0 && fileLayer().filerrno == FS_ELOCKED) {
                lockedGiveUp(fcb);
                monitorFileEvent(1);
                break;
            }
            if (retfld() == -1) setRetfld(f.curfld);
            setBit(kRead);
            found = rc >= 0;
            setState(fcb, kStateFound, found);
            setState(fcb, kStateMet, conditionFor(code, found));
            // A record that fails its condition will not be written, so its lock is released at
            // once.
            if (!state(fcb, kStateMet)) unlockFile(fcb);
            if ((code == 0 || code == 4 || code == 5) && (pagingByte(fcb) & 0x02)) {
                // This paging bit works once: it is cleared, and the condition is turned off for
                // this pass.
                fcb->pagcode = int16_t(fcb->pagcode & ~0x02);
                setState(fcb, kStateMet, false);
            }
            // Outside mode 0, a failed condition still reaches the hook; in mode 1 it is no error,
            // and a found record is unpacked first.
            if (state(fcb, kStateMet) || mode == 1) {
                if (found) {
                    dioDblock();
                    setBit(kErrorBit, false);
                }
                fcb = runHook(i, state(fcb, kStateMet) ? kHookAfterRead : kHookConditionFailed,
                              state(fcb, kStateMet) ? 53 : 52);
            } else {
                // The condition failed in the screen lookup: the cursor goes back.
                if (found && fcb->retfld > fcb->keyfld) dioDblock();
                else if (bit(kPaging) && bit(kHeaderPending) && fcb->retfld <= fcb->keyfld) setBit(kCrtBit0);
                setRetfld(fcb->retfld - 1);
                fcb = runHook(i, kHookConditionFailed, 52);
                // The failed-condition logic can still excuse the file, in which case the lookup
                // goes on without an error.
                if (bit(kFileDeselect)) {
                    setState(fcb, kStateMet, false);
                    unlockFile(fcb);
                    skipPoint(fcb);
                    continue;
                }
                if (bit(kDeselect)) break;
                if (code == 0) fileLayer().filerrno = FS_EDUPLICATE;
                const int filerrno = fileLayer().filerrno;
                // Message 56 is for a record that exists but should not, as with code 0; 55 is for
                // one that is missing. The error number is saved around the call so that the
                // message cannot change it.
                ERRFunctionError(found ? 56 : 55);
                fileLayer().filerrno = filerrno;
                break;
            }
        }
        // Logic after the read can also end the lookup; this file then loses its met state and
        // both of its locks before the loop stops.
        if (bit(kDeselect)) {
            setState(fcb, kStateMet, false);
            unlockFile(fcb);
            dioUnlockTwin();
            monitorFileEvent(1);
            break;
        }
        if (bit(kFileDeselect)) {
            setState(fcb, kStateMet, false);
            unlockFile(fcb);
            dioUnlockTwin();
            skipPoint(fcb);
        }
    }
}

// Reads the files that belong to the record in hand, from `first` up to but not including `end`.
// It returns early on a deselect or a lock that did not clear. `nolock` makes all its reads plain
// ones.
void cycleRead(int first, int end, int nolock) {
    fnl& f = lvl();
    setBit(kErrorBit, false);
    setBit(kDeselect, false);
    f.curfil = uint8_t(first);
    // The first file has already been read by the caller, so only its states and logic are handled
    // here, from the kFound bit as it stands.
    if (first != 0 && (bit(kNoScreen) || bit(kUpdateLs))) {
        selectFile(first);
        if (f.fcbp && !fileNotForCycle()) {
            afterRead();
            if (bit(kDeselect)) return;
        }
    }
    // With files 3 to 5 and an `end` of 6, the loop normally reads 4 and 5; with the bit set it
    // starts at 3.
    const int start = bit(kLsSearchFromFirst) ? first : first + 1;
    for (int i = start; i && i < end; ++i) {
        FCB* fcb = selectFile(i);
        if (!fcb || accessCode(fcb) == kAccessNone) continue;
        if (bit(kSysPass) && (pagingByte(fcb) & 0x01)) continue;
        if (fileNotForCycle()) continue;
        const int code = accessCode(fcb);
        monitorFileEvent(0);
        setBit(kFileDeselect, false);
        // Cleared before the logic runs, so a count left over from the previous file cannot stand
        // in for this file's read.
        setBit(kCountFound, false);
        fcb = runHook(i, kHookBeforeRead, 51);
        if (bit(kFileDeselect)) {
            setState(fcb, kStateMet, false);
            unlockFile(fcb);
            skipPoint(fcb);
            continue;
        }
        if (bit(kDeselect)) {
            exitPoint(fcb);
            return;
        }
        pagingKeySetup(i, first, fcb);
        if (fcb->rcb.ropts & ROPTS_NOKEY) {
            setState(fcb, kStateMet, true);
            fcb = runHook(i, kHookAfterRead, 53);
        } else {
            dioMakeKey();
            // The secondary files of a paging-keyed group get a refreshed key and a twin read
            // ahead of their own read.
            if (pagingKeyed(fcb) && i != first) {
                pagRefreshKey();
                dioReadTwin();
            }
            // A read may be skipped only if no logic would look at the record's fields.
            const bool noLogic = !hasHook(fcb, kHookAfterRead) && !hasHook(fcb, kHookConditionFailed);
            // Here the outcome is taken as known, "no record" for code 0 and "found" for a counted
            // record of code 2, and the read is saved.
            if (code == 0 && bit(kNoScreen) && bit(kCountUnread) && noLogic) {
                setBit(kFound, false);
            } else if (code == 2 && bit(kCountFound) && noLogic) {
                setBit(kFound, true);
                setBit(kCountFound, false);
            } else {
                const bool lock = !nolock && code != 3 && !(isSqlKind(fcb->rcb.ftype) && code == 0);
                int rc = readFile(lock);
                const Wait w = waitForLock(i, first, false, &rc);
                fcb = selectFile(i);
                if (w == Wait::kStopped) return;
                if (rc < 0 && fileLayer().filerrno == FS_ELOCKED) {
                    lockedGiveUp(fcb);
                    return;
                }
                // Must be set before afterRead, which takes the outcome from this bit and not from
                // `rc`.
                setBit(kFound, rc >= 0);
                if (rc >= 0) dioDblock();
            }
            afterRead();
            // afterRead ran logic, so the file is selected again before its states are changed
            // below.
            fcb = selectFile(i);
        }
        if (bit(kDeselect)) return;
        if (bit(kFileDeselect)) {
            setState(fcb, kStateMet, false);
            unlockFile(fcb);
            skipPoint(fcb);
        }
    }
}

// Works in two passes over the LS. The first writes or deletes the files whose condition is met;
// the second releases locks still held on files that are not met, so those stay in place until the
// writes are done.
void writeAll() {
    fnl& f = lvl();
    const LsRange r = lsFiles();
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = r.first; i && i < r.end; ++i) {
            FCB* fcb = selectFile(i);
            if (!fcb || accessCode(fcb) == kAccessNone || fileNotForCycle()) continue;
            if (pass == 0 && state(fcb, kStateMet)) {
                monitorFileEvent(0);
                // Cleared before the logic so that a delete request can come only from this file's
                // own before-write logic.
                setBit(kRecordForDelete, false);
                setBit(kFileDeselect, false);
                fcb = runHook(i, kHookBeforeWrite, 54);
                if (bit(kFileDeselect)) {
                    setState(fcb, kStateMet, false);
                    unlockFile(fcb);
                    point(kPointSkip);
                }
                const int code = accessCode(fcb);
                if (state(fcb, kStateMet) && code != 3) {
                    int rc = 0;
                    // Code 2 deletes; codes 5 and 6 delete only if the logic asked for it and
                    // otherwise write. A paging-keyed file is renumbered instead of having one
                    // record deleted, and a record that was not found needs no delete.
                    if (code == 2 || ((code == 5 || code == 6) && bit(kRecordForDelete))) {
                        if (pagingKeyed(fcb)) pagRenumber();
                        else if (state(fcb, kStateFound)) rc = dioDelete(0);
                    } else {
                        rc = dioWrite();
                    }
                    // Notes that there is something to commit. `rc` is still 0 when nothing had to
                    // be deleted, so the mark is set then too.
                    if (rc >= 0) sysfSession().pendingUpdate = true;
                    fcb = selectFile(i);
                }
                // Cleared once handled, so that another writeAll without a new read does not write
                // the same record twice.
                setState(fcb, kStateMet, false);
                unlockFile(fcb);
                if ((!bit(kPaging) || (pagingKeyed(fcb) && i != r.first)) && fcb->lsmode[0] != 3) dioUnlockTwin();
                monitorFileEvent(1);
            } else if (pass == 1 && !state(fcb, kStateMet) && state(fcb, kStateLocked)) {
                unlockFile(fcb);
            }
        }
    }
    (void)f;
}

// Clears the fields of each file of the LS whatever its access code, and leaves the last one
// selected.
void clearAllFiles() {
    const LsRange r = lsFiles();
    for (int i = r.first; i && i < r.end; ++i)
        if (selectFile(i)) dioClearFields();
}
