// Tag names: the names by which logic, messages and traces address the GUI objects of a function.
//
// Generation: the session's tag tree (per thread) collects the names of a function, ordered by
// unsigned bytes of the name; each gets a tag id, 1 upward in order of creation. The generator
// resets it with the nine built-in tags (ids 1 to 9): SESSION (item 1, kind 1), APPLICATION (1,
// 2), CURRENTFUNCTION (0xFFFF, 8), CURRENTCYCLE (0xFFFF, 9), CURRENTWINDOW (0xFFFF, 10), CLIENT
// (0xFFFF, 11), CURRENTFIELD (0xFFFF, 13), LEXICON (0xFFFF, 14), SSOMANAGER (0xFFFF, 16).
//
// Object kinds: 1 SESSION, 2 APPLICATION, 3 the paging block of a cycle (item: the cycle), 4 a
// field (item: the field), 5 an object of a screen format (item non-zero, row: its sequence),
// 8 CURRENTFUNCTION and header groups, 9 CURRENTCYCLE, 10 CURRENTWINDOW, 11 CLIENT,
// 13 CURRENTFIELD, 14 LEXICON, 16 SSOMANAGER, 17 and 18 single sign-on objects (item 1, row: the
// string-table handle of the object's source text).
//
// 'L' record stream (big-endian), written at the end of a generation, read by the loader:
//   | size | content                                                                  |
//   |------|--------------------------------------------------------------------------|
//   | 2    | size of the tag-name block: name length + 3 per tag                       |
//   | 2    | number of tags                                                           |
//   | per tag, in ascending name order:                                               |
//   | 2    | tag id                                                                   |
//   | 2    | item id                                                                  |
//   | 1    | name length n                                                            |
//   | n    | name                                                                     |
//   | 2    | kind        (absent below generated revision 4)                          |
//   | 2    | row or sequence (kinds 17, 18: the source text's string-table handle)     |
//
// Function tag table (run time; the running level's fnl::ownheap2, which the level's end frees):
// the name block (the size the area-allocation record gives): per tag its 16-bit big-endian tag
// id and the zero-terminated name; then one 16-bit offset per tag of its name in the block, in
// name order; then one TAGIndexEntry per tag in tag-id order.
#pragma once

#include <stdint.h>

#include <string>

struct ObjRef;
struct ZMStr;
struct fnl;

// ---- generation: the tag tree -------------------------------------------------------------------
struct TAGNode {
    uint16_t item = 0;      // item id (object number)
    uint16_t sequence = 0;  // object sequence or row; kinds 17, 18: the source text's handle
    uint16_t kind = 0;
    uint16_t id = 0;        // tag id
    std::string source;     // kinds 17, 18: the object's source text
};

// Empties the tree and adds the nine built-in tags.
void TAGResetTree();
// Adds tag `name`: its tag id, or -802 (a blank in the name, an empty name, or one longer than
// 255 bytes), -801 (the name of a built-in tag), -729 (the name already has an item id), -733
// (the name has another kind), -900 (no storage). With itemId 0 an existing tag of the same kind
// answers its id; with a non-zero itemId a tag without an item takes item and sequence.
int TAGAddtagname(const char* name, int itemId, int kind, int sequence, const char* sourceText = nullptr);
// The node of `name`; when absent and the name is shorter than 32 bytes, its upper-case form is
// looked up if it is a built-in name (CURRENTLS finds CURRENTCYCLE). Null when there is none.
const TAGNode* TAGFindTag(const char* name);
// True when `name` is a single sign-on object's tag (kind 17 or 18); its tag id, else -1.
bool TAGCheckObjType(const char* name);
int TAGSSOTagId(const char* name);
// The logic compiler's object lookup (LgcCompileSeams::findObject): the tag of `name` as
// TAGFindTag finds it and its kind as the type. The object number is the tag's item id, the
// number by which the run time addresses the object; a single sign-on object (kinds 17, 18),
// whose item id is always 1, is addressed by its tag id (its instance is found by tag id).
struct LgcObjectInfo;
bool TAGFindObject(const char* name, LgcObjectInfo* info);
// The compiler's reference to the object `name` of object kind `kind`: the position of a numeric
// literal holding the object number (as TAGFindObject gives it). A name that is not a tag, or a
// tag of another kind, is compile error 543 (genRaise, the name as insert).
int32_t TAGCompileRef(const char* name, int kind);
// A format object's tag (kind 5) gets the item id 255.
void TAGMarkPieceTag(const char* name);
// The item id of the tag TAGAddtagname handled last.
int TAGLastItemId();
// Tags in the tree and the size of the tag-name block they make (name length + 3 each).
int TAGCount();
int32_t TAGNamesSize();
// The largest tag-name block a function can have: the area-allocation record carries the block
// size rounded up to a multiple of 8 in 16 bits.
inline constexpr int32_t kTagMaxNamesSize = 0xFFF8;
// Writes the tags into the current record stream in the 'L' layout (the caller opens and closes
// the 'L' chain). 0, or -1 after an error: 819 with "GENFILE" when the name block exceeds
// kTagMaxNamesSize bytes (nothing is written) or a source text's handle exceeds 65,535; 713 with
// the name for a tag without item id (nothing more is written); or a failed record write.
int TAGWritetagnames();
// Writes the property item 203, data type '3', value the tag id.
int GnPropObjTag(int tagId);
// Releases the tree (end of generation).
void TAGFreeTree();

// ---- run time: the function's tag table ----------------------------------------------------------
struct TAGIndexEntry {
    uint16_t nameOffset;  // of the name in the name block
    uint16_t item;        // object number
    uint16_t row;
    uint16_t cls;         // the kind; 0 for tags loaded below revision 4
};

// Loads the 'L' stream of the function being loaded into the running level's tag table (the
// block size and revision come from fnspec()). Load errors only trace: an unreadable stream, or
// an entry that would run past the name block, leaves the table empty; an entry with tag id 0 or
// above the count is skipped. 0, or -1 after error 900.
int TAGLoadnames();
// Frees the running level's tag table (a load of a function without tag names).
void TAGFreeTable();
// The index entry of `name` in the running level's tag table; null when absent or no table.
const TAGIndexEntry* TAGLookup(const char* name);
// The tag id of `name`, -1 when absent.
int TAGLookupId(const char* name);
// The name of tag `tagIndex` (1-based) when its class is 1 to 18; null otherwise.
const char* TAGGetTagname(int tagIndex);
// Tags in the running level's table (0 without one).
int TAGTableCount();
// The name of the object `ref` ({object number, row, class}) in the running level's tag table,
// or in the table of `level`: the first tag whose item id, row and class equal the reference's
// (a linear scan). Null without a table or a match.
const char* TAGGetObjTagname(const ObjRef& ref);
const char* TAGGetObjTagnameOf(const fnl* level, const ObjRef& ref);
// The name of tag `tagIndex` of the running level, found through its object (TAGGetObjTagname
// of its entry); null for an index outside the table or a tag without class.
const char* TAGNameOfIndex(int tagIndex);
// Assigns to `target` the tag name of object `number` of class `cls`: a cycle (3) by its paging
// block's tag index (the LS's property 203), a field (4) by the field's tag index. `target` is
// emptied when there is no such object, no tag or another class.
void TAGObjectName(int number, int cls, ZMStr* target);
