// The SQL layer's trace (zemo_trace.h).
#include "kernel/sql/zemo_trace.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kernel/sql/sql_state.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// The depth is also the trace level a line needs, so at the starting depth a level below 4 writes
// nothing.
constexpr int kInitialDepth = 4;
// Counted in records, not bytes, as is the growth step.
constexpr int kInitialCapacity = 1024;
constexpr int kGrowthStep = 512;
constexpr int kMaxIndent = 15;
constexpr int kLineMax = 1024;
constexpr int kElapsedCode = TR_AREA_SQL * 16 + 15;

// Clamps the depth to 1 to 15: depth 0 gives 1, depth 20 gives 15. Callers rely on the upper bound
// to fit the prefix buffer.
int indent() {
    const int depth = sqlState().traceDepth;
    return depth < 1 ? 1 : (depth > kMaxIndent ? kMaxIndent : depth);
}

// One line of `n` `mark` characters, a blank and the text, ending once.
void writeLine(char mark, int n, const char* format, va_list args) {
    char text[kLineMax];
    vsnprintf(text, sizeof text, format, args);
    // Room for 15 marks, the blank and the terminator.
    char prefix[kMaxIndent + 2];
    memset(prefix, mark, size_t(n));
    prefix[n] = ' ';
    prefix[n + 1] = '\0';
    const size_t length = strlen(text);
    // Text cut at 1023 characters loses its line end, so the end is judged on the result and not
    // on the format.
    const bool ended = length > 0 && text[length - 1] == '\n';
    trace(0, "%s%s%s", prefix, text, ended ? "" : "\n");
}

// Deeper calls need a higher level; because the indent stops at 15, level 15 shows lines at any
// depth.
bool lineWanted(int* n) {
    *n = indent();
    return zemoTraceLevel() >= *n;
}

// Keeps the pointer and not the text, so the name must outlive the record. On false the depth has
// not changed.
bool push(const char* name) {
    SqlThreadState& s = sqlState();
    if (!s.traceStack) return false;
    // Grows one record early: at depth 1023 of 1024 the stack becomes 1536 records.
    if (s.traceDepth >= s.traceCapacity - 1) {
        const size_t bytes = size_t(s.traceCapacity + s.traceGrowth) * sizeof(ZemoTraceRec);
        auto* grown = static_cast<ZemoTraceRec*>(zemoMemory().realloc(s.traceStack, bytes));
        // A failed realloc leaves the old block valid and still in the state, so earlier records
        // survive.
        if (!grown) return false;
        memset(grown + s.traceCapacity, 0, size_t(s.traceGrowth) * sizeof(ZemoTraceRec));
        s.traceStack = grown;
        s.traceCapacity += s.traceGrowth;
    }
    if (s.traceDepth < 0) s.traceDepth = 0;
    s.traceStack[s.traceDepth] = ZemoTraceRec{name, ZemoTraceTicks()};
    ++s.traceDepth;
    return true;
}

}  // namespace

// Does not throw when the allocation fails: the capacity is then 0 and push answers false, but
// lines are still written.
void ZemoTraceInit() {
    SqlThreadState& s = sqlState();
    if (!s.traceStack) {
        const size_t bytes = size_t(kInitialCapacity) * sizeof(ZemoTraceRec);
        s.traceStack = static_cast<ZemoTraceRec*>(zemoMemory().alloc(bytes));
        if (s.traceStack) memset(s.traceStack, 0, bytes);
    }
    s.traceCapacity = s.traceStack ? kInitialCapacity : 0;
    s.traceGrowth = kGrowthStep;
    s.traceDepth = kInitialDepth;
}

void ZemoTraceFree() {
    SqlThreadState& s = sqlState();
    if (s.traceStack) zemoMemory().free(s.traceStack);
    s.traceStack = nullptr;
    s.traceCapacity = 0;
}

void ZemoTrace(const char* format, ...) {
    int n;
    if (!lineWanted(&n)) return;
    va_list args;
    va_start(args, format);
    writeLine('=', n, format, args);
    va_end(args);
}

// Both gates must pass: at depth 4 a call with level 2 still needs trace level 4.
void zemoTraceAt(int level, const char* format, ...) {
    int n;
    if (zemoTraceLevel() < level || !lineWanted(&n)) return;
    va_list args;
    va_start(args, format);
    writeLine('=', n, format, args);
    va_end(args);
}

// Pushes even when no line is written, so that ZemoTraceExit finds its record at any level. After
// false there is no record, and a ZemoTraceExit would take off the enclosing call's.
bool ZemoTraceEntry(const char* format, ...) {
    int n;
    if (lineWanted(&n)) {
        va_list args;
        va_start(args, format);
        writeLine('>', n, format, args);
        va_end(args);
    }
    return push(format);
}

// Pops before the level check, which keeps the depth balanced when nothing is written and gives
// the exit line the indent of its entry line, written before the push.
void ZemoTraceExit(const char* format, ...) {
    SqlThreadState& s = sqlState();
    int64_t tick = 0;
    if (s.traceDepth > 0) {
        --s.traceDepth;
        if (s.traceStack && s.traceDepth < s.traceCapacity) tick = s.traceStack[s.traceDepth].tick;
    }
    int n;
    if (zemoTraceLevel() < 15 || !lineWanted(&n)) return;
    va_list args;
    va_start(args, format);
    writeLine('<', n, format, args);
    va_end(args);
    trace(kElapsedCode, "%" PRId64 "\n", ZemoTraceTicks() - tick);
}

// Writes the exit line alone: the depth and the stack stay as they are, and no elapsed time
// follows.
void zemoTraceExitLine(const char* format, ...) {
    int n;
    if (zemoTraceLevel() < 15 || !lineWanted(&n)) return;
    va_list args;
    va_start(args, format);
    writeLine('<', n, format, args);
    va_end(args);
}

int64_t ZemoTraceTicks() { return 0; }

int zemoTraceLevel() { return TrLevels()[TR_AREA_SQL]; }
int zemoTraceDepth() { return sqlState().traceDepth; }
void zemoTraceSetDepth(int depth) { sqlState().traceDepth = depth; }
int zemoTraceCapacity() { return sqlState().traceCapacity; }
