// The logic compiler's context, its error exit and the table line provider.
#include "kernel/srck/generator/lgc_compiler.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/screen_output.h"

namespace {
// Each thread has its own pointer, so generations on different threads share no context. Only
// LgcCompilerScope sets and clears it.
thread_local LgcCompiler* tCompiler = nullptr;
}  // namespace

LgcCompiler& lgcCompiler() {
    // Aborts rather than raising a compile error, because genRaise itself needs the context to
    // record the error in.
    if (!tCompiler) {
        fprintf(stderr, "logic compiler called without a compiler context\n");
        abort();
    }
    return *tCompiler;
}

bool lgcHaveCompiler() { return tCompiler != nullptr; }

LgcCompilerScope::LgcCompilerScope(const std::string& function, LgcLineSource* lines) {
    // A scope inside another one replaces it for its life (a nested generation is not a case
    // of the product; tests make one scope per case).
    symfree();
    // symfree has to run before this, while the pointer still leads to the old context. Deleting
    // null is harmless when there was none.
    delete tCompiler;
    tCompiler = new LgcCompiler;
    tCompiler->function = function;
    tCompiler->lines = lines;
}

LgcCompilerScope::~LgcCompilerScope() {
    symfree();
    delete tCompiler;
    tCompiler = nullptr;
}

// The block's key and modes are stored before the token reader and symbol table are reset for it.
// Pair it with lgcEndBlock, also when an error abandons the block.
void lgcBeginBlock(const LgcBlockKey& key, int number, bool localMode, bool declarationMode) {
    LgcCompiler& c = lgcCompiler();
    c.block = key;
    c.blockNumber = number;
    c.localMode = localMode;
    c.declarationMode = declarationMode;
    c.inLogic = true;
    lexReset();
    symBeginBlock(number, localMode, declarationMode);
}

// The key and number of the block stay in the context; only the symbol table's block and the three
// mode flags are ended.
void lgcEndBlock() {
    LgcCompiler& c = lgcCompiler();
    symEndBlock();
    c.inLogic = false;
    c.localMode = false;
    c.declarationMode = false;
}

std::string genErrorInsert(int code) {
    const LgcCompiler& c = lgcCompiler();
    std::string insert = "\n";
    ZMStrBuffer<kMessageBuffer - 1> ref;
    char number[8];
    snprintf(number, sizeof number, "%-3.3s%03d", c.block.id.c_str(), c.lex.line % 1000);
    if (ERRMessageRef('L', number, ref.get()) == 0)
        insert.append(zmlayout::strText(ref.get()), size_t(zmlayout::strLength(ref.get())));
    // A global logic has a blank id, so its owner, the logic's name, identifies it here.
    const std::string id = c.block.id.empty() ? c.block.owner : c.block.id;
    char where[64];
    // Three digits at least, so that a line 1234 prints whole.
    if (code == 86)
        snprintf(where, sizeof where, " LGCID: %s STEP: %03d", id.c_str(), c.lex.step);
    else
        snprintf(where, sizeof where, " LGCID: %s LINE: %03d", id.c_str(), c.lex.line);
    insert += where;
    return insert;
}

void genListLine(const char* text, int number) {
    const LgcCompiler& c = lgcCompiler();
    if (!c.lex.text.empty()) {
        crtPut(reinterpret_cast<const uint8_t*>(c.lex.text.data()), int(c.lex.text.size()));
        return;
    }
    const std::string id = c.block.id.empty() ? c.block.owner : c.block.id;
    char digits[16];
    snprintf(digits, sizeof digits, "%03d", number);
    const std::string out = " LGCID: " + id + (text ? text : "") + digits;
    crtPut(reinterpret_cast<const uint8_t*>(out.data()), int(out.size()));
}

void genRaise(int code, const char* name) {
    if (code < 0) code = 79;
    LgcCompiler& c = lgcCompiler();
    // Built after a negative code has become 79 and before the jump, since callers may end the
    // block once they catch it.
    const std::string insert = genErrorInsert(code);
    c.lastError = code;
    c.lastInsert = insert;
    if (name && *name) ERRSysError(code, {name, insert.c_str()});
    else ERRSysError(code, {insert.c_str()});
    levelJump(LevelJump::kGenerator, code);
}

// ---- table lines ----------------------------------------------------------------------------

void LgcTableLines::add(const std::string& owner, const std::string& id,
                        std::vector<std::pair<std::string, std::string>> lines) {
    const std::string key = owner + "/" + id;
    for (auto& b : blocks_)
        if (b.first == key) {
            // Adding the same owner and id again replaces the lines, so a key occurs once and
            // readLine can stop at its first match.
            b.second = std::move(lines);
            return;
        }
    blocks_.emplace_back(key, std::move(lines));
}

bool LgcTableLines::readLine(const LgcBlockKey& block, int line, std::string* type, std::string* text) {
    const std::string key = block.owner + "/" + block.id;
    for (const auto& b : blocks_) {
        if (b.first != key) continue;
        // Lines count from 1. Testing for less than 1 first keeps a negative number from turning
        // into a huge size_t.
        if (line < 1 || size_t(line) > b.second.size()) return false;
        *type = b.second[size_t(line) - 1].first;
        *text = b.second[size_t(line) - 1].second;
        return true;
    }
    return false;
}

// ---- logic list, generation area and global calls ---------------------------------------------

int logicListFind(const char* text) {
    LgcCompiler& c = lgcCompiler();
    for (size_t i = 0; i < c.logicList.size(); ++i)
        if (c.logicList[i] == text) return int(i) + 1;
    // Checked only after the search, so a full list still answers for texts it already holds.
    if (int(c.logicList.size()) >= c.logicListLimit) {
        // The list's own error, raised where the generation resumes.
        c.lastError = 104;
        c.lastInsert = text;
        ERRSysError(104, text);
        levelJump(LevelJump::kGenerator, 104);
    }
    c.logicList.emplace_back(text);
    return int(c.logicList.size());
}

int genLgcNum(int id) {
    if (id == 0) return 0;
    char text[8];
    // Id 7 becomes "007", the three-digit form the logic list uses, so the number and the text
    // find the same entry.
    snprintf(text, sizeof text, "%03d", id % 1000);
    LgcCompiler& c = lgcCompiler();
    if (c.idsOnStack) {
        // A known id returns here and takes no stack, even when the stack is nearly full.
        for (size_t i = 0; i < c.logicList.size(); ++i)
            if (c.logicList[i] == text) return int(i) + 1;
        // A new id's text takes 4 bytes of the function stack, which must keep 72 bytes above
        // the allocation pointer.
        fnl& f = threadContext().pGS->fnl;
        // Here 906 is reported without a jump: the caller gets 0 and the list is unchanged.
        if (f.sp - f.nextap < 4 + 72) {
            ERRSysError(906, text);
            return 0;
        }
        const int number = logicListFind(text);
        // The stack grows downwards, and the 4 bytes are three digits and the NUL. Moving sp after
        // logicListFind leaves the stack untouched if that jumps with error 104.
        f.sp -= 4;
        memcpy(f.sp, text, 4);
        return number;
    }
    return logicListFind(text);
}

bool genAreaTake(size_t bytes) {
    LgcCompiler& c = lgcCompiler();
    // Comparing with the remaining room avoids the overflow that adding a large request to
    // areaUsed could cause. A refused request takes nothing.
    if (bytes > c.areaSize - c.areaUsed) return false;
    c.areaUsed += bytes;
    return true;
}

void genAreaRelease(size_t mark) {
    LgcCompiler& c = lgcCompiler();
    // Only ever lowers the use; a mark above the current level is ignored.
    if (mark < c.areaUsed) c.areaUsed = mark;
}

int genGlobalCall(const std::string& logic, const std::string& screen) {
    LgcCompiler& c = lgcCompiler();
    // A call made from a global logic's block names that block; one of the function's own -1.
    const int32_t block = c.block.id.empty() && c.blockNumber > 0 ? c.blockNumber : -1;
    for (size_t i = 0; i < c.globalCalls.size(); ++i) {
        const LgcGlobalCall& e = c.globalCalls[i];
        // The block is part of the match, so the same pair called from two global logics gets two
        // numbers.
        if (e.logic == logic && e.screen == screen && e.block == block) return int(i) + 1;
    }
    // The area is only charged with the 88 bytes; the entry itself lives in the vector. When full,
    // genRaise jumps before anything is added.
    if (!genAreaTake(88)) genRaise(906, logic.c_str());
    c.globalCalls.push_back({logic, screen, block});
    return int(c.globalCalls.size());
}

// ---- translation tags -----------------------------------------------------------------------

void lgcLexSource(int kind) {
    LgcCompiler& c = lgcCompiler();
    // An installed hook does the whole job, including the reset of the state.
    if (c.seams.lexSourceInfo) {
        c.seams.lexSourceInfo(kind);
        return;
    }
    lgcTranslationReset();
    c.translation.mode = c.seams.translationMode;
}

std::string lgcTagLiteral(const std::string& text) {
    LgcTranslationState& t = lgcCompiler().translation;
    // The limit of 241 bytes keeps n + 2 within the tag's single length byte.
    const size_t n = text.size();
    // A meaning id of more than five digits has no room in the tag: the text stays plain.
    if (n == 0 || t.mode == 0 || t.mode == 'N' || n + 2 > 243 || t.meaningId < 0 || t.meaningId > 99999)
        return text;
    // The first text's length stays until the state is reset: after "Name" sets 4, "Address" is
    // also tagged with 4.
    if (t.displayLength == 0) t.displayLength = int32_t(n);
    std::string tagged;
    tagged += char(0xFF);
    tagged += char(n + 2);
    tagged += text;
    const uint32_t length = uint32_t(t.displayLength);
    for (int shift = 24; shift >= 0; shift -= 8) tagged += char((length >> shift) & 0xFF);
    char meaning[12] = {};
    if (t.meaningId > 0) snprintf(meaning, sizeof meaning, "%d", t.meaningId);
    // Copies five bytes whatever the number's length: 42 gives "42" and three NULs, and id 0 gives
    // five NULs. The fixed width keeps the mode at offset n + 12.
    tagged.append(meaning, 5);
    tagged += char(0);
    tagged += t.mode;
    tagged += char(0);
    return tagged;
}

void lgcTranslationReset() { lgcCompiler().translation = LgcTranslationState{}; }
