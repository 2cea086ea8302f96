// Selection expressions: logic conditions, orderings and join conditions on SQL files, built
// operand by operand on a per-thread stack, attached to the current file's statement as an
// EXTCOND node (stm.h) and rendered into SQL text by the WHERE and ORDER BY builders.
//
// Kinds (the purpose, and the key under which a statement keeps the expression): 17 selection,
// 11 ordering, 104 join condition.
//
// Nodes (ExpNode), in the expression's heap:
//   | op        | meaning                      | fields                 | rendering              |
//   |-----------|------------------------------|------------------------|------------------------|
//   | 10        | NOT                          | child                  | NOT child              |
//   | 18 .. 25  | AND OR = != > < <= >=        | left, right            | ( left op right )      |
//   | 27        | list comma                   | left, right            | left , right           |
//   | 34 .. 37  | + - * /                      | left, right            | ( left op right )      |
//   | 39, 40    | ascending, descending        | child                  | child [DESC]           |
//   | 100       | column                       | file name, column      | the column             |
//   | 101       | variable                     | variable reference     | host variable, kind P  |
//   | 102, 103  | string, numeric constant     | text, length           | quoted / as it is      |
// Operator codes are the SQL token numbers of the text builder; 41 is no operator here (a
// concatenation is evaluated by the kernel instead).
//
// The builder's state (SqlThreadState::expr): the current heap (created with block size 128),
// the kind, the operand stack (64 nodes) and the variable table (64 keys with a tree each).
//
// Failures throw: QGRC_INVALIDEXP (an unknown operator, a missing or unknown node while
// rendering, a column that the statement does not hold), QGRC_FAIL (the stack or the variable
// table exhausted, an operator without its operands), QGRC_NOCONNECT (the file has no
// connection), the status of a failed open.
#pragma once

#include <stdint.h>

struct DbApi;
struct SmartMemHeap;

enum : int32_t { EXP_ORDER = 11, EXP_WHERE = 17, EXP_JOIN = 104 };
enum : int32_t {
    EXP_NOT = 10, EXP_AND = 18, EXP_OR = 19, EXP_EQ = 20, EXP_NE = 21, EXP_GT = 22, EXP_LT = 23,
    EXP_LE = 24, EXP_GE = 25, EXP_LIST = 27, EXP_ADD = 34, EXP_SUB = 35, EXP_MUL = 36,
    EXP_DIV = 37, EXP_ASC = 39, EXP_DESC = 40, EXP_COL = 100, EXP_VAR = 101, EXP_STR = 102,
    EXP_NUM = 103,
};
inline constexpr int kExpStackSize = 64;
inline constexpr int kExpVarTabSize = 64;

struct ExpNode {
    int32_t op;
    union {
        struct {
            ExpNode* left;
            ExpNode* right;  // null for the one-operand codes
        } kids;
        struct {
            const char* fileName;
            int16_t column;
        } col;
        struct {
            int32_t ref;
        } var;
        struct {
            const char* text;
            int16_t length;
        } constant;
    };
};

struct ExpCb {
    int32_t kind;
    SmartMemHeap* heap;  // holds the block and every node
    ExpNode* root;
};

struct ExpBuilder {
    SmartMemHeap* heap;
    int32_t kind;
    ExpNode* stack[kExpStackSize];
    int32_t count;
    struct {
        int32_t key;
        ExpNode* node;
    } vars[kExpVarTabSize];
    int32_t nVars;
};

void init_qgexpr();
// Starts an expression of `kind` (the heap purged or made, stack and table emptied).
void qgExpCbInit(int32_t kind);
// Abandons it: the heap is deleted.
void qgExpCbQuit();
// Pushes a column of the function's file `fileIndex` (opening its SQL side when needed; the
// current file is the same again afterwards, a throw included).
void qgExpCol(int fileIndex, int16_t column);
// Pushes a constant: a string for types 1 and 12, else a number; the text is copied.
void qgExpConst(int type, const char* text, int length);
// Pushes the tree stored under `key`, else a variable node for it.
void qgExpVar(int32_t key);
// Pops the top operand into the variable table under `key` (replacing an entry of that key).
void qgExpStore(int32_t key);
void qgExpOp(int32_t op);
// Finishes the expression on the current file and attaches it to the file's statement (the same
// expression again changes nothing). A failure outside any frame is reported as its kernel
// error.
void qgExpCbTerm();

void qgExpCbFree(ExpCb** cb);
int32_t qgExpCbStmType(const ExpCb* cb);
// 1 when equal: the same block, or the same kind and equal trees (variables by reference).
int qgExpCbCmp(const ExpCb* a, const ExpCb* b);
// Renders `root` on the connection's statement being built: the text pass writes it through the
// connection's text slots; the bind pass binds its variables in the same order.
void qgExpEval(const ExpNode* root, DbApi* hDB);
void qgExpProc(DbApi* hDB, const ExpNode* node);
