// The bridge against a real JVM in this process: exception capture, fields, methods, strings,
// and thread isolation. The JVM is created once, on a thread other than main (as the java
// launcher does), with the JNI checker on and our test jar in the kalvo home's javalib.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jvmbridge/java_base.h"
#include "jvmbridge/jvmbridge.h"

namespace {

namespace fs = std::filesystem;

// Runs the bridge's exported calls and its `CJavaBase` object against a live JVM and compares
// results, captured exceptions and trace lines. The settings map feeds the callbacks handed to
// `init_javaEnv`, and the trace callback collects lines that tests search later. The global
// environment fills the settings and starts the JVM before the first test. After that, the fixture
// registers the calling thread, resolves `bridgetest/Fixture` and releases the thread again around
// each test. `main` redirects standard output before any of this, so that it can scan the whole
// run for checker warnings.
std::map<std::string, std::string> gSettings;
std::mutex gTraceLock;
std::vector<std::string> gTraceLines;

// The returned pointer belongs to the string in `gSettings`, so it holds only while that entry
// stays unchanged. The map is read without a lock, also from worker threads, which works because
// it is filled once in the environment's `SetUp`, before the first registration.
const char* getText(const char* key) {
    auto found = gSettings.find(key);
    return found == gSettings.end() ? nullptr : found->second.c_str();
}
// Any key other than these two yields -1, so a further numeric setting needs its own line here.
int32_t getNumber(const char* key) {
    if (!strcmp(key, "kalvo.virtualMachine.java.extended.memStart")) return 32;
    if (!strcmp(key, "kalvo.virtualMachine.java.extended.memMax")) return 256;
    return -1;
}
int32_t getFlag(const char* key) {
    return !strcmp(key, "kalvo.virtualMachine.java.extended.checkJNI") ||
           !strcmp(key, "kalvo.virtualMachine.java.extended.reduceSignals");
}
// May be called from several registered threads at once, hence the lock around the shared vector.
// Text beyond 4095 characters is cut in the stored line, while the return value is still the full
// formatted length. The code is put in front, so a test searches for text such as "449 illegal
// descriptor ()Q".
int recordTrace(int code, const char* format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(gTraceLock);
    gTraceLines.push_back(std::to_string(code) + " " + line);
    return n;
}
size_t traceCount() {
    std::lock_guard<std::mutex> lock(gTraceLock);
    return gTraceLines.size();
}
// Looks for a substring in the lines of the whole process so far, because nothing empties the list
// between tests. The searched text should therefore be one that only the calling test can produce.
bool traced(const std::string& text) {
    std::lock_guard<std::mutex> lock(gTraceLock);
    for (const std::string& line : gTraceLines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Registers the calling thread, not the process, so worker threads call it for themselves. It also
// passes the trace callback again, which `NullTraceCallbackSwitchesTracingOffEverywhere` relies on
// to turn tracing back on.
int registerThread() { return init_javaEnv(getText, getNumber, getFlag, recordTrace); }

class JvmEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // `mkdtemp` replaces the X characters in place, so the template must be a writable array
        // and not a pointer to a literal. Afterwards `pattern` holds the name of the directory
        // created.
        char pattern[] = "/tmp/kalvo-jvm-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        fs::create_directories(home_ + "/javalib");
        fs::copy_file(KALVO_BRIDGETEST_JAR, home_ + "/javalib/bridgetest.jar");
        // The settings must be complete before the creator thread runs, since `registerThread`
        // reads them through the callbacks while the JVM starts.
        gSettings = {{"kalvo.virtualMachine.java.home", KALVO_JDK_HOME},
                     {"kalvo.virtualMachine.vm.public.home", home_},
                     {"kalvo.virtualMachine.java.stdout", home_ + "/jvm.out"},
                     {"kalvo.virtualMachine.java.stderr", home_ + "/jvm.err"}};
        // Starts at a value that differs from the expected 0, so the check after the join fails
        // unless the thread really stored a result.
        int result = -99;
        std::thread creator([&] {
            result = registerThread();
            release_javaEnv();
        });
        creator.join();
        ASSERT_EQ(result, 0);
    }
    void TearDown() override { fs::remove_all(home_); }

private:
    std::string home_;
};

// Gives each test a registered thread, a resolved `fixture` class and the thread's own `base`.
// Registration has to come first, because `setJavaClass` answers -2 on an unregistered thread and
// `jniCurrentBase` gives null there.
class JavaBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(registerThread(), 0);
        ASSERT_EQ(setJavaClass("bridgetest/Fixture", &fixture), 0);
        base = jniCurrentBase();
        ASSERT_NE(base, nullptr);
    }
    void TearDown() override { release_javaEnv(); }

    // Uses an expectation, which lets the test continue, so a failed lookup shows up as a named
    // failure and a null identifier. The bridge's calls return their zero value for such an
    // identifier instead of entering JNI.
    jmethodID method(const char* name, const char* signature, bool isStatic = true) {
        jmethodID id = nullptr;
        EXPECT_EQ(setMethodId(&id, &fixture, name, signature, isStatic), 0) << name;
        return id;
    }
    // Static calls take the class through the same `jobject*` parameter that instance calls use
    // for the object. The bridge casts it back to `jclass` when its `isStatic` argument is set, so
    // this pointer must be passed together with 1.
    jobject* fixtureRef() { return reinterpret_cast<jobject*>(&fixture); }
    // Turns a failed conversion into readable text such as "(failed -208)", so a comparison in a
    // test shows the error code and does not read an unfilled buffer.
    std::string text(jobject string) {
        char buffer[1024];
        const int n = fromJavaString(buffer, sizeof buffer, static_cast<jstring>(string));
        return n < 0 ? "(failed " + std::to_string(n) + ")" : std::string(buffer);
    }
    // The constructor's arguments travel through C varargs, so the integer is given as `jint` to
    // match the `I` in the signature. The argument string is released at once, since the new
    // object keeps its own reference if it needs the text. The caller owns the returned local
    // reference.
    jobject newFixture(int i, const char* l) {
        jmethodID ctor = method("<init>", "(ILjava/lang/String;)V", false);
        jstring arg = toJavaString(l);
        jobject object = newJavaObject(&fixture, &ctor, jint(i), arg);
        deleteJavaLocal(arg);
        return object;
    }
    // Checks every part of the captured state, because a call that reset only the pending mark
    // could leave an old class name or stack behind.
    void expectNoException() {
        EXPECT_EQ(exceptionPending(), 0);
        EXPECT_STREQ(getExceptionClassName(), "");
        EXPECT_STREQ(getExceptionMessage(), "");
        EXPECT_STREQ(getExceptionCause(), "");
        EXPECT_EQ(getExceptionStackTraceSize(), 0);
    }

    jclass fixture = nullptr;
    CJavaBase* base = nullptr;
};

// ---- exception capture ----

TEST_F(JavaBridgeTest, MissingClassIsCapturedThenClearedByTheNextCall) {
    jclass missing = nullptr;
    // The captured message is the Java message followed by the context of the failing bridge call
    // in parentheses. The later lookup of `java/lang/String` succeeds and must wipe all of it.
    EXPECT_EQ(setJavaClass("no/such/Cls", &missing), -204);
    EXPECT_EQ(exceptionPending(), 1);
    EXPECT_STREQ(getExceptionClassName(), "java.lang.NoClassDefFoundError");
    EXPECT_STREQ(getExceptionMessage(), "no/such/Cls (setJavaClass() Exception locating Class)");
    jclass string = nullptr;
    EXPECT_EQ(setJavaClass("java/lang/String", &string), 0);
    expectNoException();
}

TEST_F(JavaBridgeTest, ThrownExceptionsGiveClassMessageCauseAndStack) {
    struct Case {
        const char* method;
        const char* signature;
        const char* className;
        const char* message;
        const char* cause;
    };
    // An exception without a message or cause must give empty strings, not null, as `EXPECT_STREQ`
    // against "" would fail on null. The cause is expected as class name, colon and message, as in
    // "java.io.IOException: inner".
    const Case cases[] = {
        {"throwPlain", "()V", "java.lang.IllegalStateException", "", ""},
        {"throwWithMessage", "(Ljava/lang/String;)V", "java.lang.IllegalArgumentException", "boom",
         ""},
        {"throwWithCause", "()V", "java.lang.RuntimeException", "outer",
         "java.io.IOException: inner"},
    };
    for (const Case& c : cases) {
        jmethodID id = method(c.method, c.signature);
        jstring boom = toJavaString("boom");
        // The string is passed to all three methods although only `throwWithMessage` declares a
        // parameter. JNI takes arguments according to the method's signature, so the `()V` methods
        // leave it unread.
        callJavaVoidMethod(fixtureRef(), &id, 1, boom);
        EXPECT_EQ(exceptionPending(), 1) << c.method;
        EXPECT_STREQ(getExceptionClassName(), c.className);
        EXPECT_STREQ(getExceptionMessage(), c.message);
        EXPECT_STREQ(getExceptionCause(), c.cause);
        const int size = getExceptionStackTraceSize();
        ASSERT_GT(size, 0) << c.method;
        // Element 0 has to be the innermost frame, that is the Java method that threw. The two
        // checks below it fix the valid range at 0 to size - 1, with null on either side.
        EXPECT_NE(std::string(getExceptionStackTraceElement(0)).find(std::string("bridgetest.Fixture.") + c.method),
                  std::string::npos)
            << getExceptionStackTraceElement(0);
        EXPECT_EQ(getExceptionStackTraceElement(-1), nullptr);
        EXPECT_EQ(getExceptionStackTraceElement(size), nullptr);
        deleteJavaLocal(boom);
    }
    EXPECT_TRUE(traced("449 outer : java.lang.RuntimeException : java.io.IOException: inner"));
}

TEST_F(JavaBridgeTest, ThrowingCallsReturnZeroValues) {
    jmethodID throwing = method("throwingInt", "()I");
    EXPECT_EQ(callJavaIntMethod(fixtureRef(), &throwing, 1), 0);
    EXPECT_STREQ(getExceptionClassName(), "java.lang.UnsupportedOperationException");
    EXPECT_STREQ(getExceptionMessage(), "no int");
    // The identifier starts as a non-null dummy, so the null found afterwards proves that the
    // failed lookup overwrote it.
    jmethodID missing = reinterpret_cast<jmethodID>(0x1);
    EXPECT_EQ(setMethodId(&missing, &fixture, "nothing", "()V", 1), -205);
    EXPECT_EQ(missing, nullptr);
    EXPECT_STREQ(getExceptionClassName(), "java.lang.NoSuchMethodError");
    EXPECT_EQ(getStaticField(&fixture, "nothing", "I"), nullptr);
    EXPECT_STREQ(getExceptionClassName(), "java.lang.NoSuchFieldError");
}

TEST_F(JavaBridgeTest, ErrorTextsForCodes) {
    const std::map<int, std::string> cases = {{-210, "Unable to Allocate Memory"},
                                              {-211, "Too many JNI Options"},
                                              {-212, "Unknown JNI Error"},
                                              {-7, "Unknown JNI Error"},
                                              {-4, "Not enough memory"},
                                              {-1, "Unknown error"}};
    for (const auto& [code, expected] : cases) EXPECT_EQ(getJNIErrorMessage(code), expected);
}

// ---- flagged invocation: the exception stays pending for the next environment fetch ----

TEST_F(JavaBridgeTest, InvocationFlagReportsAPendingException) {
    // Each case goes through one return letter, and the result is read from the matching `jvalue`
    // slot. Reading another slot would test the layout of the union and not the call.
    struct Case {
        const char* name;
        const char* signature;
        jlong expected;  // compared through the letter's slot
    };
    const Case cases[] = {{"rZ", "()Z", 1}, {"rB", "()B", 5},         {"rC", "()C", 'c'},
                          {"rS", "()S", 300}, {"rI", "()I", 7},       {"rJ", "()J", 1LL << 40},
                          {"rV", "()V", 0}};
    for (const Case& c : cases) {
        CJavaMethod m(c.name, c.signature, true, false);
        m.classRef = fixture;
        ASSERT_EQ(base->setJavaMethod(&m), 0);
        // The value 9 is neither of the two results the call stores, so a flag of 0 shows that it
        // was really written.
        unsigned char flag = 9;
        // The cast picks the overload with an argument array. Where `va_list` is itself a pointer
        // type, a bare `nullptr` would fit both overloads and not compile.
        const jvalue v = base->invokeJavaMethod(&flag, nullptr, &m, static_cast<const jvalue*>(nullptr));
        EXPECT_EQ(flag, 0) << c.name;
        jlong got = 0;
        // Index 2 is the return letter, because every signature here starts with "()". For `V` the
        // default branch reads the long slot, which must still hold the zero that the invocation
        // started from.
        switch (c.signature[2]) {
            case 'Z': got = v.z; break;
            case 'B': got = v.b; break;
            case 'C': got = v.c; break;
            case 'S': got = v.s; break;
            case 'I': got = v.i; break;
            case 'J': got = v.j; break;
            default: got = v.j; break;
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    CJavaMethod floats("rD", "()D", true, false);
    floats.classRef = fixture;
    ASSERT_EQ(base->setJavaMethod(&floats), 0);
    unsigned char flag = 9;
    EXPECT_EQ(base->invokeJavaMethod(&flag, nullptr, &floats, static_cast<const jvalue*>(nullptr)).d, 2.25);

    CJavaMethod throwing("throwPlain", "()V", true, false);
    throwing.classRef = fixture;
    ASSERT_EQ(base->setJavaMethod(&throwing), 0);
    // The throwing method returns normally to C++ with a zero result and a flag of 1. The
    // exception is not captured yet at this point, which is why the next environment fetch is
    // needed before its class and message can be read. The message is empty on the Java side, so
    // only the context in parentheses remains.
    const jvalue v = base->invokeJavaMethod(&flag, nullptr, &throwing, static_cast<const jvalue*>(nullptr));
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(v.j, 0);
    ASSERT_NE(base->GetEnv(), nullptr);  // picks the pending exception up
    EXPECT_STREQ(getExceptionClassName(), "java.lang.IllegalStateException");
    EXPECT_STREQ(getExceptionMessage(), " (ZMJava Unhandled Exception)");
}

TEST_F(JavaBridgeTest, IllegalDescriptorReachesNoJava) {
    CJavaMethod m("rI", "()I", true, false);
    m.classRef = fixture;
    ASSERT_EQ(base->setJavaMethod(&m), 0);
    // The signature is changed after the method has been resolved, so `methodId` is valid and the
    // call gets as far as the choice by letter. `Q` matches no case there, so no Java code runs,
    // no exception arises, and the flag is 0 with a zero result.
    m.signature = "()Q";
    unsigned char flag = 9;
    EXPECT_EQ(base->invokeJavaMethod(&flag, nullptr, &m, static_cast<const jvalue*>(nullptr)).j, 0);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(traced("449 illegal descriptor ()Q"));
}

// ---- fields: every letter, static and instance, read and write ----

TEST_F(JavaBridgeTest, FieldsOfEveryLetterReadAndWrite) {
    struct Case {
        const char* name;  // static field; the instance field is the letter in lower case
        const char* signature;
        jlong initial, written;
    };
    // Floating values are held as scaled integers so that one `jlong` column serves all letters.
    // For `F`, 15 stands for 1.5 and -25 for -2.5; for `D`, 225 stands for 2.25 and 1000 for 10.0.
    const Case cases[] = {{"sZ", "Z", 1, 0},         {"sB", "B", 5, -7},
                          {"sC", "C", 'c', 'x'},     {"sS", "S", 300, -300},
                          {"sI", "I", 7, 123456},    {"sJ", "J", 1LL << 40, -(1LL << 50)},
                          {"sF", "F", 15, -25},      {"sD", "D", 225, 1000}};  // F, D: × 10 and × 100
    // The 7 matters: the constructor stores it in the instance field `i`, and the table expects 7
    // as the initial value of letter `I` for both the static and the instance field.
    jobject object = newFixture(7, "x");
    ASSERT_NE(object, nullptr);
    auto read = [](const jvalue& v, char letter) -> jlong {
        switch (letter) {
            case 'Z': return v.z;
            case 'B': return v.b;
            case 'C': return v.c;
            case 'S': return v.s;
            case 'I': return v.i;
            case 'J': return v.j;
            case 'F': return jlong(std::lround(v.f * 10));
            default: return jlong(std::lround(v.d * 100));
        }
    };
    auto write = [](jvalue& v, char letter, jlong value) {
        // Clearing the widest slot first keeps bytes of the previous value out of the union when a
        // narrow type such as `jbyte` is stored.
        v.j = 0;
        switch (letter) {
            case 'Z': v.z = jboolean(value); break;
            case 'B': v.b = jbyte(value); break;
            case 'C': v.c = jchar(value); break;
            case 'S': v.s = jshort(value); break;
            case 'I': v.i = jint(value); break;
            case 'J': v.j = value; break;
            case 'F': v.f = float(value) / 10; break;
            default: v.d = double(value) / 100; break;
        }
    };
    for (const Case& c : cases) {
        for (bool isStatic : {true, false}) {
            // Derives the instance field from the second character of the static one, so "sZ"
            // gives "z". The string has to outlive `name`, which may point into it.
            const std::string lower(1, char(tolower(c.name[1])));
            const char* name = isStatic ? c.name : lower.c_str();
            const std::string what = std::string(name) + (isStatic ? " static" : " instance");
            CJavaField field(name, c.signature, isStatic);
            field.classRef = fixture;
            ASSERT_EQ(base->setJavaField(&field), 0) << what;
            unsigned char flag = 0;
            ASSERT_EQ(base->GetFieldValue(&flag, &field, object), 0) << what;
            EXPECT_EQ(read(field.value, c.signature[0]), c.initial) << what;
            // Static values written here stay in the Java class after the test for as long as it
            // remains loaded. Another test in this process should not count on the initial values
            // of these fields.
            write(field.value, c.signature[0], c.written);
            ASSERT_EQ(base->SetFieldValue(&flag, &field, object), 0) << what;
            // Removes the value just written, so the comparison that follows can succeed only with
            // what was read back from Java.
            field.value.j = 0;
            ASSERT_EQ(base->GetFieldValue(&flag, &field, object), 0) << what;
            EXPECT_EQ(read(field.value, c.signature[0]), c.written) << what;
        }
    }
    deleteJavaLocal(object);
}

TEST_F(JavaBridgeTest, ReferenceAndArrayFields) {
    jobject object = newFixture(7, "given");
    // A static String resolved: setJavaField hands its value over as a global reference.
    CJavaField text("sL", "Ljava/lang/String;", true);
    text.classRef = fixture;
    ASSERT_EQ(base->setJavaField(&text), 0);
    // The local `CJavaField text` hides the fixture's method of that name, hence the explicit
    // `this->`.
    EXPECT_EQ(this->text(text.value.l), "static text");
    deleteJavaGlobal(text.value.l);
    // Instance String read and written.
    CJavaField instanceText("l", "Ljava/lang/String;", false);
    instanceText.classRef = fixture;
    ASSERT_EQ(base->setJavaField(&instanceText), 0);
    unsigned char flag = 0;
    ASSERT_EQ(base->GetFieldValue(&flag, &instanceText, object), 0);
    EXPECT_EQ(this->text(instanceText.value.l), "given");
    deleteJavaLocal(instanceText.value.l);
    instanceText.value.l = toJavaString("changed");
    ASSERT_EQ(base->SetFieldValue(&flag, &instanceText, object), 0);
    jmethodID getL = method("getL", "()Ljava/lang/String;", false);
    EXPECT_EQ(this->text(callJavaObjectMethod(&object, &getL, 0)), "changed");
    // A static array lands in arrayValue, the value slot stays zero.
    CJavaField array("sArr", "[B", true);
    array.classRef = fixture;
    ASSERT_EQ(base->setJavaField(&array), 0);
    // `setJavaField` also hands over a global reference for a static array, in `value.l`. It has
    // to be released before the read below, because `GetFieldValue` zeroes that slot and the
    // handle would be lost.
    deleteJavaGlobal(array.value.l);
    ASSERT_EQ(base->GetFieldValue(&flag, &array, nullptr), 0);
    EXPECT_EQ(array.value.j, 0);
    ASSERT_NE(array.arrayValue, nullptr);
    _UJArray bytes;
    // Only `array` is filled, while `GetByteArrayRegion` reads the member `bytes`. The test
    // depends on the members of `_UJArray` sharing the same storage.
    bytes.array = static_cast<jarray>(array.arrayValue);
    EXPECT_EQ(base->GetArrayLength(bytes), 3);
    jbyte content[3] = {};
    base->GetByteArrayRegion(bytes, 0, 3, content);
    EXPECT_EQ(content[2], 3);
    // A null static value: resolved, value zero.
    CJavaField none("sNull", "Ljava/lang/String;", true);
    none.classRef = fixture;
    EXPECT_EQ(base->setJavaField(&none), 0);
    EXPECT_EQ(none.value.l, nullptr);
    // By identifier: an unknown one reads nothing and leaves the flag at 1.
    CJavaField number("i", "I", false);
    number.classRef = fixture;
    ASSERT_EQ(base->setJavaField(&number), 0);
    // Set to 0 so that the 1 found afterwards proves the identifier overload stored it. No object
    // has been registered in this test yet, so the identifier used is unknown.
    flag = 0;
    EXPECT_EQ(base->GetFieldValue(&flag, 0xA0000001u, &number), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(number.value.j, 0);
    // By a known identifier.
    const uint32_t id = base->newJavaGlobal(object);
    ASSERT_EQ(id >> 28, 0xAu);
    EXPECT_EQ(base->GetFieldValue(&flag, id, &number), 0);
    EXPECT_EQ(number.value.i, 7);
}

TEST_F(JavaBridgeTest, StaticFieldExportGivesAGlobalString) {
    jobject value = getStaticField(&fixture, "sL", "Ljava/lang/String;");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(text(value), "static text");
    deleteJavaGlobal(value);
    EXPECT_EQ(getStaticField(&fixture, "sNull", "Ljava/lang/String;"), nullptr);
    // A null signature is refused with -2 before anything is stored, so the dummy survives. That
    // differs from a failed lookup, which gives -205 and sets the identifier to null.
    jmethodID id = reinterpret_cast<jmethodID>(0x1);
    EXPECT_EQ(setMethodId(&id, &fixture, "rI", nullptr, 1), -2);
    EXPECT_EQ(id, reinterpret_cast<jmethodID>(0x1));
}

// ---- objects, arrays, calls ----

TEST_F(JavaBridgeTest, ObjectsArraysAndCallsByReturnType) {
    jobject object = newFixture(9, "nine");
    ASSERT_NE(object, nullptr);
    jmethodID getI = method("getI", "()I", false);
    jmethodID positive = method("isPositive", "()Z", false);
    jmethodID add = method("add", "(II)I");
    jmethodID echo = method("echo", "(Ljava/lang/String;)Ljava/lang/String;");
    EXPECT_EQ(callJavaIntMethod(&object, &getI, 0), 9);
    EXPECT_EQ(callJavaBooleanMethod(&object, &positive, 0), JNI_TRUE);
    EXPECT_EQ(callJavaIntMethod(fixtureRef(), &add, 1, jint(2), jint(3)), 5);
    jstring hello = toJavaString("hello");
    EXPECT_EQ(text(callJavaObjectMethod(fixtureRef(), &echo, 1, hello)), "hello");
    expectNoException();

    jclass stringClass = nullptr;
    ASSERT_EQ(setJavaClass("java/lang/String", &stringClass), 0);
    jobjectArray array = newJavaObjectArray(&stringClass, 2);
    ASSERT_NE(array, nullptr);
    // The setter takes a `jobject*`, and a `jstring*` does not convert to that, so the handle is
    // copied into a variable of the base type.
    jobject element = hello;
    setJavaObjectArrayElement(&array, 1, &element);
    EXPECT_EQ(base->getObjectArrayLength(&array), 2);
    EXPECT_EQ(isJavaNull(base->getObjectArrayElement(&array, 0)), 1);
    EXPECT_EQ(text(base->getObjectArrayElement(&array, 1)), "hello");
    // Index 5 lies outside the array of length 2. The exception must be captured by the bridge,
    // and the array handle must stay usable afterwards.
    setJavaObjectArrayElement(&array, 5, &element);
    EXPECT_STREQ(getExceptionClassName(), "java.lang.ArrayIndexOutOfBoundsException");
    EXPECT_EQ(isJavaNull(array), 0);
}

// ---- strings ----

TEST_F(JavaBridgeTest, StringsAreCutAtWholeCharacters) {
    struct Case {
        const char* text;
        int size;
        int stored;
        const char* expected;
    };
    // `size` counts the terminator, `stored` does not. "a\xc3\xa9" is three bytes, so with size 3
    // only two fit, and since the second would be half a character just "a" remains; with size 4
    // all three fit. In the last text the literal is split after \x9f, because the following "e"
    // is a hexadecimal digit and would be taken into the escape.
    const Case cases[] = {
        {"0123456789", 4, 3, "012"},
        {"a\xc3\xa9", 3, 1, "a"},
        {"a\xc3\xa9", 4, 3, "a\xc3\xa9"},
        {"", 8, 0, ""},
        {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", 64, 11, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
    };
    jmethodID length = method("length", "(Ljava/lang/String;)I");
    for (const Case& c : cases) {
        jstring string = toJavaString(c.text);
        ASSERT_NE(string, nullptr);
        char buffer[64];
        // Filling with a visible character makes the later checks meaningful: the terminator and
        // the zero at `size - 1` must come from the conversion.
        memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(fromJavaString(buffer, c.size, string), c.stored) << c.text;
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.size - 1], 0);
        deleteJavaLocal(string);
    }
    jstring empty = toJavaString("");
    EXPECT_EQ(callJavaIntMethod(fixtureRef(), &length, 1, empty), 0);
    jstring euro = toJavaString("\xe2\x82\xac");
    EXPECT_EQ(callJavaIntMethod(fixtureRef(), &length, 1, euro), 1);  // decoded as UTF-8
    EXPECT_EQ(toJavaString(nullptr), nullptr);
    char buffer[4];
    EXPECT_EQ(fromJavaString(buffer, 0, euro), -208);
    EXPECT_EQ(fromJavaString(buffer, 4, nullptr), -208);
}

// ---- registration and threads ----

TEST_F(JavaBridgeTest, ObjectMapHandsOutUniqueIdentifiers) {
    jobject object = newFixture(1, "one");
    jobject global = base->GetEnv()->NewGlobalRef(object);
    const uint32_t id = base->AddToObjectMap(global);
    EXPECT_EQ(id >> 28, 0xAu);
    // Adding a reference that is already registered gives 0 and no second identifier.
    EXPECT_EQ(base->AddToObjectMap(global), 0u);
    EXPECT_EQ(base->GetJavaGlobal(id), global);
    // This must come before the loop, while `id` is the only identifier in use. Later one of the
    // 200 others might happen to equal `id ^ 1`.
    EXPECT_EQ(base->GetJavaGlobal(id ^ 1), nullptr);
    std::set<uint32_t> ids{id};
    for (int i = 0; i < 200; ++i) {
        const uint32_t next = base->newJavaGlobal(base->GetEnv()->NewLocalRef(object));
        EXPECT_EQ(next >> 28, 0xAu);
        EXPECT_TRUE(ids.insert(next).second);
    }
    base->deleteJavaGlobal(id);
    EXPECT_EQ(base->GetJavaGlobal(id), nullptr);
    EXPECT_EQ(base->idToRefMap.size(), 200u);  // the rest goes with the release
}

TEST_F(JavaBridgeTest, SecondRegistrationDoesNotTakeTheObjectAgain) {
    // Registering twice is not counted: it keeps the same object, and the single release below
    // ends the registration completely.
    EXPECT_EQ(registerThread(), 0);
    EXPECT_EQ(jniCurrentBase(), base);
    release_javaEnv();
    EXPECT_EQ(jniCurrentBase(), nullptr);
    EXPECT_FALSE(CJavaBase::IsKnownThread(javaThreadId()));
    // The pointer passed is the fixture's own member, but the call is refused with -2 because the
    // thread is no longer registered. The test then registers again, which also gives `TearDown`
    // something to release.
    EXPECT_EQ(setJavaClass("java/lang/String", &fixture), -2);
    // A new registration builds a new object with an empty registry.
    ASSERT_EQ(registerThread(), 0);
    EXPECT_EQ(jniCurrentBase()->classMap.count("bridgetest/Fixture"), 0u);
}

// Runs `work` on `count` threads that each register, wait for all, work, and release.
void onThreads(int count, const std::function<void(int, std::barrier<>&)>& work) {
    std::barrier<> sync(count);
    std::vector<std::thread> threads;
    // `n` is captured by value, since the loop changes it while earlier threads are still
    // starting. The barrier is shared by reference and expects `count` arrivals in each phase, so
    // `work` has to arrive equally often on each thread.
    for (int n = 0; n < count; ++n) threads.emplace_back([&, n] { work(n, sync); });
    for (std::thread& thread : threads) thread.join();
}

TEST_F(JavaBridgeTest, ThreadsKeepObjectsOfTheirOwn) {
    std::atomic<int> good{0};
    onThreads(8, [&](int n, std::barrier<>& sync) {
        if (registerThread() != 0) return;
        jclass cls = nullptr;
        setJavaClass("bridgetest/Fixture", &cls);
        jmethodID ctor = nullptr, getI = nullptr;
        setMethodId(&ctor, &cls, "<init>", "(ILjava/lang/String;)V", 0);
        setMethodId(&getI, &cls, "getI", "()I", 0);
        jobject object = newJavaObject(&cls, &ctor, jint(n), nullptr);
        // All objects exist before any thread reads its own. If the threads shared state, one
        // would then see another's number or the main thread's `base`.
        sync.arrive_and_wait();
        if (callJavaIntMethod(&object, &getI, 0) == n && jniCurrentBase() != base) ++good;
        release_javaEnv();
    });
    EXPECT_EQ(good.load(), 8);
}

TEST_F(JavaBridgeTest, ReleaseOfOneThreadLeavesTheOthersWorking) {
    std::atomic<int> good{0};
    onThreads(3, [&](int n, std::barrier<>& sync) {
        if (registerThread() != 0) return;
        CJavaBase* mine = jniCurrentBase();
        // The first wait ensures that all three threads are registered when thread 1 releases. The
        // second holds the others back until that release is finished, so their calls run after it
        // for certain.
        sync.arrive_and_wait();
        if (n == 1) release_javaEnv();
        sync.arrive_and_wait();
        if (n != 1) {
            jclass cls = nullptr;
            jmethodID answer = nullptr;
            if (jniCurrentBase() == mine && setJavaClass("bridgetest/Fixture", &cls) == 0 &&
                setMethodId(&answer, &cls, "answer", "()I", 1) == 0 &&
                callJavaIntMethod(reinterpret_cast<jobject*>(&cls), &answer, 1) == 42)
                ++good;
            release_javaEnv();
        } else if (jniCurrentBase() == nullptr) {
            ++good;
        }
    });
    EXPECT_EQ(good.load(), 3);
}

TEST_F(JavaBridgeTest, ThreadEndingUnreleasedLeavesNoRegistration) {
    uint32_t tid = 0;
    // The thread ends while still registered, so its registration has to be removed without
    // `release_javaEnv`. Joining first ensures that its end, and the write to `tid`, are complete
    // before the checks.
    std::thread([&] {
        tid = javaThreadId();
        ASSERT_EQ(registerThread(), 0);
        jclass cls = nullptr;
        setJavaClass("bridgetest/Fixture", &cls);
    }).join();
    EXPECT_FALSE(CJavaBase::IsKnownThread(tid));
    jmethodID answer = method("answer", "()I");
    EXPECT_EQ(callJavaIntMethod(fixtureRef(), &answer, 1), 42);
}

TEST_F(JavaBridgeTest, NullTraceCallbackSwitchesTracingOffEverywhere) {
    jclass cls = nullptr;
    setJavaClass("java/lang/Object", &cls);
    // Shows that tracing was on to begin with; otherwise an unchanged count further down would
    // prove nothing.
    ASSERT_GT(traceCount(), 0u);
    std::thread([] {
        // The null callback is installed from another thread, and releasing that thread does not
        // bring the old one back. The failing lookup on the main thread must then add no line,
        // which shows that the callback is shared by the process.
        init_javaEnv(getText, getNumber, getFlag, nullptr);
        release_javaEnv();
    }).join();
    const size_t before = traceCount();
    setJavaClass("no/such/Cls", &cls);
    EXPECT_EQ(traceCount(), before);
    registerThread();  // tracing back on for the rest of the process
}

}  // namespace

// The JNI checker writes its warnings to the process's standard output; a warning is a fault of
// the bridge. The run's output goes through a file that is scanned and then passed on.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JvmEnvironment);
    char capturePath[] = "/tmp/kalvo-jvmout-XXXXXX";
    const int capture = mkstemp(capturePath);
    const int realStdout = dup(1);
    // Redirects the file descriptor and not just the `stdout` stream, since the JVM's native
    // output does not pass through this program's buffer. It has to happen before the tests run,
    // because the JVM is created inside `RUN_ALL_TESTS`.
    if (capture >= 0 && realStdout >= 0) dup2(capture, 1);
    int result = RUN_ALL_TESTS();
    // Pushes buffered test output into the capture file while descriptor 1 still points there.
    // Flushed after the switch back, it would miss the scan and appear ahead of the captured text.
    fflush(stdout);
    if (capture >= 0 && realStdout >= 0) {
        dup2(realStdout, 1);
        std::string output;
        char chunk[4096];
        ssize_t n;
        // Writing has left the file position at the end, so without this the read loop would find
        // nothing.
        lseek(capture, 0, SEEK_SET);
        while ((n = read(capture, chunk, sizeof chunk)) > 0) output.append(chunk, size_t(n));
        fwrite(output.data(), 1, output.size(), stdout);
        if (output.find("WARNING in native method") != std::string::npos) {
            printf("FAILED: the JNI checker reported a warning\n");
            // A warning fails the run even when every test has passed.
            result = 1;
        }
        close(capture);
        unlink(capturePath);
    }
    // Never tear the JVM down (nor let LeakSanitizer's tracer run over its threads).
    fflush(stdout);
    fflush(stderr);
    // `_exit` skips exit handlers, static destructors and the flushing of streams, which is why
    // both streams are flushed by hand just before.
    _exit(result);
}
