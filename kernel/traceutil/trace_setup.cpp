// The life of a thread's trace: context, reset, configuration, start and end.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "kernel/config/config.h"
#include "kernel/traceutil/trace_context.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// Moves a thread's trace through its life by changing the TrContext in trThread and the levels
// beside it. TrThreadInit creates the context, TrReset clears its running state, TrConfig fills it
// from the configuration and TrEnv starts output; TrTerm ends the trace but keeps the context,
// which releaseContext later frees. TrReset zeroes the levels and so must run before TrConfig,
// which sets them. Without a context, TrConfig, TrEnv and TrTerm return at once. trSettings
// belongs to the whole process, so one thread's configuration also affects the stamps and prefixes
// of others.
constexpr const char kLevelPrefix[] = "kalvo.virtualMachine.trace.level.";

// The configuration key suffix of each area that has one.
struct AreaKey {
    int area;
    const char* suffix;
};
// Indexes 4, 19 and 21 have no entry, so among the keys only level.all reaches them.
const AreaKey kAreaKeys[] = {
    {TR_AREA_MISC, "misc"},           {TR_AREA_CRT, "crt"},
    {TR_AREA_LOGIC, "logic"},         {TR_AREA_GEN, "gen"},
    {TR_AREA_IO, "io"},               {TR_AREA_FILE, "file"},
    {TR_AREA_RECOVERY, "recovery"},   {TR_AREA_MFIN, "mfin"},
    {TR_AREA_MFOUT, "mfout"},         {TR_AREA_GUI, "gui"},
    {TR_AREA_MEMALLOC, "memAlloc"},   {TR_AREA_SQL, "sqlFileInterface"},
    {TR_AREA_USER, "user"},           {TR_AREA_REPORT, "report"},
    {TR_AREA_TASKADMIN, "taskAdmin"}, {TR_AREA_KERNELMGR, "zemoKernelMgr"},
    {TR_AREA_TASK, "task"},           {TR_AREA_ENV, "env"},
    {TR_AREA_PROPERTIES, "properties"}, {TR_AREA_STACK, "stack"},
    {TR_AREA_MENUTOOLBARS, "menutoolbars"}, {TR_AREA_RUNTIMECACHE, "runtimecache"},
    {TR_AREA_PROFILER, "profiler"},   {TR_AREA_WPX, "wpx"},
    {TR_AREA_FSI, "fsi"},             {TR_AREA_JAVA, "java"},
    {TR_AREA_LEX, "lex"},
};

const char kTracePrefix[] = "kalvo.virtualMachine.trace.";

std::string traceKey(const char* suffix) { return std::string(kTracePrefix) + suffix; }

int clampInt(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

// Release function of slot 7: the file is closed and the context freed, without trace lines.
void releaseContext(void* object) {
    auto* c = static_cast<TrContext*>(object);
    // Compared first because TrSetContext may have given the thread another context, which must
    // stay in place.
    if (trThread.context == c) trThread.context = nullptr;
    if (c->file) {
        // Lines still in the buffer would be lost with the context, so they go to the file before
        // it is closed.
        if (c->used > 0) fwrite(c->buffer, 1, size_t(c->used), c->file);
        fclose(c->file);
    }
    if (c->ownsBuffer) xfree(c->buffer, __FILE__, __LINE__);
    free(c);
}

}  // namespace

void TrThreadInit() {
    thSetReleaseFunction(TH_SLOT_TRACE, releaseContext);
    if (trThread.context) return;
    // The slot can hold a context that trThread does not point to; it is taken up again rather
    // than replaced by a second one.
    if (auto* existing = static_cast<TrContext*>(thGetThreadLocal(TH_SLOT_TRACE))) {
        trThread.context = existing;
        return;
    }
    auto* c = static_cast<TrContext*>(calloc(1, sizeof(TrContext)));
    if (!c) return;
    // calloc has zeroed the rest; these are the fields whose starting value is 1.
    c->atLineStart = 1;
    c->stampCountdown = 1;
    c->maxFiles = 1;
    // A context the slot did not accept would never reach releaseContext, so it is freed here and
    // the thread goes on without one.
    if (!thSetThreadLocals(TH_SLOT_TRACE, c)) {
        free(c);
        return;
    }
    trThread.context = c;
}

TrContext* TrGetContext() { return trThread.context; }

int TrSetContext(TrContext* context) {
    if (!context) return 0;
    // Only trThread changes. The slot keeps its own context, and the one replaced here is not
    // freed.
    trThread.context = context;
    return 1;
}

int* TrLevels() { return trThread.levels; }

void TrReset() {
    static std::once_flag firstReset;
    // Later resets leave these settings alone, so a thread that starts afterwards does not undo
    // what TrConfig has set for the process.
    std::call_once(firstReset, [] {
        trSettings.includeLevels = 1;
        trSettings.stampMode = 0;
        trSettings.stampEvery = 1;
    });
    trSetAllLevels(0);
    TrContext* c = trThread.context;
    if (!c) return;
    c->capacity = 0;
    c->atLineStart = 1;
    // Drops any buffered text that was not flushed before. The file, the path and everStarted are
    // kept, and TrConfig relies on the last when it reconfigures.
    c->used = 0;
    c->crtFlag = 0;
    c->stampCountdown = 1;
    c->debugWin = 0;
    c->environmentStarted = 0;
    c->levelsByName = 0;
}

void TrConfig(int reconfigure) {
    TrContext* c = trThread.context;
    if (!c) return;
    // Levels are worked out in this copy and take effect together near the end.
    int levels[TR_AREA_COUNT];
    memcpy(levels, trThread.levels, sizeof levels);

    const char* path = getConfigString(traceKey("path").c_str());
    const bool pathSet = path && *path;
    // On a reconfiguration the path waits for TrSetPath below, after the new settings are in
    // place.
    if (pathSet && !reconfigure) {
        snprintf(c->path, sizeof c->path, "%s", path);
        snprintf(c->configuredPath, sizeof c->configuredPath, "%s", path);
    }
    c->crtFlag = getConfigBool(traceKey("crtFlag").c_str()) == 1;
    c->suppress = getConfigBool(traceKey("suppress").c_str()) == 1;
    c->debugWin = getConfigBool(traceKey("debugWin").c_str()) == 1;

    const int megabytes = getConfigInt(traceKey("maxFileSizeInMB").c_str());
    // 0 stands for no limit. A value of 80 is cut to 50 megabytes.
    c->maxFileSize = megabytes <= 0 ? 0 : uint64_t(clampInt(megabytes, 0, 50)) * kTrMegabyte;
    c->bytesWritten = 0;
    const int files = getConfigInt(traceKey("maxFilesPerVM").c_str());
    if (files <= 0) {
        c->maxFiles = 1;
        c->fileIndex = 1;
        c->wrapped = 0;
    } else {
        c->maxFiles = uint16_t(clampInt(files, 1, 20));
        // Rotation needs both several files and a size limit; only then does numbering start over
        // at 1.
        if (c->maxFiles > 1 && c->maxFileSize != 0) {
            c->fileIndex = 1;
            c->wrapped = 0;
        }
    }

    const int all = getConfigInt(traceKey("level.all").c_str());
    if (all != 0) {
        // A value outside 0 to 15 sets all levels to 0 instead of being clamped.
        for (int& l : levels) l = all >= 0 && all <= 15 ? all : 0;
    }
    for (const AreaKey& k : kAreaKeys) {
        const int v = getConfigInt((std::string(kLevelPrefix) + k.suffix).c_str());
        // An area's own key wins over level.all: with all at 5 and io at 9, io gets 9. A value of
        // 0 or one out of range leaves the 5.
        if (v != 0 && v >= 0 && v <= 15) levels[k.area] = v;
    }
    trSettings.includeLevels = getConfigBool(traceKey("includeLevels").c_str()) == 1;

    const char* stamp = getConfigString(traceKey("timestamp").c_str());
    if (stamp && *stamp) {
        const char first = stamp[0];
        // "Y" gives mode 1 and "H" mode 2, "100" gives mode 1 with a stamp every 100 lines, and a
        // word starting with N leaves the mode as it was.
        if (first != 'n' && first != 'N') trSettings.stampMode = 1;
        if (first == 'h' || first == 'H') trSettings.stampMode = 2;
        if (isdigit((unsigned char)first)) {
            const int every = atoi(stamp);
            trSettings.stampEvery = every <= 0 ? 1 : every;
            trSettings.stampMode = 1;
        }
    }
    // Saved before TrSyncStampMode can force mode 1, so that the configured mode can be restored
    // under rotation.
    c->stampModeOfThread = trSettings.stampMode;
    TrSyncStampMode();

    const int bufferSize = getConfigInt(traceKey("bufferSize").c_str());
    if (bufferSize >= kTrLineMax) {
        c->capacity = bufferSize;
    } else if (bufferSize != 0) {
        c->capacity = 0;
    }
    if (c->buffer == c->startupBuffer) {  // still starting: the capacity applies at opening
        c->savedCapacity = c->capacity;
        c->capacity = kTrLineMax;
    }
    // Must precede the block below, whose level dump prints trThread.levels.
    memcpy(trThread.levels, levels, sizeof levels);

    if (reconfigure && pathSet) {
        // TrReset stopped the environment; a running thread keeps tracing into its new path.
        if (c->everStarted && !c->terminated) c->environmentStarted = 1;
        TrSetPath(path);
        trEnvironmentBlock("Zemo Kernel User Thread");
    }
}

void TrSyncStampMode() {
    TrContext* c = trThread.context;
    if (!c || c->maxFileSize == 0) return;
    if (c->maxFiles > 1) {
        trSettings.stampMode = c->stampModeOfThread;
    } else if (trSettings.stampMode == 0) {
        // Only mode 0 is raised; a thread set to mode 2 keeps it.
        trSettings.stampMode = 1;
    }
}

int TrEnv(int, const char* title) {
    TrContext* c = trThread.context;
    if (!c) return 0;
    // Clears what an earlier trace on this context left behind, terminated above all, before
    // TrInit runs.
    c->closePending = 0;
    c->justOpened = 0;
    c->openFailed = 0;
    c->terminated = 0;
    c->environmentStarted = 1;
    c->everStarted = 1;
    if (TrInit(0)) trEnvironmentBlock(title ? title : "");
    return 0;
}

void TrTerm() {
    TrContext* c = trThread.context;
    if (!c) return;
    if (trThread.levels[TR_AREA_MISC] >= 1 && c->file) {
        // Read first, since the trace call may itself change errno.
        const int lastErrno = errno;
        trace(1, "TrTerm: trace terminated, last errno 0x%x\n", lastErrno);
        TrFlush(1);
        trCloseFile(c);
        c->path[0] = '\0';
        c->terminated = 1;
    }
    c->environmentStarted = 0;
    c->everStarted = 0;
    // The context lets go of the buffer before it is freed, so it never points to released memory.
    char* allocated = c->ownsBuffer ? c->buffer : nullptr;
    c->buffer = nullptr;
    c->bufferBytes = 0;
    c->ownsBuffer = 0;
    c->used = 0;
    if (allocated) xfree(allocated, __FILE__, __LINE__);
}

int errNumValid(int number) { return number >= 1 && number <= 999; }
