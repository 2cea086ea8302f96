// Function loading: how a session finds, checks, regenerates and loads the function it runs
// next, and the stack of saved function levels a linked function runs on.
//
// The road (inpfun for every function after the first, LDFLogonFun for the first):
//   LDFwrkspc -> LDFOpenFunctDef -> LDFCheckLink [-> LDFAskFunction] -> LDFvalfun
//   -> LDFLoadOrGen (options, generator version, regeneration) -> LDFLoadSpec (gtspec)
// Each step answers a load result:
//   | code | meaning                                                                     |
//   |------|-----------------------------------------------------------------------------|
//   | 0    | the step succeeded                                                          |
//   | 1    | the function is not in FUNCTDEF, or funp is the exit name                   |
//   | 2    | a function name has to be asked for                                         |
//   | 3    | the specification is not available and cannot be generated                 |
//   | 4    | retry: the function was replaced (security) or its specification failed     |
// A loop that ends with 1 ends the session with status 0, with 3 with status 1 (sysexit; in a
// session thread that is krnlClientExit's ThreadEndException).
//
// Generator versions. The kernel's generator is 8.0000000; the session's table
// (GlobalStructure::versions) maps a stored version (FUNCTDEF field 10, compared on two
// decimals) to the layout revision its genfile has: 8.0000000 -> 6, 7.0000000 and 6.0000000 ->
// 5, 5.5000 -> 4. A version the table does not hold, or a genfile that failed to read, is
// regenerated.
//
// Regeneration is exclusive: FUNCTDEF is read again with the record lock, held until the
// generator has rewritten the record (the genfile compression takes the same lock). A session
// that finds the function current under the lock (another generated it meanwhile) loads it
// without generating. A third failed load or generation in a row of one name ends the loop
// with result 3, so a function that can never load does not spin.
//
// Prompts and commands. The name prompt and the password prompt go through inprompt; an entry
// beginning with "!" at the name prompt runs the rest as an operating-system command with the
// rights of the service's account (sysfshel): a service should run under an account of its own.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct ZMStr;

// ---- load results ----------------------------------------------------------------------------
enum : int { LDF_OK = 0, LDF_NOT_FOUND = 1, LDF_ASK = 2, LDF_NO_SPEC = 3, LDF_RETRY = 4 };

// ---- the load loops ---------------------------------------------------------------------------
// Loads the function named by funp (@FUNCT). Answers 0 when it is loaded; else the session ends.
int inpfun();
// The same for the first function of a session ("LOGON", or the batch-queue reader).
int LDFLogonFun();

// ---- steps ------------------------------------------------------------------------------------
// Resets the level's work space: file count 39 with 49 FCB offset entries reserved (the next
// accessor takes file 40), the work area behind the loaded specification with 176, 352 and 40
// bytes carved from it, no current LS, and the first free variable number behind the system
// variables.
void LDFwrkspc();
// Opens FUNCTDEF as file 1 of the level; -1 when the session's error flag is set, else 0.
int LDFOpenFunctDef();
// Reads the current file's record by its key; 1 when found without error, else 0.
int LDFReadRecord();
int LDFReadTaskDefRecord();
// Makes `file` current (and the level's file count that number), keys it with `name` and reads
// it: 1 found, 0 not.
int LDFReadFunctDef(const ZMStr* name, int file);
// Applies the function's options and regenerates its specification when needed; a load result.
int LDFLoadOrGen(int file);
// Applies the FUNCTDEF options (current file); 0, or 2 after error 741.
int LDFSetFunctOpts();
// -1, 0 or 1: the stored version against 8.0000000, both rounded to two decimals.
int LDFCmpGenVer(double stored);
// The revision of the first table row equal to the stored version on two decimals; 0 for none.
int LDFGenRevision(double stored);
// Sets fnspec().rev_no from the version (0 after a failed genfile read).
void LDFReadGenRev(double stored);
// Loads the specification: revision 4 through gtspec55, others through gtspecProf. 4 when the
// session's error flag is set afterwards, else 0.
int LDFLoadSpec();
// Closes GENFILE and GENFILEN.
void LDFCloseGenfiles();

// ---- validation -------------------------------------------------------------------------------
int LDFvalfun(const ZMStr* name, int file, bool interactive);
// Reads type, menu definition and menu entries of the current FUNCTDEF record; 1 when the type
// field holds two characters, else 0.
int LDFLoadFDef(int file);
int LDFCheckLink();
// 1 when @XFUNCT is set and equals `name` (which then becomes the exit name), else 2.
int LDFIsExitFunction(ZMStr* name);
int LDFAskFunction(int file);
// 1 when `name` equals @XFUNCT (when set) or @DFUNCT (it becomes the exit name), else 2.
int LDFCheckExit(ZMStr* name);
void LDFShowFunction(const ZMStr* name, int mode);
void LDFSetTitle(const ZMStr* name, const ZMStr* description);
void LDFSecurityCheck(int file);
void LDFRefuseFunction(int file);
// Copies the pending link function into funp and funp into cfunp; the link is no longer pending.
void LDFSetLinkFun();

// ---- the function-level stack ----------------------------------------------------------------
void LDFFunctionPush();
void LDFFunctionPop();
void LDFSaveFnl();
// Runs the current function as a linked function: an emptied stack, a key change for the
// toolbar model, then push, the exec hook (fncall.h), pop. Bit 100 (logged on) of the level
// that ran survives the pop; every other bit is the pushed image's. Answers the hook's result.
int LDFProcLinkedFun();

// ---- binding references ----------------------------------------------------------------------
// One node of a function's binding list: kind 10 is a variable reference whose stored value is
// a generated position; `value` receives what the loaders store.
struct BindingNode {
    int32_t kind = 0;
    uint32_t stored = 0;
    uint32_t value = 0;
    BindingNode* next = nullptr;
};
void resolveBindingRefs(BindingNode* list);

// ---- the session's load state ----------------------------------------------------------------
struct MenuEntry {
    std::string name;    // field 181 + k
    char option = ' ';   // field 217 + k, when set and allowed
    std::string number;  // field 237 + k, four digits
    std::string text;    // field 227 + k
};

struct LoadState {
    std::string exitName;            // funp equal to it ends the session
    std::string linkName;            // the link function (LDFSetLinkFun)
    bool linkPending = false;
    bool startedWithLink = false;    // the session started with a link function
    bool replacedPending = false;    // a replaced (refused) function is being loaded
    bool refused = false;            // the last validation refused the function
    bool inExit = false;             // the level is in the middle of an exit
    bool queueSpec = false;          // the specification to load is the queue writer's
    std::string queueName;           // field 194 when field 193 is "M"
    bool functionLoaded = false;
    bool menuOptionsAllowed = true;  // the session allows menu option characters
    bool suppressMessages = false;   // no generation message
    bool securityKeysRequired = false;
    std::string reservedSecurityKey = "********";
    // from the definition
    bool pageSettings = false;
    bool menu = false;
    char menuKind = ' ';
    std::string menuLayout;
    char menuOption = ' ';
    MenuEntry menuEntries[10];
    // report options
    int reportOptions = 0;
    int pageWidth = 0, pageLength = 0;
    bool topOfForm = false;
    char reportChars[2] = {' ', ' '};
    bool yesNoOption = false;        // field 155
    std::string title;               // the window title
    std::string description;         // kept for the status output without a GUI client
    double storedVersion = 0;        // the generator version as the loaders read it
    // consecutive failures of one name
    std::string failName;
    int failCount = 0;
    // the work space
    int scratchNumber = 0;
    bool optionsSet = false;         // the definition's options were applied for this load
    int displayCode = 0;             // 0xFE00 while a function is being loaded
    int stackTop = -1;               // the index of the last image pushed
    char* scratch176 = nullptr;
    char* scratch352 = nullptr;
    char* scratch40 = nullptr;
};
// The calling session's state (made with the session, reset for a new global structure).
LoadState& loadState();

// ---- neighbours --------------------------------------------------------------------------------
// The services of other layers that loading calls. Null members take the stand-ins:
//   generate: sets the error flag (no generator yet);
//   gtspec55: marks the genfile unreadable (failed-read and error flags), so it is regenerated;
//   prompt: a scripted answer (scriptPrompt), else the field input's message-line prompt
//     (inprompt), a password read as secret input; in a GUI session (until the prompt hints
//     come) the name prompt waits alertably, calling intchk each second, and the password
//     prompt answers as interrupted;
//   reportDevice: the report device's repTakeDefinition (report_device.h); reportDeviceOpen:
//     whether the session's report device is open (repIsOpen);
//   clearScreen: the screen cleared (clrcrt, screen_output.h);
//   removeQueueEntry, keyChange: record their call.
struct LoadNeighbours {
    void (*generate)() = nullptr;
    void (*gtspec55)(int loadType) = nullptr;
    // Answers the entry's length, or -1 when interrupted. `password` hides the entry.
    int (*prompt)(const char* text, char* out, int capacity, bool password) = nullptr;
    int (*reportDevice)(const std::string& settings1, const std::string& settings2) = nullptr;
    bool (*reportDeviceOpen)() = nullptr;
    void (*clearScreen)() = nullptr;
    void (*removeQueueEntry)() = nullptr;
};
LoadNeighbours setLoadNeighbours(const LoadNeighbours& table);
const LoadNeighbours& loadNeighbours();

// The stand-ins' records (per thread) and the prompt script.
struct PromptAnswer {
    bool interrupted = false;
    std::string text;
};
void scriptPrompt(const std::vector<PromptAnswer>& answers);
std::vector<std::string>& loadStandinLog();

// The generator of the kernel (genspc): the installed neighbour.
void genspc();
void gtspec55(int loadType);
// The operating-system commands of the function prompt's "!" entries are the session's
// (sysfshel, kernel/srck/context/upcalls.h).
