// What the compiler's tests share: a context over table lines with the system variables
// declared, a block started on given lines, and tokens rendered as text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/logic/lgc.h"

namespace lgctest {

using Lines = std::vector<std::pair<std::string, std::string>>;

// Ordinary lines, one text each.
inline Lines plain(std::initializer_list<const char*> texts) {
    Lines l;
    for (const char* t : texts) l.emplace_back("", t);
    return l;
}

// A compiler context for function "FUNC" whose system variables are declared (positions 1 to
// 106), as every generation starts.
class CompilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        scope_ = std::make_unique<LgcCompilerScope>("FUNC", &lines_);
        ASSERT_EQ(symDeclareSystemVariables(), 106);
    }
    void TearDown() override { scope_.reset(); }

    LgcCompiler& c() { return lgcCompiler(); }

    // Starts block `id` (number 1, or `number`) over `lines`.
    void begin(const Lines& lines, const std::string& id = "001", int number = 1, bool localMode = false) {
        lines_.add(localMode ? id : "FUNC", localMode ? "" : id, lines);
        lgcBeginBlock(LgcBlockKey{localMode ? id : "FUNC", localMode ? "" : id}, number, localMode, number == 0);
    }

    // The text of one token: variables by name, literals by value, routines by name.
    static std::string render(int token, int32_t value) {
        switch (token) {
            case TOK_STR_VAR: case TOK_WIDE_VAR: case TOK_NUM_VAR: case TOK_STR_PARM: case TOK_WIDE_PARM:
            case TOK_NUM_PARM: case TOK_STR_ARRAY: case TOK_WIDE_ARRAY: case TOK_NUM_ARRAY: {
                const SymNode* n = symAt(value);
                return n ? std::string(n->text) : "?" + std::to_string(value);
            }
            case TOK_NUM_LIT: {
                const SymNode* n = symAt(value);
                return n ? std::string(n->text) : "?";
            }
            case TOK_STR_LIT: case TOK_WIDE_LIT: {
                const SymNode* n = symAt(value);
                return (token == TOK_WIDE_LIT ? "W'" : "'") + std::string(n ? n->text : "?") + "'";
            }
            case TOK_STEP_LABEL: return "STEP-LABEL(" + std::to_string(value) + ")";
            case TOK_DEFINE_NAME: return std::string("DEFINE-NAME(") + lexDefineName(value) + ")";
            default: break;
        }
        if (token >= TOK_ROUTINE_NAME && token <= TOK_CONVFN_NAME) {
            if (value >= 4096) {
                for (const LgcBuiltin& b : lgcBuiltinTable)
                    if (b.code + 4096 == value) return b.name;
            }
            return std::string(lgcTokenName(token)) + "(" + std::to_string(value) + ")";
        }
        return lgcTokenName(token);
    }

    // The tokens up to the end, blank-separated; "error N" when an error ended the block.
    std::string tokens(int limit = 2000) {
        std::string out;
        try {
            for (int i = 0; i < limit; ++i) {
                int32_t v = 0;
                const int t = lgcLex(&v);
                if (t == kTokEnd) break;
                if (!out.empty()) out += ' ';
                out += render(t, v);
            }
        } catch (const LevelJump& j) {
            EXPECT_EQ(j.kind, LevelJump::kGenerator);
            return "error " + std::to_string(j.value);
        }
        return out;
    }

    std::string lex(const Lines& lines, const std::string& id = "001") {
        begin(lines, id);
        return tokens();
    }

    // The error a call raises, 0 when it raised none.
    template <class F>
    int raised(F&& f) {
        try {
            f();
        } catch (const LevelJump& j) {
            return j.value;
        }
        return 0;
    }

    LgcTableLines lines_;
    std::unique_ptr<LgcCompilerScope> scope_;
};

}  // namespace lgctest
