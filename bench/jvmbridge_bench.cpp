// The cost of a bridge call against direct JNI: a trivial static int method called with
// callJavaIntMethod (a look-up and an environment fetch under the process-wide lock per call) and
// with a thread-cached JNIEnv, from 1, 8 and 50 threads. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "jvmbridge/java_base.h"
#include "jvmbridge/jvmbridge.h"

namespace {

std::map<std::string, std::string> gSettings;

const char* getText(const char* key) {
    auto found = gSettings.find(key);
    return found == gSettings.end() ? nullptr : found->second.c_str();
}
int32_t getNumber(const char* key) {
    if (!strcmp(key, "kalvo.virtualMachine.java.extended.memStart")) return 32;
    if (!strcmp(key, "kalvo.virtualMachine.java.extended.memMax")) return 256;
    return -1;
}
int32_t getFlag(const char* key) { return !strcmp(key, "kalvo.virtualMachine.java.extended.reduceSignals"); }

void BM_BridgeCall(benchmark::State& state) {
    init_javaEnv(getText, getNumber, getFlag, nullptr);
    jclass fixture = nullptr;
    jmethodID answer = nullptr;
    setJavaClass("bridgetest/Fixture", &fixture);
    setMethodId(&answer, &fixture, "answer", "()I", 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(callJavaIntMethod(reinterpret_cast<jobject*>(&fixture), &answer, 1));
    release_javaEnv();
}

void BM_DirectJni(benchmark::State& state) {
    void* attached = nullptr;
    CJavaBase::jvm->AttachCurrentThread(&attached, nullptr);
    JNIEnv* env = static_cast<JNIEnv*>(attached);
    jclass fixture = env->FindClass("bridgetest/Fixture");
    jmethodID answer = env->GetStaticMethodID(fixture, "answer", "()I");
    for (auto _ : state) benchmark::DoNotOptimize(env->CallStaticIntMethod(fixture, answer));
    env->DeleteLocalRef(fixture);
    CJavaBase::jvm->DetachCurrentThread();
}

BENCHMARK(BM_BridgeCall)->Threads(1)->Threads(8)->Threads(50)->UseRealTime();
BENCHMARK(BM_DirectJni)->Threads(1)->Threads(8)->Threads(50)->UseRealTime();

// Remembers each run's time per call so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> timePerCall;  // "BM_x/real_time/threads:N" -> ns
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) timePerCall[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string home = std::filesystem::temp_directory_path() / ("kalvo-jvmbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home + "/javalib");
    std::filesystem::copy_file(KALVO_BRIDGETEST_JAR, home + "/javalib/bridgetest.jar",
                               std::filesystem::copy_options::overwrite_existing);
    gSettings = {{"kalvo.virtualMachine.java.home", KALVO_JDK_HOME},
                 {"kalvo.virtualMachine.vm.public.home", home},
                 {"kalvo.virtualMachine.java.stdout", home + "/jvm.out"},
                 {"kalvo.virtualMachine.java.stderr", home + "/jvm.err"}};
    int created = -1;
    std::thread([&] {  // the JVM is created off the main thread, as the java launcher does
        created = init_javaEnv(getText, getNumber, getFlag, nullptr);
        release_javaEnv();
    }).join();
    if (created != 0) {
        fprintf(stderr, "no JVM: %d\n", created);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int threads : {1, 8, 50}) {
        const std::string suffix = "/real_time/threads:" + std::to_string(threads);
        const double bridge = reporter.timePerCall["BM_BridgeCall" + suffix];
        const double direct = reporter.timePerCall["BM_DirectJni" + suffix];
        if (bridge > 0 && direct > 0)
            printf("threads %2d: bridge %.1f ns, direct JNI %.1f ns, ratio %.1f\n", threads, bridge,
                   direct, bridge / direct);
    }
    std::filesystem::remove_all(home);
    fflush(stdout);
    _exit(0);  // the JVM is never torn down
}
