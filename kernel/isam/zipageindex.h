// The page index: where each page held in a page buffer is, by file id and page number, so that
// finding a page never walks its bucket chain (the chains are long and their buffers lie 32 KB
// apart). Internal to the page-buffer layer.
//
// One table per bucket (the bucket of a page is its number modulo 32) in the lock segment's index
// region (zilock.h): a busy word, then S slots (S a power of two, at least twice the number of
// buffers, so that one table can hold every buffer). A slot is one 64-bit word:
//   bits 63..32  file id
//   bits 31..16  page number
//   bits 15..0   buffer index + 1 (0: the slot is empty)
// Open addressing with linear probing from a hash of the file id and the page number; an entry is
// deleted by shifting the entries after it back, so no slot is ever marked deleted.
//
// A table changes only under its bucket's lock, together with the bucket chain, and says exactly
// which buffers the chain holds. Its busy word is set while the two change: a table found busy by
// the next holder of the bucket lock was left half changed by a holder that died, and is built
// again from the chain. Lookups without the bucket lock may miss an entry that is being moved; they are
// hints, believed only once the buffer is locked and still names the page.
#pragma once

#include <stdint.h>

// Attaches to the lock segment's index region (after the lock segment is open). False when the
// segment has none.
bool ziIndexOpen();
void ziIndexClose();

// Without the bucket lock: the buffer index the table gives for the page, or -1.
int ziIndexFind(int bucket, int32_t fileId, int pageNo);

// Under the bucket lock, around every change of the chain and the table together: ziIndexBegin
// marks the table busy, ziIndexDone clears the mark once both are whole again. A table found
// busy (ziIndexBusy) was left half changed by a holder that died: it is rebuilt (ziIndexClear,
// ziIndexInsert for every buffer of the chain, ziIndexDone) before it is believed.
void ziIndexBegin(int bucket);
void ziIndexDone(int bucket);
bool ziIndexBusy(int bucket);
void ziIndexClear(int bucket);
// Adds the page's buffer (the page must not be in the table); false when the table is full (it
// cannot be with twice as many slots as buffers, unless it is damaged: leave it busy).
bool ziIndexInsert(int bucket, int32_t fileId, int pageNo, int buffer);
// Removes the page's entry for that buffer; false when it was not there (leave the table busy).
bool ziIndexRemove(int bucket, int32_t fileId, int pageNo, int buffer);
