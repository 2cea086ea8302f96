// The function generator's driver (genspc.h).
#include "kernel/srck/generator/genspc.h"

#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <array>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/lookups.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/generator/gen_ls.h"
#include "kernel/srck/generator/gen_props.h"
#include "kernel/srck/generator/gen_tags.h"
#include "kernel/srck/generator/lgc_compile.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/generator/upcalls.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kTraceGen = 56;
// symDeclareSystemVariables must answer exactly this count or the generation ends. The same number
// is later passed as the first position of the function's own elements, so both uses move
// together.
constexpr int kSystemElements = 106;

// FUNCTDEF fields the generator reads and writes.
constexpr int kFdType = 1;
constexpr int kFdGenVersion = 10;
constexpr int kFdGenRevision = 26;
constexpr int kFdGenCode = 15;  // the two-character code a call finds the layout revision by
constexpr int kFdEntryLogic = 29;
constexpr int kFdExitLogic = 30;
constexpr int kFdHeaderCode1 = 42;
constexpr int kFdHeaderCode2 = 43;

// The state is reset when genspcRun starts, not when it ends, so the sizes and counts of the last
// generation stay readable on the same thread.
thread_local GenState tState;

// Appends the low 16 bits, high byte first: 300 (0x012C) becomes the bytes 01 2C.
void put16(std::string* out, int v) {
    out->push_back(char(uint8_t(v >> 8)));
    out->push_back(char(uint8_t(v)));
}

fnl& level() { return threadContext().pGS->fnl; }

// setfcb takes no argument, so curfil has to hold the number before the call.
void select(int file) {
    level().curfil = uint8_t(file);
    setfcb();
}

std::string rtrim(std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// The 38 files of a generation, in opening order, with their numbers.
struct GenFile {
    int number;
    char* (*open)(int);
};
// File 1 is not in the table because FUNCTDEF is expected to be open already. A number outside 2
// to 39 would not be reached by the closing loop at the end of genspcRun.
const GenFile kFiles[] = {
    {7, alcfiHDR},       {9, alcfiLOGIC},     {8, alcfiFLDSPEC},  {10, alcfiFVARDEF}, {11, alcfiHDRDEF},
    {12, alcfiGLFINTFS}, {13, alcfiGLFPARMS}, {14, alcfiLSFUN1},  {15, alcfiLSFUN2},  {16, alcfiMENUDEF},
    {17, alcfiRBHDR2},   {18, alcfiRBSPEC2},  {19, alcfiDBSLREF}, {20, alcfiLITERAL}, {21, alcfiOBJPROP},
    {26, alcfiXMLATTR},  {22, alcfiAXCTL},    {23, alcfiAXPME},   {24, alcfiAXPARM},  {25, alcfiAXEVTBL},
    {27, alcfiFNACTS},   {28, alcfiFNACOBJ},  {29, alcfiFNCBITM}, {30, alcfiFNCB},    {2, alcfiLSDEF},
    {3, alcfiFILESPEC},  {4, alcfiFILEHDR},   {5, alcfiFILEDEF},  {6, alcfiCBSPEC},   {31, alcfiSSOHDR},
    {32, alcfiSSOPM},    {33, alcfiSSOPARMS}, {34, alcfiSSOFUN},  {35, alcfiOBJINTFS}, {36, alcfiOBJPARM},
    {37, alcfiOAESFUN},  {38, alcfiOAESMAP},  {39, alcfiSOFTPROP},
};

// Opens file `file` as numbered and checks that it can be reached.
bool openFile(const GenFile& file) {
    if (!file.open(file.number) || !FILGetpFCB(file.number)) return false;
    select(file.number);
    // dioConnect works on the current file, hence the select before it. Its outcome is taken from
    // errflag.
    dioConnect();
    return !fileLayer().dio.errflag;
}


}  // namespace

int genClearChains() {
    GfsStream& s = threadContext().gfs;
    if (!s.buffer) return -1;
    const GfsFileAccess access = gfsFileAccess();
    // Connects only when the file has no descriptor yet; one that is already connected is used as
    // it is.
    if (s.file && s.file->isfd == -1 && access.connect(s.file) < 0) return -1;
    // The 32-byte owner starts two bytes into the stream buffer.
    return access.clear(s.file, reinterpret_cast<const char*>(s.buffer + 2), 32) < 0 ? -1 : 0;
}

namespace {

// An empty string counts as success without touching the stream, so callers need only test for a
// negative answer.
int putString(const std::string& bytes) {
    return bytes.empty() ? 0 : GfsPutBytes(bytes.data(), int(bytes.size()));
}

// The GLFPARMS records of `owner`, "001" upward to the first missing one.
std::vector<GenParm> readParms(const std::string& owner) {
    std::vector<GenParm> parms;
    // The digits follow an owner padded to 32 bytes. A gap ends the list: with records 001, 002
    // and 004 the result has two entries. Stopping at 999 keeps the number within its three
    // digits.
    for (int n = 1; n <= 999; ++n) {
        char number[4];
        snprintf(number, sizeof number, "%03d", n);
        const std::string key = genKeyPart(owner, 32) + number;
        if (!genReadKey(13, key, repoFileTable[RF_GLFPARMS].keyLength)) break;
        GenParm p;
        p.variable = genFieldText(13, 1);
        p.kind = genFieldText(13, 2);
        p.type = genFieldText(13, 3);
        p.length = genFieldNumber(13, 4);
        p.dimension = genFieldNumber(13, 5);
        p.interface = genFieldText(13, 6);
        parms.push_back(p);
    }
    return parms;
}

// Generation failed in a step: the error flag goes up.
struct GenFailed {};
// May only be called below the try block of genspcRun, which catches GenFailed. The flag goes up
// before the throw because the handler is empty and the end steps learn of the failure from the
// flag alone.
[[noreturn]] void fail() {
    setErrorFlag(true);
    throw GenFailed{};
}
// For steps that report through the error flag and not, or not only, through their return value.
void check() {
    if (errorFlag()) fail();
}

}  // namespace

void genSetField(int file, int field, const char* value) {
    FCB* fcb = FILGetpFCB(file);
    unsigned char* slot = fcb ? repoFieldSlot(fcb, field) : nullptr;
    if (!slot) return;
    // The low two bits of the slot's first byte tell how the field is stored: 3 is a number,
    // converted and placed two bytes in; 0 is text; 1 and 2 leave the slot unchanged.
    if ((slot[0] & 3) == 3) {
        ZMStrBuffer<32> text;
        ZMStrAssignSz(text.get(), value);
        stoN(text.get(), reinterpret_cast<ZMNum*>(slot + 2));
    } else if ((slot[0] & 3) == 0) {
        ZMStrAssignSz(ZMStrOfSlot(slot), value);
    }
}

bool genReadKey(int file, const std::string& key, int keyLength) {
    FCB* fcb = FILGetpFCB(file);
    if (!fcb) return false;
    select(file);
    std::string k = genKeyPart(key, size_t(keyLength));
    repoSetKey(fcb, k.c_str(), keyLength);
    // Every negative answer becomes false, so a caller cannot tell a missing record from another
    // negative status.
    return dioRead(0) >= 0;
}

std::string genFieldText(int file, int field) {
    const FCB* fcb = FILGetpFCB(file);
    return fcb ? rtrim(repoFieldText(fcb, field)) : std::string();
}

int genFieldNumber(int file, int field) {
    const FCB* fcb = FILGetpFCB(file);
    int value = 0;
    // 0 is also the answer when the file has no control block or the field cannot be read as a
    // number.
    return fcb && repoFieldNumber(fcb, field, &value) ? value : 0;
}

// Fixed widths keep joined key parts in place: at width 4, "AB" becomes "AB" and two blanks, and
// "ABCDE" becomes "ABCD".
std::string genKeyPart(const std::string& text, size_t width) {
    std::string part = text.substr(0, width);
    part.resize(width, ' ');
    return part;
}

bool genRunning() { return tState.running; }

int genMessageRefRead(const char* key, int keyLength, unsigned char* record, int capacity) {
    constexpr int kRefFile = 19, kObjectLength = 32;
    const int length = repoFileTable[RF_DBSLREF].keyLength;
    // The capacity has to hold at least the key; anything beyond it may be cut further down.
    if (!key || keyLength < length || capacity < length || !FILGetpFCB(kRefFile)) return -1;
    const uint8_t current = level().curfil;
    const bool found = genReadKey(kRefFile, std::string(key, size_t(length)), length);
    std::string out(key, size_t(length));
    if (found) {
        out += genKeyPart(repoFieldText(FILGetpFCB(kRefFile), 1), kObjectLength);
        out += genKeyPart(repoFieldText(FILGetpFCB(kRefFile), 2), 12);
    }
    // genReadKey has made file 19 current, so the caller's file is put back before either return.
    select(current);
    if (!found) return -1;
    // With a 39-byte key the full record has 39 + 32 + 12 = 83 bytes. A capacity of 60 gets the
    // first 60, and the answer is then 60.
    const int n = std::min(int(out.size()), capacity);
    memcpy(record, out.data(), size_t(n));
    return n;
}

GenState& genState() { return tState; }
// Assigns in place, so references obtained from genState stay valid across a reset.
void genStateReset() { tState = GenState{}; }

int headerCodeNum(const std::string& code) {
    if (code.size() != 1) return 0;
    GenState& g = tState;
    // A code keeps the number of its first registration. After "P" and "F" are registered as 1 and
    // 2, asking for "F" again gives 2 and a new "X" gives 3.
    const size_t at = g.headerCodes.find(code[0]);
    if (at != std::string::npos) return int(at) + 1;
    // Numbers are kept in single bytes, as in headerLogic, and 0 means no code, which leaves 1 to
    // 255.
    if (g.headerCodes.size() >= 255) return 0;
    g.headerCodes += code[0];
    return int(g.headerCodes.size());
}

// ---- parameters ---------------------------------------------------------------------------------

int genPutReference(const std::string& name, bool whole, std::string* body, size_t* area) {
    // varrefgen moves the cursor past what it wrote, so the length of the reference is the
    // distance from the start of this buffer.
    unsigned char ref[16];
    unsigned char* cursor = ref;
    if (varrefgen(name.c_str(), &cursor) < 0) {
        setErrorFlag(true);
        return -1;
    }
    *area = (*area + 7) & ~size_t(7);
    // The rounding just done changes only the count; no padding goes into *body. For a whole array
    // at position 0x6B the body gets 80 00 00 6B 80 00 00 00, and an *area of 4 becomes 8, then
    // 16.
    if (whole) {
        // The position alone, bit 31 set, then 0x80000000.
        body->push_back(char(ref[0] | 0x80));
        body->append(reinterpret_cast<char*>(ref + 1), 3);
        // The explicit length is needed because the literal contains zero bytes, which would
        // otherwise end it after the first byte.
        body->append("\x80\0\0\0", 4);
        *area += 8;
    } else {
        body->append(reinterpret_cast<char*>(ref), size_t(cursor - ref));
        *area += size_t(cursor - ref);
    }
    return 0;
}

bool genWholeArray(std::string* name) {
    const size_t n = name->size();
    // At least one character must stand before the brackets: "X()" is shortened to "X", while "()"
    // and "X(1)" are left as they are and answer false.
    if (n <= 2 || (name->compare(n - 2, 2, "()") != 0 && name->compare(n - 2, 2, "[]") != 0)) return false;
    name->resize(n - 2);
    return true;
}

// Called twice per generation with the same list: first to declare the variables, then, after the
// logic is compiled, to write the table that refers to them. *out is not touched when declaring,
// so it may be null there.
int genParmTable(const std::vector<GenParm>& parms, bool declareOnly, bool global, std::string* out) {
    size_t area = 2;  // the count word, in the generation area's layout
    std::string body;
    int count = 0;
    for (const GenParm& p : parms) {
        const size_t at = p.kind.empty() ? std::string::npos : std::string("IOBE").find(p.kind[0]);
        if (p.kind.size() != 1 || at == std::string::npos) {
            ERRSysError(650, {p.variable.c_str()});
            setErrorFlag(true);
            return -1;
        }
        const int kind = int(at) + 1;
        // A function's parameter without an interface name goes by its variable name; a global
        // logic's stays unnamed.
        const std::string interface = !p.interface.empty() ? p.interface : global ? std::string() : p.variable;
        std::string name = p.variable;
        // genWholeArray must come first in this condition: it also strips the brackets from the
        // name, which has to happen even when the dimension alone would decide.
        const bool whole = genWholeArray(&name) || p.dimension != 0;
        if (declareOnly) {
            if (kind <= 3 && interface.empty()) continue;
            uint16_t type = 0;
            const char t = p.type.size() == 1 ? p.type[0] : 0;
            // For A and W the length is part of the type word: length 20 gives 0x0014 for A and
            // 0x2014 for W. N and L have fixed words, whatever length the record holds.
            if (t == 'A') type = uint16_t(p.length);
            else if (t == 'W') type = uint16_t(p.length + 0x2000);
            else if (t == 'N') type = 0x300C;
            else if (t == 'L') type = 0x3014;
            else {
                ERRSysError(654, {(p.variable + "\n").c_str()});
                setErrorFlag(true);
                return -1;
            }
            if (symDeclare(name.c_str(), type, p.dimension) < 0) {
                setErrorFlag(true);
                return -1;
            }
            continue;
        }
        ++count;
        const int word = (kind == 4 ? 3 : kind) | (interface.empty() ? 0 : 0x8000);
        put16(&body, word);
        area += 2;
        // An unnamed I, O or B parameter consists of its word alone, whereas E still gets its
        // reference.
        if (kind <= 3 && interface.empty()) continue;
        if (genPutReference(name, whole, &body, &area) != 0) return -1;
        if (!interface.empty()) {
            put16(&body, int(interface.size()));
            std::string text = interface;
            // The text is padded to an even size while the length word keeps the true one: "ABC"
            // is written as 00 03, the three letters and a zero byte, and adds 6 to the area.
            if (text.size() % 2) text += '\0';
            body += text;
            area += 2 + text.size();
        }
    }
    if (declareOnly) return 0;
    put16(out, count);
    out->append(body);
    // An empty table is just the count word 0, without an end word, and measures one word.
    if (count != 0) {
        put16(out, 0);
        area += 2;
    }
    // The answer measures the generation area, not the bytes written. A single whole array "AB()"
    // of a function goes 2, 4, 8 (aligned), 16, 22, 24, so 12 words, though only 20 bytes go out.
    return int((area + 1) / 2);
}

// ---- the driver ---------------------------------------------------------------------------------

namespace {

// Not part of GenState, so the hooks outlast the reset at the start of each generation until
// genSetHooks replaces them.
thread_local GenHooks tHooks;

// A step's trace line: the module, the routine and the line of the step.
#define GEN_STEP(text) trace(kTraceGen, "%s: %s: %ld: " text "\n", "kernel/srck/genspc", "genspc", long(__LINE__))

bool ssoNameValue(const char* name, int32_t tagId) { return nameValSet(name, tagId) == 0; }

// Step 13: the logic ids of each registered header (HDRDEF: function, code; fields 1 to 4).
void headerLogicNumbers(GenState& g) {
    for (char code : g.headerCodes) {
        // The zeros matter: a code without a HDRDEF record still adds an entry, which keeps entry
        // n - 1 belonging to header code n.
        std::array<uint16_t, 4> numbers{};
        if (genReadKey(11, genKeyPart(g.function, 32) + code, repoFileTable[RF_HDRDEF].keyLength))
            for (int i = 0; i < 4; ++i) numbers[size_t(i)] = uint16_t(genLgcNum(genFieldNumber(11, i + 1)));
        g.headerLogicNumbers.push_back(numbers);
    }
}

// A neighbour's non-zero status is the kernel error of that number.
void statusCheck(int status) {
    if (status == 0) return;
    ERRSysError(status, "");
    fail();
}

}  // namespace

void genSetHooks(const GenHooks& hooks) { tHooks = hooks; }

// Steps run in a try block and leave it through GenFailed or a generator LevelJump; both paths
// then meet in the end steps. The three flags below record which clean-ups have become due.
void genspcRun() {
    GlobalStructure& gs = *threadContext().pGS;
    fnl& f = level();
    FnSpec& spec = fnspec();
    genStateReset();
    GenState& g = tState;
    g.running = true;
    const std::string name = rtrim(std::string(zmlayout::strText(f.cfunp), size_t(zmlayout::strLength(f.cfunp))));
    g.function = name;
    GEN_STEP("Start of genspc");
    // Both level pointers are put back at the end, after success and failure alike, once the
    // compiler's scope has closed.
    char* const savedSp = f.sp;
    char* const savedNextap = f.nextap;
    bool chainsTouched = false;
    bool stringTable = false;
    bool ssoLists = false;
    LgcRepoLines lines(9);
    {
        // The compiler lives until after the end steps, so c and its lists stay usable through the
        // whole generation.
        LgcCompilerScope scope(name, &lines);
        LgcCompiler& c = scope.get();
        c.idsOnStack = true;
        c.seams.findObject = TAGFindObject;
        c.seams.ssoRegister = ssoNameValue;
        c.seams.debugger = threadContext().debuggerAttached != 0;
        nameValFree1();
        try {
            // Steps 2-4.
            select(1);
            g.update = spec.noFields;
            // noFields wins over nonScreen: with both set the function is an update and not a
            // report.
            g.report = spec.nonScreen && !spec.noFields;
            g.headerLogicOption = spec.extFormat;
            if (g.report) {
                // Registered before any other code, so in a report P is always 1 and F is always
                // 2.
                headerCodeNum("P");
                headerCodeNum("F");
            }
            if (g.headerLogicOption) {
                g.headerLogic[0] = uint8_t(headerCodeNum(genFieldText(1, kFdHeaderCode1)));
                g.headerLogic[1] = uint8_t(headerCodeNum(genFieldText(1, kFdHeaderCode2)));
            }
            const std::string type = repoFieldText(FILGetpFCB(1), kFdType);
            // The second character counts in a two-character type, otherwise the first: "MR" gives
            // R, "S" gives S, and an empty type gives a blank.
            g.menuType = type.size() == 2 ? type[1] : type.empty() ? ' ' : type[0];
            GEN_STEP("setup gen process buffer areas");
            // Step 5.
            if (!strTabCreate()) fail();
            // Set only once the table exists, so that the end steps do not free one that was never
            // created.
            stringTable = true;
            statusCheck(qgGnStart(name.c_str()));
            // Step 6.
            GEN_STEP("set all files for ls/lr/lu");
            for (const GenFile& file : kFiles)
                if (!openFile(file)) {
                    trace(kTraceGen, "genspc: file %d cannot be opened\n", file.number);
                    fail();
                }
            // Steps 7-8.
            if (loadsoftprops() < 0) fail();
            TAGResetTree();
            if (symDeclareSystemVariables() != kSystemElements) fail();
            // Step 9: the recovery point is the catch below.
            GEN_STEP("gen all specs for ls/lr/lu");
            // Step 10.
            select(1);
            g.entryLogic = uint16_t(genLgcNum(genFieldNumber(1, kFdEntryLogic)));
            g.exitLogic = uint16_t(genLgcNum(genFieldNumber(1, kFdExitLogic)));
            // Step 11.
            // A function without a declaration block has nothing to declare.
            std::string lineType, lineText;
            if (lines.readLine({name, "000"}, 1, &lineType, &lineText) && lgcCompileDeclarations() != 0) fail();
            // Kept for the second genParmTable call after the logic. readParms also leaves file 13
            // current.
            const std::vector<GenParm> parms = readParms(name);
            check();
            if (genParmTable(parms, true, false, nullptr) < 0) fail();
            // Step 12: no stale or mixed chains from here on.
            chainsTouched = true;
            // chainsTouched is raised before the deletion, so a failure halfway through it still
            // makes the end steps clear the chains. From here on the function's previous
            // specification is gone.
            if (genClearChains() != 0) fail();
            GEN_STEP("Open 'D' record file for writing");
            if (GfsOpen('D', ' ', 'w') != 0) fail();
            GEN_STEP("genls (&genStruct)");
            // Starts zeroed, is handed to genls first, and is then read by genfld and
            // genSortKeyLength, so the three calls must keep this order.
            GenStruct sortTable{};
            g.lsSize = genls(&sortTable);
            check();
            // Puts the level's pointer back to its value at entry, so the steps after genls start
            // from there again.
            f.nextap = savedNextap;
            // Step 13.
            GEN_STEP("getFHLgc");
            if (g.headerLogicOption) headerLogicNumbers(g);
            // Step 14. The size of the field specs and formats (option 1 of 'A') counts the LS
            // area in when there are any; an update function has neither, and its size stays 0.
            GEN_STEP("gen fld specs for ls/lr");
            if (!g.update) {
                int32_t events = 0;
                const int32_t size = genfld(&events, &sortTable);
                check();
                if (size < 0) fail();
                g.fieldAndFormatSize += g.lsSize + size;
                g.eventTableSize += events;
                if (!spec.nonScreen) g.sortKeyLength = uint8_t(std::max<int>(g.sortKeyLength, genSortKeyLength(&sortTable)));
            }
            // Step 15.
            if (genActionTables() != 0) fail();
            select(1);
            // Taken before the close, since 'D' is reopened later and continued from this place.
            // In between, the thread's one stream is needed for the other chains.
            const int32_t logicStart = GfsTell();
            GEN_STEP("Close the 'D' record file");
            if (GfsClose() != 0) fail();
            // Step 16.
            GEN_STEP("gen form/header for ls/lr");
            if (!g.update) {
                int32_t events = 0;
                const int32_t size = genfh(&events);
                check();
                if (size < 0) fail();
                g.fieldAndFormatSize += size;
                g.eventTableSize += events;
            }
            // Step 17.
            {
                int entries = 0, count = 0;
                // Raised before the first read, so lists left by a read that fails are freed too.
                ssoLists = true;
                int ok = ssoBootstrapRead(34, &entries);
                // The next read reuses entries, so the result for file 34 has to be noted now.
                g.oEntries = entries != 0;
                if (ok == 1) ok = ssoBootstrapRead(36, &entries);
                g.oEntries = g.oEntries || entries != 0;
                if (ok == 1 && GfsOpen('X', ' ', 'w') != 0) fail();
                if (ok == 1) ok = genOAES(&count);
                // The close stands first so that it also runs when genOAES failed; the other way
                // round, the short circuit would skip it. The 'Y' and 'O' steps use the same
                // order.
                if (GfsClose() != 0 || ok != 1) fail();
                g.oaesCount = count;
            }
            // Steps 18-21.
            GEN_STEP("Re-open 'D' record file for writing");
            if (GfsOpen('D', ' ', 'w') != 0 || GfsSeek(logicStart, 3) != 0) fail();
            GEN_STEP("Gen logic specs for ls/lr/lu");
            std::vector<unsigned char> section;
            const int rc = lgcCompileAll(&section);
            if (rc != 0) fail();
            // The blocks (number, length, code) up to the word 0, then the names.
            size_t at = 0;
            // Each block has a four-byte head, and only its code is counted. For 00 01 00 06, six
            // bytes of code and 00 00, at stops at 10 and lgcsiz is 6; a section of 20 bytes then
            // leaves 20 - 10 - 2 = 8 bytes of names.
            while (at + 2 <= section.size() && (section[at] | section[at + 1]) != 0) {
                const int length = section[at + 2] << 8 | section[at + 3];
                g.lgcsiz += length;
                at += 4 + size_t(length);
            }
            g.lgcnamsz = uint16_t(section.size() - at - 2);
            g.nlgc = uint16_t(c.logicList.size());
            // Without any logic nothing of the section is written, not even its end word.
            if (g.nlgc != 0 && GfsPutBytes(section.data(), int(section.size())) < 0) fail();
            genTakeCalls(g, c);
            if (tHooks.afterLogic) tHooks.afterLogic(g);
            // The hook returns nothing, so a failure inside it can only show in the error flag.
            check();
            std::string table;
            const int parmsz = genParmTable(parms, false, false, &table);
            if (parmsz < 0) fail();
            g.parmsz = uint16_t(parmsz);
            if (putString(table) < 0) fail();
            GEN_STEP("gen function call interface parameters");
            std::string calls;
            if (genCallInterfaces(g, &calls) != 0 || putString(calls) < 0) fail();
            // Step 22.
            GEN_STEP("close 'D' record");
            if (GfsClose() != 0) fail();
            {
                int count = 0;
                if (GfsOpen('Y', ' ', 'w') != 0) fail();
                const int ok = genPropKinds(g, &count);
                if (GfsClose() != 0 || ok != 1) fail();
                g.yCount = count;
                // The chain is opened and closed even without entries; this flag tells whether it
                // holds any.
                g.yWritten = count != 0;
            }
            if (genSSOTagNames(g) != 1) fail();
            // Step 23.
            g.tagnamesSize = TAGNamesSize();
            // The reset in step 7 put the built-in tags into the tree, so even a function without
            // tags of its own should have a size here.
            if (g.tagnamesSize == 0) {
                trace(kTraceGen, "Gen error: no tagname has been genned\n");
                fail();
            }
            // The 'A' record has only a 16-bit count for this block, so a larger one ends the
            // generation with error 819 instead of being cut.
            if (g.tagnamesSize > 0xFFFF) {
                trace(kTraceGen, "genspc: tag-name block of %d bytes passes 65535\n", int(g.tagnamesSize));
                ERRSysError(819, {"GENFILE"});
                fail();
            }
            GEN_STEP("Open the 'L' record file for writing");
            if (GfsOpen('L', ' ', 'w') != 0 || TAGWritetagnames() != 0) fail();
            GEN_STEP("Close the 'L' record file for writing");
            if (GfsClose() != 0) fail();
            // Step 24.
            {
                int tags = 0, maps = 0;
                if (GfsOpen('O', ' ', 'w') != 0) fail();
                int ok = genSSOTagsnParms(&tags);
                if (ok == 1) ok = genInterfaceMaps(&maps);
                g.oEntries = g.oEntries || tags != 0 || maps != 0;
                ssoBootstrapFree();
                // The lists are gone now; lowering the flag keeps the end steps from freeing them
                // again.
                ssoLists = false;
                if (GfsClose() != 0 || ok != 1) fail();
            }
            // Step 25.
            GEN_STEP("Open the 'A' record file for area alloc & ls xref tables");
            DATGetNow();
            {
                // Date and time come from one reading of the clock, so they cannot fall on
                // different sides of midnight.
                const time_t now = sessionNow() + gs.vars.timeOffset;
                tm local;
                localtime_r(&now, &local);
                char text[48];
                // tm_year counts from 1900 and tm_mon from 0: 124, 0 and 5 give "20240105".
                snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
                g.date = text;
                snprintf(text, sizeof text, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
                g.time = text;
            }
            // A report function's XML tag name leads its property items.
            select(1);
            if (g.menuType == 'R' &&
                (XMLGenTagName(1, &g.functionProps) < 0 || setXMLAttrFileInfo("FN", "", 'O', &g.functionProps) < 0))
                fail();
            GenPieces head;
            std::string tail;
            // Both parts are built before 'A' is opened, so a failure here writes nothing of it.
            // The string table then goes between them.
            if (genAreaRecordParts(g, kSystemElements, &head, &tail) != 0) fail();
            if (GfsOpen('A', ' ', 'w') != 0 || genPutPieces(head) < 0 || strTabWrite() != 0 || putString(tail) < 0 ||
                GfsClose() != 0)
                fail();
            check();
            // Step 26.
            if (g.sqlFlags & 3) statusCheck(qgGnEnd(atoi(g.date.c_str()), atoi(g.time.c_str())));
            GEN_STEP("writeSymTab");
            if (threadContext().debuggerAttached) writeSymTab(kSystemElements);
            trace(kTraceGen, "genspc: < write functdef record\n");
            // The record is rewritten only after every chain is out, so an earlier failure leaves
            // FUNCTDEF on disk as it was.
            select(1);
            genSetField(1, kFdGenVersion, "8.0000000");
            genSetField(1, kFdGenRevision, "4");
            {
                // The generation code names the layout revision this generator writes (the one
                // the version table gives its version), so that a call of the function finds it.
                char code[8];
                // One-digit revisions get a leading zero, 4 becoming "04", to fill the
                // two-character code.
                snprintf(code, sizeof code, "%02d", LDFGenRevision(8.0));
                genSetField(1, kFdGenCode, code);
            }
            if (FCB* fcb = FILGetpFCB(1)) fcb->rcb.rflags &= uint8_t(~RFLAGS_FOUND);
            fileLayer().dio.wrtflag = true;
            const int written = dioWrite();
            // Lowered before the result is tested, so a failed write does not leave it up.
            fileLayer().dio.wrtflag = false;
            if (written < 0) fail();
        } catch (const GenFailed&) {
        } catch (const LevelJump& jump) {
            // Only a jump of the generator's kind counts as a failed generation; other kinds go on
            // to the caller.
            if (jump.kind != LevelJump::kGenerator) throw;
            setErrorFlag(true);
        }
        // Step 27: the end steps.
        if (ssoLists) ssoBootstrapFree();
        f.nfiles = 0;
        comcheck(CP_GEN);
        // Read after comcheck, so an error raised by the commit check also leads to the clean-up
        // below.
        const bool failed = errorFlag();
        if (failed) {
            if (chainsTouched) {
                // The flag is down only while the chains are deleted and then raised again, so the
                // caller still sees the generation as failed.
                const bool flag = errorFlag();
                setErrorFlag(false);
                genClearChains();
                setErrorFlag(flag);
            }
            select(1);
            dioUnlock();
            if (ZMStr* modes = sysVarStr(SV_VMODES)) ZMStrAssignSz(modes, "");
        }
        // Numbers without a control block are skipped, so this also works when opening stopped
        // partway. File 1 is left open.
        for (int file = 39; file >= 2; --file)
            if (FILGetpFCB(file)) {
                select(file);
                dconfcb();
            }
        // Leaves FUNCTDEF as the current file for the caller, as the closing loop has moved
        // through the others.
        select(1);
        TAGFreeTree();
        softPropFree();
        nameValFree1();
        if (stringTable) strTabFree();
    }
    f.sp = savedSp;
    f.nextap = savedNextap;
    g.running = false;
    GEN_STEP("End of genspc");
}
