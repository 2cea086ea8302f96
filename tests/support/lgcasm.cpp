// The logic assembler and disassembler (tests/support/lgcasm.h).
#include "tests/support/lgcasm.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgcformat.h"

namespace lgcasm {
namespace {

using Bytes = std::vector<unsigned char>;
// Stored-form positions 1..S mean system variables, so the program's own variables are numbered
// from S + 1 in the order of their declaration.
constexpr int S = kLgcSysVars;
constexpr int kFirstOwn = S + 1;
// The system variables behind the loader's special references 0..14.
constexpr int kSpecial[15] = {1, 2, 33, 37, 38, 87, 88, 75, 91, 92, 51, 10, 98, 99, 100};

// Thrown by every parsing and encoding step and caught only in assemble(), which puts the line
// number in front. Statements are encoded when their block ends, so a fault in an operand carries
// the number of the line that ended the block, not of the statement itself.
struct Fault {
    std::string what;
};

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Splits at separators outside quotes and brackets, so "A, T[B]" gives "A" and "T[B]". Empty text
// gives no parts, but "A," gives "A" and an empty part, which operand() then reports as missing.
std::vector<std::string> splitTop(const std::string& s, char sep) {
    std::vector<std::string> out;
    int depth = 0;
    bool quoted = false;
    std::string cur;
    for (char c : s) {
        if (c == '"') quoted = !quoted;
        if (!quoted && c == '[') ++depth;
        if (!quoted && c == ']') --depth;
        if (!quoted && depth == 0 && c == sep) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!trim(cur).empty() || !out.empty()) out.push_back(trim(cur));
    return out;
}

// High byte first, whatever the host's order. Bits above the low 16 are dropped without a check,
// so callers must keep to the range.
void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// Base 0 accepts decimal, 0x for hexadecimal and a leading zero for octal: "010" is 8, and "08" is
// refused because the conversion stops at the 8.
long number(const std::string& t) {
    char* end = nullptr;
    const long v = strtol(t.c_str(), &end, 0);
    if (t.empty() || *end) throw Fault{"not a number: " + t};
    return v;
}

// Bytes of a whole slot: two for the type, then the value, rounded up to an even count because
// variables are addressed in 2-byte words. A str of 9 or of 10 takes 14 bytes, a wstr of 10 takes
// 24, and a num of 5 digits, packed two to a byte, takes 10.
int slotBytes(const Var& v) {
    if (v.kind == 'n') return (2 + 4 + (v.size + 1) / 2 + 1) & ~1;
    if (v.kind == 'w') return 4 + 2 * v.size;
    return (4 + v.size + 1) & ~1;
}

// Lays one slot (header and empty or literal value) at `p`.
void laySlot(unsigned char* p, const Var& v, bool literalValue) {
    // The constant flag follows the declaration, while the literalValue argument alone decides
    // whether a value is filled in.
    const uint16_t type = v.kind == 'n' ? kSlotTypeNumber : v.kind == 'w' ? kSlotTypeWide : kSlotTypeString;
    zmlayout::putUint16(p, uint16_t(type | (v.literal ? kSlotConstant : 0)));
    unsigned char* value = p + 2;
    if (v.kind == 'n') {
        zmlayout::numInit(value, v.size);
        if (literalValue && !v.value.empty()) {
            ZMStrBuffer<250> text;
            ZMStrAssignSz(text.get(), v.value.c_str());
            stoN(text.get(), reinterpret_cast<ZMNum*>(value));
        }
    } else if (v.kind == 'w') {
        value[0] = uint8_t(v.size);
        value[1] = 0;
        if (literalValue) {
            // A literal longer than the declared size is cut. Each source byte becomes one wide
            // unit, with no decoding of multi-byte characters.
            const int n = std::min<int>(int(v.value.size()), v.size);
            for (int i = 0; i < n; ++i) zmlayout::wstrSetUnit(reinterpret_cast<ZMWStr*>(value), i, uint8_t(v.value[size_t(i)]));
            value[1] = uint8_t(n);
        }
    } else {
        zmlayout::strInitShort(value, v.size);
        // The text area starts as blanks instead of the zero bytes that the resize in layData()
        // left there.
        memset(value + 2, ' ', size_t(v.size));
        if (literalValue) ZMStrAssignSz(reinterpret_cast<ZMStr*>(value), v.value.c_str());
    }
}

// The distance between array elements in 2-byte words. It must stay equal to slotBytes() / 2,
// since laySlot() writes a full slot into each element: str 10 gives 15 / 2 = 7 words, which is
// the 14 bytes of its slot.
int elementWords(const Var& v) {
    if (v.kind == 's') return (v.size + 5) / 2;
    if (v.kind == 'w') return (2 * v.size + 5) / 2;
    return (((v.size + 1) / 2) + 7) / 2;
}

// Works in two stages, because the two forms need different knowledge. While lines arrive, each
// finished block is encoded in stored form, which needs only declaration positions. finish() then
// lays out the data, which settles the word addresses, and encodes every kept block again in
// memory form. Call line() for each source line in order, then finish() once.
class Assembler {
public:
    Assembler(const Options& o, Program* p) : opt_(o), prog_(p) {}

    void line(const std::string& raw) {
        // The comment is cut before quotes are looked at, so a literal or a block name cannot
        // contain a semicolon.
        std::string s = raw.substr(0, raw.find(';'));
        s = trim(s);
        if (s.empty()) return;
        if (s.rfind(".var ", 0) == 0 || s.rfind(".lit ", 0) == 0 || s.rfind(".array ", 0) == 0) return declare(s);
        if (s.rfind(".block ", 0) == 0) return block(s);
        if (!inBlock_) throw Fault{"statement outside a block"};
        if (s.rfind("step ", 0) == 0 && s.back() == ':') {
            // For "step 5:" the length is 7, so one character from index 5 is taken: "5". The step
            // is stored as the index of the next statement; its byte offset is known only in
            // encode().
            const int n = int(number(trim(s.substr(5, s.size() - 6))));
            if (n < 1 || n > kLgcMaxStep) throw Fault{"step out of 1..99"};
            steps_[n] = int(items_.size());
            return;
        }
        // Only a single word ending in a colon is a label. It may stand after the last statement,
        // and its index then equals the number of items.
        if (s.back() == ':' && s.find(' ') == std::string::npos) {
            labels_[s.substr(0, s.size() - 1)] = int(items_.size());
            return;
        }
        items_.push_back(s);
    }

    void finish() {
        endBlock();
        layData();
    }

private:
    void declare(const std::string& s) {
        std::istringstream in(s);
        std::string directive, name, kind;
        int size = 0;
        in >> directive >> name >> kind >> size;
        Var v;
        v.name = name;
        // An unknown kind becomes 0, which the check below refuses.
        v.kind = kind == "num" ? 'n' : kind == "str" ? 's' : kind == "wstr" ? 'w' : 0;
        v.size = size;
        // The limit of 255 applies in effect to wstr, whose size must fit the single byte that
        // laySlot() writes. A size that cannot be read arrives as 0 and is refused too.
        if (!v.kind || size < 1 || (v.kind == 's' && size > 250) || (v.kind == 'n' && size > 22) || size > 255) {
            throw Fault{"bad declaration: " + s};
        }
        if (directive == ".array") {
            in >> v.count;
            // A count of 0 is how the rest of the code recognises a plain variable, so an array
            // must have at least one element.
            if (v.count < 1) throw Fault{"bad array count"};
        }
        if (directive == ".lit") {
            v.literal = true;
            std::string rest;
            std::getline(in, rest);
            // Trimming comes before the quotes are removed, so blanks inside the quotes stay part
            // of the value.
            rest = trim(rest);
            if (rest.size() >= 2 && rest.front() == '"') rest = rest.substr(1, rest.size() - 2);
            v.value = rest;
        }
        for (const Var& o : prog_->vars) {
            if (o.name == v.name) throw Fault{"declared twice: " + name};
        }
        // An array takes one position like any other variable, whatever its count. The first
        // declaration gets S + 1, the second S + 2.
        v.position = kFirstOwn + int32_t(prog_->vars.size());
        prog_->vars.push_back(v);
    }

    // Appends the variables to the data area in declaration order and gives each its word address.
    // Each piece has an even length, so offsets stay even and the halving is exact as long as
    // dataBase is even.
    void layData() {
        Bytes& d = prog_->data;
        for (Var& v : prog_->vars) {
            if (v.count == 0) {
                const size_t at = d.size();
                d.resize(at + size_t(slotBytes(v)));
                laySlot(d.data() + at, v, v.literal);
                // The address is that of the value, one word past the type. With dataBase 0, the
                // slot at byte 0 gets word 1, and a slot at byte 14 gets word 8.
                v.word = (opt_.dataBase + int32_t(at)) / 2 + 1;
                continue;
            }
            // An array: its name (the name and six blanks), the name link, the element size and
            // count, then the elements.
            const std::string named = v.name + "      ";
            size_t at = d.size();
            // Two header bytes plus the text, rounded up to even: a name of 3 letters becomes 9
            // characters and takes 12 bytes.
            d.resize(at + ((2 + named.size() + 1) & ~size_t(1)));
            zmlayout::strInitShort(d.data() + at, int(named.size()));
            ZMStrAssignSz(reinterpret_cast<ZMStr*>(d.data() + at), named.c_str());
            const int nameWord = (opt_.dataBase + int(at)) / 2;
            at = d.size();
            const int words = elementWords(v);
            d.resize(at + 6 + size_t(v.count) * 2 * size_t(words));
            // The link holds a word number in 16 bits, so the name has to lie within the first
            // 65,536 words.
            zmlayout::putUint16(d.data() + at, uint16_t(nameWord));
            zmlayout::putUint16(d.data() + at + 2, uint16_t(words));
            zmlayout::putUint16(d.data() + at + 4, uint16_t(v.count));
            // Elements start empty: .lit and .array are separate directives, so an array has no
            // literal value.
            for (int e = 0; e < v.count; ++e) laySlot(d.data() + at + 6 + size_t(e) * 2 * words, v, false);
            // Points at the value of the first element: 6 bytes of array header and 2 of type lie
            // before it. With dataBase 0 and the header at byte 20, the value is at byte 28, which
            // is word 14.
            v.word = (opt_.dataBase + int32_t(at) + 8) / 2;
        }
        // The words are known only now: encode the memory form again.
        for (auto& [n, src] : sources_) {
            memoryPass_ = true;
            prog_->memory[n] = encode(src);
        }
    }

    void block(const std::string& s) {
        endBlock();
        std::istringstream in(s);
        std::string directive;
        int n = 0;
        in >> directive >> n;
        std::string rest;
        std::getline(in, rest);
        rest = trim(rest);
        if (rest.size() >= 2 && rest.front() == '"') rest = rest.substr(1, rest.size() - 2);
        if (n < 1 || n > 2000) throw Fault{"block number out of 1..2000"};
        prog_->names[n] = rest;
        // The highest block number, not the number of blocks. Numbers that are skipped still get
        // entries in the tables that storedSection() and logicArea() write.
        prog_->nlgc = std::max(prog_->nlgc, n);
        block_ = n;
        inBlock_ = true;
    }

    // A block's text, kept after the first encoding so that layData() can encode it again. Labels
    // and steps map to indexes into items, which hold for both encodings.
    struct Source {
        std::vector<std::string> items;
        std::map<std::string, int> labels;
        std::map<int, int> steps;
    };

    // Encodes and puts away the open block; with none open it does nothing, so block() and
    // finish() can both call it freely. Names are looked up here, so a variable may be declared
    // after the statement that uses it, as long as it comes before the block ends. A block without
    // statements keeps its name but gets no code.
    void endBlock() {
        if (!inBlock_) return;
        Source src{items_, labels_, steps_};
        items_.clear();
        labels_.clear();
        steps_.clear();
        inBlock_ = false;
        if (src.items.empty()) return;
        memoryPass_ = false;
        prog_->stored[block_] = encode(src);
        sources_[block_] = src;
    }

    const Var* find(const std::string& name) const {
        for (const Var& v : prog_->vars) {
            if (v.name == name) return &v;
        }
        return nullptr;
    }

    // One operand (with its subscript chain).
    void operand(Bytes& out, const std::string& t0) {
        const std::string t = trim(t0);
        if (t.empty()) throw Fault{"missing operand"};
        std::string base = t, sub;
        // Splitting at the first bracket and the last one keeps a chain whole: "A[B[C]]" gives
        // base A and subscript "B[C]", which the call at the end of this function takes apart in
        // turn.
        const size_t open = t.find('[');
        if (open != std::string::npos) {
            if (t.back() != ']') throw Fault{"bad subscript: " + t};
            base = trim(t.substr(0, open));
            sub = t.substr(open + 1, t.size() - open - 2);
        }
        const bool subscripted = !sub.empty();
        uint32_t word;
        // A raw word is written unchanged in both forms, with no check and no subscript mark
        // added. The disassembler prints words it cannot name in this way.
        if (base[0] == '#') {
            word = uint32_t(strtoul(base.c_str() + 1, nullptr, 0));
        } else if (base[0] == '@') {
            int n = 0;
            if (isdigit(static_cast<unsigned char>(base[1]))) n = int(number(base.substr(1)));
            else {
                for (int i = 1; i <= S; ++i) {
                    const char* name = i == 1 ? "@DATE" : sysVarName(i);
                    if (name && base == name) n = i;
                }
            }
            if (n < 1 || n > S) throw Fault{"no system variable " + base};
            // The stored form holds the variable's own number. The memory form uses the index in
            // kSpecial if there is one: @33 stands at index 2 and becomes kLgcRef | 2.
            if (!memoryPass_) word = uint32_t(n);
            else {
                word = kLgcRef | uint32_t(n);
                for (int i = 0; i < 15; ++i) {
                    if (kSpecial[i] == n) word = kLgcRef | uint32_t(i);
                }
                // No entry of kSpecial equals its own index, so a word still unchanged here means
                // the variable is not a special one. It then takes its address from the table, if
                // the caller gave one, plus 1 to pass the type word.
                if (word == (kLgcRef | uint32_t(n)) && opt_.sysvartab) word = opt_.sysvartab[n - 1] + 1;
            }
        } else if (base.rfind("arg ", 0) == 0) {
            const int k = int(number(trim(base.substr(4))));
            if (k < 1 || k > kLgcFrameWords) throw Fault{"frame word out of 1..200"};
            if (!memoryPass_) word = uint32_t(kLgcPosBase + k + (subscripted ? kLgcPosSubsBase : 0));
            else word = kLgcRef | uint32_t(S + k + (subscripted ? kLgcFrameWords : 0));
        } else {
            const Var* v = find(base);
            if (!v) throw Fault{"undeclared: " + base};
            if (subscripted != (v->count > 0)) throw Fault{"subscript and array differ: " + t};
            if (!memoryPass_) word = uint32_t(v->position + (subscripted ? kLgcPosSubsBase : 0));
            else word = subscripted ? kLgcRef | uint32_t(v->word) : uint32_t(v->word);
        }
        put32(out, word);
        // The subscript follows its base directly. The base word itself shows that another operand
        // comes next, so no count is written.
        if (subscripted) operand(out, sub);
    }

    uint8_t opcodeOf(const std::string& m) const {
        for (int i = 0; i < 256; ++i) {
            if (lgcMnemonic(unsigned(i)) && m == lgcMnemonic(unsigned(i))) return uint8_t(i);
        }
        throw Fault{"unknown mnemonic: " + m};
    }

    void alocItem(Bytes& out, const std::string& item) {
        std::istringstream in(item);
        std::string kind;
        in >> kind;
        // Builds the 16-bit type of a local: str 10 is 0x000A, wstr 10 is 0x200A and num 5 is
        // 0x3005. Sizes are masked, not checked.
        auto descriptor = [](const std::string& k, int size) -> uint16_t {
            if (k == "str") return uint16_t(size & 0x0FFF);
            if (k == "wstr") return uint16_t(0x2000 | (size & 0xFF));
            if (k == "num") return uint16_t(0x3000 | (size & 0xFF));
            throw Fault{"bad local kind: " + k};
        };
        if (kind == "array") {
            int count = 0, size = 0;
            std::string ek;
            in >> count >> ek >> size;
            put16(out, kLgcAlocArray);
            put16(out, uint32_t(count));
            put16(out, descriptor(ek, size));
        } else if (kind == "desc") {
            std::string rest;
            std::getline(in, rest);
            put16(out, kLgcAlocDescriptor);
            Bytes ref;
            operand(ref, rest);
            // One operand word is 4 bytes; a subscript would have added at least 4 more.
            if (ref.size() != 4) throw Fault{"a descriptor literal is not subscripted"};
            // The memory form keeps this reference as two halves in the order lgcPutHalves() sets,
            // unlike ordinary operands. Disassembler::alocItem() reads it back by the same
            // distinction.
            if (memoryPass_) {
                unsigned char halves[4];
                lgcPutHalves(halves, lgcGet32(ref.data()));
                out.insert(out.end(), halves, halves + 4);
            } else {
                out.insert(out.end(), ref.begin(), ref.end());
            }
        } else if (kind == "tag") {
            std::string v;
            in >> v;
            put16(out, uint32_t(number(v)));
        } else {
            int size = 0;
            in >> size;
            put16(out, descriptor(kind, size));
        }
    }

    Bytes encode(const Source& src) {
        bool stepped = false;
        for (const std::string& it : src.items) {
            const std::string m = it.substr(0, it.find(' '));
            if (m == "gotost" || m == "callst") stepped = true;
        }
        // Blocks that use gotost or callst begin with a jump (3 bytes), 3 bytes for each step and
        // an end mark. Two steps make 3 + 6 + 1 = 10 bytes.
        const int prefix = stepped ? 3 + 3 * int(src.steps.size()) + 1 : 0;
        // Pass 1: offsets with zero targets; pass 2: targets.
        std::vector<int> offsets(src.items.size() + 1, 0);
        Bytes code;
        // A target takes two bytes whether it is known or not, so both passes produce the same
        // lengths and the offsets of the first are right for the second.
        for (int pass = 0; pass < 2; ++pass) {
            code.assign(size_t(prefix), 0);
            for (size_t i = 0; i < src.items.size(); ++i) {
                offsets[i] = int(code.size());
                instruction(code, src.items[i], pass == 1 ? &offsets : nullptr, src);
            }
            // The extra last entry serves labels and steps that stand after the final statement.
            offsets[src.items.size()] = int(code.size());
        }
        if (stepped) {
            // The jump leads execution over the table to the first instruction. The entries follow
            // in ascending step number, because the map is sorted: one byte for the number, two
            // for the offset from the block's start, prefix included.
            code[0] = OP_JMP;
            code[1] = uint8_t(prefix >> 8);
            code[2] = uint8_t(prefix);
            int at = 3;
            for (const auto& [n, index] : src.steps) {
                code[size_t(at)] = uint8_t(n);
                code[size_t(at) + 1] = uint8_t(offsets[size_t(index)] >> 8);
                code[size_t(at) + 2] = uint8_t(offsets[size_t(index)]);
                at += 3;
            }
            code[size_t(at)] = kLgcStepEnd;
        }
        if (code.size() > size_t(kLgcMaxBlock)) throw Fault{"block longer than 32767 bytes"};
        return code;
    }

    int target(const std::string& t, const std::vector<int>* offsets, const Source& src) {
        // The first pass looks nothing up, so an unknown label or step is reported only in the
        // second.
        if (!offsets) return 0;
        const std::string name = trim(t);
        if (name.rfind("step ", 0) == 0) {
            auto it = src.steps.find(int(number(trim(name.substr(5)))));
            if (it == src.steps.end()) throw Fault{"no such step: " + name};
            return (*offsets)[size_t(it->second)];
        }
        auto it = src.labels.find(name);
        if (it == src.labels.end()) throw Fault{"no such label: " + name};
        return (*offsets)[size_t(it->second)];
    }

    void instruction(Bytes& code, const std::string& text, const std::vector<int>* offsets, const Source& src) {
        const size_t space = text.find(' ');
        const std::string m = text.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : trim(text.substr(space + 1));
        if (m == ".byte") {
            std::istringstream in(rest);
            // Bytes are read as hexadecimal without a prefix, the way Disassembler::block() prints
            // them.
            std::string b;
            while (in >> b) code.push_back(uint8_t(strtoul(b.c_str(), nullptr, 16)));
            return;
        }
        const uint8_t op = opcodeOf(m);
        code.push_back(op);
        const LgcClass c = lgcClassOf(op);
        std::vector<std::string> args = rest.empty() ? std::vector<std::string>{} : splitTop(rest, ',');
        size_t next = 0;
        // Hands out the operands from left to right. A missing one is reported here, one left over
        // by the check at the end of the function.
        auto take = [&]() -> std::string {
            if (next >= args.size()) throw Fault{"missing operand: " + text};
            return args[next++];
        };
        for (int i = 0; i < lgcMainOperands(c); ++i) operand(code, take());
        switch (c) {
            case LgcClass::kJump: put16(code, uint32_t(target(take(), offsets, src))); break;
            case LgcClass::kBuiltin:
            case LgcClass::kCall: {
                std::string head = take();
                // The long form writes a marker byte and a 16-bit number, the short form just one
                // byte. Names are accepted for built-ins only; calls need a number.
                if (c == LgcClass::kBuiltin && head.rfind("long ", 0) == 0) {
                    code.push_back(kLgcLongCall);
                    put16(code, uint32_t(number(trim(head.substr(5)))));
                } else {
                    long v;
                    if (c == LgcClass::kBuiltin && !head.empty() && isalpha(static_cast<unsigned char>(head[0]))) {
                        const LgcBuiltin* b = lgcFindBuiltin(head.c_str());
                        if (!b) throw Fault{"no built-in " + head};
                        v = long(b->code);
                    } else {
                        v = number(head);
                    }
                    code.push_back(uint8_t(v));
                }
                // The count covers only what follows the head: with 5, A, B and no main operands,
                // next is 1 and the count is 2.
                put16(code, uint32_t(args.size() - next));
                while (next < args.size()) operand(code, take());
                break;
            }
            case LgcClass::kAloc:
                put16(code, uint32_t(args.size()));
                while (next < args.size()) alocItem(code, take());
                break;
            case LgcClass::kOp1Sub:
            case LgcClass::kOp2Sub:
                operand(code, take());
                operand(code, take());
                break;
            default:
                break;
        }
        if (next != args.size()) throw Fault{"too many operands: " + text};
    }

    const Options& opt_;
    Program* prog_;
    bool inBlock_ = false;
    // Selects the form that operand() and alocItem() write. It must be set before each encode(),
    // since words are valid only once layData() has assigned them.
    bool memoryPass_ = false;
    int block_ = 0;
    std::vector<std::string> items_;
    std::map<std::string, int> labels_;
    std::map<int, int> steps_;
    std::map<int, Source> sources_;
};

// ---- the disassembler -------------------------------------------------------------------------

class Disassembler {
public:
    Disassembler(const Program& p, bool memory, const Options& o) : p_(p), memory_(memory), o_(o) {}

    // Moves pc past the whole subscript chain, so the caller can go on with the next operand.
    std::string operand(const Bytes& code, int& pc) const {
        const uint32_t w = lgcGet32(code.data() + pc);
        pc += 4;
        const LgcForm form = memory_ ? LgcForm::kMemory : LgcForm::kStored;
        const bool subscripted = lgcSubscripted(form, w);
        std::string base = name(w, subscripted);
        if (subscripted) base += "[" + operand(code, pc) + "]";
        return base;
    }

    std::string name(uint32_t w, bool subscripted) const {
        char raw[16];
        snprintf(raw, sizeof raw, "#0x%08X", w);
        if (!memory_) {
            int32_t v = int32_t(w);
            // Taking off the subscript base first lets one set of ranges serve both plain and
            // subscripted words.
            if (subscripted) v -= kLgcPosSubsBase;
            if (v > kLgcPosBase && v <= kLgcPosSubsBase) return "arg " + std::to_string(v - kLgcPosBase);
            if (v >= 1 && v <= S && !subscripted) return "@" + std::to_string(v);
            for (const Var& var : p_.vars) {
                if (var.position == v && (var.count > 0) == subscripted) return var.name;
            }
            return raw;
        }
        if (w & kLgcRef) {
            const uint32_t n = w & ~kLgcRef;
            // The reference numbers are tested in rising ranges: specials, system variables, plain
            // frame words, subscripted frame words, then arrays. An array is therefore found by
            // name only if its word lies above S + 2 * kLgcFrameWords, which depends on dataBase.
            if (n < 15 && !subscripted) return "@" + std::to_string(kSpecial[n]);
            if (n <= uint32_t(S)) return raw;
            if (n <= uint32_t(S + kLgcFrameWords)) return "arg " + std::to_string(n - S);
            if (n <= uint32_t(S + 2 * kLgcFrameWords)) return "arg " + std::to_string(n - S - kLgcFrameWords);
            for (const Var& var : p_.vars) {
                if (var.count > 0 && uint32_t(var.word) == n) return var.name;
            }
            return raw;
        }
        for (const Var& var : p_.vars) {
            if (var.count == 0 && uint32_t(var.word) == w) return var.name;
        }
        if (o_.sysvartab) {
            for (int i = 1; i <= S; ++i) {
                // The same + 1 as in Assembler::operand(), so that the words match.
                if (o_.sysvartab[i - 1] + 1 == w) return "@" + std::to_string(i);
            }
        }
        return raw;
    }

    std::string block(const Bytes& code) const {
        const int length = int(code.size());
        const LgcForm form = memory_ ? LgcForm::kMemory : LgcForm::kStored;
        std::map<int, std::vector<std::string>> marks;
        int pc = 0;
        // A jump at offset 0 is taken as the way round a step table: its target is where decoding
        // starts, and the table in between supplies the step marks.
        if (length >= 3 && code[0] == OP_JMP) {
            pc = lgcGet16(code.data() + 1);
            for (int at = 3; at + 2 < pc && code[size_t(at)] != kLgcStepEnd; at += 3) {
                marks[lgcGet16(code.data() + at + 1)].push_back("step " + std::to_string(code[size_t(at)]) + ":");
            }
        }
        // Labels at every jump target.
        for (int q = pc; q < length;) {
            const int end = lgcInstrEnd(code.data(), q, length, form);
            if (end < 0) break;
            if (lgcClassOf(code[size_t(q)]) == LgcClass::kJump) {
                // The target is the last two bytes of a jump, whatever operands come before it.
                const int t = lgcGet16(code.data() + end - 2);
                marks[t].push_back("L" + std::to_string(t) + ":");
            }
            q = end;
        }
        std::string out;
        while (pc < length) {
            auto mark = marks.find(pc);
            if (mark != marks.end()) {
                std::vector<std::string> lines = mark->second;
                // Several jumps to one place each leave a mark; sorting brings equal ones together
                // so that the label is printed once.
                std::sort(lines.begin(), lines.end());
                lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
                for (const std::string& l : lines) out += l + "\n";
            }
            const int end = lgcInstrEnd(code.data(), pc, length, form);
            if (end < 0 || !lgcMnemonic(code[size_t(pc)])) {
                // Without a known end the rest of the block is printed as bytes. With an end but
                // no mnemonic, only this instruction is, and decoding goes on after it.
                const int stop = end < 0 ? length : end;
                out += "  .byte";
                for (int i = pc; i < stop; ++i) {
                    char b[4];
                    snprintf(b, sizeof b, " %02X", code[size_t(i)]);
                    out += b;
                }
                out += "\n";
                pc = stop;
                continue;
            }
            out += "  " + instruction(code, pc) + "\n";
            pc = end;
        }
        return out;
    }

    // Reads operands in the order in which Assembler::instruction() writes them. It has no bounds
    // checks of its own: block() calls it only after lgcInstrEnd() found an end within the block
    // and the opcode proved to have a mnemonic.
    std::string instruction(const Bytes& code, int pc) const {
        const unsigned op = code[size_t(pc++)];
        const LgcClass c = lgcClassOf(op);
        std::vector<std::string> parts;
        for (int i = 0; i < lgcMainOperands(c); ++i) parts.push_back(operand(code, pc));
        switch (c) {
            case LgcClass::kJump: parts.push_back("L" + std::to_string(lgcGet16(code.data() + pc))); break;
            case LgcClass::kBuiltin:
            case LgcClass::kCall: {
                if (c == LgcClass::kBuiltin && code[size_t(pc)] == kLgcLongCall) {
                    parts.push_back("long " + std::to_string(lgcGet16(code.data() + pc + 1)));
                    pc += 3;
                } else {
                    parts.push_back(std::to_string(code[size_t(pc++)]));
                }
                int n = lgcGet16(code.data() + pc);
                pc += 2;
                while (n-- > 0) parts.push_back(operand(code, pc));
                break;
            }
            case LgcClass::kAloc: {
                int n = lgcGet16(code.data() + pc);
                pc += 2;
                while (n-- > 0) parts.push_back(alocItem(code, pc));
                break;
            }
            case LgcClass::kOp1Sub:
            case LgcClass::kOp2Sub:
                parts.push_back(operand(code, pc));
                parts.push_back(operand(code, pc));
                break;
            default:
                break;
        }
        std::string text = lgcMnemonic(op);
        for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : " ") + parts[i];
        return text;
    }

    std::string alocItem(const Bytes& code, int& pc) const {
        const uint16_t tag = lgcGet16(code.data() + pc);
        pc += 2;
        auto kindText = [](uint16_t d) -> std::string {
            const int k = lgcAlocKind(d);
            if (k == 0 && (d & 0xF000) == 0) return "str " + std::to_string(d & 0x0FFF);
            // Matches only if bits 8 to 11 are clear: 0x200A is "wstr 10", while 0x210A is printed
            // as a tag with its full value.
            if (d == ((0x2000) | (d & 0xFF))) return "wstr " + std::to_string(d & 0xFF);
            if (d == ((0x3000) | (d & 0xFF))) return "num " + std::to_string(d & 0xFF);
            char t[16];
            snprintf(t, sizeof t, "tag 0x%04X", d);
            return t;
        };
        if (tag == kLgcAlocArray) {
            const int count = lgcGet16(code.data() + pc);
            const uint16_t e = lgcGet16(code.data() + pc + 2);
            pc += 4;
            return "array " + std::to_string(count) + " " + kindText(e);
        }
        if (tag == kLgcAlocDescriptor) {
            uint32_t ref = memory_ ? lgcGetHalves(code.data() + pc) : lgcGet32(code.data() + pc);
            pc += 4;
            return "desc " + name(ref, false);
        }
        return kindText(tag);
    }

private:
    const Program& p_;
    bool memory_;
    const Options& o_;
};

// Keeps the order of declaration, since that order determines the positions when the text is
// assembled again.
std::string declarations(const Program& p) {
    std::string out;
    for (const Var& v : p.vars) {
        const char* kind = v.kind == 'n' ? "num" : v.kind == 's' ? "str" : "wstr";
        if (v.count > 0) out += ".array " + v.name + " " + kind + " " + std::to_string(v.size) + " " + std::to_string(v.count) + "\n";
        else if (v.literal) out += ".lit " + v.name + " " + kind + " " + std::to_string(v.size) + " \"" + v.value + "\"\n";
        else out += ".var " + v.name + " " + kind + " " + std::to_string(v.size) + "\n";
    }
    return out;
}

}  // namespace

bool assemble(const std::string& source, const Options& options, Program* out, std::string* error) {
    *out = Program{};
    Assembler a(options, out);
    std::istringstream in(source);
    std::string line;
    int number = 0;
    try {
        while (std::getline(in, line)) {
            ++number;
            a.line(line);
        }
        a.finish();
    } catch (const Fault& f) {
        // Faults raised in finish() carry the number of the last line read. The output then holds
        // whatever was built up to that point, so callers should use it only when the result is
        // true.
        if (error) *error = "line " + std::to_string(number) + ": " + f.what;
        return false;
    }
    return true;
}

std::string disassembleBlock(const Program& program, const std::vector<unsigned char>& code, bool memoryForm,
                             const Options& options) {
    return Disassembler(program, memoryForm, options).block(code);
}

std::string disassemble(const Program& program, bool memoryForm, const Options& options) {
    std::string out = declarations(program);
    const auto& blocks = memoryForm ? program.memory : program.stored;
    // Walks the names, not the code, so that a block without statements still gets its heading.
    for (const auto& [n, name] : program.names) {
        out += ".block " + std::to_string(n) + " \"" + name + "\"\n";
        auto it = blocks.find(n);
        if (it != blocks.end()) out += disassembleBlock(program, it->second, memoryForm, options);
    }
    return out;
}

// Writes number, length and code for each block that has code, then a 0 that ends the list, as
// block numbers start at 1. The names of 1..nlgc follow, each after a length byte; a number never
// declared gets length 0.
std::vector<unsigned char> Program::storedSection() const {
    Bytes out;
    for (const auto& [n, code] : stored) {
        put16(out, uint32_t(n));
        put16(out, uint32_t(code.size()));
        out.insert(out.end(), code.begin(), code.end());
    }
    put16(out, 0);
    for (int i = 1; i <= nlgc; ++i) {
        auto it = names.find(i);
        const std::string name = it == names.end() ? "" : it->second;
        out.push_back(uint8_t(name.size()));
        out.insert(out.end(), name.begin(), name.end());
    }
    return out;
}

// The area opens with 8 * nlgc + 4 bytes of tables, followed by the code and then the names. The
// first half stays zero here; the code offsets go to the caller through offsets, which must not be
// null, with 0 for a block without code.
std::vector<unsigned char> Program::logicArea(std::vector<uint32_t>* offsets) const {
    Bytes area(size_t(8 * nlgc + 4), 0);
    offsets->assign(size_t(nlgc), 0);
    for (const auto& [n, code] : memory) {
        (*offsets)[size_t(n - 1)] = uint32_t(area.size());
        area.insert(area.end(), code.begin(), code.end());
    }
    for (int i = 1; i <= nlgc; ++i) {
        const uint32_t at = uint32_t(area.size());
        // With nlgc 2 the tables take 20 bytes and the name offsets stand at 12 and 16. They are
        // copied in the host's byte order, unlike the high-first numbers in the code. The address
        // is taken afresh each time because appending a name may move the area.
        memcpy(area.data() + 4 * nlgc + 4 * i, &at, 4);
        auto it = names.find(i);
        const std::string name = it == names.end() ? "" : it->second;
        area.insert(area.end(), name.begin(), name.end());
        area.push_back(0);
    }
    return area;
}

// Shows at most count bytes, separated by blanks. The buffer fits a blank, two digits and the
// closing zero exactly.
std::string hex(const std::vector<unsigned char>& bytes, size_t count) {
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < count; ++i) {
        char b[4];
        snprintf(b, sizeof b, "%s%02X", i ? " " : "", bytes[i]);
        out += b;
    }
    return out;
}

}  // namespace lgcasm
