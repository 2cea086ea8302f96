// What the bridge decides without a JVM: output file names, option lists, jar order, error
// texts, and the results an unregistered thread gets.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "jvmbridge/java_base.h"
#include "jvmbridge/jvmbridge.h"
#include "tests/support/support.h"

namespace {

// The id 0x1a2c is written as lower-case hex for either %p or %P, while an unknown sequence such
// as %q stays untouched. Room is what decides: at position 238, 17 characters remain before the
// limit of 255 and the id goes in; at 240 only 15 remain and the pattern is copied literally.
TEST(JvmLogFileName, ReplacesThreadIdWhileRoomRemains) {
    struct Case {
        std::string pattern;
        int limit;
        std::string expected;
    };
    const std::string pad(240, 'x');  // "%p" at 240: 15 characters of room before 255
    const Case cases[] = {
        {"d/logs/jvm-%p.out", 255, "d/logs/jvm-1a2c.out"},
        {"d/logs/jvm-%P.out", 255, "d/logs/jvm-1a2c.out"},
        {"%p-%p", 255, "1a2c-1a2c"},
        {"plain.out", 255, "plain.out"},
        {pad + "%p.out", 255, pad + "%p.out"},
        {std::string(238, 'x') + "%p", 255, std::string(238, 'x') + "1a2c"},
        {"abcdef", 3, "abc"},
        {"%q%", 255, "%q%"},
    };
    for (const Case& c : cases) {
        // One byte more than the largest limit used, since the limit counts characters without the
        // terminating zero: a limit of 3 turns "abcdef" into "abc".
        char target[256];
        CJavaBase::setLogFileName(target, c.pattern.c_str(), 0x1a2c, c.limit);
        EXPECT_EQ(std::string(target), c.expected) << c.pattern;
    }
}

// Only a blank followed by a dash starts a new option, so "-Dy=a b" stays whole. Blanks around
// options are dropped, and text made only of blanks gives an empty list rather than one empty
// option.
TEST(JvmFreeOptions, SplitBeforeEachBlankDash) {
    struct Case {
        std::string text;
        std::list<std::string> expected;
    };
    const Case cases[] = {
        {"-Dx=1   -Dy=2", {"-Dx=1", "-Dy=2"}},
        {"   -Dx=1 -Dy=a b", {"-Dx=1", "-Dy=a b"}},
        {"-Xss2m  ", {"-Xss2m"}},
        {"", {}},
        {"     ", {}},
        {"-Da= -Db", {"-Da=", "-Db"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitFreeOptions(c.text), c.expected) << c.text;
}

// Covers both ends of the valid ranges and their neighbours: -6 and -211 are the last table
// entries, while 1, -7 and -212 fall just outside and must get the fallback instead of reading
// past a table.
TEST(JvmErrorTexts, CodesMapToFixedTexts) {
    const std::map<int, std::string> cases = {
        {0, "Success"},        {-1, "Unknown error"},
        {-2, "Thread detached from the VM"},
        {-4, "Not enough memory"},
        {-6, "Invalid arguments"},
        {-7, "Unknown JNI Error"},
        {-200, "Success"},     {-202, "Unable to Create JVM"},
        {-209, "JNI Exception"},
        {-210, "Unable to Allocate Memory"},
        {-211, "Too many JNI Options"},
        {-212, "Unknown JNI Error"},
        {1, "Unknown JNI Error"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(CJavaBase::GetJNIErrorMessage(code), text) << code;
}

// The expected value is the number of bytes to keep. Two euro signs take six bytes, so a maximum
// of 5 falls inside the second and the cut moves back to 3. Bytes that are all continuation bytes
// offer no character start to move back to, so the plain maximum of 2 applies.
TEST(JvmTextCut, NeverSplitsUtf8Characters) {
    struct Case {
        std::string text;
        size_t max;
        bool utf8;
        size_t expected;
    };
    const Case cases[] = {
        {"0123456789", 3, true, 3},
        {"a\xc3\xa9", 2, true, 1},      // "aé" cut inside é
        {"a\xc3\xa9", 2, false, 2},     // another character set: plain cut
        {"a\xc3\xa9", 3, true, 3},
        {"\xe2\x82\xac\xe2\x82\xac", 5, true, 3},  // two euro signs
        {"\x80\x80\x80\x80\x80", 2, true, 2},      // not UTF-8: plain cut
    };
    for (const Case& c : cases)
        EXPECT_EQ(cutTextLength(c.text.data(), c.text.size(), c.max, c.utf8), c.expected)
            << c.text;
}

class JvmJarClassPath : public kalvo::test::TempRootTest {};

// The match is case-sensitive and needs a name before the suffix, so B.JAR, x.jar.bak and the bare
// .jar are left out. Byte order places upper case first, hence Z.jar before a.jar, whatever order
// the directory returns.
TEST_F(JvmJarClassPath, LowerCaseJarsInByteOrder) {
    mkdir(path("javalib").c_str(), 0700);
    for (const char* name : {"b.jar", "a.jar", "B.JAR", "x.jar.bak", ".jar", "Z.jar"})
        makeFile(std::string("javalib/") + name, "");
    const std::string folder = path("javalib");
    EXPECT_EQ(collectJarClassPath(folder),
              folder + "/Z.jar:" + folder + "/a.jar:" + folder + "/b.jar");
    // A missing folder and an overlong folder name both give an empty text, not an error.
    EXPECT_EQ(collectJarClassPath(path("missing")), "");
    EXPECT_EQ(collectJarClassPath(std::string(2042, 'a')), "");
}

// ---- option list built from a configuration ----

std::map<std::string, std::string> gText;
// The getters receive nothing but a key, so their answers have to come from globals. SetUp assigns
// both maps afresh, which keeps one test's settings out of the next.
std::map<std::string, int> gNumber;

// The returned pointer refers to the map's own string, so it holds only until that entry is
// changed or removed.
const char* textGetter(const char* key) {
    auto found = gText.find(key);
    return found == gText.end() ? nullptr : found->second.c_str();
}
// An unknown key answers -1, which lies outside both memory ranges and so leads to the default.
int32_t numberGetter(const char* key) {
    auto found = gNumber.find(key);
    return found == gNumber.end() ? -1 : found->second;
}
// Unlike numberGetter, an unknown key answers 0 here, meaning the switch is off.
int32_t flagGetter(const char* key) {
    auto found = gNumber.find(key);
    return found == gNumber.end() ? 0 : found->second;
}

// Each test changes a few entries in the global maps, calls build and inspects `options` and
// `error`. The starting configuration has a home folder without jars, valid heap sizes and no
// additional class path.
class JvmOptionList : public kalvo::test::TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        gText = {{"kalvo.virtualMachine.vm.public.home", path("home")}};
        gNumber = {{"kalvo.virtualMachine.java.extended.memStart", 32},
                   {"kalvo.virtualMachine.java.extended.memMax", 512},
                   {"kalvo.virtualMachine.java.extended.reduceSignals", 1}};
    }
    // An empty javaHome leaves out -Djava.home; the default "J" adds it, which matters to tests
    // that count or compare whole lists.
    int build(const char* javaHome = "J") {
        return buildJvmOptions(textGetter, numberGetter, flagGetter, javaHome, options, error);
    }
    std::list<std::string> options;
    std::string error;
};

TEST_F(JvmOptionList, EmptyPartsNeverReachThePaths) {
    // No jars and no additional path: the class path is the jar folder, never "" or ":".
    ASSERT_EQ(build(""), 0);
    EXPECT_EQ(options, (std::list<std::string>{"-Djava.class.path=" + path("home") + "/javalib",
                                               "-Djava.library.path=" + path("home"), "-Xms32M",
                                               "-Xmx512M", "-Xrs"}));
    // Without a home text the class path shrinks to "/javalib". The list drops from five options
    // to four, because an empty library path is omitted instead of being passed on.
    gText.clear();
    ASSERT_EQ(build(""), 0);
    EXPECT_EQ(options.front(), "-Djava.class.path=/javalib");
    EXPECT_EQ(options.size(), 4u);
}

// Lists are compared with their order, so the switches must follow the heap sizes whichever was
// configured first. The additional path "X" stands alone as the class path: with no jars found,
// the jar folder is not added to it.
TEST_F(JvmOptionList, SwitchesAndReduceSignalsOff) {
    gNumber["kalvo.virtualMachine.java.extended.checkJNI"] = 1;
    gNumber["kalvo.virtualMachine.java.extended.gcIncremental"] = 1;
    gNumber["kalvo.virtualMachine.java.extended.reduceSignals"] = 0;
    gText["kalvo.virtualMachine.java.classpath.additional"] = "X";
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(options, (std::list<std::string>{
                           "-Djava.class.path=X", "-Djava.library.path=" + path("home"),
                           "-Djava.home=J", "-Xms32M", "-Xmx512M", "-Xincgc", "-Xcheck:jni",
                           "-Xrs"}));
}

// Both values are within their own ranges, so neither is replaced by a default and the refusal
// comes from comparing 512 with 50.
TEST_F(JvmOptionList, RefusesInitialHeapAboveMaximum) {
    gNumber["kalvo.virtualMachine.java.extended.memStart"] = 512;
    gNumber["kalvo.virtualMachine.java.extended.memMax"] = 50;
    EXPECT_EQ(build(), -202);
    EXPECT_EQ(error, "Could not initialize the Java Virtual Machine.");
}

// The cases step across each boundary: memStart accepts 30 to 512 and otherwise becomes 32, memMax
// accepts 50 to 2048 and otherwise becomes 512. A bad value is replaced, not clamped, so 513 gives
// 32 and not 512.
TEST_F(JvmOptionList, MemoryOutsideItsRangeTakesTheKeysDefault) {
    // A missing answer stands for the -1 of a host that does not know the key.
    const std::string start = "kalvo.virtualMachine.java.extended.memStart";
    const std::string max = "kalvo.virtualMachine.java.extended.memMax";
    struct Case {
        std::string key;
        std::optional<int> answer;
        std::string expected;
    };
    const Case cases[] = {
        {start, -1, "-Xms32M"},    {start, std::nullopt, "-Xms32M"}, {start, 0, "-Xms32M"},
        {start, 29, "-Xms32M"},    {start, 30, "-Xms30M"},           {start, 512, "-Xms512M"},
        {start, 513, "-Xms32M"},   {start, 600, "-Xms32M"},          {max, -1, "-Xmx512M"},
        {max, std::nullopt, "-Xmx512M"}, {max, 49, "-Xmx512M"},      {max, 50, "-Xmx50M"},
        {max, 1024, "-Xmx1024M"},  {max, 2048, "-Xmx2048M"},         {max, 2049, "-Xmx512M"},
    };
    for (const Case& c : cases) {
        gNumber[start] = 30;  // the other key's value stays in range and below any maximum used
        gNumber[max] = 2048;
        // An empty answer removes the key, so that numberGetter itself supplies the -1.
        if (c.answer) gNumber[c.key] = *c.answer;
        else gNumber.erase(c.key);
        ASSERT_EQ(build(), 0) << c.key << " " << c.answer.value_or(-99) << ": " << error;
        EXPECT_NE(std::find(options.begin(), options.end(), c.expected), options.end())
            << c.key << " " << c.answer.value_or(-99);
    }
    // No number getter at all: both defaults.
    ASSERT_EQ(buildJvmOptions(textGetter, nullptr, flagGetter, "J", options, error), 0);
    EXPECT_NE(std::find(options.begin(), options.end(), "-Xms32M"), options.end());
    EXPECT_NE(std::find(options.begin(), options.end(), "-Xmx512M"), options.end());
}

// Defaults are applied before start and maximum are compared. With 100 and 49 the raw values would
// be refused, but 49 is out of range and becomes 512, so the build succeeds. Equal values are
// accepted.
TEST_F(JvmOptionList, HeapCheckRunsOnTheValuesUsed) {
    struct Case {
        int start, max, result;
    };
    const Case cases[] = {
        {100, 49, 0},      // memMax out of range gives 512, above the start
        {600, 50, 0},      // memStart out of range gives 32, below the maximum
        {-1, -1, 0},       // a host that knows neither key
        {512, 50, -202},   // both in range, start above max
        {51, 50, -202},
        {50, 50, 0},
    };
    for (const Case& c : cases) {
        gNumber["kalvo.virtualMachine.java.extended.memStart"] = c.start;
        gNumber["kalvo.virtualMachine.java.extended.memMax"] = c.max;
        EXPECT_EQ(build(), c.result) << c.start << " " << c.max;
    }
}

TEST_F(JvmOptionList, AtMostThirtyTwoOptions) {
    std::string free;
    // The leading blank of each piece is what separates it from the one before when the text is
    // split.
    for (int i = 0; i < 26; ++i) free += " -Dk" + std::to_string(i) + "=v";
    gText["kalvo.virtualMachine.java.options"] = free;  // 6 fixed + 26 = 32
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(options.size(), 32u);
    // The 33rd option makes the whole build fail instead of being dropped. The result is -202,
    // although the text is the one the table holds for -211.
    gText["kalvo.virtualMachine.java.options"] = free + " -Dlast";
    EXPECT_EQ(build(), -202);
    EXPECT_EQ(error, "Too many JNI Options");
}

// ---- a thread that never registered ----

TEST(JvmUnregisteredThread, GetsTheMissingObjectResults) {
    jclass cls = nullptr;
    // A dummy non-null id that must never reach the JVM; it also shows that a failed setMethodId
    // leaves the caller's value alone.
    jmethodID method = reinterpret_cast<jmethodID>(0x1);
    jobject ref = nullptr;
    char buffer[8] = "x";
    EXPECT_EQ(setJavaClass("java/lang/Object", &cls), -2);
    EXPECT_EQ(setMethodId(&method, &cls, "toString", "()Ljava/lang/String;", 0), -2);
    EXPECT_EQ(method, reinterpret_cast<jmethodID>(0x1));
    EXPECT_EQ(fromJavaString(buffer, sizeof buffer, nullptr), -2);
    EXPECT_EQ(getStaticField(&cls, "x", "I"), nullptr);
    EXPECT_EQ(newJavaObject(&cls, &method), nullptr);
    EXPECT_EQ(newJavaObjectArray(&cls, 3), nullptr);
    EXPECT_EQ(callJavaBooleanMethod(&ref, &method, 1), JNI_FALSE);
    EXPECT_EQ(callJavaIntMethod(&ref, &method, 1), 0);
    EXPECT_EQ(callJavaObjectMethod(&ref, &method, 1), nullptr);
    callJavaVoidMethod(&ref, &method, 1);
    setJavaObjectArrayElement(nullptr, 0, nullptr);
    EXPECT_EQ(toJavaString("x"), nullptr);
    deleteJavaGlobal(nullptr);
    deleteJavaLocal(nullptr);
    // Zero is the result for a missing object, even though the argument is null.
    EXPECT_EQ(isJavaNull(nullptr), 0);
    EXPECT_EQ(exceptionPending(), 0);
    EXPECT_EQ(getExceptionClassName(), nullptr);
    EXPECT_EQ(getExceptionMessage(), nullptr);
    EXPECT_EQ(getExceptionCause(), nullptr);
    EXPECT_EQ(getExceptionStackTraceSize(), 0);
    EXPECT_EQ(getExceptionStackTraceElement(0), nullptr);
    // Null here, whereas the static CJavaBase::GetJNIErrorMessage needs no object and would return
    // "Unknown error" for the same code.
    EXPECT_EQ(getJNIErrorMessage(-1), nullptr);
    release_javaEnv();
    // The failed fromJavaString must not have written to the caller's buffer, not even a
    // terminating zero.
    EXPECT_EQ(std::string(buffer), "x");
    // None of the calls above may register the thread as a side effect.
    EXPECT_FALSE(CJavaBase::IsKnownThread(javaThreadId()));
}

}  // namespace
