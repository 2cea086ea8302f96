// The compiled-logic format: the one place that fixes how logic is laid out, for the generator
// that writes it, the loader that converts it, the verifier that checks it and the interpreter
// that runs it. Every reader takes instruction layouts from LGC_OPCODES and lgcClassOf below;
// nothing else holds a table of opcodes.
//
// ---- the stored logic section (the 'D' stream behind the field specifications) --------------
// All values big-endian.
//   | item                 | size        | meaning                                             |
//   |----------------------|-------------|-----------------------------------------------------|
//   | block number         | 2           | 1..nlgc; 0 ends the list of blocks                  |
//   | code length          | 2           | bytes of code that follow (at most 32,767)          |
//   | code                 | length      | the block's instructions; offsets count from here   |
//   | (after the 0) names  | per logic   | for logic 1..nlgc: a length byte, then the bytes    |
//
// ---- the logic area in memory (lgcbeg, as the loader leaves it) ------------------------------
// Host byte order for the tables; the code keeps its big-endian fields.
//   | part             | place                                   | content                    |
//   |------------------|-----------------------------------------|----------------------------|
//   | head             | bytes 0 .. 4 * nlgc + 3                 | zero                       |
//   | name table       | uint32 at 4 * nlgc + 4 * i, i = 1..nlgc | offset of logic i's name   |
//   | code             | from 8 * nlgc + 4                       | the blocks in stream order |
//   | names            | behind the code                         | each NUL-terminated        |
// The logic offset table (in the spec area, one uint32 per block, entry n - 1 for block n) holds
// the offset of block n's code from lgcbeg, 0 when the block has no code.
//
// ---- one block ------------------------------------------------------------------------------
//   1. Step table, only in a block holding a computed step (gotost 64 or callst 65): opcode 1
//      with the offset of the first real instruction, then one 3-byte entry per step in rising
//      order (step number 1..99, 16-bit offset), then the end marker byte 100.
//   2. In logic of a logical screen: a br (3) to the frame epilogue at the block's end.
//   3. The instructions, the last of them a return (10, 92..94) or a jump (1, 3).
//   4. In logic of a logical screen: aloc (21) when the block has locals, then br back to the
//      instruction after the frame entry jump.
//
// ---- an instruction (lgcInstr) --------------------------------------------------------------
// An opcode byte, then the fields of its layout class (one class per opcode, LGC_OPCODES):
//   | class       | fields after the opcode byte                                              |
//   |-------------|---------------------------------------------------------------------------|
//   | kNone       | nothing                                                                   |
//   | kJump       | 16-bit target (offset in the block)                                       |
//   | kBuiltin    | code byte (200: a 16-bit block number follows, the call is 15..18), 16-bit |
//   |             | count n, n operands                                                       |
//   | kCall       | one byte (block number or method id), 16-bit count n, n operands          |
//   | kAloc       | 16-bit count n, n items (below)                                           |
//   | kOp1        | one operand                                                               |
//   | kOp1Sub     | one operand, then start and length operands                               |
//   | kCallexitOld| one operand in memory; stored, the loader judges (24 replaces an operand-  |
//   |             | less 96)                                                                  |
//   | kOp2        | two operands                                                              |
//   | kOp2Sub     | two operands, then start and length operands                              |
// Opcodes with no line in LGC_OPCODES take the class their bits give: 128 and up kOp2, 64 and up
// kOp1, below kNone; they do nothing.
//
// ---- operands (lgcOperand), 32 bits, big-endian ---------------------------------------------
// Stored form (generated positions, revision 6 and later):
//   | position p       | meaning                                                             |
//   |------------------|---------------------------------------------------------------------|
//   | 1 .. 10100       | an element: 1..106 the system variables, the function's own follow |
//   | 10101 .. 12000   | frame word p - 10100 of the current call (arguments, then locals)   |
//   | above 12000      | p - 12000 subscripted; the subscript operand follows                |
// In-memory form (as the loader converts them):
//   | value                     | meaning                                                  |
//   |---------------------------|----------------------------------------------------------|
//   | bit 31 clear, v           | the value starts at 16-bit word v of the data area       |
//   | bit 31 set, n <= S        | system variable n (the loader writes the special 0..14)  |
//   | bit 31 set, S < n <= S+200| frame word n - S                                         |
//   | S+200 < n <= S+400        | frame word n - S - 200 subscripted; subscript follows    |
//   | n > S + 400               | the array whose element 0's value is at word n,          |
//   |                           | subscripted; the subscript operand follows               |
// S is the session's count of system variables, 106 (kLgcSysVars), for both forms alike.
//
// ---- aloc items (opcode 21) -----------------------------------------------------------------
// Each item is one declaration and takes one frame word. A 16-bit descriptor: top 4 bits kind,
// the rest its size.
//   | descriptor        | further bytes   | local                                              |
//   |-------------------|-----------------|----------------------------------------------------|
//   | 0x0LLL            | -               | string of capacity L (1..4095; above 250 long form)|
//   | 0x2?LL            | -               | double-byte string of capacity L (1..255)          |
//   | 0x3?LL            | -               | number of L digits (1..22)                         |
//   | 0xF000            | count, element  | array: 16-bit count, then an element descriptor    |
//   |                   | descriptor      | (kind 0, 2 or 3, size in its low 8 bits)           |
//   | 0xF001            | 4 bytes         | descriptor literal of the array that follows:      |
//   |                   |                 | stored, its big-endian position; in memory, its    |
//   |                   |                 | reference as two host-order 16-bit words, high     |
//   |                   |                 | word first. The interpreter copies the 4 bytes.    |
//
// ---- argument-type bytes of the built-in table ----------------------------------------------
// One byte per argument: 0x01 string, 0x04 double-byte string, 0x08 number, 0x10 BLOB (0x0f any
// value); 0x80 on a byte: this and any further arguments are optional and of this type.
#pragma once

#include <stdint.h>
#include <string.h>

// ---- constants of the format ----------------------------------------------------------------
inline constexpr int kLgcSysVars = 106;           // S: system variables of a session
inline constexpr int kLgcFrameWords = 200;        // frame words a reference can reach
inline constexpr int32_t kLgcPosBase = 10100;     // first generated position - 1
inline constexpr int32_t kLgcPosSubsBase = 12000; // subscripted positions lie above
inline constexpr uint32_t kLgcRef = 0x80000000u;  // bit 31: resolved when executed
inline constexpr int kLgcMaxBlock = 32767;        // the 16-bit program counter's reach
inline constexpr int kLgcStepEnd = 100;           // end marker of the step table
inline constexpr int kLgcMaxStep = 99;
inline constexpr int kLgcLongCall = 200;          // code byte of the escape form of 11..14
inline constexpr uint16_t kLgcAlocArray = 0xF000;
inline constexpr uint16_t kLgcAlocDescriptor = 0xF001;

inline constexpr uint8_t kLgcArgString = 0x01;
inline constexpr uint8_t kLgcArgWide = 0x04;
inline constexpr uint8_t kLgcArgNumber = 0x08;
inline constexpr uint8_t kLgcArgBlob = 0x10;
inline constexpr uint8_t kLgcArgAny = 0x0f;
inline constexpr uint8_t kLgcArgRepeat = 0x80;

// Slot header bits (the 16-bit word in host order before every value).
inline constexpr uint16_t kSlotTypeMask = 0x003f;
inline constexpr uint16_t kSlotTypeString = 0;
inline constexpr uint16_t kSlotTypeWide = 2;
inline constexpr uint16_t kSlotTypeNumber = 3;
inline constexpr uint16_t kSlotTypeBlob = 4;
inline constexpr uint16_t kSlotConstant = 0x0020;
inline constexpr uint16_t kSlotNull = 0x0040;
inline constexpr uint16_t kSlotLongForm = 0x0100;
inline constexpr uint16_t kSlotBound = 0x0400;
inline constexpr uint16_t kSlotNotNull = 0x4000;
inline constexpr uint16_t kSlotLocal = 0x8000;

// ---- layout classes -------------------------------------------------------------------------
enum class LgcClass : uint8_t {
    kNone,
    kJump,
    kBuiltin,
    kCall,
    kAloc,
    kOp1,
    kOp1Sub,
    kCallexitOld,
    kOp2,
    kOp2Sub,
};

// The opcodes: X(number, identifier, mnemonic, class, meaning). Mnemonics are those of the
// system's logic listings (and of the logic assembler); a, b are operands 1 and 2, t the target,
// R_S, R_W, R_N the string, double-byte and number result registers, C the condition flag.
#define LGC_OPCODES(X)                                                                          \
    X(0, MAXSTR, "maxstr", kNone, "nothing")                                                    \
    X(1, JMP, "jmp", kJump, "the step table's jump over itself (counted)")                     \
    X(2, BSR, "bsr", kJump, "run the code at t as a local subroutine (counted)")               \
    X(3, BR, "br", kJump, "jump to t (counted)")                                               \
    X(4, BRF, "brf", kJump, "jump to t when C is false (counted when taken)")                  \
    X(5, BRT, "brt", kJump, "jump to t when C is true (counted when taken)")                   \
    X(6, DSEL, "dsel", kNone, "set the deselect bit 260")                                      \
    X(7, DSELF, "dself", kNone, "set the file-deselect bit 261")                               \
    X(8, LSXIT, "lsxit", kNone, "LSEXIT")                                                      \
    X(9, FNXIT, "fnxit", kNone, "FNEXIT")                                                      \
    X(10, RTN, "rtn", kNone, "return from the block or the local subroutine")                  \
    X(11, PROC, "proc", kBuiltin, "call a built-in procedure")                                 \
    X(12, AFUNC, "afunc", kBuiltin, "call a built-in with a string result")                    \
    X(13, WFUNC, "wfunc", kBuiltin, "call a built-in with a double-byte result")               \
    X(14, NFUNC, "nfunc", kBuiltin, "call a built-in with a number result")                    \
    X(15, GPROC, "gproc", kCall, "call a global logic (procedure)")                            \
    X(16, GAFUNC, "gafunc", kCall, "call a global logic with a string result")                 \
    X(17, GWFUNC, "gwfunc", kCall, "call a global logic with a double-byte result")            \
    X(18, GNFUNC, "gnfunc", kCall, "call a global logic with a number result")                 \
    X(19, SWAPBOOL, "swapBool", kNone, "C := not C")                                           \
    X(20, NEG, "neg", kNone, "R_N := -R_N")                                                    \
    X(21, ALOC, "aloc", kAloc, "create the block's local variables")                           \
    X(22, CHKIN, "chkin", kNone, "CHECK-INPUT marker")                                         \
    X(23, WHERE, "where", kJump, "WHERE: t is the dsel behind the condition (counted)")        \
    X(24, CALLEXIT0, "callexit0", kNone, "CALLEXIT with exit code 3")                          \
    X(25, PMETHOD, "pmethod", kCall, "call a method of the popped object")                     \
    X(26, AMETHOD, "amethod", kCall, "call a method with a string result")                     \
    X(27, NMETHOD, "nmethod", kCall, "call a method with a number result")                     \
    X(64, GOTOST, "gotost", kOp1, "computed STEP to step a")                                   \
    X(65, CALLST, "callst", kOp1, "computed CALL of step a")                                   \
    X(66, INCR, "incr", kOp1, "a := a + 1")                                                    \
    X(67, DECR, "decr", kOp1, "a := a - 1")                                                    \
    X(68, NEQ, "NEQ", kOp1, "C := a is a non-zero number")                                     \
    X(69, AEQ, "AEQ", kOp1, "C := a is a yes answer")                                          \
    X(70, WEQ, "WEQ", kOp1, "nothing")                                                         \
    X(71, RND, "rnd", kOp1, "round a to the decimal places in effect")                         \
    X(72, SBSTR, "sbstr", kOp1Sub, "R_S := substring of a (bytes)")                            \
    X(73, WSBSTR, "wsbstr", kOp1Sub, "R_W := substring of a")                                  \
    X(74, STSUB, "stsub", kOp1Sub, "substring of a := R_S (bytes); store into a")              \
    X(75, WSTSUB, "wstsub", kOp1Sub, "substring of a := R_W; store into a")                    \
    X(76, ARG, "arg", kOp1, "nothing")                                                         \
    X(77, REF, "ref", kOp1, "nothing")                                                         \
    X(78, CAT, "cat", kOp1, "R_S := R_S followed by a")                                        \
    X(79, WCAT, "wcat", kOp1, "R_W := R_W followed by a")                                      \
    X(80, ADD, "add", kOp1, "R_N := R_N + a")                                                  \
    X(81, SUB, "sub", kOp1, "R_N := R_N - a")                                                  \
    X(82, MPY, "mpy", kOp1, "R_N := R_N * a")                                                  \
    X(83, DIV, "div", kOp1, "R_N := R_N / a")                                                  \
    X(84, MOD, "mod", kOp1, "R_N := remainder of R_N / a")                                     \
    X(85, POW, "pow", kOp1, "R_N := R_N to the power a")                                       \
    X(86, LODA, "loda", kOp1, "R_S := a")                                                      \
    X(87, LODW, "lodw", kOp1, "R_W := a")                                                      \
    X(88, LODN, "lodn", kOp1, "R_N := a")                                                      \
    X(89, STRA, "stra", kOp1, "a := R_S; store into a")                                        \
    X(90, STRW, "strw", kOp1, "a := R_W; store into a")                                        \
    X(91, STRN, "strn", kOp1, "a := R_N; store into a")                                        \
    X(92, RTNV, "rtnv", kOp1, "R_S := a, then return")                                         \
    X(93, WRTNV, "Wrtnv", kOp1, "R_W := a, then return")                                       \
    X(94, NRTNV, "Nrtnv", kOp1, "R_N := a, then return")                                       \
    X(95, SBSTRN, "sbstrn", kOp1Sub, "R_S := substring of a (characters)")                     \
    X(96, CALLEXIT_OLD, "callexit-old", kCallexitOld, "CALLEXIT with the value a")             \
    X(97, CALLEXIT1, "callexit1", kOp1, "CALLEXIT with the value a")                           \
    X(98, OBJRTNPROP, "objRtnProp", kOp1, "R_N := property a of the popped object")            \
    X(99, OBJBUT, "objBut", kOp1, "nothing")                                                   \
    X(100, OBJNME, "objNme", kOp1, "nothing")                                                  \
    X(101, OBJGRP, "objGrp", kOp1, "nothing")                                                  \
    X(102, OBJLOADPOS, "objLoadPos", kOp1, "nothing")                                          \
    X(103, OBJLOADTAGIDX, "objLoadTagIdx", kOp1, "push object-table entry a")                  \
    X(104, OBJRTNPROPS, "objRtnPropS", kOp1, "R_S := property a of the popped object")         \
    X(128, MOVSS, "movss", kOp2Sub, "substring of b := a (bytes); store into b")               \
    X(129, MOVS, "movs", kOp2, "b := a (string); store into b")                                \
    X(130, MOVSW, "movsw", kOp2Sub, "substring of b := a (double-byte); store into b")         \
    X(131, MOVW, "movw", kOp2, "b := a (double-byte); store into b")                           \
    X(132, MOV, "mov", kOp2, "b := a (number); store into b")                                  \
    X(133, ADDI, "addi", kOp2, "b := b + a; store into b")                                     \
    X(134, SUBI, "subi", kOp2, "b := b - a; store into b")                                     \
    X(135, MPYI, "mpyi", kOp2, "b := b * a; store into b")                                     \
    X(136, DIVI, "divi", kOp2, "b := b / a; store into b")                                     \
    X(137, MODI, "modi", kOp2, "b := remainder of b / a; store into b")                        \
    X(138, LT, "LT", kOp2, "C := a < b (strings)")                                             \
    X(139, GT, "GT", kOp2, "C := a > b (strings)")                                             \
    X(140, LE, "LE", kOp2, "C := a <= b (strings)")                                            \
    X(141, GE, "GE", kOp2, "C := a >= b (strings)")                                            \
    X(142, NE, "NE", kOp2, "C := a <> b (strings)")                                            \
    X(143, EQ, "EQ", kOp2, "C := a = b (strings)")                                             \
    X(144, W_LT, "W_LT", kOp2, "C := a < b (double-byte)")                                     \
    X(145, W_GT, "W_GT", kOp2, "C := a > b (double-byte)")                                     \
    X(146, W_LE, "W_LE", kOp2, "C := a <= b (double-byte)")                                    \
    X(147, W_GE, "W_GE", kOp2, "C := a >= b (double-byte)")                                    \
    X(148, W_NE, "W_NE", kOp2, "C := a <> b (double-byte)")                                    \
    X(149, W_EQ, "W_EQ", kOp2, "C := a = b (double-byte)")                                     \
    X(150, N_LT, "N_LT", kOp2, "C := a < b (numbers)")                                         \
    X(151, N_GT, "N_GT", kOp2, "C := a > b (numbers)")                                         \
    X(152, N_LE, "N_LE", kOp2, "C := a <= b (numbers)")                                        \
    X(153, N_GE, "N_GE", kOp2, "C := a >= b (numbers)")                                        \
    X(154, N_NE, "N_NE", kOp2, "C := a <> b (numbers)")                                        \
    X(155, N_EQ, "N_EQ", kOp2, "C := a = b (numbers)")                                         \
    X(156, INA, "INA", kOp2, "C := a occurs in b (bytes)")                                     \
    X(157, TMP, "tmp", kOp2, "nothing")                                                        \
    X(158, SBSCR, "sbscr", kOp2, "nothing")                                                    \
    X(159, STEND, "stend", kOp2, "nothing")                                                    \
    X(160, SUBST, "subst", kOp2, "nothing")                                                    \
    X(161, WSUBST, "wsubst", kOp2, "nothing")                                                  \
    X(162, W_INA, "W_INA", kOp2, "C := a occurs in b (double-byte)")                           \
    X(163, INANLS, "INANLS", kOp2, "C := a occurs in b (characters)")                          \
    X(164, MOVSSN, "movssn", kOp2Sub, "substring of b := a (characters); store into b")        \
    X(165, OBJASGNPROP, "objAsgnProp", kOp2, "property a of the popped object := b")           \
    X(166, OBJUNKPROP, "objUnkProp", kOp2, "nothing")                                          \
    X(167, OBJSEL, "objSel", kOp2, "nothing")                                                  \
    X(168, OBJREJ, "objRej", kOp2, "nothing")                                                  \
    X(169, OBJOBJ, "objObj", kOp2, "nothing")

enum LgcOpcode : uint8_t {
#define LGC_ENUM(n, id, mn, cls, meaning) OP_##id = n,
    LGC_OPCODES(LGC_ENUM)
#undef LGC_ENUM
};

namespace lgcformat_detail {
struct OpcodeTable {
    LgcClass cls[256];
    const char* mnemonic[256];
    constexpr OpcodeTable() : cls(), mnemonic() {
        for (int i = 0; i < 256; ++i) {
            cls[i] = i >= 128 ? LgcClass::kOp2 : i >= 64 ? LgcClass::kOp1 : LgcClass::kNone;
            mnemonic[i] = nullptr;
        }
#define LGC_ROW(n, id, mn, c, meaning) \
    cls[n] = LgcClass::c;              \
    mnemonic[n] = mn;
        LGC_OPCODES(LGC_ROW)
#undef LGC_ROW
    }
};
inline constexpr OpcodeTable kOpcodes{};
}  // namespace lgcformat_detail

// The layout class of any opcode byte.
constexpr LgcClass lgcClassOf(unsigned opcode) { return lgcformat_detail::kOpcodes.cls[opcode & 0xff]; }
// The mnemonic of an opcode, null for one without a line.
constexpr const char* lgcMnemonic(unsigned opcode) {
    return lgcformat_detail::kOpcodes.mnemonic[opcode & 0xff];
}
// Operands that come before the class's tail (0, 1 or 2), and the extra start/length operands.
constexpr int lgcMainOperands(LgcClass c) {
    return c == LgcClass::kOp2 || c == LgcClass::kOp2Sub ? 2
           : c == LgcClass::kOp1 || c == LgcClass::kOp1Sub || c == LgcClass::kCallexitOld ? 1
                                                                                           : 0;
}
constexpr bool lgcHasSubstring(LgcClass c) { return c == LgcClass::kOp1Sub || c == LgcClass::kOp2Sub; }

// ---- field access ---------------------------------------------------------------------------
inline uint16_t lgcGet16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t lgcGet32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void lgcPut16(unsigned char* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void lgcPut32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
// The 4 bytes behind an 0xF001 item in memory: the reference as two host-order 16-bit words,
// high word first.
inline void lgcPutHalves(unsigned char* p, uint32_t ref) {
    const uint16_t hi = uint16_t(ref >> 16), lo = uint16_t(ref);
    memcpy(p, &hi, 2);
    memcpy(p + 2, &lo, 2);
}
inline uint32_t lgcGetHalves(const unsigned char* p) {
    uint16_t hi, lo;
    memcpy(&hi, p, 2);
    memcpy(&lo, p + 2, 2);
    return uint32_t(hi) << 16 | lo;
}

// ---- operand forms ---------------------------------------------------------------------------
enum class LgcForm : uint8_t { kStored, kMemory };

// Whether an operand word is followed by a subscript operand.
constexpr bool lgcSubscripted(LgcForm form, uint32_t word) {
    if (form == LgcForm::kStored) return int64_t(word) > kLgcPosSubsBase;
    return (word & kLgcRef) != 0 && (word & ~kLgcRef) > uint32_t(kLgcSysVars + kLgcFrameWords);
}

// Kinds of an aloc descriptor.
constexpr int lgcAlocKind(uint16_t descriptor) { return descriptor >> 12; }

// ---- walking instructions --------------------------------------------------------------------
// The end of one operand (with its subscript chain) that starts at `pc`, or -1 when it does not
// fit before `length`.
inline int lgcSkipOperand(const unsigned char* code, int pc, int length, LgcForm form) {
    for (;;) {
        if (pc + 4 > length) return -1;
        const uint32_t word = lgcGet32(code + pc);
        pc += 4;
        if (!lgcSubscripted(form, word)) return pc;
    }
}

// The fields behind the opcode byte of an instruction of class `c`, the first at `pc`:
// `operand(at, descriptor)` is called at the start of every operand (the main ones, a call's
// arguments, the substring operands, and with `descriptor` true the 4 bytes behind an aloc
// 0xF001) and answers the offset behind it, or -1. Answers the offset behind the instruction, or
// -1 when it does not fit before `length`. Every walk of instructions (loader, verifier's
// lengths, assembler) goes through here or lgcInstrEnd.
template <class Operand>
int lgcWalkFields(const unsigned char* code, int pc, int length, LgcClass c, Operand&& operand) {
    for (int i = lgcMainOperands(c); i > 0; --i) {
        if ((pc = operand(pc, false)) < 0) return -1;
    }
    switch (c) {
        case LgcClass::kJump:
            return pc + 2 <= length ? pc + 2 : -1;
        case LgcClass::kBuiltin:
        case LgcClass::kCall: {
            if (pc + 1 > length) return -1;
            if (c == LgcClass::kBuiltin && code[pc] == kLgcLongCall) pc += 2;
            pc += 1;
            if (pc + 2 > length) return -1;
            int n = lgcGet16(code + pc);
            pc += 2;
            while (n-- > 0) {
                if ((pc = operand(pc, false)) < 0) return -1;
            }
            return pc;
        }
        case LgcClass::kAloc: {
            if (pc + 2 > length) return -1;
            int n = lgcGet16(code + pc);
            pc += 2;
            while (n-- > 0) {
                if (pc + 2 > length) return -1;
                const uint16_t tag = lgcGet16(code + pc);
                pc += 2;
                if (tag == kLgcAlocArray) pc += 4;
                else if (tag == kLgcAlocDescriptor && (pc = operand(pc, true)) < 0) return -1;
                if (pc > length) return -1;
            }
            return pc;
        }
        case LgcClass::kOp1Sub:
        case LgcClass::kOp2Sub:
            if ((pc = operand(pc, false)) < 0) return -1;
            return operand(pc, false);
        default:
            return pc;
    }
}

// The offset behind the instruction at `pc`, or -1 when the instruction does not fit before
// `length`. In the stored form a 96 is taken with its operand (the loader's judgement decides
// otherwise and then writes 24 over it).
inline int lgcInstrEnd(const unsigned char* code, int pc, int length, LgcForm form) {
    if (pc >= length) return -1;
    return lgcWalkFields(code, pc + 1, length, lgcClassOf(code[pc]), [&](int at, bool descriptor) {
        return descriptor && form == LgcForm::kMemory ? at + 4 : lgcSkipOperand(code, at, length, form);
    });
}

// The offset of a block's first real instruction: behind the step table when the block begins
// with opcode 1, else 0 (the leading jump's target; -1 when it is cut).
inline int lgcFirstInstr(const unsigned char* code, int length) {
    if (length < 1 || code[0] != OP_JMP) return 0;
    return length >= 3 ? lgcGet16(code + 1) : -1;
}
