// Screen buffers and run-time allocations (screen_buffer.h).
#include "kernel/srck/function/screen_buffer.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/switchbits.h"
#include "kernel/srck/context/screen_buffer_layout.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/paging_standins.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// GH_FLD_DEFINE: the field definitions of the LS for a GUI client (built by the GUI layer).
constexpr int kGhFieldDefine = 8;

constexpr int kTraceGui = TR_AREA_GUI * 16 + 1;
constexpr int kTraceGuiDetail = TR_AREA_GUI * 16 + 9;
constexpr int kMaxFields = 1000;
constexpr int kMaxOccurrences = 5000;

// The buffers built and not yet freed on this thread: a session that ends inside a function (the
// client went) leaves its buffers here, freed with the thread.
struct LiveBuffers {
    // Holds the address of the whole malloc block (the BufferHeader), not the table address handed
    // out as buflda, so the destructor can pass each one to free directly.
    std::unordered_set<void*> blocks;
    ~LiveBuffers() {
        for (void* b : blocks) free(b);
    }
};
thread_local LiveBuffers tLive;

fnl* level() { return currentFnl(); }
LSL* currentLsl() {
    fnl* f = level();
    return f ? static_cast<LSL*>(f->lsl) : nullptr;
}

// The header lies directly in front of the BFLDA table, so its address is also the one malloc
// returned. The pointer must be the start of a table made by build().
BufferHeader* headerOf(BFLDA* buflda) {
    return reinterpret_cast<BufferHeader*>(reinterpret_cast<unsigned char*>(buflda) - sizeof(BufferHeader));
}

void releaseBlock(BFLDA* buflda) {
    if (!buflda) return;
    void* block = headerOf(buflda);
    // The block leaves the set before it is freed; otherwise the destructor of tLive would free it
    // a second time when the thread ends.
    tLive.blocks.erase(block);
    free(block);
}

// Flag bit `n` (400 to 447) of a field specification.
bool fieldBit(const FldSpec& fs, int n) {
    // Bits count from the low end of each byte: 405 gives k = 5, which is bit 5 of flags[0].
    // Numbers outside the 48 stored bits read as false instead of running past the array.
    const int k = n - SB_FIELD_FLAGS;
    return k >= 0 && k < 48 && (fs.flags[k / 8] >> (k % 8) & 1) != 0;
}
// Option bit `n` (352 to 399) of an LS.
bool lsBit(const Lscb& cb, int n) {
    // Same byte and bit arithmetic as fieldBit, over the LS's own six flag bytes. The layout code
    // also uses the result as a number, 0 or 1, to shift a position by a frame row or column.
    const int k = n - SB_LS_OPTIONS;
    return k >= 0 && k < 48 && (cb.flags[k / 8] >> (k % 8) & 1) != 0;
}

uint8_t stateByte(const FldSpec& fs, bool paging) {
    // The two top bits start out set and kBufStateWaiting is among them, so the first
    // bufldaFieldText() on a fresh entry returns 0 rather than -1.
    uint8_t s = 0xC0;
    if (fieldBit(fs, SB_FIELD_405)) s |= 0x20;
    if (paging) s |= kBufStatePaging;
    if (fieldBit(fs, SB_FIELD_426)) s |= 0x04;
    if (fieldBit(fs, SB_FIELD_404)) s |= 0x02;
    if (fieldBit(fs, SB_FIELD_407)) s |= 0x01;
    return s;
}
uint8_t attrByte(const FldSpec& fs) {
    uint8_t a = 0;
    if (fieldBit(fs, SB_FIELD_403)) a |= 0x80;
    if (fieldBit(fs, SB_FIELD_BLANK)) a |= 0x02;
    if (fieldBit(fs, SB_FIELD_ABSOLUTE)) a |= 0x01;
    // The value-kind bit excludes the 409 and 419 bits: with all three set the result is 0x10.
    // Without it, 409 gives 0x0C, which already contains the 0x08 that 419 adds.
    if (fieldBit(fs, SB_FIELD_VALUE_KIND)) {
        a |= 0x10;
    } else {
        if (fieldBit(fs, SB_FIELD_409)) a |= 0x0C;
        if (fieldBit(fs, SB_FIELD_419)) a |= 0x08;
    }
    return a;
}

// Falls back to 80 columns when there is no session structure or its column count is not positive,
// because positions are row times this number plus column.
int screenColumns() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs && gs->term.columns > 0 ? gs->term.columns : 80;
}

// The format's first row and column: a window LS's top-left corner, else the screen's.
void formatOrigin(const Lscb& cb, int* row, int* column) {
    *row = cb.window ? std::max<int>(0, cb.wsy) : 0;
    *column = cb.window ? std::max<int>(0, cb.wsx) : 0;
}
int formatWidth(const Lscb& cb) {
    // An end column not beyond the start column counts as no window width, and the screen's width
    // is used instead.
    return cb.window && cb.wex > cb.wsx ? cb.wex - cb.wsx : screenColumns();
}

// The layout of one field: its occurrences and where they go.
struct FieldLayout {
    // The defaults describe a plain field: one occurrence and no steps. The bases hold the
    // format's origin plus frame and paging offsets; the field's own line and column are added in
    // placeOccurrences().
    int occurs = 1;
    int down = 1;       // occurrences down one column of records
    int rowStep = 0;    // rows between occurrences
    int columnStep = 0;
    int rowBase = 0, columnBase = 0;
    bool paging = false;
};

// cb gives the origin and the frame, while owner gives the paging: for a field owned by another
// LS, build() passes that LS's control block and number here, so its geometry sets the
// occurrences.
FieldLayout layoutOf(const Lscb& cb, const Lscb& owner, int ownerLs, const FldSpec& fs, int fld, bool expanded,
                     bool relay) {
    FieldLayout l;
    int fr, fc;
    formatOrigin(cb, &fr, &fc);
    const int frameRow = lsBit(cb, SB_FRAME_ROW), frameColumn = lsBit(cb, SB_FRAME_COLUMN);
    const bool pagingLs = lsBit(owner, SB_PAGING);
    // A field placed absolutely leaves here even in a paging LS, with one occurrence and paging
    // false, so stateByte() does not set its paging bit.
    if (!pagingLs || fieldBit(fs, SB_FIELD_ABSOLUTE)) {
        l.rowBase = fr + frameRow;
        l.columnBase = fc + frameColumn;
        return l;
    }
    const PagingGeometry g = pagGeometry(ownerLs);
    const int lastContracted = g.lastContracted ? g.lastContracted : owner.layout[1];
    // A build gives the expanded count and step to fields beyond the last contracted one. A re-lay
    // has a single mode for the fields it handles, so there the mode decides instead.
    const bool wide = relay ? expanded : fld > lastContracted;
    const int down = wide ? g.downExpanded : g.downContracted;
    l.paging = true;
    l.occurs = g.across * down;
    l.down = down;
    l.rowStep = wide ? g.rowsExpanded : g.rowsContracted;
    // Geometry without rows or columns still leaves one occurrence, so the field gets an entry and
    // a start position.
    if (l.occurs <= 0) l.occurs = l.down = 1;
    l.columnStep = g.columnStep;
    l.rowBase = frameRow + g.firstRow + fr;
    l.columnBase = frameColumn + fc + g.firstColumn;
    return l;
}

void placeOccurrences(BFLDB* e, int count, const FieldLayout& l, const Lscb& cb, const FldSpec& fs) {
    const int sw = screenColumns();
    int width = fs.value1;
    if (fieldBit(fs, SB_FIELD_TO_EOL))
        width = formatWidth(cb) + 1 - lsBit(cb, SB_FRAME_COLUMN) - lsBit(cb, SB_FRAME_COLUMN_RIGHT) - fs.column - fs.value1;
    // The width is stored in one byte. An end-of-line field that starts beyond the right edge
    // would come out negative and becomes 0.
    width = std::clamp(width, 0, 255);
    int columnBase = l.columnBase, inColumn = 0;
    int position = columnBase + fs.column + (l.rowBase + fs.line) * sw;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            // Occurrences run down a column of records first. With down 4 and a column step of 26,
            // entries 0 to 3 share a column and entry 4 returns to the top row, 26 cells to the
            // right.
            if (++inColumn >= l.down) {
                inColumn = 0;
                columnBase += l.columnStep;
                position = columnBase + fs.column + (l.rowBase + fs.line) * sw;
            } else {
                position += l.rowStep * sw;
            }
        }
        e[i].width = uint8_t(width);
        e[i].start = int16_t(position);
        // The end is inclusive: a width of 10 ends at start + 9. A zero width puts the end one
        // cell before the start.
        e[i].end = int16_t(position + width - 1);
    }
}

// The scratch copy would reach sp: the work area starts again, 902, and the function aborts.
[[noreturn]] void stackOverflow(fnl& f, int ls, char* entry, int fields, char* end) {
    trace(kTraceGui, "crtbuf(): buffering CRT field entries will result in memory overflow - curls: (%d) "
                     "bufldb: (%p) wkflds: (%d) pBufferedFieldEndPtr: (%p) pGS->fnl.sp: (%p)\n",
          ls, static_cast<void*>(entry), fields, static_cast<void*>(end), static_cast<void*>(f.sp));
    // The work area is reset before the error is raised, because levelJump() does not return and
    // nothing after it would run.
    f.nextap = f.workbase;
    baseSysError(902);
    levelJump(LevelJump::kAbort, 1);
}

int build(int mode) {
    ThreadContext& tc = threadContext();
    fnl* f = level();
    LSL* lsl = currentLsl();
    const Lscb* cb = lsl ? lsControlBlock(lsl->curls) : nullptr;
    if (!f || !cb) return 0;
    const int first = cb->layout[0], last = cb->layout[1];
    if (last >= kMaxFields) {
        trace(kTraceGui, "crtbuf: ls %d has %d fields, more than a screen buffer holds\n", lsl->curls, last);
        return -1;
    }
    // The scratch copy at nextap, aligned to 8.
    char* const scratch = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(f->nextap) + 7) & ~uintptr_t(7));
    // The buffer is assembled in the free space between nextap and sp, then copied to the heap at
    // its exact size. nextap is not advanced, so the scratch bytes stay free for the next user.
    auto* table = reinterpret_cast<BFLDA*>(scratch);
    // Entries start right behind a table of `last` slots, one per field number from 1, including
    // numbers below the LS's first field. This keeps fld - 1 usable as the index.
    char* next = scratch + size_t(last) * sizeof(BFLDA);
    if (next > f->sp) stackOverflow(*f, lsl->curls, next, last, next);
    memset(scratch, 0, size_t(last) * sizeof(BFLDA));
    lsl->nocc = 0;
    int entries = 0;
    for (int n = std::max(1, first); n <= last; ++n) {
        const FldSpec* fs = fieldSpec(n);
        if (!fs) continue;
        int ownerLs = lsl->curls;
        // A field may belong to another LS. If that LS has no control block, the current LS stands
        // as owner.
        if (fs->ownerLs >= 1 && lsControlBlock(fs->ownerLs)) ownerLs = fs->ownerLs;
        const Lscb& owner = *lsControlBlock(ownerLs);
        const FieldLayout l = layoutOf(*cb, owner, ownerLs, *fs, n, false, false);
        if (entries + l.occurs > kMaxOccurrences) {
            trace(kTraceGui, "crtbuf: ls %d needs over %d field occurrences\n", lsl->curls, kMaxOccurrences);
            return -1;
        }
        auto* e = reinterpret_cast<BFLDB*>(next);
        char* end = next + size_t(l.occurs) * sizeof(BFLDB);
        if (end > f->sp) stackOverflow(*f, lsl->curls, next, last, end);
        memset(e, 0, size_t(l.occurs) * sizeof(BFLDB));
        // The offset counts from the table's start, so it stays right after the copy to the heap.
        // The table comes first, so no real entry has offset 0, and 0 can mark a field without
        // entries.
        table[n - 1].disp = uint16_t(next - scratch);
        table[n - 1].occurs = int16_t(l.occurs);
        for (int i = 0; i < l.occurs; ++i) {
            e[i].state = stateByte(*fs, l.paging);
            e[i].attr = attrByte(*fs);
            ++lsl->nocc;
            trace(kTraceGuiDetail, "crtbuf(): nextap: (%p) sp: (%p) curls: (%d) bufldb: (%p) sizeof(BFLDB): (%d)\n",
                  static_cast<void*>(f->nextap), static_cast<void*>(f->sp), lsl->curls, static_cast<void*>(e + i),
                  int(sizeof(BFLDB)));
        }
        placeOccurrences(e, l.occurs, l, *cb, *fs);
        next = end;
        entries += l.occurs;
    }
    const size_t bytes = size_t(next - scratch);
    void* block = malloc(sizeof(BufferHeader) + bytes);
    if (!block) {
        trace(kTraceGui, "crtbuf: no memory for %zu bytes\n", bytes);
        return -1;
    }
    // Registered as soon as it exists, so that the block is freed with the thread if the session
    // ends before its level releases it.
    tLive.blocks.insert(block);
    auto* header = static_cast<BufferHeader*>(block);
    header->nflds = uint16_t(last);
    header->nbufldb = int16_t(entries);
    memcpy(header + 1, scratch, bytes);
    tc.buflda = reinterpret_cast<BFLDA*>(header + 1);
    // The level's tbufp and the thread's buflda must be the same pointer: free_buflda() compares
    // them to decide whether the current level owns the block.
    lsl->tbufp = tc.buflda;
    checkmem(int(bytes), 0, 902);
    trace(kTraceGui, "crtbuf: start ls %d, fld %d:%d, %d i/p flds (tflds %d)\n", lsl->curls, first, last, entries, last);
    trace(kTraceGui, "        buflda %p, bufldb %p:%p (buf end %p)\n", static_cast<void*>(tc.buflda),
          static_cast<void*>(reinterpret_cast<char*>(tc.buflda) + last * sizeof(BFLDA)),
          static_cast<void*>(reinterpret_cast<char*>(tc.buflda) + bytes),
          static_cast<void*>(reinterpret_cast<char*>(tc.buflda) + bytes));
    if (mode == 0) {
        const FldSpec* cur = fieldSpec(f->curfld);
        // Combines field bits 432 to 447, low byte first, into one number; a current field without
        // a specification gives 0.
        const int word3 = cur ? cur->flags[4] | cur->flags[5] << 8 : 0;
        fnRecordSeam("GH_FLD_DEFINE " + std::to_string(word3) + " " + std::to_string(f->curfld));
        if (baseNeighbours().guiHintList) baseNeighbours().guiHintList(kGhFieldDefine, nullptr, 0);
    }
    return 0;
}

// Re-lays the existing block in place. placeOccurrences() writes just width, start and end, so
// state, attributes and entered length survive the switch.
int relay(int mode) {
    ThreadContext& tc = threadContext();
    LSL* lsl = currentLsl();
    const Lscb* cb = lsl ? lsControlBlock(lsl->curls) : nullptr;
    if (!cb || !tc.buflda || !lsBit(*cb, SB_PAGING)) return 0;
    const bool expanded = mode == -2;
    const PagingGeometry g = pagGeometry(lsl->curls);
    const int first = cb->layout[0];
    // The bound by nflds keeps the loop inside the table that was built, even if the geometry now
    // names a later field.
    const int lastContracted = std::min<int>(g.lastContracted ? g.lastContracted : cb->layout[1], headerOf(tc.buflda)->nflds);
    for (int n = std::max(1, first); n <= lastContracted; ++n) {
        const FldSpec* fs = fieldSpec(n);
        if (!fs || fieldBit(*fs, SB_FIELD_ABSOLUTE)) continue;
        // Fields owned by another existing LS keep their positions, since this LS's geometry does
        // not apply to them.
        if (fs->ownerLs >= 1 && fs->ownerLs != lsl->curls && lsControlBlock(fs->ownerLs)) continue;
        BFLDA& a = tc.buflda[n - 1];
        if (a.disp == 0) continue;
        // The entries reserved for the field at the build are its contracted count.
        const int reserved = std::max(1, g.across * g.downContracted);
        const FieldLayout l = layoutOf(*cb, *cb, lsl->curls, *fs, n, expanded, true);
        int count = l.occurs;
        // The block cannot grow, so an expanded layout larger than the reservation is cut: 2
        // across by 5 down makes 10, but with 2 by 2 reserved only 4 are placed.
        if (count > reserved) {
            trace(kTraceGui, "crtbuf: EXPND of field %d cut to %d of %d occurrences\n", n, reserved, count);
            count = reserved;
        }
        a.occurs = int16_t(count);
        placeOccurrences(reinterpret_cast<BFLDB*>(reinterpret_cast<char*>(tc.buflda) + a.disp), count, l, *cb, *fs);
    }
    trace(kTraceGui, "crtbuf: %s, ls %d, flds %d:%d\n", expanded ? "EXPND" : "CONTRACT", lsl->curls, first, lastContracted);
    fnRecordSeam(expanded ? "GH_EXPAND_MODE" : "GH_CONTRACT_MODE");
    return 0;
}

}  // namespace

int crtbuf(int mode) {
    if (!guiClientActive()) return 0;
    return mode >= 0 ? build(mode) : relay(mode);
}

int free_buflda() {
    ThreadContext& tc = threadContext();
    trace(kTraceGui, "free_buflda: buflda %p-%x\n", static_cast<void*>(tc.buflda),
          unsigned(reinterpret_cast<uintptr_t>(tc.buflda) & 0xFFFFFFFFu));
    LSL* lsl = currentLsl();
    // A called level may be using its caller's buffer. In that case the pointers differ and the
    // block is left for its owner.
    if (tc.buflda && lsl && lsl->tbufp == tc.buflda) {
        releaseBlock(tc.buflda);
        lsl->tbufp = nullptr;
    }
    tc.buflda = nullptr;
    return 0;
}

void freeLevelBuffer(void* levelRecord) {
    auto* l = static_cast<LSL*>(levelRecord);
    // A tbufp equal to that of the saved caller record is inherited, and freeing it here would
    // leave the caller with a dangling pointer.
    if (!l || !l->tbufp || (l->lslsv && l->lslsv->tbufp == l->tbufp)) return;
    ThreadContext& tc = threadContext();
    // buflda is cleared first when it points at this block, so it does not outlive the memory.
    if (tc.buflda == l->tbufp) tc.buflda = nullptr;
    releaseBlock(static_cast<BFLDA*>(l->tbufp));
    l->tbufp = nullptr;
}

BFLDB* bufldaEntry(int fld) {
    BFLDA* buflda = threadContext().buflda;
    if (!buflda || fld < 1 || fld > headerOf(buflda)->nflds) return nullptr;
    const BFLDA& a = buflda[fld - 1];
    if (a.disp == 0 || a.occurs <= 0) return nullptr;
    auto* e = reinterpret_cast<BFLDB*>(reinterpret_cast<char*>(buflda) + a.disp);
    if (a.occurs >= 2) {
        const LSL* lsl = currentLsl();
        const int row = lsl ? lsl->pagrec - lsl->spseq : 0;
        // The row is the current record relative to spseq: record 3 with spseq 1 picks entry 2.
        // Values outside the page are clamped to the first or last entry.
        e += std::clamp(row, 0, a.occurs - 1);
    }
    return e;
}

int bufldaFieldText(unsigned char* dst) {
    const fnl* f = level();
    BFLDB* e = f ? bufldaEntry(f->curfld) : nullptr;
    if (!e || !(e->state & kBufStateWaiting)) return -1;
    // Waiting is cleared before the other checks, so each entry is reported once: a repeated call
    // returns -1 until the flag is set again.
    e->state &= uint8_t(~kBufStateWaiting);
    if (e->state & kBufStateTaken) return 0;
    e->state |= kBufStateTaken;
    const TextWindow* shown = winShown();
    int n = e->dlen;
    if (!shown || e->start < 0) return 0;
    const int w = std::max<int>(1, shown->charWidth);
    const int available = (int(shown->cellCount) - e->start) * w;
    // The copy stops at the end of the shown image. The inner max keeps the upper bound from going
    // below 0 when the start lies past the last cell.
    n = std::clamp(n, 0, std::max(0, available));
    memcpy(dst, shown->chars + size_t(e->start) * w, size_t(n));
    return n;
}

// ---- run-time allocations ----------------------------------------------------------------------

namespace {
// The 16-byte alignment also rounds the node's size up to 16, so the memory behind it, which
// runAlloc() returns, keeps that alignment.
struct alignas(16) RunNode {
    RunNode* next;
};
}  // namespace

void* runAlloc(size_t size) {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs) return nullptr;
    auto* node = static_cast<RunNode*>(malloc(sizeof(RunNode) + size));
    if (!node) return nullptr;
    node->next = static_cast<RunNode*>(gs->runAllocs);
    gs->runAllocs = node;
    return node + 1;
}

void freeRunAllocs() {
    GlobalStructure* gs = threadContext().pGS;
    if (!gs) return;
    auto* node = static_cast<RunNode*>(gs->runAllocs);
    while (node) {
        // The link is read before the node is freed, because it lives inside the freed block.
        RunNode* next = node->next;
        free(node);
        node = next;
    }
    gs->runAllocs = nullptr;
}

void lsInitSession(GlobalStructure* gs) {
    ThreadContext& tc = threadContext();
    tc.exit_ls = 0;
    tc.buflda = nullptr;
    // Drops the chain head without freeing anything, so a chain from an earlier session has to go
    // through freeRunAllocs() first.
    if (gs) gs->runAllocs = nullptr;
}
