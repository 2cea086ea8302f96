// kalvohost: loads the properties file named by -configFile:<path> (or VM_CONFIG_PATH) and
// prints the configuration's load log.
#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/config/config.h"

int main(int argc, char** argv) {
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "-configFile:", 12) == 0) path = argv[i] + 12;
    }
    if (loadConfig(path) < 0) {
        fprintf(stderr, "kalvohost: the configuration cannot be loaded\n");
        return 1;
    }
    std::string log(size_t(getConfigLog(nullptr)), '\0');
    getConfigLog(log.data());
    fputs(log.c_str(), stdout);
    return 0;
}
