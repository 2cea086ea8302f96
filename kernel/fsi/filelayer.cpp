// The system file layer over fs_serve and its ZAN-ISAM driver: opening and closing rcbs, the
// record operations, and the boot-file classes.
#include "kernel/fsi/filelayer.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/thread_state.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fsi.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/dirs/dirs.h"

namespace {

constexpr char kIsam[] = "ZAN-ISAM";
constexpr int kIsamRow = 4;  // the driver table's ZAN-ISAM row
constexpr char kZanpathKey[] = "kalvo.virtualMachine.database.default.zanpath";
constexpr int kFileCode(int level) { return TR_AREA_FILE * 16 + level; }

thread_local FileLayerState tIdle;
thread_local FileLayerState* tState = nullptr;

FileLayerState& state() { return tState ? *tState : tIdle; }

int fail(uint16_t code) {
    FileLayerState& s = state();
    s.filerrno = code;
    s.iost = -1;
    return -1;
}

void rememberHandle(int16_t handle) {
    FileLayerState& s = state();
    if (s.openCount < int(sizeof s.openHandles / sizeof s.openHandles[0])) {
        s.openHandles[s.openCount++] = handle;
    }
}

void forgetHandle(int16_t handle) {
    FileLayerState& s = state();
    for (int i = 0; i < s.openCount; ++i) {
        if (s.openHandles[i] == handle) {
            s.openHandles[i] = s.openHandles[--s.openCount];
            return;
        }
    }
}

// An open rcb, opening it on first use; false after a failed open, which the record operation
// answers with -1 and filerrno (its caller reports it).
bool ready(rcb* r) { return r && (r->isfd != -1 || (connrcbQuiet(r) >= 0 && r->isfd != -1)); }

// The FS record mode of an SY mode, or -1.
int fsMode(int mode) {
    switch (mode) {
        case SY_EQ: return FS_EQ;
        case SY_GE: return FS_GE;
        default: return -1;
    }
}

// The 80 kernel files with an alternate-definition class, sorted by name.
struct BootFile {
    const char* name;
    int cls;
};
const BootFile kBootFiles[] = {
    {"ACTRLS", 2},   {"AXCTL", 1},    {"AXEVTBL", 1},  {"AXINTF", 1},   {"AXPARM", 1},
    {"AXPME", 1},    {"CBACOBJ", 2},  {"CBHDR", 2},    {"CBITEMS", 2},  {"CBSPEC", 1},
    {"CODESET", 3},  {"CRTCTL", 3},   {"DBSLREF", 3},  {"DCFF", 3},     {"DCTF", 3},
    {"FDESC", 1},    {"FILEDEF", 1},  {"FILEHDR", 1},  {"FILEPHY", 1},  {"FILESPEC", 1},
    {"FLDSPEC", 1},  {"FNACOBJ", 1},  {"FNACTS", 1},   {"FNCB", 1},     {"FNCBITM", 1},
    {"FUNCTDEF", 2}, {"FVARDEF", 1},  {"GCATDEF", 3},  {"GCATREF", 3},  {"GENFILE", 2},
    {"GENFILEN", 2}, {"GLFINTFS", 1}, {"GLFPARMS", 1}, {"HDR", 1},      {"HDRDEF", 1},
    {"INTERDEF", 1}, {"INTERHDR", 1}, {"JOBDESC", 2},  {"LCATDEF", 3},  {"LCATREF", 3},
    {"LITERAL", 2},  {"LOGIC", 1},    {"LOGONF", 3},   {"LSDEF", 1},    {"LSFUN1", 1},
    {"LSFUN2", 1},   {"MENUDEF", 2},  {"MSGF", 2},     {"OAESFUN", 1},  {"OAESMAP", 1},
    {"OBJINTFS", 1}, {"OBJPARM", 1},  {"OBJPROP", 1},  {"PARMS", 2},    {"PCATDEF", 3},
    {"PCATREF", 3},  {"RBHDR", 1},    {"RBHDR2", 1},   {"RBSPEC", 1},   {"RBSPEC2", 1},
    {"SECURITY", 3}, {"SLGRPQUE", 3}, {"SLQDET", 3},   {"SLQGRP", 3},   {"SLQHDR", 3},
    {"SOFTPROP", 1}, {"SPATTRIB", 3}, {"SPFIELDS", 3}, {"SPWFIELD", 3}, {"SSOFUN", 1},
    {"SSOHDR", 1},   {"SSOPARMS", 1}, {"SSOPM", 1},    {"SYMDBG", 3},   {"SYSDEF2", 3},
    {"TERMMAST", 3}, {"TSKDEF", 2},   {"TSKMEMBR", 2}, {"VARDEF", 2},   {"XMLATTR", 1},
};
static_assert(sizeof kBootFiles / sizeof kBootFiles[0] == 80);

}  // namespace

FileLayerState& fileLayer() {
    FileLayerState& s = state();
    if (!s.hooks.read) s.hooks.read = sysfrd;
    if (!s.hooks.write) s.hooks.write = sysfwrt;
    if (!s.hooks.del) s.hooks.del = sysfdel;
    if (!s.hooks.open) s.hooks.open = sysfopn;
    if (!s.hooks.close) s.hooks.close = sysfcls;
    return s;
}

void setFileLayer(FileLayerState* s) { tState = s; }

int rcdbufCapacity() {
    const unsigned char* b = state().rcdbuf;
    if (!b) return 0;
    int16_t capacity;
    memcpy(&capacity, b, sizeof capacity);
    return capacity < 0 ? 0 : capacity;
}

unsigned char* rcdbufRecord() { return state().rcdbuf ? state().rcdbuf + 4 : nullptr; }

std::string zanFilePath(const char* name) {
    const char* dir = getConfigString(kZanpathKey);
    if (!dir || !dir[0] || !name || !name[0]) return "";
    std::string path = dir;
    if (path.back() != '/') path += '/';
    return path + platform::dirs::lowerFileName(name) + ".zan";
}

int sysfopn(rcb* r) {
    if (!r || !r->rfname || !r->rfname[0]) return fail(FS_EARGUMENT);
    const std::string path = zanFilePath(r->rfname);
    if (path.empty()) return fail(FS_EFILEABSENT);
    FileLayerState& s = state();
    FSIREQ request{const_cast<char*>(path.c_str()), kIsam, nullptr, nullptr};
    if (!s.isamReady) {
        // The session's file-system interface gets its driver table on first use.
        const FSIDRIVER* row = fsDriverRow(kIsamRow);
        if (!row || !row->name || strcmp(row->name, kIsam) != 0) {
            fsSessionStart();
            s.startedFsi = true;
        }
        if (uint16_t rc = fs_setup(0, &request)) return fail(rc);
        s.isamReady = true;
    }
    FSIFILEINFO info{};
    info.fileType = FS_INDEXED;
    info.recordLength = r->maxrcl;
    FSIKEYDESC kd{};
    kd.partCount = 1;
    kd.parts[0].length = static_cast<uint8_t>(r->keylen);
    FSIKEYDESC* kdp = &kd;
    uint16_t handle = 0;
    const uint16_t rc = fs_attach(FS_RDACCESS | FS_WRACCESS | FS_RDSHARE | FS_WRSHARE,
                                  static_cast<uint16_t>(path.size()), &request, &handle, &info, &kdp);
    trace(kFileCode(9), "sysfopn: '%s' (%s), stat %u, handle %u\n", r->rfname, path.c_str(), rc,
          handle);
    if (rc == FS_EMAXATTACH) {
        fail(rc);
        return -2;  // no handle left: the open-file table may close one of its files
    }
    if (rc) return fail(rc);
    if (r->maxrcl == 0) r->maxrcl = info.recordLength;
    rememberHandle(static_cast<int16_t>(handle));
    return handle;
}

int sysfcls(rcb* r) {
    if (!r || r->isfd == -1) return 0;
    forgetHandle(r->isfd);
    const uint16_t rc = fs_detach(static_cast<uint16_t>(r->isfd));
    r->lokcnt = 0;
    r->rflags &= static_cast<uint8_t>(~RFLAGS_LOCKED);
    return rc;
}

void fileLayerCloseAll() {
    FileLayerState& s = state();
    for (int i = 0; i < s.openCount; ++i) fs_detach(static_cast<uint16_t>(s.openHandles[i]));
    s.openCount = 0;
    for (rcb*& entry : s.opnfls) entry = nullptr;
    s.nopnfs = 0;
    s.keptOpen = false;  // its handle was among those detached above
    if (s.startedFsi) {
        fs_quit();
        fsSessionEnd();
        s.startedFsi = false;
    }
    s.isamReady = false;
}

int sysfrd(rcb* r, void* buffer, int capacity, void* key, int mode, int lock, int) {
    const int m = fsMode(mode);
    if (m < 0 || !buffer || !key || capacity <= 0) return fail(FS_EARGUMENT);
    if (!ready(r)) return -1;
    FSIREQ request{buffer, kIsam, key, nullptr};
    uint16_t size = static_cast<uint16_t>(std::min(capacity, 65535));
    uint16_t length = 0;
    const uint16_t rc = fs_read(static_cast<uint16_t>(r->isfd),
                                static_cast<uint16_t>(m | (lock ? FS_LOCK : 0)), &request, &size,
                                &length);
    if (rc) return fail(rc);
    if (lock) {
        r->rflags |= RFLAGS_LOCKED;
        ++r->lokcnt;
    }
    state().iost = static_cast<int16_t>(length);
    return length;
}

int sysfwrt(rcb* r, const void* record, int length, void* key, int mode) {
    if (mode != SY_WRITE || !record || !key || length < r->keylen) return fail(FS_EARGUMENT);
    if (!ready(r)) return -1;
    // The driver puts the key into the record it is given: it gets a copy.
    std::vector<unsigned char> copy(static_cast<const unsigned char*>(record),
                                    static_cast<const unsigned char*>(record) + length);
    FSIREQ request{copy.data(), kIsam, key, nullptr};
    uint16_t n = static_cast<uint16_t>(length);
    const uint16_t rc = fs_write(static_cast<uint16_t>(r->isfd), FS_FORCE, &request, &n);
    if (rc) return fail(rc);
    state().iost = 0;
    return 0;
}

int sysfdel(rcb* r, void* key, void*, int) {
    if (!key) return fail(FS_EARGUMENT);
    if (!ready(r)) return -1;
    FSIREQ request{nullptr, kIsam, key, nullptr};
    if (uint16_t rc = fs_delete(static_cast<uint16_t>(r->isfd), FS_EQ, &request)) return fail(rc);
    state().iost = 0;
    return 0;
}

int sysfpclr(rcb* r, const char* key, int length) {
    if (!r || !key || length < 0) return fail(FS_EARGUMENT);
    if (!ready(r)) return -1;
    const int keyLength = r->keylen;
    if (length > keyLength) length = keyLength;
    std::string low(size_t(keyLength), '\0'), high(size_t(keyLength), '\xff');
    memcpy(low.data(), key, size_t(length));
    memcpy(high.data(), key, size_t(length));
    FSIREQ request{nullptr, kIsam, low.data(), high.data()};
    if (uint16_t rc = fs_delete(static_cast<uint16_t>(r->isfd), FS_RANGE, &request)) return fail(rc);
    state().iost = 0;
    return 0;
}

int isBootFile(const char* name) {
    if (!name) return 0;
    static constexpr char kPrefix[] = "$BOOTPATH/";
    if (strncmp(name, kPrefix, sizeof kPrefix - 1) == 0) name += sizeof kPrefix - 1;
    const auto* end = kBootFiles + sizeof kBootFiles / sizeof kBootFiles[0];
    const auto* at = std::lower_bound(kBootFiles, end, name, [](const BootFile& f, const char* n) {
        return strcmp(f.name, n) < 0;
    });
    return at != end && strcmp(at->name, name) == 0 ? at->cls : 0;
}
