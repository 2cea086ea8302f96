// The function specification loader: `gtspec` turns the generated specification of the current
// function (the genfile record streams, gfs_stream.h) into the running level's loaded
// specification, `fnspec`: the spec header below, the spec area at the head of the level's
// memory block, the element storage in the data area and the call interface.
//
// fnl takes these header values too: nfiles (filcnt), initlogic (fnPreLgc), entrylogic
// (fnAuxLgc), exitlogic (fnPostLgc), spcsiz, lgcbeg, lgcoffs and nlgc, parmlist (the call
// interface) and calltab (the global-function table).
//
// The spec header (FnSpec) is per thread and belongs to the running level: function calling
// keeps the caller's while a called level runs and puts it back when the call ends (a trivially
// copyable struct, copied whole; specLevelSuspend below). The load reads it and fills it; every reader after the load (function
// execution, the cycle runtime, the interpreter, the screens) reads it through fnspec().
//
// The spec area (from specbeg, 8-aligned; it must end below the data area, datap):
//   | # | table                 | size                                        | base member   |
//   |---|-----------------------|---------------------------------------------|---------------|
//   | 1 | global capacities     | resvsiz bytes, rounded up to even           | resvtab       |
//   | 2 | LS table              | nls + 1 16-bit entries (entry 0 rptStrCap)  | lstab         |
//   | 3 | string tables         | strtabsz bytes, rounded up to even          | strtab        |
//   | 4 | format table          | nfmt 16-bit entries, 1-based                | fmttab        |
//   | 5 | gap to 8              |                                             |               |
//   | 6 | LS control blocks     | 352 bytes each with their variable parts    | (LS loader)   |
//   | 7 | gap to 8              |                                             |               |
//   | 8 | field specifications  | nflds entries of 176 bytes                  | fldspecs      |
//   | 9 | logic offset table    | nlgc 32-bit entries, 4-aligned              | fnl.lgcoffs   |
//   |10 | call interface        | 2 x parmsz 32-bit entries, 4-aligned        | parmtab       |
//   |11 | global functions      | nglfun + glfunsz 32-bit entries, 8-aligned  | glfuntab      |
// The 16-bit tables are addressed 1-based: their base member points at entry 0.
//
// The 'A' stream header (big-endian; a = 34, or 33 below revision 4):
//   | offset | size | field                                                              |
//   |--------|------|--------------------------------------------------------------------|
//   | 0      | 8    | generator version text (not interpreted)                           |
//   | 8      | 8    | generation date YYYYMMDD                                           |
//   | 16     | 6    | generation time HHMMSS                                             |
//   | 22     | 2    | filler                                                             |
//   | 24     | 2    | nelem                                                              |
//   | 26     | 4    | lgcsiz                                                             |
//   | 30     | 2    | lgcnamsz                                                           |
//   | 32     | 2/1  | nlgc (one byte below revision 4)                                   |
//   | a      | 1    | nflds                                                              |
//   | a+1    | 1    | filcnt                                                             |
//   | a+2    | 1    | nls                                                                |
//   | a+3    | 2    | fnAuxLgc: the function's entry logic number as the generator writes |
//   | a+5    | 2    | fnPostLgc                                                          |
//   | a+7    | 2    | fmtsiz                                                             |
//   | a+9    | 2    | resvsiz (revision 4 and above only)                                |
//   | b      | 2    | two format option bytes (revision 2+, extended-format flag only)   |
//   | then   | 1    | nfmt; 1 unused; rptStrCap; fnopt1; fnopt2                          |
//   | +5     | 2    | parmsz; then nglfun (2), glfunsz (2)                               |
//   | then   | 4    | below revision 4 only: skipped                                     |
//   | then   | 2+2  | revision 2 and above: rbinfo_size, tagname_sz                      |
//   | then   | 2    | fnmenu_funct_flags                                                 |
//   | then   | 2    | strtabsz                                                           |
//   | then   | nls  | a byte per LS; strtabsz bytes of string tables; a byte per format  |
//   | then   |      | revision 4 and above: the function-level properties                 |
// The stream goes on with the element descriptors, the initial values, the global values, the
// string table object (revision 4 and above), the data items and the LS cross-reference.
//
// The position table: 32-bit displacements (16-bit words from datap) indexed by generated
// position, entry 1 at postab[0]. It lives on the function stack during the load; entries 1 to
// nselem are the system variables' offsets (fnl.sysvartab), nselem + 1 onward the function's own
// elements in element order. Without a debugger it is dropped (null) at the end of the load; with
// one attached (ThreadContext::debuggerAttached) a completed load keeps it, valid until the
// function stack is next used.
//
// Element storage. alcb opens VARDEF as the file after the function's own ones, which lays its
// 11 field variables (408 bytes) at the data area's free pointer (repo_files.h: alcfi); the
// function's elements follow at nextap as that leaves it, one slot each in element order: a
// string of capacity c is 4 + c bytes rounded up to even (c up to 250; above, the 24-byte long
// form on an 8-byte boundary), a double-byte string and a number as varslots.h lays them down
// (numbers of at most 22 digits), a long value an 8-byte descriptor (initBlobHdr), other kinds
// nothing (displacement 0). The global values' slots follow the elements. Descriptor bit 11 sets
// bit 0x80 of a slot's second header byte; an initial value sets 0x20 of the first and 0x48 of
// the second, a global value 0x20 and 0x40. Below revision 4 the header has no resvsiz: the
// global-capacity table gets one byte per element.
#pragma once

#include <stdint.h>

#include <string>
#include <type_traits>

struct ZMStr;

struct XmlAttrRec;

// ---- the spec header -------------------------------------------------------------------------
struct FnSpec {
    // set by function loading before the load
    int32_t rev_no = 0;        // genfile revision: 1 to 3 and 5 to 7 here (4 is the older loader)
    bool nonScreen = false;    // kinds "R", "U" and "D"
    bool noFields = false;     // kind "U": an update function (no fields, formats, properties)
    bool extFormat = false;    // kind "D": the extended-format flag
    bool recordSizes = false;  // "sexef": write memsize and spcsiz back to FUNCTDEF
    bool altDefs = false;      // the level has alternate definitions active
    bool codeSetFlag = false;  // below revision 2: files without a code-set byte take 19, else 99
    bool joinsPendingCommit = false;  // with a commit pending, its LSs keep no commit-interval chain
    // the header, as read
    int32_t gendate = 0;  // YYYYMMDD
    int32_t gentime = 0;  // HHMMSS
    int32_t nselem = 0;   // system elements (the 106 system variables)
    int32_t nelem = 0;    // the function's own elements
    int32_t lgcsiz = 0;
    uint16_t lgcnamsz = 0;
    uint16_t nlgc = 0;
    uint8_t nflds = 0;
    uint8_t filcnt = 0;
    uint8_t nls = 0;
    uint16_t fnPreLgc = 0;  // always 0 in this layout
    uint16_t fnAuxLgc = 0;  // the entry logic number (the word at a+3)
    uint16_t fnPostLgc = 0;
    uint16_t fmtsiz = 0;
    uint16_t resvsiz = 0;
    uint8_t fmtopt[2] = {};  // the two format option bytes (extended format, revision 2+)
    uint8_t nfmt = 0;
    uint8_t rptStrCap = 0;
    uint8_t fnopt1 = 0;
    uint8_t fnopt2 = 0;
    uint8_t fnkindopt = 0;   // the function-kind option byte: bit 7 the field-list flag
    uint16_t parmsz = 0;     // twice the stored value
    uint16_t nglfun = 0;
    uint16_t glfunsz = 0;
    uint16_t rbinfo_size = 0;
    uint16_t tagname_sz = 0;
    uint32_t fnmenu_funct_flags = 0;
    char fnmenu_type = ' ';        // "I" (0x80), "N" (0x40), else as it was
    bool toolbarButtons = false;   // 0x20
    bool toolbarIcons = false;     // 0x10
    uint16_t strtabsz = 0;
    int32_t spcsiz = 0;   // 16-bit words of the spec area (estimate, then measured)
    int32_t memsize = 0;  // data and stack bytes in use (only when sizes are recorded)
    // the data items of the 'A' stream
    int32_t oaeCount = 0;   // OpenAjax events ('X')
    int32_t propCount = 0;  // MFC and numeric properties ('Y')
    int32_t objItemCapacity = 0;  // the session's object item table holds at least this many
    // the spec area and its tables (see above)
    char* specbeg = nullptr;     // start of the spec area
    char* specalcp = nullptr;    // the spec allocation point
    char* speclsbeg = nullptr;   // behind tables 1 to 5 (where the LS blocks go)
    unsigned char* resvtab = nullptr;
    unsigned char* resvnext = nullptr;  // the next global-capacity byte
    uint16_t* lstab = nullptr;
    unsigned char* strtab = nullptr;
    uint16_t* fmttab = nullptr;
    unsigned char* fldspecs = nullptr;
    uint32_t* parmtab = nullptr;   // entry 0 the parameter count
    uint32_t* glfuntab = nullptr;  // entries 1 to nglfun index the rest
    // the position table (entry n at postab[n - 1]) and its write pointer during alcb
    int32_t* postab = nullptr;
    int32_t* posnext = nullptr;
    // the separately allocated blocks, kept across loads of the level (owned, base heap)
    unsigned char* lgcblk = nullptr;  // the logic block (fnl.lgcbeg points here)
    int32_t lgcblkSize = 0;
    unsigned char* fmtarea = nullptr;  // the report format area (non-screen functions)
    int32_t fmtareaSize = 0;
    // the first load's report baseline (non-screen, not update)
    bool baselineSet = false;
    char* baseBlock = nullptr;
    unsigned char* baseFmtArea = nullptr;
    uint16_t* baseFmttab = nullptr;
    char* baseData = nullptr;
    // the function's XML tag (its string handle and source kind) and attributes, as stored
    int32_t xmlTagName = 0;
    int32_t xmlTagSource = 8;
    XmlAttrRec* xmlAttrs = nullptr;
};
static_assert(std::is_trivially_copyable_v<FnSpec>, "saved and restored with the level");

// The running level's spec header (per thread).
FnSpec& fnspec();

// The report's top function is the baseline the loader recorded (the first report function it
// loaded while none was recorded): true when the running level is that function.
bool specIsReportTop();
// Forgets the recorded top function; a later report function load records itself.
void specClearReportTop();

// ---- levels under a call --------------------------------------------------------------------
// A loaded specification belongs to its level while a called level runs. Function calling keeps
// the caller's with specLevelSuspend (level `level`, data area `datap`) before the called
// function's load: the spec header and the format bookkeeping are kept, and the called level
// starts with no logic block and no report format area of its own, so that its load allocates
// them and leaves the caller's as they were. specLevelResume, when the called level ends, frees
// the called level's blocks and puts the caller's state back. The session's release frees the
// blocks of every level.
struct FormatState;
// `function` names the suspended level's function: the level images share one name string, which
// the called level takes over.
void specLevelSuspend(int level, char* datap, const ZMStr* function = nullptr);
void specLevelResume();
// Whether one of the levels suspended under a call runs function `name` (without trailing
// blanks): the name as it was when its level was suspended.
bool specLevelSuspendedRuns(const std::string& name);
// The recorded report top function while it is suspended below the running level: its level,
// data area, spec header and format bookkeeping (valid until its level runs again). False when
// no top function is recorded, the running level is it, or it is not among the suspended levels.
struct SuspendedSpec {
    int level = -1;
    char* datap = nullptr;
    const FnSpec* spec = nullptr;
    const FormatState* formats = nullptr;
};
bool specReportTopSuspended(SuspendedSpec* out);

// Presence of the optional record kinds, each preset to 1 (present) by the caller.
struct ARecPresence {
    int y = 1;  // 'Y': MFC and numeric properties
    int z = 1;  // 'Z': sign-on tag names and positions
    int o = 1;  // 'O': sign-on objects
};

// ---- the loader -----------------------------------------------------------------------------
// Loads the current function with the profiler's hooks around it; "@DXRLINK" loads with the
// hooks off. nLoadType 0: a load by function loading; 1: a called function's load.
void gtspecProf(int nLoadType);
// Loads the current function (cfunp) of the running level. No result: a failed load leaves the
// load-error flag (the level's error flag, switch bit 96: errorFlag()) set with its error
// reported, `sp` as it was at entry and the files this load opened closed. A damaged genfile
// also sets GlobalStructure::genfileReadFailed, so function loading regenerates it once. An FCB
// table that grew restarts the load; an abort raised inside the load (errors 0 and 903 of alcb)
// is caught here and ends the load as failed.
void gtspec(int nLoadType);
// True when the last load failed (the load-error flag).
bool fnspecLoadFailed();

// Element storage, initial values and global values from the open 'A' stream. Returns on
// success; a failure (error 0, 903) resets nextap behind the system variables, reports the error
// and throws LevelJump{kAbort}.
void alcb();
// The trailing data items of the 'A' stream into the level and `presence`. Does nothing when the
// load-error flag is set; a stream that ends inside the items is not an error.
void ReadARecData(ARecPresence* presence);
// The LS cross-reference: 2 x nls bytes into entries 1 to nls of the LS table, only when all of
// them could be read.
void readLsCrossRef();

// ---- positions ------------------------------------------------------------------------------
// The generated-position scheme: 1 to posBase ordinary, posBase + 1 to posSubsBase an argument,
// above posSubsBase subscripted (the rest is an ordinary or argument position).
int32_t posBase(int32_t rev_no);      // 8100 below revision 6, 10100 from 6 on
int32_t posSubsBase(int32_t rev_no);  // 10000 below revision 6, 12000 from 6 on
// The renumbered position for the current function's revision (revisions 1 to 3 move positions
// above 96 up by 10).
int32_t mapGenPos(int32_t p);
// The fifteen system positions computed when read, by special index 0 to 14.
extern const int32_t specialSysPosTab[15];
// True, with the index, when p is not above the revision's threshold and is in the table.
bool isSpecialSysPos(int32_t p, int* index);
// The 32-bit operand reference of one generated position of the current function (bit 31 set:
// special index, argument nselem + k, subscripted argument nselem + 200 + k, or a subscripted
// element's first value word). A subscripted own element's word at y - 4 is converted once per
// load.
uint32_t getDispFromGenPos(int32_t p);
// The position table's entry of position `pos`; 0 (traced) beyond nselem + nelem.
int32_t GetDispFromPos(int32_t pos);
// Translates a position chain (bit 31: another word follows; 0x80000000 ends it) from `src` to
// `dst`; answers the last word written.
uint32_t GetDispList(const uint32_t* src, uint32_t* dst);

// ---- logic ----------------------------------------------------------------------------------
// The logic area and the offset table are laid out as kernel/srck/logic/lgcformat.h shows. Both
// loaders read from the open 'D' stream behind the toolbar records, fill the offset table
// (fnl.lgcoffs, 0 for a block without code), the code, the name table and the names in lgcbeg,
// and move the spec allocation point past the offset table. They answer 0, or -1 with the
// load-error flag set; a damaged stream (block number outside 1 to nlgc, code or names beyond the
// logic area, a block above 32,767 bytes, a cut instruction, a block the interpreter's check
// refuses) also sets the failed-read flag (specDamaged).
// Converts the operand at `pc` of `code` in place, with its subscript chain: every 32-bit
// position becomes getDispFromGenPos of it. Answers the offset behind it, or -1 when the chain
// does not fit before `length`.
int fixpos(unsigned char* code, int pc, int length);
// The current layout: operands converted in place; an opcode 96 without an operand becomes 24.
int getlgc();
// Revision 4: 16-bit operands widened to 32 bits, code offsets moved by the bytes the widening
// inserts before their targets; the logic area grows by half when fewer than 16 bytes stay free.
int getlgc55();

// ---- reference lists of the 'D' stream ------------------------------------------------------
// Reads a reference list of `count` entries into `dst` (32-bit words; literals as a 16-bit
// length and their bytes padded to 4) and answers the word behind the trailer word, or null when
// the list would pass `limit` (the genfile is then marked damaged).
uint32_t* rdRefList(uint32_t* dst, int count, bool leadingWords, bool checkOwn, uint32_t* limit);
// Reads the call interface (parameter count, then its list) into the call-interface table.
void rdParmList();
// Reads the global-function table and moves the spec allocation point behind it.
void rdGlfunTab();
// A literal reference: below revision 4 a length byte and the text, added to the string-table
// builder (length 0 gives 0); from revision 4 on a 32-bit handle.
int32_t rdLitRef();

// ---- entries of neighbours built with the loader ---------------------------------------------
// Empties the level's argument stack: nextap = datap + datalen, rounded up to even.
void rstwrk();
// Writes a long-value descriptor at `position`: a flag byte with bit 2, a mark byte (128 when
// `mark`), a 16-bit zero, a zero byte and the kind byte; answers the position 8 bytes on.
unsigned char* initBlobHdr(int kind, int mark, unsigned char* position);

// The FUNCTDEF fields (1-based) into which a load that records its sizes writes them; function
// calling reads them back (fncall.cpp). Both are numbers in the repository's FUNCTDEF layout; the
// sizes-recorded field holds "Y". A field of another kind gets what fits its kind (traced).
inline constexpr int kFunctdefMemSize = 41;
inline constexpr int kFunctdefSpecSize = 48;
inline constexpr int kFunctdefSizesRecorded = 218;

// Marks the genfile of the current function as damaged: a trace line naming `what` (area 0),
// the load-error flag and the failed-read flag.
void specDamaged(const char* what);
