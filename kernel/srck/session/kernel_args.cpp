// The session command line.
#include "kernel/srck/session/kernel_args.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kernel/config/config.h"
#include "kernel/srck/context/login_standins.h"
#include "kernel/srck/session/session_thread.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/zmbus.h"

namespace {

// Turns a session thread's argument vector into that thread's KernelArgs. krnlParseArgs clears the
// record, then takes the positional form or walks the switches, classing each element with
// krnlSwitchCode and asking valuesTaken how far to step. Configuration files are loaded during the
// walk, while the bus is connected after it, once name and port are both known. Whatever the parse
// leaves over is published through the thread's GlobalStructure. Where the session cannot go on,
// endSession throws, so nothing after that call runs.
constexpr int kTrace = TR_AREA_MISC * 16 + 1;
// One past the last SwitchCode, so it cannot clash with a real switch.
constexpr int kUnknownSwitch = 15;
constexpr uint32_t kBadQueueEvent = 0xC0000103u;
constexpr int kMaxPort = 65535;

// The order is fixed: the first eight values are the positions of their letters in kLetters, which
// krnlSwitchCode returns directly. A new letter switch has to be added to both at the same place.
enum SwitchCode : int {
    SW_U = 0, SW_X, SW_Q, SW_S, SW_P, SW_V, SW_C, SW_D,
    SW_USER, SW_XFERIN, SW_QUE, SW_SESSION, SW_PORT, SW_CONFIG, SW_DUMPCONFIG,
};

// The "/" switches: the prefix in capitals and in small letters, and the shortest argument.
struct SlashSwitch {
    const char* upper;
    const char* lower;
    // One more than the prefix where a value must follow: "/QUE:" has 5 characters, so 6 are
    // needed and arg[5] exists when it is read. "/DUMPCONFIG" has no value, so its 11 is the
    // prefix itself.
    size_t minLength;
    int code;
};
constexpr SlashSwitch kSlashSwitches[] = {
    {"/USER:", "/user:", 7, SW_USER},          {"/XFERIN:", "/xferin:", 9, SW_XFERIN},
    {"/QUE:", "/que:", 6, SW_QUE},             {"/SESSION:", "/session:", 10, SW_SESSION},
    {"/PORT:", "/port:", 7, SW_PORT},          {"/CONFIG:", "/config:", 9, SW_CONFIG},
    {"/DUMPCONFIG", "/dumpconfig", 11, SW_DUMPCONFIG},
};

// Elements a switch consumes after itself.
int valuesTaken(int code) {
    // "-u" takes operator and co/div from the next two elements. "/USER:" carries the operator in
    // itself and takes only the co/div. Unknown arguments count as taking nothing, so the element
    // after them is examined by itself.
    switch (code) {
        case SW_U: return 2;
        case SW_Q: case SW_S: case SW_P: case SW_C: case SW_USER: return 1;
        default: return 0;
    }
}

// What a client's own command line may set.
bool acceptedFromClient(int code) {
    return code == SW_U || code == SW_X || code == SW_USER || code == SW_XFERIN;
}

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void setOperator(KernelArgs& args, const char* text) {
    // snprintf cuts a long id to the buffer and still ends it with a NUL. operatorId then points
    // into the same KernelArgs, so a plain copy of the record would still point at the original's
    // text.
    snprintf(args.operatorIdText, sizeof args.operatorIdText, "%s", text);
    args.operatorId = args.operatorIdText;
}

void setCoDiv(KernelArgs& args, const char* text) {
    for (size_t i = 0; i < 3; ++i) {
        // strnlen stops at the terminator, so a short text is not read past its end: "b" gives "b"
        // and two blanks, and a null text gives three blanks.
        const bool inText = text && strnlen(text, 3) > i;
        args.coDivText[i] = inText ? text[i] : ' ';
    }
    args.coDivText[3] = '\0';
    args.coDiv = args.coDivText;
}

int portValue(const char* text) {
    long value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Checking after each digit keeps value from overflowing however long the text is. "70000"
        // passes the limit at its fifth digit and gives 0, while "7000x" stops at the x and gives
        // 7000.
        if (value > kMaxPort) return 0;
    }
    return p == text ? 0 : int(value);
}

[[noreturn]] void endSession(int code) {
    // Text printed just before, such as the banner or the usage, is flushed before the exit
    // begins.
    fflush(stdout);
    trace(kTrace, "krnlParseArgs: ending session, exit code %d\n", code);
    krnlClientExit(code);
    // Already ending: the thread-end exception still has to unwind this thread.
    throw ThreadEndException{code};
}

void checkQueueId(char queueId) {
    if (isAsciiAlnum(queueId)) return;
    evtReport(EVT_ERROR, kBadQueueEvent, 0);
    endSession(1);
}

void parsePositional(KernelArgs& args, int argc, char** argv, KernelArgsOrigin origin) {
    // The operator id is set before the queue test, so "QUEA" is the operator id as well as the
    // source of queue id A.
    setOperator(args, argv[1]);
    const char* first = argv[1];
    const bool queueForm =
        strlen(first) == 4 && (strncmp(first, "QUE", 3) == 0 || strncmp(first, "DXR", 3) == 0);
    // From a client "QUEA" is only an operator id: no queue id, no second positional argument and
    // no check that could end the session.
    if (queueForm && origin == KernelArgsOrigin::Server) {
        checkQueueId(first[3]);
        args.queueId = first[3];
        if (argc > 2) args.secondPositional = argv[2];
    }
    // This also runs for the queue form: with "QUEA fred" the second positional argument is the
    // whole "fred" and the co/div is "fre".
    if (argc > 2) setCoDiv(args, argv[2]);
}

}  // namespace

int krnlSwitchCode(const char* argument) {
    if (!argument) return kUnknownSwitch;
    const size_t length = strlen(argument);
    // Two-character "-" arguments are settled here and do not reach the table. "-uu" is longer,
    // goes on to the table, matches no prefix there and ends as unknown.
    if (length == 2 && argument[0] == '-') {
        static const char kLetters[] = "uxqspvcd";
        const char* at = strchr(kLetters, argument[1]);
        return at && *at ? int(at - kLetters) : kUnknownSwitch;
    }
    for (const SlashSwitch& s : kSlashSwitches) {
        const size_t n = strlen(s.upper);
        if (length < s.minLength) continue;
        // Only the prefix is compared, so "/DUMPCONFIGX" still counts as "/DUMPCONFIG". Mixed case
        // such as "/User:a" matches neither spelling.
        if (strncmp(argument, s.upper, n) == 0 || strncmp(argument, s.lower, n) == 0) return s.code;
    }
    return kUnknownSwitch;
}

void krnlUsage() {
    fputs("Usage:\n zan /USER:<OperatorID> <CoDiv> /CONFIG:<config-file> /QUE:<QueueID> "
          "/XFERIN:<Xferin>\n",
          stdout);
    fflush(stdout);
}

void krnlVersionBanner() {
    printf("KAL-VO Kernel\n"
           "This program is part of the KAL-VO system.\n"
           "Use it only under the terms of its licence.\n"
           "\n"
           "Version %s, %s\n",
           kKernelVersionText, kKernelBuildStamp);
    fflush(stdout);
}

bool isPlainConfigName(const char* name) {
    // Refusing a leading dot rules out "." and "..", and "/" is not among the accepted characters,
    // so a plain name stays inside the folder it is joined to.
    if (!name || !name[0] || name[0] == '.') return false;
    for (const char* p = name; *p; ++p) {
        if (!isAsciiAlnum(*p) && *p != '_' && *p != '-' && *p != '.') return false;
    }
    return true;
}

int krnlLoadConfig(const char* name) {
    // The name is recorded before any check, so configFile holds it even when nothing gets loaded;
    // a null name clears it.
    threadContext().kernelArgs.configFile = name;
    if (!name) return 0;
    std::string upper(name);
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    // The search runs on the capitals copy, so "Config.Properties" counts as a path even without a
    // "/". "prod" does not, and becomes <home>/config/prod.properties.
    const bool isPath = strchr(name, '/') || (upper.find(".PROPERTIES") != std::string::npos &&
                                              upper.find("CONFIG") != std::string::npos);
    std::string path;
    if (isPath) {
        path = name;
    } else {
        // The home comes from the configuration in force now, so a file loaded by an earlier
        // switch can change where a later plain name is looked for.
        const char* home = getConfigString("kalvo.virtualMachine.vm.public.home");
        if (!isPlainConfigName(name) || !home || !home[0]) {
            trace(kTrace, "krnlLoadConfig: '%s' names no file in the home's config folder\n", name);
            return 0;
        }
        path = std::string(home) + "/config/" + name + ".properties";
    }
    // Readability is tested before reloadConfig, so an unreadable file leaves the current settings
    // in place.
    if (access(path.c_str(), R_OK) != 0) {
        trace(kTrace, "krnlLoadConfig: cannot read %s (errno %d): configuration unchanged\n",
              path.c_str(), errno);
        return 0;
    }
    trace(kTrace, "krnlLoadConfig: loading %s\n", path.c_str());
    reloadConfig(path.c_str());
    return 1;
}

KernelArgs& krnlParseArgs(int argc, char** argv, KernelArgsOrigin origin) {
    ThreadContext& tc = threadContext();
    KernelArgs& args = tc.kernelArgs;
    // Starts from an empty record, so nothing from an earlier parse on this thread survives.
    args = KernelArgs{};
    args.programName = argc > 0 && argv ? argv[0] : nullptr;
    int leftCount = 0;
    char** leftVector = nullptr;
    if (argc >= 2 && argv[1]) {
        // The first argument alone chooses the form. In the switch form a later bare word such as
        // "fred" is an unknown switch, not a positional argument.
        if (argv[1][0] != '-' && argv[1][0] != '/') {
            parsePositional(args, argc, argv, origin);
            if (argc > 3) {
                leftCount = argc - 3;
                leftVector = argv + 3;
            }
        } else {
            // The default is the whole vector, program name included; only -x and /XFERIN: narrow
            // it below.
            leftCount = argc;
            leftVector = argv;
            for (int i = 1; i < argc; ++i) {
                char* arg = argv[i];
                const int code = krnlSwitchCode(arg);
                const int takes = valuesTaken(code);
                // This keeps argv[i + 1] and argv[i + 2] below within the vector. With "-d -u OP",
                // argc is 4 and -u stands at 2, so 2 + 2 reaches argc and the walk stops; the -d
                // already handled keeps its effect.
                if (i + takes >= argc) {
                    trace(kTrace, "krnlParseArgs: missing value for '%s'\n", arg);
                    break;
                }
                if (origin == KernelArgsOrigin::Client && !acceptedFromClient(code)) {
                    trace(kTrace, "krnlParseArgs: '%s' not accepted from the client\n", arg);
                    // The value is stepped over with its switch, so the "S1" of "-s S1" is not
                    // itself taken for a switch.
                    i += takes;
                    continue;
                }
                const char* next = takes ? argv[i + 1] : nullptr;
                // A break inside the switch statement leaves only that statement, so this flag
                // carries the end of the walk out to the loop.
                bool endOfSwitches = false;
                switch (code) {
                    case SW_U: setOperator(args, next); setCoDiv(args, argv[i + 2]); break;
                    case SW_USER: setOperator(args, arg + 6); setCoDiv(args, next); break;
                    case SW_X:
                        leftCount = argc - i - 1;
                        leftVector = argv + i + 1;
                        endOfSwitches = true;
                        break;
                    case SW_XFERIN:
                        // Source and target overlap, hence memmove, and the + 1 moves the
                        // terminator too. "/XFERIN:abc" becomes "abc" in the caller's string, and
                        // this element is the first one left.
                        memmove(arg, arg + 8, strlen(arg + 8) + 1);
                        leftCount = argc - i;
                        leftVector = argv + i;
                        endOfSwitches = true;
                        break;
                    case SW_Q: checkQueueId(next[0]); args.queueId = next[0]; break;
                    case SW_QUE: checkQueueId(arg[5]); args.queueId = arg[5]; break;
                    case SW_S: args.sessionName = next; break;
                    case SW_SESSION: args.sessionName = arg + 9; break;
                    case SW_P: args.busPort = portValue(next); break;
                    case SW_PORT: args.busPort = portValue(arg + 6); break;
                    // The result is not looked at: a configuration that could not be loaded does
                    // not stop the parse.
                    case SW_C: krnlLoadConfig(next); break;
                    case SW_CONFIG: krnlLoadConfig(arg + 8); break;
                    case SW_D:
                    case SW_DUMPCONFIG: args.dumpConfig = 1; break;
                    case SW_V:
                        krnlVersionBanner();
                        csRelease();
                        // There is no break because endSession does not return; control must not
                        // reach the default case.
                        endSession(0);
                    default:
                        printf("Unknown switch '%s'\n", arg);
                        krnlUsage();
                        csRelease();
                        endSession(-1);
                }
                if (endOfSwitches) break;
                i += takes;
            }
        }
        // Connecting after the walk makes the order of name and port switches irrelevant. Without
        // a port switch busPort is still 0 here.
        if (args.sessionName) {
            ZMBsetSessionName(args.sessionName);
            if (ZMBinit(args.busPort) != 0) {
                printf("ZMBinit failed\n");
                csRelease();
                endSession(-1);
            }
        }
    }
    // Both fields are written on each completed parse, as 0 and null when nothing is left, so
    // values from before do not linger.
    if (GlobalStructure* gs = tc.pGS) {
        gs->argCount = leftCount;
        gs->argVector = leftVector;
    }
    return args;
}
