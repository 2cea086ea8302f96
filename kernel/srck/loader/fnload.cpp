// Function loading: the load loops, the work space, regeneration and the specification load,
// and the function-level stack (kernel/srck/loader/fnload.h).
#include "kernel/srck/loader/fnload.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "cmdlayout/cmdlayout.h"
#include "kernel/base/containers.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnload_internal.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/record_hold.h"
#include "kernel/srck/loader/spec_files.h"
#include "kernel/srck/loader/sys_priority.h"
#include "kernel/srck/loader/upcalls.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/apc/apc.h"

using namespace zmlayout;
using namespace ldf;

namespace {

// Brings the function a session runs next into memory and keeps the stack of saved function
// levels. One loop serves both entry points: each pass resets the work space, opens FUNCTDEF,
// settles on a name, validates it, regenerates the specification if its version is unusable, and
// loads it. The steps hand data on through the session's level, fnspec() and LoadState rather than
// through arguments, so their order matters: the revision found while checking the version later
// picks the loader. Load results steer the loop towards a new name, another pass, a return or the
// end of the session. The stack functions copy whole level images, so a linked function can change
// its level and the caller still gets its own back.
constexpr int kTraceLoop = TR_AREA_USER * 16 + 2;
constexpr int kTraceWrkspc = TR_AREA_FILE * 16 + 3;
constexpr int kTraceGen = TR_AREA_GEN * 16 + 2;
constexpr int kTraceStack = TR_AREA_STACK * 16 + 1;
constexpr int kTraceStackFail = TR_AREA_STACK * 16 + 0;

constexpr int kWorkFiles = 39;          // file count after LDFwrkspc
constexpr int kWorkSlots = kWorkFiles + 10;
// In the order LDFwrkspc lays them out; their sum, 568, is the size it asks checkmem for.
constexpr int kScratch[3] = {176, 352, 40};
constexpr int kMaxFailures = 3;         // failed loads or generations in a row of one name
constexpr int kMaxRefusals = 8;         // replacements in a row before the loop gives up
constexpr int kGenerateMessage = 1;     // the built-in text announcing a generation

// Rounds to two decimals through six, so that 8.005 (stored as 8.00499...) rounds up.
long long hundredths(double v) {
    // Worked through, 8.005 gives 8005000 millionths, plus 5000 is 8010000, divided by 10000 is
    // 801. Negative values are mirrored because integer division cuts towards zero, so -8.005
    // gives -801.
    const long long micro = llround(v * 1e6);
    return micro >= 0 ? (micro + 5000) / 10000 : -((-micro + 5000) / 10000);
}

char* align8(char* p) { return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t(7)); }

// Counts a failed load or generation of funp; true when the loop is to give up.
bool countFailure() {
    LoadState& ls = loadState();
    const std::string name = text(lvl().funp);
    // The count belongs to one name, and another name starts again at 0. With a limit of 3, the
    // first two failures answer false and the third answers true.
    if (name != ls.failName) {
        ls.failName = name;
        ls.failCount = 0;
    }
    if (++ls.failCount < kMaxFailures) return false;
    trace(kTraceLoop, "inpfun: '%s' failed %d times in a row, giving up\n", name.c_str(), ls.failCount);
    return true;
}

void clearFailures() {
    LoadState& ls = loadState();
    ls.failName.clear();
    ls.failCount = 0;
}

void clearPerLoadFlags() {
    LoadState& ls = loadState();
    ls.replacedPending = false;
    ls.refused = false;
    ls.queueSpec = false;
}

void closeFile(int file) {
    if (FCB* fcb = FILGetpFCB(file)) {
        dconrcb(&fcb->rcb);
        if (fcb->rcb.isfd != -1) sysfcls(&fcb->rcb);
    }
}

// Whether the current function's 'A' record can be read now; the flags stay as they were.
bool specReadable() {
    GlobalStructure& g = gs();
    const bool error = errorFlag();
    const int32_t failed = g.genfileReadFailed;
    // GfsClose runs whether or not the open succeeded, and the flags are put back after it, so
    // neither call leaves a mark on them.
    const bool ok = GfsOpen('A', ' ', 'r') == 0;
    GfsClose();
    setErrorFlag(error);
    g.genfileReadFailed = failed;
    return ok;
}

const unsigned char kFunctdefEntry[] = {32, 8, 'F', 'U', 'N', 'C', 'T', 'D', 'E', 'F', 0};

// Runs the generator for the current function with FUNCTDEF locked; true when it generated (or
// another session had generated meanwhile).
bool regenerate(int file) {
    GlobalStructure& g = gs();
    fnl& f = lvl();
    LoadState& ls = loadState();
    FCB* fcb = FILGetpFCB(file);
    if (!fcb) return false;
    std::string key = text(reinterpret_cast<const ZMStr*>(fcb->fkey));
    // Pads with blanks, or cuts, to 32 characters, the key width LDFReadFunctDef uses.
    key.resize(32, ' ');
    // FUNCTDEF's record is held while the generator runs; the genfile compression takes the same
    // lock.
    RecordHold hold(kFunctdefEntry, "FUNCTDEF");
    // Negative means no lock, and the regeneration fails; zero goes straight on to generate;
    // positive means the record may have changed, so it is read again first.
    const int lock = hold.acquire(key, kTraceGen, "LDFLoadOrGen");
    if (lock < 0) return false;
    if (lock > 0) {
        // Another session may have generated while this one waited.
        f.curfil = uint8_t(file);
        setfcb();
        dioRead(0);
        const double now = fieldNumber(file, kFdGenVersion);
        // All three must hold: version 8.00 on two decimals, a row for it in the version table,
        // and a specification record that opens. Otherwise this session generates after all.
        if (LDFCmpGenVer(now) == 0 && LDFGenRevision(now) != 0 && specReadable()) {
            trace(kTraceGen, "LDFLoadOrGen: '%s' generated meanwhile\n", text(f.cfunp).c_str());
            return true;
        }
    }
    // A flag left from an earlier failed read would make LDFReadGenRev answer revision 0 even
    // after a successful generation.
    g.genfileReadFailed = 0;
    ls.storedVersion = 8.0;
    if (!ls.suppressMessages && !messageSession().messagesOff) ERRKernelMessage(0x62, kGenerateMessage, {f.funp});
    loadStandinLog().push_back("generating " + text(f.funp));
    if (GfsInit() < 0 || errorFlag()) {
        baseSysError(901);
        return false;
    }
    // The generator works in its own area of the block; the level's pointers come back after.
    char* const nextap = f.nextap;
    char* const sp = f.sp;
    sysSetPriority(SYS_PRIO_LOWEST);
    // Cleared so that the flag read after genspc tells about the generator alone.
    setErrorFlag(false);
    genspc();
    const bool failed = errorFlag();
    sysSetPriority(SYS_PRIO_NORMAL);
    f.nextap = nextap;
    f.sp = sp;
    return !failed;
}

// Waits alertably (the thread's queued calls run meanwhile).
void waitSeconds(int seconds) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // The wait may end early when a queued call has run, so the time left is worked out anew on
    // each turn. With 2 seconds asked for and a return after 700 ms, the next wait is 1300 ms.
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= seconds * 1000L) return;
        platform::apc::alertableWait(int(seconds * 1000L - elapsed));
    }
}

bool sameName(const ZMStr* s, const std::string& name) { return trimmed(s) == name; }

[[noreturn]] void endSession(int status, bool logon) {
    const LoadNeighbours& nb = loadNeighbours();
    if (status == 0) {
        nb.clearScreen();
        if (logon) nb.removeQueueEntry();
    } else {
        LDFCloseGenfiles();
    }
    trace(kTraceLoop, "inpfun: the session ends with status %d\n", status);
    sysexit(status);
}

// The loop of inpfun and LDFLogonFun.
int loadLoop(bool logon) {
    GlobalStructure& g = gs();
    fnl& f = g.fnl;
    LoadState& ls = loadState();
    trace(kTraceLoop, "inpfun: funp '%.*s'\n", strLength(f.funp), strText(f.funp));
    const bool interactive = !sessionChecksSecurity();
    int readFailures = 0;
    bool first = true;
    bool keepName = false;  // a retry loads the same name again
    int result = LDF_OK;
    clearFailures();
    // One turn is a complete load attempt. A continue starts over from a reset work space, while a
    // break leaves with result set.
    for (;;) {
        LDFwrkspc();
        if (LDFOpenFunctDef() < 0) {
            result = LDF_NO_SPEC;
            break;
        }
        bool ask = false;
        // On the first pass of a logon the name comes from here: a session started with a link
        // goes on to the queue reader, others load LOGON, and a pending replacement keeps the funp
        // it has. Later passes consult LDFCheckLink, unless a retry holds on to the name.
        if (logon && first) {
            if (ls.startedWithLink && !ls.replacedPending) {
                ask = true;
            } else if (!ls.replacedPending) {
                setName(f.funp, "LOGON");
                ZMStrAssign(f.cfunp, f.funp);
            }
        } else if (!keepName) {
            ask = LDFCheckLink() == LDF_ASK;
        }
        first = false;
        keepName = false;
        int refusals = 0;
        int r = LDF_OK;
        for (;;) {
            if (ask) {
                // A logon does not prompt. It takes the batch-queue reader as the next function,
                // or ends with status 0 when @PFUNCT shows that READQUE has already been there.
                if (logon) {
                    if (sameName(sysVarStr(SV_PFUNCT), "READQUE")) {
                        r = LDF_NOT_FOUND;
                        break;
                    }
                    ZMStrAssign(f.funp, g.readQueueFunction.get());
                    ZMStrAssign(f.cfunp, f.funp);
                } else if (LDFAskFunction(1) != 0) {
                    r = LDF_NOT_FOUND;
                    break;
                }
                ask = false;
            }
            // The exit name ends the session, except in a logon that does not come from READQUE,
            // which turns to the queue reader instead.
            if (sameName(f.funp, ls.exitName)) {
                if (logon && !sameName(sysVarStr(SV_PFUNCT), "READQUE")) {
                    ask = true;
                    continue;
                }
                r = LDF_NOT_FOUND;
                break;
            }
            r = LDFvalfun(f.funp, 1, interactive);
            if (r == LDF_RETRY) {
                // Each LDF_RETRY here is a replaced function, whose new name is validated on the
                // next turn. Eight replacements are accepted in one pass; the ninth gives up with
                // LDF_NO_SPEC.
                if (++refusals > kMaxRefusals) {
                    r = LDF_NO_SPEC;
                    break;
                }
                continue;
            }
            if (r == LDF_OK) r = LDFLoadOrGen(1);
            // Validation can answer this, and so can LDFLoadOrGen when the report device settings
            // were not accepted; both lead to a new name.
            if (r == LDF_ASK) {
                ask = true;
                continue;
            }
            break;
        }
        if (r == LDF_RETRY) {
            // The generation failed in a session that serves requests.
            setErrorFlag(false);
            if (countFailure()) {
                result = LDF_NO_SPEC;
                break;
            }
            keepName = true;
            continue;
        }
        if (r == LDF_OK) {
            if (LDFLoadSpec() == LDF_RETRY) {
                // A first failed genfile read leaves genfileReadFailed set, so the next pass sees
                // revision 0 and regenerates. A second one clears the flag and reports error 2.
                // Every kind of failure also counts towards the limit in countFailure.
                if (!g.genfileReadFailed) {
                    clearPerLoadFlags();
                } else if (readFailures == 0) {
                    readFailures = 1;
                } else {
                    clearPerLoadFlags();
                    g.genfileReadFailed = 0;
                    const std::string name = text(f.funp);
                    baseSysError(2, {name.c_str()});
                    readFailures = 0;
                }
                setErrorFlag(false);
                if (countFailure()) {
                    result = LDF_NO_SPEC;
                    break;
                }
                keepName = true;
                continue;
            }
            result = LDF_OK;
            break;
        }
        result = r;
        break;
    }
    // endSession does not return, so what follows these two lines runs for a loaded function only.
    if (result == LDF_NOT_FOUND) endSession(0, logon);
    if (result == LDF_NO_SPEC) endSession(1, logon);
    clearFailures();
    // Points funp at @FUNCT's own string again, or leaves it alone when that variable has none.
    f.funp = sysVarStr(SV_FUNCT) ? sysVarStr(SV_FUNCT) : f.funp;
    clearPerLoadFlags();
    ls.functionLoaded = true;
    LDFCloseGenfiles();
    f.lgcpoint = 0;
    return 0;
}

}  // namespace

// ---- the loops -------------------------------------------------------------------------------

int inpfun() { return loadLoop(false); }
int LDFLogonFun() { return loadLoop(true); }

// ---- steps -----------------------------------------------------------------------------------

void LDFwrkspc() {
    GlobalStructure& g = gs();
    fnl& f = g.fnl;
    LoadState& ls = loadState();
    trace(kTraceWrkspc, "LDFwrkspc:\n");
    ls.scratchNumber = 0;
    ls.optionsSet = false;
    ls.queueSpec = false;
    ls.displayCode = 0xFE00;
    f.nfiles = kWorkFiles;
    if (f.fcbtp) {
        if (fcbLink(f.fcbtp)->slots < kWorkSlots) allocFcbTable(0);
        // Looked up after allocFcbTable, so that a table replaced by that call is not used. The
        // memset then clears every slot the table has, even beyond 49.
        FCBLNK* link = fcbLink(f.fcbtp);
        memset(f.fcbtp, 0, size_t(4 * link->slots));
        // FCB storage starts behind 49 entries of four bytes, 196 bytes in, moved up to a multiple
        // of 8; in a table that starts on such a multiple this is offset 200.
        f.fcbalcp = align8(f.fcbtp + 4 * kWorkSlots);
    }
    rstwrk();
    f.lsspec = nullptr;
    int total = 0;
    for (int n : kScratch) total += n;
    // Room for all three areas is checked before nextap is read. From there they lie at offsets 0,
    // 176 and 528, and free space goes on at 568.
    checkmem(total, 1, 903);
    ls.scratch176 = f.nextap;
    ls.scratch352 = ls.scratch176 + kScratch[0];
    ls.scratch40 = ls.scratch352 + kScratch[1];
    f.nextap = ls.scratch40 + kScratch[2];
    f.varalcp = f.nextap;
    f.nvars = g.vars.nsysvar;
}

int LDFOpenFunctDef() {
    if (errorFlag()) return -1;
    fnl& f = lvl();
    // Put back after the open so that the count stays at the 39 set by LDFwrkspc, whatever
    // alcfiFUNCTDEF does to it.
    const uint8_t files = f.nfiles;
    alcfiFUNCTDEF(1);
    f.nfiles = files;
    return 0;
}

int LDFReadRecord() {
    fnl& f = lvl();
    if (!f.fcbp) return 0;
    // The flag is cleared for the read so that an older error is not taken for a failure of this
    // one, and merged back at the end. With the flag already set, a good read answers 1 and the
    // flag is still set.
    const bool error = errorFlag();
    setErrorFlag(false);
    int n = dioRead(0);
    FileLayerState& fl = fileLayer();
    if (n < 0 && fl.alternatesActive && fl.filerrno == FS_ENOTFOUND) {
        // Not among the alternate definitions: once more through the primary ones.
        fl.alternatesActive = false;
        n = dioRead(0);
        // Switched on again whatever the second read gave, so later reads still try the alternate
        // definitions first.
        fl.alternatesActive = true;
    }
    const bool ok = n >= 0 && !errorFlag();
    setErrorFlag(error || errorFlag());
    return ok ? 1 : 0;
}

int LDFReadTaskDefRecord() { return LDFReadRecord(); }

int LDFReadFunctDef(const ZMStr* name, int file) {
    fnl& f = lvl();
    f.curfil = uint8_t(file);
    // The count is only ever raised here: file 1 with a count of 39 leaves it at 39.
    if (f.nfiles < file) f.nfiles = uint8_t(file);
    setfcb();
    if (!f.fcbp) return 0;
    const std::string key = text(name);
    repoSetKey(f.fcbp, key.c_str(), 32);
    return LDFReadRecord();
}

int LDFCmpGenVer(double stored) {
    // Versions that agree on two decimals are equal: 7.999 becomes 800 and answers 0, while 7.994
    // becomes 799 and answers -1.
    const long long a = hundredths(stored);
    const long long b = hundredths(8.0);
    return a < b ? -1 : a > b ? 1 : 0;
}

int LDFGenRevision(double stored) {
    GlobalStructure& g = gs();
    const long long a = hundredths(stored);
    for (const RepositoryVersion& v : g.versions) {
        // A row with revision 0 ends the table, so rows behind it are not looked at.
        if (v.revision == 0) break;
        if (hundredths(strtod(text(v.version.get()).c_str(), nullptr)) == a) return v.revision;
    }
    return 0;
}

void LDFReadGenRev(double stored) {
    FnSpec& s = fnspec();
    s.rev_no = 0;
    // Leaving revision 0 after a failed read is what makes LDFLoadOrGen regenerate. storedVersion
    // changes only when the table knows the version.
    if (gs().genfileReadFailed) return;
    s.rev_no = LDFGenRevision(stored);
    if (s.rev_no != 0) loadState().storedVersion = stored;
}

int LDFSetFunctOpts() {
    LoadState& ls = loadState();
    const LoadNeighbours& nb = loadNeighbours();
    const bool called = fnLevel(0) > 0;
    // LDFwrkspc resets optionsSet, so the options are applied once per pass of the loop, and a
    // further call within the pass stops here.
    if (ls.optionsSet) {
        // A load that applies the options once more closes a report the level left open; a
        // called function's level prints into its caller's report.
        if (!called && nb.reportDeviceOpen()) rptclose(1);
        return 0;
    }
    ls.optionsSet = true;
    const int file = lvl().curfil;
    const int bits = getYNBits(17, 8);
    if (ls.pageSettings) {
        int width = int(fieldNumber(file, 161));
        int length = int(fieldNumber(file, 162));
        // The defaults replace zeros in fields 161 and 162 only; a nonzero 163 or 164 then wins
        // over either. With 161 at 0 and 163 at 80, the width is 80.
        if (width == 0) width = 132;
        if (length == 0) length = 56;
        ls.topOfForm = (bits >> 5 & 1) != 0;
        const std::string c1 = fieldText(file, 167), c2 = fieldText(file, 168);
        ls.reportChars[0] = c1.empty() ? ' ' : c1[0];
        ls.reportChars[1] = c2.empty() ? ' ' : c2[0];
        if (const int w = int(fieldNumber(file, 163))) width = w;
        if (const int l = int(fieldNumber(file, 164))) length = l;
        ls.pageWidth = width;
        ls.pageLength = length;
        if (nb.reportDevice(fieldText(file, 165), fieldText(file, 166)) != 0) {
            baseSysError(741);
            return 2;
        }
    }
    if (nb.reportDeviceOpen()) {
        // An open report takes only bits 2 to 5 from the new definition and keeps the rest. Old
        // options 0x81 with new bits 0x26 give 0xA5.
        ls.reportOptions = (ls.reportOptions & ~0x3C) | (bits & 0x3C);
    } else {
        ls.reportOptions = bits;
        // The device settings are the definition's whatever its type; a function without page
        // settings reads them here.
        if (!ls.pageSettings && nb.reportDevice(fieldText(file, 165), fieldText(file, 166)) != 0) {
            baseSysError(741);
            return 2;
        }
        repLoadDefinition();
    }
    // The session's report options are the function option bits 232 to 239.
    fnl& f = lvl();
    for (int i = 0; i < 8; ++i) fnlSetBit(f, SB_FUNCTION_OPTION_0 + i, (ls.reportOptions >> i & 1) != 0);
    return 0;
}

int LDFLoadOrGen(int file) {
    GlobalStructure& g = gs();
    fnl& f = g.fnl;
    LoadState& ls = loadState();
    // A 2 from here does not stop the work. The version check and any regeneration still run, and
    // the 2 is returned afterwards, unless the generation fails and its own result takes
    // precedence.
    const int result = LDFSetFunctOpts();
    // A called function, at a level above 0, leaves its caller's setting in place.
    if (fnLevel(0) <= 0) ls.yesNoOption = fieldText(file, 155) == "Y";
    setName(sysVarStr(SV_LFUNCT), fieldText(file, 2));
    setName(sysVarStr(SV_EFUNCT), fieldText(file, 3));
    f.curfld = 0;
    if (GfsInit() < 0 || errorFlag()) return LDF_NO_SPEC;
    // For a replaced function, @LFUNCT takes the value of @PFUNCT instead of field 2 set just
    // above.
    if (ls.replacedPending && sysVarStr(SV_LFUNCT) && sysVarStr(SV_PFUNCT))
        ZMStrAssign(sysVarStr(SV_LFUNCT), sysVarStr(SV_PFUNCT));
    // Read while the record is still there; both ways out below close the file.
    const double stored = fieldNumber(file, kFdGenVersion);
    const int cmp = LDFCmpGenVer(stored);
    LDFReadGenRev(stored);
    trace(kTraceGen, "LDFLoadOrGen: '%s' version %.7f, rev_no %d, read failed %d\n", text(f.cfunp).c_str(),
          stored, fnspec().rev_no, g.genfileReadFailed);
    if (fnspec().rev_no != 0 && !g.genfileReadFailed) {
        ls.displayCode = 0;
        closeFile(file);
        return result;
    }
    // The file has to stay open until this returns, because the lock key comes from its FCB and
    // the record may be read again through it.
    const bool generated = regenerate(file);
    closeFile(file);
    if (generated) {
        // The value in stored dates from before the generation, so the revision is looked up for
        // the generator's own version.
        LDFReadGenRev(8.0);
        ls.displayCode = 0;
        return result;
    }
    // Without a user to tell, the loop may try the same name again, with the flags cleared for it.
    // A failing READQUE is not retried and ends the session with status 1.
    if (sessionChecksSecurity()) {
        if (!sameName(f.funp, "READQUE")) {
            setErrorFlag(false);
            clearPerLoadFlags();
            return LDF_RETRY;
        }
        return LDF_NO_SPEC;
    }
    loadNeighbours().clearScreen();
    const std::string name = text(f.funp);
    // The message follows the version: newer than 8.00 gives 146, older gives 147, and equal gives
    // 2. A stored 7.0 compares as -1 and so reports 147. The message stands for two seconds before
    // the result ends the session.
    baseSysError(cmp > 0 ? 146 : cmp < 0 ? 147 : 2, {name.c_str()});
    waitSeconds(2);
    return LDF_NO_SPEC;
}

int LDFLoadSpec() {
    const FnSpec& s = fnspec();
    // Cleared first, so that the answer reflects this load and no earlier error. rev_no must
    // already have been set by LDFLoadOrGen.
    setErrorFlag(false);
    if (s.rev_no == 4) gtspec55(0);
    else gtspecProf(0);
    return errorFlag() ? LDF_RETRY : LDF_OK;
}

void LDFCloseGenfiles() {
    // Goes through the thread context so that a thread without a global structure can call this
    // and nothing happens.
    GlobalStructure* g = threadContext().pGS;
    if (!g) return;
    if (g->mem.genfile) dconrcb(g->mem.genfile);
    if (g->mem.genfilen) dconrcb(g->mem.genfilen);
}

// ---- the function-level stack ---------------------------------------------------------------

void LDFFunctionPush() {
    GlobalStructure& g = gs();
    // A failed push is only traced, and the caller is not told; the current level stays as it is.
    if (!g.mem.fnlStackMade || STKPush(&g.mem.fnlStack, &g.fnl) != 0) {
        trace(kTraceStackFail, "LDFFunctionPush(): Failed to push Fnl\n");
        return;
    }
    loadState().stackTop = STKTopIndex(&g.mem.fnlStack);
    trace(kTraceStack, "LDFFunctionPush(): Pushed Fnl Index: %d\n", loadState().stackTop);
}

void LDFFunctionPop() {
    GlobalStructure& g = gs();
    threadContext().logicPoint = 114;
    void* top = g.mem.fnlStackMade ? STKPop(&g.mem.fnlStack) : nullptr;
    if (!top) {
        trace(kTraceStackFail, "LDFFunctionPop(): Failed to pop Fnl\n");
        return;
    }
    // The whole level is overwritten, so anything that has to outlive the pop must be read before
    // it. With an empty stack the level is left untouched.
    memcpy(&g.fnl, top, sizeof g.fnl);
    trace(kTraceStack, "LDFFunctionPop(): Popped Fnl\n");
}

void LDFSaveFnl() {
    GlobalStructure& g = gs();
    if (!g.mem.fnlStackMade) return;
    // Replaces the top image with the level as it is now, so that the next pop brings back this
    // state instead of the one pushed.
    if (void* top = STKGet(&g.mem.fnlStack, STKCount(&g.mem.fnlStack) - 1)) memcpy(top, &g.fnl, sizeof g.fnl);
}

int LDFProcLinkedFun() {
    GlobalStructure& g = gs();
    threadContext().logicPoint = 115;
    // Images left from earlier are dropped, so that the pop below meets the one pushed here.
    if (g.mem.fnlStackMade && STKCount(&g.mem.fnlStack) > 0) {
        trace(kTraceStackFail, "LDFProcLinkedFun(): Fnl Stack has %d items\n", STKCount(&g.mem.fnlStack));
        STKClear(&g.mem.fnlStack);
    }
    if (guiClientActive()) {
        int err = 0;
        mtAPI_KeyChangeEx(0, &err);
        loadStandinLog().push_back("mtAPI_KeyChangeEx");
    }
    LDFFunctionPush();
    FnExecHook hook = fnExecHook();
    int result = 0;
    // Restoring in a destructor makes the pop happen also when the hook leaves by an exception.
    // The object is made after the push, so each pop has its push.
    struct Pop {
        GlobalStructure& g;
        ~Pop() {
            // A session that ended inside the function (the client went) has freed its
            // structure on the way out: nothing is left to restore.
            if (threadContext().pGS != &g) return;
            // Logged on (bit 100) is the level's outcome; every other bit is the pushed image's.
            const bool loggedOn = fnlBit(g.fnl, SB_LOGGED_ON);
            LDFFunctionPop();
            fnlSetBit(g.fnl, SB_LOGGED_ON, loggedOn);
        }
    } pop{g};
    // Without a hook the answer is 0, and the push and pop still take place.
    result = hook ? hook() : 0;
    return result;
}

// ---- binding references ----------------------------------------------------------------------

void resolveBindingRefs(BindingNode* list) {
    for (BindingNode* n = list; n; n = n->next) {
        if (n->kind == 10) {
            // The top bit is masked off the stored position and a fixed second word added:
            // 0x80000123 goes to GetDispList as 0x123 and 0x80000000. Only value is written, so
            // stored keeps its original form and the list can be resolved again.
            const uint32_t src[2] = {n->stored & 0x7FFFFFFFu, 0x80000000u};
            uint32_t dst[2] = {};
            n->value = GetDispList(src, dst);
        } else {
            n->value = n->stored;
        }
    }
}
