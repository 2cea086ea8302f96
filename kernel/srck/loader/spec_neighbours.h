// The loader's neighbours: the entries of the other loaders (files, logical screens, fields,
// control blocks, formats, properties, logic), of the string tables, the toolbar and menu
// model, the SQL layer, the profiler and the GUI layers that a load calls.
//
// Every entry is reached through one per-process table. Until an owner installs its own entry,
// a stand-in serves it and records its call in the thread's stand-in log:
//   - the string tables and the tag names are the real ones (gen_strtab.h, gen_tags.h);
//   - the stream readers read exactly their owner's layout: tmModifyWithGenRcds four groups of
//     length-prefixed records, each ended by 0xFFFF, answering 0;
//   - the LS records, field specifications, control-block memory, field preparation, setcba
//     and the tag index below revision 4 are the real ones (spec_ls.h);
//   - the formats, the GUI object numbers, the object properties, 'Y', 'Z' and 'O' are the
//     real ones (spec_formats.h); the OpenAjax events ('X') succeed when their chain is absent
//     and fail when it is there;
//   - fileAccess is the file loader's own (spec_files.h), not a stand-in;
//   - getlgc is the logic loader's own (fnspec.h), not a stand-in;
//   - qgGnLdFunc is the generated-SQL layer's (spec_sql.h), for every function whose
//     specification uses SQL (fnopt1 bit 0 or 1), screen functions included;
//   - the profiler hooks, the memory statistics events, the GUI header groups and the debugger
//     do nothing.
// Results: 0 success, -1 failure (the caller fails the load), unless said otherwise.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "kernel/srck/loader/prp_loader.h"

struct SpecLoaderNeighbours {
    // the profiler (gtspecProf)
    bool (*profFileOpen)() = nullptr;
    bool (*profListedFunction)(const char* name) = nullptr;  // a tool or listed function
    void (*profSetHooks)(bool on) = nullptr;
    void (*profClearToolFlags)() = nullptr;
    void (*profLoadBegin)(const char* name) = nullptr;
    void (*profLoadEnd)(const char* name) = nullptr;
    // memory statistics (7 function entry, 9 function load) and the GUI header groups
    void (*memStatEvent)(int event) = nullptr;
    void (*guiClearHeaderGroups)() = nullptr;
    // binding and XML-tag record; function-level properties (object kind 8)
    void (*bindingInit)() = nullptr;
    // the object (its block, null for the function and an LS), its reference, kind code and tag
    int (*loadProperty)(PRP_CB* object, ObjRef ref, int objectKind, int tag) = nullptr;
    // string tables: the object of revision 4 and above; the builder below revision 4
    int (*strTabRead)() = nullptr;
    void (*strTabBuilderCreate)() = nullptr;
    int32_t (*strTabAdd)(const char* text, int length) = nullptr;  // the text's handle
    void (*strTabBuilderFinish)() = nullptr;
    void (*resolveBindingRefs)() = nullptr;
    // 'Y', 'Z' and 'O'
    int (*loadMFCAndNumericProperties)() = nullptr;
    int (*loadSSOTagnameAndPos)() = nullptr;
    int (*loadSSO)() = nullptr;
    int (*loadOpenAjaxEvents)() = nullptr;
    // the 'D' stream: one LS with its files, fields lists, keys and report controls
    int (*loadLs)(int ls) = nullptr;
    int (*allocControlBlocks)() = nullptr;
    int (*loadFieldSpecs)() = nullptr;
    int (*tmModifyWithGenRcds)() = nullptr;  // -1 rejects the records
    int (*tmRegisterCheck)(const char* name, int32_t gendate, int32_t gentime) = nullptr;
    int (*getlgc)() = nullptr;
    int (*qgGnLdFunc)(const char* name, int32_t gendate, int32_t gentime) = nullptr;
    int (*loadFormat)(unsigned char* reportArea, const uint8_t* options) = nullptr;
    void (*numberGuiObjects)() = nullptr;
    int (*tagLoadNames)() = nullptr;
    int (*sendClientExecutes)() = nullptr;  // non-zero: a queued request failed (reported)
    void (*persistentObjects)() = nullptr;
    void (*markTagIndex)() = nullptr;
    // finishing: file access from SECURITY, field preparation, setcba, the debugger's tables,
    // the toolbar and menu model to the client
    void (*fileAccess)(int file) = nullptr;
    int (*prepareFields)() = nullptr;  // answers the run-time object slots needed
    void (*setcba)() = nullptr;
    void (*markCommitRelevant)() = nullptr;
    void (*debuggerTables)() = nullptr;
    void (*sendToolbarModel)() = nullptr;
};

// Installs `table`; null members take the stand-in. Returns the table that was installed.
SpecLoaderNeighbours setSpecLoaderNeighbours(const SpecLoaderNeighbours& table);
// The installed table with every member filled.
const SpecLoaderNeighbours& specLoaderNeighbours();

// The calls the stand-ins received on this thread, by name (e.g. "loadLs 1", "qgGnLdFunc").
std::vector<std::string>& specStandinLog();
