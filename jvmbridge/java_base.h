// The per-thread Java access object behind the bridge's exported calls (jvmbridge.h).
//
// Each host thread that uses Java owns one CJavaBase: it binds the thread to the process's JVM
// (creating the JVM on first use, or attaching the thread), keeps the thread's JNI environment,
// resolves the JDK classes and methods the bridge itself needs, keeps a registry of the classes
// the thread looked up and a map of global references handed out as numeric identifiers, and
// releases all of them and detaches the thread when the thread is done with Java.
//
// Instances come from GetInstance (one per thread id, with a use count) and go with the last
// ReleaseInstance. Every JNI step fetches the environment through GetEnv, which holds the
// process-wide s_BaseMapLock and picks up any pending Java exception ("ZMJava Unhandled
// Exception"); JNI calls then run outside the lock.
//
// Failure codes (texts in java_err_msgs): -201 the capture failed, -202 no JVM, -203 no
// environment, -204 class, -205 method, -206 field, -208 string extraction, -209 exception
// captured, -210 out of memory (reported as -202), -211 the text "Too many JNI Options".
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <list>
#include <map>
#include <mutex>
#include <string>

#include "jvmbridge/jvmbridge.h"

// Trace codes of the bridge's area.
constexpr int kJavaTraceInfo = 449;
constexpr int kJavaTraceDetail = 450;

// Writes one trace line through the host's callback, when one is set.
void javaTrace(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The process's trace callback (last init_javaEnv wins; null switches tracing off).
void setJavaTraceCallback(JavaTraceCallback callback);
// The calling thread's id (gettid), used for the maps, traces and file names.
JVMBRIDGE_API uint32_t javaThreadId();

// A Java field: what to resolve, and the value read or to be written.
class JVMBRIDGE_API CJavaField {
public:
    CJavaField();
    CJavaField(const char* name, const char* signature, bool isStatic);
    CJavaField(const CJavaField&) = default;
    CJavaField& operator=(const CJavaField&) = default;
    virtual ~CJavaField();

    std::string name;
    std::string signature;  // JNI type signature, e.g. "Ljava/lang/String;"
    bool isStatic = false;
    jclass classRef = nullptr;  // declaring class, set by the caller
    jfieldID fieldId = nullptr;  // filled by setJavaField
    jvalue value;                // value read or to be written (zeroed low bytes first)
    jobject arrayValue = nullptr;  // an array field's reference, read by GetFieldValue
};

// A Java method ("<init>" for a constructor).
class JVMBRIDGE_API CJavaMethod {
public:
    CJavaMethod();
    CJavaMethod(const char* name, const char* signature, bool isStatic, bool extraFlag);
    CJavaMethod(const CJavaMethod&) = default;
    CJavaMethod& operator=(const CJavaMethod&) = default;
    virtual ~CJavaMethod();

    std::string name;
    std::string signature;  // JNI method signature, e.g. "(Ljava/lang/String;)Z"
    bool isStatic = false;
    bool extraFlag = false;  // kept for callers; no operation reads it
    jclass classRef = nullptr;  // set by the caller
    jmethodID methodId = nullptr;  // filled by setJavaMethod
};

// The JNI array reference types, passed by value to the array operations.
union _UJArray {
    jarray array;
    jbooleanArray booleans;
    jbyteArray bytes;
    jcharArray chars;
    jshortArray shorts;
    jintArray ints;
    jlongArray longs;
    jfloatArray floats;
    jdoubleArray doubles;
    jobjectArray objects;
};

class JVMBRIDGE_API CJavaBase {
public:
    // ---- instances (one per thread id) ----
    // The calling thread's instance, created on first use (the first of the process creates
    // the JVM). Returned also when it did not become valid; test IsValid.
    static CJavaBase* GetInstance(JavaStringGetter getString, JavaNumberGetter getLong,
                                  JavaFlagGetter getInt);
    // Gives up one use of the calling thread's instance; deletes it with the last.
    static void ReleaseInstance();
    // Gives up every use of the calling thread's instance (a thread ending unreleased).
    static void ReleaseInstanceCompletely();
    static bool IsKnownThread(uint32_t threadId);
    // Sum of all threads' use counts.
    static long TotalUseCount();

    virtual ~CJavaBase();
    virtual bool IsValid() { return valid; }

    // A copy would delete the same references and detach the thread twice.
    CJavaBase(const CJavaBase&) = delete;
    CJavaBase& operator=(const CJavaBase&) = delete;

    // ---- environment ----
    // The thread's JNI environment; creates the JVM or attaches the thread when there is none
    // yet, and captures a pending exception. Null when Java could not be set up.
    JNIEnv* GetEnv();
    // 0, -202 (no JVM), -203 (no environment), -204 / -205 (a base class or method missing).
    int init_javaEnv();
    // Deletes the thread's references and detaches it. With `destroy` set and no thread using
    // the bridge, the JVM is destroyed as well. Without an environment nothing is attempted.
    void release_javaEnv(int destroy);
    void dump(int level) { (void)level; }

    // ---- JVM discovery and loading ----
    void getJVMRuntimeLib();
    // 0 on success or when a JVM exists; -210 out of memory; -202 with exceptionMessage set.
    int init_win32jvm();
    // Sends System.out (stream 1) or System.err (other) to `fileName`; non-zero on success.
    int redirectSystemOutput(int stream, const char* fileName);
    // Destroys the JVM when one exists and no thread holds an instance; never unloads libjvm.
    void release_win32jvm();
    // Builds a file name from `pattern`: "%p"/"%P" become `id` in lower-case hex while more
    // than 16 characters of room remain before maxLength; target holds maxLength + 1 bytes.
    static void setLogFileName(char* target, const char* pattern, uint32_t id, int maxLength);

    // ---- class registry and object map ----
    int setJavaClass(const char* className, jclass* classRef);
    void deleteGlobalMapEntry(jobject ref);
    uint32_t AddToObjectMap(jobject globalRef);
    uint32_t newJavaGlobal(jobject localRef);
    jobject GetJavaGlobal(uint32_t id);
    bool IsKnown(uint32_t id);
    void deleteJavaGlobal(uint32_t id);
    void deleteJavaGlobal(jobject ref);
    void deleteJavaGlobalRefOnly(jobject ref);
    void deleteJavaLocal(jobject ref);

    // ---- fields, methods, objects ----
    int setJavaField(CJavaField* field);
    int setJavaMethod(CJavaMethod* method);
    int GetFieldValue(unsigned char* flag, uint32_t objectId, CJavaField* field);
    int GetFieldValue(unsigned char* flag, CJavaField* field, jobject object);
    int SetFieldValue(unsigned char* flag, uint32_t objectId, CJavaField* field);
    int SetFieldValue(unsigned char* flag, CJavaField* field, jobject object);
    jvalue invokeJavaMethod(unsigned char* flag, jobject object, CJavaMethod* method,
                            va_list args);
    jvalue invokeJavaMethod(unsigned char* flag, jobject object, CJavaMethod* method,
                            const jvalue* args);
    jvalue invokeJavaMethod(unsigned char* flag, uint32_t objectId, CJavaMethod* method,
                            va_list args, const jvalue* argArray);
    jvalue invokeJavaMethodVarargs(unsigned char* flag, jobject object, CJavaMethod* method, ...);
    jvalue newJavaObject(unsigned char* flag, CJavaMethod* ctor, va_list args,
                         const jvalue* unused);
    jvalue newJavaObject(unsigned char* flag, CJavaMethod* ctor, ...);
    jobject newObject(jclass* classRef, jmethodID* ctor, va_list args);
    jobjectArray newObjectArray(jclass* classRef, int32_t length);
    jboolean callJavaBooleanMethod(jobject* ref, jmethodID* method, int isStatic, va_list args);
    jint callJavaIntMethod(jobject* ref, jmethodID* method, int isStatic, va_list args);
    jobject callJavaObjectMethod(jobject* ref, jmethodID* method, int isStatic, va_list args);
    void callJavaVoidMethod(jobject* ref, jmethodID* method, int isStatic, va_list args);

    // ---- arrays (no exception check, except the three object-array members) ----
    jsize GetArrayLength(_UJArray array);
    void GetBooleanArrayRegion(_UJArray a, jsize start, jsize n, jboolean* buf);
    void GetByteArrayRegion(_UJArray a, jsize start, jsize n, jbyte* buf);
    void GetCharArrayRegion(_UJArray a, jsize start, jsize n, jchar* buf);
    void GetShortArrayRegion(_UJArray a, jsize start, jsize n, jshort* buf);
    void GetIntArrayRegion(_UJArray a, jsize start, jsize n, jint* buf);
    void GetLongArrayRegion(_UJArray a, jsize start, jsize n, jlong* buf);
    void GetFloatArrayRegion(_UJArray a, jsize start, jsize n, jfloat* buf);
    void GetDoubleArrayRegion(_UJArray a, jsize start, jsize n, jdouble* buf);
    void SetBooleanArrayRegion(_UJArray a, jsize start, jsize n, const jboolean* buf);
    void SetByteArrayRegion(_UJArray a, jsize start, jsize n, const jbyte* buf);
    void SetCharArrayRegion(_UJArray a, jsize start, jsize n, const jchar* buf);
    void SetShortArrayRegion(_UJArray a, jsize start, jsize n, const jshort* buf);
    void SetIntArrayRegion(_UJArray a, jsize start, jsize n, const jint* buf);
    void SetLongArrayRegion(_UJArray a, jsize start, jsize n, const jlong* buf);
    void SetFloatArrayRegion(_UJArray a, jsize start, jsize n, const jfloat* buf);
    void SetDoubleArrayRegion(_UJArray a, jsize start, jsize n, const jdouble* buf);
    jobject GetObjectArrayElement(jobjectArray array, jsize index);
    void SetObjectArrayElement(jobjectArray array, jsize index, jobject value);
    int32_t getObjectArrayLength(jobjectArray* array);
    jobject getObjectArrayElement(jobjectArray* array, int32_t index);
    void setObjectArrayElement(jobjectArray* array, int32_t index, jobject* value);
    bool IsJavaNull(jobject ref);

    // ---- strings ----
    jstring toJavaString(const char* text);
    int fromJavaString(char* buffer, int32_t size, jstring string);

    // ---- exception capture and texts ----
    // 0 nothing pending, -209 an exception was captured, -201 the capture itself failed.
    int handleJavaException(const std::string& context);
    bool exceptionPending();
    const char* getExceptionClassName() { return exceptionClassName.c_str(); }
    const char* getExceptionMessage() { return exceptionMessage.c_str(); }
    const char* getExceptionCause() { return exceptionCause.c_str(); }
    int getExceptionStackTraceSize() { return int(stackTrace.size()); }
    const char* getExceptionStackTraceElement(int index);
    void clearJavaException();
    void describeJavaException();
    static const char* GetJNIErrorMessage(int code);

    // ---- process-wide state (one copy per process) ----
    static JavaVM* jvm;
    static void* jvmDll;
    static char szJVMRuntimeLib[256];
    static char szJavaHome[256];
    static char jvmStdOut[256];
    static char jvmStdErr[256];
    static std::map<uint32_t, CJavaBase*> s_BaseMap;
    static std::map<uint32_t, int32_t> s_BaseRefCountMap;
    static std::recursive_mutex s_BaseMapLock;
    static const char* const java_err_msgs[12];
    static const char* const jni_err_msgs[7];

    JNIEnv* env = nullptr;
    jclass objectClass = nullptr;
    jclass classClass = nullptr;
    jclass stringClass = nullptr;
    jclass throwableClass = nullptr;
    CJavaMethod getClassMethod;
    CJavaMethod toStringMethod;
    CJavaMethod getNameMethod;
    CJavaMethod stringCtorMethod;
    CJavaMethod getBytesMethod;
    CJavaMethod getMessageMethod;
    CJavaMethod getCauseMethod;
    CJavaMethod getStackTraceMethod;
    std::recursive_mutex classMapLock;
    std::map<std::string, jclass> classMap;
    std::recursive_mutex objectMapLock;
    std::map<jobject, uint32_t> refToIdMap;
    std::map<uint32_t, jobject> idToRefMap;
    std::string exceptionClassName;
    std::string exceptionMessage;
    std::string exceptionCause;
    std::list<std::string> stackTrace;
    bool valid = false;
    jstring charsetName = nullptr;  // global reference, deleted with the instance
    bool charsetIsUtf8 = true;      // texts are cut at whole UTF-8 characters
    bool inHandler = false;
    bool suppressHandling = false;
    uint32_t ownerThreadId = 0;
    JavaStringGetter getString = nullptr;
    JavaNumberGetter getLong = nullptr;
    JavaFlagGetter getInt = nullptr;

private:
    CJavaBase(JavaStringGetter getString, JavaNumberGetter getLong, JavaFlagGetter getInt);
    JNIEnv* attachThread();
    uint32_t Create();
    bool IsKnown(jobject ref);
    // A configuration text; "" when unset.
    std::string configText(const char* key);
    // Converts a Java string into a text of at most 1023 bytes (exception texts); sets
    // `failed` when Java threw.
    std::string javaText(jstring string, bool& failed);
    // Loads libjvm (once it has created a JVM it stays), creates the JVM, prepares the
    // creating thread and redirects the output streams. 0 or -202.
    int createJvm(const std::list<std::string>& options);
    // Resolves the JDK classes and methods the bridge needs (once per environment).
    int resolveBaseClasses();
    // Makes `charsetName` from the configured character set once an environment exists.
    void ensureCharset();
    // Sets jvmStdOut and jvmStdErr for the creating thread.
    void setOutputFileNames();
};

// The calling thread's registered access object, or null.
JVMBRIDGE_API CJavaBase* jniCurrentBase();

// Builds the JVM option list from the configuration (exposed for tests). Returns 0 with
// `options` filled, or -202 with `error` set ("Too many JNI Options", or the -Xms/-Xmx refusal).
// A memory value outside its key's range (-1 from a host that does not know the key) gives the
// key's default; the -Xms/-Xmx check runs on the values used.
JVMBRIDGE_API int buildJvmOptions(JavaStringGetter getString, JavaNumberGetter getLong, JavaFlagGetter getInt,
                    const char* javaHome, std::list<std::string>& options, std::string& error);
// Splits free JVM options before every " -"; pieces lose trailing blanks, empty ones drop.
JVMBRIDGE_API std::list<std::string> splitFreeOptions(const std::string& text);
// The jars of a folder, byte-wise name order, joined by ":" ("" when none or no folder).
JVMBRIDGE_API std::string collectJarClassPath(const std::string& folder);
// Cuts `text` to at most `maxBytes` bytes, never inside a UTF-8 character when `utf8` is set.
JVMBRIDGE_API size_t cutTextLength(const char* text, size_t length, size_t maxBytes, bool utf8);
