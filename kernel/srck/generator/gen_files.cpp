// The file steps of the LS generator: file entries, record programs and key tables (gen_ls.h).
//
// Record program words (32 bits, big-endian), as the loader's gtelem reads them:
//   | word                   | meaning                                                      |
//   |------------------------|--------------------------------------------------------------|
//   | position (bit 31 clear)| an element: its variable's position, then (until the         |
//   |                        | sequence marker) type, length and, for bit 15, three bytes   |
//   | 0x80000000             | marks the next element (FILEDEF field 9 "Y")                 |
//   | 0xA0 | count, position | a group with its variable; its elements up to FF FF FF FF     |
//   | 0xB0 | count           | a group without variable                                     |
//   | 0xC0 | position        | a selection (RS) on the variable at position: per alternative |
//   |                        | (R) its value's position, its elements, FF FF FF FF; then 0  |
//   | 0xE0 | position        | the same once the packed rest began                          |
//   | 0xD0 | position, pos.  | a selection (RF) the engine steps over, alternatives as 0xC0 |
//   | 0xF0000000             | the sequence marker: later elements have no descriptors      |
//   | 0xF00000nn             | the layout of file nn (a file met before)                    |
//   | 0xFFFFFFFF             | the end of a group or of the program                         |
// Key table behind a program: per key part its position, type word, sign kind or 1, digits or
// length, decimals, 0, offset in the record; then minus the number of parts (32 bits) and the
// selected key's number.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "kernel/base/messages.h"
#include "kernel/base/thread_state.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/generator/gen_ls.h"
#include "kernel/srck/generator/gen_ls_internal.h"
#include "kernel/srck/generator/genspc.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/traceutil/traceutil.h"

using namespace genls_detail;

namespace {

// Turns the files of one logical screen (LS) into the pieces the loader reads. For each FILESPEC
// record genfil resolves the access modes, follows FILEHDR to the last base file and builds an
// entry; genfv then adds the record program and key table from the FILEDEF records. File numbers
// and the list of files already met live in genLsTables(), shared by the LSs of the function, so a
// repeated file gets a reference instead of a second program. Failures below are thrown as Failed,
// and genfv and genfil turn them into -1 with the error flag set. The small tables at the top map
// names to codes.
struct Named {
    const char* name;
    int code;
};
// Sorted by name.
constexpr Named kFileKinds[] = {
    {"", 0},          {"AMBX", 3},      {"BIN", 2},  {"CISAM", 16}, {"CISAMV", 26}, {"DB2", 11},
    {"DEBUG", 23},    {"FOLDER", 28},   {"ING", 9},  {"INFORMIX", 32}, {"MKY", 25}, {"MYSQL", 34},
    {"ORA", 10},      {"ORA2", 13},     {"P2000", 8}, {"POSTGRES", 33}, {"SEQ", 1}, {"SMBX", 4},
    {"SQLSERVE", 12},
};
// Storage names of FILEDEF field 5. Several names share a code, such as C-DBL and DOUBLE with 8,
// so a code cannot be turned back into one name. dbStorageType may still change the code for the
// file type.
constexpr Named kStorage[] = {
    {"ALPHA", 0},   {"BINARY", 3}, {"C-DBL", 8},   {"C-DEC", 9},   {"C-FLT", 7},  {"COMP", 3},
    {"COMP1", 10},  {"COMP2", 11}, {"COMP3", 2},   {"COMP5", 2},   {"DATE", 22},  {"DFLOAT", 13},
    {"DISP", 5},    {"DOUBLE", 8}, {"FFLOAT", 12}, {"FLOAT", 7},   {"GFLOAT", 14}, {"HFLOAT", 15},
    {"IMAGE", 29},  {"MIXED", 21}, {"NCHAR", 34},  {"NUM-S", 4},   {"NUMBER", 6}, {"ORANUM", 32},
    {"PACKED", 2},  {"PCOMP1", 19}, {"PCOMP2", 20}, {"POS", 26},   {"RAW", 25},   {"TEXT", 28},
    {"TIME", 31},   {"TIMEX", 27}, {"ZONED", 1},
};
// Element kinds of FILEDEF field 1.
enum Kind { kA = 1, kAK = 2, kGD = 3, kGE = 4, kGS = 5, kI = 6, kIK = 7, kL = 8, kN = 9, kNK = 10,
            // genfvBody tests kinds as ranges, GD to GS and R to RS, so the numbers within each
            // range must stay together.
            kR = 11, kRD = 12, kRE = 13, kRF = 14, kRS = 15, kK = 16, kS = 17, kM = 18, kME = 19,
            kMS = 20, kW = 21, kWK = 22, kB = 23 };
constexpr Named kKinds[] = {
    {"A", kA},   {"AK", kAK}, {"B", kB},   {"GD", kGD}, {"GE", kGE}, {"GS", kGS}, {"I", kI},  {"IK", kIK},
    {"K", kK},   {"L", kL},   {"M", kM},   {"ME", kME}, {"MS", kMS}, {"N", kN},   {"NK", kNK}, {"R", kR},
    {"RD", kRD}, {"RE", kRE}, {"RF", kRF}, {"RS", kRS}, {"S", kS},   {"W", kW},   {"WK", kWK},
};

// A binary search under strcmp, so a row can be relied on only where its table is in byte order of
// the names: C-DBL stands before COMP because '-' sorts before 'O'. The lookup is case sensitive,
// which is why callers pass upper-case names. An unknown name gives -1.
template <size_t N>
int lookup(const Named (&table)[N], const std::string& name) {
    const auto* end = table + N;
    const auto* at = std::lower_bound(table, end, name,
                                      [](const Named& e, const std::string& n) { return strcmp(e.name, n.c_str()) < 0; });
    return at != end && name == at->name ? at->code : -1;
}

// File types are the codes of kFileKinds plus one, as genfil computes them: ORA with code 10 is
// type 11, MYSQL with 34 is type 35. The type constants below follow the same rule.
bool isSqlType(int type) { return (type >= 8 && type <= 14) || (type >= 32 && type <= 35); }
// Types 2 and 3 are the kinds SEQ and BIN. Their entries carry no key length and accept fewer
// access modes.
bool isSequential(int type) { return type == 2 || type == 3; }

constexpr int kTypeIng = 10, kTypeP2000 = 9, kTypeSqlServe = 13, kTypePostgres = 34, kTypeMysql = 35,
              kTypeOra2 = 14;

// An error of the file step, with the file, the LS and the sequence.
[[noreturn]] void fileError(int number, const std::string& file, int ls, int seq) {
    char where[64];
    // The error text names the place as two numbers, so LS 1 and the third file give "01 03".
    snprintf(where, sizeof where, "%02d %02d", ls, seq);
    ERRSysError(number, {file.c_str(), where});
    fail();
}

// The access mode of a FILESPEC letter: its place in the session's mode letters, 99 elsewhere.
int modeOf(const std::string& letter, const std::string& letters) {
    const size_t at = letters.find(letter[0]);
    return at == std::string::npos ? 99 : int(at);
}
// Indexed by the mode number 0 to 6; genfil ORs the bits of a file's four modes into one byte.
// With the letters ACDLBRM, the modes A and C together give 0x02 | 0x01 = 0x03, the same as B
// alone.
constexpr uint8_t kModeBits[7] = {0x02, 0x01, 0, 0, 0x03, 0x01, 0x01};

// The variable type of an element kind: strings their length, wide 0x2000 + length, numbers.
uint16_t variableType(int kind, int length) {
    // The high digit of the result tells the class and the low digits the length. Text and wide
    // lengths are held between 1 and 0xFFF so that they cannot run into the class digit: a wide
    // element of length 20 becomes 0x2014.
    switch (kind) {
    case kI:
    case kIK: return 0x1002;
    case kL:
    case kNK: return 0x3014;
    case kN: return 0x300C;
    case kW:
    case kWK: return uint16_t(0x2000 + std::clamp(length, 1, 0xFFF));
    default: return uint16_t(std::clamp(length, 1, 0xFFF));
    }
}
bool isNumericKind(int kind) { return kind == kI || kind == kIK || kind == kL || kind == kN || kind == kNK; }
bool isKeyKind(int kind) { return kind == kAK || kind == kK || kind == kIK || kind == kNK || kind == kWK; }

// The element's position; declared with the element's type (an array for occurrences) when new.
int elementPosition(const std::string& name, int kind, int length, int occurs, std::string* ref4) {
    // A name that is already declared keeps its type and its number of occurrences; kind, length
    // and occurs matter only for a new one.
    if (!symFindName(name.c_str())) {
        // The two integer kinds are declared here as 0x3004, so they don't take the type that
        // variableType has for them.
        const uint16_t type = kind == kI || kind == kIK ? uint16_t(0x3000 + 4) : variableType(kind, length);
        if (symDeclare(name.c_str(), type, occurs > 1 ? occurs : 0) < 0) return -1;
    }
    const SymNode* n = symFindName(name.c_str());
    if (!n) return -1;
    if (ref4) genPutLong(ref4, uint32_t(n->position));
    return n->position;
}

// The position of the variable or literal `name` as one program word: error 130 when it cannot be
// referenced so (subscripted, or beyond the word's 28 bits).
int32_t oneWordPosition(const std::string& name, const std::string& fileName) {
    std::string r;
    // A quoted literal may contain brackets as plain text, so only unquoted names are tested for a
    // subscript.
    const bool quoted = !name.empty() && (name[0] == '\'' || name[0] == '"');
    if (name.empty() || (!quoted && name.find_first_of("([") != std::string::npos)) {
        ERRSysError(130, {fileName.c_str(), name.c_str()});
        fail();
    }
    if (ref(name, &r) < 0) fail();
    const int32_t position = refPosition(r);
    // The top four bits of the program word carry the operation (0xC0, 0xD0 or 0xE0), so the
    // position must fit below them. A reference that is not exactly four bytes long is no plain
    // position and is refused too.
    if (r.size() != 4 || position <= 0 || position > 0x0FFFFFFF) {
        ERRSysError(130, {fileName.c_str(), name.c_str()});
        fail();
    }
    return position;
}

}  // namespace

// ---- tables ---------------------------------------------------------------------------------------

int genFileKindCode(const std::string& name) { return lookup(kFileKinds, name); }
int genStorageCode(const std::string& name) { return lookup(kStorage, name); }

// Adapts a storage code to the database behind the file. NUMBER (6) becomes 8 on type 10 and 16
// elsewhere, and DATE (22) has a code of its own on five types. POSTGRES and MYSQL also replace
// the codes 8 and 7 by 36 and 37. Codes without a rule pass through unchanged.
int dbStorageType(int code, int fileType) {
    if (code == 6) return fileType == kTypeIng ? 8 : 16;
    if (code == 22) {
        switch (fileType) {
        case kTypeP2000: return 24;
        case kTypeIng: return 23;
        case kTypeSqlServe: return 30;
        case kTypePostgres: return 38;
        case kTypeMysql: return 35;
        default: return 22;
        }
    }
    if (fileType == kTypePostgres || fileType == kTypeMysql) {
        if (code == 8) return 36;
        if (code == 7) return 37;
    }
    return code;
}

// A weighted sum kept to its low eight bits. The first character weighs n and the last 1, so the
// order counts: "AB" gives 2*65 + 66 = 196 and "BA" 2*66 + 65 = 197. An empty text gives 0.
uint8_t genCheckByte(const std::string& text) {
    unsigned sum = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) sum += unsigned(n - i) * uint8_t(text[i]);
    return uint8_t(sum);
}

// Reads a numeric picture into a sign flag and the digits before and after the point. "S9(5)V99"
// gives sign 1, integer 5 and decimals 2. The outputs are written along the way, so after false
// they may hold a partial result and must not be used.
bool genPicture(const std::string& picture, int* sign, int* integer, int* decimals) {
    *sign = 0;
    *integer = *decimals = 0;
    bool afterPoint = false;
    for (size_t i = 0; i < picture.size(); ++i) {
        const char c = char(toupper(static_cast<unsigned char>(picture[i])));
        int count = 1;
        // S counts as a sign only in first place; anywhere else it reaches the test for 9 below
        // and makes the picture invalid.
        if (c == 'S' && i == 0) {
            *sign = 1;
            continue;
        }
        // V and the point both mark where the decimals begin, and a second mark is refused.
        if (c == 'V' || c == '.') {
            if (afterPoint) return false;
            afterPoint = true;
            continue;
        }
        if (c != '9') return false;
        if (i + 1 < picture.size() && picture[i + 1] == '(') {
            const size_t close = picture.find(')', i + 2);
            // The repeat count needs one to three digits and a closing bracket. The limit keeps
            // count at 999 or less, so the sum cannot overflow before the test against 99.
            if (close == std::string::npos || close == i + 2 || close - i - 2 > 3) return false;
            count = 0;
            for (size_t j = i + 2; j < close; ++j) {
                if (!isdigit(static_cast<unsigned char>(picture[j]))) return false;
                count = count * 10 + (picture[j] - '0');
            }
            // Moves to the closing bracket; the loop's own step then goes on behind it.
            i = close;
        }
        (afterPoint ? *decimals : *integer) += count;
        if (*integer + *decimals > 99) return false;
    }
    // A picture without digits, such as "S" or "V", is invalid.
    return *integer + *decimals > 0;
}

namespace {
int sqlColumn(const std::string& name) { return qgGnCol(name.data(), int(name.size())); }
}  // namespace

// ---- genfv ----------------------------------------------------------------------------------------

namespace {

// One key part, written out as 12 bytes: the position (4), these six bytes and the offset (2). The
// bytes are the type word high and low, the sign kind, the digits or length, the decimals and 0.
// For a key chosen through a base file the type stays 0 and the third byte holds the start within
// the field.
struct KeyEntry {
    int32_t position;
    uint8_t bytes[6];
    uint16_t offset;
};
constexpr size_t kMaxKeyEntries = 255;

// A key named by an MS record with the M and ME records behind it. Only their FILEDEF numbers are
// kept; the records are read again if the key is selected.
struct KeyDef {
    std::string name;
    std::vector<int> parts;  // FILEDEF numbers of its M records
};

}  // namespace

namespace {

// Walks the FILEDEF records once, building the program in body and the key parts in keys, and
// appends both to *out only at the very end. Along the way it declares the variables, names the
// SQL columns and keeps the record offset. It throws Failed on an error, so *out is untouched
// then.
void genfvBody(const std::string& fileName, int fileType, bool outflag, int sqno, bool company, bool longAllowed,
               const std::string& specName, bool baseReached, std::string* out) {
    std::string body;
    std::vector<KeyEntry> keys;
    // The open groups and selections, innermost last.
    struct Open {
        bool selection;        // RS or RF (else a group)
        int alternatives = 0;  // R elements met
        bool ended = false;    // RD came: only RE may follow
        int start = 0;         // the record offset where the alternatives begin
        int longest = 0;       // the longest alternative so far
    };
    // This stack carries the nesting rules: each closing record is checked against the innermost
    // entry, and it must be empty after the last record.
    std::vector<Open> open;
    auto inGroup = [&] {
        return std::any_of(open.begin(), open.end(), [](const Open& o) { return !o.selection; });
    };
    bool sequenceWritten = false;
    int offset = 0;
    const bool sql = isSqlType(fileType);
    struct Element {
        int number;
        int kind;
        int position;
        int offset;
        int length;
        std::string name;
        uint16_t type;
    };
    std::vector<Element> fields;      // for key definitions
    std::vector<KeyDef> keyDefs;
    // The FILEDEF key is the file name cut or padded to 32 characters, followed by a three-digit
    // sequence number.
    std::string key = fileName.substr(0, 32);
    key.resize(32, ' ');
    auto status = [&](int rc) {
        if (rc != 0) {
            ERRSysError(rc, {fileName.c_str()});
            fail();
        }
    };
    // On SQL files the company takes the first three bytes of the record and the first key part,
    // of type 3 and length 3. It has no variable, hence position 0. The fields that follow
    // therefore start at offset 3.
    if (company && sql) {
        if (!qgGnIsTabGen()) status(sqlColumn("KALVOCOMPANY"));
        KeyEntry e{};
        e.position = 0;
        e.bytes[0] = 0;
        e.bytes[1] = 3;
        e.bytes[2] = 1;
        e.bytes[3] = 3;
        e.offset = 0;
        keys.push_back(e);
        offset = 3;
    }
    // Files of this type name just two columns here, ORA2_KEY before the fields and ORA2_DATA
    // after them; the loop below skips its column calls for them.
    if (sql && fileType == kTypeOra2 && !qgGnIsTabGen()) status(sqlColumn("ORA2_KEY"));
    for (int n = 1; n <= 999; ++n) {
        char seq[8];
        snprintf(seq, sizeof seq, "%03d", n);
        const int found = read(kGfFiledef, key + seq);
        if (found < 0) fail();
        // The first missing number ends the definition, so records behind a gap are not read.
        if (found == 0) break;
        const std::string kindName = upper(text(kGfFiledef, 1));
        const std::string name = text(kGfFiledef, 2);
        // A missing or zero count means one occurrence.
        const int occurs = std::max(1, number(kGfFiledef, 4));
        // The packed rest begins with record sqno. The marker goes before that record's own words,
        // and from there on elements are written without descriptors. With sqno 0 there is no
        // marker.
        if (sqno > 0 && n == sqno) {
            genPutLong(&body, 0xF0000000u);
            sequenceWritten = true;
        }
        const int kind = lookup(kKinds, kindName);
        if (kind < 0 || kind == kS) {
            ERRSysError(64, {fileName.c_str(), kindName.c_str()});
            fail();
        }
        if (!open.empty() && open.back().selection) {
            // A selection names its first alternative at once; after RD only its end follows.
            if (open.back().alternatives == 0 && kind != kR) {
                ERRSysError(134, {fileName.c_str(), name.c_str()});
                fail();
            }
            if (open.back().ended && kind != kRE) {
                ERRSysError(64, {fileName.c_str(), kindName.c_str()});
                fail();
            }
        }
        // Outside ORA2, an SQL table takes flat fields only: opening a group or a selection, an
        // integer kind or a repeated B field ends in an error. Fields that pass become columns.
        if (sql && open.empty() && fileType != kTypeOra2 && kind != kM && kind != kME && kind != kMS &&
            kind != kGE) {
            int rc = 0;
            if (kind == 0 || kind == kS || kind > 23) rc = -326;
            else if (kind >= kGD && kind <= kGS) rc = -322;
            else if (kind == kI || kind == kIK) rc = -320;
            else if (kind >= kR && kind <= kRS) rc = -323;
            else if (kind >= kM && kind <= kMS) rc = -324;
            else if (kind == kB && occurs >= 2) rc = 721;
            if (rc != 0) {
                ERRSysError(rc, {fileName.c_str(), name.c_str()});
                fail();
            }
            // FILEDEF field 10 overrides the column name. A repeated field becomes numbered
            // columns, so AMT with three occurrences gives AMT1, AMT2 and AMT3.
            const std::string column = text(kGfFiledef, 10).empty() ? name : text(kGfFiledef, 10);
            if (occurs >= 2) {
                for (int o = 1; o <= occurs; ++o) status(sqlColumn(column + std::to_string(o)));
            } else {
                status(sqlColumn(column));
            }
        }
        switch (kind) {
        case kGD:
        case kGS: {
            // A GD directly inside another group ends that group first, so GD groups follow one
            // another without a GE between them. A GS nests instead.
            if (!open.empty() && !open.back().selection && kind == kGD) {
                genPutLong(&body, 0xFFFFFFFFu);
                open.pop_back();
            }
            // The operation sits in the top four bits and the count in the 28 below: a GD group
            // with three occurrences starts with A0 00 00 03.
            genPutByte(&body, (kind == kGD ? 0xA0 : 0xB0) | ((occurs >> 24) & 0x0F));
            genPutByte(&body, occurs >> 16);
            genPutWord(&body, occurs);
            if (kind == kGD) {
                std::string r;
                // A group variable not yet declared becomes a text of length 1.
                if (elementPosition(name, kA, 1, 0, &r) < 0) fail();
                body += r;
            }
            open.push_back(Open{false});
            continue;
        }
        case kGE:
            if (open.empty() || open.back().selection) {
                ERRSysError(132, {fileName.c_str(), name.c_str()});
                fail();
            }
            genPutLong(&body, 0xFFFFFFFFu);
            open.pop_back();
            continue;
        case kMS:
            keyDefs.push_back(KeyDef{upper(name), {}});
            continue;
        case kM:
        case kME:
            // The parts belong to the latest MS record; an M or ME before the first MS is passed
            // over.
            if (!keyDefs.empty()) keyDefs.back().parts.push_back(n);
            continue;
        case kRS:
        case kRF: {
            // A selection on the variable of field 2: RS lays its alternatives out (0xE0 once
            // the packed rest began), RF leaves them to the engine and repeats the position.
            const int32_t selector = oneWordPosition(name, fileName);
            if (kind == kRS) {
                genPutLong(&body, uint32_t(selector) | (sequenceWritten ? 0xE0000000u : 0xC0000000u));
            } else {
                genPutLong(&body, uint32_t(selector) | 0xD0000000u);
                genPutLong(&body, uint32_t(selector));
            }
            Open o{true};
            // Each alternative starts again at this offset, as they share the same stretch of the
            // record.
            o.start = offset;
            open.push_back(o);
            continue;
        }
        case kR: {
            // The next alternative: the one before ends; the value of field 2 chooses it.
            if (open.empty() || !open.back().selection) {
                ERRSysError(64, {fileName.c_str(), kindName.c_str()});
                fail();
            }
            Open& o = open.back();
            // Alternatives overlay each other. Starting at offset 20 with lengths 10 and 4, both
            // lie at 20, longest becomes 10 and the record goes on at 30.
            if (o.alternatives > 0) {
                genPutLong(&body, 0xFFFFFFFFu);
                o.longest = std::max(o.longest, offset - o.start);
                offset = o.start;
            }
            genPutLong(&body, uint32_t(oneWordPosition(name, fileName)));
            ++o.alternatives;
            continue;
        }
        case kRD:
        case kRE: {
            if (open.empty() || !open.back().selection || (kind == kRD && open.back().ended)) {
                ERRSysError(128, {fileName.c_str(), kindName.c_str()});
                fail();
            }
            Open& o = open.back();
            // RD ends the alternatives and leaves the selection open for its RE, which then only
            // removes it. An RE without an RD before it does both steps.
            if (!o.ended) {
                // The last alternative and the list of alternatives end; the record goes on
                // behind the longest.
                genPutLong(&body, 0xFFFFFFFFu);
                genPutLong(&body, 0);
                o.longest = std::max(o.longest, offset - o.start);
                offset = o.start + o.longest;
                o.ended = true;
            }
            if (kind == kRE) open.pop_back();
            continue;
        }
        default: break;
        }
        // A repeat count is refused anywhere below a group, even if a selection lies between the
        // two.
        if (occurs > 1 && inGroup()) {
            ERRSysError(137, {fileName.c_str(), name.c_str()});
            fail();
        }
        // A field.
        const bool keyPart = isKeyKind(kind);
        const bool wide = kind == kW || kind == kWK;
        int length = number(kGfFiledef, 3);
        const std::string storageName = upper(text(kGfFiledef, 5));
        const std::string picture = text(kGfFiledef, 6);
        int sign = 0, integer = 0, decimals = 0;
        const bool numeric = isNumericKind(kind);
        if (numeric && !picture.empty()) {
            if (!genPicture(picture, &sign, &integer, &decimals)) {
                ERRSysError(103, {fileName.c_str(), picture.c_str()});
                fail();
            }
            // A length given in field 3 wins; the picture only fills in a missing one, so
            // "9(5)V99" gives 7.
            if (length == 0) length = integer + decimals;
        }
        uint16_t type = 0;
        if (kind == kB) {
            // The type word of a B field carries the low 11 bits of its record offset plus one: at
            // offset 10 it is 0x400B. It takes 5 bytes whatever field 3 says.
            type = uint16_t(0x4001 + (offset & 0x7FF));
            length = 5;
        } else if (storageName.empty()) {
            // Only key fields may leave out the storage. They get type 0, or 0x4000 if wide, and a
            // wide length is then doubled because offsets count bytes: 10 characters take 20.
            if (!keyPart) {
                ERRSysError(101, {fileName.c_str(), name.c_str()});
                fail();
            }
            if (wide) {
                type = 0x4000;
                length *= 2;
            }
        } else {
            const int code = lookup(kStorage, storageName);
            if (code < 0) {
                ERRSysError(101, {fileName.c_str(), storageName.c_str()});
                fail();
            }
            const int mapped = dbStorageType(code, fileType);
            type = uint16_t(mapped);
            if (wide) type = uint16_t(type + 0x2000);
            // Dates and times have lengths set by their mapped code, whatever field 3 says; for
            // codes 35 and 38 the given length is only held between 10 and 20.
            if (mapped == 22 || mapped == 24 || mapped == 30) length = 10;
            else if (mapped == 23) length = 11;
            else if (mapped == 35 || mapped == 38) length = std::clamp(length, 10, 20);
            else if (mapped == 31) length = 8;
            // Bit 15 tells the loader that three more descriptor bytes follow, so it must agree
            // with what descriptor writes below.
            if (numeric) type |= 0x8000;
        }
        // Lengths above 250 pass only for key fields, wide fields and files whose header allows
        // them (longAllowed).
        if (length > 250 && !keyPart && !wide && !longAllowed) {
            ERRSysError(712, {fileName.c_str(), name.c_str()});
            fail();
        }
        if (upper(text(kGfFiledef, 9)) == "Y") genPutLong(&body, 0x80000000u);
        std::string r;
        const int position = elementPosition(name, kind, length, occurs, &r);
        if (position < 0) fail();
        auto descriptor = [&] {
            if (sequenceWritten) return;
            genPutWord(&body, type);
            // Codes 28 and 29, TEXT and IMAGE, get a 24-bit length where the others have 16 bits.
            // The mask leaves out the numeric bit, which is not part of the code.
            if ((type & 0x7FFF) == 28 || (type & 0x7FFF) == 29) {
                genPutWord(&body, length >> 8);
                genPutByte(&body, length);
            } else {
                genPutWord(&body, length);
            }
            if (type & 0x8000) {
                genPutByte(&body, sign);
                genPutByte(&body, integer ? integer : length);
                genPutByte(&body, decimals);
            }
        };
        for (int o = 0; o < occurs; ++o) {
            if (o > 0 && upper(text(kGfFiledef, 9)) == "Y") genPutLong(&body, 0x80000000u);
            // The occurrences of an array have consecutive positions, so each gets its own element
            // word and, before the sequence marker, its own descriptor.
            genPutLong(&body, uint32_t(position + o));
            descriptor();
        }
        if (keyPart) {
            if (keys.size() >= kMaxKeyEntries) {
                ERRSysError(906, {fileName.c_str()});
                fail();
            }
            // A repeated key field gives one key part, for its first occurrence. The offset is the
            // one before the field is added to the record.
            KeyEntry e{};
            e.position = position;
            e.bytes[0] = uint8_t(type >> 8);
            e.bytes[1] = uint8_t(type);
            e.bytes[2] = uint8_t(numeric ? sign : 1);
            e.bytes[3] = uint8_t(numeric && integer ? integer : length);
            e.bytes[4] = uint8_t(decimals);
            e.offset = uint16_t(offset);
            keys.push_back(e);
        }
        fields.push_back(Element{n, kind, position, offset, length, name, type});
        // Computed in 64 bits so that a large length times the count cannot wrap. The record ends
        // at 0xFFFF because key offsets are 16 bits: offset 65000 with six fields of 100 bytes
        // would reach 65600 and gives error 901.
        const int64_t grown = int64_t(offset) + int64_t(kind == kB ? 5 : length) * occurs;
        if (grown > 0xFFFF) {
            ERRSysError(901, {fileName.c_str()});
            fail();
        }
        offset = int(grown);
    }
    // Something is still open after the last record. A group needs its GE and a selection its RE,
    // except that a GD may be closed by the next GD.
    if (!open.empty()) {
        ERRSysError(138, {fileName.c_str()});
        fail();
    }
    if (sql && fileType == kTypeOra2 && !qgGnIsTabGen()) status(sqlColumn("ORA2_DATA"));
    genPutLong(&body, 0xFFFFFFFFu);
    int selected = 0;
    if (baseReached) {
        // The key of the base file that the FILESPEC name selects.
        keys.clear();
        // Key numbers count from 1, and the last of several MS records with the same name wins.
        for (size_t k = 0; k < keyDefs.size(); ++k)
            if (keyDefs[k].name == upper(specName)) selected = int(k) + 1;
        if (selected) {
            for (int part : keyDefs[size_t(selected) - 1].parts) {
                char seq[8];
                snprintf(seq, sizeof seq, "%03d", part);
                // The M record is read again for the part's name, start and end. The fields were
                // collected in the first pass, so moving the current FILEDEF record does no harm.
                if (read(kGfFiledef, key + seq) != 1) fail();
                const std::string partName = text(kGfFiledef, 2);
                const int start = std::max(0, number(kGfFiledef, 3));
                const int end = number(kGfFiledef, 4);
                const auto it = std::find_if(fields.begin(), fields.end(),
                                             [&](const Element& e) { return e.name == partName; });
                // A part is a piece of a text field, so it must name a field of this record that
                // is neither numeric nor wide.
                if (it == fields.end() || isNumericKind(it->kind) || it->kind == kW || it->kind == kWK) {
                    ERRSysError(64, {fileName.c_str(), partName.c_str()});
                    fail();
                }
                if (keys.size() >= kMaxKeyEntries) {
                    ERRSysError(906, {fileName.c_str()});
                    fail();
                }
                KeyEntry e{};
                e.position = it->position;
                e.bytes[2] = uint8_t(start);
                // Start and end are both included: 3 to 7 gives start 3 and length 5. The offset
                // stays that of the whole field.
                e.bytes[3] = uint8_t(end - start + 1);
                e.offset = uint16_t(it->offset);
                keys.push_back(e);
            }
        }
    }
    // For a file met before, the pass has checked the records, declared variables and named
    // columns, but the caller gets no program and no key table.
    if (!outflag) return;
    std::string table;
    for (size_t i = 0; i < keys.size(); ++i) {
        const KeyEntry& e = keys[i];
        trace(kGenTrace, "genfil: genfv: Write Keytable: New Version: *ppbuf(%p), counter=%d\n",
              static_cast<const void*>(out), int(i));
        genPutLong(&table, uint32_t(e.position));
        table.append(reinterpret_cast<const char*>(e.bytes), 6);
        genPutWord(&table, e.offset);
    }
    // The negative count ends the table: two parts give FF FF FF FE.
    genPutLong(&table, uint32_t(-int32_t(keys.size())));
    genPutByte(&table, selected);
    out->append(body);
    out->append(table);
}

}  // namespace

// The boundary for Failed: the error has been handled where it arose, and the caller sees only -1.
// For an SQL file it must run between qgGnTabBegin and qgGnTabEnd, as genfil does, because it adds
// the columns.
int genfv(const std::string& fileName, int fileType, bool outflag, int sqno, bool company, bool longAllowed,
          const std::string& specName, bool baseReached, std::string* out) {
    try {
        genfvBody(fileName, fileType, outflag, sqno, company, longAllowed, specName, baseReached, out);
    } catch (const Failed&) {
        setErrorFlag(true);
        return -1;
    }
    return 0;
}

// ---- genfil ---------------------------------------------------------------------------------------

int genfil(int ls, GenPieces* out) {
    GenLsTables& t = genLsTables();
    GenState& g = genState();
    // The LS being generated must already be the last one in the table. This is a reference into a
    // vector, so nothing may be added to t.ls while it is in use.
    GenLsRange& range = t.ls.back();
    const bool screen = !g.report && !g.update;
    const std::string letters = literal(1, "ACDLBRM");
    const std::string yes = literal(3, "YNC").substr(0, 1);
    // File numbers run on through the function's LSs. The shared count is raised only in the
    // trailer step, after the whole LS has succeeded.
    const int before = t.fileCount;
    int largest6 = 0;
    int inLs = 0;
    const std::string lsKeyText = lsKey(ls);
    try {
        for (int seq = 1; seq <= 99; ++seq) {
            char sq[4];
            snprintf(sq, sizeof sq, "%02d", seq);
            const int found = read(kGfFilespec, lsKeyText + sq);
            if (found < 0) fail();
            // The first missing sequence number ends the list of files.
            if (found == 0) break;
            const std::string specName = text(kGfFilespec, 1);
            std::string entry;
            // Access modes.
            int modes[4];
            uint8_t wcmode = 0;
            for (int i = 0; i < 4; ++i) {
                const std::string m = upper(text(kGfFilespec, 2 + i));
                if (m.empty()) {
                    // Without a letter, reports and updates get 99. A screen takes mode 3 in the
                    // fourth place and, in the first three, the place's own number if the LS has
                    // bit 0x08, 0x10 or 0x20: flags1 0x18 gives 0, 1, 99, 3.
                    if (!screen) modes[i] = 99;
                    else if (i == 3) modes[i] = 3;
                    else modes[i] = (range.flags1 & (0x08 << i)) ? i : 99;
                } else {
                    modes[i] = modeOf(m, letters);
                    // Reports and updates keep the character code of a letter that is not among
                    // the mode letters; on a screen it stays 99.
                    if (!screen && modes[i] == 99) modes[i] = uint8_t(m[0]);
                }
                if (modes[i] >= 0 && modes[i] <= 6) wcmode |= kModeBits[modes[i]];
                genPutByte(&entry, modes[i]);
            }
            // The function level's checks of the first file's modes: report and update functions
            // unless bit 7 of its option byte says not to, screen functions when bit 6 says so.
            const uint8_t levelOptions = fnspec().fnopt1;
            if (screen && seq == 1 && (levelOptions & 0x40))
                for (int i = 0; i < 4; ++i)
                    if (modes[i] == 4) return 213;
            if (!screen && seq == 1 && !(levelOptions & 0x80)) {
                for (int i = 1; i < 4; ++i) {
                    // Modes 0 and 4 may stand only in first place or right behind one another, and
                    // 99 may not follow them directly: 1, 0 and 0, 99 both give 30, while four
                    // times 99 passes.
                    const bool readMode = modes[i] == 0 || modes[i] == 4;
                    if ((readMode && modes[i - 1] != 0 && modes[i - 1] != 4) ||
                        (modes[i] == 99 && (modes[i - 1] == 0 || modes[i - 1] == 4)))
                        return 30;
                }
            }
            const int f6 = number(kGfFilespec, 6);
            genPutByte(&entry, f6);
            genPutByte(&entry, number(kGfFilespec, 7));
            if (screen) largest6 = std::max(largest6, f6);
            for (int field : {8, 9, 10, 11, 14, 15, 16, 17}) genPutWord(&entry, genLgcNum(number(kGfFilespec, field)));
            const bool twoLsOption = upper(text(kGfFilespec, 18)) == "Y";
            // FILEHDR, following base files.
            std::string headerName = specName;
            bool reached = false;
            int keyLength = -1;
            std::set<std::string> seen;
            for (;;) {
                // The set stops a chain of base files that leads back to itself; that and a
                // missing header both give error 63.
                if (!seen.insert(headerName).second || read(kGfFilehdr, headerName) != 1)
                    fileError(63, headerName, ls, seq);
                const std::string base = text(kGfFilehdr, 29);
                if (base.empty()) break;
                // Overwritten at each step, so in the end it holds the key length of the file just
                // above the last base file.
                keyLength = number(kGfFilehdr, 5);
                if (keyLength > 250) fileError(257, specName, ls, seq);
                reached = true;
                // From here to the end of the entry, FILEHDR fields are those of the last base
                // file, while specName remains the name written and used for the file list.
                headerName = base;
            }
            genPutText(&entry, specName);
            if (number(kGfFilehdr, 46) > 0) fileError(220, specName, ls, seq);
            const std::string codeSet = text(kGfFilehdr, 34);
            int code = 99;
            if (!codeSet.empty()) {
                // The code sets the session knows by name.
                static const Named kCodeSets[] = {{"ASCII", 99}, {"EUC", 19}, {"EUCJP", 19}, {"SHIFTJIS", 18},
                                                  {"SJIS", 18}, {"UTF8", 12}};
                code = -1;
                for (const Named& c : kCodeSets)
                    if (upper(codeSet) == c.name) code = c.code;
                // A name the table doesn't have is an error; only an empty field falls back to 99.
                if (code < 0) fileError(671, specName, ls, seq);
            }
            genPutByte(&entry, code);
            select(kGfFilehdr);
            uint8_t ynBits = uint8_t(getYNBits(1, 4));  // fields 1 to 4 as bits 4 to 7
            const bool longAllowed = !text(kGfFilehdr, 4).empty() && upper(text(kGfFilehdr, 4)).substr(0, 1) == yes;
            uint8_t options = 0;
            if (upper(text(kGfFilehdr, 33)) == "Y") options |= 0x80;
            // The option needs a second LS, so LSDEF is read for LS 2. The read that follows makes
            // the current LS's record current again and must stay.
            if (twoLsOption && screen && read(kGfLsdef, lsKey(2)) == 1) options |= 0x01;
            read(kGfLsdef, lsKey(ls));
            const int kind = genFileKindCode(upper(text(kGfFilehdr, 12)));
            if (kind < 0) fileError(116, specName, ls, seq);
            const int fileType = kind + 1;
            const bool sql = isSqlType(fileType);
            if (sql) {
                // Opens the table before any column is named; qgGnTabEnd closes it once genfv has
                // added them.
                const int rc = qgGnTabBegin(specName.data(), int(specName.size()), int32_t(number(kGfFilehdr, 28)),
                                             int32_t(atoi(text(kGfFilehdr, 47).c_str())));
                if (rc != 0) fileError(rc, specName, ls, seq);
                t.sqlFunction = true;
            }
            const bool sequential = isSequential(fileType);
            if (sequential) {
                for (int i = 0; i < 4; ++i) {
                    // Reports and updates have only their first mode checked here, screens all
                    // four.
                    if (!screen && i > 0) break;
                    if (modes[i] != 0 && modes[i] != 3 && modes[i] != 99) fileError(173, specName, ls, seq);
                }
                ynBits |= 0x04;
            }
            genPutByte(&entry, ynBits);
            genPutByte(&entry, options);
            genPutByte(&entry, fileType);
            const int ownKey = number(kGfFilehdr, 5);
            // Sequential files have no key length byte, so the loader must know the file type,
            // written just before, to read on.
            if (!sequential) {
                const int k0 = reached ? keyLength : ownKey;
                // The company's three bytes are not counted in the written key length: a key of 20
                // becomes 17.
                const int k = upper(text(kGfFilehdr, 1)) == "Y" && k0 >= 3 ? k0 - 3 : k0;
                if (k > 250) fileError(257, specName, ls, seq);
                genPutByte(&entry, k);
                // The first file of the LS sets the key length of the whole LS; a sequential first
                // file leaves it alone.
                if (inLs == 0) range.keyLength = uint8_t(k);
            }
            // The entry so far is one unit; the rest, from the physical name to the key table, another.
            const size_t headLength = entry.size();
            // Physical name, driver block, check byte, width.
            std::string physical = text(kGfFilehdr, 6);
            // A name between percent signs is a prefix: "%DIR%" for the file CUST becomes
            // "%DIR%CUST".
            if (physical.size() > 2 && physical.front() == '%' && physical.back() == '%') physical += specName;
            if (reached && physical.empty()) physical = headerName;
            genPutText(&entry, physical);
            const std::string driver = text(kGfFilehdr, 8);
            bool anyDriver = false;
            for (int field = 17; field <= 20; ++field) anyDriver |= hasNumber(kGfFilehdr, field);
            // The block is all or nothing: without a driver name or any of its four numbers, a
            // single 0 is written. Otherwise come the length 8, the name cut or padded to 8
            // characters, and the numbers.
            if (driver.empty() || !anyDriver) {
                genPutByte(&entry, 0);
            } else {
                genPutByte(&entry, 8);
                std::string padded = driver;
                padded.resize(8, ' ');
                entry += padded;
                for (int field = 17; field <= 20; ++field) genPutByte(&entry, number(kGfFilehdr, field));
            }
            const std::string checked = text(kGfFilehdr, 21);
            genPutByte(&entry, genCheckByte(checked.empty() ? specName : checked));
            genPutWord(&entry, number(kGfFilehdr, 32));
            // The file list.
            const int sqno = number(kGfFilehdr, 31);
            const bool company = upper(text(kGfFilehdr, 1)) == "Y";
            auto met = std::find_if(t.files.begin(), t.files.end(),
                                    [&](const GenLsTables::File& f) { return f.name == specName; });
            ++inLs;
            const int fileNumber = before + inLs;
            // Every entry is a file of the function (one byte in the LS trailer and the loader).
            if (fileNumber > 255) fileError(906, specName, ls, seq);
            const bool fresh = met == t.files.end();
            // A file already listed is only referred to by its first number: number 3 gives F0 00
            // 00 03. Its new modes are merged into the existing record, while this entry still
            // uses up a number of its own.
            if (!fresh) {
                genPutByte(&entry, 0xF0 | ((met->number >> 15) & 1));
                genPutByte(&entry, (met->number >> 15) & 1);
                genPutByte(&entry, met->number >> 8);
                genPutByte(&entry, met->number);
                met->flags |= wcmode;
            } else {
                t.files.push_back(GenLsTables::File{specName, fileNumber, wcmode});
                if (ownKey > 250) fileError(257, specName, ls, seq);
            }
            trace(kGenTrace,
                  "%s:Line %d): genfil : wcmode(%d), outflag=(%d), sqno(%d), filetype(%d), fkeylen(%d), ?(%d), "
                  "glbuf(%p), &pbuf(%p)\n",
                  "kernel/srck/genfil", __LINE__, wcmode, fresh ? 1 : 0, sqno, fileType,
                  company ? ownKey - 3 : ownKey, (wcmode & 0x01) ? 1 : 0, static_cast<void*>(out),
                  static_cast<void*>(&entry));
            std::string table;
            // genfv gets the name of the last base file for the FILEDEF records and specName to
            // pick the key. It runs for known files too, with fresh false, so their errors still
            // show.
            if (genfv(headerName, fileType, fresh, sqno, company, longAllowed, specName, reached, &table) != 0) fail();
            if (sql) {
                const int rc = qgGnTabEnd();
                if (rc != 0) fileError(rc, specName, ls, seq);
            }
            entry += table;
            out->push_back(GenPiece{entry.substr(0, headLength), true});
            out->push_back(GenPiece{entry.substr(headLength), true});
            select(kGfFilespec);
        }
    } catch (const Failed&) {
        setErrorFlag(true);
        return -1;
    }
    // The files' trailer, a unit of its own.
    std::string trailer;
    genPutByte(&trailer, 255);
    if (inLs == 0) {
        genPutByte(&trailer, 0);
        genPutByte(&trailer, 0);
    } else {
        genPutByte(&trailer, before + 1);
        // The trailer gives the first and last file number of the LS: with four files before and
        // two here it is 255, 5, 6. An LS without files gets two zeros and leaves the shared count
        // as it was.
        genPutByte(&trailer, before + inLs);
        t.fileCount = before + inLs;
        range.firstFile = uint8_t(before + 1);
        range.fileCount = uint8_t(inLs);
    }
    // The largest FILESPEC field 6 of the LS; it is collected for screens only and is 0 otherwise.
    genPutByte(&trailer, largest6);
    out->push_back(GenPiece{std::move(trailer), true});
    return 0;
}
