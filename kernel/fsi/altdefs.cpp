// Alternate definition sets: the request, the switch at a safe point, and the names and paths
// that point into the active alternate.
#include <string.h>
#include <unistd.h>

#include <string>

#include "kernel/base/env.h"
#include "kernel/base/messages.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Packs the trace area and level into one number, the level in the low four bits, so a level has
// to stay below 16 or it would spill into the area.
constexpr int kFile(int level) { return TR_AREA_FILE * 16 + level; }
constexpr char kBootPrefix[] = "$BOOTPATH/";
// altRequest() and setAltName() refuse longer names before their strcpy, so altname and altreq
// each need room for 21 bytes.
constexpr size_t kMaxAltName = 20;

}  // namespace

// The two failures differ in what comes back: 674 (no path for the name) returns null, while 675
// (path not readable) still returns the path so that the caller can show it in the message.
const char* altCheckPath(const char* name, int* error) {
    if (error) *error = 0;
    const char* path = name && name[0] ? getDBPath(name, 1) : nullptr;
    if (!path || !path[0]) {
        if (error) *error = 674;
        return nullptr;
    }
    if (access(path, R_OK) != 0) {
        if (error) *error = 675;
    }
    return path;
}

int altRequest(const char* name) {
    SysfSession& s = sysfSession();
    if (!name) name = "";
    if (strlen(name) > kMaxAltName) {
        ERRSysError(674, {name});
        return 674;
    }
    // An empty name skips the path check, because it is the request to leave the active alternate.
    if (name[0]) {
        int error = 0;
        const char* path = altCheckPath(name, &error);
        if (error == 674) {
            ERRSysError(674, {name});
            return error;
        }
        if (error == 675) {
            const std::string shown = path ? path : "";
            ERRSysError(675, {shown.c_str()});
            return error;
        }
        fileLayer().alternatesReplace = false;
    }
    if (strcmp(name, s.altname) == 0) return 0;
    // Only the wish is recorded here. Nothing changes until altSwitchZandef() finds altPending
    // set.
    strcpy(s.altreq, name);
    s.altPending = true;
    return 0;
}

int altSwitchZandef() {
    SysfSession& s = sysfSession();
    if (!s.altPending) return 0;
    FileLayerState& files = fileLayer();
    // The flag doubles as the answer of the switch: it is raised before changealt(), and finding
    // it lowered afterwards counts as failure 676.
    files.alternatesActive = true;
    strcpy(s.altname, s.altreq);
    const bool leaving = s.altname[0] == '\0';
    trace(kFile(6), "altSwitchZandef : ChangeAlt called with %d <%s> \n", leaving ? 1 : 0,
          s.altname);
    changealt(leaving);
    trace(kFile(6), "altSwitchZandef : End of ChangeAlt  \n");
    int rc = 0;
    if (files.alternatesActive) {
        if (s.seams.definitionsChanged) s.seams.definitionsChanged();
    } else {
        // The message needs the name, so altname is emptied only after it.
        ERRSysError(676, {s.altname});
        s.altname[0] = '\0';
        rc = 676;
    }
    // Leaving also needs the flag up for the success test above, so it is lowered only at this
    // point.
    if (leaving) {
        files.alternatesActive = false;
        files.alternatesReplace = false;
    }
    s.altPending = false;
    return rc;
}

const char* altGetZandef() {
    const SysfSession& s = sysfSession();
    trace(TR_AREA_FILE * 16 + 8, "altGetZandef : zandef is \n");
    if (!s.altname[0]) return nullptr;
    const char* path = getDBPath(s.altname, 1);
    trace(kFile(8), "altGetZandef : pathp is %s \n", path ? path : "");
    return path;
}

const char* getAltName() { return sysfSession().altname; }

bool setAltName(const char* name) {
    SysfSession& s = sysfSession();
    if (!name) {
        s.altname[0] = '\0';
        return true;
    }
    if (strlen(name) > kMaxAltName) return false;
    strcpy(s.altname, name);
    return true;
}

void altReset() {
    SysfSession& s = sysfSession();
    FileLayerState& files = fileLayer();
    files.alternatesActive = false;
    files.alternatesReplace = false;
    s.altPending = false;
    s.altname[0] = '\0';
    s.altreq[0] = '\0';
}

int expandBootPath(char* path, int capacity, bool allowAlternates) {
    if (!path) return 0;
    const SysfSession& s = sysfSession();
    const size_t prefix = sizeof kBootPrefix - 1;
    if (allowAlternates && fileLayer().alternatesActive && s.altname[0] &&
        strncmp(path, kBootPrefix, prefix) == 0) {
        // Built in a separate string because the source is the tail of `path` itself. With altname
        // "ALT", "$BOOTPATH/x.z" becomes "%ALT%x.z", which needs a capacity of at least 9; a long
        // altname can make the result longer than the input.
        const std::string expanded = std::string("%") + s.altname + "%" + (path + prefix);
        if (capacity > 0 && expanded.size() < size_t(capacity)) {
            memcpy(path, expanded.c_str(), expanded.size() + 1);
        } else {
            trace(kFile(2), "expandBootPath: '%s' does not fit %d bytes, left as it is\n",
                  expanded.c_str(), capacity);
        }
    }
    return int(strlen(path));
}

// With altname "ALT", "PROG" becomes "PROG/ALT", or "PROG//ALT" when alternates replace. The
// pointer belongs to the session's work string and holds only until that string changes again.
const char* altQualifyName(const char* name) {
    SysfSession& s = sysfSession();
    s.work = name ? name : "";
    const FileLayerState& files = fileLayer();
    if (s.qualifyNames && files.alternatesActive && s.altname[0]) {
        s.work += files.alternatesReplace ? "//" : "/";
        s.work += s.altname;
    }
    return s.work.c_str();
}
