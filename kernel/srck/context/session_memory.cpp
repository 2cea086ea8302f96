// Session memory: sizes, the function memory block, FCB tables, the kernel's files and release.
#include "kernel/srck/context/session_memory.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "kernel/base/neighbours.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/message_links.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/rt_cache.h"
#include "kernel/srck/context/session_neighbours.h"
#include "kernel/srck/context/session_standins.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/upcalls.h"
#include "kernel/srck/context/user_table.h"
#include "kernel/srck/context/varslots.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// Builds, restarts and releases the memory a session works in. prepareSessionData reads the sizes,
// lays out one block and sets up the kernel files, system variables and terminal in it;
// releaseSessionData takes it all down again. FCB tables live outside that block as a chain of
// their own, which allocFcbTable extends, chkfcbtp extends on demand and freeFcbTable unwinds from
// the newest end. The routines share the calling thread's global structure, above all its fnl
// pointers, so the thread must have one before most of them are called.
constexpr int kFcb(int level) { return TR_AREA_FILE * 16 + level; }
constexpr char kPrefix[] = "kalvo.virtualMachine.";
constexpr int kKeyBufferSize = 250;
constexpr int kSysDefBytes = kSysDefEntries * int(sizeof(SysDefEntry));

// Kernel-file entries: key length, name length, name, NUL.
const unsigned char kMsgf[] = {36, 4, 'M', 'S', 'G', 'F', 0};
const unsigned char kGenfile[] = {36, 7, 'G', 'E', 'N', 'F', 'I', 'L', 'E', 0};
const unsigned char kCodeset[] = {14, 7, 'C', 'O', 'D', 'E', 'S', 'E', 'T', 0};
const unsigned char kGenfilen[] = {36, 8, 'G', 'E', 'N', 'F', 'I', 'L', 'E', 'N', 0};
const unsigned char kSymdbg[] = {36, 6, 'S', 'Y', 'M', 'D', 'B', 'G', 0};

std::once_flag gNeighboursOnce;

int32_t number(const char* key) {
    return getConfigInt((std::string(kPrefix) + key).c_str());
}
// Only the answer 1 counts as on; any other value getConfigBool returns reads as off.
bool flag(const char* key) { return getConfigBool((std::string(kPrefix) + key).c_str()) == 1; }

// Replaces a value out of range by the fallback and does not clamp it: a format header size of
// 1999 becomes 8192, not 2000.
int32_t within(int32_t v, int32_t low, int32_t high, int32_t otherwise) {
    return v >= low && v <= high ? v : otherwise;
}

// Rounds an address up to the next multiple of 8; one that is already a multiple stays as it is.
template <class T>
T* alignUp(T* p) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<T*>((at + 7) & ~uintptr_t(7));
}

// Dereferences pGS without a check. Routines that may run when the thread has no session, such as
// freeFcbTable and takeBlockTop, read pGS themselves and test it first.
GlobalStructure& session() { return *threadContext().pGS; }

void setfcbEntry() { setfcb(); }

// The base layer's genfile-stream entries (the serialised string list) on the session's stream.
void gfsPutLongEntry(int32_t value) { GfsPutLong(value); }
void gfsPutBlockEntry(const void* bytes, int n) { GfsPutBlock(bytes, n); }

}  // namespace

void readMemorySizes() {
    GlobalStructure& gs = session();
    MemorySizes& m = gs.mem.sizes;
    m.formatHeaderSize = within(number("vm.private.formatHeader.size"), 2000, 65500, 8192);
    const int32_t logic = number("vm.private.logic.size");
    m.logicSize = logic >= 4000 ? logic : 20480;
    // The generator's area is given in bytes (the key's range is 32,768 to 65,536).
    const int32_t gen = number("vm.private.logic.genSize");
    // Unlike the sizes that go through within(), this one is clamped: 70000 gives 65536 and 20000
    // gives 32768, while -1 gives the maximum.
    m.genSize = gen == -1 ? 65536 : gen > 65536 ? 65536 : gen < 32768 ? 32768 : gen;
    m.dioRecordSize = within(number("vm.private.dioRecordSize"), 2048, 32767, 32767);
    const char* noDate = getConfigString("kalvo.virtualMachine.vm.private.realNoDate");
    m.realNoDate = noDate && noDate[0] ? atoi(noDate) : 999999;
    m.specSize = within(number("vm.private.run.functionSpecSize"), 10240, 256000, 204800);
    m.dataSize = within(number("vm.private.run.dataBufferSize"), 65536, 307200, 276480);
    const int32_t stack = number("vm.private.run.stackSize");
    m.stackSize = stack == -1 ? 0 : stack;
    // With both fallbacks in force this is 204800 + 276480 = 481280 bytes.
    m.memsize = m.specSize + m.dataSize;

    SessionSwitches& s = gs.mem.switches;
    // Resets the switches first, since the code below sets some of them only to true and would
    // leave an old value standing.
    s = SessionSwitches{};
    s.v22RecordLock = flag("vm.private.run.v22RecordLock");
    s.v22EodCancel = flag("vm.private.run.v22EodCancel");
    s.reportInputLengthError = flag("vm.private.run.reportInputLengthError");
    s.enableTxnRollback = flag("database.default.enableTxnRollback");
    s.specialCheckDate50 = flag("vm.public.specialCheckDate50");
    s.date50 = flag("vm.public.date50");
    s.lockMessagesOnUpdates = flag("database.driver.general.displayLockMessagesOnUpdates");
    s.maskNull = flag("vm.private.maskNull");
    const int transactionError =
        getConfigBool("kalvo.virtualMachine.database.driver.general.transactionError");
    if (transactionError > 0) {
        s.transactionError = true;
        trace(TR_AREA_SQL * 16 + 1, "Found SQL_TRANSACTION_ERROR = %d\n", transactionError);
    }
    // Either of two keys can turn lockMessagesOnUpdates on, so this must come after the assignment
    // from the driver key, which would otherwise overwrite it.
    if (flag("vm.public.enableUmsgDelay")) s.lockMessagesOnUpdates = true;
    else s.umsgNoDelay = true;
}

// Makes a new current FCB table and links it behind the old one, carving it from the unused end of
// the old table's block when it fits and taking a fresh block otherwise. Returns 1 when made, 0
// when there is no memory and -1 when the request exceeds the maximum; on 0 and -1 the old table
// stays current.
int allocFcbTable(int size) {
    fnl& f = session().fnl;
    trace(kFcb(3), "allocFcbTable: size='%d'\n", size);
    char* old = f.fcbtp;
    FCBLNK* oldLink = old ? fcbLink(old) : nullptr;
    // The new table has an offset slot for each file now counted in nfiles, and ten to spare.
    const int slots = f.nfiles + 10;
    // The new table's link and offset table need room too, whatever the request.
    const int need = size > int(sizeof(FCBLNK)) + 7 + 4 * slots ? size : int(sizeof(FCBLNK)) + 7 + 4 * slots;
    // Counted in two-byte units, as tblsiz is. With 1000 bytes up to t_end and 400 in use, room is
    // 500 - 200 = 300.
    long room = 0;
    if (oldLink) {
        // What the level has put into its table is in use, recorded or not.
        if (f.fcbalcp > old && f.fcbalcp <= oldLink->t_end) {
            // Rounds up so that an odd last byte stays covered: 101 bytes in use count as 51
            // units. tblsiz is only ever raised here, never lowered.
            const int32_t used = int32_t((f.fcbalcp - old + 1) / 2);
            if (used > oldLink->tblsiz) oldLink->tblsiz = used;
        }
        room = long((oldLink->t_end - old + 1) / 2) - oldLink->tblsiz;
        trace(kFcb(3), "allocFcbTable: oldtp=%p, nSpaceLeft=%d\n", static_cast<void*>(old), int(room));
    }
    char* start = nullptr;
    char* block = nullptr;
    // The comparison is strict: with a room of 300, a need of 500 bytes (250 units) is carved from
    // the old block, but 600 bytes (300 units) takes a new one.
    if (oldLink && room > 0 && (need + 1) / 2 < room) {
        start = old + 2 * long(oldLink->tblsiz);
        trace(kFcb(3), "allocFcbTable: newtp=%p (%p + %x)\n", static_cast<void*>(start),
              static_cast<void*>(old), unsigned(2 * oldLink->tblsiz));
        // A table released earlier may have left its bytes in this stretch, so it is zeroed again
        // before use.
        memset(start, 0, size_t(need));
    } else {
        trace(kFcb(3), "allocFcbTable: FCBSIZE=%d, sizeof(FCBLNK)=%d\n", kFcbBlockUsable,
              int(sizeof(FCBLNK)));
        // Checked only on the way to a fresh block, whose size is fixed whatever the request.
        if (size > kFcbMaxRequest) {
            ERRSysError(908, "");
            trace(TR_AREA_MISC * 16 + 1,
                  "allocFcbTable: requested size (%d) greater than maximum permitted "
                  "allocation(%d)\n",
                  size, kFcbMaxRequest);
            return -1;
        }
        block = static_cast<char*>(baseAlloc(kFcbBlockAlloc));
        if (!block) {
            trace(TR_AREA_MISC * 16 + 1, "allocFcbTable: Insufficient Memory for file area\n");
            CrtWriteStr("\a\aInsufficient Memory for file area\r\n");
            return 0;
        }
        memset(block, 0, kFcbBlockAlloc);
        start = block;
        trace(kFcb(3), "allocFcbTable: newtp=%p \n", static_cast<void*>(start));
    }
    // The link sits directly in front of the table, which is how fcbLink gets from a table pointer
    // to its link.
    auto* link = reinterpret_cast<FCBLNK*>(alignUp(start));
    char* tp = reinterpret_cast<char*>(link) + sizeof(FCBLNK);
    if (oldLink) {
        oldLink->next = tp;
        trace(kFcb(3), "allocFcbTable: existing FCBLNK, update link to new table\n");
    }
    // Null for a table carved from an older one's block. freeFcbTable reads it to tell which
    // tables own memory, so a carved table must never carry the block's address.
    link->t_mp = block;
    link->next = nullptr;
    link->m_prv = old;
    link->tblsiz = 0;
    link->slots = slots;
    if (block) {
        link->t_end = block + kFcbBlockUsable;
        trace(kFcb(3), "allocFcbTable: memp=0, update fcblnk->t_end(%p)\n",
              static_cast<void*>(link->t_end));
    } else {
        // A carved table ends where its host block ends. oldLink is set here, because carving
        // requires an old table.
        link->t_end = oldLink->t_end;
        trace(kFcb(3), "allocFcbTable: update fcblnk->t_end(%p)\n", static_cast<void*>(link->t_end));
    }
    f.fcbtp = tp;
    // FCB storage begins behind the 4-byte offset slots, rounded up to 8: with no files yet there
    // are 10 slots, so 40 bytes are skipped first.
    f.fcbalcp = alignUp(tp + 4 * slots);
    trace(kFcb(3),
          "allocFcbTable: new fcbtp %p, t_mp %p, fcblnk %p (m_prv %p), t_end %p(%lx), tblsiz %d, "
          "fnl.fcbalcp(%p)\n",
          static_cast<void*>(tp), static_cast<void*>(link->t_mp), static_cast<void*>(link),
          static_cast<void*>(link->m_prv), static_cast<void*>(link->t_end),
          static_cast<unsigned long>(link->t_end - tp), link->tblsiz, static_cast<void*>(f.fcbalcp));
    return 1;
}

// Makes sure `size` bytes can be placed at `fcbalcp`. 0 means they fit where they are; 1 means a
// new table was made, so the caller must take fcbtp and fcbalcp anew from the fnl; -1 means no
// table could be made.
int chkfcbtp(char* fcbalcp, int size) {
    fnl& f = session().fnl;
    FCBLNK* link = fcbLink(f.fcbtp);
    if (fcbalcp > link->t_end) {
        trace(kFcb(3), "chkfcbtp: fcbalcp has passed fcblnk->t_end by %ld bytes possible overflow!\n",
              long(fcbalcp - link->t_end));
    }
    // A request that would fill the table to its very end already counts as full.
    if (size < link->t_end - fcbalcp) return 0;
    trace(kFcb(3),
          "chkfcbtp: block full (Required %d bytes,available %ld, fcbtp %p, t_end %p, fcbalcp %p)\n",
          size, long(link->t_end - fcbalcp), static_cast<void*>(f.fcbtp),
          static_cast<void*>(link->t_end), static_cast<void*>(fcbalcp));
    // Records how much of the table is in use before it is left: allocFcbTable starts a carved
    // table behind this point, and freeFcbTable resumes there.
    link->tblsiz = int32_t((fcbalcp - f.fcbtp) / 2);
    if (allocFcbTable(size) == 1) return 1;
    trace(TR_AREA_MISC * 16 + 1, "chkfcbtp: allocFcbTable(%d) failed\n", size);
    return -1;
}

// Releases tables from the newest back to and including `given`, or the whole chain when it is
// null. The table before `given` becomes current again. Does nothing without a session or a table.
void freeFcbTable(char* given) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs) return;
    fnl& f = gs->fnl;
    trace(kFcb(8), "freeFcbTable: up to fcbtp %p%s, fnlevel %d\n", static_cast<void*>(given),
          given ? "" : " (All)", fnLevel('?'));
    if (!f.fcbtp) return;
    if (given) {
        char* p = f.fcbtp;
        // Looks for `given` in the chain before anything is freed; an unknown pointer would
        // otherwise make the loop below release every table.
        while (p && p != given) {
            trace(kFcb(8), "  fcblnk %p, mp %p\n", static_cast<void*>(fcbLink(p)),
                  static_cast<void*>(fcbLink(p)->t_mp));
            p = fcbLink(p)->m_prv;
        }
        if (!p) {
            trace(kFcb(1), "freeFcbTable: fcbtp %p not found in fcblnk list\n", static_cast<void*>(given));
            return;
        }
        trace(kFcb(9), "freeFcbTable: fcbtp %p ok, t_mp %p\n", static_cast<void*>(given),
              static_cast<void*>(fcbLink(given)->t_mp));
    }
    char* initial = f.fcbtp;
    for (;;) {
        char* left = f.fcbtp;
        FCBLNK* link = fcbLink(left);
        // Both values are read before the free, because the link itself lies inside the block
        // being freed.
        char* previous = link->m_prv;
        char* block = link->t_mp;
        f.fcbtp = previous;
        // Tables carved from a block are newer than the one at its base, so the walk has left them
        // all by the time the block goes.
        if (block) {
            trace(kFcb(8), "  fcblnk %p is malloc base, free %p\n", static_cast<void*>(link),
                  static_cast<void*>(block));
            baseFree(block);
        } else {
            trace(kFcb(8), "  fcblnk %p not a malloc base\n", static_cast<void*>(link));
        }
        if (left == given || !previous) {
            if (previous) fcbLink(previous)->next = nullptr;
            break;
        }
    }
    if (f.fcbtp) {
        // Allocation goes on behind what the table now current has in use.
        FCBLNK* link = fcbLink(f.fcbtp);
        // A recorded tblsiz of 200 resumes 400 bytes into the table; with 0 recorded, allocation
        // restarts just behind the offset slots.
        f.fcbalcp = link->tblsiz > 0 ? f.fcbtp + 2 * long(link->tblsiz)
                                     : alignUp(f.fcbtp + 4 * link->slots);
    } else {
        f.fcbalcp = nullptr;
        f.fcbp = nullptr;
        trace(kFcb(3), "freeFcbTable: initial fcbtp %p freed\n", static_cast<void*>(initial));
    }
}

// Takes two adjacent rcbs from the work area at nextap, first the file's own and then its
// alternate copy, and moves nextap past both. They are part of the function memory block and are
// not freed singly.
rcb* allocKernelFileRcb(const unsigned char* entry) {
    fnl& f = session().fnl;
    auto* pair = reinterpret_cast<rcb*>(alignUp(f.nextap));
    f.nextap = reinterpret_cast<char*>(pair + 2);
    setrcb(&pair[0], entry);
    setrcb(&pair[1], entry);
    pair[1].raltf |= RALTF_ALTCOPY;
    pair[0].altrcb = &pair[1];
    return &pair[0];
}

// Cuts `bytes`, rounded up to 8 (13 takes 16), off the upper end of the block for the life of the
// session. The memory goes with the block, so the caller must not free it. Returns null without a
// block, for a size of 0 or less, or when the space cannot be given.
char* takeBlockTop(int bytes) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs || !gs->mem.block || bytes <= 0) return nullptr;
    SessionMemory& m = gs->mem;
    fnl& f = gs->fnl;
    const int n = (bytes + 7) & ~7;
    // The top may move only while blkend and sp both still stand at it, that is, while nothing
    // else has been taken from that end; nor may it sink below nextap.
    if (f.blkend != m.top || f.sp != m.top || m.top - n < f.nextap) return nullptr;
    // Remembered so that layOutBlock puts the top below these bytes again on a restart and they
    // keep their contents.
    m.topTaken += n;
    m.top -= n;
    m.genArea -= n;
    f.blkend = m.top;
    f.sp = m.top;
    trace(TR_AREA_MEMALLOC * 16 + 3, "takeBlockTop: %d bytes at %p\n", n, static_cast<void*>(m.top));
    return m.top;
}

// Callers go straight on to use the memory they failed to get, so control must not come back from
// here.
void sessionAbortNoMemory() {
    GlobalStructure* gs = threadContext().pGS;
    if (gs && gs->busSession) ZMBsendStatus(1, 115, 0);
    evtReport(EVT_ERROR, 0xC0000101u, 1, "Init at startup");
    sysexit(1);
}

// Queues a function for releaseSessionData. One registered twice runs twice, and without a global
// structure the call is dropped.
void sessionOnRelease(void (*release)()) {
    if (GlobalStructure* gs = threadContext().pGS) gs->mem.releases.push_back(release);
}

namespace {

// Sets up the kernel's own files from a table that pairs each entry with the SessionMemory member
// to receive it. The same option bits go to the file's rcb and to its alternate copy.
void kernelFiles(GlobalStructure& gs) {
    struct {
        const unsigned char* entry;
        rcb* SessionMemory::*member;
        uint8_t kinds;
    } const files[] = {{kMsgf, &SessionMemory::msgf, 3},
                       {kGenfile, &SessionMemory::genfile, 3},
                       {kGenfilen, &SessionMemory::genfilen, 3},
                       {kSymdbg, &SessionMemory::symdbg, 1},
                       {kCodeset, &SessionMemory::codeset, 3}};
    for (const auto& k : files) {
        rcb* first = allocKernelFileRcb(k.entry);
        first->ropts |= k.kinds;
        first->altrcb->ropts |= k.kinds;
        gs.mem.*k.member = first;
    }
}

// Step 2 and 3: the block (kept on a restart) and the first FCB table.
void layOutBlock(GlobalStructure& gs) {
    SessionMemory& m = gs.mem;
    fnl& f = gs.fnl;
    if (!m.block) {
        m.block = static_cast<char*>(baseAlloc(size_t(m.sizes.memsize)));
        if (!m.block) sessionAbortNoMemory();
        memset(m.block, 0, size_t(m.sizes.memsize));
        // Set only with a new block. On a restart levelBase still points behind what the last full
        // preparation left there, so those areas survive.
        m.levelBase = m.block;
    }
    if (!m.dioBuffer) {
        const int capacity = m.sizes.dioRecordSize;
        // The 4 extra bytes hold two 16-bit words in front of the record, the capacity and a 0.
        // The capacity fits the signed word because readMemorySizes allows at most 32767.
        m.dioBuffer = static_cast<unsigned char*>(baseAlloc(size_t(capacity) + 4));
        if (!m.dioBuffer) sessionAbortNoMemory();
        const int16_t words[2] = {int16_t(capacity), 0};
        memcpy(m.dioBuffer, words, sizeof words);
    }
    if (!m.keyBuffer) {
        m.keyBuffer = static_cast<unsigned char*>(baseAlloc(kKeyBufferSize));
        if (!m.keyBuffer) sessionAbortNoMemory();
        memset(m.keyBuffer, ' ', kKeyBufferSize);
    }
    gs.files.rcdbuf = m.dioBuffer;
    m.dataArea = m.block + ((m.sizes.specSize + 7) & ~7);
    // Bytes handed out by takeBlockTop stay outside the usable block after a restart.
    m.top = m.block + m.sizes.memsize - m.topTaken;
    m.genArea = m.top - m.sizes.genSize;
    f.nextap = m.levelBase;
    f.workbase = m.levelBase;
    f.datap = m.dataArea;
    f.blkend = m.top;
    f.sp = m.top;
    // Drops tables left from an earlier run. The request of 0 then relies on allocFcbTable raising
    // it to the room for the link and the offset slots.
    freeFcbTable(nullptr);
    if (allocFcbTable(0) != 1) sessionAbortNoMemory();
}

void setHostName() {
    ZMStr* sysid = sysVarStr(SV_SYSID);
    if (!sysid) return;
    const UserBlock* entry = UTBGetUserEntry(-1);
    ZMStrAssignSz(sysid, entry ? entry->hostName : "");
}

}  // namespace

// Serves both the first start and a restart. `full` also sets up the kernel files, session
// variables, SQL layer and terminal and then moves levelBase behind them; the short form returns
// the work area to that base. `reason` is only traced. Failures leave through the abort paths, so
// 0 is the one return value.
int prepareSessionData(int reason, const char* operatorId, const char* coDiv, bool full) {
    GlobalStructure& gs = session();
    SessionMemory& m = gs.mem;
    fnl& f = gs.fnl;
    trace(TR_AREA_MEMALLOC * 16 + 3, "prepareSessionData: reason %d, %s\n", reason,
          full ? "full" : "short");
    // A block that exists keeps the sizes it was made with.
    if (!m.block) readMemorySizes();
    layOutBlock(gs);
    // msgf doubles as the mark that the kernel files, constants and literals exist, so a second
    // full preparation does not take work area for them again.
    if (full && !m.msgf) {
        kernelFiles(gs);
        setNumberConstants();
        loadLiterals();
        f.nextap = alignUp(f.nextap);
        m.sysdef = reinterpret_cast<SysDefEntry*>(f.nextap);
        memset(m.sysdef, 0, kSysDefBytes);
        f.nextap += kSysDefBytes;
    }
    m.dioRecordSize = m.sizes.dioRecordSize;
    m.prepared = true;
    layoutSystemVariables();
    setSystemVariablePointers();
    if (full) {
        if (ZMStr* rfunct = sysVarStr(SV_RFUNCT)) {
            ZMStrAssignSz(rfunct, gs.busSession ? "" : "@RFUNCT");
        }
        if (operatorId) ZMStrAssignSz(sysVarStr(SV_OPR), operatorId);
        // At most three characters are taken: "ABCD" gives "ABC".
        if (coDiv) ZMStrAssignN(sysVarStr(SV_COMP), coDiv, int(strnlen(coDiv, 3)));
        setHostName();
        strTabClear();
        if (sqlSessionStart() != 0) sessionAbortNoMemory();
    }
    m.levelPrepared = true;
    // A restart finds the stack of the previous run still made; it is freed first, or its memory
    // would be lost.
    if (m.fnlStackMade) STKFree(&m.fnlStack);
    m.fnlStackMade = STKInit(&m.fnlStack, 10, int(sizeof(::fnl))) == 0;
    if (full) {
        // Cleared beforehand so that the test after setupTerminal sees only an error raised by the
        // terminal set-up.
        setErrorFlag(false);
        setupTerminal(1);
        if (errorFlag()) {
            ZMBsendStatus(1, 116, 0);
            evtReport(EVT_ERROR, 0xC000021Cu, 0);
            zanxit(1);
        }
        f.nextap = alignUp(f.nextap);
        // Everything placed so far is now permanent for the session; later restarts begin their
        // work area here.
        m.levelBase = f.nextap;
        f.workbase = f.nextap;
    } else {
        // The variable count falls back to the system variables alone.
        f.nvars = gs.vars.nsysvar;
        f.workbase = m.levelBase;
    }
    f.sp = m.top;
    return 0;
}

// Takes down everything the session holds and resets the structure, which itself stays allocated.
// The order matters: layers that still use session memory are closed before that memory is freed.
void releaseSessionData(GlobalStructure* gs) {
    if (!gs) return;
    SessionMemory& m = gs->mem;
    if (m.fnlStackMade) {
        STKFree(&m.fnlStack);
        m.fnlStackMade = false;
    }
    // These calls work on the calling thread's session, so they run only if `gs` is that session;
    // for another one only its memory is released.
    if (threadContext().pGS == gs) {
        // The SQL layer first: its connections and cursors go while the session still stands.
        sqlSessionEnd();
        // The files next: their rcbs live in the memory that goes next.
        fileLayerCloseAll();
        dioFreeBuffers();
        freeFcbTable(nullptr);
        // A load or generation cut short leaves its string table on the thread.
        strTabClear();
    }
    std::vector<void (*)()> releases;
    // The list is emptied before it is run, so a function that registers another during the loop
    // does not change the vector being walked.
    releases.swap(m.releases);
    // Runs while the block still exists, since the functions may have data in it.
    for (void (*release)() : releases) release();
    baseFree(m.keyBuffer);
    baseFree(m.dioBuffer);
    baseFree(gs->vars.literals);
    baseFree(m.block);
    m.keyBuffer = nullptr;
    m.dioBuffer = nullptr;
    gs->vars.literals = nullptr;
    gs->vars.literalCount = 0;
    // The null block makes the next prepareSessionData read the sizes again and build from
    // nothing.
    m.block = nullptr;
    m.topTaken = 0;
    m.msgf = m.genfile = m.genfilen = m.symdbg = m.codeset = nullptr;
    m.sysdef = nullptr;
    m.prepared = m.levelPrepared = false;
    gs->files.rcdbuf = nullptr;
    gs->fnl = ::fnl{};
    if (threadContext().pGS == gs) {
        sessionSeams() = SessionSeams{};
        setSysVarCount(0);
    }
}

// Ends the calling thread's session memory. Without a global structure it returns at once, and the
// table-name set then keeps its names.
void ZANMemFree() {
    trace(TR_AREA_MEMALLOC * 16 + 8, "ZANMemFree: entry\n");
    if (!threadContext().pGS) return;
    releaseSessionData(threadContext().pGS);
    freeGlobalStructure();
    oraTableCacheClear();
}

// Puts this layer's routines into the base layer's table once per process; threads arriving during
// the first installation wait for it to finish. `again` installs regardless, for when the table
// has been changed since.
void installSessionNeighbours(bool again) {
    auto install = [] {
        // Every other entry stays as installed (errors go to the base layer's reporter unless a
        // test put its own in).
        BaseNeighbours t = baseNeighbours();
        t.alcvoff = alcvoff;
        t.setfcb = setfcbEntry;
        t.gfsPutLong = gfsPutLongEntry;
        t.gfsPutBlock = gfsPutBlockEntry;
        t.gfsGetLong = GfsGetLong;
        t.gfsGetBytes = GfsGetBytes;
        setBaseNeighbours(t);
        linkMessagesToSession();
    };
    if (again) install();
    else std::call_once(gNeighboursOnce, install);
}
