// String tables: every generated text of a function stored once and named by a 1-based handle.
//
// The generator builds the session's current table (one per thread at a time) on a shared
// StrStore (kernel/base/store.h): equal texts get the handle of the first, handles run 1, 2, 3 in
// order of first addition. A text of 1 to 32,765 bytes can be added; texts may hold any byte.
// Texts are ordered for the store's search tree by unsigned bytes over the common length, a
// shorter text before a longer one with the same beginning. The store holds each entry in its
// flat form below (16-bit big-endian length, then the text) plus the store's own terminator,
// which the flat form drops.
//
// Flat form (the function's literal table at run time; offsets in host order in memory):
//   | offset | size | field                                                          |
//   |--------|------|----------------------------------------------------------------|
//   | 0      | 4n   | offset of entry i (i = 1..n) from the start of the block; the  |
//   |        |      | first offset is therefore 4n                                   |
//   | 4n     | ...  | the entries: a 16-bit big-endian length, then the text, no     |
//   |        |      | terminator                                                     |
// In the record stream the block is preceded by its size as a 32-bit big-endian word, and the
// offsets are 32-bit big-endian words; a size of 3 or less is no table (an empty table writes 0).
//
// The function's literal table is the flat table of the running level (fnl::ownheap1, which the
// level's end frees); the loader installs it (strTabLoad, below revision 4 strTabLoadFinish).
#pragma once

#include <stdint.h>

#include <string>

inline constexpr int kStrTabMaxText = 32765;

// ---- the current table (generation, and loads below revision 4) -----------------------------
// Replaces the current table (an existing one is freed) by an empty one: room for 500 entries
// growing by 100, and 4,096 text bytes growing by 1,024. False (error 900) when it cannot be
// created.
bool strTabCreate();
// The handle of the text (length bytes): of the equal entry, or of a new entry at the end. 0 for
// no text, a length outside 1..32,765, no current table, or no room (error 900).
int32_t strTabAdd(const char* text, int length);
// The same for a zero-terminated text (0 for null).
int32_t strTabAddSz(const char* text);
// Entries of the current table (0 without one); whether there is a current table.
int32_t strTabCount();
bool strTabActive();
// The text of entry `handle` of the current table: false (text emptied) outside 1..n.
bool strTabEntryText(int32_t handle, std::string* text);
// Writes the current table in its stream form into the current record stream: the size, the
// offsets, the entries; no table or an empty one writes a size of 0. 0, or -1 when a record
// write failed (error 98 reported by the stream) or the flat block cannot be made (error 900).
int strTabWrite();
// A flat copy of the current table (base heap; the caller frees it with baseFree) and its size
// in *size (when given). Null (size 0) for no table or an empty one, or when memory runs out.
unsigned char* strTabDetach(int32_t* size = nullptr);
// Frees the current table. strTabClear, at the start of a session's function level, drops a
// table that a cut-short generation or load left on the thread (freed, and traced).
void strTabFree();
void strTabClear();

// ---- flat tables ------------------------------------------------------------------------------
// Reads a flat table in its stream form from the current record stream into a new block (base
// heap, offsets turned to host order; free it with baseFree); *size (when given) gets the block
// size. The block's bytes are always consumed (a size of 3 or less has none). Null for none: a
// size of 3 or less, smaller than the offset list, offsets that do not start at 4n or are not
// ascending, an offset or an entry that runs past the block; also when the stream ended (error
// flag set) or the block cannot be allocated (error 900 reported).
unsigned char* strTabRead(int32_t* size = nullptr);
// Entries of a flat table (0 for null).
int32_t strTabFlatCount(const unsigned char* flat);
// The text of entry `handle` (behind its length) and its length; null and length 0 for a null
// table or a handle outside 1..n.
const char* strTabGet(const unsigned char* flat, int32_t handle, int* length);
// The entry with its length prefix; null outside 1..n.
const unsigned char* strTabEntry(const unsigned char* flat, int32_t handle);

// ---- the function's literal table -------------------------------------------------------------
// The literal table of the running level; null when it has none.
const unsigned char* fnLiteralTable();
// Makes `flat` (base heap, or null) the running level's literal table; a previous one is freed.
void fnSetLiteralTable(unsigned char* flat);
// Makes `block` (base heap, or null) the running level's block `member` (fnl::ownheap1 the
// literal table, fnl::ownheap2 the tag table), freeing the previous one; the level's end frees
// it, the session's release that of level 0. Without a running level the block is freed.
struct fnl;
void fnSetOwnBlock(void* fnl::*member, void* block);
// The loader's entries: revision 4 and above read the table from the stream (0; -1 when the
// stream ended, with the error flag set, or on error 900); below revision 4 a current table is
// made before the load (strTabLoadBegin), the format loader adds to it (strTabAdd), and its flat
// copy becomes the literal table (strTabLoadFinish, which frees the current table).
int strTabLoad();
void strTabLoadBegin();
void strTabLoadFinish();
