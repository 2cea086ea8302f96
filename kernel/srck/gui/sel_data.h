// The rows of a selection list for a GUI client: GH_LIST_SEL_DATA.
//
// Payload: control field (16 bits, from revision 13), record number (16 bits, from 13), data
// flag (16 bits: 1 rows follow), then the row block to the end of the frame. The row block holds
// at most 2,048 bytes, one entry per data field value in field order:
//   | part         | size  | content                                                       |
//   |--------------|-------|---------------------------------------------------------------|
//   | value        | 2 + n | text2: the field's display value                               |
//   | icon         | var.  | from revision 54, an icon field with an icon name: 82 00 00 21, |
//   |              |       | 00 04 above level B 0 else 04, 41, text1 name (".BMP"/".bmp"  |
//   |              |       | dropped), 81                                                  |
//   | end of value | 1     | from revision 54: 15                                          |
// An entry goes in whole or not at all: a value or icon that would pass the block ends the rows.
#pragma once

#include <stdint.h>

struct EcbData;

inline constexpr int kSelBlockSize = 2048;

// The row block being built.
struct GuiSelBlock {
    uint8_t bytes[kSelBlockSize];
    int used = 0;
    // Appends one entry (the icon part when `iconLength` > 0 and the revision takes it); false,
    // with the block unchanged, when the whole entry does not fit.
    bool add(const char* value, int length, const char* icon, int iconLength);
};

// The selection list whose rows go out, as the list field's state holds it.
struct GuiSelList {
    int controlField = 0;     // the list field
    int recordNumber = 0;     // its paging line
    char kind = 0;            // 'c' enhanced combo box, 'Q', 'H', others
    EcbData* combo = nullptr; // kind 'c': the combo data
    int comboEntries = 0;     // kind 'c': entries the combo has
    bool supplied = false;    // kinds 'Q' and 'H': a row equals the control value
    bool emptyChoice = false; // kinds 'Q' and 'H': the list offers an empty value
};

// Sends the current row of the selection list: the data fields `first` to `last` of the current
// LS (0 and 0: the LS's own field range). True when GH_LIST_SEL_DATA was sent.
bool guiSelListData(int first, int last, GuiSelList& list);

// Installs the GH_LIST_SEL_DATA payload builder (process-wide, before threads start).
void guiSelDataInstall();
