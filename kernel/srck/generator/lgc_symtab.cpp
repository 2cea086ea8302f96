// The compiler's symbol table: classification, the name and literal trees, declarations,
// the locals of logic of a logical screen and references for other generator records.
#include "kernel/srck/generator/lgc_symtab.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>

#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/repo_files.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/logic/lgcformat.h"

namespace {

// ---- numeric literal values -------------------------------------------------------------------
// A number's canonical text: "-" for a negative value, the integer digits without leading zeros
// ("0" for none), then "." and the fraction digits without trailing zeros when there are any.
struct Decimal {
    bool negative = false;
    // Digits stay text, so values longer than any machine integer keep their precision.
    std::string integer, fraction;
};

// Parses digits, an optional sign and one point; false for anything else.
bool parseNumber(const char* text, size_t length, Decimal* out, int* digits) {
    size_t i = 0;
    Decimal d;
    // A sign counts only in first place; a plus is accepted and dropped.
    if (i < length && (text[i] == '-' || text[i] == '+')) d.negative = text[i++] == '-';
    bool point = false, any = false;
    int count = 0;
    for (; i < length; ++i) {
        const char ch = text[i];
        // A second point falls through to the failure branch below.
        if (ch == '.' && !point) {
            point = true;
        } else if (ch >= '0' && ch <= '9') {
            any = true;
            // Each digit written is counted, zeros included: "007.50" counts 5 although its value
            // is kept as 7.5. The count decides the literal's type.
            ++count;
            (point ? d.fraction : d.integer) += ch;
        } else {
            return false;
        }
    }
    // Refuses an empty text, a lone sign and a lone point, while ".5" and "5." pass.
    if (!any) return false;
    // An integer part of zeros only becomes empty here; canonical() writes it back as a single 0.
    d.integer.erase(0, d.integer.find_first_not_of('0') == std::string::npos ? d.integer.size()
                                                                              : d.integer.find_first_not_of('0'));
    while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.pop_back();
    // Zero has no sign, so "-0.0" and "0" become the same literal.
    if (d.integer.empty() && d.fraction.empty()) d.negative = false;
    *out = d;
    *digits = count;
    return true;
}

// The text under which a number is stored: "-007.50" gives "-7.5" and ".0" gives "0". Equal values
// give equal texts.
std::string canonical(const Decimal& d) {
    std::string s = d.negative ? "-" : "";
    s += d.integer.empty() ? "0" : d.integer;
    if (!d.fraction.empty()) s += "." + d.fraction;
    return s;
}

// The result of the parse is not checked: parseNumber fills its output only on success, so a text
// that is no number counts as zero.
Decimal fromCanonical(const char* text, size_t length) {
    Decimal d;
    int digits = 0;
    parseNumber(text, length, &d, &digits);
    return d;
}

// Works only on stripped digits. Without leading zeros the longer integer is the larger one;
// fractions compare as text from the left, so "5" beats "25" just as .5 beats .25.
int compareMagnitude(const Decimal& a, const Decimal& b) {
    if (a.integer.size() != b.integer.size()) return a.integer.size() < b.integer.size() ? -1 : 1;
    if (int c = a.integer.compare(b.integer)) return c < 0 ? -1 : 1;
    if (int c = a.fraction.compare(b.fraction)) return c < 0 ? -1 : 1;
    return 0;
}

int compareNumbers(const char* a, size_t al, const char* b, size_t bl) {
    const Decimal x = fromCanonical(a, al), y = fromCanonical(b, bl);
    if (x.negative != y.negative) return x.negative ? -1 : 1;
    const int m = compareMagnitude(x, y);
    // For two negative values the larger magnitude is the smaller number: -3 against -2 gives
    // magnitude 1 and result -1.
    return x.negative ? -m : m;
}

// ---- the trees --------------------------------------------------------------------------------
struct NameLess {
    using is_transparent = void;
    // The overloads with a plain string let the set be searched without building a node. The order
    // depends on the node's text, which must not change while the node is in the set.
    bool operator()(const SymNode* a, const SymNode* b) const { return strcmp(a->text, b->text) < 0; }
    bool operator()(const SymNode* a, const char* b) const { return strcmp(a->text, b) < 0; }
    bool operator()(const char* a, const SymNode* b) const { return strcmp(a, b->text) < 0; }
};

// A search key for the literal tree; it borrows the bytes, which must outlive the search.
struct LitKey {
    int cls;
    const char* bytes;
    size_t length;
};
// Sets the order of the literal tree: single-byte strings first, then double-byte strings, then
// numbers.
int classRank(int cls) { return cls == 3 ? 2 : cls == 2 ? 1 : 0; }
// Numbers compare by value. Strings compare by bytes with an explicit length, since array
// descriptors contain zero bytes; when one is the beginning of the other, the shorter comes first.
int compareLit(const LitKey& a, const LitKey& b) {
    if (a.cls != b.cls) return classRank(a.cls) < classRank(b.cls) ? -1 : 1;
    if (a.cls == 3) return compareNumbers(a.bytes, a.length, b.bytes, b.length);
    const size_t n = a.length < b.length ? a.length : b.length;
    if (int c = memcmp(a.bytes, b.bytes, n)) return c < 0 ? -1 : 1;
    return a.length == b.length ? 0 : a.length < b.length ? -1 : 1;
}
LitKey keyOf(const SymNode* n) { return {symTypeClass(n->type), n->text, n->length}; }
struct LitLess {
    using is_transparent = void;
    bool operator()(const SymNode* a, const SymNode* b) const { return compareLit(keyOf(a), keyOf(b)) < 0; }
    bool operator()(const SymNode* a, const LitKey& b) const { return compareLit(keyOf(a), b) < 0; }
    bool operator()(const LitKey& a, const SymNode* b) const { return compareLit(a, keyOf(b)) < 0; }
};

}  // namespace

// The state behind all functions here. Nodes live in the carved blocks, while the two trees and
// the two position indexes hold bare pointers to them, so taking a node out of a tree frees
// nothing. Names, literals and ordinary positions last as long as the table; locals, externs and
// the mode flags belong to the current block. `cur` carries the result of varclass to symvar and
// from there to the caller.
struct SymTable {
    std::vector<unsigned char*> blocks;
    unsigned char* top = nullptr;   // carving moves down from here
    unsigned char* floor = nullptr;
    std::set<SymNode*, NameLess> names;
    std::set<SymNode*, LitLess> literals;
    std::vector<SymNode*> byPosition;  // ordinary positions
    std::vector<SymNode*> byLocal;     // 10101.. of the current block
    int32_t counter = 0;
    // The last number given out, hence one below the first local.
    int32_t localCounter = kSymFirstLocal - 1;
    std::vector<SymLocal> locals;
    std::vector<std::string> externs;
    int block = 0;
    bool localMode = false, declarationMode = false, declaring = false, parameters = false;
    int recordKind = kSymRecordOther;
    bool subscriptsAllowed = true;
    SymCurrent cur;
    int bsearchIndex = -1, bsearchLast = 0;

    // The only place where node memory is released; every node pointer handed out ends with the
    // table.
    ~SymTable() {
        for (unsigned char* b : blocks) free(b);
    }
};

namespace {

// The table of a thread without a compiler. It also follows the compiler's table, so calls made
// after the compiler is gone from view still reach the last table used.
thread_local SymTable* tTable = nullptr;

SymTable& table() {
    if (lgcHaveCompiler()) {
        LgcCompiler& c = lgcCompiler();
        if (!c.sym) c.sym = new SymTable;
        tTable = c.sym;
        return *c.sym;
    }
    if (!tTable) tTable = new SymTable;
    return *tTable;
}

// Errors: the block ends inside logic compilation; elsewhere a kernel error and -1.
int symError(int code, const std::string& name) {
    // genRaise leaves by a jump, so the code below it and the callers' handling of -1 run only
    // outside logic compilation.
    if (lgcHaveCompiler() && lgcCompiler().inLogic) genRaise(code, name.c_str());
    if (lgcHaveCompiler()) {
        lgcCompiler().lastError = code;
        lgcCompiler().lastInsert = name;
    }
    ERRSysError(code, name.c_str());
    return -1;
}

// Carves a node with room for its text and closing zero from the top of the current block
// downwards. The caller sets position, type, dimension and flags and links the node. `length` must
// fit the node's one-byte length field; `what` serves only the error message.
SymNode* newNode(SymTable& t, const char* text, size_t length, const std::string& what) {
    size_t size = offsetof(SymNode, text) + length + 1;
    size = (size + 1) & ~size_t(1);
    // The spare 30 bytes cover the up to 7 bytes lost when the address is rounded down below. What
    // remains of the old block stays unused.
    if (!t.top || size_t(t.top - t.floor) < size + 30) {
        unsigned char* block = static_cast<unsigned char*>(calloc(1, kSymBlockBytes));
        // A node that would not fit even a fresh block fails like exhausted memory, with 900.
        if (!block || size + 30 > size_t(kSymBlockBytes)) {
            free(block);
            symError(900, what);
            return nullptr;
        }
        t.blocks.push_back(block);
        t.floor = block;
        t.top = block + kSymBlockBytes;
    }
    // Rounding down keeps each node on an 8-byte boundary: from 0x1000 a node of 22 bytes goes to
    // 0xFEA and then to 0xFE8.
    uintptr_t at = reinterpret_cast<uintptr_t>(t.top) - size;
    at &= ~uintptr_t(7);
    t.top = reinterpret_cast<unsigned char*>(at);
    SymNode* n = reinterpret_cast<SymNode*>(t.top);
    n->length = uint8_t(length);
    memcpy(n->text, text, length);
    n->text[length] = 0;
    // The number of the block in which the symbol was made, high byte first: 300 is stored as 1,
    // 44.
    n->context[0] = uint8_t(t.block >> 8);
    n->context[1] = uint8_t(t.block);
    return n;
}

// The next ordinary positions for `count` values: the first, or -1 (174).
int32_t takePositions(SymTable& t, int32_t count, const std::string& name) {
    if (count < 1) count = 1;
    // Added in 64 bits so that a large count cannot wrap past the limit. The last position itself
    // is not given out.
    if (int64_t(t.counter) + count >= kSymLastPosition) return symError(174, name);
    const int32_t first = t.counter + 1;
    t.counter += count;
    // Position 0 stays unused, so the index has one entry more than the counter: with the counter
    // at 10, a count of 5 returns 11, sets the counter to 15 and needs 16 entries.
    if (t.byPosition.size() < size_t(t.counter) + 1) t.byPosition.resize(size_t(t.counter) + 1, nullptr);
    return first;
}

// A local takes one number whatever its dimension; an array takes a second one for its descriptor
// in newVariable.
int32_t takeLocal(SymTable& t, const std::string& name) {
    if (t.localCounter + 1 > kSymLastLocal) return symError(208, name);
    return ++t.localCounter;
}

// An array is entered under its first position only, so the positions of its other elements read
// as null.
void indexNode(SymTable& t, SymNode* n) {
    if (n->position >= kSymFirstLocal && n->position <= kSymLastLocal) {
        const size_t i = size_t(n->position - kSymFirstLocal);
        if (t.byLocal.size() <= i) t.byLocal.resize(i + 1, nullptr);
        t.byLocal[i] = n;
    } else if (n->position > 0 && size_t(n->position) < t.byPosition.size()) {
        t.byPosition[size_t(n->position)] = n;
    }
}

// Returns the position of an equal literal or makes a new one, and leaves the result in `cur`. A
// literal found again keeps the type of its first use: after "007" with type 0x3003, a later "7"
// gets 0x3003 too.
int32_t findLiteral(SymTable& t, int cls, uint16_t type, const char* bytes, size_t length) {
    const LitKey key{cls, bytes, length};
    auto it = t.literals.find(key);
    SymCurrent& c = t.cur;
    if (it != t.literals.end()) {
        c.position = (*it)->position;
        c.dimension = 0;
        c.type = (*it)->type;
        return c.position;
    }
    const std::string what(bytes, length);
    // The node keeps its length in one byte.
    if (length > 255) return symError(79, what);
    SymNode* n = newNode(t, bytes, length, what);
    if (!n) return -1;
    const int32_t pos = takePositions(t, 1, what);
    if (pos < 0) return -1;
    n->position = pos;
    n->dimension = 0;
    n->type = type;
    n->flags = uint8_t(kSymLiteral | (cls == 3 ? kSymNumeric | kSymTwoByte : cls == 2 ? kSymTwoByte : 0));
    t.literals.insert(n);
    indexNode(t, n);
    c.position = pos;
    c.dimension = 0;
    c.type = type;
    return pos;
}

// The low bits hold the digit count, at most 22: five digits give 0x3005, thirty give 0x3016.
uint16_t numberType(int digits) { return uint16_t(0x3000 + (digits > 22 ? 22 : digits)); }

// These three names mean the same variable in every block, so they get no block suffix.
bool isInputName(const std::string& name) { return name == "$INPUT" || name == "!INPUT" || name == "#INPUT"; }

bool isExtern(const SymTable& t, const std::string& name) {
    for (const std::string& e : t.externs)
        if (e == name) return true;
    return false;
}

// The stored form of a variable's name in the current block.
std::string storedName(const SymTable& t, const std::string& name) {
    // Locals of different blocks share one name tree, so a local's name gets its block number as
    // two more bytes. Outside local mode, and for input names, externs and parameters, the name
    // stays as written.
    if (!t.localMode || isInputName(name) || isExtern(t, name) || (t.cur.flags & kSymParm)) return name;
    std::string s = name;
    // Seven bits go into each byte and the top bit is set, so neither byte is zero and strcmp sees
    // both: block 300 gives 0x82, 0xAC.
    s += char(0x80 + t.block / 128);
    s += char(0x80 + t.block % 128);
    return s;
}

// The parameter descriptor of a name: the name (padded with a blank to an even length), a zero
// byte, the byte (name length + 9) / 2, the storage of one element in 16-bit words and the count,
// both 16 bits, high byte first.
void formParmDesc(const std::string& name, int typeClass, int size, int count, std::string* out) {
    int bytes;
    switch (typeClass) {
        // Storage in bytes by class: a number of size 12 takes 12, a double-byte string of 15
        // takes 34, a single-byte string of 30 takes 34.
        case 3: bytes = (size + 1) / 2 + 6; break;
        case 2: bytes = 2 * size + 4; break;
        default: bytes = size + 4; break;
    }
    // Rounded up to whole words: a string of size 1 takes 5 bytes, hence 3 words.
    const int words = (bytes + 1) / 2;
    std::string d = name;
    if (d.size() % 2) d += ' ';
    d += char(0);
    // Computed from the unpadded length: "#AB" is written with one blank behind it and gets the
    // byte 6.
    d += char((name.size() + 9) / 2);
    d += char(words >> 8);
    d += char(words);
    d += char(count >> 8);
    d += char(count);
    *out += d;
}

// Declares a new variable of the given type and dimension under `stored`.
int32_t newVariable(SymTable& t, const std::string& stored, const std::string& written, uint16_t type,
                    int32_t dimension, uint8_t flags) {
    // The node enters the name tree only after its position is taken, so a failure on the way
    // leaves no half-declared name.
    SymNode* n = newNode(t, stored.data(), stored.size(), written);
    if (!n) return -1;
    n->type = type;
    n->dimension = dimension;
    n->flags = flags;
    int32_t descriptor = 0;
    if (dimension > 0) {
        // The array's descriptor literal: its parameter descriptor, a string whose last words
        // (element size, count) sit right before the first element once the loader has laid the
        // literal and the array down, where the interpreter reads them.
        std::string d;
        formParmDesc(written, symTypeClass(type), symTypeSize(type), dimension, &d);
        // Taken before the array's own positions, so a new descriptor literal comes directly
        // before the first element. The call overwrites `cur`, which is why the callers fill it
        // again afterwards.
        descriptor = findLiteral(t, 0, uint16_t(d.size()), d.data(), d.size());
        if (descriptor < 0) return -1;
        n->flags |= kSymArray;
    }
    // An unchanged name in local mode is an input name, an extern or a parameter; it gets an
    // ordinary position like the function's own names.
    const bool local = t.localMode && stored != written;
    int32_t pos;
    if (local) {
        if (dimension > 0) {
            // The descriptor's local number must come directly before the array's, in the same
            // order as the ordinary positions.
            const int32_t d = takeLocal(t, written);
            if (d < 0) return -1;
            t.locals.push_back({d, 0, 0, true, descriptor});
        }
        pos = takeLocal(t, written);
        if (pos < 0) return -1;
        // Parameters are the frame's first words, which the caller pushes; the rest the block's
        // frame epilogue makes.
        if (!t.parameters) t.locals.push_back({pos, type, dimension, false, 0});
    } else {
        // An array takes one position for each element, a scalar takes one.
        pos = takePositions(t, dimension > 0 ? dimension : 1, written);
        if (pos < 0) return -1;
    }
    n->position = pos;
    t.names.insert(n);
    indexNode(t, n);
    return pos;
}

// A found symbol declared again must agree with the new declaration.
int agree(const SymNode* n, uint16_t type, int32_t dimension, bool sized, const std::string& name) {
    if (symTypeClass(n->type) != symTypeClass(type)) return symError(75, name);
    if (n->dimension != dimension) return symError(59, name);
    // Only strings must agree in size. Two numbers may differ, such as 0x300C and 0x3014.
    if (sized && symTypeClass(type) != 3 && symTypeSize(n->type) != symTypeSize(type)) return symError(75, name);
    return 0;
}

int32_t useNode(SymTable& t, const SymNode* n, const std::string& name) {
    SymCurrent& c = t.cur;
    // An array parameter may have dimension 0 and only the array flag, so both are tested before a
    // subscript is refused.
    if ((c.flags & kSymSubscripted) && n->dimension == 0 && !(n->flags & kSymArray)) return symError(60, name);
    c.position = n->position;
    c.dimension = n->dimension;
    c.type = n->type;
    if (n->dimension > 0 || (n->flags & kSymArray)) c.flags |= kSymArray;
    c.longString = symTypeClass(n->type) == 0 && symTypeSize(n->type) > 250;
    return n->position;
}

// Finds or declares a variable; `type` and `dimension` are a declaration's when `sized`.
int32_t variable(SymTable& t, const std::string& name, uint16_t type, int32_t dimension, bool sized) {
    // The limit applies to the name as written; the two bytes of a block suffix come on top.
    if (name.size() > size_t(kSymMaxName)) return symError(74, name);
    const std::string stored = storedName(t, name);
    auto it = t.names.find(stored.c_str());
    if (it != t.names.end()) {
        if (t.declaring || sized) {
            if (agree(*it, type, dimension, sized, name) < 0) return -1;
            // A declaration by DEFINE, PARMS or EXTERN makes an implicit symbol explicit.
            (*it)->flags &= uint8_t(~kSymImplicit);
        }
        return useNode(t, *it, name);
    }
    // A subscript cannot create a variable, since the dimension would be unknown; the array must
    // be declared first.
    if (t.cur.flags & kSymSubscripted) return symError(60, name);
    uint8_t flags = uint8_t(t.cur.flags & (kSymNumeric | kSymTwoByte | kSymParm));
    // A variable made by mere use is marked, until a later declaration that agrees with it clears
    // the mark.
    if (!t.declaring && !sized) flags |= kSymImplicit;
    const int32_t pos = newVariable(t, stored, name, type, dimension, flags);
    if (pos < 0) return -1;
    t.cur.position = pos;
    t.cur.dimension = dimension;
    t.cur.type = type;
    if (dimension > 0) t.cur.flags |= kSymArray;
    t.cur.longString = symTypeClass(type) == 0 && symTypeSize(type) > 250;
    return pos;
}

int32_t literalValue(SymTable& t, int32_t position, int64_t* value) {
    const SymNode* n = symAt(position);
    (void)t;
    if (!n || !(n->flags & kSymLiteral) || !symLiteralInt(n, value)) return -1;
    return 0;
}

}  // namespace

// ---- classification ---------------------------------------------------------------------------

int varclass(std::string& name) {
    // The first step for any name or literal: it sets type and flags in `cur` and returns the
    // type, or -1. It also rewrites `name`: literals lose their quotes and numbers become
    // canonical. symvar must follow with this rewritten text before another varclass call replaces
    // `cur`.
    SymTable& t = table();
    SymCurrent& c = t.cur;
    // Clears the flags of the previous name, the subscript flag included.
    c = SymCurrent{};
    const char first = name.empty() ? 0 : name[0];
    const char second = name.size() > 1 ? name[1] : 0;
    auto upper = [](char ch) { return char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch); };
    switch (first) {
        case '$':
            // Sizes of undeclared variables come from the prefix: $ gives 30 characters and $$ 80,
            // ! gives 15 and !! 40, # gives size 12 and ## 20.
            c.type = second == '$' ? 80 : 30;
            return c.type;
        case '!':
            c.type = second == '!' ? 0x2028 : 0x200F;
            c.flags = kSymTwoByte;
            return c.type;
        case '#':
            c.type = second == '#' ? 0x3014 : 0x300C;
            c.flags = kSymNumeric | kSymTwoByte;
            return c.type;
        case '%':
        case '&':
            // The second character gives a parameter its class; the size here is just 1.
            c.flags = kSymParm;
            if (second == '$') c.type = 1;
            else if (second == '!') c.type = 0x2001, c.flags |= kSymTwoByte;
            else if (second == '#') c.type = 0x3001, c.flags |= kSymNumeric | kSymTwoByte;
            else return symError(72, name);
            return c.type;
        case '\'':
        case '"': {
            // A lone quote fails as unclosed, while two quotes give an empty literal of type 0.
            if (name.size() < 2 || name.back() != first) return symError(73, name);
            name = name.substr(1, name.size() - 2);
            c.flags = kSymLiteral;
            // The cap keeps the length out of the top four bits, which hold the class.
            c.type = uint16_t(name.size() > 0x0FFF ? 0x0FFF : name.size());
            return c.type;
        }
        default:
            break;
    }
    if (second == '\'' || second == '"') {
        const char letter = upper(first);
        if ((letter != 'A' && letter != 'W') || name.size() < 3 || name.back() != second)
            return symError(73, name);
        const std::string original = name;
        // Drops letter and both quotes: A'XY' has 5 characters, and 2 are taken from index 2.
        name = name.substr(2, name.size() - 3);
        c.flags = kSymLiteral;
        if (letter == 'A') {
            c.type = uint16_t(name.size() > 0x0FFF ? 0x0FFF : name.size());
            return c.type;
        }
        // A W literal holds two bytes for each character. On an odd count the name is restored
        // first, so the message shows it as written.
        if (name.size() % 2) {
            name = original;
            return symError(39, name);
        }
        c.flags |= kSymTwoByte;
        // The type counts characters, not bytes: 4 bytes give 0x2002.
        c.type = uint16_t(0x2000 + name.size() / 2);
        return c.type;
    }
    Decimal d;
    int digits = 0;
    // Tried after the prefixes and quotes. "007.50" becomes "7.5" with type 0x3005, from its five
    // written digits.
    if (parseNumber(name.data(), name.size(), &d, &digits)) {
        name = canonical(d);
        c.flags = kSymLiteral | kSymNumeric | kSymTwoByte;
        c.type = numberType(digits);
        return c.type;
    }
    // Result 0 is no error here: symvar decides whether the name is a declared symbol or a
    // routine.
    c.flags = kSymPlain;
    c.type = 0;
    return 0;
}

// A reference to shared state, overwritten by the next lookup; copy what is needed before
// resolving another name.
SymCurrent& symCurrent() { return table().cur; }

int symvar(std::string& name) {
    // Works on what varclass left in `cur`, so the two calls belong together. Literals and
    // prefixed variables are created when missing; plain names are only looked up.
    SymTable& t = table();
    SymCurrent& c = t.cur;
    if (c.flags & kSymLiteral) {
        const int cls = (c.flags & kSymNumeric) ? 3 : (c.flags & kSymTwoByte) ? 2 : 0;
        return findLiteral(t, cls, c.type, name.data(), name.size());
    }
    if (c.flags & kSymPlain) {
        // Plain names are searched without a block suffix, which finds names such as @COUNT that
        // symDeclare entered for the function.
        auto it = t.names.find(name.c_str());
        if (it != t.names.end()) {
            // Once found, the name counts as a variable and takes the flags of its declared type,
            // because it has no prefix to tell its class.
            c.flags &= uint8_t(~kSymPlain);
            if (symTypeClass((*it)->type) == 3) c.flags |= kSymNumeric | kSymTwoByte;
            else if (symTypeClass((*it)->type) == 2) c.flags |= kSymTwoByte;
            return useNode(t, *it, name);
        }
        if (!lgcHaveCompiler()) return symError(71, name);
        const LgcLinkName* link = lgcLinkName(name);
        if (!link || link->kind < 0) return symError(71, name);
        c.routineKind = link->kind;
        c.linkNumber = link->number;
        // Position 0 tells the caller that the name is a routine and not a value; varrefgen turns
        // it into error 71.
        c.position = 0;
        return 0;
    }
    return variable(t, name, c.type, 0, false);
}

int varfind(std::string& name) {
    if (varclass(name) < 0) return -1;
    return symvar(name);
}

// ---- declarations -----------------------------------------------------------------------------

void symSetDeclaring(bool on, bool parameters) {
    SymTable& t = table();
    // The declaration block declares every name it meets.
    t.declaring = on || t.declarationMode;
    // Parameters are marked only while declaring is on; newVariable then leaves them out of the
    // block's list of locals.
    t.parameters = on && parameters;
}

int symDefine(const char* nameText, int32_t countLiteral, int32_t sizeLiteral) {
    SymTable& t = table();
    std::string name = nameText ? nameText : "";
    if (varclass(name) < 0) return -1;
    const char first = name.empty() ? 0 : name[0];
    if (first != '$' && first != '!' && first != '#') return symError(405, name);
    int64_t count = 0, size = 0;
    // A count position of 0 means a scalar and leaves the dimension 0; a given count must be a
    // whole number of at least 1.
    if (countLiteral) {
        if (literalValue(t, countLiteral, &count) < 0 || count < 1) return symError(88, name);
    }
    const SymNode* sizeNode = symAt(sizeLiteral);
    if (!sizeNode || !(sizeNode->flags & kSymLiteral) || symTypeClass(sizeNode->type) != 3)
        return symError(first == '$' ? 89 : first == '!' ? 185 : 92, name);
    const bool whole = symLiteralInt(sizeNode, &size);
    uint16_t type;
    if (first == '$') {
        if (!whole || size < 1 || size > 2000) return symError(89, name);
        type = uint16_t(size);
    } else if (first == '!') {
        if (!whole || size < 1 || size > 125) return symError(185, name);
        type = uint16_t(0x2000 + size);
    } else {
        // The sign is tested on the canonical text, so a negative size gets its own error 85
        // before the range error 92.
        if (sizeNode->text[0] == '-') return symError(85, name);
        if (!whole || size < 1 || size > 20) return symError(92, name);
        // A number has only two sizes: #A with 8 becomes 0x300C, while #A with 13 and ##A with 8
        // both become 0x3014.
        type = uint16_t(name.size() > 1 && name[1] != '#' && size < 13 ? 0x300C : 0x3014);
    }
    SymCurrent& c = t.cur;
    c.type = type;
    return variable(t, name, type, int32_t(count), true);
}

// Sets the array flag on a symbol whose dimension may be 0, so that useNode accepts a subscript on
// it. The node is fetched directly because symAt returns it as const.
void symMarkArrayParameter(int32_t position) {
    SymTable& t = table();
    SymNode* n = nullptr;
    if (position >= kSymFirstLocal && position <= kSymLastLocal) {
        const size_t i = size_t(position - kSymFirstLocal);
        if (i < t.byLocal.size()) n = t.byLocal[i];
    } else if (position > 0 && size_t(position) < t.byPosition.size()) {
        n = t.byPosition[size_t(position)];
    }
    if (n && !(n->flags & kSymLiteral)) n->flags |= kSymArray;
}

int symExtern(const char* name) {
    SymTable& t = table();
    // With a compiler, each extern takes 40 from its area, and a full area refuses the name.
    if (lgcHaveCompiler() && !genAreaTake(40)) return symError(906, name);
    // Has effect on later lookups only: in local mode a name used before this call already has a
    // suffixed symbol, and the later uses reach a different one.
    t.externs.emplace_back(name);
    return 0;
}

int symDeclare(const char* nameText, uint16_t type, int32_t dimension) {
    SymTable& t = table();
    const std::string name = nameText;
    if (name.size() > size_t(kSymMaxName)) return symError(74, name);
    auto it = t.names.find(name.c_str());
    if (it != t.names.end()) {
        // Declaring a name again is allowed when class, dimension and string size agree; the
        // existing position is returned.
        if (agree(*it, type, dimension, true, name) < 0) return -1;
        t.cur.position = (*it)->position;
        t.cur.type = (*it)->type;
        t.cur.dimension = (*it)->dimension;
        return (*it)->position;
    }
    const bool saved = t.localMode;
    t.localMode = false;  // declared names are the function's
    const uint8_t flags = uint8_t(symTypeClass(type) == 3 ? kSymNumeric | kSymTwoByte
                                  : symTypeClass(type) == 2 ? kSymTwoByte : 0);
    const int32_t pos = newVariable(t, name, name, type, dimension, flags);
    t.localMode = saved;
    if (pos < 0) return -1;
    t.cur.position = pos;
    t.cur.type = type;
    t.cur.dimension = dimension;
    return pos;
}

int32_t symReserve(int count) {
    SymTable& t = table();
    // Reserved positions have no node, so symAt returns null for them.
    return takePositions(t, count, "");
}

int symDeclareSystemVariables() {
    // Their types are those of their slots, so that logic reads @COUNT as a number and !INPUT
    // as a double-byte string.
    size_t size = 0;
    const uint8_t* descriptor = systemVariableDescriptor(&size);
    std::vector<FieldDesc> fields;
    // The descriptor must decode to at least SV_LAST fields, otherwise the loop below could read
    // past the list.
    if (decodeFieldDescriptor(descriptor, size, &fields) < SV_LAST) return -1;
    for (int n = 1; n < SV_LAST; ++n) {
        const char* name = n == SV_DATE ? "@DATE" : sysVarName(n);
        // Variables count from 1, fields from 0.
        const FieldDesc& f = fields[size_t(n - 1)];
        const uint16_t type = f.length == 0 ? 0x3014 : f.wide ? uint16_t(0x2000 + f.length) : uint16_t(f.length);
        if (symDeclare(name, type) < 0) return -1;
    }
    // One further position without a symbol: in an empty table the variables take 1 to SV_LAST - 1
    // and the count ends at SV_LAST.
    if (symReserve(1) < 0) return -1;
    return symCount();
}

// ---- reading ----------------------------------------------------------------------------------

const SymNode* symAt(int32_t position) {
    // Null for 0, for negative or unused positions, for elements behind an array's first, and for
    // locals once their block has ended.
    SymTable& t = table();
    if (position >= kSymFirstLocal && position <= kSymLastLocal) {
        const size_t i = size_t(position - kSymFirstLocal);
        return i < t.byLocal.size() ? t.byLocal[i] : nullptr;
    }
    if (position <= 0 || size_t(position) >= t.byPosition.size()) return nullptr;
    return t.byPosition[size_t(position)];
}

const SymNode* symFindName(const char* name) {
    // Searches the stored form, so a block's local is found only with its two suffix bytes.
    SymTable& t = table();
    auto it = t.names.find(name);
    return it == t.names.end() ? nullptr : *it;
}

// The last ordinary position given out. Literals and all array elements count, locals do not.
int32_t symCount() { return table().counter; }

void symForEachName(void (*visit)(const SymNode*, void*), void* context) {
    for (const SymNode* n : table().names) visit(n, context);
}

// Visits single-byte strings, then double-byte strings, then numbers by rising value.
void symForEachLiteral(void (*visit)(const SymNode*, void*), void* context) {
    for (const SymNode* n : table().literals) visit(n, context);
}

bool symLiteralInt(const SymNode* node, int64_t* value) {
    if (!node || !(node->flags & kSymLiteral) || symTypeClass(node->type) != 3) return false;
    const Decimal d = fromCanonical(node->text, node->length);
    // Seventeen digits stay far below the limit of 64 bits, so the loop cannot overflow. A
    // canonical fraction has no trailing zeros, so 5.0 has none left and passes.
    if (!d.fraction.empty() || d.integer.size() > 17) return false;
    int64_t v = 0;
    for (char ch : d.integer) v = v * 10 + (ch - '0');
    *value = d.negative ? -v : v;
    return true;
}

int32_t symStringLiteral(const char* bytes, int length) {
    SymTable& t = table();
    // The bytes are taken as they are, without varclass, so quotes and zero bytes are allowed;
    // `cur` must therefore be prepared here.
    t.cur = SymCurrent{};
    t.cur.flags = kSymLiteral;
    return findLiteral(t, 0, uint16_t(length > 0x0FFF ? 0x0FFF : length), bytes, size_t(length));
}

int32_t symNumberLiteral(const char* text) {
    std::string s = text;
    if (varclass(s) < 0) return -1;
    // A name such as #A is numeric too, so the literal flag must be tested as well.
    if (!(symCurrent().flags & kSymLiteral) || !(symCurrent().flags & kSymNumeric)) return symError(79, text);
    return symvar(s);
}

// ---- blocks -----------------------------------------------------------------------------------

void symBeginBlock(int block, bool localMode, bool declarationMode) {
    // Resets only what belongs to one block. Names, literals and the position counter run on
    // through the function.
    SymTable& t = table();
    t.block = block;
    t.localMode = localMode;
    t.declarationMode = declarationMode;
    t.declaring = declarationMode;
    t.parameters = false;
    t.locals.clear();
    t.externs.clear();
    // Local numbers start again in each block, so nodes of the previous block must not stay under
    // them.
    t.byLocal.clear();
    t.localCounter = kSymFirstLocal - 1;
}

// Remains readable after symEndBlock; the next symBeginBlock clears it.
const std::vector<SymLocal>& symLocals() { return table().locals; }

void symEndBlock() {
    SymTable& t = table();
    for (auto it = t.names.begin(); it != t.names.end();) {
        // Locals lie above the last ordinary position and leave the name tree here; the mask drops
        // the top bit before the comparison. Their memory stays until the table is freed.
        if (((*it)->position & 0x7FFFFFFF) > kSymLastPosition) it = t.names.erase(it);
        else
            ++it;
    }
    t.byLocal.clear();
    t.localMode = false;
    t.declarationMode = false;
    t.declaring = false;
}

// ---- references -------------------------------------------------------------------------------

void symSetRecord(int kind, bool subscriptsAllowed) {
    // Stays in effect for all following varrefgen calls until it is set again.
    SymTable& t = table();
    t.recordKind = kind;
    t.subscriptsAllowed = subscriptsAllowed;
}

int varrefgen(const char* textIn, unsigned char** cursor) {
    // Splits a subscript off, classifies both parts, resolves first the base and then the
    // subscript, and writes one or two words. Each varclass call replaces `cur`, so what is needed
    // from one part is copied before the other is handled.
    SymTable& t = table();
    const std::string text = textIn ? textIn : "";
    std::string base = text, subscript;
    bool subscripted = false;
    // Brackets inside a quoted literal are text, with or without a letter before the quote, and
    // must not be split off.
    const bool quoted = !text.empty() && (text[0] == '\'' || text[0] == '"' ||
                                          (text.size() > 1 && (text[1] == '\'' || text[1] == '"')));
    if (!quoted) {
        const size_t open = text.find_first_of("([");
        if (open != std::string::npos) {
            const char last = text.back();
            if (last != ')' && last != ']') return symError(70, text);
            // Takes what lies between the brackets: in "#T(5)" the bracket is at 2 and the length
            // is 5, so one character is taken from index 3.
            subscript = text.substr(open + 1, text.size() - open - 2);
            if (subscript.find_first_of("([)]") != std::string::npos) {
                // A bracket inside, or text behind the first closing one.
                const size_t close = text.find_first_of(")]", open + 1);
                // "#T(1)2)" has text behind the first closing bracket and gives 70; "#T(#I(1))"
                // has a bracket inside and gives 71.
                return symError(close + 1 < text.size() && subscript.find_first_of("([") == std::string::npos ? 70 : 71,
                                text);
            }
            base = text.substr(0, open);
            subscripted = true;
        }
    }
    if (subscripted && !t.subscriptsAllowed) return symError(57, text);
    // The subscript is a number or a numeric variable.
    std::string sub = subscript;
    bool subLiteral = false;
    if (subscripted) {
        if (varclass(sub) < 0) return -1;
        if (!(t.cur.flags & kSymNumeric) || (t.cur.flags & kSymPlain)) return symError(58, text);
        // Remembered here because classifying the base resets the flags.
        subLiteral = (t.cur.flags & kSymLiteral) != 0;
    }
    if (varclass(base) < 0) return -1;
    // Set after varclass, which would clear it, and before symvar, which refuses a subscript on a
    // scalar.
    if (subscripted) t.cur.flags |= kSymSubscripted;
    // A string literal of FLDSPEC or GLFINTFS takes its record's lexicon source and is tagged
    // for translation when a mode other than N is in effect; after a GLFINTFS literal the state
    // is reset.
    if ((t.cur.flags & kSymLiteral) && symTypeClass(t.cur.type) == 0 && lgcHaveCompiler() &&
        (t.recordKind == kSymRecordFldspec || t.recordKind == kSymRecordGlfintfs)) {
        lgcLexSource(t.recordKind);
        base = lgcTagLiteral(base);
        // The tagged text may have another length, and the literal's type is its length.
        t.cur.type = uint16_t(base.size());
        if (t.recordKind == kSymRecordGlfintfs) lgcTranslationReset();
    }
    const int32_t pos = symvar(base);
    if (pos < 0) return -1;
    if (pos == 0) return symError(71, text);
    // Saved before the subscript's own lookup overwrites it; the range check below needs the
    // dimension of the base.
    const int32_t dimension = t.cur.dimension;
    int32_t subPos = 0;
    if (subscripted) {
        // Classified a second time because the base has replaced `cur`. A canonical number such as
        // "5" from "05" comes through unchanged.
        if (varclass(sub) < 0) return -1;
        subPos = symvar(sub);
        if (subPos < 0) return -1;
        if (subLiteral) {
            int64_t v = 0;
            // A literal subscript is checked now, from 1 to the dimension. For a variable only the
            // class can be checked, since its value is not known yet.
            if (!symLiteralInt(symAt(subPos), &v) || v < 1 || v > dimension) return symError(15, text);
        } else if (symTypeClass(t.cur.type) != 3) {
            return symError(58, text);
        }
    }
    // Without a cursor the reference is only checked, but new symbols and literals are still
    // entered.
    if (cursor && *cursor) {
        // The top bit announces a second word with the subscript's position: base 12 with
        // subscript 7 gives 0x8000000C and then 7.
        lgcPut32(*cursor, subscripted ? uint32_t(pos) | 0x80000000u : uint32_t(pos));
        *cursor += 4;
        if (subscripted) {
            lgcPut32(*cursor, uint32_t(subPos));
            *cursor += 4;
        }
    }
    return pos;
}

int varref(const char* text, unsigned char** cursor) {
    std::string probe = text ? text : "";
    const size_t open = probe.find_first_of("([");
    if (open != std::string::npos && !(probe[0] == '\'' || probe[0] == '"')) probe.resize(open);
    // Checks the bare name before the bracket first; varrefgen then starts again from the full
    // text.
    if (varclass(probe) < 0) return -1;
    return varrefgen(text, cursor);
}

int varrefstr(const char* text, unsigned char** cursor) {
    std::string probe = text ? text : "";
    const size_t open = probe.find_first_of("([");
    if (open != std::string::npos && !(probe[0] == '\'' || probe[0] == '"')) probe.resize(open);
    if (varclass(probe) < 0) return -1;
    // Decided by the prefix, before any lookup: #A is refused with 69, while the literal 12
    // passes.
    if ((symCurrent().flags & kSymNumeric) && !(symCurrent().flags & kSymLiteral)) return symError(69, text ? text : "");
    return varrefgen(text, cursor);
}

// ---- utilities --------------------------------------------------------------------------------

int addParmDesc(const char* nameText, std::string* out) {
    const std::string written = nameText ? nameText : "";
    std::string name = written;
    // The lookup declares a missing variable as a side effect. Literals, routines and unknown
    // names are refused.
    if (varfind(name) <= 0 || (symCurrent().flags & (kSymLiteral | kSymPlain))) return -1;
    const SymCurrent& c = symCurrent();
    formParmDesc(written, symTypeClass(c.type), symTypeSize(c.type), c.dimension > 0 ? c.dimension : 1, out);
    return 0;
}

void addParmDesc(const char* name, uint16_t elementCode, int dimension, std::string* out) {
    // Works from the code alone, without the symbol table: 0x300C gives class 3 and size 12. A
    // dimension below 1 counts as one element.
    formParmDesc(name ? name : "", elementCode >> 12, elementCode & 0x7FF, dimension > 0 ? dimension : 1, out);
}

int addParmDesc(const char* name, ZMStr* out) {
    std::string d;
    if (addParmDesc(name, &d) < 0) return -1;
    // Checked before the append, so a string without enough room stays unchanged.
    if (zmlayout::strLength(out) + int(d.size()) > zmlayout::strCapacity(out)) return -1;
    ZMStrAppendN(out, d.data(), int(d.size()));
    return 0;
}

const unsigned char* lookupName(const char* name, const unsigned char* const* entries, int n) {
    // Entries must be sorted by strcmp on their text, which starts behind one leading byte, and be
    // in upper case, since only the searched name is converted. Names are cut at 255 characters.
    char upper[256];
    size_t i = 0;
    for (; name[i] && i + 1 < sizeof upper; ++i)
        upper[i] = char(name[i] >= 'a' && name[i] <= 'z' ? name[i] - 32 : name[i]);
    upper[i] = 0;
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = strcmp(upper, reinterpret_cast<const char*>(entries[mid] + 1));
        if (c == 0) return entries[mid];
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return nullptr;
}

// Compares elements of an array of entry pointers, hence the double indirection; it gives the
// order that lookupName needs.
int compareNameEntries(const void* a, const void* b) {
    const auto* x = *static_cast<const unsigned char* const*>(a);
    const auto* y = *static_cast<const unsigned char* const*>(b);
    return strcmp(reinterpret_cast<const char*>(x + 1), reinterpret_cast<const char*>(y + 1));
}

int bsearchNames(const void* key, const void* entries, int n, size_t size,
                 int (*compare)(const void* key, const void* entry)) {
    SymTable& t = table();
    int lo = 0, hi = n - 1;
    // Set before the search, so an empty list leaves index -1 and last comparison 1.
    t.bsearchIndex = -1;
    t.bsearchLast = 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = compare(key, static_cast<const unsigned char*>(entries) + size_t(mid) * size);
        // After a miss the sign tells on which side of the last probed entry the key belongs;
        // after a hit it is 0.
        t.bsearchLast = c;
        if (c == 0) {
            t.bsearchIndex = mid;
            return mid;
        }
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return -1;
}

int bsearchIndex() { return table().bsearchIndex; }
int bsearchLast() { return table().bsearchLast; }

void symfree() {
    if (lgcHaveCompiler()) {
        LgcCompiler& c = lgcCompiler();
        // The thread's pointer may name the compiler's table; it is cleared first, or the delete
        // below would free the same table twice.
        if (tTable == c.sym) tTable = nullptr;
        delete c.sym;
        c.sym = nullptr;
    }
    // Frees a table made without a compiler; with a null pointer this does nothing.
    delete tTable;
    tTable = nullptr;
}
