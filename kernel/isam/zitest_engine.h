// Test helpers: the start and stop sequence of the engine's shared layer (in the documented
// mutex order) and an internal catalog call, for the tests and their probe program.
#pragma once

#include <string>

#include "kernel/isam/isam.h"

namespace zitest {

// Starts the shared layer with `config` (the defaults when null). 0 or 137.
int startEngine(const ZISHMHDR* config = nullptr, bool serving = false);
// Stops it; removes the segments when this is the last process.
void stopEngine();
// Catalogues an existing file (empty: to be formatted with `keyLength` and `pageSize`; else its
// header gives them). The entry is open in this process; nullptr on failure (*error set).
ZICATALOG* catalogFile(const std::string& path, int keyLength = 10, int pageSize = 512,
                       int* error = nullptr);
// Lays out the two pages of a new file through ziPageNew and ziPageRelease. 0 or the error.
int formatFile(ZICATALOG* file);
// The event file's text ("" when none).
std::string events();

}  // namespace zitest
