// Compiling logic in tests: a function's blocks from a table of lines, through the compile-all
// driver, with the code of each block, its listing (tests/support/lgcasm.h) and the program the
// interpreter's test level (tests/support/lgcharness.h) runs.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel/srck/generator/lgc_compile.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "tests/support/lgcasm.h"

namespace lgccompiletest {

using Lines = std::vector<std::pair<std::string, std::string>>;

// One line of the ordinary type.
inline Lines plain(std::initializer_list<const char*> texts) {
    Lines out;
    for (const char* t : texts) out.emplace_back("", t);
    return out;
}

struct Result {
    int error = 0;
    std::string insert;
    std::vector<unsigned char> section;
    std::map<int, std::vector<unsigned char>> blocks;  // block number -> code
    std::vector<std::string> logicList;
    std::string listing;   // the listing of block 1 (names of the symbol table)
    std::map<int, std::string> listings;  // every block's
    std::string program;   // assembler source of the variables and every block
    std::map<std::string, std::string> asmName;  // symbol name -> its name in `program`
};

// Fills the blocks, listings and program of `r` from its section and the symbol table of the
// thread's compiler context.
inline void describe(Result& r) {
    if (!r.error) {
        size_t at = 0;
        while (at + 4 <= r.section.size()) {
            const int number = r.section[at] << 8 | r.section[at + 1];
            if (!number) break;
            const int length = r.section[at + 2] << 8 | r.section[at + 3];
            r.blocks[number].assign(r.section.begin() + long(at + 4), r.section.begin() + long(at + 4 + size_t(length)));
            at += 4 + size_t(length);
        }
    }
    // The symbols in position order, as the assembler declares them.
    std::map<int32_t, lgcasm::Var> vars;
    auto visit = [](const SymNode* n, void* context) {
        auto& out = *static_cast<std::map<int32_t, lgcasm::Var>*>(context);
        if (n->position <= 106 || n->position > 10100) return;
        lgcasm::Var v;
        const int cls = symTypeClass(n->type);
        v.kind = cls == 3 ? 'n' : cls == 2 ? 'w' : 's';
        v.size = symTypeSize(n->type);
        v.count = n->dimension;
        v.position = n->position;
        v.literal = (n->flags & kSymLiteral) != 0;
        if (v.literal) {
            v.value.assign(n->text, n->length);
            // Named by the value ("=12", "='AB'") where the listing can carry it.
            const bool bare = v.value.find_first_of(" ,[]()\"'") == std::string::npos && !v.value.empty();
            v.name = !bare ? "lit" + std::to_string(n->position) : cls == 3 ? "=" + v.value : "='" + v.value + "'";
        } else {
            v.name.assign(n->text, n->length);
        }
        out[n->position] = v;
    };
    symForEachName(visit, &vars);
    symForEachLiteral(visit, &vars);
    lgcasm::Program p;
    for (auto& v : vars) p.vars.push_back(v.second);
    lgcasm::Options o;
    for (auto& b : r.blocks) r.listings[b.first] = lgcasm::disassembleBlock(p, b.second, false, o);
    if (r.blocks.count(1)) r.listing = r.listings[1];
    // Assembler source: one declaration per position from 107 (gaps filled), then the blocks.
    int32_t next = 107;
    for (auto& v : vars) {
        while (next < v.first) r.program += ".var _gap" + std::to_string(next++) + " num 1\n";
        const lgcasm::Var& d = v.second;
        const std::string vname = "v" + std::to_string(v.first);
        const char* kind = d.kind == 'n' ? "num" : d.kind == 's' ? "str" : "wstr";
        const int size = d.size < 1 ? 1 : d.size;
        if (d.literal) r.program += ".lit " + vname + " " + kind + " " + std::to_string(size) + " \"" + d.value + "\"\n";
        else if (d.count > 0) r.program += ".array " + vname + " " + kind + " " + std::to_string(size) + " " + std::to_string(d.count) + "\n";
        else r.program += ".var " + vname + " " + kind + " " + std::to_string(size) + "\n";
        next = v.first + (d.count > 0 ? d.count : 1);
    }
    // The assembler's names are plain ("v107"); the listing keeps the symbol table's.
    lgcasm::Program q = p;
    for (lgcasm::Var& v : q.vars) {
        r.asmName[v.name] = "v" + std::to_string(v.position);
        v.name = "v" + std::to_string(v.position);
    }
    for (auto& b : r.blocks) {
        const std::string name = size_t(b.first) <= r.logicList.size() ? r.logicList[size_t(b.first) - 1] : "";
        r.program += ".block " + std::to_string(b.first) + " \"" + name + "\"\n";
        r.program += lgcasm::disassembleBlock(q, b.second, false, o);
    }
}

// Compiles the function "FN" whose blocks are `blocks` (id -> lines; ids of three digits are
// numbered blocks in the logic list, other keys global logics called by name). `setup` runs
// inside the context before the compile (to size the area, bind neighbours).
template <class Setup, class After>
Result compile(const std::map<std::string, Lines>& blocks, Setup setup, After after) {
    Result r;
    LgcTableLines lines;
    for (const auto& b : blocks) {
        const bool id = b.first.size() == 3 && isdigit(uint8_t(b.first[0]));
        lines.add(id ? "FN" : b.first, id ? b.first : "", b.second);
    }
    LgcCompilerScope scope("FN", &lines);
    LgcCompiler& c = scope.get();
    symDeclareSystemVariables();
    for (const auto& b : blocks)
        if (b.first.size() == 3 && b.first != "000") c.logicList.push_back(b.first);
    setup(c);
    r.error = blocks.count("000") ? lgcCompileDeclarations() : 0;
    if (!r.error) r.error = lgcCompileAll(&r.section);
    r.insert = c.lastInsert;
    after(c);
    r.logicList = c.logicList;
    describe(r);
    return r;
}

template <class Setup>
Result compile(const std::map<std::string, Lines>& blocks, Setup setup) {
    return compile(blocks, setup, [](LgcCompiler&) {});
}
inline Result compile(const std::map<std::string, Lines>& blocks) {
    return compile(blocks, [](LgcCompiler&) {});
}
inline Result compile(const Lines& block) { return compile(std::map<std::string, Lines>{{"001", block}}); }

}  // namespace lgccompiletest
