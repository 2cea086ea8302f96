// A repository record held with the file layer's record lock while its holder lives, on a file
// handle of its own: a read through the level's FCB would give the lock up, and the level's files
// are left alone. Regeneration of a function (FUNCTDEF) and of a task (TSKDEF) hold their
// definition's record this way, so that two sessions cannot generate the same chains at once.
#pragma once

#include <string>

#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fsi.h"

class RecordHold {
public:
    // `entry`: the file's kernel-file entry (key length, name length, the name, NUL); `fileName`:
    // the name the lock wait shows.
    RecordHold(const unsigned char* entry, const char* fileName);
    ~RecordHold();
    RecordHold(const RecordHold&) = delete;
    RecordHold& operator=(const RecordHold&) = delete;

    // Takes the lock of the record with `key` (the file's full key), waiting (ERRLockWait) while
    // another session holds it; each wait traces "<who>: <file> '<key>' locked by another
    // session, waiting" at `traceLevel`. 1 held, 0 no record to hold, -1 the wait was
    // interrupted. *waited (when given) tells whether another session held it first.
    int acquire(const std::string& key, int traceLevel, const char* who, bool* waited = nullptr);

private:
    rcb file_{};
    std::string fileName_;
};
