// The field events a GUI client sends back inside reverse hints, read field by field after the
// code letter (fixed-width decimal numbers, texts behind their length):
//   | code    | fields                                                              |
//   |---------|---------------------------------------------------------------------|
//   | n       | field dec3, row dec10, text kind dec1 (1 first, 2 second, 3 both),   |
//   |         | per text its length dec5 and bytes                                  |
//   | o       | field dec3, row dec10, kind dec3 (1 click, 2 alternate click, other  |
//   |         | none), data kind dec3 (65: length dec3, 66: length dec5, then bytes) |
//   | U 617   | object id dec5                                                      |
//   | j       | flag dec5 (1), object id dec5                                       |
//   | k       | flag dec5 (1), object id dec5, value count dec5, per value its       |
//   |         | length dec5 and bytes                                               |
// "n" and "o" move to the field (guiGotoField); when that answers -2 the reader passes key 246
// back and answers 1. The bytes an "o" announces are always read; they become the click value
// only then.
#pragma once

#include <stdint.h>

#include <string>

struct PRP_CB;

// What the last field events left.
struct GuiFieldEvent {
    int field = 0, row = 0;
    int textKind = 0;            // "n": 1, 2 or 3
    std::string text1, text2;    // "n": the field object's first and second event texts
    char clickType = 0;          // 'a' or '0'
    bool alternateClick = false; // "o" of kind 2
    std::string clickValue;      // the click value the field input takes
    int tag = 0;                 // "U" 617: the tag-table entry of the item found (0: none)
};
GuiFieldEvent& guiFieldEvent();

// A format item of the current screen, as the item lookup describes it.
struct GuiFormatItem {
    int tag = 0;                  // its tag-table entry
    int clickLogic = 65535;       // the logic run by a click (65535: none)
    int changeLogic = 65535;      // the logic run by a value change
    uint32_t arrayRef = 0, arraySubscript = 0;  // its bound array variable (0: none)
    PRP_CB* object = nullptr;     // its control block
};

int guiRevFieldText(int code, uint8_t* out);
int guiRevFieldClick(int code, uint8_t* out);
// The item whose control block has object id `objectId`: true and *item filled when found.
bool guiFindFormatItem(int objectId, GuiFormatItem* item);
// "U" 617: the item's tag-table entry into guiFieldEvent().tag (0 when none); the item found is
// toggled as an expander object.
int guiFindFormatTag(int objectId);
// "j" and "k": read after the code letter.
int guiReadItemClick(int code, uint8_t* out);
int guiRevItemValues(int code, uint8_t* out);
// One value of `length` bytes read into the short string `element` (null: read and dropped);
// bytes beyond its capacity are dropped. False when the input ended.
bool guiReadRevText(unsigned char* element, int length);

// Installs the readers of "n", "o", "j", "k" and "U" 617 (process-wide, before threads start).
void guiFieldEventsInstall();

// The stand-in of the field move and the item lookup, for tests.
struct GuiEventStandins {
    int gotoAnswer = 0;  // guiGotoField's answer
    bool (*findItem)(int objectId, GuiFormatItem* item) = nullptr;
    std::string calls;   // "goto field row click;" for each move
};
GuiEventStandins& guiEventStandins();
