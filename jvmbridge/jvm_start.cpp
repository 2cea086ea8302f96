// Finding libjvm.so, building the JVM options, creating the JVM and redirecting its output.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "jvmbridge/java_base.h"
#include "jvmbridge/jvm_platform.h"
#include "platform/dirs/dirs.h"

namespace {

constexpr size_t kPathTextMax = 255;  // the static path texts hold 256 bytes
constexpr size_t kMaxJvmOptions = 32;
constexpr size_t kJarFolderMax = 2041;

// The library's entry points, kept with the handle once JNI_CreateJavaVM has run: its threads
// may live in the library, so it is never unloaded after that.
typedef jint (*CreateJavaVMFn)(JavaVM**, void**, void*);
typedef jint (*GetDefaultJavaVMInitArgsFn)(void*);
CreateJavaVMFn gCreateJavaVM = nullptr;
GetDefaultJavaVMInitArgsFn gGetDefaultArgs = nullptr;

// The configuration's own defaults for the output files name a Windows drive; they count as
// unset so that the state-directory fallback applies.
const char* const kUnmappedStdout = "c:\\KALVOjvm.out";
const char* const kUnmappedStderr = "c:\\KALVOjvm.err";

bool fileOpensForReading(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void storePaths(const std::string& home, const std::string& library) {
    snprintf(CJavaBase::szJavaHome, sizeof CJavaBase::szJavaHome, "%s", home.c_str());
    snprintf(CJavaBase::szJVMRuntimeLib, sizeof CJavaBase::szJVMRuntimeLib, "%s",
             library.c_str());
}

// Probes a candidate home for the client, then the server library (and, when asked, the
// "/../_jvm" folder beside it). A path that would not fit the 255-character texts is no hit:
// cut, it would name another file.
bool probeJvmHome(const std::string& home, bool withSideFolder) {
    std::vector<std::string> homes{home};
    if (withSideFolder) homes.push_back(home + "/../_jvm");
    for (const std::string& candidate : homes) {
        for (const char* sub : {"/lib/client/libjvm.so", "/lib/server/libjvm.so"}) {
            const std::string library = candidate + sub;
            if (library.size() > kPathTextMax) continue;
            if (!fileOpensForReading(library)) continue;
            storePaths(candidate, library);
            return true;
        }
    }
    return false;
}

std::string textOrEmpty(JavaStringGetter getString, const char* key) {
    const char* value = getString ? getString(key) : nullptr;
    return value ? std::string(value) : std::string();
}

// A memory key with the range and default the configuration registers for it.
struct MemoryKey {
    const char* key;
    int32_t low, high, fallback;
};
constexpr MemoryKey kMemStart{"kalvo.virtualMachine.java.extended.memStart", 30, 512, 32};
constexpr MemoryKey kMemMax{"kalvo.virtualMachine.java.extended.memMax", 50, 2048, 512};

// The megabytes a memory key gives: the host's answer when it lies in the key's range, else the
// key's default. A host that does not know the key answers -1; formatted as it stands, that
// would be an option HotSpot refuses ("-Xms-1M"), and Java would never start.
int32_t memorySetting(JavaNumberGetter getLong, const MemoryKey& setting) {
    const int32_t value = getLong ? getLong(setting.key) : -1;
    if (value >= setting.low && value <= setting.high) return value;
    javaTrace(kJavaTraceInfo, "%s is %d, outside %d to %d: %dM is used\n", setting.key,
              int(value), int(setting.low), int(setting.high), int(setting.fallback));
    return setting.fallback;
}

std::string joinPath(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + ":" + second;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Library search

void CJavaBase::getJVMRuntimeLib() {
    szJVMRuntimeLib[0] = 0;
    szJavaHome[0] = 0;
    const std::string jreHome = configText("kalvo.virtualMachine.java.jre.home");
    if (!jreHome.empty() && probeJvmHome(jreHome, false)) return;
    const std::string javaHome = configText("kalvo.virtualMachine.java.home");
    if (!javaHome.empty() &&
        (probeJvmHome(javaHome + "/jre", false) || probeJvmHome(javaHome, false)))
        return;
    const std::string publicHome = configText("kalvo.virtualMachine.vm.public.home");
    if (!publicHome.empty() && probeJvmHome(publicHome, true)) return;
    std::string runtimeLib, registeredHome;
    if (jvmplatform::readRegisteredJvm(runtimeLib, registeredHome))
        storePaths(registeredHome, runtimeLib);  // taken as stored, unchecked
}

// ---------------------------------------------------------------------------------------------
// Options

std::string collectJarClassPath(const std::string& folder) {
    if (folder.size() > kJarFolderMax) return "";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return "";
    std::vector<std::string> jars;
    while (dirent* entry = readdir(dir)) {
        const size_t length = strlen(entry->d_name);
        if (length > 4 && strcmp(entry->d_name + length - 4, ".jar") == 0)
            jars.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(jars.begin(), jars.end());  // byte-wise: the listing's own order is arbitrary
    std::string list;
    for (const std::string& jar : jars) list = joinPath(list, folder + "/" + jar);
    return list;
}

std::list<std::string> splitFreeOptions(const std::string& text) {
    std::list<std::string> pieces;
    size_t start = text.find_first_not_of(' ');
    while (start != std::string::npos && start < text.size()) {
        const size_t cut = text.find(" -", start);
        std::string piece = text.substr(start, cut == std::string::npos ? cut : cut - start);
        piece.erase(piece.find_last_not_of(' ') + 1);
        if (!piece.empty()) pieces.push_back(piece);
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    return pieces;
}

int buildJvmOptions(JavaStringGetter getString, JavaNumberGetter getLong, JavaFlagGetter getInt,
                    const char* javaHome, std::list<std::string>& options, std::string& error) {
    options.clear();
    const std::string publicHome = textOrEmpty(getString, "kalvo.virtualMachine.vm.public.home");
    const std::string jarFolder = publicHome + "/javalib";
    // An empty class path element would mean the working directory; never hand one over.
    std::string classPath = joinPath(
        collectJarClassPath(jarFolder),
        textOrEmpty(getString, "kalvo.virtualMachine.java.classpath.additional"));
    if (classPath.empty()) classPath = jarFolder;
    options.push_back("-Djava.class.path=" + classPath);
    // An empty library path would let System.loadLibrary load from the working directory.
    if (!publicHome.empty()) options.push_back("-Djava.library.path=" + publicHome);
    if (javaHome && *javaHome) options.push_back(std::string("-Djava.home=") + javaHome);

    const int memStart = memorySetting(getLong, kMemStart);
    const int memMax = memorySetting(getLong, kMemMax);
    if (memStart > memMax) {
        // HotSpot ends the whole process on this; refuse it before creation.
        javaTrace(kJavaTraceInfo, "Initial heap -Xms%dM is above the maximum -Xmx%dM\n",
                  memStart, memMax);
        error = "Could not initialize the Java Virtual Machine.";
        return -202;
    }
    options.push_back("-Xms" + std::to_string(memStart) + "M");
    options.push_back("-Xmx" + std::to_string(memMax) + "M");
    auto flag = [&](const char* key) { return getInt ? getInt(key) : 0; };
    if (flag("kalvo.virtualMachine.java.extended.gcIncremental")) options.push_back("-Xincgc");
    if (flag("kalvo.virtualMachine.java.extended.checkJNI")) options.push_back("-Xcheck:jni");
    // The host's signal thread owns SIGINT, SIGTERM and SIGHUP: without -Xrs HotSpot would
    // take them, and its shutdown on one would end the host.
    if (!flag("kalvo.virtualMachine.java.extended.reduceSignals"))
        javaTrace(kJavaTraceInfo, "reduceSignals is off; -Xrs is passed all the same\n");
    options.push_back("-Xrs");

    const std::list<std::string> free =
        splitFreeOptions(textOrEmpty(getString, "kalvo.virtualMachine.java.options"));
    if (options.size() + free.size() > kMaxJvmOptions) {
        error = "Too many JNI Options";
        return -202;
    }
    options.insert(options.end(), free.begin(), free.end());
    return 0;
}

void CJavaBase::setLogFileName(char* target, const char* pattern, uint32_t id, int maxLength) {
    int n = 0;
    for (const char* p = pattern; *p && n < maxLength;) {
        if (p[0] == '%' && (p[1] == 'p' || p[1] == 'P') && maxLength - n > 16) {
            n += snprintf(target + n, size_t(maxLength - n) + 1, "%lx", (unsigned long)id);
            p += 2;
        } else {
            target[n++] = *p++;
        }
    }
    target[n] = 0;
}

void CJavaBase::setOutputFileNames() {
    const uint32_t tid = javaThreadId();
    struct Stream {
        const char* key;
        const char* unmapped;
        const char* suffix;
        char* target;
    };
    const Stream streams[] = {
        {"kalvo.virtualMachine.java.stdout", kUnmappedStdout, "out", jvmStdOut},
        {"kalvo.virtualMachine.java.stderr", kUnmappedStderr, "err", jvmStdErr},
    };
    for (const Stream& stream : streams) {
        stream.target[0] = 0;
        const std::string pattern = configText(stream.key);
        if (!pattern.empty() && pattern != stream.unmapped) {
            setLogFileName(stream.target, pattern.c_str(), tid, int(kPathTextMax));
            continue;
        }
        const std::string state = platform::dirs::stateDir();
        if (state.empty()) continue;
        const int n = snprintf(stream.target, kPathTextMax + 1, "%s/kalvojvm-%lx.%s",
                               state.c_str(), (unsigned long)tid, stream.suffix);
        if (n < 0 || size_t(n) > kPathTextMax) stream.target[0] = 0;  // cut: another file
    }
}

// ---------------------------------------------------------------------------------------------
// Creation

int CJavaBase::init_win32jvm() {
    if (jvm) return 0;
    try {
        std::list<std::string> options;
        std::string error;
        if (buildJvmOptions(getString, getLong, getInt, szJavaHome, options, error) != 0) {
            exceptionMessage = error;
            return -202;
        }
        setOutputFileNames();
        return createJvm(options);
    } catch (const std::bad_alloc&) {
        return -210;
    }
}

int CJavaBase::createJvm(const std::list<std::string>& options) {
    if (!jvmDll) {
        void* library = jvmplatform::loadLibrary(szJVMRuntimeLib);
        if (!library) {
            exceptionMessage = std::string("Could not load the Java Virtual Machine DLL : ") +
                               szJVMRuntimeLib;
            return -202;
        }
        auto create = reinterpret_cast<CreateJavaVMFn>(
            jvmplatform::findSymbol(library, "JNI_CreateJavaVM"));
        auto defaults = reinterpret_cast<GetDefaultJavaVMInitArgsFn>(
            jvmplatform::findSymbol(library, "JNI_GetDefaultJavaVMInitArgs"));
        if (!create || !defaults) {
            exceptionMessage =
                !create ? "Could not find the JNI_CreateJavaVM function in the Virtual Machine. "
                        : "Could not find the JNI_GetDefaultJavaVMInitArgs function in the JVM.";
            jvmplatform::freeLibrary(library);
            return -202;
        }
        jvmDll = library;
        gCreateJavaVM = create;
        gGetDefaultArgs = defaults;
    }

    std::vector<JavaVMOption> jniOptions;
    for (const std::string& option : options)
        jniOptions.push_back(JavaVMOption{const_cast<char*>(option.c_str()), nullptr});
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_6;
    if (gGetDefaultArgs(&args) < 0) args.version = JNI_VERSION_1_4;
    args.nOptions = jint(jniOptions.size());
    args.options = jniOptions.data();
    args.ignoreUnrecognized = JNI_TRUE;

    JavaVM* createdVm = nullptr;
    void* createdEnv = nullptr;
    const jint result = gCreateJavaVM(&createdVm, &createdEnv, &args);
    if (result != JNI_OK || !createdVm || !createdEnv) {
        // The library stays loaded: a later attempt calls JNI_CreateJavaVM again.
        javaTrace(kJavaTraceInfo, "JNI_CreateJavaVM gave %d\n", int(result));
        exceptionMessage = "Could not initialize the Java Virtual Machine.";
        return -202;
    }
    jvm = createdVm;
    env = static_cast<JNIEnv*>(createdEnv);
    resolveBaseClasses();  // the redirection's exception capture needs them
    ensureCharset();

    // A failed redirection leaves the stream on the process's own output: HotSpot never
    // creates a second JVM in a process, so tearing this one down would leave Java dead.
    struct Stream {
        int number;
        const char* file;
        const char* label;
    };
    for (const Stream& stream : {Stream{1, jvmStdOut, " jvm out log file "},
                                 Stream{2, jvmStdErr, " jvm err log file "}}) {
        if (redirectSystemOutput(stream.number, stream.file)) continue;
        exceptionMessage += stream.label;
        exceptionMessage += stream.file;
        javaTrace(kJavaTraceInfo, "%s\n", exceptionMessage.c_str());
    }
    return 0;
}

int CJavaBase::redirectSystemOutput(int stream, const char* fileName) {
    const std::string name = stream == 1 ? "System.out" : "System.err";
    JNIEnv* e = env;
    if (!e) return 0;
    // One step: `ok` is false when Java threw (captured with the context) or gave null.
    auto step = [&](bool gotValue, const std::string& context, const std::string& nullText) {
        if (handleJavaException(context) != 0) return false;
        if (gotValue) return true;
        exceptionMessage = nullText;
        return false;
    };
    auto same = [&](const char* text) { return std::string(text) + name; };

    jstring path = e->NewStringUTF(fileName ? fileName : "");
    if (!step(path, same("Could not create a string for redirect of "),
              same("Could not create a string for path of ")))
        return 0;
    int ok = 0;
    jclass fileClass = nullptr, printClass = nullptr, systemClass = nullptr;
    jobject fileStream = nullptr, printStream = nullptr;
    do {
        fileClass = e->FindClass("java/io/FileOutputStream");
        const std::string noFileClass =
            same("Could not find the FileOutputStream class for redirect of ");
        if (!step(fileClass, noFileClass, noFileClass)) break;
        jmethodID fileCtor = e->GetMethodID(fileClass, "<init>", "(Ljava/lang/String;)V");
        const std::string noFileCtor =
            same("Could not find the FileOutputStream constructor for redirect of ");
        if (!step(fileCtor, noFileCtor, noFileCtor)) break;
        fileStream = e->NewObject(fileClass, fileCtor, path);
        const std::string noFileStream = same("Could not create a FileOutputStream for redirect of ");
        if (!step(fileStream, noFileStream, noFileStream)) break;
        printClass = e->FindClass("java/io/PrintStream");
        if (!step(printClass, "Could not find the PrintStream class",
                  "Could not find the PrintStream class."))
            break;
        jmethodID printCtor = e->GetMethodID(printClass, "<init>", "(Ljava/io/OutputStream;)V");
        const std::string noPrintCtor =
            same("Could not find the PrintStream constructor for redirect of ");
        if (!step(printCtor, noPrintCtor, noPrintCtor)) break;
        printStream = e->NewObject(printClass, printCtor, fileStream);
        const std::string noPrintStream = same("Could not create a PrintStream for redirect of ");
        if (!step(printStream, noPrintStream, noPrintStream)) break;
        systemClass = e->FindClass("java/lang/System");
        const std::string noSystem = same("Could not find the System class for redirect of ");
        if (!step(systemClass, noSystem, noSystem)) break;
        jmethodID setter = e->GetStaticMethodID(systemClass, stream == 1 ? "setOut" : "setErr",
                                                "(Ljava/io/PrintStream;)V");
        const std::string noSetter = same("Could not find the set method for redirect of ");
        if (!step(setter, noSetter, noSetter)) break;
        e->CallStaticVoidMethod(systemClass, setter, printStream);
        if (!step(true, same("Could not call the set method for redirect of "), "")) break;
        ok = 1;
    } while (false);
    for (jobject local : {static_cast<jobject>(path), static_cast<jobject>(fileClass),
                          static_cast<jobject>(printClass), static_cast<jobject>(systemClass),
                          fileStream, printStream})
        if (local) e->DeleteLocalRef(local);
    return ok;
}

void CJavaBase::release_win32jvm() {
    std::lock_guard<std::recursive_mutex> lock(s_BaseMapLock);
    // DestroyJavaVM waits for every other attached thread to end: never while one holds an
    // object. libjvm stays loaded (its threads may still be in it).
    for (const auto& entry : s_BaseMap)
        if (entry.first != javaThreadId()) return;
    if (jvm) {
        jvm->DestroyJavaVM();
        jvm = nullptr;
        env = nullptr;
    }
    valid = false;
}
