// A small host for the bridge's start-up tests: one JVM (or one failed attempt) per process.
//
//   jvm_scenario <command> [key=value ...]
//
// The settings are the configuration the getters answer from (full key names); number and flag
// keys not given take the kernel's defaults, unless the setting "numbers=unknown" makes the
// number getter answer -1 for every key, as a host that knows none of them does. The trace
// callback prints "[code] line" on stdout.
// Commands (each prints "name: value" lines on stdout):
//   init            init_javaEnv, then the result, the paths the search found and the texts
//   retry           init, then one more call that needs the environment (a new attempt)
//   release         init, then release_javaEnv (prints whether the thread is still known)
//   property NAME   init, then System.getProperty(NAME) through the test fixture
//   print TEXT      init, then the fixture prints TEXT to System.out and System.err
//   parse           init, then Integer.parseInt("1234") and the JVM's own list of its options
//   segv            installs a SIGSEGV handler first, then runs a loop of Java null-pointer
//                   exceptions, then raises SIGSEGV (the handler exits with status 99)
// The program ends with _exit: the JVM is never torn down.
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>

#include "jvmbridge/java_base.h"
#include "jvmbridge/jvmbridge.h"

namespace {

std::map<std::string, std::string> gSettings;

// Defaults of the kernel's key registry for the keys the bridge reads as numbers and flags.
const std::map<std::string, int> kNumberDefaults = {
    {"kalvo.virtualMachine.java.extended.memStart", 32},
    {"kalvo.virtualMachine.java.extended.memMax", 512},
    {"kalvo.virtualMachine.java.extended.gcIncremental", 0},
    {"kalvo.virtualMachine.java.extended.checkJNI", 0},
    {"kalvo.virtualMachine.java.extended.reduceSignals", 1},
};

const char* getText(const char* key) {
    auto found = gSettings.find(key);
    return found == gSettings.end() ? nullptr : found->second.c_str();
}

int32_t getNumber(const char* key) {
    if (gSettings.count("numbers") && gSettings["numbers"] == "unknown") return -1;
    auto found = gSettings.find(key);
    if (found != gSettings.end()) return int32_t(atoi(found->second.c_str()));
    auto fallback = kNumberDefaults.find(key);
    return fallback == kNumberDefaults.end() ? -1 : fallback->second;
}

int traceLine(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    printf("[%d] ", code);
    const int n = vprintf(format, args);
    va_end(args);
    fflush(stdout);
    return n;
}

void show(const char* name, const std::string& value) {
    printf("%s: %s\n", name, value.c_str());
    fflush(stdout);
}

int initialise() {
    const int result = init_javaEnv(getText, getNumber, getNumber, traceLine);
    show("init", std::to_string(result));
    show("lib", CJavaBase::szJVMRuntimeLib);
    show("home", CJavaBase::szJavaHome);
    show("message", getExceptionMessage());
    show("error-1", getJNIErrorMessage(-1));
    show("stdout-file", CJavaBase::jvmStdOut);
    return result;
}

jclass fixtureClass() {
    jclass fixture = nullptr;
    if (setJavaClass("bridgetest/Fixture", &fixture) != 0) {
        show("fixture", getExceptionMessage());
        _exit(3);
    }
    return fixture;
}

// Integer.parseInt("1234"), then the JVM's input arguments as java.util.List's text.
void parseAndListOptions() {
    jclass integer = nullptr, factory = nullptr, runtime = nullptr, object = nullptr;
    jmethodID parse = nullptr, bean = nullptr, arguments = nullptr, text = nullptr;
    if (setJavaClass("java/lang/Integer", &integer) != 0 ||
        setMethodId(&parse, &integer, "parseInt", "(Ljava/lang/String;)I", 1) != 0 ||
        setJavaClass("java/lang/management/ManagementFactory", &factory) != 0 ||
        setMethodId(&bean, &factory, "getRuntimeMXBean",
                    "()Ljava/lang/management/RuntimeMXBean;", 1) != 0 ||
        setJavaClass("java/lang/management/RuntimeMXBean", &runtime) != 0 ||
        setMethodId(&arguments, &runtime, "getInputArguments", "()Ljava/util/List;", 0) != 0 ||
        setJavaClass("java/lang/Object", &object) != 0 ||
        setMethodId(&text, &object, "toString", "()Ljava/lang/String;", 0) != 0) {
        show("parse", getExceptionMessage());
        return;
    }
    jstring digits = toJavaString("1234");
    show("parse", std::to_string(callJavaIntMethod(reinterpret_cast<jobject*>(&integer), &parse,
                                                   1, digits)));
    jobject mxBean = callJavaObjectMethod(reinterpret_cast<jobject*>(&factory), &bean, 1);
    jobject list = callJavaObjectMethod(&mxBean, &arguments, 0);
    jobject listText = callJavaObjectMethod(&list, &text, 0);
    char buffer[8192];
    show("options", fromJavaString(buffer, sizeof buffer, static_cast<jstring>(listText)) >= 0
                        ? buffer
                        : "(failed)");
    for (jobject local : {jobject(digits), mxBean, list, listText}) deleteJavaLocal(local);
}

void onSegv(int) {
    static const char text[] = "host handler\n";
    (void)!write(1, text, sizeof text - 1);
    _exit(99);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    int first = 2;
    std::string operand;
    if (command == "property" || command == "print") {
        if (argc < 3) return 2;
        operand = argv[2];
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        const char* equals = strchr(argv[i], '=');
        if (equals) gSettings[std::string(argv[i], size_t(equals - argv[i]))] = equals + 1;
    }

    if (command == "segv") {
        struct sigaction action {};
        action.sa_handler = onSegv;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, nullptr);
    }
    if (initialise() != 0 && command != "retry" && command != "release") {
        fflush(stdout);
        _exit(1);
    }
    if (command == "retry") {
        jclass object = nullptr;
        show("retry", std::to_string(setJavaClass("java/lang/Object", &object)));
        show("message", getExceptionMessage());
    } else if (command == "release") {
        release_javaEnv();
        show("known", CJavaBase::IsKnownThread(javaThreadId()) ? "yes" : "no");
    } else if (command == "property" || command == "print") {
        jclass fixture = fixtureClass();
        jmethodID method = nullptr;
        const bool property = command == "property";
        setMethodId(&method, &fixture, property ? "property" : "print",
                    property ? "(Ljava/lang/String;)Ljava/lang/String;" : "(Ljava/lang/String;)V",
                    1);
        jstring argument = toJavaString(operand.c_str());
        if (property) {
            jstring value = static_cast<jstring>(
                callJavaObjectMethod(reinterpret_cast<jobject*>(&fixture), &method, 1, argument));
            char text[4096];
            show("property", fromJavaString(text, sizeof text, value) >= 0 ? text : "(failed)");
        } else {
            callJavaVoidMethod(reinterpret_cast<jobject*>(&fixture), &method, 1, argument);
            show("printed", exceptionPending() ? getExceptionMessage() : "yes");
        }
    } else if (command == "parse") {
        parseAndListOptions();
    } else if (command == "segv") {
        jclass fixture = fixtureClass();
        jmethodID loop = nullptr;
        setMethodId(&loop, &fixture, "nullPointerLoop", "(I)I", 1);
        show("caught", std::to_string(callJavaIntMethod(reinterpret_cast<jobject*>(&fixture),
                                                        &loop, 1, jint(20000))));
        raise(SIGSEGV);  // a fault outside Java reaches the host's handler through HotSpot's
    }
    fflush(stdout);
    _exit(0);
}
