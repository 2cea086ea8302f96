// Probe program of the compact engine's tests: the kernel's side of a file, in a process of its
// own. Prints one line and exits 0 (2 for a bad command line).
//
//   compact_kernel_probe open PATH           "open ok" or "open failed <zierrno>" (ziopen, then
//                                            ziclose)
//   compact_kernel_probe attach PATH KEYLEN  "attach <code>": the ZAN-ISAM driver's attach through
//                                            fs_serve (0, or the FS error: 10034 for a file in use)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kernel/fsi/fsi.h"
#include "kernel/isam/isam.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string action = argv[1];
    const std::string path = argv[2];
    if (action == "open") {
        if (int rc = ziStartup(); rc != 0) {
            printf("open failed startup %d\n", rc);
            return 0;
        }
        const int h = ziopen(path.c_str(), ZI_OPEN_SHARED);
        if (h < 0) printf("open failed %d\n", zierrno());
        else printf("open ok\n");
        if (h >= 0) ziclose(h);
        ziCleanup();
        ziShutdown();
        return 0;
    }
    if (action == "attach" && argc > 3) {
        fsSessionStart();
        char driver[] = "ZAN-ISAM";
        FSIREQ setup{nullptr, driver, nullptr, nullptr};
        uint16_t code = fs_setup(0, &setup);
        if (code == 0) {
            std::string name = path;
            FSIREQ r{name.data(), driver, nullptr, nullptr};
            FSIFILEINFO info{};
            info.fileType = FS_INDEXED;
            info.recordLength = 100;
            FSIKEYDESC key{};
            key.partCount = 1;
            key.parts[0].length = static_cast<uint8_t>(atoi(argv[3]));
            FSIKEYDESC* keys = &key;
            uint16_t handle = 0;
            code = fs_attach(FS_RDACCESS | FS_WRACCESS, static_cast<uint16_t>(name.size()), &r, &handle, &info,
                             &keys);
            if (code == 0) fs_detach(handle);
        }
        printf("attach %u\n", code);
        fs_quit();
        fsSessionEnd();
        ziShutdown();
        return 0;
    }
    return 2;
}
