// Per-thread trace and the checked allocator.
//
// trace(code, format, ...) writes one formatted line to the calling thread's trace file when the
// thread's level for the code's area reaches the code's level; code = area * 16 + level.
// It never fails its caller and returns the number of characters added (0 when nothing was
// written). The allocators wrap the C library's heap functions; they take the caller's source
// file and line as their last two arguments.
#pragma once

#include <stdarg.h>
#include <stddef.h>

int trace(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vtrace(int code, const char* format, va_list args);

void xinit();
void* xmalloc(size_t size, const char* file, int line);
void* xcalloc(size_t count, size_t size, const char* file, int line);
void* xrealloc(void* pointer, size_t size, const char* file, int line);
void xfree(void* pointer, const char* file, int line);
char* xstrdup(const char* text, const char* file, int line);
int xcheck_chain(void* block, const char* label, const char* file, int line);
