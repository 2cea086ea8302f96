// What the screen windows, the mode line and the function keys need of the screen levels and the
// function level above this floor: the current screen's window and keys, its level record's
// window slot, and the calls a user function key makes. The upper floor installs the table
// (setScreenLevelSeams); until then every entry answers from the thread's ScreenLevelDefaults,
// which tests fill.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/srck/context/ls_level.h"

struct TextWindow;

// The called screen's window: position and size, and its four borders.
struct LsWindowGeometry {
    int top = 0, left = 0, rows = 0, columns = 0;
    bool borderTop = false, borderBottom = false, borderLeft = false, borderRight = false;
};

// The window part of an LS level record (LsWindowSlot) is laid out with the record
// (kernel/srck/context/ls_level.h).

// A field of the current screen as its markers see it (one entry per occurrence).
struct FieldMarkSpot {
    int row = 0, column = 0, length = 0;
    bool shown = true;
    bool special = false;      // one of the two special field kinds (their own marker bits)
    bool fillRow = false;      // the field fills the rest of the row
};

// The current screen's display-mode description.
struct LsModeInfo {
    int mode = 99;             // the screen's current display mode (99: none)
    uint8_t allowed = 0;       // bit mode + 3: the mode is allowed
    bool lookByProperty = false;  // mode 3 is switched on by a property of the screen
};

// The current screen's user function keys as the loaded specification holds them: `count`
// entries of 6 bytes (row index, type, number low, number high, group, unused), the labels (one
// after another: plain NUL-terminated, or a tagged literal of n + 12 bytes beginning with 255)
// and the names of the keys of kinds 3 and 5 (NUL-terminated, one after another).
struct LsKeySpec {
    int lsNumber = 0;
    int count = 0;
    const uint8_t* entries = nullptr;
    const uint8_t* labels = nullptr;
    int labelsSize = 0;
    const char* names = nullptr;
    int namesSize = 0;
};

struct ScreenLevelSeams {
    // The current screen's window geometry; false without a current screen.
    bool (*windowGeometry)(LsWindowGeometry* out) = nullptr;
    // The current LS level's window slot, and that of the LS level record `level`; null
    // without a level.
    LsWindowSlot* (*windowSlot)() = nullptr;
    LsWindowSlot* (*windowSlotOf)(const void* level) = nullptr;
    // The current LS number (0 without one).
    int (*lsNumber)() = nullptr;
    // True when the current field's variable is not empty.
    bool (*fieldHasValue)() = nullptr;
    // The monitor's message hooks: 1 a message is shown and waits, 0 the wait is over.
    void (*monitorMessage)(int shown) = nullptr;
    // The current screen's fields for the markers, and its marker bits (ordinary and special).
    std::vector<FieldMarkSpot> (*markSpots)() = nullptr;
    uint8_t (*markerBits)(bool special) = nullptr;
    // The current screen's mode description; the mode index dspmode shows is stored with it.
    LsModeInfo (*modeInfo)() = nullptr;
    void (*storeModeIndex)(int index) = nullptr;
    // The screen's no-clear switch, and its paging area cleared (Part of the screen cycle).
    bool (*noClear)() = nullptr;
    void (*clearPaging)(int forDataClear, int mode) = nullptr;
    // The current screen's keys.
    bool (*keySpec)(LsKeySpec* out) = nullptr;
    // A user function key's work: run global logic `number` (no event mode); the screen's
    // field-jump target; the function's number of screens and the current one; call screen
    // `number` (by a key); call function `name` softly with global id `number`.
    void (*callLogic)(int number) = nullptr;
    int (*jumpTarget)() = nullptr;
    void (*setJumpTarget)(int target) = nullptr;
    int (*screenCount)() = nullptr;
    void (*callScreen)(int number) = nullptr;
    void (*callFunction)(const char* name, int number) = nullptr;
    // The function stack went down: a stack check for the memory statistics.
    void (*stackChecked)() = nullptr;
};

// Installs `seams`; null members answer from the defaults. Returns the table installed before.
ScreenLevelSeams setScreenLevelSeams(const ScreenLevelSeams& seams);
const ScreenLevelSeams& screenLevelSeams();

// The thread's answers while no upper floor is installed (tests set them).
struct ScreenLevelDefaults {
    bool haveScreen = false;
    LsWindowGeometry geometry;
    LsWindowSlot slot{};                       // the current level's without a level record
    std::map<const void*, LsWindowSlot> slots;  // per level record
    int lsNumber = 1;
    bool fieldHasValue = false;
    std::vector<FieldMarkSpot> spots;
    uint8_t markerBits = 0, specialMarkerBits = 0;
    LsModeInfo mode;
    int storedModeIndex = -1;
    bool noClear = false;
    std::vector<std::string> calls;   // "clearPaging 1 0", "callLogic 7", "monitorMessage 1", "stackChecked" ...
    bool haveKeys = false;
    LsKeySpec keys;
    int jumpTarget = -1;
    int jumpTargetByLogic = -1;   // what a logic run sets the target to (-1: leaves it)
    int screenCount = 1;
};
ScreenLevelDefaults& screenLevelDefaults();
