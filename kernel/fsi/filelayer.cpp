// The session's file state: its installation, the record buffer, the close at session end and
// the boot-file classes (the record operations are in sysfile.cpp).
#include "kernel/fsi/filelayer.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/thread_state.h"
#include "kernel/config/config.h"
#include "kernel/fsi/fsi.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/dirs/dirs.h"

namespace {

constexpr char kZanpathKey[] = "kalvo.virtualMachine.database.default.zanpath";

// Each thread has its own idle state and its own installed pointer, so a state installed on one
// thread is not seen by another.
thread_local FileLayerState tIdle;
thread_local FileLayerState* tState = nullptr;

FileLayerState& state() { return tState ? *tState : tIdle; }

// The 80 kernel files with an alternate-definition class, sorted by name.
struct BootFile {
    const char* name;
    int cls;
};
// Must stay in strcmp order, because isBootFile searches it by halving.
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
// Checks the number of entries only, not their order.
static_assert(sizeof kBootFiles / sizeof kBootFiles[0] == 80);

}  // namespace

// Fills only the null hooks, in the state itself, so a wrapper set for one operation stays while
// the others get the plain ones. A hook reset to null is filled again on the next call.
FileLayerState& fileLayer() {
    FileLayerState& s = state();
    if (!s.hooks.read) s.hooks.read = sysfrd;
    if (!s.hooks.write) s.hooks.write = sysfwrt;
    if (!s.hooks.del) s.hooks.del = sysfdel;
    if (!s.hooks.open) s.hooks.open = sysfopn;
    if (!s.hooks.close) s.hooks.close = sysfcls;
    return s;
}

// Stores the pointer without taking ownership; null returns the thread to its idle state.
void setFileLayer(FileLayerState* s) { tState = s; }

int rcdbufCapacity() {
    const unsigned char* b = state().rcdbuf;
    if (!b) return 0;
    int16_t capacity;
    // Copied bytewise, since the buffer is a plain byte array. A negative capacity counts as 0,
    // like a missing buffer.
    memcpy(&capacity, b, sizeof capacity);
    return capacity < 0 ? 0 : capacity;
}

// The record starts at byte 4, behind the 16-bit capacity and the 16-bit length.
unsigned char* rcdbufRecord() { return state().rcdbuf ? state().rcdbuf + 4 : nullptr; }

std::string zanFilePath(const char* name) {
    const char* dir = getConfigString(kZanpathKey);
    if (!dir || !dir[0] || !name || !name[0]) return "";
    std::string path = dir;
    // A directory given as /data or as /data/ yields the same path; back() is valid because an
    // empty directory was turned away above.
    if (path.back() != '/') path += '/';
    return path + platform::dirs::lowerFileName(name) + ".zan";
}

void fileLayerCloseAll() {
    FileLayerState& s = state();
    // Works from the recorded handle numbers and never follows the rcb pointers in the table.
    for (int i = 0; i < s.openCount; ++i) fs_detach(static_cast<uint16_t>(s.openHandles[i]));
    // With the count at zero, a second call detaches nothing.
    s.openCount = 0;
    for (rcb*& entry : s.opnfls) entry = nullptr;
    s.nopnfs = 0;
    s.keptOpen = false;  // its handle was among those detached above
    // Comes last, since it may end the file-system interface that the detach calls above use.
    sysfSessionEnd();
}

int isBootFile(const char* name) {
    if (!name) return 0;
    static constexpr char kPrefix[] = "$BOOTPATH/";
    // Removes the prefix once: $BOOTPATH/HDR is looked up as HDR and answers 1.
    if (strncmp(name, kPrefix, sizeof kPrefix - 1) == 0) name += sizeof kPrefix - 1;
    const auto* end = kBootFiles + sizeof kBootFiles / sizeof kBootFiles[0];
    const auto* at = std::lower_bound(kBootFiles, end, name, [](const BootFile& f, const char* n) {
        return strcmp(f.name, n) < 0;
    });
    // The search gives the first entry not less than the name, so equality is still to be checked:
    // HDRX lands on INTERDEF and answers 0. A name sorting after the last entry gives end, which
    // must be tested before at is read.
    return at != end && strcmp(at->name, name) == 0 ? at->cls : 0;
}
