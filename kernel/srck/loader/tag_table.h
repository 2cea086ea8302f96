// The function's tag table: the tag names of the function being run, by which logic, messages and
// traces address its GUI objects. The generator writes them (generator/gen_tags.h) as 'L' records;
// the loader reads them into the running level.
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

struct ObjRef;
struct ZMStr;
struct fnl;

// ---- the function's tag table -------------------------------------------------------------------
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
