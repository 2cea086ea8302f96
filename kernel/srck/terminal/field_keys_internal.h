// What the key processing of a field and of the paging command position share: key ids, the
// current screen's mode state and the moves.
#pragma once

struct LSL;

enum : int {
    kKeyPagret = 6, kKeyBacktab = 7, kKeyForwtab = 8, kKeyRedraw = 12, kKeySelect = 13, kKeyNext = 14,
    kKeyPrev = 15, kKeyBottom = 16, kKeyTop = 17, kKeyExpand = 18, kKeyEdit = 19, kKeyAddm = 20,
    kKeyChgm = 21, kKeyDelm = 22, kKeyLkpm = 23, kKeyNsrtm = 24, kKeyCalledLs = 28,
    kKeyClick = 243, kKeyTabField = 252,
    // The client command of reverse hint U 209. 209 itself is UFKEY177, which runs as a user key.
    kKeyClientCommand = 240,
};

LSL* currentLsl();
// The current screen's mode (0 add .. 4 insert) and its requested mode (99: none).
int currentMode();
int requestedMode();
void setRequestedMode(int mode);
bool pagingScreen();
bool modeAllowed(int mode);
void setExit(int flagBit);
// The screen's end-by-move mark when the function's option 0x400 asks for it.
void markEndByMove();
int fieldMoveEnd(int key, int dataInput);
int applyMode(int mode);
