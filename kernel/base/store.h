// The keyed dictionary Dict and the string store with its serialised list.
//
// Dict block: items back to back, each
//   | offset      | size              | field                                           |
//   |-------------|-------------------|-------------------------------------------------|
//   | 0           | 8                 | item size in bytes, including this field, host  |
//   | 8           | k = keylen+1 -> 8 | key, zero-terminated, zero-padded to 8n bytes   |
//   | 8 + k       | data -> 8         | data, rounded up to 8n bytes                    |
// The block moves when an item is added or removed: data addresses stay valid only until then.
//
// Serialised string list (strStoreToList; in memory the values are in host order, in the
// genfile stream big-endian, each list preceded by its size as a 32-bit big-endian value)
//   | offset   | size   | field                                                      |
//   |----------|--------|------------------------------------------------------------|
//   | 0        | 4 * n  | offset of text i (i = 1..n) from the start of the list     |
//   | 4 * n    | ...    | the texts, each zero-terminated; the first offset is 4 * n |
#pragma once

#include <stdint.h>

// ---- Dict ------------------------------------------------------------------------------------
struct Dict {
    int32_t count = 0;
    int64_t size = 0;             // bytes in block
    unsigned char* block = nullptr;  // owned (base heap)
};

using DictVisit = void* (*)(int index, const char* key, void* data, void* user);
using DictRelease = void (*)(void* data, const char* key);

// Empties d (without freeing: use DictFree for a Dict that holds items).
void DictInit(Dict* d);
// Adds an item with room for n zeroed data bytes and returns the data; null when the key exists;
// null after kernel error 900 when memory runs out.
void* DictAdd(Dict* d, const char* key, int n);
// DictAdd with the key upper-cased; null for keys above 2,015 characters.
void* DictAddUpper(Dict* d, const char* key, int n);
// Data of the first item with exactly this key, null when absent; *size (when given) receives the
// data size rounded up to 8.
void* DictFind(Dict* d, const char* key, int64_t* size);
void* DictFindUpper(Dict* d, const char* key, int64_t* size);
// Removes every item with the key; returns their number.
int DictDelete(Dict* d, const char* key);
// Calls fn for each item in order until it returns non-null; returns that value and (when keyOut
// is given) the item's key. Null when fn never returned non-null.
void* DictForEach(Dict* d, DictVisit fn, void* user, const char** keyOut);
// Calls fn (when given) for each item, frees the block and empties d.
void DictFree(Dict* d, DictRelease fn);

// ---- string store ----------------------------------------------------------------------------
// Compares a stored (terminated) text with a new text of n bytes: <0, 0, >0 as stored < new.
using StrStoreCompare = int (*)(const char* stored, const char* text, int n);
// Copies n bytes of a new text into the store.
using StrStoreCopy = void (*)(char* dst, const char* src, int n);

struct StrStoreItem {
    int32_t offset;   // of the text in data
    int32_t greater;  // 1-based index of the child for greater texts, 0 none
    int32_t less;     // the child for lesser texts
    int32_t parent;
};

struct StrStore {
    StrStoreItem* items = nullptr;
    int32_t itemCount = 0, itemCapacity = 0;
    char* data = nullptr;
    int32_t dataUsed = 0, dataCapacity = 0;
    int32_t itemGrow = 1, dataGrow = 1;
    int32_t shared = 1;  // equal texts are stored once
    StrStoreCompare compare = nullptr;
    StrStoreCopy copy = nullptr;
};

// A new shared store (each growth amount at least 1; null functions mean byte comparison of
// zero-terminated unsigned texts and byte copy). Null after kernel error 900 when memory runs
// out.
StrStore* strStoreNew(int items, int itemGrow, int dataSize, int dataGrow, StrStoreCompare compare,
                      StrStoreCopy copy);
// Marks the text for translation and stores it; returns the 1-based index of the equal stored
// text (shared store) or of the new copy; 0 when refused or out of memory.
int strStoreAdd(StrStore* store, const char* text, int n);
// The translated text of entry i (1-based); null when i is out of range.
const char* strStoreGet(const StrStore* store, int i);
// The serialised list (base heap, the caller frees it with baseFree) and its size in *size.
// Null (size 0) for a null or empty store, or when memory runs out.
unsigned char* strStoreToList(const StrStore* store, int32_t* size);
// Writes the list to the genfile stream: its size, the offsets, the texts. Returns size + 4;
// a null or empty store writes the size 0.
int strStoreWrite(const StrStore* store);
// Reads a list written by strStoreWrite (base heap, free with baseFree). Null when its size is
// below 4, the offsets are out of order or outside the list, a text does not end inside the
// list, or the bytes cannot be read.
unsigned char* strListRead();
// The translated text of entry i (1-based) of a list; null when i is out of range.
const char* strListGet(const unsigned char* list, int i);
// Number of texts of a list.
int strListCount(const unsigned char* list);
void strStoreFree(StrStore* store);
// No items and no text in use; the arrays stay allocated.
void strStoreClear(StrStore* store);
