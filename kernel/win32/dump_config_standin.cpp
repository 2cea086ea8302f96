// Writes the configuration's load log until the configuration library brings its own dump.
#include <stdio.h>

#include <string>

#include "kernel/config/config.h"

void dumpConfig() {
    std::string log(size_t(getConfigLog(nullptr)), '\0');
    if (log.empty()) {
        fputs("Error: could not acquire configManager instance\n", stdout);
        return;
    }
    getConfigLog(log.data());
    fputs(log.c_str(), stdout);
    fflush(stdout);
}
