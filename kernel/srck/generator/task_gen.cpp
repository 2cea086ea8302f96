// Task generation: TSKDEF, TSKMEMBR and PARMS into the task's 'T' chain (task_gen.h).
#include "kernel/srck/generator/task_gen.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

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
#include "kernel/fsi/keystore.h"
#include "kernel/fsi/openfiles.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/loader/gfs_stream.h"
#include "kernel/srck/loader/record_hold.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

// A trace id holds the area above its low four bits and a level in them: 1 for failures and
// outcomes, 8 for the single names written and the stamps compared.
constexpr int kTrace = TR_AREA_TASK * 16 + 1;
constexpr int kTraceDetail = TR_AREA_TASK * 16 + 8;
// The generation's own files of the running level.
constexpr int kFileDef = 2, kFileParms = 3, kFileMembers = 4;

// Adding 7 and clearing the low three bits gives the next multiple of 8: 13 becomes 16, while 16
// and 0 stay as they are.
int round8(int n) { return (n + 7) & ~7; }

// Sizes of the loader's pieces (the task job, a parameter entry and a name-table entry).
constexpr int kJobBytes = 56;
constexpr int kParamBytes = 16;
constexpr int kNameEntryBytes = 40;

// One PARMS record in decoded form. For an array, `position` is its first entry, so its header
// element is number `position - 1`.
struct Parm {
    std::string name;
    int sequence = 0;
    uint16_t flags = 0;
    uint32_t position = 0;
    std::vector<uint16_t> codes;  // its elements: an array's header first
    std::string header;           // an array's header bytes
};

// All that the three readers collect before anything is written; writeChain then takes its data
// from here and reads no repository file.
struct Definition {
    uint8_t flags = 0;
    std::string names[4];
    std::vector<std::string> members;  // ascending
    std::vector<Parm> parms;           // PARMS order
    // Elements are numbered from 1, so the element a parameter's position names is at index
    // position - 1 here.
    std::vector<uint16_t> codes;       // every element in order
};

// The key of TSKMEMBR and PARMS records: name part of 32, then three digits, so 7 gives "007". The
// modulo keeps the number to three digits; callers pass 1 to 999.
std::string key3(const std::string& name, int sequence) {
    char number[12];
    snprintf(number, sizeof number, "%03d", sequence % 1000);
    return genKeyPart(name, 32) + number;
}

// The type bits and element code of a PARMS type letter; false for an unknown letter.
bool typeOf(char type, int length, uint16_t* typeBits, uint16_t* code) {
    switch (type) {
        // The length is held to 0 .. 0x7FF so that it cannot run into the class bits above it: A
        // 20 gives 0x0014, and W 30 in the next case gives 0x201E.
        case 'A': *typeBits = 0; *code = uint16_t(length < 0 ? 0 : length > 0x7FF ? 0x7FF : length); return true;
        case 'W': *typeBits = 32; *code = uint16_t(0x2000 + (length < 0 ? 0 : length > 0x7FF ? 0x7FF : length)); return true;
        case 'L': *typeBits = 48; *code = 0x3014; return true;
        case 'N': *typeBits = 48; *code = length < 13 ? 0x300C : 0x3014; return true;
        // Both outputs stay untouched here, so the caller must test the result before it uses
        // them.
        default: return false;
    }
}

// The TSKDEF record of `name` on the generation's own handle: flags and names.
bool readDefinition(const std::string& name, Definition* d) {
    if (!genReadKey(kFileDef, name, repoFileTable[RF_TSKDEF].keyLength)) {
        trace(kTrace, "TSKRdTskDef: task '%s' not found in TSKDEF\n", name.c_str());
        return false;
    }
    // The values are copied out of the record buffer as texts first, since the flags and checks
    // below look at single letters and must cope with blank fields.
    const std::string kind = genFieldText(kFileDef, 1);
    const std::string option = genFieldText(kFileDef, 2);
    const std::string rule = genFieldText(kFileDef, 3);
    const std::string response = genFieldText(kFileDef, 11);
    d->flags = 0;
    // A blank kind counts as "not T", and a blank rule below counts as inclusive. A record with
    // both blank and nothing else set therefore gets flags 1 + 8 = 9.
    if (kind.empty() || kind[0] != 'T') d->flags |= 1;
    if (!option.empty() && option[0] == 'S') d->flags |= 2;
    if (rule.empty() || rule[0] != 'E') d->flags |= 8;
    if (!response.empty() && response[0] == 'R') d->flags |= 16;
    // The index order here is the order writeChain writes and taskSizeOf counts: start, exit,
    // error, then the fourth name from field 9.
    d->names[0] = genFieldText(kFileDef, 4);
    d->names[1] = genFieldText(kFileDef, 5);
    d->names[2] = genFieldText(kFileDef, 6);
    d->names[3] = genFieldText(kFileDef, 9);
    const std::string key = genKeyPart(name, 32);
    if (d->names[0].empty()) {
        trace(kTrace, "TSKRdTskDef: task '%s' no @TSKSTART defined\n", name.c_str());
        ERRSysError(541, {key.c_str()});
        return false;
    }
    // Bit 8 clear means exclusive, and such a task must name an exit function. An inclusive one
    // may leave it empty, which is written as a zero length byte.
    if (!(d->flags & 8) && d->names[1].empty()) {
        trace(kTrace, "TSKRdTskDef: task '%s' Task Exit func required for Exclusive task\n", name.c_str());
        ERRSysError(542, {key.c_str()});
        return false;
    }
    return true;
}

// Inserts `text` into a tree of names; false when it cannot or (with `unique`) it is there.
bool insertName(KEYSTORE* tree, const std::string& text, void* data, bool unique) {
    // The key includes the terminating zero because `collect` turns the stored bytes back into a
    // string by looking for it.
    AVLNODE* node = avlInsert(tree, avlCompareBytes, text.c_str(), text.size() + 1);
    if (!node) return false;
    // A node that already carries data comes from an earlier insert of the same name. `data` must
    // therefore not be null, or a duplicate would go unnoticed.
    if (node->data && unique) return false;
    if (!node->data) node->data = data;
    return true;
}

int collect(const void* key, void*, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(static_cast<const char*>(key));
    return 1;
}

// A name tree that lives for one reader call. Test `ok` before inserting; the destructor clears
// the store on every way out of the reader.
struct Tree {
    KEYSTORE store{};
    bool ok = avlStoreInit(&store, 33, 16) == 0;
    ~Tree() { avlStoreClear(&store); }
    // Returns copies of the names, so the list may outlive the store it was taken from.
    std::vector<std::string> sorted() const {
        std::vector<std::string> out;
        avlVisit(&store, collect, &out);
        return out;
    }
};

// Reads members 001, 002 and so on until a key is not there, so a gap in the numbering ends the
// list. The tree drops repeated names and puts the rest in byte order, so the record order is lost
// on purpose.
bool readMembers(const std::string& name, Definition* d) {
    Tree tree;
    if (!tree.ok) {
        ERRSysError(901, {"task members"});
        return false;
    }
    // Only its address matters: a non-null mark for insertName to hang on the nodes.
    static char present;
    for (int n = 1; n <= 999; ++n) {
        if (!genReadKey(kFileMembers, key3(name, n), repoFileTable[RF_TSKMEMBR].keyLength)) {
            if (errorFlag()) {
                trace(kTrace, "TSKBldAVLFunLst: rdrcd returned _errf\n");
                setErrorFlag(false);
            } else {
                trace(kTrace, "TSKBldAVLFunLst: TSKMEMBR EOF\n");
            }
            break;
        }
        const std::string member = genFieldText(kFileMembers, 1);
        // An empty name ends the list like a missing record does, and the members read before it
        // are kept. In readParms an empty name is a failure instead.
        if (member.empty()) {
            trace(kTrace, "TSKBldAVLFunLst: @TSKFUNC null\n");
            break;
        }
        // A member named twice is kept once.
        if (!insertName(&tree.store, member, &present, false)) {
            trace(kTrace, "TSKBldAVLFunLst: avlInsert failed\n");
            return false;
        }
    }
    d->members = tree.sorted();
    // Only an exclusive task may have no members; for an inclusive one an empty list stops the
    // generation.
    if (d->members.empty() && (d->flags & 8)) {
        trace(kTrace, "TSKBldAVLFunLst: null task member list for Inclusive task not allowed\n");
        return false;
    }
    // The chain stores the member count in one byte. The check comes after duplicates are dropped,
    // so it counts distinct names.
    if (d->members.size() > 255) {
        trace(kTrace, "TSKBldAVLFunLst: more than 255 members\n");
        return false;
    }
    return true;
}

bool readParms(const std::string& name, Definition* d, const char** failure) {
    Tree tree;
    if (!tree.ok) {
        ERRSysError(901, {"task parameters"});
        return false;
    }
    *failure = "PARMS read failed";
    // Number of the next free element. With AMOUNT a scalar, NAMES an array of 3 and TOTAL a
    // scalar: AMOUNT takes 1, NAMES has its header at 2 and entries at 3 to 5, TOTAL takes 6, and
    // the counter ends at 7.
    uint32_t element = 1;
    for (int n = 1; n <= 999; ++n) {
        const std::string key = key3(name, n);
        if (!genReadKey(kFileParms, key, repoFileTable[RF_PARMS].keyLength)) {
            // A real read error must fail the generation, because stopping quietly would write a
            // task with fewer parameters than defined. A key that is simply not there ends the
            // list.
            if (errorFlag()) {
                trace(kTrace, "TSKGenParm: read error: PARMS key '%.*s'\n", int(key.size()), key.c_str());
                return false;
            }
            break;
        }
        Parm p;
        p.name = genFieldText(kFileParms, 1);
        p.sequence = n;
        if (p.name.empty()) {
            trace(kTrace, "TSKGenParm: null @PRMVAR field, PARMS key '%.*s'\n", int(key.size()), key.c_str());
            return false;
        }
        d->parms.push_back(p);
        static char present;
        // Parameter names must differ, whatever their type or direction, since the chain's name
        // table leads from a name to one position.
        if (!insertName(&tree.store, p.name, &present, true)) {
            *failure = "TSKGenParm: TSKGLIST_Insert failed";
            return false;
        }
        // Taken after the push_back, which may move the vector's contents. The reference is good
        // only until the next parameter is added.
        Parm& q = d->parms.back();
        const std::string direction = genFieldText(kFileParms, 2);
        const std::string type = genFieldText(kFileParms, 3);
        const int length = genFieldNumber(kFileParms, 4);
        const int dimension = genFieldNumber(kFileParms, 5);
        uint16_t typeBits = 0, code = 0;
        // typeOf runs within the condition and fills the type bits and the code used below. A
        // dimension of 0 is a scalar, and 4096 is the largest array accepted.
        if (type.empty() || !typeOf(type[0], length, &typeBits, &code) || dimension < 0 || dimension > 4096) {
            *failure = "TSKGenParm: TSKBldParmLst failed";
            return false;
        }
        const char dir = direction.empty() ? ' ' : direction[0];
        q.flags = typeBits;
        // B matches both tests and gets 2 + 4 = 6. Any other letter, or a blank, is accepted and
        // leaves both direction bits clear.
        if (dir == 'O' || dir == 'B') q.flags |= 2;
        if (dir == 'I' || dir == 'B') q.flags |= 4;
        if (dimension > 0) {
            q.flags |= 1;
            addParmDesc(q.name.c_str(), code, dimension, &q.header);
            // The header element's code is just the header's byte count, which makes it a text
            // element (class 0) of that length. A 12-byte header gives 0x000C.
            q.codes.push_back(uint16_t(q.header.size()));
            q.codes.insert(q.codes.end(), size_t(dimension), code);
            // Skips the header element, so the position names the array's first entry.
            q.position = element + 1;
        } else {
            q.codes.push_back(code);
            q.position = element;
        }
        // Must follow the position assignments above: a scalar moves the counter by 1, an array by
        // its dimension plus 1 for the header.
        element += uint32_t(q.codes.size());
        d->codes.insert(d->codes.end(), q.codes.begin(), q.codes.end());
        // The element count goes into the chain as a 16-bit value.
        if (d->codes.size() > 0xFFFF) {
            *failure = "TSKGenParm: TSKBldParmLst failed";
            return false;
        }
    }
    if (!d->parms.empty() && d->codes.empty()) {
        *failure = "TSKGenParm: error: run-time global data space size=0";
        return false;
    }
    *failure = nullptr;
    return true;
}

// The length goes out as one byte, so a text may have at most 255 characters. An empty text is a
// single zero byte.
int putText(const std::string& text) {
    return GfsPutByte(int(text.size())) < 0 || GfsPutBytes(text.data(), int(text.size())) < 0 ? -1 : 0;
}

// Items 1 to 18.
int writeChain(const Definition& d, const std::string& date, const std::string& time, int size) {
    // chainCurrent reads these four texts back in this order and compares them, with the revision
    // and fix level repeated there as literals. A change to either literal or to the order has to
    // be made in both places.
    if (putText(date) < 0 || putText(time) < 0 || putText("8.0000000") < 0 || putText("0") < 0 ||
        GfsPutWord(size) < 0 || GfsPutByte(d.flags) < 0)
        return -1;
    for (const std::string& n : d.names)
        if (putText(n) < 0) return -1;
    if (GfsPutByte(int(d.members.size())) < 0) return -1;
    for (const std::string& m : d.members) {
        trace(kTraceDetail, "TSKGfsWrite: Name %s\n", m.c_str());
        if (putText(m) < 0) {
            trace(kTrace, "TSKGen: TSKWtAVLFunLst failed\n");
            return -1;
        }
    }
    if (GfsPutWord(int(d.parms.size())) < 0) return -1;
    // A zero count is the last item of a chain without parameters; neither an element count nor
    // the array end mark follows.
    if (d.parms.empty()) return 0;
    for (const Parm& p : d.parms)
        if (GfsPutLong(int32_t(p.position)) < 0 || GfsPutWord(p.flags) < 0) return -1;
    if (GfsPutWord(int(d.codes.size())) < 0) return -1;
    for (uint16_t c : d.codes)
        if (GfsPutWord(c) < 0) return -1;
    // A second pass over the arrays alone. The header bytes go out without a length of their own,
    // since the header element's code already holds it. An array at position 3 is written with
    // element number 2.
    for (const Parm& p : d.parms)
        if (p.flags & 1) {
            if (GfsPutLong(int32_t(p.position - 1)) < 0 || GfsPutBytes(p.header.data(), int(p.header.size())) < 0)
                return -1;
        }
    // Becomes 0xFFFFFFFF, which cannot be taken for an element number. It is written even when no
    // parameter is an array, as long as there are parameters.
    if (GfsPutLong(-1) < 0) return -1;
    // Sorting pointers leaves d.parms in PARMS order. The names are distinct by now, so the result
    // has just one possible order.
    std::vector<const Parm*> byName;
    for (const Parm& p : d.parms) byName.push_back(&p);
    std::sort(byName.begin(), byName.end(), [](const Parm* a, const Parm* b) { return a->name < b->name; });
    for (const Parm* p : byName) {
        trace(kTraceDetail, "TSKParmGfsWrite: Name %s, Pos %x\n", p->name.c_str(), p->position);
        if (GfsPutLong(int32_t(p->position)) < 0 || putText(p->name) < 0) return -1;
    }
    return 0;
}

// TSKDEF as the file layer opens it on a handle of its own: 32-byte keys.
const unsigned char kTskdefEntry[] = {32, 6, 'T', 'S', 'K', 'D', 'E', 'F', 0};

// Reads one text as putText wrote it. A read error or a length above the buffer's 64 gives an
// empty string, which can match neither the revision nor the fix level in chainCurrent.
std::string readStamp() {
    const int n = GfsGetByte();
    if (errorFlag() || n < 0 || n > 64) return std::string();
    char text[64];
    if (GfsGetBytes(text, n) != n) return std::string();
    return std::string(text, size_t(n));
}

// Whether the task's 'T' chain carries the date and time of the definition just read (file
// kFileDef) and the current revision: what another session generated while this one waited.
bool chainCurrent() {
    const int day = genFieldNumber(kFileDef, 7);
    // Without a generation date in the definition there is nothing to compare, so the task counts
    // as not current.
    if (day <= 0) return false;
    ZMNumBuffer<12> number;
    itoN(day, number.get());
    ZMStrBuffer<32> ymd;
    DATDayToYMD(number.get(), ymd.get());
    const std::string date(strText(ymd.get()), size_t(strLength(ymd.get())));
    // TSKGen trims the time's trailing blanks before writing it to the chain, so the field needs
    // the same trimming to compare equal.
    std::string time = genFieldText(kFileDef, 8);
    while (!time.empty() && time.back() == ' ') time.pop_back();
    // This look at the chain must not affect the caller: an error in it only means "not current",
    // and the flag is put back below.
    const bool errorBefore = errorFlag();
    bool current = false;
    if (GfsOpen('T', ' ', 'r') == 0 && !errorFlag()) {
        const std::string d = readStamp(), t = readStamp(), revision = readStamp(), fix = readStamp();
        current = !errorFlag() && d == date && t == time && revision == "8.0000000" && fix == "0";
        trace(kTraceDetail, "TSKGen: TSKDEF '%s' '%s', GENFILEN '%s' '%s'\n", date.c_str(), time.c_str(), d.c_str(),
              t.c_str());
    }
    GfsClose();
    setErrorFlag(errorBefore);
    return current;
}

// Sets the current file and makes setfcb follow it. dioWrite and dconfcb take no file argument, so
// this has to run before them.
void selectFile(int file) {
    threadContext().pGS->fnl.curfil = uint8_t(file);
    setfcb();
}

}  // namespace

// Text A 20 takes 4 + 20 = 24 bytes, and double-byte W 20 takes 4 + 40 = 44, rounded to 48. Text
// of length 0 is counted as 1, and lengths above each class's limit count as the limit.
int taskElementSize(uint16_t code) {
    const int length = code & 0x7FF;
    switch (code >> 12) {
        case 3: {
            const int digits = length < 1 ? 1 : length > kNumMaxDigits ? kNumMaxDigits : length;
            return round8(2 + numSize(digits));
        }
        case 2: return round8(4 + 2 * (length > 255 ? 255 : length));
        default: return round8(4 + (length < 1 ? 1 : length > kShortMax ? kShortMax : length));
    }
}

// For a task with START1, EXIT1, ERR1, members STEP1 and STEP2, 3 parameters and 6 elements: job
// 56, names 4 * 8 = 32, member table 16, member names 16, parameters 48, codes 12 rounded to 16,
// element table 48, name table 120, plus the storage of each element.
int taskSizeOf(const TaskShape& shape) {
    int size = round8(kJobBytes);
    for (int i = 0; i < 4; ++i) {
        // An empty fourth name is counted as the 4 letters of "task". An empty exit or error name
        // still costs its terminator, rounded up to 8.
        const size_t n = shape.names[i].empty() && i == 3 ? 4 : shape.names[i].size();
        size += round8(int(n) + 1);
    }
    size += round8(8 * int(shape.members.size()));
    for (const std::string& m : shape.members) size += round8(int(m.size()) + 1);
    if (shape.paramCount == 0) return size;
    size += round8(kParamBytes * shape.paramCount);
    const int elements = int(shape.elementCodes.size());
    size += round8(2 * elements) + round8(8 * elements);
    for (uint16_t c : shape.elementCodes) size += taskElementSize(c);
    size += round8(kNameEntryBytes * shape.paramCount);
    return size;
}

int TSKGen(const char* taskName) {
    // A null name becomes empty and is refused below; a longer one is cut to the 32 characters the
    // keys can hold.
    const std::string name = taskName ? std::string(taskName, strnlen(taskName, 32)) : std::string();
    GlobalStructure* gs = threadContext().pGS;
    if (!gs || name.empty()) return -1;
    fnl& f = gs->fnl;
    const uint8_t savedFile = f.curfil;
    const uint8_t savedCount = f.nfiles;
    const bool savedError = errorFlag();
    // Cleared so that a flag left from earlier work is not taken for a failure of the reads and
    // opens here. The caller's value returns at the end.
    setErrorFlag(false);
    const char* failure = nullptr;
    Definition d;
    std::string date, time;
    bool opened = false;
    // The definition's record is held from its read to the date write-back, so that two sessions
    // cannot interleave their 'T' records; one that waited finds the task generated meanwhile.
    RecordHold hold(kTskdefEntry, "TSKDEF");
    // Runs once; each `break` leads to the common cleanup below. `failure` decides the result, so
    // a break that leaves it null counts as success.
    do {
        if (f.nfiles < kFileMembers) f.nfiles = kFileMembers;
        if (!alcfiOpen(kFileDef, RF_TSKDEF) || !alcfiOpen(kFileParms, RF_PARMS) ||
            !alcfiOpen(kFileMembers, RF_TSKMEMBR)) {
            failure = "TSKGen: FCB Init failed";
            break;
        }
        opened = true;
        if (GfsInitTask() != 0) {
            failure = "TSKGen: GENFILEN open failed";
            break;
        }
        GfsSetOwner(name.c_str());
        bool waited = false;
        if (hold.acquire(genKeyPart(name, 32), kTrace, "TSKGen", &waited) < 0) {
            failure = "TSKGen: wait for the TSKDEF record lock interrupted";
            break;
        }
        // Read only after the lock is held, so that chainCurrent sees the date and time a session
        // ahead of this one has just stored.
        if (!readDefinition(name, &d)) {
            failure = "TSKDEF read failed";
            break;
        }
        // Asked only after a wait. A call that got the record at once regenerates the task even if
        // its chain is up to date.
        if (waited && chainCurrent()) {
            trace(kTrace, "TSKGen: task '%s' generated meanwhile\n", name.c_str());
            break;
        }
        if (!readParms(name, &d, &failure)) break;
        if (!readMembers(name, &d)) {
            failure = "TSKBldAVLFunLst failed: error processing TSKMEMBR list";
            break;
        }
        TaskShape shape;
        for (int i = 0; i < 4; ++i) shape.names[i] = d.names[i];
        shape.members = d.members;
        shape.paramCount = int(d.parms.size());
        shape.elementCodes = d.codes;
        const int size = taskSizeOf(shape);
        trace(kTrace, "TSKGenParm: exit, total nTaskSize = %d bytes\n", size);
        // Item 5 of the chain has 16 bits for the size. The check stands before genClearChains, so
        // an oversized task keeps its old chain.
        if (size > 0xFFFF) {
            failure = "TSKGen: task size above 65535 bytes";
            break;
        }
        // The clock is read once, and the same date and time go into the chain and into TSKDEF. A
        // second reading could give two different stamps, and chainCurrent would then never find
        // them equal.
        DATGetNow();
        {
            ZMStrBuffer<32> ymd;
            DATDayToYMD(sysDate(), ymd.get());
            date.assign(strText(ymd.get()), size_t(strLength(ymd.get())));
            const ZMStr* t = sysVarStr(SV_TIME);
            if (t) time.assign(strText(t), size_t(strLength(t) > 8 ? 8 : strLength(t)));
            while (!time.empty() && time.back() == ' ') time.pop_back();
        }
        if (genClearChains() != 0) {
            failure = "GfsClear failed";
            break;
        }
        if (GfsOpen('T', ' ', 'w') != 0 || errorFlag()) {
            failure = "TSKGen: GENFILEN open failed";
            break;
        }
        if (writeChain(d, date, time, size) != 0) {
            failure = d.parms.empty() ? "TSKWtAVLFunLst failed: write Task Member info to GENFILEN"
                                      : "TSKGenParmWrt failed: writing Parameter info to GENFILEN";
            GfsClose();
            break;
        }
        // The chain must be closed without error before TSKDEF is stamped, or the definition would
        // carry the date of a chain that was not completely written.
        if (GfsClose() != 0) {
            failure = "TSKGen: GENFILEN write failed";
            break;
        }
        // The definition now carries the generation's date and time.
        char day[16];
        // Field 7 takes the day number as decimal text, not the YYYYMMDD form of the chain;
        // chainCurrent converts it back with DATDayToYMD.
        snprintf(day, sizeof day, "%d", Ntoi(sysDate()));
        selectFile(kFileDef);
        genSetField(kFileDef, 7, day);
        genSetField(kFileDef, 8, time.c_str());
        if (FCB* fcb = FILGetpFCB(kFileDef)) fcb->rcb.rflags &= uint8_t(~RFLAGS_FOUND);
        // Raised for this single write and lowered again whatever its result, so that later file
        // work does not run with it set.
        fileLayer().dio.wrtflag = true;
        const int written = dioWrite();
        fileLayer().dio.wrtflag = false;
        if (written < 0) failure = "TSKGen: TSKDEF write failed";
    } while (false);
    if (failure) trace(kTrace, "TSKGen: %s\n", failure);
    if (opened)
        for (int file = kFileMembers; file >= kFileDef; --file)
            if (FILGetpFCB(file)) {
                selectFile(file);
                dconfcb();
            }
    // The closing loop moves the current file, so the caller's selection is put back after it, and
    // setfcb then makes it effective.
    f.nfiles = savedCount;
    f.curfil = savedFile;
    setfcb();
    setErrorFlag(savedError);
    return failure ? -1 : 0;
}
