// tabdump over a driver table with one more row: "TWOKEY", the ZAN-ISAM driver describing every
// file with a second key (a test peer: the real ISAM files have one key).
#include "kernel/fsi/fsi.h"
#include "utilities/isu.h"
#include "utilities/programs.h"

namespace {

uint16_t twoKeys(uint16_t service, uint16_t a0, uint16_t a1, FSIREQ* request, void* a3, void* a4,
                 void* a5, void* a6) {
    const uint16_t rc = fs_znisam(service, a0, a1, request, a3, a4, a5, a6);
    if (rc != 0 || (service != FS_INFO && service != FS_ATTACH)) return rc;
    auto* info = static_cast<FSIFILEINFO*>(a5);
    info->keyCount = 2;
    if (service == FS_INFO && a6) {
        static FSIKEYDESC keys[2];
        auto** handed = static_cast<FSIKEYDESC**>(a6);
        keys[0] = **handed;
        keys[1] = FSIKEYDESC{};
        keys[1].partCount = 1;
        keys[1].parts[0] = FSIKEYPART{FS_CHARACTER, 4, 8};
        keys[1].duplicates = 1;
        *handed = keys;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    static FsDriverTable table = isuDriverTable();
    table.rows[2] = FsDriverTableRow{"TWOKEY", twoKeys, "fs_twokey"};
    return tabdumpMain(argc, argv, &table);
}
