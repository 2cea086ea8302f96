// The SQL layer's trace: indented lines in the thread's trace file under area 12
// ("sqlFileInterface"), and a stack of the traced operations that are running, so that nested
// calls are indented and exception frames restore the nesting after a throw.
//
// Per thread: the stack (entries of the operation's name and its tick at entry), its depth (the
// index of the next free entry: 4 after ZemoTraceInit, so the first lines are already indented),
// its capacity (1,024 entries at start) and its growth step (512 entries).
//
// Every line goes to the thread's trace with code 0 after the layer's own test: a line is written
// when the thread's level for area 12 is at least n, the depth limited to 1..15. Its form: n
// characters ("=" for ZemoTrace, ">" for an entry, "<" for an exit), a blank, the formatted text
// and one line end (none is added when the text ends with one).
//
// Levels: an operation traces its entry at level 14 or more (ZemoTraceEntry, which pushes) and its
// exit when it returns normally (ZemoTraceExit, which pops whenever the entry pushed; its "<" line
// and, under area 12 level 15, the elapsed ticks "%" PRId64 "\n" are written at level 15 or more).
// After a throw the frame's saved depth pops the rest (zemo_xcpt.h). Lines of ZemoTrace state the
// level their caller writes them at (zemoTraceAt).
#pragma once

#include <stdint.h>

#include <exception>

// Allocates the stack (1,024 cleared entries), depth 4. A failed allocation leaves the trace
// without a stack: nothing is pushed then.
void ZemoTraceInit();
// Frees the stack.
void ZemoTraceFree();

void ZemoTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// ZemoTrace when the thread's area-12 level is at least `level`.
void zemoTraceAt(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The entry line, then pushes (`format`, tick) and adds 1 to the depth; a full stack grows by the
// growth step first (when it cannot, nothing is pushed). Answers whether it pushed.
bool ZemoTraceEntry(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Pops (not below 0), then the exit line and the elapsed line at level 15 or more.
void ZemoTraceExit(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The exit line alone, without a pop (an operation whose entry line was not pushed).
void zemoTraceExitLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The tick source of the entries: 0, so elapsed lines read 0.
int64_t ZemoTraceTicks();

// The thread's area-12 level, the stack's depth and capacity.
int zemoTraceLevel();
int zemoTraceDepth();
void zemoTraceSetDepth(int depth);
int zemoTraceCapacity();

// One traced operation: the entry at level 14 or more, the exit when the scope ends normally (not
// while an exception leaves it: the frame restores the depth).
class ZemoTraceScope {
public:
    explicit ZemoTraceScope(const char* name)
        : name_(name), pushed_(zemoTraceLevel() >= 14 && ZemoTraceEntry("%s", name)),
          exceptions_(pushed_ ? std::uncaught_exceptions() : 0) {}
    ~ZemoTraceScope() {
        if (pushed_ && std::uncaught_exceptions() == exceptions_) ZemoTraceExit("%s", name_);
    }
    ZemoTraceScope(const ZemoTraceScope&) = delete;
    ZemoTraceScope& operator=(const ZemoTraceScope&) = delete;

private:
    const char* name_;
    bool pushed_;
    int exceptions_;
};
