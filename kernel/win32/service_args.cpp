// The service argument block, its parser and the usage text.
#include <stdio.h>
#include <string.h>

#include "kernel/win32/win32.h"

// One block shared by the parser, the getters below and the service commands. Each parse replaces
// it whole, so values left by an earlier parse or state report do not carry over.
ServiceArgs gServiceArgs;

namespace {

// Longer option values are shortened without an error: 300 characters are stored as the first 255.
constexpr size_t kMaxText = 255;

std::string cut(const char* text) {
    std::string s(text);
    if (s.size() > kMaxText) s.resize(kMaxText);
    return s;
}

// On a match, value points into arg just past the prefix, so nothing is copied and "-name:" yields
// an empty string. Without a match, value is left alone.
bool takeOption(const char* arg, const char* prefix, const char** value) {
    const size_t n = strlen(prefix);
    if (strncmp(arg, prefix, n) != 0) return false;
    *value = arg + n;
    return true;
}

// Each entry prints as one line, an empty entry as a blank one. Adjacent literals without a comma
// join, which keeps the first install example on a single line. The parser also takes -register
// and -scm, which are not listed here.
const char* const kUsageLines[] = {
    "Commands:",
    "-install - Install the service with name, description, displayname",
    "-remove  - Removes the named service",
    "-status  - Displays the status of the named service",
    "-start   - Starts the named service",
    "-stop    - Stops the named service",
    "-debug   - Run in command line mode with named config file",
    "",
    "Options:",
    "-name:<name>               - specifies the name of the service",
    "-displayName:<dispname>    - specifies the display name of the service",
    "-configFile:<path to file> - specifies the config file to use when installing service",
    "                             OR debug",
    "-dumpconfig                - specifies that config parsing log should be dumped (then",
    "                             exit immediately) [debug mode only]",
    "-mode:<mode>               - specifies the mode of the service on installation;",
    "                             auto | manual",
    "-description:<description> - specifies the description of the service on",
    "                             installation",
    "",
    "Examples:",
    "Install a service called Live with a display name and a configuration file:",
    "Kalvohost -install -name:Live \"-displayName:Live VM\" "
    "-configFile:/etc/kalvo/live.properties",
    "Start the service called Live:",
    "Kalvohost -start -name:Live",
    "Install the service with the default name, configured under the installation directory:",
    "Kalvohost -install -configFile:/opt/kalvo/etc/kalvohost.properties",
};

}  // namespace

void printUsage() {
    printf("%s\n", "9.50.14 (9.50.14.0) PR");
    printf("%s {command} {options}\n", "Kalvohost");
    for (const char* line : kUsageLines) printf("%s\n", line);
    fflush(stdout);
}

// Stores the options first and judges the command last. Success returns 0 and sets *command; an
// error code leaves *command untouched, but the options already read stay stored.
int parseServiceArgs(int argc, char** argv, int* command) {
    // The reset precedes the argument check, so a call without a command still leaves defaults
    // behind.
    gServiceArgs = ServiceArgs();
    if (argc < 2 || !argv) return ARGS_BAD_COMMAND;
    bool displaySet = false, nameGiven = false, configSet = false, modeSet = false,
         descriptionSet = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if (!arg) continue;
        if (takeOption(arg, "-name:", &value)) {
            // A later -name replaces an earlier one, unlike the config path, mode and description,
            // where the first value wins.
            gServiceArgs.serviceName = cut(value);
            // The name doubles as display name only while none is set: "-name:X -name:Y" ends with
            // name Y and display name X.
            if (!displaySet) {
                gServiceArgs.displayName = gServiceArgs.serviceName;
                displaySet = true;
            }
            nameGiven = true;
        } else if (takeOption(arg, "-displayName:", &value)) {
            // Without -name the first display name wins, so A then B gives A. Once a name was
            // seen, each later -displayName overwrites, so X, A, B gives B.
            if (!displaySet || nameGiven) {
                gServiceArgs.displayName = cut(value);
                displaySet = true;
            }
        } else if (takeOption(arg, "-configFile:", &value)) {
            if (!configSet) gServiceArgs.configPath = cut(value);
            configSet = true;
        } else if (takeOption(arg, "-mode:", &value)) {
            if (!modeSet) gServiceArgs.mode = cut(value);
            modeSet = true;
        } else if (takeOption(arg, "-description:", &value)) {
            if (!descriptionSet) gServiceArgs.description = cut(value);
            descriptionSet = true;
        } else if (takeOption(arg, "-dumpconfig", &value)) {
            gServiceArgs.dumpConfig = 1;
        }
    }
    static const struct {
        const char* word;
        int code;
    } kCommands[] = {
        {"-install", CMD_INSTALL}, {"-start", CMD_START}, {"-stop", CMD_STOP},
        {"-register", CMD_REGISTER}, {"-remove", CMD_REMOVE}, {"-debug", CMD_DEBUG},
        {"-status", CMD_STATUS}, {"-scm", CMD_SCM},
    };
    for (const auto& c : kCommands) {
        // Only argv[1] can be the command, compared whole and with case, so "-Start" is refused.
        if (!argv[1] || strcmp(argv[1], c.word) != 0) continue;
        // Checked after the whole scan, so -configFile may follow the command.
        if (c.code == CMD_INSTALL && !configSet) return ARGS_INSTALL_WITHOUT_CONFIG;
        if (c.code == CMD_SCM && !configSet) return ARGS_SCM_WITHOUT_CONFIG;
        *command = c.code;
        return 0;
    }
    return ARGS_BAD_COMMAND;
}

// These pointers refer into gServiceArgs: copy the text if it must outlive the next parse.
const char* getConfigPath() { return gServiceArgs.configPath.c_str(); }
const char* getServiceName() { return gServiceArgs.serviceName.c_str(); }
const char* getDisplayName() { return gServiceArgs.displayName.c_str(); }
