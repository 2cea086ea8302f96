// libocishim.so over the scripted client library: what it exports, the kept version, the
// environment on old and new clients, a missing client and a missing client function. Each case
// loads its own copies of the shim and the client from a home of its own, so no load is shared.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <string>

#include "shims/ocishim.h"

namespace {

// Loads real copies of the shim and a scripted client and calls the shim's entries by name. load()
// puts both into a temporary directory and opens them; shim() looks up an entry to call, while
// control() looks up the client's own functions, which set its version or a result and clear its
// call log. Both handles must lead to one loaded client, so that calls() shows what the shim
// reached. The export test reads the library with nm and loads nothing.
std::set<std::string> definedExports(const std::string& library) {
    std::set<std::string> names;
    FILE* pipe = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t space = text.rfind(' ');
        names.insert(space == std::string::npos ? text : text.substr(space + 1));
    }
    pclose(pipe);
    return names;
}

// A home holding a copy of the shim and, when `client` is given, of it as libOCI.so.
class OciShimTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ocishim-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
    }
    void TearDown() override {
        // Either handle may be null: the export test never calls load(), and load(nullptr) opens
        // no client.
        if (client_) dlclose(client_);
        if (shim_) dlclose(shim_);
        EXPECT_EQ(system(("rm -rf '" + home_ + "'").c_str()), 0);
    }
    void load(const char* client) {
        ASSERT_EQ(system(("cp '" KALVO_BIN_ocishim "' '" + home_ + "/libocishim.so'").c_str()), 0);
        if (client) {
            ASSERT_EQ(system(("cp '" + std::string(client) + "' '" + home_ + "/libOCI.so'").c_str()), 0);
            // The client is opened before the shim, and so before zmOCI8LibInit can look for it.
            // The shim has to end up on this same copy, or the version and call log reached
            // through client_ would not be the ones it works with.
            client_ = dlopen((home_ + "/libOCI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(client_, nullptr) << dlerror();
        }
        shim_ = dlopen((home_ + "/libocishim.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(shim_, nullptr) << dlerror();
    }
    // F has to be the entry's real signature, as the cast checks nothing. Giving it as
    // decltype(&zmOCI8Break) takes the type from the header without linking the test against the
    // entry.
    template <class F>
    F shim(const char* name) {
        return reinterpret_cast<F>(dlsym(shim_, name));
    }
    template <class F>
    F control(const char* name) {
        return reinterpret_cast<F>(dlsym(client_, name));
    }
    std::string calls() { return control<const char* (*)()>("fakeOciCalls")(); }
    std::string home_;
    void* shim_ = nullptr;
    void* client_ = nullptr;
};

TEST_F(OciShimTest, ExportsExactlyItsEntries) {
    const std::set<std::string> names = {
        "zmOCI8LibInit", "zmOCI8GetVersion", "zmOCI8EnvCreate", "zmOCI8AttrGet", "zmOCI8AttrSet",
        "zmOCI8Logon", "zmOCI8Logoff", "zmOCI8ServerAttach", "zmOCI8ServerDetach",
        "zmOCI8SessionBegin", "zmOCI8SessionEnd", "zmOCI8ErrorGet", "zmOCI8HandleAlloc",
        "zmOCI8HandleFree", "zmOCI8DescriptorAlloc", "zmOCI8DescriptorFree",
        "zmOCI8StmtPrepare", "zmOCI8StmtPrepare2", "zmOCI8StmtRelease", "zmOCI8StmtExecute",
        "zmOCI8StmtFetch", "zmOCI8StmtFetch2", "zmOCI8BindByName", "zmOCI8DefineByPos",
        "zmOCI8Break", "zmOCI8Reset", "zmOCI8TransCommit", "zmOCI8TransRollback"};
    // A set swallows duplicates, so a name typed twice in place of another would leave 27 and be
    // caught here.
    ASSERT_EQ(names.size(), 28u);
    EXPECT_EQ(definedExports(KALVO_BIN_ocishim), names);
    // The client is opened at run time, never linked.
    FILE* pipe = popen("readelf -d '" KALVO_BIN_ocishim "'", "r");
    ASSERT_NE(pipe, nullptr);
    std::string needed;
    char line[512];
    while (fgets(line, sizeof line, pipe)) needed += line;
    pclose(pipe);
    EXPECT_EQ(needed.find("libOCI"), std::string::npos) << needed;
}

TEST_F(OciShimTest, KeepsTheClientVersion) {
    load(KALVO_BIN_fake_oci);
    control<void (*)(int, int)>("fakeOciVersion")(12, 2);
    EXPECT_EQ(shim<sword (*)()>("zmOCI8LibInit")(), 0);
    auto version = shim<sword (*)(sword*, sword*)>("zmOCI8GetVersion");
    // The result packs the version as major * 256 + minor: 12 * 256 + 2 is 3074, or 0x0C02. Either
    // output pointer may be null.
    EXPECT_EQ(version(nullptr, nullptr), 0x0C02);
    sword major = 0, minor = 0;
    EXPECT_EQ(version(&major, nullptr), 0x0C02);
    EXPECT_EQ(major, 12);
    EXPECT_EQ(version(nullptr, &minor), 0x0C02);
    EXPECT_EQ(minor, 2);
    // A second initialisation keeps the same numbers and loads nothing again.
    EXPECT_EQ(shim<sword (*)()>("zmOCI8LibInit")(), 0);
    EXPECT_EQ(version(nullptr, nullptr), 0x0C02);
}

TEST_F(OciShimTest, TheEnvironmentOfOldAndNewClients) {
    load(KALVO_BIN_fake_oci);
    auto setVersion = control<void (*)(int, int)>("fakeOciVersion");
    auto clear = control<void (*)()>("fakeOciClear");
    auto init = shim<sword (*)()>("zmOCI8LibInit");
    auto create = shim<decltype(&zmOCI8EnvCreate)>("zmOCI8EnvCreate");
    struct Case {
        int major, minor;
        const char* calls;
    };
    for (const Case& c : {Case{8, 0, "OCIInitialize mode=1\nOCIEnvInit mode=0 extra=0\n"},
                          Case{8, 1, "OCIEnvCreate mode=1 extra=0\n"},
                          Case{12, 2, "OCIEnvCreate mode=1 extra=0\n"}}) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        // The expected calls change from pass to pass, so each init() has to take up the version
        // set just before it. clear() comes after init(), so that the log compared below holds
        // only what create() called.
        setVersion(c.major, c.minor);
        ASSERT_EQ(init(), 0);
        clear();
        OCIEnv* env = nullptr;
        EXPECT_EQ(create(&env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        EXPECT_NE(env, nullptr);
        EXPECT_EQ(calls(), c.calls);
        clear();
        // With nowhere to store the handle, the entry must refuse before it reaches the client,
        // which the empty log shows.
        EXPECT_EQ(create(nullptr, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
                  OCI_INVALID_HANDLE);
        EXPECT_EQ(calls(), "");
        if (env) shim<decltype(&zmOCI8HandleFree)>("zmOCI8HandleFree")(env, OCI_HTYPE_ENV);
    }
    // A failing initialisation of an 8.0 client is passed through, without OCIEnvInit.
    setVersion(8, 0);
    ASSERT_EQ(init(), 0);
    clear();
    control<void (*)(const char*, int, int)>("fakeOciResult")("OCIInitialize", 1, -1);
    OCIEnv* env = nullptr;
    // The mode passed is 0x81, yet the log must show 1: the extra bit does not reach
    // OCIInitialize.
    EXPECT_EQ(create(&env, OCI_THREADED | 0x80, nullptr, nullptr, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(calls(), "OCIInitialize mode=1\n");
}

// In a fresh process: a client loaded before would be found again by its name.
TEST_F(OciShimTest, WithoutAClientNothingIsCalled) {
    // The threadsafe style runs the test binary anew for the child instead of only forking, so
    // libraries already loaded here are not carried over. Each check sets its own bit: an exit
    // code of 6 would mean that zmOCI8EnvCreate (2) and zmOCI8Break (4) both answered wrongly.
    // TearDown() is called by hand because _exit skips the fixture's own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            load(nullptr);
            int failures = 0;
            if (shim<sword (*)()>("zmOCI8LibInit")() != -1) failures |= 1;
            OCIEnv* env = nullptr;
            if (shim<decltype(&zmOCI8EnvCreate)>("zmOCI8EnvCreate")(
                    &env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr) != OCI_INVALID_HANDLE)
                failures |= 2;
            if (shim<decltype(&zmOCI8Break)>("zmOCI8Break")(nullptr, nullptr) != OCI_INVALID_HANDLE)
                failures |= 4;
            fprintf(stderr, "failures %d\n", failures);
            TearDown();
            _exit(failures);
        },
        ::testing::ExitedWithCode(0), "failures 0");
}

TEST_F(OciShimTest, AForwardWhoseFunctionIsMissingAnswersInvalidHandle) {
    load(KALVO_BIN_fake_oci_without_break);
    ASSERT_EQ(shim<sword (*)()>("zmOCI8LibInit")(), 0);
    control<void (*)()>("fakeOciClear")();
    int dummy = 0;
    // A non-null handle is passed, so the answer cannot be put down to a null one. The commit is
    // given nulls and still reaches the client: one missing function does not disable the others.
    EXPECT_EQ(shim<decltype(&zmOCI8Break)>("zmOCI8Break")(&dummy, nullptr), OCI_INVALID_HANDLE);
    EXPECT_EQ(shim<decltype(&zmOCI8TransCommit)>("zmOCI8TransCommit")(nullptr, nullptr, 0), 0);
    EXPECT_EQ(calls(), "OCITransCommit flags=0\n");
}

}  // namespace
