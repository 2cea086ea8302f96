// The built-ins that steer the running function: cycle and selection requests, field moves and
// LS calls, commit points, screen attributes and paging limits, function-key texts, messages,
// operating-system commands, bus task ends and alternate file definitions. Their results go to
// @NACC (rsltnum) or @SACC (rsltstr).
//
// What they need of the floors above reaches them through lgcBuiltinLinks: each entry starts
// as the owner's routine, reached by its name, where the owner exists, and as a recorder of
// the interpreter's seam record otherwise; tests replace entries and put them back.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct ZMStr;

// A tag of the function's tag table: its id, object number (0 none), row and kind.
struct LgcTag {
    int id = 0, item = 0, row = 0, kind = 0;
};

struct LgcBuiltinLinks {
    // FLD's walk: makes field n current (its flag bytes become switch bits 400 to 447), whether
    // the current field lists embedded LSs, the step over their fields, clearing fields a..b,
    // and preparing the following fields for input again.
    void (*selectField)(int field);
    int (*hasEmbedded)();
    void (*skipEmbedded)();
    void (*clearFields)(int first, int last);
    void (*prepareFollowing)();
    // LSCALL: calls LS n (type 1 a call, 2 the next embedded LS); whether LS n is flagged as
    // embedded in the function's LS table.
    void (*lscall)(int ls, int type);
    bool (*lsEmbedded)(int ls);
    // PAGE_BREAK during a report: the page ends with carry.
    void (*reportPageBreak)(int carry);
    // The page limit of a paging LS whose records the cycle holds (the level's srtcnt: the
    // paging reads find records 1 to srtcnt).
    void (*setPageLimit)(int limit);
    // What no owner serves yet (recorded): the level's current attribute, the level's line
    // count, the current window's persistence count, a user function key's caption or usage
    // text (null: none), the GUI property of the "APPLICATION" object, the help-file hint and the
    // client-execute hint.
    void (*setAttribute)(int attribute);
    void (*setLineCount)(int count);
    void (*setWindowPersistence)(int count);
    const char* (*keyText)(int key, bool usage);
    void (*setApplicationProperty)(int property, int value);
    void (*helpFileHint)(const char* name, int length);
    void (*clientExecuteHint)(const char* command, int length);
    // The session's cancel-add indicator.
    void (*setCancelAdd)(int value);
    // WIDGET_MANIPULATE: the function's tag of that name (false when absent or without a tag
    // table: the session binds the loader's lookup), a field's enable state, the widget hint.
    bool (*findTag)(const char* name, LgcTag* tag);
    void (*setFieldEnable)(const LgcTag& tag, int enable);
    void (*widgetHint)(int object, int value, char attribute, int rowOffset);
    // DDE through the GUI client (recorded until the client's hints serve them): the execute
    // hint; the poke (request false) or request hint with item and value pairs, a request's
    // replies going to *replies (one per item) and its status answered; the client's last
    // DDE error, its text to *text.
    void (*ddeExecute)(const std::string& service, const std::string& topic, const std::string& command);
    int (*ddeExchange)(bool request, const std::string& service, const std::string& topic,
                       const std::vector<std::string>& items, const std::vector<std::string>& values,
                       std::vector<std::string>* replies);
    int (*ddeLastError)(std::string* text);
    // LOAD_BLOB (store false) and STORE_BLOB: the BLOB variable's value and the client file.
    int (*blobFile)(bool store, unsigned char* blob, const std::string& file);
    // GLOBAL_LSCALL: the GUI expander state saved (true) and restored around the call, the call
    // (fncall) and the exit code of the level that ended last.
    void (*guiExpanderState)(bool save);
    int (*callFunction)(const ZMStr* name, int type);
    int (*endedExitCode)();
    // SET_RPTOPT: the report device record for the next report device open (texts null when
    // absent).
    void (*setReportDevice)(const char* name, int length, int option, const char* text3, const char* text4);
    // WINLOCATE and WINSIZE: the window of LS n moved or sized (0), or its place or size given
    // back (1); -1 for an LS without one.
    int (*windowLocate)(int ls, int row, int column, int* outRow, int* outColumn);
    int (*windowSize)(int ls, int rows, int columns, int* outRows, int* outColumns);
    // PAGESIZE: LS n's paging area set to rows and columns from its top left corner, or its
    // rows and columns given back (false: none); the paging area's own routines.
    void (*setPagingArea)(int ls, int rows, int columns);
    bool (*pagingArea)(int ls, int* rows, int* columns);
};
LgcBuiltinLinks& lgcBuiltinLinks();
// The links as they start (the owners and the recorders).
LgcBuiltinLinks lgcDefaultBuiltinLinks();
// The entries of the client built-ins (lgc_client_builtins.cpp) as they start.
void lgcDefaultClientLinks(LgcBuiltinLinks& links);

// MSG (13), GMSG (62) and UMSG (22) go through replaceable hooks: by default the message
// routines; process monitoring installs wrappers. `inserts` is null-terminated.
struct LgcMessageHooks {
    void (*msg)(int number, const ZMStr* const* inserts);
    void (*gmsg)(const ZMStr* message, const ZMStr* const* inserts);
    void (*umsg)(const ZMStr* text, int number, const ZMStr* const* inserts);
};
LgcMessageHooks& lgcMessageHooks();
LgcMessageHooks lgcDefaultMessageHooks();

// The handlers (kernel/srck/logic/lgc_seams.cpp installs them as the table's defaults).
void lgcCycleBuiltin(int code);
void lgcScreenBuiltin(int code);
void lgcCommandBuiltin(int code);
void lgcClientBuiltin(int code);
void lgcAliasBuiltin(int code);
void lgcSelectionBuiltin(int code);
// The codes each serves, ended by -1.
extern const int16_t lgcCycleBuiltinCodes[];
extern const int16_t lgcScreenBuiltinCodes[];
extern const int16_t lgcCommandBuiltinCodes[];
extern const int16_t lgcClientBuiltinCodes[];
extern const int16_t lgcAliasBuiltinCodes[];
extern const int16_t lgcSelectionBuiltinCodes[];
// ENABLE and DISABLE of bit 105 also set the "APPLICATION" object's GUI property 38 (0 on
// ENABLE, 1 on DISABLE) when GUI hints are on.
void lgcInterruptBitChanged(bool enabled);

// ALIAS: every file of the function named `name` takes `alias` as its path, as do its twin and
// its linked FCB; each is marked as named by its path (and, with `resolve`, for the name
// resolution when attached), disconnected with its twin and linked FCB, and cleared when its
// second access code is 'Y'.
// Answers the number of files of that name.
int lgcAliasFile(const std::string& name, const std::string& alias, bool resolve);
