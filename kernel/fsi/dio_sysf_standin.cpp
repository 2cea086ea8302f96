// Record-lock release, clears and range deletes of the system file layer over the file-system
// interface, for the files the plain operations of filelayer.h open (<ZANPATH>/<name>.zan).
#include <string>

#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/openfiles.h"

namespace {

// Leaves `code` in filerrno and -1 in iost, so a caller that sees -1 finds the reason there.
int fail(uint16_t code) {
    FileLayerState& s = fileLayer();
    s.filerrno = code;
    s.iost = -1;
    return -1;
}

// True with a handle already there or one that connrcbQuiet makes. The handle is checked again
// because a result of 0 or more does not count as open by itself. A null rcb gives false.
bool open(rcb* r) { return r && (r->isfd != -1 || (connrcbQuiet(r) >= 0 && r->isfd != -1)); }

}  // namespace

int sysfunlk(rcb* r) {
    if (!r || r->isfd == -1) return 0;
    if (r->rflags & RFLAGS_LOCKED) {
        // Count and flag go before the engine is asked, so after a failed fs_unlock the rcb is
        // still marked as not locked.
        if (r->lokcnt > 0) --r->lokcnt;
        r->rflags &= static_cast<uint8_t>(~RFLAGS_LOCKED);
    }
    if (uint16_t rc = fs_unlock(static_cast<uint16_t>(r->isfd))) return fail(rc);
    return 0;
}

int sysfclr(rcb* r, int physical) {
    if (!r || !r->rfname) return fail(FS_EARGUMENT);
    const std::string path = zanFilePath(r->rfname);
    FSIREQ request{const_cast<char*>(path.c_str()), "ZAN-ISAM", nullptr, nullptr};
    if (uint16_t rc = fs_clear(physical ? 1 : 0, static_cast<uint16_t>(path.size()), &request)) {
        return fail(rc);
    }
    return 0;
}

int sysfdelrange(rcb* r, const void* low, const void* high) {
    if (!low || !high) return fail(FS_EARGUMENT);
    if (!open(r)) return -1;
    FSIREQ request{nullptr, "ZAN-ISAM", const_cast<void*>(low), const_cast<void*>(high)};
    if (uint16_t rc = fs_delete(static_cast<uint16_t>(r->isfd), FS_RANGE, &request)) return fail(rc);
    return 0;
}
