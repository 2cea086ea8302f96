// config_probe [-load[:path]] query...
// Loads the configuration (a path, or VM_CONFIG_PATH when none is given) and prints one line per
// query: "value:KEY", "env:NAME" (getEnvConfigValue), "log" (the load log) or "dump" (the
// configuration dump). A null answer
// prints "(null)".
#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/config/config.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* answer = nullptr;
        if (arg == "-load") {
            printf("load=%d\n", loadConfig(nullptr));
            continue;
        }
        if (arg.starts_with("-load:")) {
            printf("load=%d\n", loadConfig(arg.c_str() + 6));
            continue;
        }
        if (arg == "log") {
            std::string log(size_t(getConfigLog(nullptr)), '\0');
            getConfigLog(log.data());
            fputs(log.c_str(), stdout);
            continue;
        }
        if (arg == "dump") {
            dumpConfig();
            continue;
        }
        if (arg.starts_with("value:")) {
            answer = getConfigValue(arg.c_str() + 6);
        } else if (arg.starts_with("env:")) {
            answer = getEnvConfigValue(arg.c_str() + 4);
        } else {
            fprintf(stderr, "config_probe: unknown query %s\n", arg.c_str());
            return 2;
        }
        printf("%s\n", answer ? answer : "(null)");
    }
    return 0;
}
