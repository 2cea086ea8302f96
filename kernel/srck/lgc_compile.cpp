// The compile driver of a function's logic (lgc_compile.h).
#include "kernel/srck/lgc_compile.h"

#include <ctype.h>
#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/srck/gfs_stream.h"
#include "kernel/srck/lgc_compiler.h"
#include "kernel/srck/lgc_lex.h"
#include "kernel/srck/lgc_symtab.h"
#include "kernel/srck/lgc_tokens.h"

// Compiles logic blocks into one byte section and answers queries about logic kinds, codes and
// types. Each block passes through genLgcBlock, which resets the lexer, opens the symbol and
// generator scopes, runs the parser and appends the generated code. Errors raised on the way
// arrive as LevelJump exceptions, which recover turns into return codes. The blocks share the
// compiler context, whose logicList gives each logic its number.
int lgcyyparse();

namespace {
thread_local LgcTokenSource tSource = nullptr;
thread_local std::string tParserMessage;

// Writes the high byte first: 258 goes out as 01 02. Only the low 16 bits are kept.
void put16(std::vector<unsigned char>* out, int v) {
    out->push_back(uint8_t(v >> 8));
    out->push_back(uint8_t(v));
}

// Ends a block however it is left: the intermediate area goes back, and a block with locals
// takes them out of the name tree.
struct BlockScope {
    bool locals;
    ~BlockScope() {
        if (locals) symEndBlock();
        lgcGenEnd();
    }
};

bool isLogicId(const std::string& entry) {
    return entry.size() == 3 && isdigit(uint8_t(entry[0])) && isdigit(uint8_t(entry[1])) &&
           isdigit(uint8_t(entry[2]));
}
}  // namespace

void lgcSetTokenSource(LgcTokenSource source) { tSource = source; }

int lgcNextToken(int32_t* value) {
    *value = 0;
    const int token = tSource ? tSource(value) : lgcLex(value);
    // The argument types are noted at the moment the lexer delivers a routine name, before the
    // parser moves along them. Tokens from a substituted source bypass the lexer and have no such
    // state.
    if (token >= TOK_ROUTINE_NAME && token <= TOK_CONVFN_NAME && !tSource)
        lgcGenNoteRoutine(*value, lexArgTypes());
    return token;
}

const char* lgcParserText(const char* text) {
    return strcmp(text, "memory exhausted") == 0 ? "yacc stack overflow" : text;
}
void lgcParserMessage(const char* text) { tParserMessage = text; }
const std::string& lgcLastParserMessage() { return tParserMessage; }

int lgcParse() {
    tParserMessage.clear();
    // The parser's failure codes are all folded into 1.
    return lgcyyparse() == 0 ? 0 : 1;
}

void genLgcBlock(int number, const LgcBlockKey& key, LgcBlockMode mode, std::vector<unsigned char>* section) {
    LgcCompiler& c = lgcCompiler();
    c.block = key;
    c.blockNumber = number;
    c.localMode = mode == LgcBlockMode::kLogicalScreen;
    c.declarationMode = mode == LgcBlockMode::kDeclaration;
    c.inLogic = true;
    lexReset();
    symBeginBlock(number, c.localMode, c.declarationMode);
    lgcGenBegin(mode);
    // From here on the scopes are closed by the destructor, also when genRaise leaves the function
    // by an exception.
    BlockScope scope{c.localMode};
    if (lgcParse() != 0) genRaise(79);
    std::vector<unsigned char> code = lgcGenFinish();
    // A declaration block leaves its effect in the compiler's state and adds no bytes. Other
    // blocks append number, code length and code.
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
    try {
        body();
        lgcCompiler().inLogic = false;
        return 0;
    } catch (const LevelJump& jump) {
        lgcCompiler().inLogic = false;
        // A jump of another kind belongs to an outer handler and passes through, with inLogic
        // already cleared.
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
        // Numbered logics are compiled in ascending id order, but each keeps its list position as
        // number. With the list 020, GLOB, 010, the section holds block 3 (010), then 1 (020),
        // then 2 (GLOB).
        for (int id = 1; id <= 999; ++id) {
            char text[4];
            snprintf(text, sizeof text, "%03d", id);
            for (size_t i = 0; i < c.logicList.size(); ++i)
                if (c.logicList[i] == text) {
                    genLgcBlock(int(i) + 1, {c.function, text}, LgcBlockMode::kNumbered, section);
                    break;
                }
        }
        // The global logics called by name; compiling one may enter further names.
        for (size_t i = 0; i < c.logicList.size(); ++i) {
            if (isLogicId(c.logicList[i])) continue;
            // The name is copied because compiling may lengthen the list while the key is still in
            // use. The loop reads the size again on each pass, so names entered meanwhile get
            // their turn.
            const std::string name = c.logicList[i];
            genLgcBlock(int(i) + 1, {name, ""}, LgcBlockMode::kLogicalScreen, section);
        }
        // Block numbers start at 1, so a 0 marks the end of the blocks. The names follow in list
        // order, which lets a reader match the nth name to block n. Each has a one-byte length,
        // hence the cut at 255.
        put16(section, 0);
        for (const std::string& name : c.logicList) {
            const size_t n = name.size() > 255 ? 255 : name.size();
            section->push_back(uint8_t(n));
            section->insert(section->end(), name.begin(), name.begin() + long(n));
        }
    });
}

int lgcCompileAllToStream() {
    std::vector<unsigned char> section;
    const int rc = lgcCompileAll(&section);
    // On an error the section may already hold earlier blocks; returning here keeps them out of
    // the stream.
    if (rc != 0) return rc;
    return GfsPutBlock(section.data(), int(section.size())) < 0 ? 98 : 0;
}

// Reads the logic's lines without compiling them and enters the name in the list only when it
// qualifies. *link is untouched on an error return.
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
        // The last kind letter found decides. The test of t is needed because strchr also finds
        // the terminating zero, which an empty type would match.
        if (strchr("ANWPX", t) && t) kind = t;
        size_t at = text.find_first_not_of(" \t");
        if (at != std::string::npos && strncasecmp(text.c_str() + at, "PARMS", 5) == 0) parms = true;
    }
    if (!any) return 177;
    // A logic without any kind letter is accepted like one of kind P.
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

int typeKind(int type) {
    switch (type) {
        case 0: case 1: case 24:
            return 0;
        case 2: case 3: case 4: case 5: case 6: case 10: case 11: case 14:
        case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23:
            return 0x33;
        // Takes the types not listed above, such as 7, 12 or 15, and negative ones.
        default:
            return 0x62;
    }
}
