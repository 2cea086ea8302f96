// The generated-SQL layer's view of the loader (kernel/sql/qggen.h): the record stream of the
// current function's chains, the storage references of generated positions, the loaded
// function's files, its name and the level stack. Bound once per process, by the first load or
// generation that needs it; entries already installed (a test's) are kept.
#pragma once

#include <stdint.h>

void specBindSqlGen();
// The generated SQL of the function just loaded (its name and generation stamps): 0, or the
// layer's status.
int specLoadSql(const char* name, int32_t gendate, int32_t gentime);
