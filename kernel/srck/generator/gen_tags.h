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
// The 'L' records this tree is written to, and the function's tag table the loader makes of them,
// are described in loader/tag_table.h.
#pragma once

#include <stdint.h>

#include <string>

#include "kernel/srck/loader/tag_table.h"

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
