// Fuzz target: logic lines through the token reader, and reference texts through the symbol
// table's reference encoder.
//
// Input: lines separated by "\n"; a line's first byte picks its type field ("", "*", "D", ":",
// "N", a step number 1..99, or one of "Z", "0", "100" that are no type), the rest is its text.
// The block is read in ordinary and in logical-screen mode, with and without a debugger.
//
// Promises: the reader ends (at most a bounded number of tokens per input byte), either at the
// end of the block or by a compile error with a positive number; every name or literal token's
// value is a position the symbol table knows, of the token's class; every routine token came
// with its argument types. Each line's text as a reference either fails (-1) or writes 4 bytes
// (8 when subscripted) holding a known position.
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/logic/lgcformat.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

const char* const kTypes[] = {"", "", "", "*", "D", ":", "N", "A", "5", "12", "99", "Z", "0", "100"};

std::vector<std::pair<std::string, std::string>> linesOf(const uint8_t* data, size_t size) {
    std::vector<std::pair<std::string, std::string>> lines;
    size_t at = 0;
    while (at < size && lines.size() < 200) {
        size_t end = at;
        while (end < size && data[end] != '\n') ++end;
        std::string type = at < end ? kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])] : "";
        std::string text(reinterpret_cast<const char*>(data) + at + (at < end ? 1 : 0),
                         end - at - (at < end ? 1 : 0));
        lines.emplace_back(type, text);
        at = end + 1;
    }
    return lines;
}

int classOf(int token) {
    switch (token) {
        case TOK_NUM_VAR: case TOK_NUM_LIT: case TOK_NUM_PARM: case TOK_NUM_ARRAY: return 3;
        case TOK_WIDE_VAR: case TOK_WIDE_LIT: case TOK_WIDE_PARM: case TOK_WIDE_ARRAY: return 2;
        case TOK_STR_VAR: case TOK_STR_LIT: case TOK_STR_PARM: case TOK_STR_ARRAY: return 0;
        default: return -1;
    }
}

void readBlock(const std::vector<std::pair<std::string, std::string>>& lines, bool localMode, bool debugger,
               size_t bound) {
    LgcTableLines source;
    source.add(localMode ? "GLOBAL" : "FUNC", localMode ? "" : "001", lines);
    LgcCompilerScope scope("FUNC", &source);
    if (symDeclareSystemVariables() != 106) fail("the system variables do not take 106 positions");
    lgcCompiler().seams.debugger = debugger;
    lgcBeginBlock(LgcBlockKey{localMode ? "GLOBAL" : "FUNC", localMode ? "" : "001"}, 3, localMode, false);
    try {
        for (size_t n = 0;; ++n) {
            if (n > bound) fail("the reader does not end");
            int32_t value = 0;
            const int token = lgcLex(&value);
            if (token == kTokEnd) break;
            const int cls = classOf(token);
            if (cls >= 0) {
                const SymNode* node = symAt(value);
                if (!node) fail("a name or literal token without a known position");
                if (symTypeClass(node->type) != cls) fail("a token of another class than its symbol");
            }
            if (token >= TOK_ROUTINE_NAME && token <= TOK_CONVFN_NAME) {
                if (value >= 4096 && !lexArgTypes()) fail("a built-in without argument types");
                lexPop();
            }
        }
    } catch (const LevelJump& j) {
        if (j.kind != LevelJump::kGenerator || j.value <= 0) fail("a compile error without a number");
    }
    lgcEndBlock();
    // The same texts as references of another generator record.
    for (const auto& line : lines) {
        unsigned char buffer[16];
        unsigned char* cursor = buffer;
        const int pos = varrefgen(line.second.c_str(), &cursor);
        const size_t written = size_t(cursor - buffer);
        if (pos < 0) {
            if (written != 0) fail("a failed reference wrote bytes");
            continue;
        }
        if (written != 4 && written != 8) fail("a reference of neither 4 nor 8 bytes");
        const uint32_t first = lgcGet32(buffer) & 0x7FFFFFFFu;
        if (int32_t(first) != pos || !symAt(pos)) fail("a reference to an unknown position");
        if (written == 8 && !symAt(int32_t(lgcGet32(buffer + 4)))) fail("a subscript at an unknown position");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalvo::fuzz::root();
    kalvo::fuzz::writeSeed("if", std::string("\0IF #A = 1 THEN #B = 2, #C = 3\n\5 #D = 4\n", 40));
    kalvo::fuzz::writeSeed("define", std::string("\0DEFINE $N(40), #T(10, 5)\n\0#X = #T(3) + LEN($N)\n", 48));
    kalvo::fuzz::writeSeed("case", std::string("\0CASE #X\n\0WHEN 1: MSG 12\n\0OTHERWISE: $A = 'x' ENDCASE", 50));
    kalvo::fuzz::writeSeed("refs", std::string("\0#T(3)\n\0$A[$B]\n\0W'abcd'\n\0SQL SELECT ENDSQL", 38));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto lines = linesOf(data, size);
    const size_t bound = 64 * size + 64;
    readBlock(lines, false, false, bound);
    readBlock(lines, true, true, bound);
    return 0;
}
