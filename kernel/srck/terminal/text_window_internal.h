// The per-thread screen state shared by the window and screen-update code (not for callers).
#pragma once

#include "kernel/srck/terminal/text_window.h"

struct ScreenState {
    TextWindow* shown = nullptr;    // what the terminal shows
    TextWindow* next = nullptr;     // the new image
    TextWindow* base = nullptr;     // the window the session writes into
    TextWindow* current = nullptr;  // the window echo and crtPut write into
    TextWindow* messageLine = nullptr;
    TextWindow* above = nullptr;    // the window above the message line
    bool spareCell = false;         // windows get one spare cell (the second update routine)
    bool releaseRegistered = false;
};

ScreenState& screenState();
// Widens row `row`'s changed range by the columns first..last (clamped to the window).
void markChanged(TextWindow* w, int row, int first, int last);
// Marks row `row` unchanged (first = columns, last = 0).
void markUnchanged(TextWindow* w, int row);
