// The window of a window LS as logic moves and sizes it (WINLOCATE, WINSIZE): its corners in the
// LS control block (kernel/srck/loader/spec_ls.h: the start 0-based, the end 1-based), kept on
// the session's screen, with the border and the geometry flags following.
#pragma once

// WINLOCATE of LS `ls`: with row < 1 and column < 1 *outRow and *outColumn receive the window's
// top row + 1 and left column + 1 (answer 1); otherwise the window moves to row - 1, column - 1
// (below 1 counts as 1), shifted back onto the screen where it would leave it (answer 0).
// -1 for an LS of no window.
int lsWindowLocate(int ls, int row, int column, int* outRow, int* outColumn);
// WINSIZE of LS `ls`: rows > 0 or columns > 0 resize the window from its top left corner (each
// one not positive keeps its extent), no further than the screen (answer 0); otherwise *outRows
// and *outColumns receive its height and width (answer 1). -1 for an LS outside the function.
int lsWindowSize(int ls, int rows, int columns, int* outRows, int* outColumns);
