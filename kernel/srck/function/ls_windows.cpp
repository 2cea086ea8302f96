// Window LSs moved and sized by logic (kernel/srck/function/ls_windows.h).
#include "kernel/srck/function/ls_windows.h"

#include <algorithm>

#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Moves and resizes a window by rewriting its corners in the LS control block, or reports its
// position or size when neither value asks for a change. Both routines hold the result against the
// session's screen, which counts as 80 by 24 where the terminal gives no size. They then hand the
// block to placed, which derives the border and the flags from the corners, so these must be final
// by then.
constexpr int kTraceWindow = TR_AREA_CRT * 16 + 5;

int screenColumns() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs && gs->term.columns > 0 ? gs->term.columns : 80;
}
int screenRows() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs && gs->term.rows > 0 ? gs->term.rows : 24;
}

// The border follows the window and the geometry flags are taken again (the row given stays).
void placed(Lscb& cb) {
    cb.bsx = int16_t(cb.wsx + 1);
    cb.bsy = int16_t(cb.wsy + 1);
    cb.bex = cb.wex;
    cb.bey = cb.wey;
    cb.geometry &= uint8_t(~(kLsPlaced | kLsShortRight | kLsShortBottom));
    if (cb.wsx > 0) cb.geometry |= kLsPlaced;
    if (cb.wex < screenColumns()) cb.geometry |= kLsShortRight;
    if (cb.wey < screenRows()) cb.geometry |= kLsShortBottom;
    trace(kTraceWindow, "window: ls corners %d,%d - %d,%d, geometry 0x%02x\n", cb.wsx, cb.wsy, cb.wex, cb.wey,
          cb.geometry);
}

}  // namespace

int lsWindowLocate(int ls, int row, int column, int* outRow, int* outColumn) {
    Lscb* cb = lsControlBlock(ls);
    if (!cb || !cb->window) return -1;
    if (row < 1 && column < 1) {
        *outRow = cb->wsy + 1;
        *outColumn = cb->wsx + 1;
        return 1;
    }
    // The start is 0-based and the end 1-based, so the plain difference is the extent: 9 to 40 is
    // 31 columns.
    const int width = cb->wex - cb->wsx, height = cb->wey - cb->wsy;
    int left = std::max(column, 1) - 1, top = std::max(row, 1) - 1;
    // The lower bound is applied last, so a window wider than the screen still starts at 0. Column
    // 70 at width 31 on 80 columns gives 69, cut to 49.
    left = std::max(0, std::min(left, screenColumns() - width));
    top = std::max(0, std::min(top, screenRows() - height));
    cb->wsx = int16_t(left);
    cb->wsy = int16_t(top);
    cb->wex = int16_t(left + width);
    cb->wey = int16_t(top + height);
    placed(*cb);
    return 0;
}

int lsWindowSize(int ls, int rows, int columns, int* outRows, int* outColumns) {
    Lscb* cb = lsControlBlock(ls);
    if (!cb) return -1;
    if (rows <= 0 && columns <= 0) {
        *outRows = cb->wey - cb->wsy;
        *outColumns = cb->wex - cb->wsx;
        return 1;
    }
    if (rows > 0) cb->wey = int16_t(std::min(cb->wsy + rows, screenRows()));
    if (columns > 0) cb->wex = int16_t(std::min(cb->wsx + columns, screenColumns()));
    placed(*cb);
    return 0;
}
