// The crash layer links libunwind for its stack text; the program's own exceptions must still
// be unwound by the compiler's runtime, which needs no file descriptor.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/crash/crash.h"

namespace {

struct Thrown {
    int depth;
};

[[gnu::noinline]] void throwFrom(int depth) {
    if (depth == 0) throw Thrown{depth};
    throwFrom(depth - 1);
    asm volatile("");  // keeps the recursion a real call
}

// The unwinder the program's throws reach: the compiler runtime's (a sanitizer runtime may stand
// in front of it and hand on), never libunwind's.
TEST(CrashLayer, ThrowsUnwindThroughTheCompilerRuntime) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&_Unwind_RaiseException), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_EQ(strstr(info.dli_fname, "libunwind"), nullptr) << info.dli_fname;
}

void* throwInLoop(void* counter) {
    auto* caught = static_cast<std::atomic<int>*>(counter);
    for (int i = 0; i < 200; ++i) {
        try {
            throwFrom(6);
        } catch (const Thrown&) {
            ++*caught;
        }
    }
    return nullptr;
}

TEST(CrashLayer, ThrowsAreCaughtWithNoDescriptorLeft) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        // Plain threads: nothing here may need a descriptor of its own (a sanitizer's checks of
        // polymorphic objects do).
        std::atomic<int> caught{0};
        pthread_t threads[4];
        for (pthread_t& thread : threads) {
            if (pthread_create(&thread, nullptr, throwInLoop, &caught) != 0) _exit(5);
        }
        for (pthread_t thread : threads) pthread_join(thread, nullptr);
        _exit(caught == 800 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
