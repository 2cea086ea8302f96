// The function generator's driver (genspc.h).
#include "kernel/srck/genspc.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/srck/commit.h"
#include "kernel/srck/dates.h"
#include "kernel/srck/fnspec.h"
#include "kernel/srck/gen_actions.h"
#include "kernel/srck/gen_fh.h"
#include "kernel/srck/gen_fld.h"
#include "kernel/srck/gen_strtab.h"
#include "kernel/srck/gen_tags.h"
#include "kernel/srck/gfs_stream.h"
#include "kernel/srck/lgc_compile.h"
#include "kernel/srck/lgc_compiler.h"
#include "kernel/srck/lgc_symtab.h"
#include "kernel/srck/repo_files.h"
#include "kernel/srck/session_seams.h"
#include "kernel/srck/thread_context.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kTraceGen = 56;
// symDeclareSystemVariables must return exactly this number or the generation fails. The
// function's own elements therefore start at position 107.
constexpr int kSystemElements = 106;

// FUNCTDEF fields the generator reads and writes.
constexpr int kFdType = 1;
// This field and the revision are written only after every chain has been closed, so a failed
// generation does not mark the record current.
constexpr int kFdGenVersion = 10;
constexpr int kFdGenRevision = 26;
constexpr int kFdEntryLogic = 29;
constexpr int kFdExitLogic = 30;
constexpr int kFdHeaderCode1 = 42;
constexpr int kFdHeaderCode2 = 43;

// Each thread has its own state. genspcRun resets it first, and the header codes and sizes
// gathered on the way end up in the 'A' record.
thread_local GenState tState;

// High byte first, whatever the host's byte order: 0x8001 becomes 80 01. Bits above the low 16 are
// dropped.
void put16(std::string* out, int v) {
    out->push_back(char(uint8_t(v >> 8)));
    out->push_back(char(uint8_t(v)));
}

fnl& level() { return threadContext().pGS->fnl; }

// The dio calls and dconfcb act on the current file, so this has to come before them. readKey also
// moves the selection, and code that needs FUNCTDEF afterwards must select 1 again.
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
    // The numbers do not follow the opening order: 26 comes before 22, and 2 to 6 come after 30.
    // Other code addresses files by these numbers, such as 13 for GLFPARMS. File 1, FUNCTDEF, is
    // not in the table because it is already open when the generation starts.
    int number;
    char* (*open)(int);
};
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
    dioConnect();
    return !fileLayer().dio.errflag;
}

std::string fieldText(int file, int field) {
    const FCB* fcb = FILGetpFCB(file);
    return fcb ? repoFieldText(fcb, field) : std::string();
}
// A missing file, an unreadable field and a stored zero all give 0, so callers cannot tell them
// apart.
int fieldNumber(int file, int field) {
    const FCB* fcb = FILGetpFCB(file);
    int value = 0;
    return fcb && repoFieldNumber(fcb, field, &value) ? value : 0;
}

// Reads the record of `key` of file `file`: true when found.
bool readKey(int file, const std::string& key, int keyLength) {
    FCB* fcb = FILGetpFCB(file);
    if (!fcb) return false;
    select(file);
    repoSetKey(fcb, key.c_str(), keyLength);
    return dioRead(0) >= 0;
}

// Changes only the record in memory; dioWrite stores it. The low two bits of the slot's first byte
// choose the form: 3 converts the text to a number, 0 assigns it as a string, and other values
// leave the field as it was.
void setTextField(int file, int field, const char* value) {
    FCB* fcb = FILGetpFCB(file);
    unsigned char* slot = fcb ? repoFieldSlot(fcb, field) : nullptr;
    if (!slot) return;
    if ((slot[0] & 3) == 3) {
        ZMStrBuffer<32> text;
        ZMStrAssignSz(text.get(), value);
        stoN(text.get(), reinterpret_cast<ZMNum*>(slot + 2));
    } else if ((slot[0] & 3) == 0) {
        ZMStrAssignSz(ZMStrOfSlot(slot), value);
    }
}

// Deletes every GENFILE record of the function (the 32-byte owner of the stream's records).
int clearChains() {
    // The owner's 32 bytes are taken from the stream's buffer, after its first two bytes, so
    // GfsInit must have filled the buffer. The file is connected on demand, because this runs
    // before the first GfsOpen.
    GfsStream& s = threadContext().gfs;
    if (!s.buffer) return -1;
    const GfsFileAccess access = gfsFileAccess();
    if (s.file && s.file->isfd == -1 && access.connect(s.file) < 0) return -1;
    return access.clear(s.file, reinterpret_cast<const char*>(s.buffer + 2), 32) < 0 ? -1 : 0;
}

// Empty bytes count as success and write nothing; callers test for a negative result.
int putString(const std::string& bytes) {
    return bytes.empty() ? 0 : GfsPutBytes(bytes.data(), int(bytes.size()));
}

// The GLFPARMS records of `owner`, "001" upward to the first missing one.
std::vector<GenParm> readParms(const std::string& owner) {
    // The key is the owner padded with blanks to 32 characters plus three digits. A gap ends the
    // list: with 001, 002 and 004 stored, two parameters are returned. File 13 is left as the
    // current one.
    std::vector<GenParm> parms;
    for (int n = 1; n <= 999; ++n) {
        char number[4];
        snprintf(number, sizeof number, "%03d", n);
        std::string key = owner.substr(0, 32);
        key.resize(32, ' ');
        key += number;
        if (!readKey(13, key, repoFileTable[RF_GLFPARMS].keyLength)) break;
        GenParm p;
        p.variable = rtrim(fieldText(13, 1));
        p.kind = rtrim(fieldText(13, 2));
        p.type = rtrim(fieldText(13, 3));
        p.length = fieldNumber(13, 4);
        p.dimension = fieldNumber(13, 5);
        p.interface = rtrim(fieldText(13, 6));
        parms.push_back(p);
    }
    return parms;
}

// Generation failed in a step: the error flag goes up.
struct GenFailed {};
// The flag is raised as well as the exception, because the end steps of genspcRun decide by the
// flag whether to clean up.
[[noreturn]] void fail() {
    setErrorFlag(true);
    throw GenFailed{};
}
// For calls that report trouble through the error flag alone, such as the reads in readParms.
void check() {
    if (errorFlag()) fail();
}

}  // namespace

GenState& genState() { return tState; }
void genStateReset() { tState = GenState{}; }

// Returns the one-based place of the code, adding it on first use: "P" gives 1, "F" then 2, and
// "P" again 1. Anything but a single character gives 0, as does a new code once 255 are held,
// which keeps the numbers within a byte.
int headerCodeNum(const std::string& code) {
    if (code.size() != 1) return 0;
    GenState& g = tState;
    const size_t at = g.headerCodes.find(code[0]);
    if (at != std::string::npos) return int(at) + 1;
    if (g.headerCodes.size() >= 255) return 0;
    g.headerCodes += code[0];
    return int(g.headerCodes.size());
}

// ---- parameters ---------------------------------------------------------------------------------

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
        // Taken before the brackets are cut off below, so a parameter "#A()" without an interface
        // name keeps "#A()" as that name. Global parameters stay without one.
        const std::string interface = !p.interface.empty() ? p.interface : global ? std::string() : p.variable;
        bool whole = p.dimension != 0;
        std::string name = p.variable;
        // A trailing "()" or "[]" means the whole array; the symbol table gets the bare name. The
        // size test keeps a name made of the brackets alone from becoming empty.
        if (name.size() > 2 && (name.compare(name.size() - 2, 2, "()") == 0 || name.compare(name.size() - 2, 2, "[]") == 0)) {
            name.resize(name.size() - 2);
            whole = true;
        }
        if (declareOnly) {
            if (kind <= 3 && interface.empty()) continue;
            uint16_t type = 0;
            // A type that is not exactly one character becomes 0 and ends in error 654. For length
            // 10, 'A' gives 0x000A and 'W' gives 0x200A; 'N' and 'L' ignore the length.
            const char t = p.type.size() == 1 ? p.type[0] : 0;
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
        // Kind E is stored as 3, like B. The top bit tells the reader that an interface name
        // follows the reference, so E with a name gives 0x8003.
        const int word = (kind == 4 ? 3 : kind) | (interface.empty() ? 0 : 0x8000);
        put16(&body, word);
        area += 2;
        // Such a parameter is counted and keeps its kind word, but has no reference or name. The
        // declaring pass skips it by the same test, so the two must change together.
        if (kind <= 3 && interface.empty()) continue;
        unsigned char ref[16];
        unsigned char* cursor = ref;
        if (varrefgen(name.c_str(), &cursor) < 0) {
            setErrorFlag(true);
            return -1;
        }
        // Only the count is aligned; no padding goes into the record's bytes.
        area = (area + 7) & ~size_t(7);
        if (whole) {
            // The position alone, bit 31 set, then 0x80000000.
            body.push_back(char(ref[0] | 0x80));
            body.append(reinterpret_cast<char*>(ref + 1), 3);
            // The explicit length is needed because the literal holds zero bytes, at which a plain
            // C string would end.
            body.append("\x80\0\0\0", 4);
            area += 8;
        } else {
            body.append(reinterpret_cast<char*>(ref), size_t(cursor - ref));
            area += size_t(cursor - ref);
        }
        if (!interface.empty()) {
            // The length word holds the real size and the text is padded to an even one: "QQQ" is
            // stored as 3 followed by four bytes.
            put16(&body, int(interface.size()));
            std::string text = interface;
            if (text.size() % 2) text += '\0';
            body += text;
            area += 2 + text.size();
        }
    }
    if (declareOnly) return 0;
    put16(out, count);
    out->append(body);
    // The closing zero word is there only when there are parameters. An empty list is the single
    // word 0, and the result is then 1.
    if (count != 0) {
        put16(out, 0);
        area += 2;
    }
    return int((area + 1) / 2);
}

// ---- the driver ---------------------------------------------------------------------------------

void genspcRun() {
    // Everything that can fail without writing comes first: opening files, system variables,
    // declarations, parameters. A failure there leaves the old chains whole; a later one deletes
    // all chains of the function, so old and new never mix. The FUNCTDEF record is written last.
    GlobalStructure& gs = *threadContext().pGS;
    fnl& f = level();
    FnSpec& spec = fnspec();
    genStateReset();
    GenState& g = tState;
    const std::string name = rtrim(std::string(zmlayout::strText(f.cfunp), size_t(zmlayout::strLength(f.cfunp))));
    trace(kTraceGen, "%s: %s: %ld: Start of genspc\n", "kernel/srck/genspc", "genspc", long(__LINE__));
    char* const savedSp = f.sp;
    char* const savedNextap = f.nextap;
    bool chainsTouched = false;
    bool stringTable = false;
    // 9 is LOGIC's number in kFiles; the file itself is opened further down, before the first line
    // is read.
    LgcRepoLines lines(9);
    {
        LgcCompilerScope scope(name, &lines);
        LgcCompiler& c = scope.get();
        try {
            // Steps 2-4.
            select(1);
            g.update = spec.noFields;
            g.report = spec.nonScreen && !spec.noFields;
            g.headerLogicOption = spec.extFormat;
            if (g.report) {
                // Registered before the function's own codes so that "P" and "F" have numbers 1
                // and 2 in a report.
                headerCodeNum("P");
                headerCodeNum("F");
            }
            if (g.headerLogicOption) {
                g.headerLogic[0] = uint8_t(headerCodeNum(rtrim(fieldText(1, kFdHeaderCode1))));
                g.headerLogic[1] = uint8_t(headerCodeNum(rtrim(fieldText(1, kFdHeaderCode2))));
            }
            const std::string type = fieldText(1, kFdType);
            // A two-character type gives its second character, any other length its first, and an
            // empty one a blank.
            g.menuType = type.size() == 2 ? type[1] : type.empty() ? ' ' : type[0];
            // Step 5.
            if (!strTabCreate()) fail();
            // Set only after the table exists, so the end steps do not free one that was never
            // created.
            stringTable = true;
            // Step 6.
            trace(kTraceGen, "%s: %s: %ld: set all files for ls/lr/lu\n", "kernel/srck/genspc", "genspc",
                  long(__LINE__));
            for (const GenFile& file : kFiles)
                if (!openFile(file)) {
                    trace(kTraceGen, "genspc: file %d cannot be opened\n", file.number);
                    fail();
                }
            // Steps 7-8.
            TAGResetTree();
            // Must precede every other declaration, since positions are handed out in order.
            if (symDeclareSystemVariables() != kSystemElements) fail();
            // Step 10.
            select(1);
            // Opening the files left the last of them current, hence the fresh selection of
            // FUNCTDEF.
            g.entryLogic = uint16_t(genLgcNum(fieldNumber(1, kFdEntryLogic)));
            g.exitLogic = uint16_t(genLgcNum(fieldNumber(1, kFdExitLogic)));
            // Step 11.
            // A function without a declaration block has nothing to declare.
            std::string lineType, lineText;
            if (lines.readLine({name, "000"}, 1, &lineType, &lineText) && lgcCompileDeclarations() != 0) fail();
            const std::vector<GenParm> parms = readParms(name);
            check();
            // Declared before the logic is compiled, so that the logic finds each parameter with
            // its own type and length and not the type given to an undeclared name.
            if (genParmTable(parms, true, false, nullptr) < 0) fail();
            // Step 12: no stale or mixed chains from here on.
            chainsTouched = true;
            // The mark is set before the call because a deletion that fails halfway has already
            // changed the chains.
            if (clearChains() != 0) fail();
            trace(kTraceGen, "%s: %s: %ld: Open 'D' record file for writing\n", "kernel/srck/genspc", "genspc",
                  long(__LINE__));
            if (GfsOpen('D', ' ', 'w') != 0) fail();
            // No LS until its generator lands. Step 14: the field specs; the four action tables.
            int32_t eventTableSize = 0;
            if (!g.update && genfld(&eventTableSize) != 0) fail();
            if (genActionTables() != 0) fail();
            // Remembers where the logic section belongs. 'D' is closed so that genfh can write its
            // 'H' chains through the same stream, then reopened at this position.
            const int32_t logicStart = GfsTell();
            if (GfsClose() != 0) fail();
            // Step 16: formats, one 'H' chain per registered header code.
            if (!g.update && genfh(&eventTableSize) != 0) fail();
            // Steps 18-21.
            if (GfsOpen('D', ' ', 'w') != 0 || GfsSeek(logicStart, 3) != 0) fail();
            std::vector<unsigned char> section;
            const int rc = lgcCompileAll(&section);
            if (rc != 0) fail();
            // The blocks (number, length, code) up to the word 0, then the names.
            size_t at = 0;
            // Each block adds its length to lgcsiz and moves on by four bytes more, for the number
            // and length words. With 30 bytes and one block of length 20, at stops at 24; the zero
            // word takes two, which leaves 4 bytes of names.
            while (at + 2 <= section.size() && (section[at] | section[at + 1]) != 0) {
                const int length = section[at + 2] << 8 | section[at + 3];
                g.lgcsiz += length;
                at += 4 + size_t(length);
            }
            g.lgcnamsz = uint16_t(section.size() - at - 2);
            g.nlgc = uint16_t(c.logicList.size());
            if (g.nlgc != 0 && GfsPutBytes(section.data(), int(section.size())) < 0) fail();
            std::string table;
            // The second pass, after all logic, puts the table at the end of 'D'; its word count
            // goes into the 'A' record.
            const int parmsz = genParmTable(parms, false, false, &table);
            if (parmsz < 0) fail();
            g.parmsz = uint16_t(parmsz);
            if (putString(table) < 0) fail();
            if (GfsClose() != 0) fail();
            // Step 22: no generation-time soft properties yet, no sign-on names: no 'Y', no 'Z'.
            // Step 23.
            g.tagnamesSize = TAGNamesSize();
            if (g.tagnamesSize == 0) {
                trace(kTraceGen, "Gen error: no tagname has been genned\n");
                fail();
            }
            // The size has to fit a 16-bit field, so a larger block is refused before 'L' is
            // opened.
            if (g.tagnamesSize > 0xFFFF) {
                trace(kTraceGen, "genspc: tag-name block of %d bytes passes 65535\n", int(g.tagnamesSize));
                ERRSysError(901, {"tag names"});
                fail();
            }
            if (GfsOpen('L', ' ', 'w') != 0 || TAGWritetagnames() != 0 || GfsClose() != 0) fail();
            // Step 24: no sign-on objects: no 'O'.
            // Step 25.
            DATGetNow();
            {
                // Date and time come from one clock reading, so they cannot fall on different
                // sides of midnight. For example, 3 February 2026 at 9:05:07 gives "20260203" and
                // "090507".
                const time_t now = sessionNow() + gs.vars.timeOffset;
                tm local;
                localtime_r(&now, &local);
                char text[48];
                snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
                g.date = text;
                snprintf(text, sizeof text, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
                g.time = text;
            }
            std::string head, tail;
            // Built after the other chains because it carries their sizes and counts. The string
            // table is written between the two parts, so their order must hold.
            if (genAreaRecordParts(g, kSystemElements, &head, &tail) != 0) fail();
            if (GfsOpen('A', ' ', 'w') != 0 || putString(head) < 0 || strTabWrite() != 0 || putString(tail) < 0 ||
                GfsClose() != 0)
                fail();
            check();
            // Step 26: the record is current.
            select(1);
            setTextField(1, kFdGenVersion, "8.0000000");
            setTextField(1, kFdGenRevision, "4");
            // The flag is up for this one write and lowered before the result is tested, so a
            // failed write does not leave it set.
            fileLayer().dio.wrtflag = true;
            const int written = dioWrite();
            fileLayer().dio.wrtflag = false;
            if (written < 0) fail();
        } catch (const GenFailed&) {
        } catch (const LevelJump& jump) {
            // Only a jump meant for the generator ends here and counts as a failure; other kinds
            // travel on to the outer handlers.
            if (jump.kind != LevelJump::kGenerator) throw;
            setErrorFlag(true);
        }
        // Step 27: the end steps.
        const bool failed = errorFlag();
        if (failed) {
            if (chainsTouched) {
                const bool flag = errorFlag();
                // The flag is lowered while the records are deleted, then put back so that the
                // caller still sees the failure.
                setErrorFlag(false);
                clearChains();
                setErrorFlag(flag);
            }
            select(1);
            dioUnlock();
            if (ZMStr* modes = sysVarStr(SV_VMODES)) ZMStrAssignSz(modes, "");
        }
        // Closes in descending number and skips files that were never opened, as after a failure
        // midway through kFiles. File 1 stays open and is selected again for the caller.
        for (int file = 39; file >= 2; --file)
            if (FILGetpFCB(file)) {
                select(file);
                dconfcb();
            }
        select(1);
        TAGFreeTree();
        if (stringTable) strTabFree();
    }
    // Reached on success and on a handled failure alike, after the compiler scope has ended, so
    // the caller gets its stack position back even when an exception cut the work short.
    f.sp = savedSp;
    f.nextap = savedNextap;
    trace(kTraceGen, "%s: %s: %ld: End of genspc\n", "kernel/srck/genspc", "genspc", long(__LINE__));
}
