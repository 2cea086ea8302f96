// The property layer's object control block (PRP_CB) and the calls the function loader makes on
// it. One block per GUI object of a function level: 640 bytes for functions with screens, 32 for
// report and update functions, where only the members in the first 32 bytes (the first flag word
// and the two colour records) are used.
//
// Until the property layer is built, the calls below are stand-ins that set the members they
// name and record their calls in the thread's property log (prpStandinLog).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// A dynamic string of a GUI object: a literal ("F", a string-table handle), a variable ("V", a
// position chain word) or nothing ("N").
struct DYNString {
    char kind;          // 'F', 'V' or 'N'
    char dataType;      // 'B', or 'a' for a text bound to a variable
    uint8_t spare[2];
    int32_t value;      // the handle or the reference word
    void* text;         // a text made at run time (owned by the property layer)
};
static_assert(sizeof(DYNString) == 16, "dynamic strings take 16 bytes");

// A colour: a number, or a name in the string table.
struct PrpColour {
    uint8_t isName;
    uint8_t spare[3];
    int32_t value;
};

// First flag word.
inline constexpr uint32_t kPrpScale = 0x1, kPrpRaised = 0x2, kPrpInset = 0x4, kPrpBold = 0x8,
                          kPrpItalic = 0x10, kPrpUnderline = 0x20, kPrpStrikeout = 0x10000,
                          kPrpEnable = 0x20000, kPrpVisible = 0x40000, kPrpListRefs = 0x80000,
                          kPrpTextbox = 0x100000, kPrpFullSelectOff = 0x200000,
                          kPrpSortOnColumnClickOff = 0x400000;

struct PRP_CB {
    uint32_t flags;            // first flag word
    PrpColour backColour;
    PrpColour foreColour;
    void* pendingList;         // (ends the 32-byte block of functions without screens)
    DYNString fontName;
    DYNString label;
    uint8_t unsetMask[6];      // property bit mask: bit id of byte id / 8
    uint8_t typeCode;
    uint8_t alignment;
    void* extraTexts;          // or, radio groups and boxes, the shape bold byte
    uint8_t shapeProjection;
    uint8_t boxAppearance;
    DYNString graphic;
    DYNString style;
    DYNString cursorGraphic;
    DYNString tooltip;
    uint8_t labelY;
    uint8_t rememberSettings;
    uint8_t autocompleteEntry;
    int32_t persistence;
    int32_t handlerOnly;
    DYNString columnHeader;
    uint32_t flags2;
    int32_t singleLine;
    DYNString rightClickMenu;
    int32_t maxWidth;
    int32_t maxHeight;
    uint8_t headingSort;
    uint8_t headingFlags;
    PrpColour headingForeColour;
    PrpColour headingBackColour;
    DYNString headingAlignment;
    DYNString headingFont;
    int32_t dropItemLimit;
    uint8_t dragEnabled;
    uint8_t dropEnabled;
    DYNString dragType;
    DYNString dropTypesAllowed;
    DYNString dragData;
    int16_t onDropTarget;
    int16_t onDropSource;
    int32_t dropDataVariable;
    DYNString cssClass;
    int32_t clickType;
    uint8_t sendHiddenColumn;
    DYNString rowId;
    DYNString columnId;
    void* softProperties;
    DYNString componentGroup;
    DYNString componentGroupType;
    DYNString link;
    DYNString templateName;
    DYNString headerGroup;
    DYNString headerGroupTooltip;
    DYNString headerGroupLabel;
    uint8_t floatingLabel;
    // the loader's layout values of the object (style table) and its object number and kind
    uint8_t layout[3];
    uint8_t objectKind;        // 'X' a radio button
    int32_t objectNumber;
    int16_t value;             // a radio button's value
    int32_t objectValue;       // property 203 of a screen object
};
inline constexpr int kPrpCbScreenBytes = 640;
inline constexpr int kPrpCbReportBytes = 32;
static_assert(sizeof(PRP_CB) <= kPrpCbScreenBytes, "a screen object's block is 640 bytes");
static_assert(offsetof(PRP_CB, fontName) == kPrpCbReportBytes, "the report block ends before the texts");

// Object kinds of prpSetDefaults.
inline constexpr int kPrpObjectLs = 3, kPrpObjectField = 4, kPrpObjectRadio = 6;

void prpSetDefaults(PRP_CB* cb, int objectKind);
void prpPutFlag(PRP_CB* cb, uint32_t flag, bool on);
// Sets bit `id` of the 6-byte unset mask (ids 0 to 47).
void prpBitMaskSet(PRP_CB* cb, int id);
bool prpBitMaskTest(const PRP_CB* cb, int id);
void DYNSetLiteral(DYNString* d, int32_t handle);
void DYNSetVariable(DYNString* d, int32_t reference);
void DYNSetNone(DYNString* d);

std::vector<std::string>& prpStandinLog();

// The ENABLED property of an object: 1 with its value in *value (1 enabled), 0 when the object
// has none (the stand-in reads the enable flag of the first flag word).
int prpEnabledProperty(const PRP_CB* cb, int* value);
// The object's visible state: 1 shown, 0 hidden (the stand-in reads the visible flag).
int prpVisibleState(const PRP_CB* cb);
// Sends the object's changed state to the client; prpUpdateObject after a property of `type`
// changed. The stand-ins record "prpRefreshObject <object>" and "prpUpdateObject <object> <type>".
void prpRefreshObject(PRP_CB* cb);
void prpUpdateObject(PRP_CB* cb, int type);

// The paging block of a cycle: an LS's own GUI object (kept in its LS control block), with the
// property fields of the property layer in their order.
struct PagingBlock {
    uint8_t flags;             // 0x80 ONETIME
    uint8_t autoExpand;        // 0xFF on
    uint8_t forcedMode;        // 0 to 3
    uint8_t spare0;
    int32_t wallpaper;         // a string-table handle
    void* valueList;           // SCROLL, ODDEVENTYPE, the colours, WALLPAPER, LABEL
    int16_t objectId;
    uint16_t flagWord;         // kPaging* below
    int16_t requestedSequence; // CURPAGINGSEQUENCE as set by logic
    int16_t recordCount;       // RECORDCOUNT
    int32_t pagingMaxWidth, pagingMaxHeight, maxWidth, maxHeight;
    uint8_t horizontalScrollBar;
    uint8_t access;            // 0 inherited, 1 allowed, 2 blocked
    uint8_t enableActions;
    uint8_t spare1;
    DYNString lockColumn, cssClass, actionHeader, deleteActionImage, updateActionImage,
        cancelActionImage, templateName, templateGroup;
    int16_t lastCountSent;
    int16_t parentClick;       // a field the client reported clicked in a parent LS (0: none)
};
inline constexpr uint16_t kPagingSmoothModeSwitch = 0x1, kPagingConfirmOnDelete = 0x2,
                          kPagingAllowSelection = 0x4, kPagingNoClearOnAdd = 0x80,
                          kPagingHighlightRecord = 0x200;

// The session's paging model under which the loader applies the default paging properties.
inline constexpr int kPagingModelStandard = 1;

// Applies the default property table to the paging block of LS `ls` (object {ls, 0, class 3}):
// NOCLEARONADD, SMOOTHMODESWITCH, ALLOWSELECTION, HIGHLIGHTRECORD and HORIZONTALSCROLLBAR on
// (the stand-in keeps SCROLL and ODDEVENTYPE out of its value list).
void prpSetDefaults(PagingBlock* block, int ls);
// Marks the LS object's flags before its properties are read (the stand-in only records).
void prpMarkLsFlags(PagingBlock* block, int ls);

