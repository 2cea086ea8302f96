// Stand-ins for the loader's neighbours until their owners install their own entries.
#include "kernel/srck/loader/spec_neighbours.h"

#include <mutex>

#include "kernel/base/thread_state.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/spec_files.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/loader/spec_sql.h"
#include "kernel/srck/loader/tag_table.h"
#include "kernel/srck/loader/upcalls.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// Builds the per-process table of function pointers through which a load reaches the other loaders
// and the GUI layers. standins() gives every member a default: either an owner's real function, a
// wrapper that forwards to one, or a small substitute. filled() puts those defaults into the null
// members of a table being installed, so a caller can use an entry without testing it. Calls
// passed to note() go into a log of the calling thread, while the table itself is shared by all
// threads.
thread_local std::vector<std::string> standinLog;

void note(const std::string& call) { standinLog.push_back(call); }

bool noProfile() { return false; }
bool notListed(const char*) { return false; }
void setHooks(bool on) { note(on ? "profSetHooks on" : "profSetHooks off"); }
void clearToolFlags() { note("profClearToolFlags"); }
void loadBegin(const char* name) { note(std::string("profLoadBegin ") + name); }
void loadEnd(const char* name) { note(std::string("profLoadEnd ") + name); }
void memStat(int event) { note("memStatEvent " + std::to_string(event)); }
void headerGroups() { note("guiClearHeaderGroups"); }
void bindingInit() { note("bindingInit"); }

int loadProperty(PRP_CB* object, ObjRef ref, int kind, int tag) {
    note("loadProperty " + std::to_string(kind));
    // The :: selects the global loader; this wrapper has the same name and parameters, so the
    // plain name would not single it out.
    return ::loadProperty(object, ref, kind, tag);
}

void resolveBindingRefs() { note("resolveBindingRefs"); }
// An optional chain's loader: it succeeds when the chain is absent (the failed open leaves no
// mark) and fails, with a trace line, when the genfile has one.
int optionalChain(const char* what, char type) {
    // Noted before the open, so the log shows the attempt even when the chain turns out to be
    // absent.
    note(what);
    GlobalStructure* gs = threadContext().pGS;
    // Both marks are saved before the open and put back if it fails. They are restored rather than
    // cleared, so an error that was already pending stays pending.
    const bool error = errorFlag();
    const int32_t readFailed = gs ? gs->genfileReadFailed : 0;
    if (GfsOpen(type, ' ', 'r') != 0) {
        setErrorFlag(error);
        if (gs) gs->genfileReadFailed = readFailed;
        return 0;
    }
    trace(TR_AREA_MISC * 16 + 1, "gtspec: %s: the genfile has '%c' records, no loader for them in this kernel\n",
          what, type);
    return -1;
}

int loadOae() { return optionalChain("loadOpenAjaxEvents", 'X'); }
// The LS, field and control-block loaders (spec_ls.cpp).
int loadLs(int ls) {
    note("loadLs " + std::to_string(ls));
    return loadLsRecord(ls);
}
int allocCbs() {
    note("allocControlBlocks");
    return allocControlBlocks();
}
int loadFields() {
    note("loadFieldSpecs " + std::to_string(fnspec().nflds));
    return loadFieldSpecs();
}

// Four groups of length-prefixed records, each ended by 0xFFFF.
int toolbar() {
    note("tmModifyWithGenRcds");
    // The records' contents are skipped, but all four groups must be consumed so that the stream
    // stands behind the last 0xFFFF for the next reader. A group holding one 3-byte record is the
    // word 3, three bytes, then 0xFFFF; an empty group is 0xFFFF alone.
    for (int group = 0; group < 4; ++group) {
        for (;;) {
            const uint16_t length = GfsGetWord();
            // Tested before the length is used: after a failed read the word means nothing, and
            // without this exit the inner loop might never meet its end mark.
            if (errorFlag()) return -1;
            if (length == 0xFFFF) break;
            GfsSkip(length);
        }
    }
    return 0;
}

int registerCheck(const char* name, int32_t, int32_t) {
    note(std::string("tmRegisterCheck ") + name);
    return 0;
}

// Only the name goes into the log; the generation date and time are passed on to specLoadSql.
int qgGnLdFunc(const char* name, int32_t gendate, int32_t gentime) {
    note(std::string("qgGnLdFunc ") + name);
    return specLoadSql(name, gendate, gentime);
}

// 0 reports that no queued request failed.
int clientExecutes() { return 0; }
void persistentObjects() { note("persistentObjects"); }
// One table entry covers two steps, the field tags and then the format tags; the log shows only
// the first name.
void tagIndexBelow4() {
    note("markTagIndex");
    markTagIndex();
    markFormatTags();
}
// The result is the number of run-time object slots, not a 0 or -1 status, so it is handed on
// unchanged. This wrapper leaves no log entry.
int prepare() { return prepareFields(); }
void controlBreaks() {
    note("setcba");
    setcba();
}
void commitRelevant() { comInitLs(); }
void debuggerTables() { note("debuggerTables"); }
void sendToolbar() { note("sendToolbarModel"); }

SpecLoaderNeighbours standins() {
    SpecLoaderNeighbours t;
    t.profFileOpen = noProfile;
    t.profListedFunction = notListed;
    t.profSetHooks = setHooks;
    t.profClearToolFlags = clearToolFlags;
    t.profLoadBegin = loadBegin;
    t.profLoadEnd = loadEnd;
    t.memStatEvent = memStat;
    t.guiClearHeaderGroups = headerGroups;
    t.bindingInit = bindingInit;
    // Without :: the name means the logging wrapper above; the entries written with :: go straight
    // to their owner and leave nothing in the log.
    t.loadProperty = loadProperty;
    t.strTabRead = strTabLoad;  // the string tables' own (gen_strtab.h)
    t.strTabBuilderCreate = strTabLoadBegin;
    t.strTabAdd = ::strTabAdd;
    t.strTabBuilderFinish = strTabLoadFinish;
    t.resolveBindingRefs = resolveBindingRefs;
    t.loadMFCAndNumericProperties = ::loadMFCAndNumericProperties;
    t.loadSSOTagnameAndPos = ::loadSSOTagnameAndPos;
    t.loadSSO = ::loadSSO;
    t.loadOpenAjaxEvents = loadOae;
    t.loadLs = loadLs;
    t.allocControlBlocks = allocCbs;
    t.loadFieldSpecs = loadFields;
    t.tmModifyWithGenRcds = toolbar;
    t.tmRegisterCheck = registerCheck;
    t.getlgc = ::getlgc;  // the logic loader's own (spec_logic.cpp)
    t.qgGnLdFunc = qgGnLdFunc;
    t.loadFormat = ::loadFormat;
    t.numberGuiObjects = ::numberGuiObjects;
    t.tagLoadNames = TAGLoadnames;  // the tag table's own (gen_tags.h)
    t.sendClientExecutes = clientExecutes;
    t.persistentObjects = persistentObjects;
    t.markTagIndex = tagIndexBelow4;
    t.fileAccess = ::fileAccess;  // the file loader's own (spec_files.h)
    t.prepareFields = prepare;
    t.setcba = controlBreaks;
    t.markCommitRelevant = commitRelevant;
    t.debuggerTables = debuggerTables;
    t.sendToolbarModel = sendToolbar;
    return t;
}

// T is deduced from both arguments, so a pair with different signatures does not compile. Members
// of the same type, such as loadFieldSpecs and getlgc, could still be mixed up unnoticed.
template <class T>
void fill(T& member, T fallback) {
    if (!member) member = fallback;
}

// Starts from the caller's table alone and keeps nothing of the installed one. To change a single
// entry, copy specLoaderNeighbours(), alter the copy and install that. A new member needs a line
// both here and in standins(), or it can stay null.
SpecLoaderNeighbours filled(const SpecLoaderNeighbours& in) {
    SpecLoaderNeighbours t = in;
    const SpecLoaderNeighbours d = standins();
    fill(t.profFileOpen, d.profFileOpen);
    fill(t.profListedFunction, d.profListedFunction);
    fill(t.profSetHooks, d.profSetHooks);
    fill(t.profClearToolFlags, d.profClearToolFlags);
    fill(t.profLoadBegin, d.profLoadBegin);
    fill(t.profLoadEnd, d.profLoadEnd);
    fill(t.memStatEvent, d.memStatEvent);
    fill(t.guiClearHeaderGroups, d.guiClearHeaderGroups);
    fill(t.bindingInit, d.bindingInit);
    fill(t.loadProperty, d.loadProperty);
    fill(t.strTabRead, d.strTabRead);
    fill(t.strTabBuilderCreate, d.strTabBuilderCreate);
    fill(t.strTabAdd, d.strTabAdd);
    fill(t.strTabBuilderFinish, d.strTabBuilderFinish);
    fill(t.resolveBindingRefs, d.resolveBindingRefs);
    fill(t.loadMFCAndNumericProperties, d.loadMFCAndNumericProperties);
    fill(t.loadSSOTagnameAndPos, d.loadSSOTagnameAndPos);
    fill(t.loadSSO, d.loadSSO);
    fill(t.loadOpenAjaxEvents, d.loadOpenAjaxEvents);
    fill(t.loadLs, d.loadLs);
    fill(t.allocControlBlocks, d.allocControlBlocks);
    fill(t.loadFieldSpecs, d.loadFieldSpecs);
    fill(t.tmModifyWithGenRcds, d.tmModifyWithGenRcds);
    fill(t.tmRegisterCheck, d.tmRegisterCheck);
    fill(t.getlgc, d.getlgc);
    fill(t.qgGnLdFunc, d.qgGnLdFunc);
    fill(t.loadFormat, d.loadFormat);
    fill(t.numberGuiObjects, d.numberGuiObjects);
    fill(t.tagLoadNames, d.tagLoadNames);
    fill(t.sendClientExecutes, d.sendClientExecutes);
    fill(t.persistentObjects, d.persistentObjects);
    fill(t.markTagIndex, d.markTagIndex);
    fill(t.fileAccess, d.fileAccess);
    fill(t.prepareFields, d.prepareFields);
    fill(t.setcba, d.setcba);
    fill(t.markCommitRelevant, d.markCommitRelevant);
    fill(t.debuggerTables, d.debuggerTables);
    fill(t.sendToolbarModel, d.sendToolbarModel);
    return t;
}

std::mutex tableLock;
SpecLoaderNeighbours& table() {
    // Built on the first call, so the table is ready even for a static initialiser in another
    // source file.
    static SpecLoaderNeighbours t = standins();
    return t;
}

}  // namespace

// The answer is a copy of the new, filled table, not of the one it replaces; a caller that wants
// to restore the old entries must copy them beforehand.
SpecLoaderNeighbours setSpecLoaderNeighbours(const SpecLoaderNeighbours& in) {
    std::lock_guard<std::mutex> guard(tableLock);
    table() = filled(in);
    return table();
}

// The reference is to the one static table, so a kept reference shows later installs too.
const SpecLoaderNeighbours& specLoaderNeighbours() { return table(); }

// The log is handed out for writing and nothing here empties it, so a caller that wants one load's
// calls clears it first.
std::vector<std::string>& specStandinLog() { return standinLog; }
