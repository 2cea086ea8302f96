// Start-up of the JVM, each scenario in its own child process (a process gets one JVM, or one
// failed attempt): the library search over fake homes, the options a recording stub receives,
// and real OpenJDK start-ups with their failure paths.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using kalvo::test::ProgramResult;

// The scenario helper puts this prefix before each setting, so "java.home=/x" reaches the child as
// "kalvo.virtualMachine.java.home=/x". An argument that needs no prefix, such as
// "numbers=unknown", has to travel in `args` instead.
const std::string kKey = "kalvo.virtualMachine.";

// Shared ground of the start-up tests: they lay out fake homes under the temporary root, run the
// scenario program once per JVM attempt, and judge it by its printed "name: value" lines, its exit
// status and the record of the stub library.
class JvmStartTest : public kalvo::test::TempRootTest {
protected:
    // Runs the scenario with `settings` ("java.home=..." without the common key prefix).
    ProgramResult scenario(std::vector<std::string> args, const std::vector<std::string>& settings) {
        // Settings follow the command and its operand, because the program reads those by
        // position. It stores settings in a map, so when a key is given twice the later one wins.
        for (const std::string& setting : settings) args.push_back(kKey + setting);
        ProgramResult result = kalvo::test::runProgram(
            KALVO_BIN_jvm_scenario, args,
            {// LeakSanitizer's tracer does not survive a JVM in the process.
             {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"},
             {"STUB_JVM_RECORD", path("stub.record")},
             {"KALVO_HOME", std::nullopt}});
        // A JNI checker warning is a fault of the bridge.
        EXPECT_EQ(result.out.find("WARNING in native method"), std::string::npos) << result.out;
        // These are EXPECTs, so a warning fails the test while its own checks still run. The
        // checker speaks only where a test switches checkJNI on.
        EXPECT_EQ(result.err.find("WARNING in native method"), std::string::npos) << result.err;
        return result;
    }
    // A fake Java home holding an empty file at each of `libraries` (relative paths).
    std::string fakeHome(const std::string& name, const std::vector<std::string>& libraries) {
        // Made even when `libraries` is empty, so that a home without any library still exists as
        // a folder.
        fs::create_directories(path(name));
        for (const std::string& library : libraries) {
            fs::create_directories(fs::path(path(name + "/" + library)).parent_path());
            // An empty file is enough for the search, which only opens it for reading. The loader
            // then rejects it, so a fake home ends in a failed start that names the path chosen.
            makeFile(name + "/" + library, "");
        }
        return path(name);
    }
    // A home whose lib/server/libjvm.so is a copy of the recording stub `stub`.
    std::string stubHome(const char* stub) {
        // Only the server folder is made: the probe misses lib/client first and then hits the
        // stub. copy_file throws if the target exists, so a test can call this just once.
        fs::create_directories(path("stubjdk/lib/server"));
        fs::copy_file(stub, path("stubjdk/lib/server/libjvm.so"));
        return path("stubjdk");
    }
    // The value of the last "name: value" line of the output.
    static std::string line(const ProgramResult& result, const std::string& name) {
        // Tells a line that was never printed from one with an empty value: "lib: " gives "", no
        // such line gives "(missing)". Taking the last match matters for retry, which prints
        // "message" a second time after its second attempt.
        std::string value = "(missing)";
        for (const std::string& text : splitLines(result.out))
            if (text.rfind(name + ": ", 0) == 0) value = text.substr(name.size() + 2);
        return value;
    }
    // A final newline adds no empty entry: "a\nb\n" gives "a" and "b", and empty text gives no
    // lines. Blank lines in the middle are kept as empty strings.
    static std::vector<std::string> splitLines(const std::string& text) {
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            // Without a closing newline `end` is npos; the oversized length is then cut by substr
            // to the rest of the text, and the loop stops below.
            lines.push_back(text.substr(at, end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return lines;
    }
    // Entries of all attempts made by one child, in order, so that tests can count loads and
    // creations as well as compare the whole list.
    std::vector<std::string> recordLines() {
        return splitLines(kalvo::test::readFile(path("stub.record")));
    }
};

// ---- library search (fake homes: empty libjvm.so files, which do not load) ----

TEST_F(JvmStartTest, SearchTakesTheFirstHomeThatHoldsALibrary) {
    struct Case {
        const char* what;
        std::vector<std::string> settings;
        std::string home, lib;
    };
    const std::string both = fakeHome("both", {"lib/client/libjvm.so", "lib/server/libjvm.so"});
    // Holds a library in both places that java.home is searched for, so looking in the home before
    // its jre folder would give the wrong answer.
    const std::string jdk = fakeHome("jdk", {"jre/lib/server/libjvm.so", "lib/server/libjvm.so"});
    const std::string plain = fakeHome("plain", {"lib/server/libjvm.so"});
    // Left without a library, but it must exist: the system resolves "pub/kalvo/../_jvm" folder by
    // folder and would fail at a missing "kalvo". The search joins the text without tidying it, so
    // the expected home keeps the "/../".
    const std::string pub = fakeHome("pub/kalvo", {});
    fakeHome("pub/_jvm", {"lib/server/libjvm.so"});
    // The folder name alone is 240 characters and "/lib/server/libjvm.so" adds 21, so the path
    // passes 255 whatever the root is. The file does exist; only its length makes the search move
    // on to java.home.
    const std::string deep = fakeHome(std::string(240, 'd'), {"lib/server/libjvm.so"});
    const Case cases[] = {
        {"client before server", {"java.jre.home=" + both}, both, both + "/lib/client/libjvm.so"},
        {"java.home prefers its jre", {"java.home=" + jdk}, jdk + "/jre",
         jdk + "/jre/lib/server/libjvm.so"},
        {"java.home itself", {"java.home=" + plain}, plain, plain + "/lib/server/libjvm.so"},
        {"jre.home before java.home", {"java.jre.home=" + plain, "java.home=" + both}, plain,
         plain + "/lib/server/libjvm.so"},
        {"public home's _jvm folder", {"vm.public.home=" + pub}, pub + "/../_jvm",
         pub + "/../_jvm/lib/server/libjvm.so"},
        {"a path that does not fit is no hit", {"java.jre.home=" + deep, "java.home=" + plain},
         plain, plain + "/lib/server/libjvm.so"},
    };
    for (const Case& c : cases) {
        ProgramResult result = scenario({"init"}, c.settings);
        // For "init" the program exits with 1 as soon as the set-up fails.
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_EQ(line(result, "init"), "-1") << c.what;
        EXPECT_EQ(line(result, "home"), c.home) << c.what;
        EXPECT_EQ(line(result, "lib"), c.lib) << c.what;
        // The message quotes the path given to the loader, which shows that the search result was
        // really used and not just stored.
        EXPECT_EQ(line(result, "message"), "Could not load the Java Virtual Machine DLL : " + c.lib)
            << c.what;
    }
}

TEST_F(JvmStartTest, NothingFoundLeavesTheTextsEmpty) {
    // The folder does not exist, so the probes fail and the registry, the last source, has nothing
    // to offer. The empty path then makes loadLibrary give null, and the message ends right after
    // its colon.
    ProgramResult result = scenario({"init"}, {"java.home=" + path("nowhere")});
    EXPECT_EQ(line(result, "init"), "-1");
    EXPECT_EQ(line(result, "lib"), "");
    EXPECT_EQ(line(result, "home"), "");
    EXPECT_EQ(line(result, "message"), "Could not load the Java Virtual Machine DLL : ");
    EXPECT_EQ(line(result, "error-1"), "Unknown error");
}

TEST_F(JvmStartTest, RegistryValuesAreTakenAsStored) {
    namespace reg = platform::registry;
    const std::string installations = "SOFTWARE\\JavaSoft\\Java Runtime Environment";
    reg::Key key;
    ASSERT_EQ(reg::createKey(reg::Root::Machine, installations, &key), reg::Status::Ok);
    ASSERT_EQ(reg::setString(key, "CurrentVersion", "17"), reg::Status::Ok);
    ASSERT_EQ(reg::createKey(reg::Root::Machine, installations + "\\17", &key), reg::Status::Ok);
    ASSERT_EQ(reg::setString(key, "RuntimeLib", "/opt/none/lib/server/libjvm.so"), reg::Status::Ok);
    ASSERT_EQ(reg::setString(key, "JavaHome", "/opt/none"), reg::Status::Ok);
    // A java.home without a library makes the search fall through to the registry, which is
    // consulted only after the configured homes.
    ProgramResult result = scenario({"init"}, {"java.home=" + path("nowhere")});
    EXPECT_EQ(line(result, "lib"), "/opt/none/lib/server/libjvm.so");
    EXPECT_EQ(line(result, "home"), "/opt/none");
    EXPECT_EQ(line(result, "message"),
              "Could not load the Java Virtual Machine DLL : /opt/none/lib/server/libjvm.so");

    // A version that does not fit its 8-byte buffer reads as empty: the version key is then
    // the installations key itself, which holds no RuntimeLib.
    ASSERT_EQ(reg::createKey(reg::Root::Machine, installations, &key), reg::Status::Ok);
    // Nine characters against a capacity of eight. The "17" key written above still holds its
    // values, so the empty results below also show that the old version is not used.
    ASSERT_EQ(reg::setString(key, "CurrentVersion", "17.0.15+6"), reg::Status::Ok);
    result = scenario({"init"}, {});
    EXPECT_EQ(line(result, "lib"), "");
    EXPECT_EQ(line(result, "home"), "");
}

// ---- what the library receives (recording stub) ----

TEST_F(JvmStartTest, StubReceivesTheOptionsInOrder) {
    const std::string stub = stubHome(KALVO_BIN_jvm_stub);
    fs::create_directories(path("H/javalib"));
    // Only a.jar may reach the class path: the suffix test is case-sensitive, which drops B.JAR,
    // and looks at the last four characters, which drops x.jar.bak.
    for (const char* jar : {"a.jar", "B.JAR", "x.jar.bak"}) makeFile(std::string("H/javalib/") + jar, "");
    ProgramResult result = scenario({"init"}, {"java.jre.home=" + stub, "vm.public.home=" + path("H"),
                                               "java.classpath.additional=X",
                                               "java.options=-Dx=1   -Dy=2"});
    EXPECT_EQ(line(result, "init"), "-1");
    EXPECT_EQ(line(result, "message"), "Could not initialize the Java Virtual Machine.");
    // The whole list is compared because order counts: jars come before the additional class path,
    // and the free options come last. The three spaces between -Dx=1 and -Dy=2 leave no empty or
    // padded option, as the splitter cuts at " -" and trims each piece.
    EXPECT_EQ(recordLines(),
              (std::vector<std::string>{
                  "load", "defaults 0x00010006", "create 0x00010006", "ignore 1",
                  "option -Djava.class.path=" + path("H") + "/javalib/a.jar:X",
                  "option -Djava.library.path=" + path("H"), "option -Djava.home=" + stub,
                  "option -Xms32M", "option -Xmx512M", "option -Xrs", "option -Dx=1",
                  "option -Dy=2"}));
}

TEST_F(JvmStartTest, TooManyOptionsLoadsNothing) {
    const std::string stub = stubHome(KALVO_BIN_jvm_stub);
    std::string free;
    // Thirty free options join five fixed ones (class path, java.home, -Xms, -Xmx, -Xrs; no
    // library path, since no public home is set). That makes 35, above the limit of 32.
    for (int i = 0; i < 30; ++i) free += "-Dk" + std::to_string(i) + " ";
    ProgramResult result = scenario({"init"}, {"java.jre.home=" + stub, "java.options=" + free});
    EXPECT_EQ(line(result, "init"), "-1");
    EXPECT_EQ(line(result, "message"), "Too many JNI Options");
    // The options are built and counted before the library is opened, so the stub leaves no trace
    // at all.
    EXPECT_TRUE(recordLines().empty());
}

TEST_F(JvmStartTest, MissingEntryPointIsLoadedAgainNextTime) {
    const std::string stub = stubHome(KALVO_BIN_jvm_stub_nocreate);
    ProgramResult result = scenario({"retry"}, {"java.jre.home=" + stub});
    EXPECT_EQ(line(result, "init"), "-1");
    EXPECT_EQ(line(result, "retry"), "-204");
    EXPECT_EQ(line(result, "message"),
              "Could not find the JNI_CreateJavaVM function in the Virtual Machine. ");
    // The handle is kept only once both entry points are found. A miss frees the library, so the
    // second attempt has to load it anew.
    EXPECT_EQ(recordLines(), (std::vector<std::string>{"load", "load"}));
}

TEST_F(JvmStartTest, FailedCreationCallsTheLibraryAgain) {
    const std::string stub = stubHome(KALVO_BIN_jvm_stub);
    ProgramResult result = scenario({"retry"}, {"java.jre.home=" + stub});
    EXPECT_EQ(line(result, "retry"), "-204");
    std::vector<std::string> lines = recordLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "load"), 1);  // never unloaded
    // The kept entry point is called again on the second attempt, without another load.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "create 0x00010006"), 2);
}

TEST_F(JvmStartTest, ReleaseWithoutEnvironmentOnlyUnregisters) {
    const std::string stub = stubHome(KALVO_BIN_jvm_stub);
    // The program goes on after the failed set-up for this command, so release runs with no JVM to
    // destroy.
    ProgramResult result = scenario({"release"}, {"java.jre.home=" + stub});
    EXPECT_EQ(line(result, "known"), "no");
    std::vector<std::string> lines = recordLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "create 0x00010006"), 1);  // no new attempt
}

// ---- real OpenJDK ----

class RealJvmStartTest : public JvmStartTest {
protected:
    void SetUp() override {
        JvmStartTest::SetUp();
        fs::create_directories(path("home/javalib"));
        // The option builder collects jars from "javalib" under the public home; this is how the
        // JVM finds the fixture class.
        fs::copy_file(KALVO_BRIDGETEST_JAR, path("home/javalib/bridgetest.jar"));
    }
    // The real JDK, our test jar, the JNI checker, output files per thread; `more` overrides.
    std::vector<std::string> settings(const std::vector<std::string>& more = {}) {
        std::vector<std::string> all{std::string("java.home=") + KALVO_JDK_HOME,
                                     "vm.public.home=" + path("home"), "java.extended.checkJNI=1",
                                     "java.stdout=" + path("out/jvm-%p.out"),
                                     "java.stderr=" + path("out/jvm-%p.err")};
        // Appended last so that an entry in `more` replaces the default for the same key.
        all.insert(all.end(), more.begin(), more.end());
        // FileOutputStream creates a file but not its folder, so without this the redirection
        // would fail.
        fs::create_directories(path("out"));
        return all;
    }
    std::vector<std::string> filesIn(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
        // Directory order is unspecified. Sorted, the ".err" file of a pair comes before its
        // ".out" file, which the tests rely on when they index the result.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(RealJvmStartTest, ClassPathIsTheOneBuilt) {
    ProgramResult result = scenario({"property", "java.class.path"}, settings());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(line(result, "init"), "0");
    EXPECT_EQ(line(result, "property"), path("home/javalib/bridgetest.jar"));
}

TEST_F(RealJvmStartTest, OutputGoesToFilesNamedByThreadId) {
    ProgramResult result = scenario({"print", "hello"}, settings());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(line(result, "printed"), "yes");
    const std::vector<std::string> names = filesIn(path("out"));
    ASSERT_EQ(names.size(), 2u);
    // The creating thread is the child's main thread: its id is the child's pid.
    const std::string id = names[0].substr(4, names[0].size() - 8);
    EXPECT_EQ(names[0], "jvm-" + id + ".err");
    EXPECT_EQ(names[1], "jvm-" + id + ".out");
    // The id replaces "%p" in lower-case hexadecimal without a prefix.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(line(result, "stdout-file"), path("out/" + names[1]));
    // The fixture marks its text per stream, so swapped files would show up here.
    EXPECT_EQ(kalvo::test::readFile(path("out/" + names[1])), "out:hello\n");
    EXPECT_EQ(kalvo::test::readFile(path("out/" + names[0])), "err:hello\n");
}

TEST_F(RealJvmStartTest, ConfigurationDefaultsFallBackToTheStateDirectory) {
    ProgramResult result = scenario({"print", "fallback"},
                                    settings({"java.stdout=c:\\KALVOjvm.out",
                                              "java.stderr=c:\\KALVOjvm.err"}));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // Other files may lie in the state directory, so only names with the fallback's own prefix are
    // counted.
    std::vector<std::string> names;
    for (const std::string& name : filesIn(path("state")))
        if (name.rfind("kalvojvm-", 0) == 0) names.push_back(name);
    ASSERT_EQ(names.size(), 2u);
    // Both names must carry the same thread id: swapping the last three letters of
    // "kalvojvm-1a2b.err" has to give "kalvojvm-1a2b.out".
    EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 3) + "out");
    EXPECT_EQ(kalvo::test::readFile(path("state/" + names[1])), "out:fallback\n");
    EXPECT_EQ(kalvo::test::readFile(path("state/" + names[0])), "err:fallback\n");
}

TEST_F(RealJvmStartTest, UnwritableOutputFileKeepsTheJvm) {
    // The parent folder is never made, so opening the stream throws in Java. Only stdout is
    // affected; stderr keeps its usual file.
    const std::string missing = path("missing/jvm.out");
    ProgramResult result = scenario({"print", "still here"}, settings({"java.stdout=" + missing}));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(line(result, "init"), "0");
    EXPECT_EQ(line(result, "printed"), "yes");
    EXPECT_NE(result.out.find("[449] "), std::string::npos);
    EXPECT_NE(result.out.find("(Could not create a FileOutputStream for redirect of System.out)"
                              " jvm out log file " + missing + "\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("out:still here"), std::string::npos);  // the process's own stdout
}

TEST_F(RealJvmStartTest, InitialHeapAboveMaximumIsRefusedAndTheProcessLives) {
    // Both numbers lie inside their own ranges (30 to 512 and 50 to 2048), so neither is replaced
    // by its default and the comparison 512 > 50 is what refuses them. A maximum of 40 would
    // become 512 and pass.
    ProgramResult result = scenario({"init"}, settings({"java.extended.memStart=512",
                                                        "java.extended.memMax=50"}));
    EXPECT_EQ(result.status, 1);  // the scenario's own exit after a failed set-up
    EXPECT_EQ(line(result, "init"), "-1");
    EXPECT_EQ(line(result, "message"), "Could not initialize the Java Virtual Machine.");
}

TEST_F(RealJvmStartTest, HostThatKnowsNoNumberKeysStartsJava) {
    ProgramResult result = scenario({"parse", "numbers=unknown"}, settings());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(line(result, "init"), "0");
    EXPECT_EQ(line(result, "parse"), "1234");
    // This is the JVM's own account of its arguments, so it shows what arrived and not merely what
    // was built.
    const std::string options = line(result, "options");
    EXPECT_NE(options.find("-Xms32M"), std::string::npos) << options;
    EXPECT_NE(options.find("-Xmx512M"), std::string::npos) << options;
    EXPECT_NE(result.out.find("[449] kalvo.virtualMachine.java.extended.memStart is -1, outside "
                              "30 to 512: 32M is used\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("[449] kalvo.virtualMachine.java.extended.memMax is -1, outside "
                              "50 to 2048: 512M is used\n"),
              std::string::npos);
}

TEST_F(RealJvmStartTest, HostFaultHandlerSurvivesJavaNullPointers) {
    ProgramResult result = scenario({"segv"}, settings());
    // HotSpot may turn null accesses into SIGSEGV and handle them itself. Had one of them reached
    // the host's handler, the child would have exited before printing this count.
    EXPECT_EQ(line(result, "caught"), "20000") << result.out << result.err;
    EXPECT_NE(result.out.find("host handler"), std::string::npos);
    // The status comes from the host's handler, reached by the signal raised after the loop; a
    // normal end would give 0.
    EXPECT_EQ(result.status, 99);
}

}  // namespace
