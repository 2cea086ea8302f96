// Clearing the current screen's data for a new record (lsClearData).
//
// The screen cycle's state it reads are level switch bits: the cycle state byte is switch byte 39
// (bit 319 keep the data, bit 318, bit 317), the screen flags byte 44 (bit 358 the screen pages,
// bit 354 it runs over an in-memory array, bit 359 the repeat flag), the exit flags CANCEL (280)
// and EOD (281).
//
// What it needs of the parts of the screen cycle not built here goes through LsClearSeams. The
// input pass is inpfld; the re-entry flag is lsClearReentry() (the screen cycle sets it for the
// first pass of each mode cycle); the two paging-limit flags are switch bits 314 (the records ran
// out before the page was full) and 316 (the last record is known); the paging rows start again at
// the first cell of a paging LS (pagCell 0) and at the origin (rowoff 0) elsewhere. The other
// entries default to recording their call ("PRPRefreshPropertyValues", "resetFieldAttrs",
// "markRedisplay", "clearFile <n>") in lsClearCalls().
#pragma once

#include <string>
#include <vector>

struct LsClearSeams {
    void (*resetFieldAttributes)() = nullptr;  // the GUI attributes of all fields
    void (*resetPagingRows)() = nullptr;
    void (*markRedisplay)() = nullptr;          // the screen marked for redisplay, last field back
    void (*clearFileBuffer)(int file) = nullptr;
    int (*fileAccess)(int file, int mode) = nullptr;  // the file's access in the mode (0 default)
    bool (*reentry)() = nullptr;
    bool (*pagingLimit)(int which) = nullptr;   // the screen's paging-limit flags 0 and 1
    void (*inputPass)() = nullptr;              // the field input (inpfld)
    void (*refreshProperties)() = nullptr;      // PRPRefreshPropertyValues
    int (*commitCheck)(int point) = nullptr;    // comcheck
    void (*unlockAll)() = nullptr;              // dioUnlockAll
};
LsClearSeams setLsClearSeams(const LsClearSeams& seams);
std::vector<std::string>& lsClearCalls();
// The cycle's re-entry flag (per thread).
bool& lsClearReentry();

// Clears the current screen's data and runs the field input point's commit check: its result.
// The current variable pointer comes back as it was.
int lsClearData();
