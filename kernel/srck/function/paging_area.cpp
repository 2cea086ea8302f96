// The paging area's geometry, its layout switch and the page on the screen (paging.h).
#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/commit.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/function/ls_clear.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/function/screen_buffer.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/screen_windows.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// These are numbers of switch bits on the running level, passed to fnlBit and fnlSetBit; they are
// not masks. pagExpand also uses kExpanded to find a bit in the control block.
enum : int { kGuiCleared = 197, kFound = 258, kPageClear = 313, kRanOut = 314, kKeepPosition = 315,
             kLastKnown = 316, kLsDone = 318, kFillPage = 322, kPassRuns = 328, kSequential = 309,
             kExpanded = 370, kErrorBit = 96, kFieldDataBit = 97 };
constexpr int kGhClearLs = 74;
// A mask on the LS's flag word: a page that ends at the last known record keeps one cell empty
// behind it (pagScroll).
constexpr uint16_t kKeepFreeCell = 0x0001;
// LS flag word bits: the paging area's width and depth from the client's defaults.
constexpr uint16_t kWidthFromClient = 16, kDepthFromClient = 32;

thread_local std::map<int, PagingGeometry> tGeometry;

LSL* lsl() {
    fnl* f = currentFnl();
    return f ? static_cast<LSL*>(f->lsl) : nullptr;
}
// Without a running level a switch bit reads as clear, and setBit does nothing.
bool bit(int n) {
    const fnl* f = currentFnl();
    return f && fnlBit(*f, n);
}
void setBit(int n, bool on) {
    if (fnl* f = currentFnl()) fnlSetBit(*f, n, on);
}
// The hook is optional: where none is bound, the GUI counts as off.
bool guiOn() {
    const BaseNeighbours& n = baseNeighbours();
    return n.guiModeOn && n.guiModeOn();
}

int screenColumnCount() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs && gs->term.columns > 0 ? gs->term.columns : 80;
}
int screenRowCount() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs && gs->term.rows > 0 ? gs->term.rows : 24;
}

// A first row or column: a byte above the extent counts from the end; 0 is 0.
int firstPosition(int byte, int extent) { return byte > extent ? byte + extent - 256 : byte; }

// The control block of paging LS `ls` (null for another LS or one outside the function), and the
// columns and rows its paging area's positions count in: the window's, or the screen's.
Lscb* pagingLs(int ls) {
    Lscb* cb = lsControlBlock(ls);
    return cb && (cb->flags[0] & 0x40) ? cb : nullptr;
}
// The extent is last minus first, without the + 1 that lsWidth adds: a window from 10 to 70 gives
// 60. A window whose last column is not beyond its first counts in screen columns.
int columnExtent(const Lscb* cb) { return cb->window && cb->wex > cb->wsx ? cb->wex - cb->wsx : screenColumnCount(); }
int rowExtent(const Lscb* cb) { return cb->window && cb->wey > cb->wsy ? cb->wey - cb->wsy : screenRowCount(); }

}  // namespace

std::map<int, PagingGeometry>& pagingGeometryControl() { return tGeometry; }

PagingGeometry pagGeometry(int ls) {
    auto it = tGeometry.find(ls);
    if (it != tGeometry.end()) return it->second;
    PagingGeometry g;
    const Lscb* cb = pagingLs(ls);
    if (!cb) return g;
    const int columns = columnExtent(cb), rows = rowExtent(cb);
    const uint8_t* b = cb->layout;
    // With 24 rows, a byte of 250 becomes 250 + 24 - 256 = row 18. A byte of 30 would give -202
    // and is held at 0.
    g.firstRow = std::max(0, firstPosition(b[kPagFirstRow], rows));
    g.firstColumn = std::max(0, firstPosition(b[kPagFirstColumn], columns));
    // With 24 rows and a first row of 4, a last-row byte of 0 means 24 and gives a depth of 20; a
    // byte of 254 means 22 and gives 18.
    g.depth = std::max(0, pagAreaPosition(b[kPagLastRow], rows) - g.firstRow);
    g.width = std::max(0, pagAreaPosition(b[kPagLastColumn], columns) - g.firstColumn);
    g.rowsExpanded = std::max(1, int(b[kPagRowsExpanded]));
    g.rowsContracted = b[kPagRowsContracted] ? b[kPagRowsContracted] : g.rowsExpanded;
    const int step = b[kPagColumnStep];
    g.columnStep = step > 0 ? step : cb->window ? columns : screenColumnCount();
    // A width of 80 with a step of 25 gives 3 records across. With no step, the window or screen
    // width is the record width, so a narrower area still holds one.
    g.across = pagAcrossFor(g.width, step, cb->window ? columns : 0, screenColumnCount());
    // A client of kind 3 or 5 (feature level A0) may have more rows than the area computes.
    const bool a0 = guiClientKindA0(3) || guiClientKindA0(5);
    const int guiDepth = pagAreaDepth(cb, g.depth);
    // The client's larger depth only raises the number of records down; g.depth stays the computed
    // one, which ClearPagingScreen uses for its rows. An empty area is not enlarged.
    const int downRows = a0 && g.depth > 0 && g.depth < guiDepth ? guiDepth : g.depth;
    if (guiClientKindA0(5)) {
        // For kind 5 each row counts as one record, whatever the rows per record, so both layouts
        // hold the same number.
        g.downContracted = g.downExpanded = std::max(1, downRows);
    } else {
        // Rows that do not make a whole record are left over: 17 rows at 3 per record give 5
        // records. An area too small for one record still counts one.
        g.downContracted = std::max(1, downRows / g.rowsContracted);
        g.downExpanded = std::max(1, downRows / g.rowsExpanded);
    }
    g.lastContracted = b[kPagLastContracted];
    return g;
}

// An explicit value can only enlarge: 10 against 15 gives 15, 10 against 8 stays 10. It also wins
// over the client's default, and a default of 0 leaves the computed value even with the flag set.
int guiDimension(int value, int explicitValue, int clientDefault, bool flagSet) {
    if (explicitValue > 0) return std::max(value, explicitValue);
    if (flagSet && clientDefault != 0) return clientDefault;
    return value;
}

// The client's own default depth and width are not known to the server yet: 0, none.
int pagAreaDepth(const Lscb* cb, int depth) {
    return guiDimension(depth, cb->object.pagingMaxHeight, 0, (cb->object.flagWord & kDepthFromClient) != 0);
}
int pagAreaWidth(const Lscb* cb, int width) {
    return guiDimension(width, cb->object.pagingMaxWidth, 0, (cb->object.flagWord & kWidthFromClient) != 0);
}

// The current LS's option bits carried in its 32-bit flag word as 0x20000000 (byte 1 bit 5) and
// 0x10000000 (byte 1 bit 6): the window's width and depth from the client's defaults.
int lsWidth(const Lscb* cb) {
    // First and last column both belong to the window, hence the + 1.
    return guiDimension(cb->wex - cb->wsx + 1, cb->object.maxWidth, 0, bit(sbLsOption(1, 5)));
}
int lsDepth(const Lscb* cb) {
    return guiDimension(cb->wey - cb->wsy + 1, cb->object.maxHeight, 0, bit(sbLsOption(1, 6)));
}

int pagPerPage() {
    const LSL* l = lsl();
    if (!l) return 1;
    const Lscb* cb = lsControlBlock(l->curls);
    if (cb && cb->object.recordCount > 0 && (guiClientKindA0(3) || guiClientKindA0(5))) return cb->object.recordCount;
    return std::max<int>(1, l->pnrcd);
}

void pagExpand(int expand, int adjust) {
    LSL* l = lsl();
    fnl* f = currentFnl();
    Lscb* cb = l ? lsControlBlock(l->curls) : nullptr;
    if (!l || !f || !cb) return;
    const PagingGeometry g = pagGeometry(l->curls);
    const int lastContracted = g.lastContracted ? g.lastContracted : cb->layout[1];
    // Taken before recrows is overwritten below; the scaling of the records per page needs the old
    // value.
    const int oldRows = std::max<int>(1, l->recrows);
    fnlSetBit(*f, kExpanded, expand != 0);
    // The switch bit is mirrored into the control block's flags, counted from the first LS option
    // bit, so both must change together. pagSetArea reads the switch bit to learn which layout is
    // shown.
    const int k = int(kExpanded) - int(SB_LS_OPTIONS);
    if (expand) cb->flags[k / 8] |= uint8_t(1u << (k % 8));
    else cb->flags[k / 8] &= uint8_t(~(1u << (k % 8)));
    // A client of kind 5 shows every field in the expanded rows.
    const bool all = expand || guiClientKindA0(5);
    l->lastfld = uint8_t(all ? cb->layout[1] : lastContracted);
    l->recrows = uint8_t(all ? g.rowsExpanded : g.rowsContracted);
    // These LSL members are written as bytes, so values are clamped rather than left to wrap.
    // Counts are kept at 1 or more because they serve as divisors and loop bounds.
    l->recwidth = uint8_t(std::clamp(g.columnStep, 0, 255));
    l->recacross = uint8_t(std::clamp(g.across, 1, 255));
    // Testing `expand` rather than `all` is enough here, since for kind 5 the two record counts
    // are equal.
    l->recdown = uint8_t(std::clamp(expand ? g.downExpanded : g.downContracted, 1, 255));
    // Forces the next pagScroll to build the page again even when pagrec already lies on it.
    l->pagnew = 1;
    l->pagexp = 1;
    // 3 across and 5 down give 15 records; 2 across and 200 down would be 400 and are cut to 255.
    l->pnrcd = uint8_t(std::clamp(l->recacross * l->recdown, 1, 255));
    // The GUI client's records per page follow the rows per record when asked to.
    int16_t& perPage = cb->object.recordCount;
    // This value feeds pagPerPage, and so where pagScroll starts a page. Kind 5 always takes the
    // cells of the layout, an unset value is computed from the area, and only a value already set
    // is scaled: 10 records of 2 rows become 5 when a record takes 4 rows.
    if (guiClientKindA0(5)) perPage = int16_t(l->pnrcd);
    else if (perPage == 0) perPage = int16_t(std::max(1, g.depth / std::max<int>(1, l->recrows)));
    else if (adjust && l->recrows != oldRows) perPage = int16_t(std::max(1, perPage * oldRows / l->recrows));
    if (guiOn()) crtbuf(expand ? -2 : -1);
}

void pagSetArea(int ls, int rows, int columns) {
    Lscb* cb = pagingLs(ls);
    if (!cb || (rows <= 0 && columns <= 0)) return;
    const PagingGeometry g = pagGeometry(ls);
    uint8_t* b = cb->layout;
    if (rows > 0) {
        // The area ends inside the window (or screen); the rows per record and so the records
        // down the area fit into it.
        const int depth = std::clamp(rows, 1, std::max(1, rowExtent(cb) - g.firstRow));
        // With a first row of 4 and 24 rows, a request for 30 is cut to 20 and stored as last row
        // 24, which pagGeometry reads back as a depth of 20.
        b[kPagLastRow] = uint8_t(g.firstRow + depth);
        // The rows per record are only ever lowered here. A contracted value of 0 stays 0 and so
        // follows the expanded value, narrowed or not.
        if (b[kPagRowsExpanded] > depth) b[kPagRowsExpanded] = uint8_t(depth);
        if (b[kPagRowsContracted] > depth) b[kPagRowsContracted] = uint8_t(depth);
    }
    if (columns > 0) {
        const int width = std::clamp(columns, 1, std::max(1, columnExtent(cb) - g.firstColumn));
        b[kPagLastColumn] = uint8_t(g.firstColumn + width);
    }
    // The running LS lays its page out again in the layout it shows.
    LSL* l = lsl();
    // pagexp is set by pagExpand, so an LS not yet laid out is left alone. Passing 0 for `adjust`
    // keeps a records-per-page value already set from being scaled.
    if (l && l->curls == ls && l->pagexp) pagExpand(bit(kExpanded) ? 1 : 0, 0);
}

// On false, `rows` and `columns` are not written.
bool pagAreaSize(int ls, int* rows, int* columns) {
    if (!pagingLs(ls)) return false;
    const PagingGeometry g = pagGeometry(ls);
    *rows = g.depth;
    *columns = g.width;
    return true;
}

// ---- the page on the screen -------------------------------------------------------------------

void ClearPagingScreen(int clearGui) {
    LSL* l = lsl();
    fnl* f = currentFnl();
    if (!l || !f) return;
    if (clearGui && guiOn()) {
        if (baseNeighbours().guiHints) baseNeighbours().guiHints(GH_FLUSH, "", 0);
        if (baseNeighbours().guiHints) baseNeighbours().guiHints(kGhClearLs, "", l->curls);
        guiFldVisit(-1, 0, 1);
        // Tells the code below that the client was cleared as a whole, which skips emptying field
        // by field and asks for a flush at the end.
        setBit(kGuiCleared, true);
    }
    if (!bit(kPageClear)) {
        const PagingGeometry g = pagGeometry(l->curls);
        ScreenOutput& so = screenOutput();
        // The output position and attribute are shared with whatever draws next, so they are put
        // back after the loop.
        const int saveRow = so.cursorRow, saveColumn = so.cursorColumn, saveAttr = so.currentAttr;
        so.currentAttr = attrStackByte(AS_NORMAL);
        // The current layout's own values come first; the geometry stands in while recwidth or
        // recacross is still 0.
        const int width = std::max<int>(1, l->recwidth ? l->recwidth : g.columnStep);
        const int across = std::max<int>(1, l->recacross ? l->recacross : g.across);
        for (int row = 0; row < g.depth; ++row) {
            for (int cell = 0; cell < across; ++cell) {
                so.cursorRow = g.firstRow + row;
                so.cursorColumn = g.firstColumn + cell * width;
                crtSetPos();
                // The last record column is cut at the screen's edge: from column 60 with a width
                // of 25 on 80 columns, 20 spaces are written.
                crtPutChars(' ', std::min(width, std::max(0, screenColumnCount() - so.cursorColumn)));
            }
        }
        so.cursorRow = saveRow, so.cursorColumn = saveColumn, so.currentAttr = saveAttr;
        trace(TR_AREA_USER * 16 + 3, "ClearPagingScreen: erasing GUI oob data; spseq %d, pnrcd %d\n", int(l->spseq),
              int(l->pnrcd));
        // A client whose LS data was not cleared as a whole gets each field of each cell empty.
        if (guiOn() && !bit(kGuiCleared)) {
            const Lscb* cb = lsControlBlock(l->curls);
            // guiFldData runs for every field of every cell with the field data bit forced on;
            // both bits and pagrec are put back so that clearing leaves no trace in the caller's
            // state.
            const bool error = bit(kErrorBit), fieldData = bit(kFieldDataBit);
            const int32_t pagrec = l->pagrec;
            setBit(kFieldDataBit, true);
            const int first = cb ? std::max<int>(1, cb->layout[0]) : 1, last = cb ? cb->layout[1] : 0;
            for (int cell = 0; cell < std::max<int>(1, l->pnrcd); ++cell)
                for (int fld = first; fld <= last; ++fld) guiFldData(fld, 0, cell);
            setBit(kFieldDataBit, fieldData);
            setBit(kErrorBit, error);
            l->pagrec = pagrec;
        }
    }
    // With spend 0 no record number from 1 up counts as on the page, so the next pagScroll fills
    // it again.
    if (!bit(kSequential)) l->spend = 0;
    setBit(kPageClear, true);
    setBit(kRanOut, false);
    const uint16_t rowoff = l->rowoff;
    fldMarksDraw(0);
    l->rowoff = rowoff;
    if (bit(kGuiCleared)) {
        crtFlush();
        setBit(kGuiCleared, false);
    }
}

namespace {

// The fields of a record cell: those behind the LS's header fields up to the layout's last.
void showCell() {
    // Header fields are left out because pagScroll draws them once for the whole page: with
    // hdrLast 3 a cell starts at field 4. lastfld, set by pagExpand, ends the cell earlier in the
    // contracted layout.
    LSL* l = lsl();
    const Lscb* cb = lsControlBlock(l->curls);
    if (!cb) return;
    const int first = std::max<int>(cb->layout[0] ? cb->layout[0] : 1, cb->hdrLast + 1);
    dpflds(first, l->lastfld ? l->lastfld : cb->layout[1], 0);
}

// Cells run down before across: with recdown 5, recrows 2, recwidth 40 and an area starting at row
// 4, column 0, cell 7 lands at column 40, row 8.
void placeCell(int cell) {
    LSL* l = lsl();
    const PagingGeometry g = pagGeometry(l->curls);
    pagCell(cell, g.firstColumn, g.firstRow);
}

}  // namespace

void pagRedisplay(int rec, int mode) {
    LSL* l = lsl();
    if (!l) return;
    // A `rec` of 0 keeps pagrec; pagScroll's fill loop relies on this and lets mode 3 step it
    // forward.
    if (rec > 0) l->pagrec = rec;
    // Only reads the first record and shows nothing, so pagScroll can still give up with the old
    // page on the screen.
    if (mode == 2) {
        if (!bit(kSequential)) l->spseq = l->pagrec;
        pagGet();
        return;
    }
    const int cell = l->pagrec - l->spseq;
    // A full page clears only the found bit. kRanOut is set just below, when a read fails in mode
    // 3, so the two ends of a fill can be told apart.
    if (cell < 0 || cell >= std::max<int>(1, l->pnrcd)) {
        setBit(kFound, false);
        return;
    }
    pagGet();
    if (!bit(kFound)) {
        if (mode == 3) setBit(kRanOut, true);
        return;
    }
    // Computed again rather than taken from `cell`, so it follows pagrec and spseq as the read
    // left them.
    placeCell(l->pagrec - l->spseq);
    showCell();
    if (mode == 3) {
        // In a sequential list spend only grows, so showing an earlier record does not shorten the
        // page.
        if (!bit(kSequential) || l->spend < l->pagrec) l->spend = l->pagrec;
        ++l->pagrec;
    }
}

int pagScroll(int rows) {
    LSL* l = lsl();
    fnl* f = currentFnl();
    const Lscb* cb = l ? lsControlBlock(l->curls) : nullptr;
    if (!l || !f || !cb) return 2;
    if (l->spseq <= l->pagrec && l->pagrec <= l->spend && l->pagnew == 0) return 0;
    l->pagnew = 0;
    // pagrec serves as the fill position from here on; the record asked for is restored from this
    // at the end.
    const int remembered = l->pagrec;
    const int perPage = pagPerPage();
    // With the bit set the page starts at pagrec, otherwise it ends there: record 25 at 10 per
    // page starts at 16. With the free cell kept it starts at 17, and never before 1. pagSeqPrompt
    // clears the bit when the number asked for lies beyond the last record.
    if (!bit(kKeepPosition)) {
        int back = perPage - 1;
        if (l->pagrec == l->pagcnt && bit(kLastKnown) && (cb->object.flagWord & kKeepFreeCell))
            back = std::max(0, perPage - 2);
        l->pagrec = std::max(1, l->pagrec - back);
    }
    ZMNum* spseqVar = sysVarNum(SV_SPSEQ);
    // A start given in this variable overrides the one just computed and is zeroed, so it works
    // for one page only.
    if ((l->srtchoice & 1) && spseqVar) {
        const int n = Ntoi(spseqVar);
        if (n != 0) {
            l->pagrec = n;
            itoN(0, spseqVar);
        }
    }
    // Mode 2 overwrites spseq, so both ends are saved to restore the old page if the first record
    // is not there. That read must stay ahead of the clearing.
    const int savedFirst = l->spseq, savedLast = l->spend;
    if (!bit(kSequential)) l->spend = 0;
    pagRedisplay(l->pagrec, 2);
    if (!bit(kFound)) {
        setBit(kLastKnown, true);
        setBit(kFillPage, false);
        setBit(kLsDone, false);
        l->spseq = savedFirst, l->spend = savedLast;
        l->pagrec = remembered;
        return 2;
    }
    // ClearPagingScreen skips painting while this bit is set, and sets it itself; it is cleared
    // before the call to force the painting and again after it because the page is about to fill.
    setBit(kPageClear, false);
    ClearPagingScreen(1);
    setBit(kPassRuns, false);
    setBit(kPageClear, false);
    // The LS's own fields above the page, shown once for the look.
    const PagingGeometry g = pagGeometry(l->curls);
    l->rowoff = uint16_t((g.firstRow & 0xFF) << 8 | (g.firstColumn & 0xFF));
    if (cb->hdrLast >= std::max<int>(1, cb->layout[0])) {
        // The header fields are drawn in display mode 3 with no cell offset; mode and phase are
        // then put back for the records.
        const uint8_t mode = l->dmode;
        const int32_t phase = l->phase;
        l->dmode = 3;
        l->rowoff = 0;
        dpflds(std::max<int>(1, cb->layout[0]), cb->hdrLast, 0);
        l->dmode = mode;
        l->phase = phase;
    }
    setBit(kFillPage, true);
    int shown = 0;
    for (; shown < rows; ++shown) {
        pagRedisplay(0, 3);
        if (!bit(kFound)) break;
    }
    setBit(kFillPage, false);
    // An empty range: with spseq 11, spend becomes 10 and no record counts as on the page.
    if (shown == 0) l->spend = l->spseq - 1;
    // A client of kind 3 or 5 shows at most its records per page.
    if (shown > 0 && (guiClientKindA0(3) || guiClientKindA0(5))) {
        l->spend = std::min<int32_t>(l->spend, l->spseq + pagPerPage() - 1);
        if (cb->object.recordCount > 0) l->spend = std::min<int32_t>(l->spend, l->spseq + cb->object.recordCount - 1);
    }
    setBit(kPassRuns, true);
    setBit(kKeepPosition, true);
    // The record asked for becomes current again, but not past the last one shown: 25 on a page of
    // 16 to 22 becomes 22.
    l->pagrec = std::min(remembered, std::max<int>(l->spend, l->spseq));
    l->srtchoice = int16_t(l->srtchoice & ~1);
    if (spseqVar) itoN(0, spseqVar);
    comcheck(1);
    // The fill loop leaves the bit clear when it stops early, even after showing records, so it is
    // set anew from the count.
    setBit(kFound, shown > 0);
    return shown < rows ? 1 : 0;
}

namespace {

void resetPagingRows() {
    LSL* l = lsl();
    if (!l) return;
    if (!bit(SB_PAGING)) {
        l->rowoff = 0;
        return;
    }
    const PagingGeometry g = pagGeometry(l->curls);
    // After a full page pagrec may stand one past it: with spseq 11, 10 cells and pagrec 21 the
    // last cell, 9, is taken.
    pagCell(std::clamp(l->pagrec - l->spseq, 0, std::max(0, int(l->pnrcd) - 1)), g.firstColumn, g.firstRow);
}

bool pagingLimit(int which) { return bit(which == 0 ? kRanOut : kLastKnown); }

}  // namespace

void linkPagingClearSeams() {
    // The table is swapped for an empty one to get hold of the current bindings, and stored again
    // with two entries replaced. No screen pass may run between the two calls, as it would find
    // the table empty.
    LsClearSeams seams = setLsClearSeams(LsClearSeams{});
    seams.resetPagingRows = resetPagingRows;
    seams.pagingLimit = pagingLimit;
    setLsClearSeams(seams);
}
