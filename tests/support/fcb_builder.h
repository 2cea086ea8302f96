// FCB builder: fills real FCB tables of the running level (allocFcbTable, chkfcbtp) from file
// descriptions, in the order the function loader fills an FCB from a file record:
//   access codes, key field, return field, the eight logic hooks, fname, codeset (99: the
//   session's), ropts, rxopts, spectype and ftype = spectype - 1 (14: 10 with subtype 13), the
//   key length with its key area (unless ropts bit 2), the path name, the security class and
//   levels, encseed, maxrcl, then the field-map program and the field layout area, the key
//   parts, the skip table, and last the twin (rxopts bit 7) and the linked FCB (an access code
//   of 5). A kind-28 file gets mvlevel 254 and mvfill 32.
// Runs on a session thread (the tables are the session's); nothing is checked but the room.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kernel/fsi/fcb.h"

namespace kalvo::test {

// One key part as the key-part table holds it (dio_keys.h).
struct KeyPartSpec {
    uint32_t field = 0;  // the field's position in 16-bit words from datap
    uint16_t type = 0;
    uint8_t start = 1;  // or the sign convention of a numeric part
    uint8_t length = 0;
    uint8_t places = 0;
    uint16_t position = 0;  // in the key, 0-based
};

struct FileSpec {
    std::string name = "FILE";
    uint8_t access[4] = {0, 0, 0, 0};
    uint8_t keyField = 0;
    uint8_t returnField = 0;
    int16_t hooks[8] = {};
    uint8_t codeset = 99;
    uint8_t ropts = 0;
    uint8_t rxopts = 0;
    uint8_t spectype = 1;  // ftype + 1
    int keyLength = 10;
    std::string path;
    std::string secclass;
    uint8_t seclev[4] = {};
    uint8_t encseed = 0;
    uint16_t maxrcl = 256;
    std::vector<uint32_t> program;      // the field-map program; empty: one end word
    std::vector<unsigned char> layout;  // five bytes per mapped field or skipped item
    std::vector<KeyPartSpec> keyParts;
    int skipEntries = 0;  // nskip: entries of 8 bytes reserved
};

// Makes a new FCB table for `fileCount` files in the running level (nfiles set). False when
// allocFcbTable fails.
bool beginFcbTable(int fileCount);
// Adds file `index` (1-based) to the running level's table from `spec`, in the loader's order,
// with its twin and linked FCB; leaves it the current file (curfil, fcbp). The FCB, or null
// when the table has no room.
FCB* addFcb(int index, const FileSpec& spec);

// Builds a key-part table entry (12 bytes) into `out`.
void putKeyPart(unsigned char* out, const KeyPartSpec& part);

}  // namespace kalvo::test
