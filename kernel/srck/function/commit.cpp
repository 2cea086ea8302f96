// Commit points and rollback (kernel/srck/function/commit.h).
#include "kernel/srck/function/commit.h"

#include <string.h>

#include <string>

#include "kernel/base/containers.h"
#include "kernel/base/fnl.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fsi.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// Trace levels: the commit and rollback traces are the recovery area's, the cursor records the
// SQL file interface's.
constexpr int kTraceLink = TR_AREA_RECOVERY * 16 + 2;
// A trace level is built as the area times 16 plus the level within it, so the low four bits hold
// the level.
constexpr int kTraceCheck = TR_AREA_RECOVERY * 16 + 3;
constexpr int kTraceRoll = TR_AREA_RECOVERY * 16 + 1;
constexpr int kTraceCursor = TR_AREA_SQL * 16 + 15;

// Indexed by the commit point's number, so the order must follow the CP_ constants. A point added
// without a name would leave a null entry at the end.
constexpr const char* kPointNames[kCommitPoints] = {
    "ENDFUNCT", "ITER_LSRU", "EXIT_LSRU", "CRTIN",    "END_RU",   "END_S",    "LRU_ITER",
    "LSU_ITER", "LS_ITER",   "LRU_EXIT",  "LSU_EXIT", "LS_EXIT",  "CRT_CONT", "CRT_DELC",
    "CRT_MOR",  "CRT_UMSG",  "CRT_FPWD",  "CRT_QPT",  "GEN"};

// The points enabled when a session starts.
constexpr int kEnabledAtStart[] = {CP_END_RU, CP_END_S, CP_LS_ITER, CP_LRU_EXIT, CP_LSU_EXIT, CP_GEN};

// The errors that demand a rollback whatever the session's rollback mode.
bool rollbackError(int error) {
    switch (error) {
        case 210: case 224: case 225: case 226: case 656: case 657:
        case 830: case 831: case 832: case 833: case 834: case 835: case 836: case 838: case 839:
            return true;
        default:
            return false;
    }
}

constexpr int kFileSpaceError = 10008;  // FS_EFILESPACE: the file system ran out of space

// The LS level record's commit members (the screen levels own the record's layout; these bytes
// of its tail are the commit counter and the paging cycle's commit bytes).
constexpr int kLslDisplayMode = lsloff::kDmode;
constexpr int kLslCommitCount = lsloff::kCommitcnt;
constexpr int kLslPagingHold = lsloff::kPagingHold;
constexpr int kLslCommitNotify = lsloff::kCommitNotify;
constexpr int kLslCommitted = lsloff::kCommitted;

const unsigned char* bytesOf(const LSL* lsl) { return reinterpret_cast<const unsigned char*>(lsl); }
unsigned char* bytesOf(LSL* lsl) { return reinterpret_cast<unsigned char*>(lsl); }

// Null while the thread has no global structure. bit, putBit and currentLsl build on this and then
// answer false, do nothing or return null, so their callers need no test of their own.
fnl* level() {
    ThreadContext& tc = threadContext();
    return tc.pGS ? &tc.pGS->fnl : nullptr;
}
LSL* currentLsl() {
    fnl* f = level();
    return f ? static_cast<LSL*>(f->lsl) : nullptr;
}
bool bit(int n) {
    const fnl* f = level();
    return f && fnlBit(*f, n);
}
void putBit(int n, bool on) {
    if (fnl* f = level()) fnlSetBit(*f, n, on);
}
// Counted one higher than fnLevel because a commitfn of 0 stands for no owning function.
int fnLevel1() { return fnLevel(0) + 1; }
int curLs() {
    const LSL* l = currentLsl();
    return l ? l->curls : 0;
}

bool busSession() {
    const GlobalStructure* gs = threadContext().pGS;
    return (gs && gs->busSession) || isBusMode();
}

std::string text(const ZMStr* s) { return s ? std::string(strText(s), size_t(strLength(s))) : std::string(); }
std::string trimmed(const ZMStr* s) {
    std::string t = text(s);
    const size_t end = t.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : t.substr(0, end + 1);
}

// The value of the LS's commit interval variable as an integer. The chain's first word names a
// system variable (a computed one with bit 31 set) or a data-area variable; the element of a
// subscripted chain is taken as its array's first.
int intervalValue(uint32_t ref) {
    // Bit 31 is masked off before the lookup, so 0x80000012 reads slot 0x12. A variable without a
    // slot gives interval 0, which a commit count of 0 already reaches.
    const unsigned char* value = varslot(ref & 0x7FFFFFFFu);
    return value ? Ntoi(reinterpret_cast<const ZMNum*>(value)) : 0;
}

// Selects the current LS's first file.
void selectFirstLsFile() {
    int first = 0, end = 0;
    currentLsFiles(&first, &end);
    fnl* f = level();
    // An LS without files leaves the current file as it was.
    if (!f || first <= 0) return;
    f->curfil = static_cast<uint8_t>(first);
    setfcb();
}

// Counterpart of the push in comLsStart: the LS that owned the unit before becomes the owner
// again. An empty stack or a stored 0 means there was none, and the owning function level is
// cleared with it.
void popLsStack(ComState& cs) {
    int32_t popped = 0;
    if (!cs.lsStack.empty()) {
        popped = cs.lsStack.back();
        cs.lsStack.pop_back();
    }
    cs.commitls = popped;
    if (popped == 0) cs.commitfn = 0;
}

}  // namespace

// The state belongs to the thread, so every function level on it shares one owner, one stack and
// one record.
ComState& comState() { return threadContext().commit; }

// ---- the LS level record's members -------------------------------------------------------------

int32_t lslCommitCount(const LSL* lsl) {
    if (!lsl) return 0;
    int32_t v;
    // Copied bytewise because the counter is addressed by its offset in the record, not through a
    // typed member.
    memcpy(&v, bytesOf(lsl) + kLslCommitCount, sizeof v);
    return v;
}
void setLslCommitCount(LSL* lsl, int32_t count) {
    if (lsl) memcpy(bytesOf(lsl) + kLslCommitCount, &count, sizeof count);
}
uint8_t lslDisplayMode(const LSL* lsl) { return lsl ? bytesOf(lsl)[kLslDisplayMode] : 0; }
bool lslPagingHold(const LSL* lsl) { return lsl && bytesOf(lsl)[kLslPagingHold] != 0; }
bool lslCommitNotify(const LSL* lsl) { return lsl && bytesOf(lsl)[kLslCommitNotify] != 0; }
void setLslCommitted(LSL* lsl) {
    if (lsl) bytesOf(lsl)[kLslCommitted] = 1;
}
bool lslCommitted(const LSL* lsl) { return lsl && bytesOf(lsl)[kLslCommitted] != 0; }

// ---- records -------------------------------------------------------------------------------------

const char* comPointText(int point) { return point >= 0 && point < kCommitPoints ? kPointNames[point] : "??"; }

const char* comPointName(const ComCursor* record) {
    // A point of -1 marks a record not made at a commit point, as comInitCursor and comLsStart
    // leave it.
    if (!record || record->pCommitPt == -1) return "none";
    return comPointText(record->pCommitPt);
}

void comInitCursor(ComCursor* record) {
    if (!record) return;
    record->m_nCommitfn = record->m_nCurrentFnLevel = record->m_nCommitls = record->m_nCurLS = 0;
    record->pCommitPt = -1;
    ZMStrAssignN(record->pFunc.get(), "", 0);
}

// Snapshots who owns the open unit and where the session stands. comCopyCursor later hands this
// snapshot to a cursor's record.
void comMark(ComCursor* record, int point) {
    if (!record) return;
    const ComState& cs = comState();
    record->m_nCommitfn = cs.commitfn;
    record->m_nCurrentFnLevel = fnLevel1();
    record->m_nCommitls = cs.commitls;
    // Without an LS record the previous LS number stays in the snapshot.
    if (const LSL* l = currentLsl()) record->m_nCurLS = l->curls;
    record->pCommitPt = point;
    const fnl* f = level();
    const ZMStr* name = f ? f->cfunp : nullptr;
    // The function name is cut to 32 characters, and a missing name is stored as empty.
    const int length = name ? (strLength(name) < 32 ? strLength(name) : 32) : 0;
    ZMStrAssignN(record->pFunc.get(), name ? strText(name) : "", length);
}

void comTraceCursor(const ComCursor* record, const void* cursor, int open) {
    if (!record) return;
    trace(kTraceCursor, "comTraceCursor: Cursor(C%p) pState[%s]\n", cursor, open ? "Open" : "Close");
    trace(kTraceCursor, "m_nCommitfn[%d]\n", record->m_nCommitfn);
    trace(kTraceCursor, "m_nCurrentFnLevel[%d]\n", record->m_nCurrentFnLevel);
    trace(kTraceCursor, "m_nCommitls[%d]\n", record->m_nCommitls);
    trace(kTraceCursor, "m_nCurLS[%d]\n", record->m_nCurLS);
    trace(kTraceCursor, "pFunc[%.*s]\n", strLength(record->pFunc.get()), strText(record->pFunc.get()));
    trace(kTraceCursor, "pCommitPt[%s]\n", comPointName(record));
}

void comCopyCursor(ComCursor* cursorRecord, const void* cursor, int open) {
    if (!cursorRecord) return;
    *cursorRecord = comState().record;
    comTraceCursor(cursorRecord, cursor, open);
}

// ---- session -------------------------------------------------------------------------------------

void comInitPoints() {
    // Every switch is cleared first, so points enabled earlier on this thread do not carry over
    // into a new session.
    ComState& cs = comState();
    for (int32_t& e : cs.enabled) e = 0;
    for (int p : kEnabledAtStart) cs.enabled[p] = 1;
}

void comInitSession(GlobalStructure* gs) {
    ComState& cs = comState();
    cs.commitls = cs.commitfn = 0;
    cs.lsStack.clear();
    cs.pagingShiftMark = cs.pagingCommitMark = 0;
    comInitCursor(&cs.record);
    comInitPoints();
    if (gs) {
        fnlSetBit(gs->fnl, SB_TXN_ROLLBACK,
                  getConfigBool("kalvo.virtualMachine.database.default.enableTxnRollback") == 1);
    }
}

// A unit is open as long as some LS owns it; commitls 0 means none.
int comPending() { return comState().commitls != 0 ? 1 : 0; }

int comInRfunct() {
    const std::string current = trimmed(sysVarStr(SV_FUNCT));
    const std::string rollback = trimmed(sysVarStr(SV_RFUNCT));
    // A configured rollback function replaces the built-in names: with SV_RFUNCT set to another
    // name, running "@RFUNCT" answers 0.
    if (!rollback.empty()) return current == rollback ? 1 : 0;
    return current == "@RFUNCT" || current == "@RFUNCTU" ? 1 : 0;
}

// ---- commit and rollback ---------------------------------------------------------------------------

int comDoCommit(int) {
    // Suppression answers 0, the same as success, so the caller carries on as after a commit
    // although nothing was committed.
    if (bit(SB_COMMITS_SUPPRESSED)) return 0;
    LSL* l = currentLsl();
    const bool paging = bit(SB_PAGING) && l;
    // A paging LS in mode 2 that holds its input keeps its unit open.
    if (paging && lslDisplayMode(l) == 2 && lslPagingHold(l)) return 0;
    const int result = pfSysfcm();
    // The LS is told about the commit only after it succeeded; a failed commit leaves both the
    // record and the bit untouched.
    if (result == 0 && paging && lslCommitNotify(l)) {
        setLslCommitted(l);
        putBit(SB_LAST_RECORD_KNOWN, false);
    }
    return result;
}

int comDoRollback() {
    if (bit(SB_COMMITS_SUPPRESSED)) return 0;
    LSL* l = currentLsl();
    const int result = pfSysfrb();
    // Unlike comDoCommit, the LS is marked whatever the rollback answered.
    if (bit(SB_PAGING) && l && lslCommitNotify(l)) {
        setLslCommitted(l);
        putBit(SB_LAST_RECORD_KNOWN, false);
    }
    return result;
}

// Prepares the link to the rollback function by writing its name to SV_LFUNCT; the jump, when
// asked for, ends the running function so that the link can take effect.
void lkrfun(bool jump, bool rollback) {
    ComState& cs = comState();
    trace(kTraceLink, "lkrfun: commitls %d, %s\n", cs.commitls,
          rollback ? "rollback & linking to @RFUNCT" : "no action");
    putBit(SB_INTERRUPT_PENDING, false);
    pfSqlTimerStop();
    // Callers that have already tried the rollback, such as the cancel path of comcheck, pass
    // false so that it is not run twice.
    if (rollback) {
        pfSysfrb();
        setLslCommitCount(currentLsl(), 0);
    }
    if (bit(SB_NO_FUNCTION_YET)) {
        // Nothing has run yet that a rollback function could mend.
        zanxit(1);
    }
    // Inside the rollback function itself the target stays empty, which clears SV_LFUNCT and keeps
    // that function from linking to itself again.
    std::string target;
    if (!comInRfunct()) {
        target = trimmed(sysVarStr(SV_RFUNCT));
        if (target.empty()) target = busSession() ? "@RFUNCTU" : "@RFUNCT";
    }
    if (ZMStr* next = sysVarStr(SV_LFUNCT)) ZMStrAssignN(next, target.data(), int(target.size()));
    if (jump) levelJump(LevelJump::kFunctionExit, 2);
}

// Decides whether a unit ends at this point. The general points (end of function, LS iteration, LS
// exit) are first mapped to a specific one whose switch counts; then the unit is committed, or
// rolled back on cancel. The answer is 1 when comDoCommit succeeded, else 0.
int comcheck(int point) {
    ComState& cs = comState();
    int enabled = point >= 0 && point < kCommitPoints ? cs.enabled[point] : 0;
    // Taken before the switch below changes the owner, so the record keeps the owner as it was on
    // arrival; its point is replaced by the effective one later.
    comMark(&cs.record, point);
    int effective = point;
    const bool screen = !bit(SB_NO_SCREEN);
    const bool spcom = bit(SB_COMMITS_SUPPRESSED);
    const int ls = curLs();
    // The current LS may end the unit if it is the owner or lies outside it, in the same function
    // level. With commitls 2, LS 1 and LS 2 qualify, while LS 3, nested inside the unit, does not.
    const bool owned = !spcom && cs.commitls >= ls && cs.commitfn == fnLevel1();
    LSL* l = currentLsl();
    switch (point) {
        case CP_ENDFUNCT:
            enabled = 0;
            // A called function at level 2 does not end a unit opened at level 1, but with no unit
            // open the end of function still follows its switch.
            if (cs.commitfn == fnLevel1() || (cs.commitls == 0 && cs.commitfn == 0)) {
                cs.commitls = cs.commitfn = 0;
                effective = screen ? CP_END_S : CP_END_RU;
                enabled = cs.enabled[effective];
            }
            break;
        case CP_ITER_LSRU:
            enabled = 0;
            if (owned) {
                effective = !screen ? CP_LRU_ITER : bit(SB_UPDATE_LS) ? CP_LSU_ITER : CP_LS_ITER;
                enabled = cs.enabled[effective];
                // If the iteration point is switched off, the LS's interval variable can still
                // cause a commit: with interval 100 the count must reach 100, after which it
                // starts again from 0.
                const uint32_t interval = lsCommitIntervalRef();
                if (!enabled && interval != 0) {
                    const int every = intervalValue(interval);
                    // This moves the current file to the LS's first one even when the count turns
                    // out too low for a commit.
                    selectFirstLsFile();
                    if (lslCommitCount(l) >= every) enabled = 1;
                }
            }
            break;
        case CP_EXIT_LSRU:
            enabled = 0;
            if (owned) {
                cs.commitls = 0;
                // A nested LS with an interval hands the unit back to the owner it saved: if LS 2
                // took over from LS 1, commitls becomes 1 again. Otherwise the unit has no owner
                // from here on.
                if (lsCommitIntervalRef() != 0 && ls > 1) {
                    putBit(SB_COMMIT_LS, false);
                    popLsStack(cs);
                } else {
                    cs.commitfn = 0;
                }
                effective = !screen ? CP_LRU_EXIT : bit(SB_UPDATE_LS) ? CP_LSU_EXIT : CP_LS_EXIT;
                enabled = cs.enabled[effective];
            }
            break;
        case CP_GEN:
            // A general commit must not split a unit that an LS still owns.
            if (cs.commitls != 0) enabled = 0;
            break;
        default:
            break;
    }
    // Cursors that copy the record now see the specific point, for example LS_ITER instead of
    // ITER_LSRU.
    cs.record.pCommitPt = effective;
    const char* how = spcom ? (enabled ? " COMMIT SUPPRESSED" : ", _spcom ON") : enabled ? " COMMITTING" : "";
    trace(kTraceCheck, "comcheck: point %d (%s)%s, fnl.lsl->curls %d, commitls %d\n", effective,
          comPointText(effective), how, ls, cs.commitls);
    if (!enabled) return 0;
    // Reset before the outcome is known, so the next interval counts from 0 after a rollback as
    // well.
    setLslCommitCount(l, 0);
    // A pending cancel turns the commit into a rollback. If that fails, lkrfun is called without a
    // second rollback.
    if (bit(SB_CANCEL)) {
        if (comDoRollback() != 0) lkrfun(true, false);
        return 0;
    }
    if (comDoCommit(point) != 0) {
        // At the end of a function no jump is made, since that function is already ending; at
        // other points the jump leaves it.
        lkrfun(point != CP_ENDFUNCT, true);
        return 0;
    }
    if (bit(SB_MODE_0_INSERT) && cs.pagingShiftMark) cs.pagingCommitMark = 1;
    cs.pagingShiftMark = 0;
    return 1;
}

// Decides after an error whether to roll back and link to the rollback function. Nothing happens
// before log-on.
void rollcheck(int error) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs || !bit(SB_LOGGED_ON)) return;
    const bool logged = errLogIsSet(error);
    if (logged && busSession()) {
        pfJOBSetActiveStatus(6);
        pfSetFailReason(107, error);
    }
    const int fileError = fsFileErrno();
    const bool anyError =
        bit(SB_TXN_ROLLBACK) || bit(SB_FULL_FUNCTION_SQL) || comInRfunct() || fileError == kFileSpaceError;
    // One of the session conditions or an error from the fixed list is enough: error 225 qualifies
    // with both mode bits off, error 300 does not.
    if (!anyError && !rollbackError(error)) return;
    // Running out of file space rolls back even if the error was not logged; the other cases need
    // the log entry.
    if (fileError != kFileSpaceError) {
        if (!logged) return;
        trace(kTraceRoll, "rollcheck: rollback & call @RFUNCT due to error %d\n", error);
        pfJOBSetActiveStatus(4);
    }
    lkrfun(true, true);
}

// ---- commit-relevant LSs -------------------------------------------------------------------------

void comInitLs() {
    ComState& cs = comState();
    // While a unit is pending, the stack holds owners that still have to be restored, so it is
    // emptied only when none is open.
    if (!comPending()) cs.lsStack.clear();
    fnl* f = level();
    if (!f) return;
    // The scan moves the current LS and file, so both are remembered here and restored after the
    // loop.
    const int keep = currentLs();
    const int count = fnspec().nls;
    // The mark's place is its distance from the first LS option bit: a distance of 10 would be
    // byte 1, bit 2.
    constexpr int kMarkByte = (SB_COMMIT_RELEVANT - SB_LS_OPTIONS) / 8;
    constexpr uint8_t kMarkBit = uint8_t(1u << ((SB_COMMIT_RELEVANT - SB_LS_OPTIONS) % 8));
    const uint8_t keepFile = f->curfil;
    for (int ls = 1; ls <= count; ++ls) {
        Lscb* cb = lsControlBlock(ls);
        if (!cb) continue;
        setls(ls);
        int first = 0, end = 0;
        currentLsFiles(&first, &end);
        // One relevant file is enough, so the loop ends once the mark is set. The end index is
        // exclusive, and a first file of 0 means the LS has none.
        for (int file = first; file > 0 && file < end && !(cb->flags[kMarkByte] & kMarkBit); ++file) {
            f->curfil = static_cast<uint8_t>(file);
            setfcb();
            const FCB* fcb = f->fcbp;
            if (!fcb || fcb->spectype == 0) continue;
            for (uint8_t mode : fcb->lsmode) {
                // The commit-mode table has an entry, all of them set, for the modes 0 to 6;
                // any other value (99 for an empty mode, 'c') is not commit-relevant.
                if (mode != 'c' && mode <= 6) {
                    cb->flags[kMarkByte] |= kMarkBit;
                    break;
                }
            }
        }
    }
    // The file is restored before the LS; an LS number outside the function's range falls back to
    // LS 1.
    f->curfil = keepFile;
    setfcb();
    setls(keep >= 1 && keep <= count ? keep : 1);
    // The marks were made in the control blocks, so the current LS's six option bytes are copied
    // into the level's bits, where comLsStart tests SB_COMMIT_RELEVANT.
    if (const Lscb* cb = lsControlBlock(currentLs())) memcpy(f->bits + SB_LS_OPTIONS / 8, cb->flags, 6);
}

void comLsStart() {
    ComState& cs = comState();
    LSL* l = currentLsl();
    if (lsCommitIntervalRef() != 0) {
        // An LS with an interval takes over the unit even from another owner, whose number is
        // pushed for comcheck to restore at exit; a 0 is pushed too. An owning function level that
        // is already set stays.
        cs.lsStack.push_back(cs.commitls);
        cs.commitls = curLs();
        if (cs.commitfn == 0) cs.commitfn = fnLevel1();
        setLslCommitCount(l, 0);
        putBit(SB_COMMIT_LS, true);
    } else if (!comPending() && bit(SB_COMMIT_RELEVANT)) {
        cs.commitls = curLs();
        cs.commitfn = fnLevel1();
    }
    // Recorded after the owner is settled, with no commit point, so cursors opened from now on
    // show the new owner.
    comMark(&cs.record, -1);
}
