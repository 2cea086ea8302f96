// The property layer's calls that the function loader makes while it reads the properties of
// a function's objects, its client properties and its sign-on objects.
//
// Until the property layer is built these are stand-ins: each records its call in the thread's
// property log (prpStandinLog, prp.h) and keeps what it was given where a test can look at it
// (prpLoaderRecord). The catalogue answers from a table of known ids (the XML tag ids 109 to
// 112, 125 and 126, and those the caller adds).
// StoreCtlId, StoreDefProps and exStoreEventTbl read their items from the open stream in the
// property layer's layout:
//   control data (230):       a 32-bit control-name handle, a control-type byte;
//   default properties (231): a binding-mode byte, then entries until the word 0xFFFF: a 32-bit
//                             interface handle, with binding mode 0 a 32-bit property id, a
//                             variant-type byte and 32 bits of value;
//   event table (232):        entries until the word 0xFFFF: a 16-bit sequence number, a 32-bit
//                             dispatch id, a 16-bit logic id, a 16-bit argument-list id, a
//                             location byte, a 32-bit response position (bit 31: a 32-bit
//                             subscript follows) and a 32-bit event-name handle.
// Each answers 0, or -1 when the stream failed (its error flag).
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/srck/loader/prp.h"

// An object of a loaded function: {index, sub-index, kind}. Kinds: 3 an LS, 4 a field, 5 a
// format item (index the format, sub-index the item), 8 the function; the GUI layers use more.
struct ObjRef {
    int16_t index;
    int16_t sub;
    int16_t kind;
};

// ---- the catalogue and the store ----------------------------------------------------------------
// The property's slot, -1 when the catalogue does not know it.
int prpPropIndex(int id);
// The property's name for trace lines ("PROP<id>" for one the table names no name).
const char* prpPropName(int id);
// Stores a property value into an object (recorded).
void prpStoreValue(int id, PRP_CB* object, int zero, int32_t value, int dataType, int zero2, ObjRef ref);
// The property's text, when `handle` names one in the function's string table: its text and
// length, or false. Stand-in: the texts the caller registered (prpLoaderRecord().texts).
bool prpStringAt(int32_t handle, std::string* text);

// ---- ActiveX items ------------------------------------------------------------------------------
int StoreCtlId(PRP_CB* object);
int StoreDefProps(PRP_CB* object, int tag);
int exStoreEventTbl(PRP_CB* object, int tag);

// ---- client properties and list objects --------------------------------------------------------
// A node of a property-value list: a property id, a kind (1 numeric, 2 text), a value and the
// MFC mark. Nodes live as long as the session's thread (stand-in).
struct SoftProp {
    int id;
    int kind;
    std::string value;
    bool mfc;
    SoftProp* next;
};
// Adds (or replaces, by id) a node with an empty value of `kind` and answers the list.
SoftProp* softPropListSet(int id, int kind, SoftProp* list, bool mfc);
// Adds the format property list of a list object (kind 144) to the session.
void prpFormatListAdd(ObjRef ref, PRP_CB* object);

// ---- sign-on objects and displays ---------------------------------------------------------------
// Whether the object's format is on the display stack (stand-in: prpLoaderRecord().formatShown).
bool prpFindFormat(ObjRef ref, int mode);
// The object's GUI object id (its object number).
int prpGetObjectId(const PRP_CB* object);
// Toggles an expander object, the client's command 617 (stand-in: records "prpExpanderToggle
// <object id>" in the property log).
void prpExpanderToggle(PRP_CB* object);
// The control's state properties: the first (a), second (b) and third (c); false when a property
// cannot be read (stand-in: the object's entry in prpLoaderRecord().states).
bool prpCtlStateProps(const PRP_CB* object, int* a, int* b, int* c);

// ---- what the stand-ins keep ----------------------------------------------------------------------
struct PrpStored {
    int id;
    int32_t value;
    int dataType;
    ObjRef ref;
    PRP_CB* object;
};
struct PrpLoaderRecord {
    // Known ids and their names: the XML tag properties every report function's generated
    // specification holds, and what the caller adds.
    std::map<int, std::string> catalogue{
        {109, "XMLTAGNAME"}, {110, "XMLTAGSRC"}, {111, "XMLRECTAGNAME"}, {112, "XMLRECTAGSRC"},
        {125, "XMLATTRIBUTE"}, {126, "XMLATTRSRC"}};
    std::map<int32_t, std::string> texts;   // string-table texts by handle
    std::vector<PrpStored> stored;
    std::vector<std::string> calls;         // the ActiveX items as read, one line each
    std::vector<ObjRef> formatLists;
    bool formatShown = true;
    std::map<const PRP_CB*, std::vector<int>> states;  // {a, b, c}
};
PrpLoaderRecord& prpLoaderRecord();
