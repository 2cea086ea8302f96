// Function call and execution, the level's block and its LS level records
// (kernel/srck/function/fncall.h).
#include "kernel/srck/function/fncall.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "cmdlayout/cmdlayout.h"
#include "kernel/base/containers.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmnum.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/screen_buffer.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnload_internal.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_files.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/values/lstr.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

constexpr int F = int(sizeof(fnl));
constexpr int kLslBytes = int(sizeof(LSL));
constexpr int kMaxLevel = 50;         // a call made above this level is refused (909)
constexpr int kFcbTableBytes = 4248;  // a level's own FCB table
constexpr int kTraceCall = TR_AREA_MISC * 16 + 1;

// Positions of the FUNCTDEF fields a call reads (1-based, in the repository layout).
constexpr int kFdType = 1;          // function type, two characters for a called function
constexpr int kFdGenCode = 15;      // generation code
constexpr int kFdTerminalSize = 37; // non-empty: a terminal session takes the default block
constexpr int kFdMemsize = kFunctdefMemSize;  // memory size of a sized definition
constexpr int kFdSpcsiz = kFunctdefSpecSize;  // spec size in 16-bit words
constexpr int kFdNoParmsOut = 174;  // 'Y': no parameters out
constexpr int kFdSized = kFunctdefSizesRecorded;  // 'Y': the block is sized by the definition

// Switch bits carried from a callee back to its caller besides 0..63.
constexpr int kCarried[] = {96,  101, 102, 103, 105, 113, 114, 116, 125, 137, 138, 139,
                            140, 141, 152, 153, 169, 188, 196, 241, 253, 270, 272, 275};

// The thread's hook wins over the process default, see fnExecHook(). The default is atomic because
// it can be set on one thread while another is starting a function.
thread_local FnExecHook tHook = nullptr;
std::atomic<FnExecHook> gDefaultHook{nullptr};
thread_local FnLoader tLoader;
thread_local ZMStr* tCurrentName = nullptr;  // the thread's current-function-name pointer
// Non-zero only around the fnSaveFnl call in fnexecute, which sets it just before and clears it
// just after. fnSaveFnl takes it as the choice between the sized and the default block layout.
thread_local int32_t tBlkSized = 0;          // the size of a sized block, 0 for the default
// fldfncall's watch: the level whose exec hook it waits for, and whether it was reached.
thread_local int tWatchLevel = -2;
// Set by fnexecute once parameters are in and the hook is about to run at the watched level;
// fldfncall turns it into its answer.
thread_local bool tWatchReached = false;

// The block cache: freed default-size blocks of this session.
struct BlockCache {
    bool on = true;
    // One size for all the blocks held. It means something only while count is above 0; the first
    // block put into an empty cache sets it anew.
    int size = 0;
    char* blocks[2] = {};
    int count = 0;
    // The session whose release frees this cache. It stops freeBlock from registering releaseCache
    // again for each block it keeps.
    GlobalStructure* registeredFor = nullptr;
};
thread_local BlockCache tCache;
// Replaces malloc for new blocks when set. Blocks are given back with free(), so a replacement
// must return memory that free() accepts.
thread_local void* (*tBlockAlloc)(size_t) = nullptr;

// Needs an attached session, since pGS is dereferenced without a test. fnlAt and freeBlock check
// pGS themselves because they can be asked without one.
GlobalStructure& session() { return *threadContext().pGS; }

// Rounds up to a multiple of 8: 0x1001 becomes 0x1008, and 0x1008 stays as it is.
char* align8(char* p) { return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t(7)); }
char* even(char* p) { return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 1) & ~uintptr_t(1)); }

std::string text(const ZMStr* s) { return s ? std::string(strText(s), size_t(strLength(s))) : std::string(); }

// Runs when the session is released. Clearing registeredFor makes the next freeBlock register
// again, which a later session on this thread needs for its own blocks to be freed.
void releaseCache() {
    for (int i = 0; i < tCache.count; ++i) free(tCache.blocks[i]);
    tCache.count = 0;
    tCache.registeredFor = nullptr;
}

char* allocBlock(int size, bool sized) {
    // The block kept last is handed out first, with its old contents. Neither this path nor malloc
    // clears memory, so the code that sets up a level must initialise what it reads. Sized blocks
    // never come from the cache.
    if (!sized && tCache.on && tCache.count > 0 && tCache.size == size) return tCache.blocks[--tCache.count];
    return static_cast<char*>(tBlockAlloc ? tBlockAlloc(size_t(size)) : malloc(size_t(size)));
}

void freeBlock(char* block, int size, bool sized) {
    GlobalStructure* gs = threadContext().pGS;
    // At most two blocks are kept; a third one, a sized one, or one freed without a session goes
    // straight to free().
    if (!sized && tCache.on && gs && tCache.count < 2) {
        if (tCache.registeredFor != gs) {
            // A cache left from an earlier session of this thread goes first.
            for (int i = 0; i < tCache.count; ++i) free(tCache.blocks[i]);
            tCache.count = 0;
            sessionOnRelease(releaseCache);
            tCache.registeredFor = gs;
        }
        // The cache does not mix sizes. While it holds blocks of one size, a block of another size
        // is freed and the held ones stay.
        if (tCache.count > 0 && tCache.size != size) {
            free(block);
            return;
        }
        tCache.size = size;
        tCache.blocks[tCache.count++] = block;
        return;
    }
    free(block);
}

// Re-points the session's cached system-variable pointers at the running level's area.
void sysvarRebind() {
    // The cached pointers lead into one level's data area, so this has to run each time the
    // running level's area changes: after the callee's copy is made and again after fnRestoreFnl.
    // Otherwise variables would be read and written in the wrong level.
    bindSystemVariablePointers();
    const SessionVariables& v = session().vars;
    if (v.sacc && v.strInput) lstrInitWork(v.sacc, v.strInput);
}

// Long texts of the system-variable slots in the running level's area are given to `level`, so
// that freeing the callee's texts leaves the caller's copies whole.
void adoptLongTexts(int level) {
    sysVarEachSlot(
        currentFnl(),
        [](unsigned char* slot, void* owner) {
            // Passes over slots whose type word has either of the two low bits set or lacks
            // kSlotLong. What remains must also hold a long text at the moment, since a short one
            // has no separate memory to hand over.
            if ((getUint16(slot) & 3) != 0 || !(getUint16(slot) & kSlotLong)) return;
            const ZMStr* s = reinterpret_cast<const ZMStr*>(slot + kSlotString);
            if (!strIsLong(s)) return;
            auto* t = static_cast<unsigned char*>(getPointer(bytes(s) + kLongText));
            // The byte in front of a long text names the level that owns it. Changing it here
            // keeps the later lstrFreeLevel for the callee from taking a text the caller now
            // points to.
            if (t) t[-1] = static_cast<unsigned char>(*static_cast<const int*>(owner));
        },
        &level);
}

// FUNCTDEF fields read leniently: a text field may hold a number's digits.
std::string fdText(const FCB* fcb, int field) { return repoFieldText(fcb, field); }
// A field that cannot be read as a number is tried as text: "120" gives 120, while empty text or
// text without leading digits gives 0.
int fdNumber(const FCB* fcb, int field) {
    int v = 0;
    if (repoFieldNumber(fcb, field, &v)) return v;
    const std::string t = repoFieldText(fcb, field);
    return t.empty() ? 0 : atoi(t.c_str());
}

// Used when the loader supplies no revision function. "04" to "07" give 4 to 7; any other text,
// also one of another length, gives 0, which fnexecute reports as error 663.
int defaultGenCodeRevision(const char* code, int length) {
    if (length != 2 || code[0] != '0' || code[1] < '4' || code[1] > '7') return 0;
    return code[1] - '0';
}

// What the call needs from the definition record, copied out so that the file can be closed before
// the callee's level is made.
struct Definition {
    bool found = false;
    int revision = 0;
    std::string type;
    int memsize = 0;
    int spcsiz = 0;
    bool sized = false;
    bool noParmsOut = false;
};

// The caller's file state that reading a definition at its level changes.
struct FileMark {
    uint8_t nfiles;
    uint8_t curfil;
    FCB* fcbp;
    char* fcbalcp;
    char* varalcp;
    char* nextap;
    int32_t* voffp;
    int32_t nvars;
};
FileMark markFiles(const fnl& f) {
    return {f.nfiles, f.curfil, f.fcbp, f.fcbalcp, f.varalcp, f.nextap, f.voffp, f.nvars};
}
// Files opened since the mark lose their table entries before the count goes back. With 3 files
// marked and 5 now, entries 4 and 5 (indexes 3 and 4) are cleared. The loop needs the newer count,
// so nfiles must be reset after it.
void restoreFiles(fnl& f, const FileMark& m) {
    if (f.fcbtp && f.nfiles > m.nfiles) {
        auto* offsets = reinterpret_cast<int32_t*>(f.fcbtp);
        for (int i = m.nfiles + 1; i <= f.nfiles; ++i) offsets[i - 1] = 0;
    }
    f.nfiles = m.nfiles;
    f.curfil = m.curfil;
    f.fcbp = m.fcbp;
    f.fcbalcp = m.fcbalcp;
    f.varalcp = m.varalcp;
    f.nextap = m.nextap;
    f.voffp = m.voffp;
    f.nvars = m.nvars;
}

// Opens FUNCTDEF as file `fileNumber` of the running level and reads the record of `name`;
// null when there is no such record (the file is then closed again).
// *noRoom tells a level whose FCB table had no room for the file.
FCB* openDefinition(int fileNumber, const ZMStr* name, bool* noRoom = nullptr) {
    // On success the file stays connected and selected, and the caller must disconnect it with
    // dconrcbKeep once the fields are read. It does not put back the level's file count or
    // selection; fnexecute does that with restoreFiles.
    fnl& f = session().fnl;
    FCB* fcb = alcfiFUNCTDEF(fileNumber) ? FILGetpFCB(fileNumber) : nullptr;
    if (noRoom) *noRoom = !fcb;
    if (!fcb) return nullptr;
    if (connrcbKept(&fcb->rcb) < 0) {
        // noRoom is already false here, so fnexecute treats a failed connection like a missing
        // record and reports 660.
        dconrcb(&fcb->rcb);
        return nullptr;
    }
    f.curfil = static_cast<uint8_t>(fileNumber);
    const std::string key = text(name);
    repoSetKey(fcb, key.c_str(), 32);
    if (dioRead(0) < 0) {
        dconrcbKeep(&fcb->rcb);
        return nullptr;
    }
    return fcb;
}

// The caller's state kept across the call (the rest lives in the saved fnl).
struct CallerState {
    ZMStr* currentName = nullptr;
    unsigned char* curopnd = nullptr;
    uint16_t curtype = 0;
    FileMark files{};
    int32_t spcsiz = 0;
    unsigned char* diobuf = nullptr;
    int32_t ssocount = 0, ssocount2 = 0;
    void* ssotab = nullptr;
    bool bit96 = false, bit115 = false, bit257 = false, bit258 = false, bit259 = false;
    uint8_t display[3] = {};  // bits 352..359, 376..383, 384..391
    uint8_t dmode = 0;
    bool hadLsl = false;
    int32_t callvals[3] = {};
    int32_t pseq = 0;
    ZMStrBuffer<2> mode, xmode;
    ZMStrBuffer<34> name;
    UfkeyDef keys[kUfkeyRows];
    void* genPropList = nullptr;
    void* yPropList = nullptr;
    void* formatPropList = nullptr;
    char** prpStrList = nullptr;
    int32_t prpStrCount = 0;
    char** prpStrList2 = nullptr;
    int32_t prpStrCount2 = 0;
    int32_t guiMode = -1;  // the GUI display mode
};

// The mode is read as the byte at offset 16 of the LSL record, so a change in that structure's
// layout must be followed here, in setLslDmode and in fncall's closing step. The pointer must not
// be null.
uint8_t lslDmode(const void* lsl) { return static_cast<const unsigned char*>(lsl)[16]; }
void setLslDmode(void* lsl, uint8_t m) { static_cast<unsigned char*>(lsl)[16] = m; }

// A null on either side leaves the target as it was, so variables that are not bound yet can be
// passed.
void copyStr(ZMStr* to, const ZMStr* from) {
    if (to && from) ZMStrAssignN(to, strText(from), strLength(from));
}

// Does more than save: it also empties the function keys, property lists and call values so that
// the callee starts without the caller's. Each call therefore needs its restoreCaller, also when
// the call fails before a level exists.
void saveCaller(GlobalStructure& gs, CallerState& s) {
    fnl& f = gs.fnl;
    s.curopnd = f.curopnd;
    s.curtype = f.curtype;
    s.files = markFiles(f);
    s.spcsiz = f.spcsiz;
    s.diobuf = f.diobuf;
    s.ssocount = f.ssocount;
    s.ssocount2 = f.ssocount2;
    s.ssotab = f.ssotab;
    s.bit96 = fnlBit(f, 96);
    s.bit115 = fnlBit(f, 115);
    s.bit257 = fnlBit(f, 257);
    s.bit258 = fnlBit(f, 258);
    s.bit259 = fnlBit(f, 259);
    // Whole bytes are kept here: bits 352 to 359 are byte 44, 376 to 383 byte 47 and 384 to 391
    // byte 48.
    s.display[0] = f.bits[352 / 8];
    s.display[1] = f.bits[376 / 8];
    s.display[2] = f.bits[384 / 8];
    // Tells a caller without an LS record from one whose mode is 0; without it restoreCaller and
    // fnexecute could not know whether dmode was ever filled.
    s.hadLsl = f.lsl != nullptr;
    if (f.lsl) s.dmode = lslDmode(f.lsl);
    memcpy(s.callvals, f.callvals, sizeof s.callvals);
    f.callvals[0] = 5000;
    f.callvals[1] = -1;
    f.callvals[2] = 0;
    if (const ZMNum* p = sysVarNum(SV_PSEQ)) s.pseq = Ntoi(p);
    copyStr(s.mode.get(), sysVarStr(SV_MODE));
    copyStr(s.xmode.get(), sysVarStr(SV_XMODE));
    std::copy(ufkeyTable(), ufkeyTable() + kUfkeyRows, s.keys);
    std::fill(ufkeyTable(), ufkeyTable() + kUfkeyRows, UfkeyDef{});
    copyStr(s.name.get(), f.cfunp);
    s.genPropList = gs.genPropList;
    s.yPropList = gs.yPropList;
    s.formatPropList = gs.formatPropList;
    s.prpStrList = gs.prpStrList;
    s.prpStrCount = gs.prpStrCount;
    s.prpStrList2 = gs.prpStrList2;
    s.prpStrCount2 = gs.prpStrCount2;
    // The pointers are dropped after being saved, not freed. Until restoreCaller runs, the
    // CallerState holds the only copy taken here, so losing it would lose the caller's lists.
    gs.genPropList = gs.yPropList = gs.formatPropList = nullptr;
    gs.prpStrList = gs.prpStrList2 = nullptr;
    gs.prpStrCount = gs.prpStrCount2 = 0;
    s.guiMode = guiGetMode();
    guiHeaderGroupClear();
}

// Puts back what step 2 kept, in the caller's level (after its fnl came back).
void restoreCaller(GlobalStructure& gs, CallerState& s) {
    // When a level was made, fnRestoreFnl and sysvarRebind must have run before this. The system
    // variables below are looked up through the running level, and would otherwise be written into
    // the callee's area.
    fnl& f = gs.fnl;
    if (f.cfunp && strLength(f.cfunp) > 0) copyStr(f.cfunp, s.name.get());
    copyStr(sysVarStr(SV_MODE), s.mode.get());
    copyStr(sysVarStr(SV_XMODE), s.xmode.get());
    f.curopnd = s.curopnd;
    f.curtype = s.curtype;
    restoreFiles(f, s.files);
    f.spcsiz = s.spcsiz;
    f.diobuf = s.diobuf;
    f.ssocount = s.ssocount;
    f.ssocount2 = s.ssocount2;
    f.ssotab = s.ssotab;
    fnlSetBit(f, 96, s.bit96);
    fnlSetBit(f, 115, s.bit115);
    fnlSetBit(f, 257, s.bit257);
    fnlSetBit(f, 258, s.bit258);
    fnlSetBit(f, 259, s.bit259);
    f.bits[352 / 8] = s.display[0];
    f.bits[376 / 8] = s.display[1];
    f.bits[384 / 8] = s.display[2];
    if (f.lsl && s.hadLsl) setLslDmode(f.lsl, s.dmode);
    memcpy(f.callvals, s.callvals, sizeof s.callvals);
    if (ZMNum* p = sysVarNum(SV_PSEQ)) itoN(s.pseq, p);
    gs.genPropList = s.genPropList;
    gs.yPropList = s.yPropList;
    gs.formatPropList = s.formatPropList;
    gs.prpStrList = s.prpStrList;
    gs.prpStrCount = s.prpStrCount;
    gs.prpStrList2 = s.prpStrList2;
    gs.prpStrCount2 = s.prpStrCount2;
    std::copy(s.keys, s.keys + kUfkeyRows, ufkeyTable());
    tCurrentName = s.currentName;
    guiSetMode(s.guiMode);
    guiHeaderGroupClear();
}

// A soft error is left negated in errcode, for example -660, and nothing is raised. fnexecute then
// returns 0 as it does after a normal run, so a caller that asked for soft errors has to look at
// errcode.
void reportCallError(int number, bool soft, const ZMStr* name) {
    fnl& f = session().fnl;
    if (soft) {
        f.errcode = -number;
        return;
    }
    const std::string n = text(name);
    baseSysError(number, {n.c_str()});
}

// How the callee ended, acted on after cleanup. It is also thrown inside fnexecute as a short way
// out of the callee's steps; that catch ignores the thrown value, so the variable outcome decides.
enum class Outcome { kReturned, kFunctionExit, kLevelExit, kAbort, kNoMemory, kTooDeep };

}  // namespace

// ---- hooks -------------------------------------------------------------------------------------

void setFnExecHook(FnExecHook hook) { tHook = hook; }
void setDefaultFnExecHook(FnExecHook hook) { gDefaultHook.store(hook); }
FnExecHook fnExecHook() { return tHook ? tHook : gDefaultHook.load(); }
FnLoader& fnLoader() { return tLoader; }

// Switching the cache off frees what it holds at once, and from then on freeBlock keeps nothing.
// Blocks in use are not affected and are freed when their level ends.
void fnSetBlockCache(bool on) {
    tCache.on = on;
    if (!on) {
        for (int i = 0; i < tCache.count; ++i) free(tCache.blocks[i]);
        tCache.count = 0;
    }
}
void fnSetBlockAlloc(void* (*alloc)(size_t)) { tBlockAlloc = alloc; }

// Unlike releaseCache this leaves registeredFor as it is, because the session still has the
// release callback and needs no second one.
void fnFreeBlockCache() {
    for (int i = 0; i < tCache.count; ++i) free(tCache.blocks[i]);
    tCache.count = 0;
}

// ---- the level record ----------------------------------------------------------------------------

void fnMergeFlags(const uint8_t* from, uint8_t* to) {
    // The first 8 bytes carry bits 0 to 63 as a whole. The listed bits are then moved singly: 101
    // lies in byte 12 under mask 0x20, and the other bits of that byte stay the caller's.
    memcpy(to, from, 8);
    for (int n : kCarried) {
        const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
        to[n / 8] = static_cast<uint8_t>((to[n / 8] & ~mask) | (from[n / 8] & mask));
    }
}

fnl* fnlAt(int level) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs) return nullptr;
    const int top = gs->functionLevel;
    // Level 0 means the running level, not the lowest one. Its record is the session's own fnl,
    // whereas callers' records are the copies saved in the blocks above them.
    if (level == 0 || level == top) return &gs->fnl;
    if (level < 0 || level > top) return nullptr;
    fnl* f = &gs->fnl;
    // Each step goes to the caller's saved record: from level 3, level 1 is reached in two steps.
    // A chain that ends early gives null.
    for (int i = top; i > level && f; --i) f = f->savedfnl;
    return f;
}

char* fnlDataAt(int level) {
    fnl* f = fnlAt(level);
    return f ? f->datap : nullptr;
}

int fnBlockSize(int memsize, int spcsiz, bool sizedFlag, bool* sized) {
    const MemorySizes& m = session().mem.sizes;
    // All three conditions are needed for a sized block. If one fails, the session's default sizes
    // are used and the definition's own sizes are not even checked.
    const bool s = memsize != 0 && m.stackSize != 0 && sizedFlag;
    if (sized) *sized = s;
    if (!s) return m.specSize + m.dataSize;
    // A definition whose sizes do not make a block (negative, or beyond 2 GB) gets none.
    const int64_t size = int64_t(memsize) + m.stackSize + 2 * int64_t(spcsiz) + F + 8192;
    // The sum is made in 64 bits so that it can be compared before it is narrowed. A spcsiz of
    // 1073741824 words alone needs 2147483648 bytes, one over the limit. The -1 makes fnexecute
    // report that there is no memory.
    if (memsize < 0 || spcsiz < 0 || size > INT32_MAX) return -1;
    return int(size);
}

// Takes a new LS record from the top of the level's free space, which is used downwards from sp,
// and puts it in front of the level's chain. When there is no room it returns -1 with the error
// bit set and leaves sp and the chain unchanged.
int alclcl() {
    GlobalStructure& gs = session();
    fnl& f = gs.fnl;
    // The error bit is set aside around the room check and put back on success, so an error noted
    // earlier survives a successful allocation.
    const bool error = fnlBit(f, SB_ERROR);
    fnlSetBit(f, SB_ERROR, false);
    trace(TR_AREA_GUI * 16 + 10, "alclcl: entered with (pGS->fnl).sp = %p\n", static_cast<void*>(f.sp));
    if (!checkmem(kLslBytes, 0, 902)) {
        fnlSetBit(f, SB_ERROR, true);
        return -1;
    }
    fnlSetBit(f, SB_ERROR, error);
    char* lowered = f.sp - kLslBytes;
    // Rounds down to a multiple of 16, as the space is used downwards: 0x7F38 becomes 0x7F30.
    // Rounding up would reach into the bytes already in use above.
    char* aligned = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(lowered) & ~uintptr_t(15));
    trace(TR_AREA_MEMALLOC * 16 + 15, "alclcl: (pGS->fnl).sp = %p after align down of %ld\n",
          static_cast<void*>(aligned), long(lowered - aligned));
    f.sp = aligned;
    memset(aligned, 0, size_t(kLslBytes));
    // These 48 bits belong to the current LS record, so a new record starts with them off. They
    // are not saved here; code that returns to an earlier record must not expect their old values
    // in the running fnl.
    for (int n = 304; n <= 351; ++n) fnlSetBit(f, n, false);
    LSL* record = reinterpret_cast<LSL*>(aligned);
    record->lslsv = static_cast<LSL*>(f.lsl);
    f.lsl = record;
    return 0;
}

// Starts a level in block. The caller's fnl is copied to its beginning, the specification area
// follows, then the data area, and the stack runs down from the end. The session's fnl keeps its
// address and becomes the callee's, so references to it stay valid.
int fnSaveFnl(char* block, int size) {
    GlobalStructure& gs = session();
    fnl& f = gs.fnl;
    // The copy must come before any field is changed, since it is what fnRestoreFnl later brings
    // back.
    memcpy(block, &f, size_t(F));
    // prevblock takes the older link before savedfnl is pointed at the new block. Swapping the two
    // lines would make both name this block.
    f.prevblock = f.savedfnl;
    f.savedfnl = reinterpret_cast<fnl*>(block);
    f.nextap = f.workbase = align8(block + F);
    // In a sized block the data starts 6144 bytes after the fnl copy and the spec words.
    // fnBlockSize adds 8192, so 2048 bytes plus memsize and the stack size remain from there on,
    // less the alignment.
    f.datap = align8(tBlkSized ? block + F + 2 * f.spcsiz + 6144 : block + gs.mem.sizes.specSize);
    // The loader's spec-area tables stay below the data area.
    f.layoutp = f.datap;
    f.blkend = f.sp = block + size;
    // These still hold the caller's pointers from before the copy. Without the reset, fnexecute's
    // cleanup would free the caller's heap memory as the callee's.
    f.ownheap1 = f.ownheap2 = nullptr;
    f.lvlcount1 = f.lvlcount2 = 0;
    f.ssocount = f.ssocount2 = 0;
    f.ssotab = nullptr;
    f.oaecount = 0;
    f.oaelist = nullptr;
    // Cleared before alclcl so that the first record of this level ends its chain and does not
    // link to the caller's records.
    f.lsl = nullptr;
    f.lgcargs = f.lgcframe = nullptr;
    f.exitcode = 0;
    f.errcode = 0;
    if (f.cfunp && tCurrentName) copyStr(f.cfunp, tCurrentName);
    if (alclcl() < 0) return -1;
    for (int n : {200, 177, 139, 259, 401, 353, 354, 355, 187, 99, 97}) fnlSetBit(f, n, false);
    fnlSetBit(f, SB_OWN_BLOCK, true);
    if (gs.mem.fnlStackMade) STKPush(&gs.mem.fnlStack, &f);
    return 0;
}

// The exit code is kept outside the fnl because the caller's record overwrites it when the level
// ends. fncall clears it first, and fnLastExitCode reads it afterwards.
static thread_local int32_t tEndedExitCode = 0;

int fnLastExitCode() { return tEndedExitCode; }

void fnRestoreFnl() {
    GlobalStructure& gs = session();
    fnl& f = gs.fnl;
    if (gs.mem.fnlStackMade) STKPop(&gs.mem.fnlStack);
    fnl* saved = f.savedfnl;
    // The bits are merged into the saved copy, not into the running record, because the copy below
    // replaces the running record completely.
    fnMergeFlags(f.bits, saved->bits);
    const int32_t errcode = f.errcode;
    tEndedExitCode = f.exitcode;
    // The source lies inside the callee's block, so that block may be freed only after this.
    // errcode was taken out beforehand and is put back next, which is how a callee's error reaches
    // the caller.
    memcpy(&f, saved, size_t(F));
    f.errcode = errcode;
}

// ---- the call --------------------------------------------------------------------------------------

int fnexecute(ZMStr* name, int gfunid, int softerr) {
    // Reads the definition at the caller's level, builds the callee's level in a block, loads and
    // runs it, then undoes everything in reverse. Jumps and foreign exceptions are caught and
    // noted on the way and go on only when the caller's state is back.
    GlobalStructure& gs = session();
    fnl& f = gs.fnl;
    ThreadContext& tc = threadContext();
    trace(kTraceCall, "fnexecute: '%.*s', gfunid %d, softerr %d\n", strLength(name), strText(name),
          gfunid, softerr);
    CallerState saved;
    saved.currentName = tCurrentName;
    // The name is held by pointer and may be written through it, so the caller must pass a
    // changeable text that lives until the call ends.
    tCurrentName = name;
    saveCaller(gs, saved);

    Outcome outcome = Outcome::kReturned;
    int32_t jumpValue = 0;
    int result = 0;
    bool raised = false;
    bool ranOut = false;  // steps 19 and 20 apply
    char* block = nullptr;
    int blockSize = 0;
    bool sized = false;
    unsigned char* diobuf = nullptr;
    std::exception_ptr foreign;
    int calleeLevel = 0;
    bool bit339 = false;

    // Steps 3 to 7 in the caller's level.
    try {
        diobuf = GetFreeDiobuf();
        if (!diobuf) {
            outcome = Outcome::kNoMemory;
        } else {
            f.diobuf = diobuf;
            Definition def;
            bool noRoom = false;
            // The definition is opened as one more file of the caller, with number nfiles + 1.
            // restoreFiles takes it away again before the result is judged.
            FCB* fcb = openDefinition(f.nfiles + 1, name, &noRoom);
            if (fcb) {
                def.found = true;
                const std::string code = fdText(fcb, kFdGenCode);
                // Trailing blanks are cut so that "05  " counts as "05". A code of blanks only
                // becomes empty and so gives revision 0 with the default function.
                const std::string trimmed = code.substr(0, code.find_last_not_of(' ') + 1);
                def.revision = tLoader.genCodeRevision
                                   ? tLoader.genCodeRevision(trimmed.data(), int(trimmed.size()))
                                   : defaultGenCodeRevision(trimmed.data(), int(trimmed.size()));
                def.type = fdText(fcb, kFdType);
                def.memsize = fdNumber(fcb, kFdMemsize);
                def.spcsiz = fdNumber(fcb, kFdSpcsiz);
                const std::string flag = fdText(fcb, kFdSized);
                def.sized = def.revision >= 5 && !flag.empty() && toupper(static_cast<unsigned char>(flag[0])) == 'Y';
                // The definition's own size is honoured only from revision 5 on, and a session
                // with a screen gives it up when the terminal size field is filled.
                if (!gs.noScreen && !fdText(fcb, kFdTerminalSize).empty()) def.sized = false;
                const std::string noOut = fdText(fcb, kFdNoParmsOut);
                def.noParmsOut = !noOut.empty() && toupper(static_cast<unsigned char>(noOut[0])) == 'Y';
                dconrcbKeep(&fcb->rcb);
            }
            restoreFiles(f, saved.files);
            // Tested before def.found, which is false in this case too; otherwise a full FCB table
            // would be reported as a missing function.
            if (noRoom) {
                // The caller's FCB table has no room to read the definition.
                outcome = Outcome::kNoMemory;
            } else if (!def.found) {
                reportCallError(660, softerr != 0, name);
            } else if (def.revision == 0) {
                reportCallError(663, softerr != 0, name);
            } else if (def.type.size() == 2 && def.type[0] == 'G' &&
                       ((reportOutputOpener() == 'U' && def.type[1] == 'D') ||
                        (reportOutputOpener() == 'R' && def.type[1] == 'R'))) {
                // Refuses type GD while the report output was opened by 'U', and type GR while it
                // was opened by 'R'.
                reportCallError(661, softerr != 0, name);
            } else if (fnLevel(0) > kMaxLevel) {
                // The level tested is the caller's: a call from level 50 still runs, and one from
                // level 51 ends here.
                outcome = Outcome::kTooDeep;
            } else {
                const int stack = gs.mem.sizes.stackSize;
                trace(kTraceCall, "fncall for '%.*s' memsize %d spcsiz %d stacksize %d\n", strLength(name),
                      strText(name), def.memsize, def.spcsiz, stack);
                blockSize = fnBlockSize(def.memsize, def.spcsiz, def.sized, &sized);
                trace(kTraceCall, "fncall total memsize allocated %d (spcsize %d ))\n", blockSize,
                      F + 2 * def.spcsiz + 6144);
                block = blockSize > 0 ? allocBlock(blockSize, sized) : nullptr;
                if (!block) {
                    outcome = Outcome::kNoMemory;
                } else {
                    tBlkSized = sized ? blockSize : 0;
                    // Set before the level is made because the sized layout in fnSaveFnl needs it.
                    // The saved copy gets the callee's value as well, so the caller's own comes
                    // back only through restoreCaller.
                    f.spcsiz = def.spcsiz;
                    tc.logicPoint = 85;
                    const int saveResult = fnSaveFnl(block, blockSize);
                    tBlkSized = 0;
                    if (saveResult < 0) {
                        // The level could not take its first LS record: it never runs.
                        fnRestoreFnl();
                        freeBlock(block, blockSize, sized);
                        block = nullptr;
                        baseSysError(902);
                        outcome = Outcome::kAbort;
                        jumpValue = 1;
                    } else {
                        // Worked out before the level counter goes up, so the cleanup can name the
                        // callee's level even when validation ends the call early.
                        calleeLevel = fnLevel(0) + 1;
                        // The caller's loaded specification stays its own while the callee runs.
                        specLevelSuspend(calleeLevel - 1, f.savedfnl->datap, saved.name.get());
                        // Steps 9 to 18 in the new level.
                        char* callerData = f.savedfnl->datap;
                        // Until the callee has its own table, f.fcbtp still points to the
                        // caller's. The cleanup compares against this value so that it closes and
                        // frees only a table the callee made.
                        char* const callerFcbtp = f.savedfnl->fcbtp;
                        try {
                            JumpPoint fnexit(LevelJump::kFunctionExit);
                            JumpPoint lvlexit(LevelJump::kLevelExit);
                            JumpPoint abortPoint(LevelJump::kAbort);
                            f.nfiles = 0;
                            if (allocFcbTable(kFcbTableBytes) != 1) {
                                f.errcode = -900;
                                // Puts the caller's table back so that the cleanup leaves it
                                // alone. The -900 stays in errcode and passes to the caller
                                // through fnRestoreFnl.
                                f.fcbtp = callerFcbtp;
                                throw Outcome::kReturned;
                            }
                            f.nfiles = 1;
                            const int datalen = gs.vars.datalen;
                            f.sysvartab = reinterpret_cast<uint32_t*>(f.datap);
                            // The callee works on its own copy of the system variables. It goes
                            // back to the caller only when ranOut is set, so a call that failed
                            // early leaves the caller's variables as they were.
                            memcpy(f.datap, callerData, size_t(datalen));
                            sysvarRebind();
                            f.nextap = f.varalcp = even(f.datap + datalen);
                            f.nvars = gs.vars.nsysvar;
                            f.voffp = nullptr;
                            copyStr(f.cfunp, name);
                            // The validation reads the definition as file 1 of the level.
                            bool linked = false;
                            int valid = 0;
                            int opts = 0;
                            if (tLoader.valfun || tLoader.setFunctOpts) {
                                // The count is taken back to 0 so that the definition can be
                                // opened as file 1, then set to 1 again to keep that number
                                // reserved for it.
                                f.nfiles = 0;
                                FCB* def1 = openDefinition(1, name);
                                f.nfiles = 1;
                                valid = tLoader.valfun ? tLoader.valfun(&linked) : 0;
                                opts = tLoader.setFunctOpts ? tLoader.setFunctOpts() : 0;
                                if (def1) dconrcbKeep(&def1->rcb);
                            }
                            fnlSetBit(f, SB_NO_PARMS_OUT, def.noParmsOut);
                            // Leaves before the level counter is raised, with result 0 and ranOut
                            // false, so neither variables nor parameters go back.
                            if (opts == 2 || valid == 4) throw Outcome::kReturned;
                            if (linked && fnlBit(f, 252)) {
                                // Passes the name now in cfunp out through the caller's text.
                                // fncall sees the -3, finds the name changed and makes the call
                                // again under the new name.
                                if (tCurrentName && f.cfunp) copyStr(tCurrentName, f.cfunp);
                                result = -3;
                                throw Outcome::kReturned;
                            }
                            fnLevel('N');
                            setCurrentFunctionLevel(fnLevel(0));
                            // From here on the counter includes the callee, and the end of
                            // fnexecute must lower it again and free the level's long texts.
                            raised = true;
                            trace(kTraceCall, "fnexecute: < gtspec, fnlevel incr to %d\n", fnLevel(0));
                            fnlSetBit(f, 202, false);
                            fnlSetBit(f, SB_ERROR, false);
                            if (def.revision == 4) {
                                if (tLoader.gtspec55) tLoader.gtspec55();
                            } else if (tLoader.gtspecProf) {
                                tLoader.gtspecProf();
                            }
                            if (fnlBit(f, SB_ERROR)) throw Outcome::kReturned;
                            if (LSL* first = static_cast<LSL*>(f.lsl)) {
                                first->curls = 1;
                                // The callee's first LS starts in the caller's mode, provided the
                                // caller had an LS.
                                if (saved.hadLsl) setLslDmode(first, saved.dmode);
                            }
                            // Set before the parameters and the hook, so that a normal end copies
                            // the variables back. The handlers below set it anew for each kind of
                            // jump.
                            ranOut = true;
                            // A gfunid of 0 means the call has no parameters, and both the step in
                            // and the step out are skipped.
                            if (gfunid != 0 && fnparms(gfunid, 1, softerr) == -1) {
                                // Nothing of the function ran: nothing goes out either.
                                ranOut = false;
                                throw Outcome::kReturned;
                            }
                            fnlSetBit(f, 137, false);
                            fnlSetBit(f, 312, false);
                            // Loading used this bit for its own errors, so the caller's value is
                            // put in only now, when the function is about to run.
                            fnlSetBit(f, SB_ERROR, saved.bit96);
                            if (reportOutputOpener() && guiClientActive()) guiReportSuspend(!fnlBit(f, 248));
                            if (tWatchLevel == fnLevel(0)) tWatchReached = true;
                            FnExecHook hook = fnExecHook();
                            result = hook ? hook() : 0;
                            // Only the lowest bit of the result counts: 1 or 3 sets the switch, 2
                            // clears it, and 0 leaves it as the function set it.
                            if (result != 0) fnlSetBit(f, SB_EXEC_RESULT, (result & 1) != 0);
                        } catch (Outcome) {
                        } catch (const LevelJump& j) {
                            if (j.kind == LevelJump::kFunctionExit || j.kind == LevelJump::kLevelExit) {
                                outcome = j.kind == LevelJump::kFunctionExit ? Outcome::kFunctionExit
                                                                             : Outcome::kLevelExit;
                                jumpValue = j.value;
                                // An exit by jump still hands variables and parameters back if the
                                // level had been raised and no error is marked. An abort hands
                                // nothing back.
                                ranOut = raised && !fnlBit(f, SB_ERROR);
                            } else if (j.kind == LevelJump::kAbort) {
                                outcome = Outcome::kAbort;
                                jumpValue = j.value;
                                ranOut = false;
                            } else {
                                foreign = std::current_exception();
                                ranOut = false;
                            }
                        } catch (...) {
                            foreign = std::current_exception();
                            ranOut = false;
                        }
                        // Steps 19 and 20.
                        if (ranOut) {
                            // Must run while f.datap is still the callee's area, so before
                            // fnRestoreFnl and before the block is freed.
                            memcpy(callerData, f.datap, size_t(gs.vars.datalen));
                            if (gfunid != 0 && !fnlBit(f, SB_NO_PARMS_OUT)) {
                                // Passing parameters out can itself jump. The jump is caught here
                                // so that the level's files, memory and block are still released
                                // below; whatever its kind, one other than an abort becomes a
                                // function exit.
                                try {
                                    fnparms(gfunid, 0, softerr);
                                } catch (const LevelJump& j) {
                                    if (j.kind == LevelJump::kAbort) {
                                        outcome = Outcome::kAbort;
                                        jumpValue = j.value;
                                    } else {
                                        outcome = Outcome::kFunctionExit;
                                        jumpValue = j.value;
                                    }
                                } catch (...) {
                                    foreign = std::current_exception();
                                }
                            }
                            // Read now because fnMergeFlags does not carry bit 339, so its value
                            // would be lost with the callee's record.
                            bit339 = fnlBit(f, 339);
                        }
                        // Step 21: the level's own resources.
                        setActiveFnId(0);
                        prpFreeFunctionProps(0);
                        freeRunAllocs();
                        POTResetFunctionPCBs();
                        freesso(calleeLevel);
                        if (f.fcbtp && f.fcbtp != callerFcbtp) {
                            dconal();
                            freeFcbTable(f.fcbtp);
                        }
                        if (outcome == Outcome::kAbort) screenLevelUnwind(calleeLevel);
                        baseFree(f.ownheap1);
                        baseFree(f.ownheap2);
                        f.ownheap1 = f.ownheap2 = nullptr;
                        prpFreeFunctionProps(1);
                        repClearTopFunction(calleeLevel);
                        // Pairs with specLevelSuspend above and must be reached on every way out
                        // of the callee, which is why the handlers note exceptions and do not pass
                        // them on directly.
                        specLevelResume();
                        // Step 22.
                        fnRestoreFnl();
                        sysvarRebind();
                        if (bit339 && !fnlBit(f, 141)) {
                            fnlSetBit(f, 338, true);
                            fnlSetBit(f, 339, true);
                        }
                        // Texts the copy back handed over are the caller's now.
                        if (ranOut) adoptLongTexts(raised ? calleeLevel - 1 : fnLevel(0));
                        freeBlock(block, blockSize, sized);
                        block = nullptr;
                        if (reportOutputOpener() && guiClientActive()) guiReportSuspend(!fnlBit(f, 248));
                    }
                }
            }
        }
    } catch (...) {
        // A jump out of the caller's own steps (reading the definition): the caller's state
        // comes back and the jump goes on.
        foreign = std::current_exception();
    }

    // Step 23.
    if (diobuf) ReleaseDiobuf(diobuf);
    // Reached on every path, also after a refused call or a caught exception, because saveCaller
    // has emptied keys and lists in any case.
    restoreCaller(gs, saved);
    if (raised) {
        lstrFreeLevel(0, calleeLevel);
        fnLevel('P');
        setCurrentFunctionLevel(fnLevel(0));
    }
    trace(kTraceCall, "fnexecute: exit, fnlevel %s %d\n", raised ? "decr to" : "unchanged at", fnLevel(0));
    trace(kTraceCall, "fncall: exit '%.*s', buflda %p\n", strLength(name), strText(name), tc.buflda);
    // Rethrown only after buffer, caller state and level counter are back, so an outer handler
    // finds the caller's level running.
    if (foreign) std::rethrow_exception(foreign);

    // Step 24.
    if (!fnlBit(f, 248) && !guiClientActive() && reportOverTerminal()) {
        fnlSetBit(f, 112, true);
        clearReportOverTerminal();
    }
    if (outcome == Outcome::kAbort || outcome == Outcome::kLevelExit) {
        trace(kTraceCall, "fncall: %s '%.*s'\n", outcome == Outcome::kAbort ? "ctrl-C exit" : "FNEXIT",
              strLength(name), strText(name));
    }
    // These errors wait until here so that they are reported with the caller's state restored and
    // no half-made level around.
    if (outcome == Outcome::kNoMemory) baseSysError(900, {text(name).c_str()});
    if (outcome == Outcome::kTooDeep) baseSysError(909, {text(name).c_str()});

    // Step 25.
    switch (outcome) {
        // The cases have no break and rely on levelJump not returning. A level exit of the callee
        // goes on in the caller as a function exit, so it ends one more function, not only an LS
        // level.
        case Outcome::kAbort: levelJump(LevelJump::kAbort, jumpValue);
        case Outcome::kNoMemory:
        case Outcome::kTooDeep: levelJump(LevelJump::kAbort, 1);
        case Outcome::kFunctionExit:
        case Outcome::kLevelExit: levelJump(LevelJump::kFunctionExit, jumpValue);
        case Outcome::kReturned: break;
    }
    return result;
}

int fnexecWrap(ZMStr* name, int gfunid, int softerr) {
    // The subscription is renewed by a destructor, so it also comes back when fnexecute leaves by
    // a jump.
    oaeUnsubscribe();
    struct Renew {
        ~Renew() { oaeSubscribe(); }
    } renew;
    return fnexecute(name, gfunid, softerr);
}

int fncall(const ZMStr* name, int gfunid, int softerr) {
    GlobalStructure& gs = session();
    // A call that ends no level of its own leaves no exit code of an earlier one.
    tEndedExitCode = 0;
    ZMStrBuffer<32> local;
    // The name is cut at 32 bytes and copied into a local text, because fnexecute may write
    // another name into what it is given.
    const int length = strLength(name) < 32 ? strLength(name) : 32;
    ZMStrAssignN(local.get(), strText(name), length);
    fnlSetBit(gs.fnl, 154, false);
    const bool gui = guiClientActive();
    long long keys = 0;
    int err = 0;
    if (gui) keys = mtAPI_PushKeys(&err);
    if (guiFieldVisitPending()) {
        trace(kTraceCall, "fncall: entry, GH_FLUSH due to fnexecute\n");
        guiFlushFieldVisit();
    }
    struct After {
        GlobalStructure& gs;
        bool gui;
        long long keys;
        // Runs on a normal return as well as on a jump, and puts keys, client mode, function name
        // and user ids back to the caller's. It is declared after the keys were pushed, so each
        // push gets its pop.
        ~After() {
            fnl& f = gs.fnl;
            if (gui) {
                int e = 0;
                mtAPI_PopKeys(keys, &e);
                if (!fnlBit(f, 350) && !fnlBit(f, 248) && f.lsl) guiSendModeChange(static_cast<unsigned char*>(f.lsl)[16]);
                if (f.cfunp) guiSendFunctionName(f.cfunp);
            }
            const std::string current = fnlBit(f, SB_OWN_BLOCK) && f.cfunp ? text(f.cfunp) : " ";
            UTBSetFunctionName(current.c_str(), 1);
            const std::string comp = text(sysVarStr(SV_COMP));
            const std::string opr = text(sysVarStr(SV_OPR));
            UTBSetUserIds(comp.c_str(), opr.c_str());
        }
    } after{gs, gui, keys};
    int result = fnexecWrap(local.get(), gfunid, softerr);
    // Tried again once, without parameters. If the name did not change, the -3 goes back to the
    // caller as it is, which avoids calling the same function again.
    if (result == -3 && ZMStrCompare(local.get(), name) != 0) result = fnexecWrap(local.get(), 0, softerr);
    const std::string current = text(gs.fnl.cfunp);
    const std::string called = text(local.get());
    if (current == "WRITEQUE" && called == "WRITEQUE") {
        // A missing or empty setting starts nothing, and the call's result is the same either way.
        const char* zandata = getConfigString("kalvo.virtualMachine.database.default.zandata");
        if (zandata && zandata[0]) batchQueStart(zandata);
    }
    return result;
}

int fldfncall(int softerr) {
    char name[33] = {};
    int length = 0;
    int gfunid = 0;
    fieldLinkedFunction(name, &length, &gfunid);
    ZMStrBuffer<32> s;
    ZMStrAssignN(s.get(), name, length);
    const int watch = tWatchLevel;
    const bool reached = tWatchReached;
    // The callee will run one level above the present one. The outer watch is kept in locals and
    // put back by Back, also on a jump, because a function called from a field can make such a
    // call itself.
    tWatchLevel = fnLevel(0) + 1;
    tWatchReached = false;
    struct Back {
        int watch;
        bool reached;
        ~Back() {
            tWatchLevel = watch;
            tWatchReached = reached;
        }
    } back{watch, reached};
    fncall(s.get(), gfunid, softerr);
    // Answers 1 only if the callee got as far as its hook. A call refused, not found or stopped
    // while loading gives 0, whatever fncall returned.
    return tWatchReached ? 1 : 0;
}

// ---- function loading behind the loader seam ----------------------------------------------------

void bindFunctionLoader() {
    // Fills the loader of the calling thread only, so each thread that runs functions through it
    // must bind its own. genCodeRevision is left alone; while it is unset, fnexecute uses
    // defaultGenCodeRevision.
    FnLoader& l = fnLoader();
    l.gtspecProf = [] { gtspecProf(1); };
    l.gtspec55 = [] { gtspec55(1); };
    l.valfun = [](bool* linked) {
        *linked = false;
        // Any result other than LDF_OK becomes 4, the value on which fnexecute leaves before the
        // level is raised.
        return LDFvalfun(ldf::lvl().cfunp, 1, !sessionChecksSecurity()) == LDF_OK ? 0 : 4;
    };
    l.setFunctOpts = LDFSetFunctOpts;
}
