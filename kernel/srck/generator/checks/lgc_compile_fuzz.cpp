// Fuzz target: the logic compiler over LOGIC lines made from the input.
//
// The input is read as lines (split at '\n'). A line's first byte picks its type: '*' comment,
// ':' continuation, '1'..'9' a step, 'N' / 'A' kind letters, anything else an ordinary line.
// The rest of the line is its text, where each byte from 0x80 up stands for a word of the
// language (keywords, names, literals, built-ins, operators), so that the fuzzer reaches deep
// into the grammar, and other bytes are themselves. The first line selects the block's mode:
// when it begins with 'G' the text compiles as a global logic called by name from block 001.
//
// Every outcome must be a numbered compile error (1..999), or compiled blocks whose code the
// stored-form walk takes apart cleanly: every instruction inside the block, every jump to an
// instruction start, the last instruction a return or a jump, and the section closed by the 0
// and the logic names.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernel/srck/generator/lgc_compile.h"
#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/logic/lgcformat.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

const char* const kWords[] = {
    " IF ", " THEN ", " ELSE ", " ENDIF ", " WHILE ", " ENDWHILE ", " FOR ", " TO ", " DOWNTO ",
    " BY ", " ENDFOR ", " CASE ", " WHEN ", " OTHERWISE ", " ENDCASE ", " AND ", " OR ", " NOT ",
    " STEP ", " CALL ", " RETURN ", " EXIT ", " CALLEXIT ", " MAXSTR ", " DEFINE ", " EXTERN ",
    " PARMS ", " LOOPNEXT ", " LOOPEXIT ", " CONTINUE ", " BREAK ", " WHERE ", " NEWLOGIC ",
    " IN-RANGE ", " IN-ALPHA ", " DSEL ", " FNEXIT ", " #A ", " #B ", " #I ", " $S ", " $T ",
    " !W ", " #T(", " $R(", " 1 ", " 2 ", " 99 ", " 0 ", " 'AB' ", " W'ABCD' ", " MAX(", " LEN(",
    " SUBSTR(", " TRIM(", " MSG ", " CONV(", " FLD ", " LSCALL ", " GLOG", " = ", " + ", " - ",
    " * ", " / ", " ^ ", " ( ", " ) ", " , ", " : ", " ; ", " # ", " < ", " > ", " % ", " TRUE ",
    " 10, 5)", "(3)", " NLS ", " VALIDATE ",
};
constexpr int kWordCount = int(sizeof kWords / sizeof kWords[0]);

using Lines = std::vector<std::pair<std::string, std::string>>;

Lines linesOf(const uint8_t* data, size_t size, bool* global) {
    Lines lines;
    std::string line;
    auto flush = [&] {
        std::string type, text;
        if (!line.empty()) {
            const char t = line[0];
            if (t == '*' || t == ':' || t == 'N' || t == 'A' || (t >= '1' && t <= '9')) type = std::string(1, t);
            for (size_t i = 1; i < line.size(); ++i) {
                const uint8_t b = uint8_t(line[i]);
                if (b >= 0x80) text += kWords[(b - 0x80) % kWordCount];
                else text += char(b);
            }
        }
        lines.emplace_back(type, text);
        line.clear();
    };
    for (size_t i = 0; i < size && lines.size() < 200; ++i) {
        if (data[i] == '\n') flush();
        else line += char(data[i]);
    }
    if (!line.empty()) flush();
    *global = !lines.empty() && !lines[0].second.empty() && lines[0].second[0] == 'G';
    return lines;
}

void walk(const std::vector<unsigned char>& code) {
    const int length = int(code.size());
    if (length == 0) return;
    if (length > kLgcMaxBlock) fail("a block longer than 32,767 bytes");
    std::vector<bool> start(size_t(length) + 1, false);
    int pc = lgcFirstInstr(code.data(), length);
    if (pc < 0 || pc > length) fail("step table jump outside the block");
    std::vector<int> targets;
    int last = -1;
    while (pc < length) {
        start[size_t(pc)] = true;
        const int end = lgcInstrEnd(code.data(), pc, length, LgcForm::kStored);
        if (end < 0) fail("an instruction runs past the block's end");
        if (lgcClassOf(code[size_t(pc)]) == LgcClass::kJump) targets.push_back(lgcGet16(code.data() + end - 2));
        last = pc;
        pc = end;
    }
    for (int t : targets)
        if (t >= length || !start[size_t(t)]) fail("a jump to no instruction start");
    const uint8_t op = code[size_t(last)];
    if (op != OP_RTN && op != OP_BR && op != OP_JMP && !(op >= OP_RTNV && op <= OP_NRTNV))
        fail("a block that does not end in a return or a jump");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool global = false;
    const Lines lines = linesOf(data, size, &global);
    LgcTableLines table;
    if (global) {
        table.add("FN", "001", {{"", "GLOG"}});
        table.add("GLOG", "", lines);
    } else {
        table.add("FN", "001", lines);
    }
    LgcCompilerScope scope("FN", &table);
    symDeclareSystemVariables();
    scope.get().logicList = {"001"};
    std::vector<unsigned char> section;
    const int rc = lgcCompileAll(&section);
    if (rc != 0) {
        if (rc < 1 || rc > 999) fail("an error that is no compile error number: " + std::to_string(rc));
        return 0;
    }
    size_t at = 0;
    for (;;) {
        if (at + 2 > section.size()) fail("a section without its closing 0");
        const int number = section[at] << 8 | section[at + 1];
        if (number == 0) break;
        if (at + 4 > section.size()) fail("a block header cut short");
        const size_t length = size_t(section[at + 2] << 8 | section[at + 3]);
        if (at + 4 + length > section.size()) fail("a block longer than the section");
        walk(std::vector<unsigned char>(section.begin() + long(at + 4), section.begin() + long(at + 4 + length)));
        at += 4 + length;
    }
    return 0;
}
