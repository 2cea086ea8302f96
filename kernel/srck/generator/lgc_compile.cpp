// The compile driver of a function's logic (lgc_compile.h).
#include "kernel/srck/generator/lgc_compile.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_lex.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/generator/lgc_tokens.h"
#include "kernel/srck/loader/gfs_stream.h"

// Compiles a function's logic into one byte section: the driver picks the blocks, the parser pulls
// its tokens through lgcNextToken, and each block's code goes behind its number and length. The
// compiler's logic list is shared by these steps: an entry's position plus one is its block
// number, and compiling a block may add entries. An error raised inside a block unwinds as a
// LevelJump and comes back from the outer compile calls as a number. The last part builds the
// operand bytes of field texts from string handles and variable references.
int lgcyyparse();

namespace {
// Null means that tokens come from the real lexer, lgcLex.
thread_local LgcTokenSource tSource = nullptr;
thread_local std::string tParserMessage;

// High byte first, so 300 is stored as 01 2C; bits above the low 16 are dropped.
void put16(std::vector<unsigned char>* out, int v) {
    out->push_back(uint8_t(v >> 8));
    out->push_back(uint8_t(v));
}

// Ends a block however it is left: the intermediate area goes back and the block's locals leave
// the name tree.
struct BlockScope {
    // genRaise leaves a block by exception, so this cleanup has to sit in a destructor to run on
    // that path too.
    ~BlockScope() {
        lgcGenEnd();
        lgcEndBlock();
    }
};

// Exactly three digits: "001" is a numbered logic, while "01" and "A01" count as names. The casts
// keep isdigit defined for characters above 127.
bool isLogicId(const std::string& entry) {
    return entry.size() == 3 && isdigit(uint8_t(entry[0])) && isdigit(uint8_t(entry[1])) &&
           isdigit(uint8_t(entry[2]));
}
}  // namespace

void lgcSetTokenSource(LgcTokenSource source) { tSource = source; }

LgcDebugHooks& lgcDebugHooks() {
    static LgcDebugHooks hooks;
    return hooks;
}

namespace {
// One block of the driver, inside the debugger's line table when one is attached.
void driverBlock(int number, const LgcBlockKey& key, LgcBlockMode mode, std::vector<unsigned char>* section) {
    const bool debug = lgcCompiler().seams.debugger;
    if (debug && lgcDebugHooks().beginLines) lgcDebugHooks().beginLines(number);
    genLgcBlock(number, key, mode, section);
    if (debug && lgcDebugHooks().endLines) lgcDebugHooks().endLines(number);
}
}  // namespace

int lgcNextToken(int32_t* value) {
    *value = 0;
    const int token = tSource ? tSource(value) : lgcLex(value);
    // The argument types are the lexer's own state, so they are only noted when the token really
    // came from it and not from a substituted source.
    if (token >= TOK_ROUTINE_NAME && token <= TOK_CONVFN_NAME && !tSource)
        lgcGenNoteRoutine(*value, lexArgTypes());
    return token;
}

// "memory exhausted" is Bison's wording when its stack cannot grow; other messages pass through
// unchanged.
const char* lgcParserText(const char* text) {
    return strcmp(text, "memory exhausted") == 0 ? "yacc stack overflow" : text;
}
void lgcParserMessage(const char* text) { tParserMessage = text; }
const std::string& lgcLastParserMessage() { return tParserMessage; }

namespace {
thread_local LgcParserStacks tStacks;
}  // namespace
LgcParserStacks& lgcParserStacks() { return tStacks; }

// Capacity moves only after both stacks have grown, so it never promises more than either holds.
// Growing may relocate the blocks, so pointers into them must be taken again afterwards.
bool LgcParserStacks::reserve(long entries, size_t stateBytes, size_t valueBytes) {
    if (entries <= capacity) return true;
    void* s = realloc(states, size_t(entries) * stateBytes);
    if (!s) return false;
    states = s;
    void* v = realloc(values, size_t(entries) * valueBytes);
    if (!v) return false;  // the state stack keeps its larger block; both stay usable
    values = v;
    capacity = entries;
    ++growths;
    return true;
}

LgcParserStacks::~LgcParserStacks() {
    free(states);
    free(values);
}

// Clears the message first, so that lgcLastParserMessage speaks of this parse, and folds every
// nonzero parser result into 1.
int lgcParse() {
    tParserMessage.clear();
    return lgcyyparse() == 0 ? 0 : 1;
}

// Appends number, length and code: block 3 with five bytes of code gives 00 03 00 05 and then the
// five bytes. A declaration block is parsed for its effects alone and appends nothing.
void genLgcBlock(int number, const LgcBlockKey& key, LgcBlockMode mode, std::vector<unsigned char>* section) {
    lgcBeginBlock(key, number, mode == LgcBlockMode::kLogicalScreen, mode == LgcBlockMode::kDeclaration);
    lgcGenBegin(mode);
    BlockScope scope;
    if (lgcParse() != 0) genRaise(79);
    // Must come before the scope ends, because its destructor closes the generation the code is
    // taken from.
    std::vector<unsigned char> code = lgcGenFinish();
    if (mode != LgcBlockMode::kDeclaration) {
        put16(section, number);
        put16(section, int(code.size()));
        section->insert(section->end(), code.begin(), code.end());
    }
}

namespace {
// Runs `body` behind the generator's recovery point: 0, or the error genRaise raised.
template <class F>
int recover(F body) {
    // Only jumps of the generator's kind become a return value; others travel on to the level they
    // are meant for.
    try {
        body();
        lgcCompiler().inLogic = false;
        return 0;
    } catch (const LevelJump& jump) {
        lgcCompiler().inLogic = false;
        if (jump.kind != LevelJump::kGenerator) throw;
        return jump.value;
    }
}
}  // namespace

int lgcCompileDeclarations() {
    std::vector<unsigned char> none;
    return recover([&] { genLgcBlock(0, {lgcCompiler().function, "000"}, LgcBlockMode::kDeclaration, &none); });
}

int lgcCompileAll(std::vector<unsigned char>* section) {
    return recover([&] {
        LgcCompiler& c = lgcCompiler();
        // Numbered logics are emitted in id order but keep their list positions as numbers. With
        // the list 010, MYLOGIC, 002 the blocks come out as 002 (number 3), 010 (number 1) and
        // then MYLOGIC (number 2).
        for (int id = 1; id <= 999; ++id) {
            char text[4];
            snprintf(text, sizeof text, "%03d", id);
            for (size_t i = 0; i < c.logicList.size(); ++i)
                if (c.logicList[i] == text) {
                    driverBlock(int(i) + 1, {c.function, text}, LgcBlockMode::kNumbered, section);
                    break;
                }
        }
        // The global logics called by name; compiling one may enter further names.
        for (size_t i = 0; i < c.logicList.size(); ++i) {
            if (isLogicId(c.logicList[i])) continue;
            // A copy, since compiling the block may grow the list and move its strings.
            const std::string name = c.logicList[i];
            driverBlock(int(i) + 1, {name, ""}, LgcBlockMode::kLogicalScreen, section);
        }
        // Block numbers start at 1, so a zero marks the end of the blocks; the names follow in
        // list order, which lets a block number be matched to its name.
        put16(section, 0);
        for (const std::string& name : c.logicList) {
            // The length is a single byte, so a longer name is cut to 255.
            const size_t n = name.size() > 255 ? 255 : name.size();
            section->push_back(uint8_t(n));
            section->insert(section->end(), name.begin(), name.begin() + long(n));
        }
    });
}

int lgcCompileAllToStream() {
    std::vector<unsigned char> section;
    const int rc = lgcCompileAll(&section);
    if (rc != 0) return rc;
    return GfsPutBlock(section.data(), int(section.size())) < 0 ? 98 : 0;
}

// Sets the link only on success. Otherwise the result is 177 when the logic has no lines, 87 when
// its type is not P, and 165 when a line begins with PARMS in any case. A logic without a type is
// accepted like P.
int getPLinkNum(const char* name, int* link) {
    LgcCompiler& c = lgcCompiler();
    if (!c.lines) return 177;
    const LgcBlockKey key{name, ""};
    std::string type, text;
    char kind = 0;
    bool parms = false, any = false;
    for (int line = 1; c.lines->readLine(key, line, &type, &text); ++line) {
        any = true;
        const char t = type.empty() ? 0 : char(toupper(uint8_t(type[0])));
        if (t == '*' ) continue;
        // strchr also finds the terminating zero, so the test of t keeps an untyped line from
        // resetting the kind; the last typed line decides.
        if (strchr("ANWPX", t) && t) kind = t;
        size_t at = text.find_first_not_of(" \t");
        if (at != std::string::npos && strncasecmp(text.c_str() + at, "PARMS", 5) == 0) parms = true;
    }
    if (!any) return 177;
    if (kind && kind != 'P') return 87;
    if (parms) return 165;
    *link = logicListFind(name);
    return 0;
}

const char* codeName(const LgcCodeName* table, int n, int code) {
    for (int i = 0; i < n; ++i)
        if (table[i].code == code) return table[i].name;
    return "Unknown";
}

// Types outside both lists, such as 7, 12 or a negative one, fall into the 0x62 group.
int typeKind(int type) {
    switch (type) {
        case 0: case 1: case 24:
            return 0;
        case 2: case 3: case 4: case 5: case 6: case 10: case 11: case 14:
        case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
            return 0x33;
        default:
            return 0x62;
    }
}

// ---- field texts --------------------------------------------------------------------------------
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/loader/gen_strtab.h"

std::vector<std::string>& genStringTableStandin() {
    thread_local std::vector<std::string> table;
    return table;
}

// Handle 0 is kept for the empty text. The seam has precedence over an active string table, and
// the local table comes last; there the texts A, B, A get 1, 2, 1.
int genStringTableAdd(const std::string& text) {
    if (text.empty()) return 0;
    LgcCompiler& c = lgcCompiler();
    if (c.seams.stringTableAdd) return c.seams.stringTableAdd(text.data(), int(text.size()));
    if (strTabActive()) return strTabAdd(text.data(), int(text.size()));
    // Without a generation's string table (the compiler on its own): as the string table: an equal text keeps its handle.
    std::vector<std::string>& table = genStringTableStandin();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == text) return int(i) + 1;
    table.push_back(text);
    return int(table.size());
}

namespace {
// Four bytes, high byte first: handle 258 becomes 00 00 01 02.
void putHandle(std::string* out, int handle) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(char(uint8_t(uint32_t(handle) >> shift)));
}
// The reference of a string variable, appended; false when it fails.
bool putReference(std::string* out, const std::string& text) {
    // The reference is built aside and its length read from the advanced cursor, so a failure
    // leaves the output untouched.
    unsigned char buffer[16];
    unsigned char* cursor = buffer;
    if (text.empty() || varrefstr(text.c_str(), &cursor) < 0) return false;
    out->append(reinterpret_cast<char*>(buffer), size_t(cursor - buffer));
    return true;
}
bool flagged(const std::string& flag) { return !flag.empty() && (flag[0] == 'Y' || flag[0] == 'y'); }
}  // namespace

// The insert is the field, at most three characters of the sequence, then the text: "Row", "0123"
// and "bad" give "Row012 - bad". Errors 729 and 733 take the text as a second insert instead.
// Number 0 shows the insert itself as a message and returns 0.
int genFieldError(int number, const char* field, const char* sequence, const char* text) {
    std::string insert = field ? field : "";
    insert.append(sequence ? std::string(sequence).substr(0, 3) : std::string());
    const bool separate = number == 729 || number == 733;
    if (text && *text && !separate) insert += std::string(" - ") + text;
    if (number == 0) {
        ZMStrBuffer<250> message;
        ZMStrAssignSz(message.get(), insert.substr(0, 250).c_str());
        ERRShowUserText(message.get(), {}, 0);
        return 0;
    }
    if (separate && text && *text) ERRSysError(number, {insert.c_str(), text});
    else ERRSysError(number, {insert.c_str()});
    return number;
}

// The main text stands in for the first text only when that is empty, not flagged as a variable
// and the field is not numeric. Both operands are appended in order, so on 248 the first may
// already be in the output.
int genFieldTexts(const std::string& text1, const std::string& flag1, const std::string& text2,
                  const std::string& flag2, const std::string& mainText, bool numeric, std::string* out) {
    const struct {
        std::string text;
        bool variable;
    } texts[2] = {{text1.empty() && !flagged(flag1) && !numeric ? mainText : text1, flagged(flag1)},
                  {text2, flagged(flag2)}};
    for (const auto& t : texts) {
        if (t.variable) {
            if (!putReference(out, t.text)) return 248;
        } else {
            putHandle(out, genStringTableAdd(t.text));
        }
    }
    return 0;
}

// Appends the text's handle and then the variable's reference; on -1 the handle has already been
// appended.
int genFieldTextRef(const std::string& text, const std::string& variable, std::string* out) {
    if (text.empty()) return 247;
    putHandle(out, genStringTableAdd(text));
    unsigned char buffer[16];
    unsigned char* cursor = buffer;
    if (varref(variable.c_str(), &cursor) < 0) return -1;
    out->append(reinterpret_cast<char*>(buffer), size_t(cursor - buffer));
    return 0;
}
