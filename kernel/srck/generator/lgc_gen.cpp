// The code generator of logic blocks (lgc_gen.h): expression nodes, their lowering into
// instructions with temporaries, the statements' code shapes, jump threading and the layout of
// a block with its step table, frame and patched targets.
#include "kernel/srck/generator/lgc_gen.h"

#include <stdio.h>
#include <string.h>

#include "kernel/srck/generator/lgc_compiler.h"
#include "kernel/srck/generator/lgc_symtab.h"
#include "kernel/srck/generator/lgc_tokens.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgcformat.h"

namespace {

// Holds the state of the block being generated, separately for each thread. Expression actions
// build nodes here; statement actions lower those nodes through operand(), toAccumulator() and
// condition() into the instruction list, and lgcGenFinish() turns that list into bytes. The
// expected order is lgcGenBegin, the actions in source order, lgcGenFinish, then lgcGenEnd.
// Labels, open IF, loop and CASE frames and free temporaries also live here, so an action called
// out of order changes the code of later ones.
thread_local LgcGen tGen;
// Unlike tGen this is a single object for the whole process, so the resolvers set in it serve the
// generators of all threads. genFld() reads them.
LgcGenLinks gLinks;

// Node kinds beyond the opcodes of lgcformat.h (below 512: expression nodes).
enum : uint16_t {
    kNodeTyped = 1000,   // a: value, cls
    kNodeArg,            // a: value, b: next, cls, flags 1 whole array, c: client mode
    kNodeList,           // a: value, b: next (c of the head: the tail)
    kNodeCall,           // a: token kind (0..4), b: routine value, c: arguments
    kNodeClientVar,      // a: arguments
    kNodeProp,           // a: object, b: property
    kNodeMethod,         // a: object, b: method value
    kNodeMethodCall,     // a: method node, b: arguments
    kNodeCmp,            // a: left, b: right, c: opcode
    kNodeCmpList,        // a: left, b: list, c: opcode, flags 1: jump if false between values
    kNodeRange,          // a: x, b: low, c: high
    kNodeOr,
    kNodeAnd,
    kNodeNot,
    kNodeTest,           // a: value
};
constexpr uint16_t kNodeSubscript = OP_SBSCR;  // 158: a array, b subscript

// Bytes of the generation area one node and one instruction take.
constexpr size_t kNodeBytes = 10;

// Returns a reference into the node vector. A later add() may move the vector, which is why the
// lowering functions copy a node before they recurse.
LgcNode& node(int32_t v) { return tGen.nodes[size_t(v & ~kLgcEntry)]; }
// A value is either a symbol position or a node index marked with kLgcEntry. The sign is tested
// first because a negative number in two's complement can have that bit set as well.
bool isEntry(int32_t v) { return v > 0 && (v & kLgcEntry) != 0; }

void takeArea(size_t bytes) {
    if (!genAreaTake(bytes)) genRaise(906);
}

// Returns the new index with kLgcEntry set, so the result is nonzero and 0 stays free to mean no
// value or the end of a chain. Index and mark share one integer, hence the limit on the node
// count.
int32_t add(uint16_t op, int32_t a, int32_t b, int32_t c, int cls, uint8_t flags = 0) {
    takeArea(kNodeBytes);
    if (tGen.nodes.size() >= size_t(kLgcEntry - 1)) genRaise(906);
    LgcNode n;
    n.op = op;
    n.a = a;
    n.b = b;
    n.c = c;
    n.cls = uint8_t(cls);
    n.flags = flags;
    tGen.nodes.push_back(n);
    return int32_t(tGen.nodes.size() - 1) | kLgcEntry;
}

int32_t strip(int32_t v) {
    while (isEntry(v) && node(v).op == kNodeTyped) v = node(v).a;
    return v;
}
// Finds a class just on a kNodeTyped wrapper in the outermost position. Other nodes and plain
// positions yield the fallback, even where the node carries a class of its own.
int clsOf(int32_t v, int fallback) {
    if (isEntry(v) && node(v).op == kNodeTyped) return node(v).cls;
    return fallback;
}
// Tells whether a value has to pass through the accumulator. A subscripted element does not count
// as computed, since an instruction can address it directly; its subscript may still need code,
// which operand() emits.
bool computed(int32_t v) {
    v = strip(v);
    return isEntry(v) && node(v).op != kNodeSubscript;
}

// ---- instructions ----------------------------------------------------------------------------
struct Operand {
    std::string bytes;
    std::vector<int32_t> temps;
};

void put32(std::string& s, uint32_t v) {
    unsigned char b[4];
    lgcPut32(b, v);
    s.append(reinterpret_cast<char*>(b), 4);
}
void put16(std::string& s, uint16_t v) {
    unsigned char b[2];
    lgcPut16(b, v);
    s.append(reinterpret_cast<char*>(b), 2);
}

// Adds one instruction. Jump targets stay as label numbers until lgcGenFinish() patches them, so
// tail holds just the bytes that follow the opcode and any target.
void emit(uint8_t op, const std::string& tail = std::string(), int label = -1) {
    if (tGen.mode == LgcBlockMode::kDeclaration) genRaise(91);
    takeArea(tail.size() + 4);
    LgcIns i;
    i.op = op;
    i.label = label;
    i.tail = tail;
    tGen.ins.push_back(std::move(i));
}

// A label is an index into tGen.labels, whose entry is the number of the instruction it stands
// for, or -1 while it is unbound. Jumps can therefore be emitted before their target exists.
int newLabel() {
    tGen.labels.push_back(-1);
    return int(tGen.labels.size() - 1);
}
// Binds to the next instruction to be emitted. Negative labels are ignored on purpose: the CASE
// actions use -1 for no pending label and call this without checking.
void bind(int label) {
    if (label >= 0) tGen.labels[size_t(label)] = int(tGen.ins.size());
}
void jump(uint8_t op, int label) { emit(op, std::string(), label); }

// ---- temporaries -----------------------------------------------------------------------------
int32_t takeTemp(int cls) {
    const uint16_t type = cls == kLgcClsNumber ? 0x3014
                          : cls == kLgcClsWide ? uint16_t(0x2000 + (tGen.tempSize & 0x0FFF))
                                               : uint16_t(tGen.tempSize);
    std::vector<int32_t>& free = tGen.freeTemps[{cls, type}];
    if (!free.empty()) {
        const int32_t position = free.back();
        free.pop_back();
        return position;
    }
    // Numbers restart in every block; a name an earlier block declared with another size (after
    // its MAXSTR) is passed over, not redeclared.
    const int base = cls == kLgcClsNumber ? 3001 : cls == kLgcClsWide ? 2001 : 1;
    char name[16];
    for (;;) {
        const int number = base + tGen.tempCount[cls]++;
        snprintf(name, sizeof name, "%s%03d", cls == kLgcClsNumber ? "###t" : cls == kLgcClsWide ? "!!!t" : "$$$t",
                 number);
        const SymNode* known = symFindName(name);
        if (!known || known->type == type) break;
    }
    const int32_t position = symDeclare(name, type);
    if (position < 0) genRaise(80, name);
    tGen.tempType[position] = {cls, type};
    return position;
}
// Gives the temporaries an operand held back to the free lists.
void release(Operand& o) {
    for (int32_t p : o.temps) tGen.freeTemps[tGen.tempType[p]].push_back(p);
    o.temps.clear();
}

uint8_t loadOp(int cls) { return cls == kLgcClsNumber ? OP_LODN : cls == kLgcClsWide ? OP_LODW : OP_LODA; }
uint8_t storeOp(int cls) { return cls == kLgcClsNumber ? OP_STRN : cls == kLgcClsWide ? OP_STRW : OP_STRA; }

void toAccumulator(int32_t v, int cls);

// The operand bytes of a value; a computed value goes through the accumulator into a temporary.
void operand(int32_t v, int cls, Operand& o) {
    v = strip(v);
    if (!isEntry(v)) {
        put32(o.bytes, uint32_t(v));
        return;
    }
    LgcNode n = node(v);
    if (n.op == kNodeSubscript) {
        // An element is the array position raised by kLgcPosSubsBase, followed by its subscript.
        // Plain subscripts nest inline: A(B(I)) becomes the raised A, the raised B and then I, 12
        // bytes in all and no temporary.
        put32(o.bytes, uint32_t(n.a + kLgcPosSubsBase));
        if (computed(n.b)) {
            toAccumulator(n.b, kLgcClsNumber);
            const int32_t t = takeTemp(kLgcClsNumber);
            Operand s;
            put32(s.bytes, uint32_t(t));
            emit(OP_STRN, s.bytes);
            put32(o.bytes, uint32_t(t));
            o.temps.push_back(t);
        } else {
            operand(n.b, kLgcClsNumber, o);
        }
        return;
    }
    toAccumulator(v, cls);
    const int32_t t = takeTemp(cls);
    std::string s;
    put32(s, uint32_t(t));
    emit(storeOp(cls), s);
    put32(o.bytes, uint32_t(t));
    o.temps.push_back(t);
}

// Emits one instruction from the operands' bytes in the order given, then releases their
// temporaries. The release comes after the emit, so the operands must not be used again by the
// caller.
void emitOperands(uint8_t op, std::initializer_list<Operand*> operands, const std::string& extra = {}) {
    std::string tail;
    for (Operand* o : operands) tail += o->bytes;
    tail += extra;
    emit(op, tail);
    for (Operand* o : operands) release(*o);
}

// ---- calls -----------------------------------------------------------------------------------
std::string typesOf(int32_t routine) {
    if (routine >= 4096) {
        for (const LgcBuiltin& b : lgcBuiltinTable)
            if (b.code == routine - 4096) return b.types;
        return std::string();
    }
    for (const auto& r : tGen.routineTypes)
        if (r.first == routine) return r.second;
    return std::string();
}

// Checks the arguments against the routine's argument-type bytes: 477 a wrong type, 167 a
// required argument missing. Built-ins mark optional arguments with 0x80; global logics' bytes
// are PARMS bytes (an array parameter's shifted left by four).
void checkArguments(int32_t routine, int32_t args) {
    const std::string types = typesOf(routine);
    const bool builtin = routine >= 4096;
    int count = 0;
    for (int32_t a = args; a; a = node(a).b, ++count) {
        const LgcNode& n = node(a);
        // Past the end of the type list a built-in goes on using its last type byte if that
        // carries kLgcArgRepeat. Global logics have no such tail, so an extra argument raises 477.
        uint8_t want;
        if (size_t(count) < types.size()) want = uint8_t(types[size_t(count)]);
        else if (builtin && !types.empty() && (uint8_t(types.back()) & kLgcArgRepeat)) want = uint8_t(types.back());
        else genRaise(477);
        const uint8_t bit = n.cls == kLgcClsNumber ? kLgcArgNumber : n.cls == kLgcClsWide ? kLgcArgWide : kLgcArgString;
        bool ok;
        // For a built-in, the type byte is a set of accepted classes, and a kLgcArgBlob parameter
        // also takes a string. For a global logic the byte must equal the argument's class bit; a
        // whole array is compared with the upper four bits instead.
        if (builtin) ok = (want & (bit | kLgcArgBlob)) != 0 && ((want & bit) || n.cls == kLgcClsString);
        else ok = (n.flags & 1) ? (want >> 4) == bit : want == bit;
        if (!ok) genRaise(477);
    }
    for (size_t i = size_t(count); i < types.size(); ++i) {
        // An argument still missing here is tolerated once a built-in's type byte has the
        // kLgcArgRepeat bit. The loop stops there, so the bytes behind it are not examined.
        if (builtin && (uint8_t(types[i]) & kLgcArgRepeat)) break;
        genRaise(167);
    }
}

// Evaluates every argument into a position (computed ones into temporaries), then emits the
// call: `op` 11..14 with the built-in code or, for a global logic, 15..18 (11..14 with the
// escape 200 from block 256 on); 25..27 with a method id.
void emitCall(uint8_t op, int32_t routine, int32_t args, const std::string* prefix = nullptr) {
    std::vector<Operand> ops;
    int count = 0;
    for (int32_t a = args; a; a = node(a).b) ++count;
    ops.resize(size_t(count));
    int i = 0;
    // The operands of all arguments are held together until the call is emitted. Releasing one
    // earlier would let the next computed argument reuse its temporary.
    for (int32_t a = args; a; a = node(a).b, ++i) operand(node(a).a, node(a).cls, ops[size_t(i)]);
    // The object is loaded after the arguments have been evaluated, because an argument may itself
    // read a property or call a method and load another object.
    if (prefix) emit(OP_OBJLOADTAGIDX, *prefix);
    std::string tail;
    // Three encodings of the routine: value 4182 is written as the byte 86 under the given opcode,
    // value 7 as the byte 7 under the opcode plus 4, and value 300 as the escape byte followed by
    // 300 in two bytes. The argument count and the operands follow in each case.
    uint8_t code = op;
    if (op >= OP_PMETHOD) {
        tail += char(uint8_t(routine - 256));
    } else if (routine >= 4096) {
        tail += char(uint8_t(routine - 4096));
    } else if (routine < 256) {
        code = uint8_t(op + 4);
        tail += char(uint8_t(routine));
    } else {
        tail += char(kLgcLongCall);
        put16(tail, uint16_t(routine));
    }
    put16(tail, uint16_t(count));
    for (auto& o : ops) tail += o.bytes;
    emit(code, tail);
    for (auto& o : ops) release(o);
}

uint8_t callOp(int cls) { return cls == kLgcClsNumber ? OP_NFUNC : cls == kLgcClsWide ? OP_WFUNC : OP_AFUNC; }

// Emits code that leaves the value in the accumulator of the given class. The class comes from the
// caller, and the operand and call opcodes follow it. Works in mutual recursion with operand(),
// which stores nested results into temporaries.
void toAccumulator(int32_t v, int cls) {
    v = strip(v);
    if (!computed(v)) {
        Operand o;
        operand(v, cls, o);
        emitOperands(loadOp(cls), {&o});
        return;
    }
    const LgcNode n = node(v);
    switch (n.op) {
        case OP_ADD: case OP_MPY:
            if (computed(n.b) && !computed(n.a)) {
                // The commutative operations use a right operand already in the accumulator.
                toAccumulator(n.b, cls);
                Operand l;
                operand(n.a, cls, l);
                emitOperands(uint8_t(n.op), {&l});
                return;
            }
            [[fallthrough]];
        case OP_SUB: case OP_DIV: case OP_MOD: case OP_POW: case OP_CAT: case OP_WCAT: {
            // The right side is prepared first, since computing it would overwrite a left side
            // already in the accumulator. A - B*C becomes LODN B, MPY C, STRN t, LODN A, SUB t;
            // the temporary t stays reserved until SUB has been emitted.
            Operand r;
            operand(n.b, cls, r);
            toAccumulator(n.a, cls);
            emitOperands(uint8_t(n.op), {&r});
            return;
        }
        case OP_NEG:
            toAccumulator(n.a, kLgcClsNumber);
            emit(OP_NEG);
            return;
        // genSubstring() packs start and length into one OP_STEND node, whose two halves are read
        // directly here. All three operands are kept until the instruction is out.
        case OP_SBSTR: case OP_WSBSTR: case OP_SBSTRN: {
            Operand base, start, length;
            operand(n.a, cls, base);
            operand(node(n.b).a, kLgcClsNumber, start);
            operand(node(n.b).b, kLgcClsNumber, length);
            emitOperands(uint8_t(n.op), {&base, &start, &length});
            return;
        }
        case kNodeCall: {
            const int kind = n.a;  // 1 number, 2 string, 3 wide, 4 conversion
            (void)kind;
            emitCall(callOp(cls), n.b, n.c);
            return;
        }
        case kNodeClientVar: {
            // The routine name and the arguments, then the mode bytes of the arguments after
            // the routine name as a string literal (taken off last by the built-in).
            std::string modes;
            // The first argument, the routine name, gets no mode byte: a name with two further
            // arguments gives a literal of two bytes. The literal is linked behind the last
            // argument in the tree itself, so lowering the same node twice would append a second
            // one.
            int32_t last = 0;
            for (int32_t a = n.a; a; a = node(a).b) {
                if (a != n.a) modes += char(node(a).c);
                last = a;
            }
            int32_t args = n.a;
            if (n.a) {
                const int32_t lit = symStringLiteral(modes.data(), int(modes.size()));
                if (lit < 0) genRaise(79);
                node(last).b = add(kNodeArg, lit, 0, 0, kLgcClsString);
            }
            emitCall(OP_NFUNC, 86 + 4096, args);
            return;
        }
        case kNodeProp: {
            // Object and property are both made addressable before the object is loaded, so code
            // for a computed property cannot come between the load and the instruction that uses
            // it.
            Operand obj, prop;
            operand(n.a, kLgcClsNumber, obj);
            operand(n.b, kLgcClsNumber, prop);
            emitOperands(OP_OBJLOADTAGIDX, {&obj});
            emitOperands(cls == kLgcClsNumber ? OP_OBJRTNPROP : OP_OBJRTNPROPS, {&prop});
            return;
        }
        case kNodeMethodCall: {
            const LgcNode m = node(n.a);
            Operand obj;
            operand(m.a, kLgcClsNumber, obj);
            emitCall(cls == kLgcClsNumber ? OP_NMETHOD : OP_AMETHOD, m.b, n.b, &obj.bytes);
            return;
        }
        default:
            genRaise(79);
    }
}

// ---- conditions ------------------------------------------------------------------------------
uint8_t compareBase(int cls) { return cls == kLgcClsNumber ? OP_N_LT : cls == kLgcClsWide ? OP_W_LT : OP_LT; }

// Lowers a condition node into code that leaves its result in the flag tested by OP_BRT and
// OP_BRF. Nothing jumps on the final result here; the statement that asked for the condition adds
// that jump.
void condition(int32_t c) {
    const LgcNode n = node(c);
    switch (n.op) {
        case kNodeCmp: {
            Operand l, r;
            operand(n.a, n.cls, l);
            operand(n.b, n.cls, r);
            emitOperands(uint8_t(n.c), {&l, &r});
            return;
        }
        case kNodeCmpList: {
            // The left side is evaluated once and its temporary held across the whole list.
            // Between two values a jump leaves as soon as the result is settled, and the last
            // comparison falls through with its flag: three values give three comparisons and two
            // jumps.
            Operand l;
            operand(n.a, n.cls, l);
            const int end = newLabel();
            for (int32_t item = n.b; item; item = node(item).b) {
                Operand r;
                operand(node(item).a, n.cls, r);
                std::string tail = l.bytes + r.bytes;
                emit(uint8_t(n.c), tail);
                release(r);
                if (node(item).b) jump((n.flags & 1) ? OP_BRF : OP_BRT, end);
            }
            release(l);
            bind(end);
            return;
        }
        case kNodeRange: {
            // x is evaluated once and used in both comparisons. The high bound is evaluated behind
            // the jump, so its code is skipped at run time when the low test has already failed.
            Operand x, low, high;
            operand(n.a, n.cls, x);
            operand(n.b, n.cls, low);
            const int end = newLabel();
            emit(uint8_t(compareBase(n.cls) + 3), x.bytes + low.bytes);
            release(low);
            jump(OP_BRF, end);
            operand(n.c, n.cls, high);
            emit(uint8_t(compareBase(n.cls) + 2), x.bytes + high.bytes);
            release(high);
            release(x);
            bind(end);
            return;
        }
        case kNodeOr: case kNodeAnd: {
            // The right condition is skipped when the left one decides the result. At the end
            // label the flag holds whichever condition was evaluated last, which is the result in
            // both cases.
            const int end = newLabel();
            condition(n.a);
            jump(n.op == kNodeOr ? OP_BRT : OP_BRF, end);
            condition(n.b);
            bind(end);
            return;
        }
        case kNodeNot:
            condition(n.a);
            emit(OP_SWAPBOOL);
            return;
        case kNodeTest: {
            Operand o;
            operand(n.a, n.cls, o);
            emitOperands(n.cls == kLgcClsNumber ? OP_NEQ : OP_AEQ, {&o});
            return;
        }
        default:
            genRaise(79);
    }
}

// ---- jump threading and layout ----------------------------------------------------------------
bool isJump(uint8_t op) { return op == OP_BR || op == OP_BRF || op == OP_BRT; }

// Makes a label for an instruction that already exists, where bind() can mark nothing but the next
// one.
int labelAt(int index) {
    const int l = newLabel();
    tGen.labels[size_t(l)] = index;
    return l;
}

// Shortens jump chains: a jump to an unconditional jump, or to a jump of its own kind, takes
// that jump's target; a conditional jump to the opposite conditional jump goes behind it (the
// flag is known there). A cycle of jumps is left where the walk meets it.
void threadJumps() {
    const int count = int(tGen.ins.size());
    for (int i = 0; i < count; ++i) {
        LgcIns& in = tGen.ins[size_t(i)];
        if (!isJump(in.op) || in.label < 0) continue;
        // The counter bounds the walk: a chain without a repeat cannot be longer than the
        // instruction list, so a cycle of several jumps ends here instead of looping for ever.
        for (int guard = 0; guard < count; ++guard) {
            const int t = tGen.labels[size_t(in.label)];
            if (t < 0 || t >= count || t == i) break;
            const LgcIns& target = tGen.ins[size_t(t)];
            if (!isJump(target.op) || target.label < 0) break;
            const int next = tGen.labels[size_t(target.label)];
            if (target.op == OP_BR || target.op == in.op) {
                if (next == t) break;
                in.label = target.label;
            } else if (in.op != OP_BR) {
                // A BRF that lands on a BRT knows the flag is false, so the BRT would not be taken
                // and the target becomes the instruction behind it. genIfElse() produces this
                // pattern for an IF with both parts.
                in.label = labelAt(t + 1);
            } else {
                // An unconditional jump to a conditional one must stay as it is, because the flag
                // is not known at that point.
                break;
            }
        }
    }
}

}  // namespace

LgcGen& lgcGen() { return tGen; }
LgcGenLinks& lgcGenLinks() { return gLinks; }

// Starts a block with fresh state, so labels, steps, temporaries and noted routines of an earlier
// block are forgotten. The area mark is taken before the alignment bytes, and lgcGenEnd()
// therefore gives those back too. With 13 bytes in use 3 are added, with 16 none.
void lgcGenBegin(LgcBlockMode mode) {
    tGen = LgcGen();
    tGen.mode = mode;
    tGen.nodes.emplace_back();  // entry 0 is never used
    tGen.areaMark = lgcHaveCompiler() ? lgcCompiler().areaUsed : 0;
    // The intermediate array starts aligned to 8 bytes.
    if (lgcHaveCompiler()) takeArea((8 - tGen.areaMark % 8) % 8);
}

// Returns the area to the mark set by lgcGenBegin(). The code from lgcGenFinish() is a vector of
// its own and outlives this call.
void lgcGenEnd() {
    if (lgcHaveCompiler()) genAreaRelease(tGen.areaMark);
    tGen.nodes.clear();
    tGen.ins.clear();
}

// Remembers a global logic's argument types for checkArguments(). The bytes are read up to the
// first zero, and the first entry noted for a routine wins.
void lgcGenNoteRoutine(int32_t value, const unsigned char* types) {
    if (value >= 4096 || !types) return;
    for (const auto& r : tGen.routineTypes)
        if (r.first == value) return;
    tGen.routineTypes.emplace_back(value, reinterpret_cast<const char*>(types));
}

// Lays the block out in two passes. The first writes the instructions with empty two-byte targets
// and notes their offsets; the second fills in the targets, as offsets from the start of the
// block. Threading has to run before that, but it alters labels only and leaves the instruction
// list as it is.
std::vector<unsigned char> lgcGenFinish() {
    // Catches a step that was jumped to or called but has no step line. The step is stored in the
    // lexer first so that it is known when the error is raised.
    for (int s = 1; s <= kLgcMaxStep; ++s)
        if (tGen.stepLabel[s] && !tGen.stepDefined[s]) {
            lgcLexer().step = s;
            genRaise(86);
        }
    std::vector<unsigned char> code;
    if (tGen.mode == LgcBlockMode::kDeclaration) return code;
    threadJumps();

    std::vector<int> offsets(tGen.ins.size() + 1, 0);
    int stepJump = -1, frameJump = -1;
    // The step table is written only if some statement names its step by a computed value;
    // constant steps are ordinary jumps. Each defined step takes three bytes, its number and a
    // two-byte offset filled in below.
    if (tGen.computedStep) {
        stepJump = int(code.size());
        code.insert(code.end(), {OP_JMP, 0, 0});
        for (int s = 1; s <= kLgcMaxStep; ++s)
            if (tGen.stepDefined[s]) code.insert(code.end(), {uint8_t(s), 0, 0});
        code.push_back(kLgcStepEnd);
    }
    // A logical screen block starts with a jump to its epilogue, which allocates the local
    // variables and jumps back to the first instruction. The allocation can thus stand behind the
    // body and be written when the body is complete.
    const bool frame = tGen.mode == LgcBlockMode::kLogicalScreen && !tGen.ins.empty();
    if (frame) {
        frameJump = int(code.size());
        code.insert(code.end(), {OP_BR, 0, 0});
    }
    const int first = int(code.size());
    std::vector<int> jumpAt(tGen.ins.size(), -1);
    for (size_t i = 0; i < tGen.ins.size(); ++i) {
        const LgcIns& in = tGen.ins[i];
        offsets[i] = int(code.size());
        code.push_back(in.op);
        if (lgcClassOf(in.op) == LgcClass::kJump) {
            jumpAt[i] = int(code.size());
            code.insert(code.end(), {0, 0});
        }
        code.insert(code.end(), in.tail.begin(), in.tail.end());
        if (code.size() > size_t(kLgcMaxBlock)) genRaise(912);
    }
    // This extra entry serves labels bound behind the last instruction.
    offsets[tGen.ins.size()] = int(code.size());
    if (frame) {
        const int epilogue = int(code.size());
        // The local list holds no parameters: they are the call's arguments, already in the frame.
        std::string tail;
        int items = 0;
        for (const SymLocal& l : symLocals()) {
            if (l.position <= 0) continue;
            // The layout of an item depends on its kind: a marker with a four-byte literal
            // position, a marker with dimension and type, or the bare type for a simple variable.
            if (l.descriptor) {
                put16(tail, kLgcAlocDescriptor);
                put32(tail, uint32_t(l.literal));
            } else if (l.dimension > 0) {
                put16(tail, kLgcAlocArray);
                put16(tail, uint16_t(l.dimension));
                put16(tail, l.type);
            } else {
                put16(tail, l.type);
            }
            ++items;
        }
        if (items) {
            code.push_back(OP_ALOC);
            std::string head;
            put16(head, uint16_t(items));
            code.insert(code.end(), head.begin(), head.end());
            code.insert(code.end(), tail.begin(), tail.end());
        }
        code.insert(code.end(), {OP_BR, 0, 0});
        lgcPut16(&code[code.size() - 2], uint16_t(first));
        lgcPut16(&code[size_t(frameJump) + 1], uint16_t(epilogue));
    }
    if (code.size() > size_t(kLgcMaxBlock)) genRaise(912);
    if (stepJump >= 0) {
        // Visits the steps in the same order as the loop that reserved the entries, so at moves in
        // line with them. With two defined steps the entries start at 3 and 6, the end marker is
        // at 9 and the jump goes to 10.
        size_t at = size_t(stepJump) + 3;
        for (int s = 1; s <= kLgcMaxStep; ++s)
            if (tGen.stepDefined[s]) {
                const int index = tGen.labels[size_t(tGen.stepLabel[s] - 1)];
                lgcPut16(&code[at + 1], uint16_t(offsets[size_t(index)]));
                at += 3;
            }
        // The step table's jump goes to the frame entry jump or the first instruction.
        lgcPut16(&code[size_t(stepJump) + 1], uint16_t(at + 1));  // behind the marker 100
    }
    for (size_t i = 0; i < tGen.ins.size(); ++i) {
        if (jumpAt[i] < 0) continue;
        const LgcIns& in = tGen.ins[i];
        const int index = in.label >= 0 ? tGen.labels[size_t(in.label)] : -1;
        // A label that was created but never bound would otherwise have no offset to write.
        if (index < 0) genRaise(80);
        lgcPut16(&code[size_t(jumpAt[i])], uint16_t(offsets[size_t(index)]));
    }
    return code;
}

// ---- expression actions -----------------------------------------------------------------------
int32_t genBin(int op, int32_t left, int32_t right, int cls) { return add(uint16_t(op), left, right, 0, cls); }
int32_t genNeg(int32_t v) { return add(OP_NEG, v, 0, 0, kLgcClsNumber); }
// The class stored here is a filler. The array's real class comes from the context at lowering, or
// from a genTyped() wrapper around this node.
int32_t genSubscript(int32_t array, int32_t subscript) {
    return add(kNodeSubscript, array, subscript, 0, kLgcClsNumber);
}
int32_t genSubstring(int op, int32_t base, int32_t start, int32_t length) {
    const int32_t pair = add(OP_STEND, start, length, 0, kLgcClsNumber);
    return add(uint16_t(op), base, pair, 0, op == OP_WSBSTR ? kLgcClsWide : kLgcClsString);
}
int32_t genTyped(int32_t v, int cls) { return add(kNodeTyped, v, 0, 0, cls); }
int32_t genArg(int32_t v, int cls, bool wholeArray) {
    return add(kNodeArg, v, 0, 0, cls, wholeArray ? 1 : 0);
}
// Appends `arg` (an argument node, or a chain) to the chain `list`.
int32_t genArgs(int32_t list, int32_t arg) {
    if (!list) return arg;
    int32_t a = list;
    while (node(a).b) a = node(a).b;
    node(a).b = arg;
    return list;
}
// The arguments are checked while the call is being parsed, before any code for them exists. After
// that one lexer input level is popped, if there is one.
int32_t genCallValue(int routineToken, int32_t routine, int32_t args, int cls) {
    checkArguments(routine, args);
    if (lgcLexer().inputDepth > 0) lexPop();
    return add(kNodeCall, routineToken - kTokRoutineBase, routine, args, cls);
}
int32_t genClientVar(int32_t items) { return add(kNodeClientVar, items, 0, 0, kLgcClsNumber); }
int32_t genClientItem(int32_t arg, int mode) {
    node(arg).c = mode;
    return arg;
}
int32_t genPropGet(int cls, int32_t object, int32_t property) { return add(kNodeProp, object, property, 0, cls); }
int32_t genObjectMethod(int32_t object, int32_t method) { return add(kNodeMethod, object, method, 0, 0); }
int32_t genMethodValue(int cls, int32_t method, int32_t args) {
    if (lgcLexer().inputDepth > 0) lexPop();  // the token reader pushed the method's argument types
    return add(kNodeMethodCall, method, args, 0, cls);
}
// The head node keeps the tail in c, so appending needs no walk. A first item is its own tail;
// later items are linked behind the old tail and the head is updated. The returned value stays the
// head.
int32_t genList(int32_t list, int32_t item) {
    const int32_t n = add(kNodeList, item, 0, 0, clsOf(item, 0));
    if (!list) {
        node(n).c = n;
        return n;
    }
    node(node(list).c).b = n;
    node(list).c = n;
    return list;
}
int32_t genCompare(int cls, int rel, int32_t left, int32_t right) {
    return add(kNodeCmp, left, right, compareBase(cls) + rel, cls);
}
// Relation 4 is combined so that it must hold for every value, and the list is left at the first
// false result. With the other relations one true result is enough.
int32_t genCompareList(int cls, int rel, int32_t left, int32_t list) {
    return add(kNodeCmpList, left, list, compareBase(cls) + rel, cls, rel == 4 ? 1 : 0);
}
// Flags stay 0 here, so the list is left at the first match.
int32_t genInAlpha(int op, int32_t left, int32_t list) {
    return add(kNodeCmpList, left, list, op, op == OP_W_INA ? kLgcClsWide : kLgcClsString);
}
int32_t genInRange(int cls, int32_t x, int32_t low, int32_t high) { return add(kNodeRange, x, low, high, cls); }
int32_t genLogic(int op, int32_t c1, int32_t c2) {
    return add(op == 'O' ? kNodeOr : op == 'A' ? kNodeAnd : kNodeNot, c1, c2, 0, 0);
}
int32_t genTest(int cls, int32_t v) { return add(kNodeTest, v, 0, 0, cls); }

// ---- statements -------------------------------------------------------------------------------
void genBlockEnd() {
    if (tGen.mode != LgcBlockMode::kDeclaration) emit(OP_RTN);
}

// A newline does not count as a statement, so genParmsCheck() still accepts PARMS after blank
// lines.
void genStatementDone() {
    if (!tGen.lastWasNewline) ++tGen.statements;
    tGen.lastWasNewline = false;
}
void genNewline() { tGen.lastWasNewline = true; }

void genAssignNum(int32_t target, int op, int32_t source) {
    // The target is addressed before the source is computed, because a computed subscript of the
    // target would pass through the accumulator and destroy the source value.
    Operand t;
    operand(target, kLgcClsNumber, t);
    if (!computed(source)) {
        Operand s;
        operand(source, kLgcClsNumber, s);
        emit(uint8_t(op), s.bytes + t.bytes);
        release(s);
    } else {
        toAccumulator(source, kLgcClsNumber);
        if (op == OP_MOV) {
            emit(OP_STRN, t.bytes);
        } else {
            // For operations other than a plain move the accumulator is named as source operand by
            // a special position, so the same two-operand instruction works for computed and plain
            // sources.
            std::string acc;
            put32(acc, uint32_t(kLgcAccumulator + kLgcClsNumber));
            emit(uint8_t(op), acc + t.bytes);
        }
    }
    // Rounding reads and writes the target again, which is why t is released only afterwards. X =
    // A + B becomes LODN A, ADD B, STRN X, RND X.
    emit(OP_RND, t.bytes);
    release(t);
}

void genAssignStr(int cls, int32_t target, int32_t source) {
    Operand t;
    operand(target, cls, t);
    if (!computed(source)) {
        Operand s;
        operand(source, cls, s);
        emit(cls == kLgcClsWide ? OP_MOVW : OP_MOVS, s.bytes + t.bytes);
        release(s);
    } else {
        toAccumulator(source, cls);
        emit(storeOp(cls), t.bytes);
    }
    release(t);
}

void genAssignSub(int cls, bool nls, int32_t target, int32_t start, int32_t length, int32_t source) {
    // Target, start and length are settled before the source for the same reason as in
    // genAssignNum(): any of them may need the accumulator.
    Operand t, s0, n;
    operand(target, cls, t);
    operand(start, kLgcClsNumber, s0);
    operand(length, kLgcClsNumber, n);
    if (!computed(source)) {
        Operand s;
        operand(source, cls, s);
        const uint8_t op = cls == kLgcClsWide ? OP_MOVSW : nls ? OP_MOVSSN : OP_MOVSS;
        emitOperands(op, {&s, &t, &s0, &n});
    } else {
        toAccumulator(source, cls);
        emitOperands(cls == kLgcClsWide ? OP_WSTSUB : OP_STSUB, {&t, &s0, &n});
    }
}

// Leaves the result in the flag without a jump. Whether a jump on false or on true follows depends
// on which part comes next, so genIfThen() or genIfElse() adds it.
void genIfCondition(int32_t c) {
    LgcIfFrame f;
    f.lElse = newLabel();
    f.lEnd = newLabel();
    tGen.ifs.push_back(f);
    condition(c);
}
void genIfThen() {
    LgcIfFrame& f = tGen.ifs.back();
    f.thenStatements = true;
    jump(OP_BRF, f.lElse);
}
// With a THEN part, its end jumps over the ELSE part, and lElse is bound to the OP_BRT emitted
// below. Control arrives there with a false flag and passes on into the ELSE part. Without a THEN
// part the same OP_BRT skips the ELSE part when the condition is true.
void genIfElse() {
    LgcIfFrame& f = tGen.ifs.back();
    if (f.thenStatements) {
        jump(OP_BR, f.lEnd);
        bind(f.lElse);
    }
    jump(OP_BRT, f.lEnd);
}
void genIfEnd(bool thenPart, bool elsePart) {
    const LgcIfFrame f = tGen.ifs.back();
    tGen.ifs.pop_back();
    if (!thenPart && !elsePart) genRaise(481);
    if (!elsePart) bind(f.lElse);
    bind(f.lEnd);
}

// A true condition jumps past OP_DSEL and a false one falls into it. OP_WHERE carries the position
// of OP_DSEL as its target.
void genWhere(int32_t c) {
    const int dsel = newLabel(), end = newLabel();
    jump(OP_WHERE, dsel);
    condition(c);
    jump(OP_BRT, end);
    bind(dsel);
    emit(OP_DSEL);
    bind(end);
}

// The condition is placed behind the head label and so is evaluated again before each pass. The
// frame is pushed for genLoopJump() and genWhileEnd().
void genWhileHead(int32_t c) {
    LgcLoopFrame f;
    f.lHead = newLabel();
    bind(f.lHead);
    condition(c);
    f.lNext = newLabel();
    f.lExit = newLabel();
    jump(OP_BRF, f.lExit);
    tGen.loops.push_back(f);
}
void genWhileEnd() {
    const LgcLoopFrame f = tGen.loops.back();
    tGen.loops.pop_back();
    // A jump to the next pass lands on the jump back to the head; threadJumps() later sends it
    // straight there.
    bind(f.lNext);
    jump(OP_BR, f.lHead);
    bind(f.lExit);
}

void genForHead(int32_t variable, int32_t start, bool down, int32_t limit, int32_t step) {
    {
        // This scope ends before the loop head, so temporaries used for the start value are free
        // again for the loop.
        Operand v;
        operand(variable, kLgcClsNumber, v);
        if (computed(start)) {
            toAccumulator(start, kLgcClsNumber);
            emitOperands(OP_STRN, {&v});
        } else {
            Operand s;
            operand(start, kLgcClsNumber, s);
            emitOperands(OP_MOV, {&s, &v});
        }
    }
    LgcLoopFrame f;
    f.variable = variable;
    f.step = step;
    f.down = down;
    f.lHead = newLabel();
    f.lNext = newLabel();
    f.lExit = newLabel();
    // The limit is lowered behind the head label, so a computed limit is evaluated again on each
    // pass. The test comes before the body: counting up from 5 to 3 leaves at once without running
    // it.
    bind(f.lHead);
    Operand v, b;
    operand(variable, kLgcClsNumber, v);
    operand(limit, kLgcClsNumber, b);
    emitOperands(down ? OP_N_GE : OP_N_LE, {&v, &b});
    jump(OP_BRF, f.lExit);
    tGen.loops.push_back(f);
}
void genForEnd() {
    const LgcLoopFrame f = tGen.loops.back();
    tGen.loops.pop_back();
    // A jump to the next pass must land before the step, or the variable would not change. The
    // variable's operand is built anew, as the temporaries used at the head have been released,
    // and it comes before the step value takes the accumulator.
    bind(f.lNext);
    Operand v;
    operand(f.variable, kLgcClsNumber, v);
    if (!f.step) {
        emitOperands(f.down ? OP_DECR : OP_INCR, {&v});
    } else {
        Operand d;
        if (computed(f.step)) {
            toAccumulator(f.step, kLgcClsNumber);
            put32(d.bytes, uint32_t(kLgcAccumulator + kLgcClsNumber));
        } else {
            operand(f.step, kLgcClsNumber, d);
        }
        emitOperands(f.down ? OP_SUBI : OP_ADDI, {&d, &v});
    }
    jump(OP_BR, f.lHead);
    bind(f.lExit);
}

void genCaseStart(int32_t selector) {
    LgcCaseFrame f;
    f.cls = clsOf(selector, kLgcClsNumber);
    // The selector becomes a plain position, held for the whole CASE.
    Operand o;
    operand(selector, f.cls, o);
    f.selector = o.bytes;
    // The operand is not released here, so code inside the CASE cannot reuse its temporary;
    // genCaseEnd() gives it back. A plain variable is compared in place, without a copy.
    f.selectorTemps = o.temps;
    f.lBreak = newLabel();
    tGen.cases.push_back(f);
}
// Tests the selector against each value. With two values the code is a comparison, BRF to the
// second test, BR to the body, then the second comparison and BRF to the next WHEN. lTest carries
// that last target to the following genWhen(), genOtherwise() or genCaseEnd().
void genWhen(int32_t values) {
    LgcCaseFrame& f = tGen.cases.back();
    bind(f.lTest);
    const int next = newLabel(), body = newLabel();
    for (int32_t item = values; item; item = node(item).b) {
        const int32_t v = node(item).a;
        if (clsOf(v, kLgcClsNumber) != f.cls) genRaise(175);
        Operand r;
        operand(v, f.cls, r);
        emit(uint8_t(compareBase(f.cls) + 5), f.selector + r.bytes);
        release(r);
        if (node(item).b) {
            const int following = newLabel();
            jump(OP_BRF, following);
            jump(OP_BR, body);
            bind(following);
        } else {
            jump(OP_BRF, next);
        }
    }
    bind(body);
    // A CONTINUE in the preceding WHEN lands here, behind the comparisons, so this body runs
    // without its values being tested. A new label then serves the CONTINUE of this body.
    bind(f.lContinue);
    f.lContinue = newLabel();
    f.lTest = next;
}
void genWhenEnd() { jump(OP_BR, tGen.cases.back().lBreak); }
// Takes over both pending labels and resets them to -1, so that genCaseEnd() does not bind them a
// second time to the end of the CASE.
void genOtherwise() {
    LgcCaseFrame& f = tGen.cases.back();
    bind(f.lTest);
    f.lTest = -1;
    bind(f.lContinue);
    f.lContinue = -1;
}
// Without an OTHERWISE the last failed test ends here, as does a CONTINUE in the last body.
void genCaseEnd() {
    const LgcCaseFrame f = tGen.cases.back();
    tGen.cases.pop_back();
    bind(f.lTest);
    bind(f.lContinue);
    bind(f.lBreak);
    Operand held;
    held.temps = f.selectorTemps;
    release(held);
}

// Refers to the innermost open loop. Leaving goes behind the loop, going on goes to lNext, which
// in a FOR loop is the place where the variable is stepped.
void genLoopJump(bool exit) {
    if (tGen.loops.empty()) genRaise(79);
    jump(OP_BR, exit ? tGen.loops.back().lExit : tGen.loops.back().lNext);
}
void genCaseJump(bool brk) {
    if (tGen.cases.empty()) genRaise(79);
    LgcCaseFrame& f = tGen.cases.back();
    // After OTHERWISE no CONTINUE label is pending. The one made here is bound by genCaseEnd(), so
    // in that place CONTINUE has the same effect as BREAK.
    if (!brk && f.lContinue < 0) f.lContinue = newLabel();
    jump(OP_BR, brk ? f.lBreak : f.lContinue);
}

void genSimple(int op) { emit(uint8_t(op)); }

namespace {
// Labels are stored one higher than their number, because 0 means that the step has no label yet.
// Label 0 is thus kept as 1.
int stepLabel(int step) {
    if (!tGen.stepLabel[step]) tGen.stepLabel[step] = newLabel() + 1;
    return tGen.stepLabel[step] - 1;
}
// The integer value of a numeric literal position, or false.
bool literalInt(int32_t v, int64_t* value) {
    v = strip(v);
    if (isEntry(v)) return false;
    const SymNode* n = symAt(v);
    return n && (n->flags & kSymLiteral) && (n->flags & kSymNumeric) && symLiteralInt(n, value);
}
}  // namespace

// The OP_RTN in front ends the preceding code, so control reaches a step by a jump or call and
// does not run into it from above. It must be emitted before the label is bound.
void genStepLine(int step) {
    if (step < 1 || step > kLgcMaxStep) genRaise(86);
    emit(OP_RTN);
    if (tGen.stepDefined[step]) genRaise(86);
    tGen.stepDefined[step] = true;
    bind(stepLabel(step));
}

// A literal step becomes a direct jump or call and may name a step defined later; lgcGenFinish()
// checks that it exists. For the error an out-of-range number is held to 0 to 999, so 5000 is
// noted as 999. Other values are looked up at run time and make lgcGenFinish() write the step
// table.
void genStep(bool call, int32_t v) {
    int64_t n;
    if (literalInt(v, &n)) {
        if (n < 1 || n > kLgcMaxStep) {
            lgcLexer().step = int(n < 0 ? 0 : n > 999 ? 999 : n);
            genRaise(86);
        }
        jump(call ? OP_BSR : OP_BR, stepLabel(int(n)));
        return;
    }
    Operand o;
    operand(v, kLgcClsNumber, o);
    emitOperands(call ? OP_CALLST : OP_GOTOST, {&o});
    tGen.computedStep = true;
}

void genReturn(int32_t v) {
    if (!v) {
        emit(OP_RTN);
        return;
    }
    // The opcode follows the kind set in the lexer, while the operand is lowered by the class of
    // the value itself.
    const char kind = lgcLexer().kind;
    const uint8_t op = kind == 'N' ? OP_NRTNV : kind == 'W' ? OP_WRTNV : OP_RTNV;
    Operand o;
    operand(v, clsOf(v, kLgcClsNumber), o);
    emitOperands(op, {&o});
}

void genCallexit(int32_t v) {
    if (!v) {
        emit(OP_CALLEXIT0);
        return;
    }
    Operand o;
    operand(v, kLgcClsNumber, o);
    emitOperands(OP_CALLEXIT1, {&o});
}

// Accepts literals from 1 to 4095, the range that fits the 12-bit size in a wide temporary's type;
// other values leave the size alone. It affects temporaries requested from here on, not those
// already in use.
void genMaxstr(int32_t v) {
    int64_t n;
    if (v && literalInt(v, &n) && n > 0 && n < 0x1000) tGen.tempSize = int(n);
}

void genCallStatement(int32_t routine, int32_t args, int) {
    checkArguments(routine, args);
    if (lgcLexer().inputDepth > 0) lexPop();
    emitCall(OP_PROC, routine, args);
}

void genFld(int32_t first, int32_t rest, int builtinCode) {
    int32_t firstArg = first;
    // A negative first argument is the negated position of a name literal. A resolver in gLinks
    // turns the name into a number, which then replaces it as first argument. A missing resolver
    // and an unknown name both leave -1 and raise the same error.
    if (first < 0) {
        const SymNode* lit = symAt(-first);
        const std::string name = lit ? std::string(lit->text, lit->length) : std::string();
        int number = -1;
        if (builtinCode == 5 && gLinks.fieldNumber) number = gLinks.fieldNumber(name);
        if (builtinCode == 40 && gLinks.screenNumber) number = gLinks.screenNumber(name);
        if (number < 0) genRaise(builtinCode == 5 ? 535 : 543, name.c_str());
        const int32_t pos = symNumberLiteral(std::to_string(number).c_str());
        if (pos < 0) genRaise(79);
        firstArg = genArg(pos, kLgcClsNumber, false);
    }
    emitCall(OP_PROC, builtinCode + 4096, genArgs(firstArg, rest));
}

void genPropSet(int32_t object, int32_t property, int32_t value, int cls) {
    Operand obj, prop, val;
    operand(object, kLgcClsNumber, obj);
    emitOperands(OP_OBJLOADTAGIDX, {&obj});
    operand(value, cls, val);
    operand(property, kLgcClsNumber, prop);
    emitOperands(OP_OBJASGNPROP, {&prop, &val});
}

void genPropSetLiteral(int32_t member) {
    const SymNode* lit = symAt(member);
    genRaise(786, lit ? std::string(lit->text, lit->length).c_str() : "");
}

void genMethodStatement(int32_t method, int32_t args) {
    // Drops the argument types pushed for the method, as genMethodValue() does, and then calls
    // with the statement form of the opcode, which needs no result class.
    if (lgcLexer().inputDepth > 0) lexPop();
    const LgcNode m = node(method);
    Operand obj;
    operand(m.a, kLgcClsNumber, obj);
    emitCall(OP_PMETHOD, m.b, args, &obj.bytes);
}

// Looks at emitted instructions, not at the statement count, so statements that produced no code
// may come before.
void genDefineCheck() {
    if (!tGen.ins.empty()) genRaise(46);
}
void genExternCheck() {
    if (tGen.mode != LgcBlockMode::kLogicalScreen) genRaise(139);
}
void genParmsCheck() {
    if (tGen.statements > 0) genRaise(176);
}
// Only a global logic is called with arguments; a numbered block's PARMS would silently make
// its names variables of the function.
void genParmsBlockCheck() {
    if (tGen.mode != LgcBlockMode::kLogicalScreen) genRaise(139);
}
