// What the GUI field code asks of the screen's field layer, which sits beside it: filled at
// start-up by the session (session/gui_field_links.cpp). Unbound entries answer the plain case:
// every field shown, the screen holding data, the value's text as it stands, no icon, no tag
// name, no logic run.
#pragma once

#include <stdint.h>

#include <string>

struct EcbData;
struct ZMStr;

struct GuiFieldLinks {
    // Field `fld` of the current LS is shown (not hidden by its object or its display state).
    bool (*fieldShown)(int fld) = nullptr;
    // The screen's no-data state: every row is empty.
    bool (*screenNoData)() = nullptr;
    // The current field's value formatted for display (`rev54`: the revision-54 rules).
    std::string (*formatted)(bool rev54) = nullptr;
    // The current field's icon name (empty: none).
    std::string (*iconName)() = nullptr;
    // The current field's variable and its slot header; null when it has none.
    unsigned char* (*value)(uint16_t* header) = nullptr;
    // The variable a reference names (a whole array: both words negative); null outside the data.
    unsigned char* (*variable)(uint32_t ref) = nullptr;
    // The type of the variable a field's reference names (its slot's type bits, constant bit
    // left out); 0 when the reference names none in the level's data.
    int (*variableType)(uint32_t ref) = nullptr;
    // Runs logic block `block` of the running function.
    void (*runLogic)(int block) = nullptr;
    // The display buffer the screen code formatted the current field's value into.
    const ZMStr* (*displayBuffer)() = nullptr;
    // The current field shows narrower than its length (its display width, or the screen mode).
    bool (*shownNarrower)() = nullptr;
    // The current field is an edit field formatted as a date or time, and the function shows
    // such fields through the client.
    bool (*dateField)() = nullptr;
    // Bit 1 of the function's option define byte.
    bool (*defineBit1)() = nullptr;
    // The enhanced-combo data of list field `fld` (null: none), and the generation of its list
    // (the called LS run or the linked function called).
    EcbData* (*comboStore)(int fld) = nullptr;
    void (*generateCombo)(int fld) = nullptr;
    // A selection-list field's value became its selected-list text: the list's data-supplied
    // flag clears.
    void (*listSelected)(int fld, const char* text, int length) = nullptr;
    // The session's screen flag byte (bits 3 and 5: no carriage return after input).
    int (*screenFlags)() = nullptr;
    // The most occurrences a page of the current LS holds (0: it does not page).
    int (*pageOccurrences)() = nullptr;
    // Error `number` with one text argument.
    void (*error)(int number, const std::string& text) = nullptr;
};
// Process-wide: bind before sessions start.
GuiFieldLinks& guiFieldLinks();

// Keeps the running level's current field (curfld, fldspec, its flag bytes) and puts it back.
struct GuiFieldKeeper {
    GuiFieldKeeper();
    ~GuiFieldKeeper();
    GuiFieldKeeper(const GuiFieldKeeper&) = delete;
    GuiFieldKeeper& operator=(const GuiFieldKeeper&) = delete;
    int16_t field = 0;
    void* spec = nullptr;
    uint8_t bits[6] = {};
};

// Makes field `fld` of the running level current (curfld, fldspec and its six flag bytes);
// false when the level has no such field.
bool guiSelectField(int fld);
