// The token reader of logic blocks: line reading, the scanner and the language's reading rules
// (inserted tokens, keywords, built-ins, objects and their members, global logics by name).
#include "kernel/srck/generator/lgc_lex.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "kernel/sql/qggen.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/logic/lgc.h"

namespace {

// ---- the keyword table: a code byte, then the name --------------------------------------------
struct Keyword {
    uint8_t code;
    const char* name;
};
constexpr Keyword kKeywords[] = {
    {77, "%BOTH%"}, {75, "%IN%"}, {76, "%OUT%"}, {0, "AND"}, {1, "BREAK"}, {2, "BY"}, {3, "CALL"},
    {69, "CALLEXIT"}, {4, "CASE"}, {5, "CHECK-INPUT"}, {6, "CONTINUE"}, {7, "DEFINE"}, {8, "DOWNTO"},
    {9, "DSEL"}, {10, "DSEL-VT"}, {10, "DSELF"}, {11, "ELSE"}, {12, "ENDCASE"}, {13, "ENDFOR"},
    {14, "ENDIF"}, {15, "ENDWHILE"}, {16, "EXIT"}, {17, "EXTERN"}, {102, "FALSE"}, {78, "FLD"},
    {18, "FNEXIT"}, {19, "FOR"}, {20, "IF"}, {21, "IN-ALPHA"}, {22, "IN-RANGE"}, {71, "IN_ALPHA_NLS"},
    {74, "LINK_CLIENT_VAR"}, {72, "LITERAL_TEXT"}, {73, "LITERAL_TEXT_WIDE"}, {23, "LOOPEXIT"},
    {24, "LOOPNEXT"}, {79, "LSCALL"}, {25, "LSEXIT"}, {26, "MAXSTR"}, {27, "NEWLOGIC"}, {70, "NLS"},
    {28, "NOT"}, {29, "OR"}, {30, "OTHERWISE"}, {31, "PARMS"}, {32, "RETURN"}, {33, "STEP"},
    {34, "THEN"}, {35, "TO"}, {101, "TRUE"}, {106, "VALIDATE"}, {36, "WHEN"}, {68, "WHERE"},
    {37, "WHILE"},
};
constexpr int kKeywordCount = sizeof kKeywords / sizeof kKeywords[0];
static_assert(kKeywordCount == 54, "the language has 54 keywords");

// The table in lookupName's form (code byte, name), sorted by name.
struct KeywordTable {
    std::vector<std::string> entries;
    std::vector<const unsigned char*> index;
    KeywordTable() {
        for (const Keyword& k : kKeywords) entries.push_back(std::string(1, char(k.code)) + k.name);
        std::sort(entries.begin(), entries.end(),
                  [](const std::string& a, const std::string& b) { return strcmp(a.c_str() + 1, b.c_str() + 1) < 0; });
        for (const std::string& e : entries) index.push_back(reinterpret_cast<const unsigned char*>(e.c_str()));
    }
};
const KeywordTable& keywords() {
    static const KeywordTable table;
    return table;
}

constexpr int kBuiltinMsg = 13, kBuiltinSql = 50, kBuiltinGmsg = 62, kBuiltinGlobalLscall = 64,
              kBuiltinTaskExit = 89;
constexpr int kCodeTrue = 101, kCodeFalse = 102, kCodeValidate = 106;

LgcCompiler& ctx() { return lgcCompiler(); }
LgcLexer& lx() { return lgcCompiler().lex; }

std::string upper(const std::string& s) {
    std::string u = s;
    for (char& ch : u)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
    return u;
}
bool isLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }
bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// ---- inserted tokens ----------------------------------------------------------------------------
// The reader keeps the tokens it inserts in a queue; kWrap stands for "the next token as read,
// then ')'" (implicit parentheses around one token).
constexpr int kWrap = -2;
void queue(int token, int32_t value = 0) { lx().queued.push_back({token, value}); }
void queueFront(int token, int32_t value = 0) { lx().queued.insert(lx().queued.begin(), {token, value}); }

// ---- lines ----------------------------------------------------------------------------------------
struct Line {
    bool present = false;
    int number = 0;
    int step = 0;
    char kind = 0;
    bool continuation = false;
    std::string text;
};
thread_local Line tHeld;     // a line read ahead, not yet taken
thread_local int tReadAt = 0;  // the last line number read from the source

// Reads the next line that is not skipped: false at the block's end. Errors 76, 86.
bool fetchLine(Line* out) {
    LgcCompiler& c = ctx();
    for (;;) {
        const int number = ++tReadAt;
        std::string type, text;
        const bool found = c.lines && number <= 9999 && c.lines->readLine(c.block, number, &type, &text);
        if (!found) {
            if (number == 1) {
                lx().line = 1;
                genRaise(76);
            }
            return false;
        }
        Line l;
        l.present = true;
        l.number = number;
        // The field as written, without its padding.
        const size_t a = type.find_first_not_of(' '), b = type.find_last_not_of(' ');
        const std::string field = a == std::string::npos ? "" : type.substr(a, b - a + 1);
        const char t = field.empty() ? 0 : field[0];
        if (t == '*') continue;
        if (t == 'D' || t == 'd') {
            if (!c.seams.debugger) continue;
            l.kind = 'D';
        } else if (t == ':') {
            l.continuation = true;
        } else if (t == 0) {
            // an ordinary line
        } else if (strchr("ANWPXanwpx", t)) {
            l.kind = char(t >= 'a' ? t - 32 : t);
        } else {
            int n = 0;
            bool ok = field.size() <= 2;
            for (char ch : field) ok = ok && isDigit(ch), n = n * 10 + (ch - '0');
            if (!ok || n < 1 || n > 99) {
                lx().line = number;
                lx().step = 0;
                genRaise(86);
            }
            l.step = n;
        }
        if (text.empty()) continue;
        l.text = text;
        *out = l;
        return true;
    }
}

bool peekLine() {
    if (!tHeld.present && !lx().ended) {
        if (!fetchLine(&tHeld)) tHeld.present = false;
    }
    return tHeld.present;
}

// Takes the held (or next) line into the scanner. False at the block's end.
bool takeLine() {
    LgcLexer& l = lx();
    if (!peekLine()) {
        l.ended = true;
        return false;
    }
    Line line = tHeld;
    tHeld = Line{};
    l.line = line.number;
    if (line.kind) l.kind = line.kind;
    if (line.continuation) {
        l.text = l.text.substr(std::min(l.at, l.text.size())) + line.text;
        l.at = 0;
        return true;
    }
    l.text = line.text;
    l.at = 0;
    l.step = line.step;
    l.stepAnnounced = line.step == 0;
    l.lineBreak = true;
    l.split = false;
    l.inDefine = false;
    return true;
}

// Extends the text by a continuation line for a word that reached the end of its line.
bool continueWord() {
    if (!peekLine() || !tHeld.continuation) return false;
    return takeLine();
}

char peekChar() {
    const LgcLexer& l = lx();
    size_t i = l.at;
    while (i < l.text.size() && (l.text[i] == ' ' || l.text[i] == '\t')) ++i;
    return i < l.text.size() ? l.text[i] : 0;
}

// ---- the scanner ------------------------------------------------------------------------------

bool isDelimiter(char ch) {
    return ch == ' ' || ch == '\t' || ch == '[' || ch == ']' || ch == ',' || ch == '(' || ch == ')' ||
           ch == ';' || ch == ':' || ch == '\n' || ch == '\r';
}

void wordTooLong() { genRaise(79, lx().word.substr(0, 32).c_str()); }

int scanLiteral(size_t start, size_t prefix) {
    LgcLexer& l = lx();
    const char quote = l.text[start + prefix];
    l.word = l.text.substr(start, prefix + 1);
    size_t i = start + prefix + 1;
    for (;;) {
        if (i >= l.text.size()) {
            l.at = i;
            if (!continueWord()) genRaise(78, l.word.substr(0, 32).c_str());
            i = l.at;
            continue;
        }
        const char ch = l.text[i++];
        l.word += ch;
        if (l.word.size() > size_t(kLexMaxWord)) wordTooLong();
        if (ch == quote) break;
    }
    l.at = i;
    l.delimiter = ' ';
    return 0;
}

}  // namespace

LgcLexer& lgcLexer() { return lx(); }

int lgcScan() {
    LgcLexer& l = lx();
    for (;;) {
        if (l.at >= l.text.size()) {
            if (l.ended || !takeLine()) {
                l.ended = true;
                // The end of the block closes a one-line IF of its last line.
                if (l.ifState != 0) {
                    l.ifState = 0;
                    queue(TOK_ENDIF);
                    return kTokNewline;
                }
                return -1;
            }
        }
        if (l.lineBreak) {
            l.lineBreak = false;
            l.inDefine = false;
            symSetDeclaring(false);
            l.inExtern = l.inParms = false;
            l.listDepth = 0;
            if (l.ifState != 0) {
                l.ifState = 0;
                queue(TOK_ENDIF);
                return kTokNewline;
            }
            return 1;
        }
        // 1. blanks; commas too after an old-syntax THEN
        while (l.at < l.text.size() &&
               (l.text[l.at] == ' ' || l.text[l.at] == '\t' || (l.ifState == 2 && l.text[l.at] == ',')))
            ++l.at;
        if (l.at >= l.text.size()) continue;
        const char ch = l.text[l.at];
        const char next = l.at + 1 < l.text.size() ? l.text[l.at + 1] : 0;
        // 3. ";"
        if (ch == ';') {
            ++l.at;
            l.ifState = 0;
            queue(TOK_ENDIF);
            return kTokNewline;
        }
        // 4. operator characters
        if (strchr("+-*/<>=^()[],:", ch)) {
            ++l.at;
            if (ch == '*' && next == '*') {
                ++l.at;
                return '^';
            }
            if (ch == ')' || ch == ']') {
                if (l.at < l.text.size() && l.text[l.at] == '.') {
                    ++l.at;
                    if (l.objectPath) l.objectContext = true;
                }
                return ')';
            }
            return ch == '[' ? '(' : ch;
        }
        // "%" alone (or before "=") is the remainder; "%$", "%!", "%#" and "%X" begin names.
        if (ch == '%' && (next == 0 || next == '=' || isDelimiter(next))) {
            ++l.at;
            return '%';
        }
        // 5. literals
        if (ch == '\'' || ch == '"') return scanLiteral(l.at, 0);
        if ((ch == 'A' || ch == 'a' || ch == 'W' || ch == 'w') && (next == '\'' || next == '"'))
            return scanLiteral(l.at, 1);
        // 6. a word
        // A name is cut at its "." (an object name); numbers and other words keep their points.
        l.split = isLetter(ch);
        l.word.clear();
        l.delimiter = ' ';
        for (;;) {
            if (l.at >= l.text.size()) {
                if (!continueWord()) break;
                continue;
            }
            const char c = l.text[l.at];
            if (c == '.' && l.split) {
                ++l.at;
                l.delimiter = '.';
                break;
            }
            if (isDelimiter(c)) break;
            l.word += c;
            ++l.at;
            if (l.word.size() > size_t(kLexMaxWord)) wordTooLong();
        }
        return 0;
    }
}

void lexReset() {
    LgcLexer& l = lx();
    l = LgcLexer{};
    tHeld = Line{};
    tReadAt = 0;
}

void lexPush(const unsigned char* types) {
    LgcLexer& l = lx();
    if (l.inputDepth >= kLexInputStack) genRaise(910);
    l.inputStack[l.inputDepth++] = l.argTypes;
    l.argTypes = types;
}

void lexPop() {
    LgcLexer& l = lx();
    if (l.inputDepth <= 0) genRaise(910);
    l.argTypes = l.inputStack[--l.inputDepth];
}

const unsigned char*& lexArgTypes() { return lx().argTypes; }

const char* lexDefineName(int32_t handle) {
    LgcLexer& l = lx();
    return l.defineNames[size_t(handle) % (sizeof l.defineNames / sizeof l.defineNames[0])].c_str();
}

// ---- global logics called by name ----------------------------------------------------------------

const LgcLinkName* lgcLinkName(const std::string& name) {
    LgcCompiler& c = ctx();
    for (const LgcLinkName& link : c.links)
        if (link.name == name) return &link;
    if (!c.lines || name.empty() || name.size() > 32) return nullptr;
    std::string type, text;
    if (!c.lines->readLine(LgcBlockKey{name, ""}, 1, &type, &text)) return nullptr;
    LgcLinkName link;
    link.name = name;
    const char t = type.empty() ? 0 : char(type[0] >= 'a' ? type[0] - 32 : type[0]);
    const char* kinds = "PNAWX";
    const char* k = t ? strchr(kinds, t) : nullptr;
    link.kind = k ? int(k - kinds) : -1;
    // PARMS(...) of the first line: one type byte per parameter.
    const std::string u = upper(text);
    const size_t p = u.find("PARMS");
    if (p != std::string::npos) {
        size_t i = u.find('(', p);
        const size_t end = i == std::string::npos ? i : u.find(')', i + 1) == std::string::npos
                                                            ? std::string::npos
                                                            : u.size();
        if (i != std::string::npos && end != std::string::npos) {
            ++i;
            while (i < u.size() && u[i] != ')') {
                while (i < u.size() && (u[i] == ' ' || u[i] == ',')) ++i;
                if (i >= u.size() || u[i] == ')') break;
                const char prefix = u[i];
                while (i < u.size() && u[i] != ',' && u[i] != '(' && u[i] != '[' && u[i] != ')') ++i;
                bool array = false;
                if (i < u.size() && (u[i] == '(' || u[i] == '[')) {
                    array = true;
                    while (i < u.size() && u[i] != ')' && u[i] != ']') ++i;
                    if (i < u.size()) ++i;
                }
                unsigned char byte = prefix == '$' ? kLgcArgString : prefix == '!' ? kLgcArgWide : kLgcArgNumber;
                if (array) byte = uint8_t(byte << 4);
                link.argTypes += char(byte);
            }
        }
    }
    link.number = logicListFind(name.c_str());
    c.links.push_back(link);
    return &c.links.back();
}

// ---- the token reader ----------------------------------------------------------------------------
namespace {

int literalToken(int typeClass) { return lgcClassToken(TOK_STR_LIT, typeClass); }

int numberLiteral(int64_t v, int32_t* value) {
    char text[24];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    *value = symNumberLiteral(text);
    return TOK_NUM_LIT;
}

int stringLiteral(const std::string& bytes, int32_t* value) {
    *value = symStringLiteral(bytes.data(), int(bytes.size()));
    return TOK_STR_LIT;
}

// What the SQL generator reads the statement after SQL through: the scanner's line from its
// place, and the lines after it.
bool sqlScanLine(const char** text, int* length) {
    LgcLexer& l = lx();
    const size_t at = std::min(l.at, l.text.size());
    *text = l.text.c_str() + at;
    *length = int(l.text.size() - at);
    return true;
}

void sqlScanAdvance(int n) {
    LgcLexer& l = lx();
    l.at = std::min(l.text.size(), l.at + size_t(std::max(n, 0)));
}

bool sqlScanNextLine() {
    LgcLexer& l = lx();
    l.at = l.text.size();
    if (!peekLine()) return false;
    takeLine();
    l.lineBreak = false;
    return true;
}

// A host variable of the statement: its generated position (found or declared), or minus the
// compile error (79 for a name that is no variable).
int32_t sqlHostVariable(const char* name, int length) {
    std::string n(name, size_t(length));
    const int position = varfind(n);
    return position > 0 ? position : -79;
}

int32_t sqlStringConstant(const char* bytes, int length) {
    const int32_t position = symStringLiteral(bytes, length);
    return position > 0 ? position : -79;
}

// The statement through the SQL generator: 0 and its number, or the error number.
int generatedSqlStatement(int32_t* number) {
    lgcBindSqlScanner();
    const int32_t status = qgGnSql(number);
    return status == 0 ? 0 : status < 0 ? 79 : int(status);
}

// A bare word of the text right at the scanner (after blanks), or "" when the next item is not
// a plain word; consumed only when `take`.
std::string bareWord(bool take) {
    LgcLexer& l = lx();
    size_t i = l.at;
    while (i < l.text.size() && (l.text[i] == ' ' || l.text[i] == '\t')) ++i;
    if (i >= l.text.size() || !(isLetter(l.text[i]) || l.text[i] == '@' || l.text[i] == '_')) return "";
    if (i + 1 < l.text.size() && (l.text[i + 1] == '\'' || l.text[i + 1] == '"')) return "";
    size_t j = i;
    while (j < l.text.size() && !isDelimiter(l.text[j])) ++j;
    std::string w = l.text.substr(i, j - i);
    if (take) l.at = j;
    return w;
}

// Takes "(" at the scanner when it is the next item.
bool takeOpen() {
    LgcLexer& l = lx();
    size_t i = l.at;
    while (i < l.text.size() && (l.text[i] == ' ' || l.text[i] == '\t')) ++i;
    if (i >= l.text.size() || (l.text[i] != '(' && l.text[i] != '[')) return false;
    l.at = i + 1;
    return true;
}

// A built-in routine: its token, and the special readings.
int builtinToken(const LgcBuiltin& b, int32_t* value) {
    LgcLexer& l = lx();
    *value = int32_t(b.code) + 4096;
    const int token = kTokRoutineBase + b.kind;
    lexPush(reinterpret_cast<const unsigned char*>(b.types));
    switch (int(b.code)) {
        case kBuiltinMsg:
            if (peekChar() != '(' && peekChar() != '[') {
                queue('(');
                queue(kWrap);
            }
            break;
        case kBuiltinGmsg:
        case kBuiltinTaskExit:
            if (takeOpen()) {
                queue('(');
                const std::string w = bareWord(true);
                if (!w.empty()) {
                    int32_t v = 0;
                    stringLiteral(w, &v);
                    queue(TOK_STR_LIT, v);
                }
            }
            break;
        case kBuiltinGlobalLscall:
            if (takeOpen()) {
                queue('(');
                const std::string logic = bareWord(true);
                if (!logic.empty()) {
                    std::string screen;
                    const size_t save = l.at;
                    size_t i = l.at;
                    while (i < l.text.size() && l.text[i] == ' ') ++i;
                    if (i < l.text.size() && l.text[i] == ',') {
                        l.at = i + 1;
                        screen = bareWord(true);
                        if (screen.empty()) l.at = save;
                    }
                    int32_t v = 0;
                    stringLiteral(logic, &v);
                    queue(TOK_STR_LIT, v);
                    queue(',');
                    int32_t n = 0;
                    numberLiteral(genGlobalCall(logic, screen), &n);
                    queue(TOK_NUM_LIT, n);
                }
            }
            break;
        case kBuiltinSql: {
            LgcCompiler& c = ctx();
            int32_t number = -1;
            const int status =
                c.seams.sqlStatement ? c.seams.sqlStatement(&number) : generatedSqlStatement(&number);
            if (status != 0) genRaise(status);
            if (number <= 0) genRaise(79);
            int32_t n = 0;
            numberLiteral(number, &n);
            queue('(');
            queue(TOK_NUM_LIT, n);
            queue(')');
            break;
        }
        default:
            break;
    }
    return token;
}

// A keyword of code `code`; answers the token (0: read on).
int keywordToken(int code, int32_t* value) {
    LgcLexer& l = lx();
    switch (code) {
        case kCodeTrue: return numberLiteral(1, value);
        case kCodeFalse: return numberLiteral(0, value);
        case kCodeValidate: return numberLiteral(99, value);
        default: break;
    }
    const int token = kTokKeywordBase + code;
    switch (token) {
        case TOK_ELSE:
            if (l.ifState == 1) {
                l.ifState = 2;
                queue(TOK_ENDIF);
                queue(TOK_ELSE);
                return ')';
            }
            queue(TOK_ELSE);
            return TOK_ENDIF;
        case TOK_WHEN:
            queue(TOK_WHEN);
            return TOK_ENDCASE;
        case TOK_OTHERWISE:
            queue(TOK_OTHERWISE);
            return TOK_ENDCASE;
        case TOK_IF:
            if (!l.blockSyntax) {
                l.ifState = 1;
                queue('(');
            }
            return TOK_IF;
        case TOK_THEN:
            if (l.ifState == 1) {
                l.ifState = 2;
                queue(TOK_THEN);
                return ')';
            }
            return TOK_THEN;
        case TOK_NEWLOGIC:
            l.blockSyntax = true;
            return kTokNewline;
        case TOK_FLD: {
            const char n = peekChar();
            if (n != '(' && n != '[' && n != '\'' && n != '"') {
                queue('(');
                queue(kWrap);
            }
            return TOK_FLD;
        }
        case TOK_DEFINE:
            l.inDefine = true;
            return TOK_DEFINE;
        case TOK_EXTERN:
            l.inExtern = true;
            symSetDeclaring(true);
            return TOK_EXTERN;
        case TOK_PARMS:
            l.inParms = true;
            symSetDeclaring(true, true);
            return TOK_PARMS;
        default:
            return token;
    }
}

bool isSsoType(int type) { return type == 17 || type == 18; }

// Enters a single sign-on object that logic names (once per name); no room is error 900.
void ssoRegister(const std::string& name, int32_t tagId) {
    LgcCompiler& c = ctx();
    if (c.seams.ssoRegister) {
        if (!c.seams.ssoRegister(name.c_str(), tagId)) genRaise(900, name.c_str());
        return;
    }
    for (const auto& entry : c.ssoObjects)
        if (entry.first == name) return;
    if (!genAreaTake(40)) genRaise(900, name.c_str());
    c.ssoObjects.emplace_back(name, tagId);
}

constexpr int kMethodSso = 50;  // @@SSOMETHOD
const unsigned char kSsoMethodArgs[] = {0x81, 0};

// A member of a single sign-on object. Properties: "Reference" (the object's instance, a
// number) and the properties of its member list, each read by the string-table handle of its
// descriptor; a method of the list named without "(" is 820, any other name 816. Methods are
// calls of @@SSOMETHOD whose first argument is the method's name: OBJ.m(a) reads as
// @@SSOMETHOD ( 'm' , a ); a method whose first argument is an object reference must name
// another single sign-on object there, which is passed by its name (817 otherwise); a method
// that logic may not call, and "Reference" called, are 818; a name that is no method gives
// the token no production takes.
int ssoMemberToken(const std::string& word, int32_t* value) {
    LgcLexer& l = lx();
    LgcCompiler& c = ctx();
    l.objectPath = false;
    const char n = peekChar();
    const bool call = n == '(' || n == '[';
    const bool reference = word == "Reference";
    LgcMemberInfo info;
    auto member = [&](bool asCall) {
        info = LgcMemberInfo{};
        return c.seams.findMember && c.seams.findMember(l.objectType, word.c_str(), asCall, &info);
    };
    if (!call) {
        int32_t handle = 0;
        int token = kTokNoMember;
        if (reference) {
            handle = genStringTableAdd(word);
            token = TOK_NUM_ATTR;
        } else if (member(false) && (info.token == TOK_NUM_ATTR || info.token == TOK_STR_ATTR)) {
            handle = info.id;
            token = info.token;
        } else if (member(true)) {
            genRaise(820, word.c_str());
        } else {
            genRaise(816, word.c_str());
        }
        char text[16];
        snprintf(text, sizeof text, "%d", handle);
        *value = symNumberLiteral(text);
        return token;
    }
    if (reference) genRaise(818, word.c_str());
    if (!member(true) || (info.token != TOK_CALL_METHOD && info.token != TOK_NUM_METHOD && info.token != TOK_STR_METHOD))
        return kTokNoMember;
    if (info.ssoCall == kLgcSsoRefused) genRaise(818, word.c_str());
    *value = kMethodSso + 256;
    lexPush(kSsoMethodArgs);
    takeOpen();
    queue('(');
    int32_t name = 0;
    stringLiteral(word, &name);
    queue(TOK_STR_LIT, name);
    if (info.ssoCall == kLgcSsoReference) {
        const std::string other = bareWord(false);
        LgcObjectInfo object;
        const bool found = !other.empty() && c.seams.findObject && c.seams.findObject(other.c_str(), &object) &&
                           isSsoType(object.type);
        bareWord(found);
        const char after = peekChar();
        if (!found || (after != ',' && after != ')' && after != ']')) genRaise(817, word.c_str());
        ssoRegister(other, object.objectNumber);
        int32_t ref = 0;
        stringLiteral(other, &ref);
        queue(',');
        queue(TOK_STR_LIT, ref);
    } else if (peekChar() != ')' && peekChar() != ']') {
        queue(',');
    }
    return info.token;
}

// A word in object context: the object's property or method.
int memberToken(const std::string& word, int32_t* value) {
    LgcLexer& l = lx();
    LgcCompiler& c = ctx();
    l.objectContext = false;
    if (isSsoType(l.objectType)) return ssoMemberToken(word, value);
    const char n = peekChar();
    LgcMemberInfo info;
    if (n == '(' || n == '[') {
        if (!c.seams.findMember || !c.seams.findMember(l.objectType, word.c_str(), true, &info)) {
            l.objectPath = false;
            return kTokNoMember;
        }
        if (info.token == TOK_OBJ_METHOD_REF) {
            *value = symStringLiteral(word.data(), int(word.size()));
            return TOK_OBJ_METHOD_REF;  // the path goes on after its ( 'name' ).
        }
        l.objectPath = false;
        *value = info.id + 256;
        lexPush(reinterpret_cast<const unsigned char*>(info.argTypes));
        return info.token;
    }
    l.objectPath = false;
    if (!c.seams.findMember || !c.seams.findMember(l.objectType, word.c_str(), false, &info) ||
        (info.token != TOK_NUM_ATTR && info.token != TOK_STR_ATTR))
        genRaise(786, word.c_str());
    char text[16];
    snprintf(text, sizeof text, "%d", info.id);
    *value = symNumberLiteral(text);
    return info.token;
}

int objectToken(const std::string& word, int32_t* value) {
    LgcLexer& l = lx();
    LgcCompiler& c = ctx();
    LgcObjectInfo info;
    if (!c.seams.findObject || !c.seams.findObject(word.c_str(), &info)) genRaise(713, word.c_str());
    // Single sign-on objects (types 17, 18) are not for logic of a logical screen.
    if (isSsoType(info.type)) {
        if (c.localMode) genRaise(821, word.c_str());
        ssoRegister(word, info.objectNumber);
    }
    char text[16];
    snprintf(text, sizeof text, "%d", info.objectNumber);
    *value = symNumberLiteral(text);
    l.objectContext = true;
    l.objectPath = true;
    l.objectType = info.type;
    return TOK_OBJECT_NAME;
}

// A name or literal through the symbol table.
int symbolToken(std::string word, int32_t* value) {
    LgcLexer& l = lx();
    const std::string written = word;
    if (varclass(word) < 0) return 0;
    SymCurrent& cur = symCurrent();
    const bool variable = !(cur.flags & (kSymLiteral | kSymPlain));
    if (variable && l.inExtern && !(cur.flags & kSymParm)) symExtern(written.c_str());
    // A numeric name followed by "(" is a subscripted reference (strings take substrings); in
    // PARMS, NAME() is an array parameter.
    const char after = peekChar();
    const bool parenthesis = after == '(' || after == '[';
    if (variable && parenthesis && (cur.flags & kSymNumeric) && !(cur.flags & kSymParm) && !l.inParms)
        cur.flags |= kSymSubscripted;
    const int32_t pos = symvar(word);
    if (pos < 0) return 0;
    if (variable && l.inParms) {
        if (parenthesis) symMarkArrayParameter(pos);
        *value = pos;
        return lgcClassToken(TOK_STR_VAR, symTypeClass(cur.type));
    }
    if (cur.flags & kSymLiteral) {
        *value = pos;
        return literalToken(symTypeClass(cur.type));
    }
    if (pos == 0 && cur.routineKind >= 0) {
        *value = cur.linkNumber;
        const LgcLinkName* link = lgcLinkName(written);
        lexPush(link ? reinterpret_cast<const unsigned char*>(link->argTypes.c_str()) : nullptr);
        return kTokRoutineBase + cur.routineKind;
    }
    *value = pos;
    const int cls = symTypeClass(cur.type);
    if (cur.flags & kSymParm) return lgcClassToken(TOK_STR_PARM, cls);
    if (cur.dimension > 0 || (cur.flags & kSymArray)) return lgcClassToken(TOK_STR_ARRAY, cls);
    return lgcClassToken(TOK_STR_VAR, cls);
}

int readToken(int32_t* value);

int nextToken(int32_t* value) {
    LgcLexer& l = lx();
    *value = 0;
    // 1. inserted tokens
    if (!lx().queued.empty()) {
        const LgcQueued q = l.queued.front();
        l.queued.erase(l.queued.begin());
        if (q.token != kWrap) {
            *value = q.value;
            return q.token;
        }
        const int t = readToken(value);
        if (t != kTokEnd) queueFront(')');
        return t;
    }
    return readToken(value);
}

int readToken(int32_t* value) {
    LgcLexer& l = lx();
    for (;;) {
        if (!lx().queued.empty()) return nextToken(value);
        // 2. a numbered step's label
        if (!l.stepAnnounced) {
            l.stepAnnounced = true;
            *value = l.step;
            return TOK_STEP_LABEL;
        }
        // 3. scan; line breaks are white space
        const int s = lgcScan();
        if (s == 1) continue;
        if (s == -1) {
            if (!lx().queued.empty()) continue;
            return kTokEnd;
        }
        if (s != 0) {
            if (l.inExtern || l.inParms) {
                if (s == '(') ++l.listDepth;
                if (s == ')' && --l.listDepth <= 0) {
                    l.inExtern = l.inParms = false;
                    l.listDepth = 0;
                    symSetDeclaring(false);
                }
            }
            return s;
        }
        const std::string word = l.word;
        // 4. a member of the current object (a quoted member reads as a literal)
        if (l.objectContext && word[0] != '\'' && word[0] != '"') return memberToken(word, value);
        l.objectContext = false;
        // 5. an object name
        if (l.delimiter == '.') return objectToken(word, value);
        // 6. inequality
        if (word == "#") return '#';
        const std::string u = upper(word);
        // 7. keywords
        if (const unsigned char* k = lookupName(u.c_str(), keywords().index.data(), kKeywordCount)) {
            const int t = keywordToken(k[0], value);
            if (t) return t;
            continue;
        }
        // 8. built-ins
        if (const LgcBuiltin* b = lgcFindBuiltin(u.c_str())) return builtinToken(*b, value);
        // 9. names being declared by DEFINE
        if (l.inDefine && (word[0] == '$' || word[0] == '!' || word[0] == '#')) {
            const int handle = l.defineNext;
            l.defineNames[size_t(handle) % (sizeof l.defineNames / sizeof l.defineNames[0])] = word;
            l.defineNext = (handle + 1) % int(sizeof l.defineNames / sizeof l.defineNames[0]);
            *value = handle;
            return TOK_DEFINE_NAME;
        }
        // 10. names and literals
        const int t = symbolToken(word, value);
        if (t) return t;
        // symbolToken fails only through a reported error outside logic compilation.
        return kTokEnd;
    }
}

// Declares a DEFINE item at its ")": name(size), name(, size) or name(count, size), a size
// possibly negative, so that the tokens after it already see the name. Other shapes are left
// to the grammar's errors.
void trackDefine(int t, int32_t v) {
    LgcLexer& l = lx();
    LgcLexer::DefineItem& d = l.defineItem;
    if (!l.inDefine) {
        d.state = 0;
        return;
    }
    if (t == TOK_DEFINE_NAME) {
        d = LgcLexer::DefineItem{};
        d.state = 1;
        d.name = v;
        return;
    }
    if (d.state == 0) return;
    if (d.state == 1) {
        d.state = t == '(' ? 2 : 0;
        return;
    }
    switch (t) {
        case '-':
            if (d.negative || d.count > 1) d.state = 0;
            else d.negative = true;
            return;
        case ',':
            if (d.comma || d.count > 1) d.state = 0;
            else d.comma = true, d.countFirst = d.count == 1;
            return;
        case TOK_NUM_LIT: {
            if (d.count > 1) {
                d.state = 0;
                return;
            }
            int32_t pos = v;
            if (d.negative) {
                const SymNode* n = symAt(v);
                pos = n ? symNumberLiteral(("-" + std::string(n->text)).c_str()) : v;
                d.negative = false;
            }
            d.literal[d.count++] = pos;
            return;
        }
        case ')': {
            const std::string name = lexDefineName(d.name);
            const bool sizeOnly = d.count == 1 && !d.countFirst;
            const bool both = d.count == 2 && d.countFirst;
            d.state = 0;
            if (sizeOnly) symDefine(name.c_str(), 0, d.literal[0]);
            else if (both) symDefine(name.c_str(), d.literal[0], d.literal[1]);
            return;
        }
        default:
            d.state = 0;
            return;
    }
}

}  // namespace

int lgcLex(int32_t* value) {
    int32_t v = 0;
    const int t = nextToken(&v);
    trackDefine(t, v);
    LgcLexer& l = lx();
    l.value = v;
    l.lastToken = t;
    if (value) *value = v;
    return t;
}

SqlGenNeighbours lgcSqlScannerEntries() {
    SqlGenNeighbours n;
    n.scanLine = sqlScanLine;
    n.scanAdvance = sqlScanAdvance;
    n.scanNextLine = sqlScanNextLine;
    n.hostVariable = sqlHostVariable;
    n.stringConstant = sqlStringConstant;
    n.nameMax = kLexMaxWord;
    return n;
}

void lgcBindSqlScanner() {
    static std::once_flag once;
    std::call_once(once, [] { mergeSqlGenNeighbours(lgcSqlScannerEntries()); });
}
