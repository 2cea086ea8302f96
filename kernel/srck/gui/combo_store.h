// The enhanced-combo data store: the (stored value, display text) pairs of one combo field's
// list, kept so that a value converts either way — outbound to the text the client shows,
// inbound from the text the client chose back to the stored value.
//
// Text block: the pairs one after another, each as key text, zero byte, data text, zero byte.
// It starts at 25000 bytes and grows by 5000 at a time. Every refusal is traced at the GUI area.
#pragma once

#include <stdint.h>

struct ZMStr;

struct EcbData {
    int32_t count = 0;        // pairs stored; -1 once an allocation failed (storage exceeded)
    uint32_t size = 0;        // bytes allocated for the text block
    char* position = nullptr; // next free byte of the text block
    char* block = nullptr;    // the pairs
    int32_t owner = 0;        // the function level current when the store was made
    int16_t ls = 0;           // the LS number current when the store was made
    int32_t closed = 0;       // the list is complete (full table)
    int32_t generating = 0;   // the combo's list is being generated
};

inline constexpr uint32_t kEcbFirstSize = 25000;
inline constexpr uint32_t kEcbStep = 5000;

// A new empty store owned by the current function level and LS; null (traced) without memory.
EcbData* ecbDataNew();
// Releases a store made by ecbDataNew (ecbDataFree first); null is accepted.
void ecbDataDelete(EcbData* store);
// Frees the text block and empties the store; the store itself stays.
void ecbDataFree(EcbData* store);
// Appends one text (a key when `isData` is false, else the data text completing a pair).
// 1 when stored or ignored (closed store), 0 on failure.
int ecbDataStore(EcbData* store, bool isData, const ZMStr* text);
int ecbDataStoreText(EcbData* store, bool isData, const char* text, int length);
// Converts `value` (`*length` bytes, room for `capacity`) in place: outbound from key to data
// text, inbound from data text to key. 1 when a pair matched and its other text fitted; an
// outbound conversion empties the store.
int ecbDataSwitch(EcbData* store, bool outbound, char* value, int* length, int capacity);
void ecbDataClose(EcbData* store);
bool ecbDataIsOpen(const EcbData* store);
void ecbDataSetGenerating(EcbData* store, bool flag);
bool ecbDataNotGenerating(const EcbData* store);

// For tests: the next `n` allocations of the store succeed and the one after fails (-1: none
// fails).
void ecbFailAllocationAfter(int n);
