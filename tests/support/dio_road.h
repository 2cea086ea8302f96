// A file-layer session for the data I/O tests, the probe of the cross-process cases and the
// benchmark: a running level with a real FCB table, a data area, work memory and the record
// buffer, on the calling thread, and the "full road" file CUST:
//   kind 0, key 10 (one key part: K, characters 1 to 10); program: K text 10, B 0x8002 (5
//   digits, 2 places, sign convention 1), one skipped 2-byte text, then packed N, M, Q.
// Its record of K "C0001", B -123.45, N "Ann", M empty, Q 7 is the 24 bytes
//   43 30 30 30 31 20 20 20 20 20 00 12 34 5D 20 20 03 41 6E 6E 61 40 01 70.
// The system file layer names a kind-0 file <ZANDATA>/<name>.zan: the caller's configuration
// gives ZANDATA ("kalvo.virtualMachine.database.default.zandata").
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "tests/support/fieldmap_builders.h"

namespace kalvo::test {

// One key part (the key-part table's entry, dio_keys.h).
struct RoadKeyPart {
    uint32_t field = 0;  // the field's position in 16-bit words from datap
    uint16_t type = 0;
    uint8_t start = 1;
    uint8_t length = 0;
    uint8_t places = 0;
    uint16_t position = 0;  // in the key, 0-based
};

// One file of a RoadLevel.
struct RoadFile {
    std::string name = "CUST";
    int kind = 0;           // rcb ftype
    int keyLength = 10;
    uint8_t access[4] = {0, 0, 0, 0};
    uint8_t ropts = 0;
    uint16_t maxrcl = 256;
    Program program;
    Layout layout;
    std::vector<RoadKeyPart> keyParts;
};

class RoadLevel {
public:
    // Installs the level and the file state on the calling thread.
    explicit RoadLevel(int recordCapacity = 400);
    ~RoadLevel();
    RoadLevel(const RoadLevel&) = delete;
    RoadLevel& operator=(const RoadLevel&) = delete;

    // Makes FCB `index` (1 to 10) from `file` and leaves it current; with `twin` a twin FCB,
    // with `link` a linked FCB of the same file (both copies of the FCB made now).
    FCB* add(int index, const RoadFile& file, bool twin = false, bool link = false);
    // Makes file `index` current (curfil, setfcb).
    FCB* select(int index);

    // The full-road file and its fields.
    uint32_t k = 0, b = 0, n = 0, m = 0, q = 0;
    RoadFile fullRoad();
    void setCustomer(const std::string& key, const std::string& balance, const std::string& name,
                     const std::string& memo, const std::string& quantity);
    // fkey from K (dioMakeKey) of the current file.
    void makeKey();

    std::vector<unsigned char> record() const;  // the record buffer's record
    DataArea area;
    fnl level{};
    FileLayerState files;

private:
    std::vector<uint64_t> table_;
    std::vector<uint64_t> work_;
    std::vector<unsigned char> buffer_;
};

// The full road's record image of the values above.
std::vector<unsigned char> fullRoadImage();

}  // namespace kalvo::test
