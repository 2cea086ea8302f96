// Interim trace: writes nothing yet. The trace files come with the trace library proper.
#include "kernel/traceutil/traceutil.h"

#include <stdlib.h>
#include <string.h>

// Hands trace calls to vtrace, which ignores them and answers 0 for no characters added, and
// passes allocations straight to the C heap without using the caller's file and line.
int trace(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vtrace(code, format, args);
    va_end(args);
    return n;
}

int vtrace(int, const char*, va_list) { return 0; }

void xinit() {}
void* xmalloc(size_t size, const char*, int) { return malloc(size); }
void* xcalloc(size_t count, size_t size, const char*, int) { return calloc(count, size); }
void* xrealloc(void* pointer, size_t size, const char*, int) { return realloc(pointer, size); }
// Blocks carry no header of their own, so this also takes pointers that came directly from malloc
// or strdup.
void xfree(void* pointer, const char*, int) { free(pointer); }
char* xstrdup(const char* text, const char*, int) { return strdup(text); }
int xcheck_chain(void*, const char*, const char*, int) { return 0; }
