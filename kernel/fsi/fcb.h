// File control blocks: the record control block `rcb`, the `FCB` it heads, the FCB tables of a
// function level and the routines that make and select FCBs.
//
// An FCB table lives in session memory behind its link record FCBLNK; the level's `fcbtp`
// (fnl.h) points just behind the link. The table begins with the FCB offset table, one 32-bit
// entry per file index (index i in entry i - 1; the link's `slots` entries), each the distance in bytes
// from fcbtp to that file's FCB (0: no FCB). FCBs, key buffers and field tables follow, each
// allocated at the level's `fcbalcp`, kept aligned to 8 before each FCB.
//
// FCBLNK (40 bytes, in front of fcbtp; the session host allocates, chains and frees tables):
//   | offset | size | field  | meaning                                                          |
//   |--------|------|--------|------------------------------------------------------------------|
//   | 0      | 8    | t_mp   | the block allocated for this table; null when carved from the    |
//   |        |      |        | previous table's block                                           |
//   | 8      | 8    | m_prv  | fcbtp of the previous table, or null                             |
//   | 16     | 8    | next   | fcbtp of the table made after this one, or null                  |
//   | 24     | 8    | t_end  | end of the block's usable space (block start + 512,000)          |
//   | 32     | 4    | tblsiz | 16-bit words of the table in use, recorded when it fills or a    |
//   |        |      |        | later table is carved behind it                                  |
//   | 36     | 4    | slots  | entries of the table's FCB offset table (the file count when the |
//   |        |      |        | table was made, plus 10)                                         |
//
// Field table of a repository file (the field-map program `fmap` that the file layer runs; one
// 32-bit word each, behind the key buffer):
//   | word      | value       | meaning                                                    |
//   |-----------|-------------|------------------------------------------------------------|
//   | 0         | 0           | a count of 0 fields                                        |
//   | 1         | 1           | a count of 1 skipped item ...                              |
//   | 2         | key length  | ... of that many bytes: the record's key region            |
//   | 3         | 0xF0000000  | the rest of the record is in packed form                   |
//   | 4         | n           | a count of n fields                                        |
//   | 5 .. 4+n  | offsets     | field k's slot, in 16-bit words from the level's datap     |
//   | 5+n       | 0xFFFFFFFF  | end of the program                                         |
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/base/fnl.h"

struct ZMStr;

// ---- rcb -------------------------------------------------------------------------------------
struct rcb {
    // State: bit 0 the name is a generated sort-file name (freed at close); bit 2 the name is
    // fpath, not fname; bit 4 a record lock is held through this file;
    // bit 6 the last read found a record; bit 7 read since the last commit.
    uint8_t rflags;
    // Options: bit 0 keep the file open; bit 1 the file has an alternate-definition copy; bit 2
    // no key (sequential); bit 3 keyless with first access code 0; bit 4 key with a 3-character
    // session prefix; bit 5 keep the name's case; bit 6 pin on first open; bit 7 write leading
    // texts at their capacity.
    uint8_t ropts;
    // Further options: bit 1 the last read met a record locked by another user; bit 5 a write
    // through the linked FCB is in progress; bit 7 the FCB has a twin.
    uint8_t rxopts;
    // bit 0 this rcb is the alternate-definition copy of another; bit 2 passed to the name
    // resolution when the file is attached.
    uint8_t raltf;
    int16_t isfd;    // the open file's handle; -1 while closed
    int16_t keylen;  // bytes of the key (a stand-alone rcb: its buffer's capacity)
    int16_t ftype;   // the file kind (SQL kinds 8 to 14 and 32 to 35)
    uint16_t maxrcl;
    int16_t lokcnt;  // record locks held through the file
    uint8_t kpflag;  // the key goes to the file system part by part
    char* rfname;    // the file name as the file layer receives it (NUL-terminated)
    int32_t rdcnt;   // successful reads
    int16_t nkeyfld;
    int16_t openFnlevel;
    uint8_t fsicap[2];
    uint8_t accmode;
    void* tib;       // the SQL layer's table instance block
    int32_t transid;
    rcb* altrcb;     // the alternate-definition copy, or null
};

enum : uint8_t {
    RFLAGS_SORTNAME = 0x01,
    RFLAGS_FPATH = 0x04,
    RFLAGS_LOCKED = 0x10,
    RFLAGS_FOUND = 0x40,
    RFLAGS_READ = 0x80,
    ROPTS_KEEPOPEN = 0x01,    // kind-flag bit 0 of the kernel's and the repository's files
    ROPTS_HASALT = 0x02,      // kind-flag bit 1
    ROPTS_NOKEY = 0x04,
    ROPTS_NOKEYFIRST0 = 0x08,
    ROPTS_PREFIX = 0x10,
    ROPTS_KEEPCASE = 0x20,
    ROPTS_PIN = 0x40,
    ROPTS_CAPACITY = 0x80,
    RXOPTS_LOCKEDBYOTHER = 0x02,
    RXOPTS_LINKWRITE = 0x20,
    RXOPTS_TWIN = 0x80,
    RALTF_ALTCOPY = 0x01,
    RALTF_RESOLVE = 0x04,
};

// True for the SQL file kinds (rcb ftype 8 to 14 and 32 to 35).
inline bool isSqlKind(int ftype) {
    return (ftype >= 8 && ftype <= 14) || (ftype >= 32 && ftype <= 35);
}

// ---- FCB -------------------------------------------------------------------------------------
struct FCB {
    ::rcb rcb;
    FCB* twin;       // a full copy of this FCB (its own twin points back)
    FCB* link;       // the linked FCB a write continues to
    uint32_t* fmap;  // the field-map program
    unsigned char* kpart;   // key parts, nkpart entries of 12 bytes
    unsigned char* skiptb;  // skip table, nskip entries of 8 bytes
    unsigned char* fdata;   // field layout area, 5 bytes per mapped field
    uint16_t nfdata;        // descriptors in fdata, as the loader built them (0: unknown)
    char* fpath;            // explicit path name (256 characters), NUL-terminated
    ZMStr* fromkey;         // start key of a key-range scan
    ZMStr* tokey;           // end key of a key-range scan
    unsigned char* rawsav;  // raw bytes of record regions no field maps
    // paging state of the screen cycle: a file keyed by a trailing number has its own paging key
    // (the number's value, its width in digits, the key's width before it, the largest number the
    // width holds or -2 for five digits and more) and two counters
    unsigned char* pagkey;  // value of the last key part
    uint8_t pagkeycap;
    uint8_t pagkeyrest;
    int16_t pagcode;
    int32_t pagcount;
    int16_t pagcount2;
    int16_t pagkeymax;
    int16_t nskip;
    uint8_t nkpart;
    uint8_t lsmode[4];  // access code per display mode 0..3
    uint8_t keyfld;     // the field after which the key is complete
    uint8_t retfld;     // the field the cursor returns to when the record is missing or locked
    int16_t hooks[8];   // logic points; the fifth and sixth: on error, after success
    uint8_t codeset;    // 99: the session's
    uint8_t mvlevel;
    uint8_t mvfill;
    uint8_t secperm;
    uint8_t encseed;
    uint8_t spectype;
    uint8_t subtype;
    unsigned char secclass[2 + 8];  // ZMStr of capacity 8
    uint8_t seclev[4];
    unsigned char fname[2 + 35 + 1];  // ZMStr of capacity 35, NUL-terminated behind its text
    uint8_t keyopt;      // the key option byte behind the key parts
    uint8_t cachedTable; // a file of type 11 named in the run-time table cache
    int16_t keyend;      // the key-list end value (the negated end word of the key parts)
    // The SQL layer's view of the file's definition, filled once per FCB by its first SQL open
    // (sqldefset 1): the definition's name (a ZMStr of capacity 61, NUL-terminated behind its
    // text), the number of field descriptors in fdata, and the width of the automatic sequence
    // that ends the key (organisation 13; 0 for none).
    unsigned char sqldef[2 + 61 + 1];
    uint16_t sqlnfields;
    int16_t sqlautoseq;
    uint8_t sqldefset;
    // The key buffer: a ZMStr of capacity keylen whose text runs on behind the FCB into the room
    // alcfcbkey reserves.
    unsigned char fkey[2];
};

// ---- FCB tables ------------------------------------------------------------------------------
struct FCBLNK {
    char* t_mp;
    char* m_prv;
    char* next;
    char* t_end;
    int32_t tblsiz;
    int32_t slots;
};
static_assert(sizeof(FCBLNK) == 40, "a table request may reach 512,000 - 40 bytes");

inline constexpr int kFcbBlockUsable = 512000;  // usable bytes of a table block
inline constexpr int kFcbBlockAlloc = 516248;   // bytes allocated for a block
inline constexpr int kFcbMaxRequest = kFcbBlockUsable - int(sizeof(FCBLNK));  // 511,960
inline constexpr int kFcbReserve = 538;  // a file's room for its FCB and key buffers at least

// The link record of the table at `fcbtp`.
inline FCBLNK* fcbLink(char* fcbtp) { return reinterpret_cast<FCBLNK*>(fcbtp - sizeof(FCBLNK)); }

// Bytes one file takes in its table for an FCB with a key of `keyLength` bytes: the larger of
// kFcbReserve and sizeof(FCB) rounded to 8 plus its key buffers (two with `secondKey`).
int fcbReservation(int keyLength, bool secondKey);

// The FCB of file index `index` in the running level's table, without following twin or link;
// null for an index outside the table's slots or an empty entry.
FCB* fcbAt(int index);

// Makes `memory` the running level's current FCB (fcbp) for file index curfil: records its
// distance from fcbtp in the offset table, traces it, clears the FCB, sets up its rcb (setrcb
// without an entry) and sets codeset to the session's code set. Answers the FCB, or null (nothing done)
// when curfil lies outside the table.
FCB* initfcb(void* memory);
// Selects the current FCB from curfil: the offset table's FCB, then its twin when it has one
// and the session's twin flag is on, then, when that FCB's rxopts bit 5 is set, its linked FCB.
// Leaves fcbp null when curfil has no FCB.
void setfcb();
// The rcb the file layer is to use for `r`: its alternate-definition copy when alternates are
// active in the session, r's ropts bit 1 is set and the copy's raltf bit 0 is set; else r.
rcb* altRcb(rcb* r);
// Stores up to 35 characters of the name (`length` bytes at `name`) in fname, NUL-terminated,
// and points the rcb's name at it.
void setfcbname(FCB* fcb, const char* name, int length);
// Gives the FCB its key buffer of `keyLength` bytes (rcb keylen, fkey empty) and moves fcbalcp
// behind it: to fkey + 2 * ((keyLength + 3) / 2), never into the FCB itself. With full-function
// SQL active a second buffer of the same size follows as tokey.
void alcfcbkey(FCB* fcb, int keyLength);
// Sets up an rcb: all zero, isfd -1; traces "setrcb: rcb %p" at file trace level 10. With a
// kernel-file entry (bytes: key length, name length, the name, a NUL) the rcb takes the entry's
// key length and points its name at the entry's name, which must outlive it.
void setrcb(rcb* r, const unsigned char* kernelFileEntry);
