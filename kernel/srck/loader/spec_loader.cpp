// The function specification loader's road: the 'A' header, the spec area, the element storage
// (spec_elements.cpp), the 'D' stream's tables and the separately allocated blocks, and the end
// of every road (the load guard).
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/loader/spec_internal.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/loader/spec_neighbours.h"
#include "kernel/srck/loader/spec_stamp.h"
#include "kernel/srck/loader/tag_table.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// One per thread. fnspec() hands out a reference to it, and suspending or resuming a level
// overwrites its contents in place, so a reference held across a call stays valid but then
// describes another function.
thread_local FnSpec currentSpec;
// The FCB offset slots this load laid out (step 6): the files of the load are in these; behind
// them the table block holds the FCBs themselves, whatever the block's own slot count.
thread_local int loadSlots = 0;
// The session whose release frees the level's logic block and report format area.
thread_local const GlobalStructure* blocksRegistered = nullptr;

// The loaded state of each level suspended under a call, the caller's last.
struct SuspendedLevel {
    int level = 0;
    // Compared with baseData in specReportTopSuspended to tell which suspended level the report
    // baseline belongs to.
    char* datap = nullptr;
    // A plain member copy, so while the level is suspended this copy holds the sole use of the
    // caller's lgcblk and fmtarea. specLevelSuspend clears both pointers in currentSpec for that
    // reason.
    FnSpec spec;
    FormatState formats;
    std::string function;  // the suspended function's name, without trailing blanks
};
thread_local std::vector<SuspendedLevel> suspended;

// Sizes go to zero together with the pointers, because makeBlocks decides from pointer and size
// whether a block can be used again.
void freeBlocksOf(FnSpec& s) {
    baseFree(s.lgcblk);
    baseFree(s.fmtarea);
    s.lgcblk = nullptr;
    s.fmtarea = nullptr;
    s.lgcblkSize = 0;
    s.fmtareaSize = 0;
}

// Runs when the session is released. Suspended levels own blocks too, so theirs are freed before
// the list is emptied. Clearing blocksRegistered makes the next load register this function again,
// even when a new session happens to sit at the same address.
void freeSpecBlocks() {
    freeBlocksOf(currentSpec);
    for (SuspendedLevel& l : suspended) freeBlocksOf(l.spec);
    suspended.clear();
    blocksRegistered = nullptr;
}

constexpr int kFieldSpecBytes = 176;
constexpr int kReportAreaMax = 65500;

// Rounds up to a multiple of `to`, which must be a power of two for the mask to work: with 8,
// address 13 becomes 16 and 16 stays 16.
char* align(char* p, uintptr_t to) {
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + to - 1) & ~(to - 1));
}
int roundEven(int n) { return (n + 1) & ~1; }

// Answers a copy, so the name stays usable while the load changes the level's storage. A missing
// name or missing text gives an empty string.
std::string functionName(const fnl& f) {
    const ZMStr* name = f.cfunp;
    if (!name) return std::string();
    const char* text = zmlayout::strText(name);
    std::string s(text ? text : "", size_t(text ? zmlayout::strLength(name) : 0));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Ends the road as failed: the load-error flag.
void fail() { setErrorFlag(true); }

// Thrown to leave the road at step 16 from a nested step.
struct RoadEnd {};

// Leaves loadRoad from any depth of helper. RoadEnd is local to this file and caught in gtspec
// alone, so call this just from code that runs under loadRoad. Locals are unwound on the way,
// which is why cleanup belongs in destructors.
[[noreturn]] void endRoad() {
    fail();
    throw RoadEnd{};
}

// A spec-area allocation of `bytes` at `at` must end below the data area.
void checkSpecRoom(const fnl& f, const char* at, int64_t bytes) {
    // Compares the distance left instead of computing at + bytes, so a huge size from the header
    // cannot wrap the pointer. An area that ends exactly at datap still passes.
    if (at > f.datap || bytes > f.datap - at) {
        trace(kSpecTrace, "gtspec: spec area passes the data area (%ld bytes at %ld before it)\n", long(bytes),
              long(f.datap - at));
        ERRSysError(903, "");
        endRoad();
    }
}
void checkSpec(const fnl& f, const char* end) { checkSpecRoom(f, end, 0); }

// ---- step 4: the 'A' header -------------------------------------------------------------------
void readHeader(FnSpec& s) {
    // Each Gfs read takes the next bytes of the 'A' stream, so the order of the calls below is the
    // header's format. The revision and extFormat must be known beforehand, since they decide
    // which fields exist and how wide they are.
    const int rev = s.rev_no;
    char text[24] = {};
    GfsGetBytes(text, 24);
    s.nelem = GfsGetWord();
    s.lgcsiz = GfsGetLong();
    s.lgcnamsz = GfsGetWord();
    s.nlgc = rev >= 4 ? GfsGetWord() : uint16_t(GfsGetByte());
    s.nflds = uint8_t(GfsGetByte());
    s.filcnt = uint8_t(GfsGetByte());
    s.nls = uint8_t(GfsGetByte());
    s.fnAuxLgc = GfsGetWord();
    s.fnPostLgc = GfsGetWord();
    s.fmtsiz = GfsGetWord();
    s.resvsiz = rev >= 4 ? GfsGetWord() : 0;
    s.fmtopt[0] = s.fmtopt[1] = 0;
    if (rev >= 2 && s.extFormat) {
        s.fmtopt[0] = uint8_t(GfsGetByte());
        s.fmtopt[1] = uint8_t(GfsGetByte());
    }
    s.nfmt = uint8_t(GfsGetByte());
    // The value is dropped, but the byte has to be consumed or every field after it would be read
    // one byte too early.
    GfsGetByte();
    s.rptStrCap = uint8_t(GfsGetByte());
    s.fnopt1 = uint8_t(GfsGetByte());
    s.fnopt2 = uint8_t(GfsGetByte());
    // The header counts pairs: a stored 3 gives parmsz 6. The size formulas double parmsz once
    // more, so those 3 become 12 four-byte entries in the parameter table.
    s.parmsz = uint16_t(2 * GfsGetWord());
    s.nglfun = GfsGetWord();
    s.glfunsz = GfsGetWord();
    if (rev < 4) GfsSkip(4);
    s.rbinfo_size = 0;
    s.tagname_sz = 0;
    if (rev >= 2) {
        s.rbinfo_size = GfsGetWord();
        s.tagname_sz = GfsGetWord();
        // Rounds the older revisions' size up to a multiple of 8, so 13 becomes 16.
        if (rev < 4) s.tagname_sz = uint16_t((s.tagname_sz + 7) & ~7);
    }
    s.fnmenu_funct_flags = GfsGetWord();
    s.strtabsz = GfsGetWord();
    s.fnPreLgc = 0;
    if (rev >= 2) {
        setSpecDate(std::string(text + 8, 8).c_str());
        setSpecTime(std::string(text + 16, 6).c_str());
    }
    // Adds five bytes per format to the size read above, 15 more for three formats. It has to wait
    // until nfmt has been read, and makeBlocks sizes the report format area from the result.
    if (rev >= 2 && s.extFormat) s.fmtsiz = uint16_t(s.fmtsiz + 5 * s.nfmt);
    // Below revision 4 the header has no global-capacity size: one byte per element suffices.
    if (rev < 4) s.resvsiz = uint16_t(std::min<int32_t>(s.nelem, 0xFFFF));
    // Bit 0x80 wins when both bits are set. With neither set, fnmenu_type keeps the value it had
    // before the header was read.
    if (s.fnmenu_funct_flags & 0x80) s.fnmenu_type = 'I';
    else if (s.fnmenu_funct_flags & 0x40) s.fnmenu_type = 'N';
    s.toolbarButtons = (s.fnmenu_funct_flags & 0x20) != 0;
    s.toolbarIcons = (s.fnmenu_funct_flags & 0x10) != 0;
}

// Counts 16-bit words, not bytes: 88 words are one field spec of 176 bytes, and 2 words are one
// four-byte table entry. The LS blocks and alignment gaps are not known yet, so this is a first
// estimate that later steps add to and the end of step 14 replaces with the space really used.
int32_t firstSpcsiz(const FnSpec& s) {
    int32_t words = (s.strtabsz + 1) / 2 + (s.resvsiz + 1) / 2 + s.nfmt + s.nls + 1;
    if (!s.noFields) words += 88 * s.nflds;
    words += 2 * s.nlgc;
    words += 2 * (2 * s.parmsz);
    words += 2 * (s.nglfun + s.glfunsz);
    return words;
}

// Step 6: the head of the FCB table (an offset slot per file and ten spare).
void layOutFcbTable(fnl& f, const FnSpec& s) {
    if (!f.fcbtp) return;
    FCBLNK* link = fcbLink(f.fcbtp);
    // The table is enlarged when it lacks room for the files plus ten spare slots. The link is
    // fetched again afterwards because the allocation may have put the table elsewhere.
    if (link->slots < s.filcnt + 10) {
        f.nfiles = s.filcnt;
        if (allocFcbTable(0) != 1) endRoad();
        link = fcbLink(f.fcbtp);
    }
    memset(f.fcbtp, 0, size_t(4 * link->slots));
    // LoadGuard walks this many slots when the load ends. Counting further could take FCB contents
    // behind the offsets for offsets.
    loadSlots = std::min<int>(link->slots, s.filcnt + 10);
    f.nfiles = s.filcnt;
    // The FCBs go behind the whole offset table: a table with more slots than this function
    // needs (function loading reserves 49) keeps its entries clear of them.
    f.fcbalcp = align(f.fcbtp + 4 * link->slots, 8);
    trace(kSpecTrace, "gtspec: Storage for FCB's 1.: fnl.fcbtp (%p), FileSpace(%d)=%d, fnl.fcbalcp(%p)\n",
          static_cast<void*>(f.fcbtp), s.filcnt, 4 * (s.filcnt + 10), static_cast<void*>(f.fcbalcp));
    trace(kSpecTrace,
          "gtspec: Storage for FCB's 2.: filcnt(%d), fcbalcp(%p), fcbtp(%p), alp-tp=%d, as chars(alp-tp)=%d\n",
          s.filcnt, static_cast<void*>(f.fcbalcp), static_cast<void*>(f.fcbtp),
          int((f.fcbalcp - f.fcbtp) / 4), int(f.fcbalcp - f.fcbtp));
}

// Step 7: tables 1 to 5 (offsets from the 8-aligned spec start, checked before they are used).
int64_t alignOffset(int64_t n, int64_t to) { return (n + to - 1) & ~(to - 1); }

// Works out the offsets first and touches memory after the room check. With resvsiz 5, nls 2,
// strtabsz 7 and nfmt 3, the tables start at bytes 0, 6, 12 and 20, 26 bytes are used and end is
// 32.
void layOutHeadTables(fnl& f, FnSpec& s) {
    const int64_t resv = 0;
    const int64_t ls = resv + roundEven(s.resvsiz);
    const int64_t str = ls + 2 * (s.nls + 1);
    const int64_t fmt = str + roundEven(s.strtabsz);
    const int64_t used = fmt + 2 * s.nfmt;
    const int64_t end = alignOffset(used, 8);
    checkSpecRoom(f, s.specbeg, end);
    memset(s.specbeg, 0, size_t(end));
    s.resvtab = reinterpret_cast<unsigned char*>(s.specbeg + resv);
    s.resvnext = s.resvtab;
    s.lstab = reinterpret_cast<uint16_t*>(s.specbeg + ls);
    s.strtab = reinterpret_cast<unsigned char*>(s.specbeg + str);
    // Moved back by one entry so that formats are numbered from 1: fmttab[1] is the first word of
    // the table and fmttab[0] must not be touched. lstab differs, as it has a real entry 0.
    s.fmttab = reinterpret_cast<uint16_t*>(s.specbeg + fmt) - 1;
    // firstSpcsiz did not count the gap up to the 8-byte boundary. In the example above, 26 bytes
    // used and an end of 32 add 3 words.
    s.spcsiz += int32_t((end - used) / 2);
    s.speclsbeg = s.specbeg + end;
    s.specalcp = s.speclsbeg;
}

// Step 8: the position table below sp, entries 1 to nselem from the system-variable table.
void makePositionTable(fnl& f, FnSpec& s) {
    // Computed in 64 bits and checked against the free space before sp moves. With 10 system
    // variables and 20 elements the table takes 4 * 32 = 128 bytes.
    const int64_t bytes = 4 * int64_t(s.nselem + s.nelem + 2);
    const char* low = std::max(f.nextap, f.datap);
    if (f.sp < low || bytes > f.sp - low) {
        ERRSysError(903, "");
        endRoad();
    }
    // Rounding down to a multiple of 4 can take up to three bytes more than the check above
    // allowed for, hence the second comparison with low.
    char* at = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(f.sp - bytes) & ~uintptr_t(3));
    if (at < low) {
        ERRSysError(903, "");
        endRoad();
    }
    f.sp = at;
    s.postab = reinterpret_cast<int32_t*>(at);
    memset(at, 0, size_t(bytes));
    for (int n = 0; n < s.nselem && f.sysvartab; ++n) s.postab[n] = int32_t(f.sysvartab[n]);
}

// Step 13: the logic block and the report format area.
void makeBlocks(FnSpec& s, const GlobalStructure& gs, fnl& f) {
    // Registers the release callback once per session and thread. Doing it before the first
    // allocation means blocks of a load that fails halfway are still freed with the session.
    if (blocksRegistered != &gs) {
        sessionOnRelease(freeSpecBlocks);
        blocksRegistered = &gs;
    }
    // The code and the names are read from one chain, which holds at most kGfsMaxRecords records
    // of kGfsDataMax bytes: a header asking for more is damaged, and nothing is allocated for it.
    const int64_t chainBytes = int64_t(kGfsDataMax) * kGfsMaxRecords;
    if (s.lgcsiz < 0 || int64_t(s.lgcsiz) + s.lgcnamsz > chainBytes) {
        trace(kSpecTrace, "gtspec: logic of %ld bytes and names of %d bytes exceed a chain of %ld bytes\n",
              long(s.lgcsiz), int(s.lgcnamsz), long(chainBytes));
        specDamaged("logic size");
        endRoad();
    }
    // Names, 8 bytes per logic unit, 4 extra bytes and the code. Names of 100 bytes, 5 units and
    // 2000 bytes of code need 100 + 40 + 4 + 2000 = 2144. A block that is large enough is kept
    // from the previous load and not cleared again.
    const int64_t required = int64_t(s.lgcnamsz) + 8 * int64_t(s.nlgc) + 4 + int64_t(s.lgcsiz);
    if (!s.lgcblk || s.lgcblkSize < required) {
        trace(kSpecTrace, "gtspec: lgcbeg block too small (was %d, require %d)\n", s.lgcblkSize, int(required));
        // The old contents are not needed, so the block is freed before the new one is requested.
        // Both pointers and the size are cleared first, so that a failed allocation leaves nothing
        // pointing at freed memory.
        baseFree(s.lgcblk);
        s.lgcblk = nullptr;
        s.lgcblkSize = 0;
        f.lgcbeg = nullptr;
        const int64_t size = std::max<int64_t>(required + 1024, gs.mem.sizes.logicSize);
        if (size > INT32_MAX) {
            ERRSysError(903, "");
            endRoad();
        }
        s.lgcblk = static_cast<unsigned char*>(baseAlloc(size_t(size)));
        if (!s.lgcblk) {
            ERRSysError(900, "");
            endRoad();
        }
        memset(s.lgcblk, 0, size_t(size));
        s.lgcblkSize = int32_t(size);
    }
    f.lgcbeg = s.lgcblk;
    if (s.nonScreen && (!s.fmtarea || s.fmtareaSize < s.fmtsiz)) {
        const int32_t size = std::max<int32_t>(s.fmtsiz + 1024, gs.mem.sizes.formatHeaderSize);
        if (size > kReportAreaMax) {
            ERRSysError(904, "");
            endRoad();
        }
        baseFree(s.fmtarea);
        s.fmtarea = static_cast<unsigned char*>(baseAlloc(size_t(size)));
        s.fmtareaSize = 0;
        if (!s.fmtarea) {
            ERRSysError(900, "");
            endRoad();
        }
        memset(s.fmtarea, 0, size_t(size));
        s.fmtareaSize = size;
    }
    // Records the first report function with fields as the baseline. It stays until
    // specClearReportTop, and because specLevelSuspend clears just the block fields of
    // currentSpec, a called function's load still sees it set and leaves the caller's values in
    // place.
    if (s.nonScreen && !s.noFields && !s.baselineSet) {
        s.baselineSet = true;
        s.baseBlock = f.savedfnl ? reinterpret_cast<char*>(f.savedfnl) : gs.mem.block;
        s.baseFmtArea = s.fmtarea;
        s.baseFmttab = s.fmttab;
        s.baseData = f.datap;
    }
}

// Step 13: tables 8 to 11 behind the LS blocks; answers their end.
char* layOutTailTables(fnl& f, FnSpec& s) {
    char* base = align(s.specalcp, 8);
    checkSpec(f, base);
    const int64_t fld = 0;
    const int64_t lgc = alignOffset(fld + (s.noFields ? 0 : int64_t(kFieldSpecBytes) * s.nflds), 4);
    const int64_t parm = alignOffset(lgc + 4 * int64_t(s.nlgc), 4);
    const int64_t glf = alignOffset(parm + 4 * 2 * int64_t(s.parmsz), 8);
    const int64_t end = glf + 4 * (int64_t(s.nglfun) + s.glfunsz);
    checkSpecRoom(f, base, end);
    memset(base, 0, size_t(end));
    s.fldspecs = reinterpret_cast<unsigned char*>(base + fld);
    auto* lgcoffs = reinterpret_cast<uint32_t*>(base + lgc);
    s.parmtab = reinterpret_cast<uint32_t*>(base + parm);
    s.glfuntab = reinterpret_cast<uint32_t*>(base + glf);
    f.lgcoffs = lgcoffs;
    f.nlgc = s.nlgc;
    f.parmlist = s.parmtab;
    f.calltab = s.glfuntab;
    return base + end;
}

// A size into a FUNCTDEF field: a number field takes it as it is, a text field its decimal digits
// when they fit (else the field is left as it was, with a trace line).
void putSize(FCB* fcb, int field, int32_t value) {
    unsigned char* slot = repoFieldSlot(fcb, field);
    if (!slot) return;
    // The low two bits of the slot's first byte tell the kind of field: 3 is a number whose value
    // starts at byte 2, 0 is a string. Other kinds are left alone.
    if ((slot[0] & 3) == 3) {
        ltoN(value, reinterpret_cast<ZMNum*>(slot + 2));
        return;
    }
    if ((slot[0] & 3) != 0) return;
    ZMStr* text = ZMStrOfSlot(slot);
    const std::string digits = std::to_string(value);
    if (int(digits.size()) > zmlayout::strCapacity(text)) {
        trace(kSpecTrace, "gtspec: FUNCTDEF field %d holds %d characters, size %ld not recorded\n", field,
              zmlayout::strCapacity(text), long(value));
        return;
    }
    ZMStrAssignSz(text, digits.c_str());
}

// Step 14.15: memsize and spcsiz back into the function's FUNCTDEF record.
void recordSizes(fnl& f, FnSpec& s, const std::string& name) {
    // Data grows up from datap and the stack side grows down from blkend, so the memory in use is
    // the sum of both ends. It is measured before the FUNCTDEF file is opened, which would
    // otherwise count towards the function's own size.
    s.memsize = int32_t((f.nextap - f.datap) + (f.blkend - f.sp));
    trace(kSpecTrace, "gtspec sexef set updating function %.*s, with specsize %ld memsize %ld\n",
          int(name.size()), name.c_str(), long(s.spcsiz), long(s.memsize));
    // The FUNCTDEF file is a temporary guest in the slot behind the function's own files.
    // Restoring these three values afterwards gives its storage and its slot back, whether or not
    // the open or the read worked.
    char* nextap = f.nextap;
    char* varalcp = f.varalcp;
    const uint8_t nfiles = f.nfiles;
    if (alcfiFUNCTDEF(f.nfiles + 1)) {
        FCB* fcb = f.fcbp;
        repoSetKey(fcb, name.c_str(), 32);
        fileLayer().dioflags |= DIOFLAGS_LOCKNEXT;
        if (dioRead(0) >= 0) {
            putSize(fcb, kFunctdefMemSize, s.memsize);
            putSize(fcb, kFunctdefSpecSize, s.spcsiz);
            if (unsigned char* slot = repoFieldSlot(fcb, kFunctdefSizesRecorded)) {
                if ((slot[0] & 3) == 0) ZMStrAssignSz(ZMStrOfSlot(slot), "Y");
            }
            fileLayer().dio.wrtflag = true;  // the record is replaced as it stands
            dioWrite();
            fileLayer().dio.wrtflag = false;
        }
        dconrcb(&fcb->rcb);
    }
    f.nextap = nextap;
    f.varalcp = varalcp;
    f.nfiles = nfiles;
}

// ---- the road ---------------------------------------------------------------------------------
enum class RoadResult { kDone, kRestart };

// Steps must keep this order, as later ones use pointers, counts and stream positions left by
// earlier ones. Failures leave through endRoad; kRestart asks gtspec to begin again from the 'A'
// stream.
RoadResult loadRoad(int nLoadType, GlobalStructure& gs, fnl& f) {
    FnSpec& s = fnspec();
    const SpecLoaderNeighbours& nb = specLoaderNeighbours();
    const std::string name = functionName(f);
    // Step 3.
    if (GfsInit() != 0 || GfsOpen('A', ' ', 'r') != 0) endRoad();
    const std::string caller = f.funp ? std::string(zmlayout::strText(f.funp), size_t(zmlayout::strLength(f.funp))) : "";
    trace(kSpecTrace, "gtspec: cfunp='%.*s', genfile rev_no %d, funp='%.*s'\n", int(name.size()), name.c_str(),
          s.rev_no, int(caller.size()), caller.c_str());
    // Step 4.
    readHeader(s);
    if (errorFlag()) endRoad();
    if (s.fnmenu_funct_flags) trace(kSpecTrace, "gtspec: fnl.fnmenu_funct_flags %x\n", unsigned(s.fnmenu_funct_flags));
    s.nselem = gs.vars.nsysvar;
    f.initlogic = int16_t(s.fnPreLgc);
    f.entrylogic = int16_t(s.fnAuxLgc);
    f.exitlogic = int16_t(s.fnPostLgc);
    s.spcsiz = firstSpcsiz(s);
    f.spcsiz = s.spcsiz;
    if (s.tagname_sz) trace(kSpecTrace, "gtspec: spcsiz %d, tagname_sz %d\n", s.spcsiz, s.tagname_sz);
    specPositionsReset();
    // Step 6.
    s.specbeg = align(f.savedfnl ? reinterpret_cast<char*>(f.savedfnl + 1) : gs.mem.levelBase, 8);
    checkSpecRoom(f, s.specbeg, 2 * int64_t(s.spcsiz));
    f.workbase = align(s.specbeg + 2 * int64_t(s.spcsiz), 8);
    layOutFcbTable(f, s);
    // Step 7.
    layOutHeadTables(f, s);
    // Step 8.
    unsigned char bytes[255];
    if (GfsGetBytes(bytes, s.nls) != s.nls) endRoad();
    for (int i = 1; i <= s.nls; ++i) s.lstab[i] = bytes[i - 1];
    makePositionTable(f, s);
    if (GfsGetBytes(s.strtab, s.strtabsz) != s.strtabsz) endRoad();
    if (GfsGetBytes(bytes, s.nfmt) != s.nfmt) endRoad();
    for (int i = 1; i <= s.nfmt; ++i) s.fmttab[i] = bytes[i - 1];
    nb.bindingInit();
    s.xmlTagName = 0;
    s.xmlTagSource = 8;
    s.xmlAttrs = nullptr;
    if (s.rev_no >= 4 && nb.loadProperty(nullptr, ObjRef{0, 0, 8}, 8, 0) != 0) endRoad();
    // The request is cleared before the restart, otherwise the second try would come here and
    // restart again without end.
    if (gs.separateSpecRequest) {
        GfsNoChain('S', nullptr);
        gs.separateSpecRequest = 0;
        setErrorFlag(false);
        return RoadResult::kRestart;
    }
    // Step 9.
    alcb();
    if (errorFlag()) endRoad();
    // Step 10.
    if (s.rev_no >= 4) {
        // A stream that ends before the string table object has none: the load goes on.
        const SpecFlags before = specFlags();
        // A nonzero answer counts as a missing table when the error flag is set, and then both
        // flags go back to their earlier state. Without the flag it ends the load.
        if (nb.strTabRead() != 0) {
            if (!errorFlag()) endRoad();
            setSpecFlags(before);
        }
    } else {
        nb.strTabBuilderCreate();
    }
    nb.resolveBindingRefs();
    s.fnkindopt &= uint8_t(~0x80);
    ARecPresence presence;
    ReadARecData(&presence);
    readLsCrossRef();
    if (errorFlag()) endRoad();
    // Step 11.
    if (presence.y && nb.loadMFCAndNumericProperties() != 0) endRoad();
    if (presence.z && nb.loadSSOTagnameAndPos() != 0) endRoad();
    // Step 12.
    f.curfil = 0;
    if (GfsOpen('D', ' ', 'r') != 0) endRoad();
    s.specalcp = s.speclsbeg;
    for (int ls = 1; ls <= s.nls; ++ls) {
        if (nb.loadLs(ls) != 0) endRoad();
    }
    // A screen function keeps its sort-key length only while an LS sorts by a report control
    // string (LS flag 0x08 with break-key parts).
    bool controlStringInUse = false;
    // (Read as a byte: the blocks are not aligned for the whole record before step 13.)
    for (int ls = 1; ls <= s.nls; ++ls) {
        const auto* cb = reinterpret_cast<const unsigned char*>(lsControlBlock(ls));
        if (cb && cb[offsetof(LscbFields, rptInUse)]) controlStringInUse = true;
    }
    if (!s.nonScreen && !controlStringInUse) s.rptStrCap = 0;
    s.lstab[0] = s.rptStrCap;
    s.specalcp = align(s.specalcp, 8);
    checkSpec(f, s.specalcp);
    // Adds the words the LS blocks took: 96 bytes between speclsbeg and specalcp add 48.
    s.spcsiz += int32_t((s.specalcp - s.speclsbeg) / 2);
    // Step 13.
    char* tablesEnd = layOutTailTables(f, s);
    makeBlocks(s, gs, f);
    // Step 14.
    s.specalcp = reinterpret_cast<char*>(s.fldspecs);
    if (nb.allocControlBlocks() != 0) endRoad();
    if (!s.noFields && nb.loadFieldSpecs() != 0) endRoad();
    if (nb.tmModifyWithGenRcds() == -1) endRoad();
    if (nLoadType == 0 && s.nglfun == 0 && nb.tmRegisterCheck(name.c_str(), s.gendate, s.gentime) != 0) {
        // nglfun is 0 here, so with glfunsz 0 the table has no entries and a write would land
        // behind its end.
        if (s.glfunsz > 0) s.glfuntab[0] = 0;
    }
    if (s.nlgc != 0 && nb.getlgc() != 0) endRoad();
    if (errorFlag()) endRoad();
    // rdParmList and rdGlfunTab answer nothing, so the error flag after each call is the way a
    // failure shows.
    rdParmList();
    if (errorFlag()) endRoad();
    if (s.nglfun != 0) rdGlfunTab();
    if (errorFlag()) endRoad();
    s.specalcp = std::max(s.specalcp, tablesEnd);
    // Screen functions too: their SQL opens need the file info blocks the section builds.
    if ((s.fnopt1 & 3) != 0 && !s.recordSizes && nb.qgGnLdFunc(name.c_str(), s.gendate, s.gentime) != 0)
        endRoad();
    if (!s.noFields && nb.loadFormat(s.nonScreen ? s.fmtarea : nullptr, s.fmtopt) != 0) endRoad();
    if (!s.nonScreen) nb.numberGuiObjects();
    if (s.rev_no < 4) nb.strTabBuilderFinish();
    if (s.rev_no >= 2 && s.tagname_sz != 0) {
        trace(kSpecTrace, "gtspec: Tagname size %d\n", s.tagname_sz);
        if (nb.tagLoadNames() != 0) endRoad();
    } else {
        TAGFreeTable();  // no tags of an earlier function of the level stay
    }
    nb.sendClientExecutes();
    nb.persistentObjects();
    if (presence.o && nb.loadSSO() != 0) endRoad();
    if (nb.loadOpenAjaxEvents() != 0) endRoad();
    if (s.rev_no < 4) nb.markTagIndex();
    // Replaces the running estimate with the span really used from specbeg, in words. recordSizes
    // stores this value, so it has to come after the last step that allocates in the spec area.
    s.spcsiz = int32_t((s.specalcp - s.specbeg) / 2);
    f.spcsiz = s.spcsiz;
    if (s.recordSizes) recordSizes(f, s, name);
    // Step 15.
    f.nfiles = s.filcnt;
    alcfiSECURITY();
    if (!s.nonScreen) {
        // Screen functions reserve two bytes per field in the data area. The room is checked
        // before nextap moves, because the data area and the position table grow towards each
        // other.
        if (f.nextap + 2 * s.nflds > f.sp) {
            ERRSysError(903, "");
            endRoad();
        }
        f.nextap += 2 * s.nflds;
    }
    for (int file = 1; file <= s.filcnt; ++file) nb.fileAccess(file);
    if (!s.noFields) {
        const int slots = nb.prepareFields();
        if (slots > 0) {
            char* at = align(f.nextap, 8);
            if (at + 8 * slots > f.sp) {
                ERRSysError(903, "");
                endRoad();
            }
            memset(at, 0, size_t(8 * slots));
            f.nextap = at + 8 * slots;
        }
    }
    if (s.nonScreen) nb.setcba();
    nb.markCommitRelevant();
    if (threadContext().debuggerAttached) nb.debuggerTables();
    else s.postab = nullptr;
    const char* blockStart = f.savedfnl ? reinterpret_cast<char*>(f.savedfnl) : gs.mem.block;
    trace(TR_AREA_MISC * 16 + 0,
          "gtspec: Statistics(Bytes) '%.*s' genfile rev_no [%d] Specification MAX : [%d]  Used [%d]  Data MAX : "
          "[%d]  Used : [%d]  Stack size : [%d] \n",
          int(name.size()), name.c_str(), s.rev_no, gs.mem.sizes.specSize, int(s.specalcp - blockStart),
          gs.mem.sizes.dataSize, int(f.nextap - f.datap), int((f.blkend - f.sp) / 2));
    if (!s.nonScreen && gs.guiMode) nb.sendToolbarModel();
    return RoadResult::kDone;
}

// Step 16, on every way out: the stack check, event 9, the files of this load, sp.
class LoadGuard {
public:
    // Takes sp before makePositionTable lowers it, so construct the guard before loadRoad runs.
    LoadGuard(fnl& f) : f_(f), sp_(f.sp) {}
    ~LoadGuard() {
        // Compares with the lowered sp, so data that ran into the position table is noticed.
        // Restoring sp first would hide such an overlap.
        if (f_.nextap > f_.sp) {
            ERRSysError(903, "");
            setErrorFlag(true);
        }
        specLoaderNeighbours().memStatEvent(9);
        if (f_.fcbtp) {
            const int slots = std::min(fcbLink(f_.fcbtp)->slots, loadSlots);
            for (int i = 1; i <= slots; ++i) {
                if (FCB* fcb = fcbAt(i)) dconrcb(&fcb->rcb);
            }
        }
        // The position table lies in the space that is given back when sp is restored below, so
        // its pointers are dropped, except that postab stays for an attached debugger after a load
        // without error.
        FnSpec& s = fnspec();
        s.posnext = nullptr;
        if (errorFlag() || !threadContext().debuggerAttached) s.postab = nullptr;
        f_.sp = sp_;
    }
    LoadGuard(const LoadGuard&) = delete;
    LoadGuard& operator=(const LoadGuard&) = delete;

private:
    fnl& f_;
    char* sp_;
};

}  // namespace

FnSpec& fnspec() { return currentSpec; }

bool specIsReportTop() {
    const FnSpec& s = currentSpec;
    const fnl* f = currentFnl();
    // The baseline flag alone is not enough, as a called function inherits it. The data start and
    // the format area must also match, and the called level has a different format area or none.
    return s.baselineSet && f && s.baseData == f->datap && s.baseFmtArea == s.fmtarea;
}

void specClearReportTop() {
    FnSpec& s = currentSpec;
    s.baselineSet = false;
    s.baseBlock = nullptr;
    s.baseFmtArea = nullptr;
    s.baseFmttab = nullptr;
    s.baseData = nullptr;
}

void specLevelSuspend(int level, char* datap, const ZMStr* function) {
    SuspendedLevel& l = suspended.emplace_back();
    l.level = level;
    l.datap = datap;
    // Copied before the block pointers are cleared below, so the caller's blocks stay reachable
    // through this entry and are freed once.
    l.spec = currentSpec;
    l.formats = formatState();
    if (function && zmlayout::strText(function)) {
        l.function.assign(zmlayout::strText(function), size_t(zmlayout::strLength(function)));
        while (!l.function.empty() && (l.function.back() == ' ' || l.function.back() == '\0'))
            l.function.pop_back();
    }
    // The called level's load allocates blocks of its own; the caller's stay as they are.
    currentSpec.lgcblk = nullptr;
    currentSpec.fmtarea = nullptr;
    currentSpec.lgcblkSize = 0;
    currentSpec.fmtareaSize = 0;
    formatStateReset();
}

bool specLevelSuspendedRuns(const std::string& name) {
    for (const SuspendedLevel& l : suspended)
        if (l.function == name) return true;
    return false;
}

void specLevelResume() {
    if (suspended.empty()) return;
    // Releases the called function's blocks first, because the assignment below overwrites the
    // pointers to them.
    freeBlocksOf(currentSpec);
    currentSpec = suspended.back().spec;
    formatState() = std::move(suspended.back().formats);
    suspended.pop_back();
}

bool specReportTopSuspended(SuspendedSpec* out) {
    const FnSpec& s = currentSpec;
    if (!s.baselineSet || specIsReportTop()) return false;
    // Searches from the most recent caller outwards. The pointers put into out refer to elements
    // of the vector, so they hold only until the next suspend or resume.
    for (auto l = suspended.rbegin(); l != suspended.rend(); ++l) {
        if (l->datap != s.baseData || l->spec.fmtarea != s.baseFmtArea) continue;
        if (out) *out = SuspendedSpec{l->level, l->datap, &l->spec, &l->formats};
        return true;
    }
    return false;
}

bool fnspecLoadFailed() { return errorFlag(); }

SpecFlags specFlags() {
    GlobalStructure* gs = threadContext().pGS;
    return SpecFlags{errorFlag(), gs ? gs->genfileReadFailed : 0};
}

void setSpecFlags(const SpecFlags& flags) {
    setErrorFlag(flags.error);
    if (GlobalStructure* gs = threadContext().pGS) gs->genfileReadFailed = flags.readFailed;
}

// Just marks the load as failed and returns. The caller has to stop by itself, as makeBlocks does
// by calling endRoad next.
void specDamaged(const char* what) {
    trace(kSpecTrace, "gtspec: damaged genfile: %s out of its table\n", what);
    setErrorFlag(true);
    if (GlobalStructure* gs = threadContext().pGS) gs->genfileReadFailed = 1;
}

namespace {
thread_local int loadType = 0;
}  // namespace

int specLoadType() { return loadType; }

void gtspec(int nLoadType) {
    loadType = nLoadType;
    GlobalStructure* gs = threadContext().pGS;
    fnl* f = currentFnl();
    if (!gs || !f || !f->datap) {
        setErrorFlag(true);
        return;
    }
    const SpecLoaderNeighbours& nb = specLoaderNeighbours();
    char* const entrySp = f->sp;
    nb.guiClearHeaderGroups();
    trace(kSpecTrace, "gtspec nLoadType=%d\n", nLoadType);
    if (nLoadType == 0) nb.memStatEvent(7);
    setErrorFlag(false);
    // A nextap outside the range from datap up to sp cannot be allocated from, so the work area is
    // reset before its position is remembered for restarts.
    if (f->nextap < f->datap || f->nextap >= f->sp) rstwrk();
    char* const entryNextap = f->nextap;
    char* const entryVaralcp = f->varalcp;
    loadSlots = 0;
    // Stands outside the loop, so its cleanup runs once when gtspec is left, by return or by a
    // rethrown jump, and not between a try and its restart.
    LoadGuard guard(*f);
    for (;;) {
        try {
            // Both jump points live inside the try block, so they are gone before a handler runs
            // and are set up afresh for the next try.
            JumpPoint restartPoint(LevelJump::kLoadRestart);
            JumpPoint abortPoint(LevelJump::kAbort);
            if (loadRoad(nLoadType, *gs, *f) == RoadResult::kDone) return;
        } catch (const RoadEnd&) {
            setErrorFlag(true);
            return;
        } catch (const LevelJump& jump) {
            // A positive value means the table grew, and control falls out of the handler to the
            // reset below. Any other value, or an abort, ends the load as failed, and other kinds
            // of jump go on to the outer caller.
            if (jump.kind == LevelJump::kLoadRestart && jump.value > 0) {
                trace(kSpecTrace, "gtspec: FCB table grew, the load starts again\n");
            } else if (jump.kind == LevelJump::kLoadRestart || jump.kind == LevelJump::kAbort) {
                setErrorFlag(true);
                return;
            } else {
                throw;
            }
        }
        // A restart: sp, nextap and the files' variable pointer as at entry, the road again from
        // the 'A' stream (the files opened on the first try lay their variables out again).
        f->sp = entrySp;
        f->nextap = entryNextap;
        f->varalcp = entryVaralcp;
        setErrorFlag(false);
    }
}

void gtspecProf(int nLoadType) {
    const SpecLoaderNeighbours& nb = specLoaderNeighbours();
    fnl* f = currentFnl();
    // The hooks are set before the load begins. For "@DXRLINK" they are switched off; otherwise,
    // with a profile file open, they are on unless the function is listed. Without a profile file
    // the setting stays as it was.
    const std::string name = f ? functionName(*f) : std::string();
    if (name == "@DXRLINK") {
        nb.profSetHooks(false);
        nb.profClearToolFlags();
    } else if (nb.profFileOpen()) {
        nb.profSetHooks(!nb.profListedFunction(name.c_str()));
    }
    nb.profLoadBegin(name.c_str());
    gtspec(nLoadType);
    nb.profLoadEnd(name.c_str());
}
