// Run-time controls of a thread's trace: path, limits and levels.
#include <string.h>

#include "kernel/traceutil/trace_context.h"

namespace {

// A caller's name selects a setting when it equals the setting's name over its own length.
bool selects(const char* given, const char* setting) {
    // The given name may be cut short but not longer: "TR_PAT" selects TR_PATH, "TR_PATHS" does
    // not. Null selects nothing.
    return given && strncmp(setting, given, strlen(given)) == 0;
}

// TrSetLevelByName takes the first entry that the given name begins, so table order settles short
// names: "TRACEM" means TRACEMISC, "TRACEMF" means TRACEMFIN.
struct LevelName {
    const char* name;
    int area;
};
// In the order in which they are searched.
const LevelName kLevelNames[] = {
    {"TRACEMISC", TR_AREA_MISC},     {"TRACECRT", TR_AREA_CRT},
    {"TRACELGC", TR_AREA_LOGIC},     {"TRACEGEN", TR_AREA_GEN},
    {"TRACEIO", TR_AREA_IO},         {"TRACEFILE", TR_AREA_FILE},
    {"TRACEREC", TR_AREA_RECOVERY},  {"TRACEMFIN", TR_AREA_MFIN},
    {"TRACEMFOUT", TR_AREA_MFOUT},   {"TRACEGUI", TR_AREA_GUI},
    {"TRACEMEM", TR_AREA_MEMALLOC},  {"TRACESQL", TR_AREA_SQL},
    {"TRACEUSER", TR_AREA_USER},     {"TRACEREP", TR_AREA_REPORT},
    {"TRACEUSRTB", TR_AREA_TASKADMIN}, {"TRACEDAEMON", TR_AREA_KERNELMGR},
    {"TRACETASK", TR_AREA_TASK},     {"TRACEENV", TR_AREA_ENV},
    {"TRACEPRP", TR_AREA_PROPERTIES}, {"TRACESTK", TR_AREA_STACK},
    {"TRACEMAT", TR_AREA_MENUTOOLBARS}, {"TRACERTC", TR_AREA_RUNTIMECACHE},
    {"TRACEPERF", TR_AREA_PROFILER}, {"TRACEWPX", TR_AREA_WPX},
    {"TRACEFSI", TR_AREA_FSI},
};

void copyPath(char* to, const char* from) { snprintf(to, kTrPathMax, "%s", from); }

// Closes the file so that the next line opens one under the current rules.
void closeForNewRule(TrContext* c) {
    // Waiting lines must be flushed while their file is still open. Putting the configured path
    // back keeps `path` non-empty, so vtrace goes on accepting lines and TrInit(1) builds the new
    // name.
    if (!c->file) return;
    TrFlush(1);
    trCloseFile(c);
    c->fileIndex = 1;
    copyPath(c->path, c->configuredPath);
}

}  // namespace

void TrGetPath(const char* name, char* out) {
    TrContext* c = trThread.context;
    if (!c || !out || !selects(name, "TR_PATH")) return;
    copyPath(out, c->path);
}

unsigned TrGetLimit(const char* name) {
    TrContext* c = trThread.context;
    if (!c) return 0;
    if (selects(name, "TR_MAX_FILE_SIZE")) return unsigned(c->maxFileSize / kTrMegabyte);
    if (selects(name, "TR_MAX_FILES_PER_VM")) return c->maxFiles;
    return 0;
}

// Out-of-range values are clamped, not refused: the size to 0..50, the file count to 1..20. A
// `which` other than 1 or 2 changes nothing and answers 0.
int TrSetLimit(int which, int value) {
    TrContext* c = trThread.context;
    if (!c || (which != 1 && which != 2)) return 0;
    if (which == 1) {
        c->maxFileSize = uint64_t(value < 0 ? 0 : value > 50 ? 50 : value);
    } else {
        c->maxFiles = uint16_t(value < 1 ? 1 : value > 20 ? 20 : value);
    }
    return 1;
}

void TrSetMaxSize(int megabytes) {
    TrContext* c = trThread.context;
    if (!c || !TrSetLimit(1, megabytes)) return;
    // TrSetLimit leaves the clamped number of megabytes here; TrFlush compares bytes. 70 becomes
    // 50, then 52428800.
    c->maxFileSize *= kTrMegabyte;
    TrSyncStampMode();
}

void TrSetMaxFiles(int count) {
    TrContext* c = trThread.context;
    if (!c || !TrSetLimit(2, count)) return;
    closeForNewRule(c);
    TrSyncStampMode();
}

void TrSetPath(const char* path) {
    TrContext* c = trThread.context;
    if (!c) return;
    if (!path) path = "";
    // Setting the same path again while its file is open keeps the file. Otherwise the byte count
    // restarts, which lets TrInit empty a size-limited file instead of appending to it.
    if (strcmp(path, c->configuredPath) != 0 || !c->file) {
        c->closePending = 1;
        closeForNewRule(c);
        c->bytesWritten = 0;
    }
    if (*path) {
        // Must be read before the paths are copied below: an empty `path` means that tracing was
        // off.
        const bool restart = c->path[0] == '\0';
        c->openFailed = 0;  // a path that could not be opened is given up for the new one
        if (restart) {
            c->closePending = 0;
            if (c->levelsByName) {
                trSetAllLevels(0);
                c->levelsByName = 0;
            }
        }
        copyPath(c->path, path);
        copyPath(c->configuredPath, path);
        // A restart opens the file at once; a mere change of path leaves that to later lines.
        if (restart) {
            TrInit(1);
        } else {
            TrFlush(0);
        }
        return;
    }
    c->path[0] = '\0';
    c->configuredPath[0] = '\0';
    c->threadIdText[0] = '\0';
    if (c->levelsByName) {
        trSetAllLevels(0);
        c->levelsByName = 0;
    }
    // With both paths empty TrInit(-1) has no name to open, so the thread is marked as failed; the
    // branch above clears the mark when a path is set.
    if (!TrInit(-1)) c->openFailed = 1;
}

void TrSetLevelByName(const char* name, int level) {
    TrContext* c = trThread.context;
    if (!c) return;
    // The first call by name drops the configured levels.
    if (!c->levelsByName) {
        trSetAllLevels(0);
        c->levelsByName = 1;
    }
    // A trace code keeps its level in four bits, hence 15 at most; -1 drops even level 0 lines.
    level = level < 0 ? -1 : level > 15 ? 15 : level;
    int* levels = trThread.levels;
    if (name && strncmp(name, "TRACEALL", 8) == 0) {
        trSetAllLevels(level);
        TrLevelDump();
        return;
    }
    for (const LevelName& l : kLevelNames) {
        if (selects(name, l.name)) {
            levels[l.area] = level;
            break;
        }
    }
    // -1 lasts only while all areas have it. After "TRACEALL" at -1, "TRACEGUI" at 9 raises the
    // other areas to 0.
    bool anyOn = false;
    for (int i = 0; i < TR_AREA_COUNT; ++i) anyOn |= levels[i] >= 0;
    if (anyOn) {
        for (int i = 0; i < TR_AREA_COUNT; ++i) {
            if (levels[i] == -1) levels[i] = 0;
        }
    }
    TrLevelDump();
}

const char* TrGetFilePath() {
    TrContext* c = trThread.context;
    if (!c || !c->file) return "";
    return c->currentFile;
}
