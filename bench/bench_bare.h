// The least session a benchmark of screen, telnet or hint output runs in: an empty configuration
// in a private run directory, the thread's trace off, and the global structure set up.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench/bench_util.h"
#include "kernel/config/config.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/traceutil/traceutil.h"

namespace kalvo::bench {

// Returns the run directory (see makeRunDirectory); ends the program when the configuration
// cannot be written.
inline std::string startBareSession(const char* tag) {
    const std::string dir = makeRunDirectory(tag);
    const std::string properties = dir + "/kalvo.properties";
    FILE* f = fopen(properties.c_str(), "w");
    if (!f) {
        perror(properties.c_str());
        exit(1);
    }
    fclose(f);
    loadConfig(properties.c_str());
    TrThreadInit();
    TrReset();
    TrConfig(0);
    initGlobalStructure();
    return dir;
}

}  // namespace kalvo::bench
