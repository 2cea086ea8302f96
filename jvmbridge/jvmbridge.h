// The Java bridge: lets any thread of a host process use the process's one Java virtual machine.
//
// A thread registers with init_javaEnv, handing over the host's three property getters and its
// trace callback. The first registration of the process finds OpenJDK's libjvm.so through the
// configuration, loads it at run time (the bridge is never linked with it, so a host starts
// without Java), creates the JVM and sends System.out and System.err to files; later threads
// attach to it. release_javaEnv gives the thread's references back and detaches the thread; the
// JVM stays for the life of the process. A thread that ends without releasing is released by the
// bridge itself.
//
// No Java exception ever reaches the caller: it is captured into the calling thread's texts
// (class name, message with the bridge's context, cause, stack lines), read with the
// getException* calls right after the failing call, on the same thread.
//
// Every call works on the calling thread's registration; a thread that has not registered gets
// the "unregistered" result named at each call and nothing else happens.
//
// References: everything returned is a local reference of the calling thread (free it with
// deleteJavaLocal) except getStaticField's result, a global reference the caller frees with
// deleteJavaGlobal. Class references stored by setJavaClass are global and owned by the
// bridge: they are deleted when the thread releases; a caller may delete one earlier with
// deleteJavaGlobal.
//
// Configuration keys read through the getters (all behind "kalvo.virtualMachine."):
//   java.jre.home, java.home, vm.public.home   where libjvm.so and the jar folder are searched
//   java.classpath.additional                  appended to the jars of <vm.public.home>/javalib
//   java.extended.memStart / memMax            -Xms / -Xmx in megabytes (30..512, default 32 /
//                                              50..2048, default 512)
//   java.extended.gcIncremental / checkJNI     -Xincgc / -Xcheck:jni
//   java.options                               free options, split before each " -"
//   java.stdout / java.stderr                  output files ("%p" = thread id in hex)
//   java.stringCharset                         character set of byte texts ("UTF-8")
// The bridge always passes -Xrs: the host's own signal thread owns SIGINT, SIGTERM and SIGHUP.
#pragma once

#include <jni.h>
#include <stdint.h>

#define JVMBRIDGE_API __attribute__((visibility("default")))

extern "C" {

// The host's getters. A string getter returns null or "" for an unset key; the text must stay
// valid while the bridge uses it. The number getter returns -1 for an unknown key; the bridge
// then uses the key's default, as it does for any memory value outside the key's range (and
// traces the replacement at its information level, code 449). The flag getter returns non-zero
// when a switch is on.
typedef const char* (*JavaStringGetter)(const char* key);
typedef int32_t (*JavaNumberGetter)(const char* key);
typedef int32_t (*JavaFlagGetter)(const char* key);
// The host's trace: writes a printf-style line when the host's level for the code's area
// (code / 16) reaches the code's level (code % 16). The bridge writes codes 449 and 450.
typedef int (*JavaTraceCallback)(int code, const char* format, ...);

// Registers the calling thread (once; a second call only reports). The trace callback becomes
// the bridge's one callback for the whole process (null switches tracing off everywhere).
// Returns 0 when the thread's access object is ready, -1 when Java could not be set up (the
// reason is then in getExceptionMessage); the thread stays registered either way.
JVMBRIDGE_API int init_javaEnv(JavaStringGetter getString, JavaNumberGetter getLong,
                               JavaFlagGetter getInt, JavaTraceCallback trace);

// Unregisters the calling thread: deletes its class and object references and detaches it from
// the JVM. The JVM stays. Unregistered: nothing.
JVMBRIDGE_API void release_javaEnv(void);

// Finds a class ("java/lang/String" form) and stores a global reference to it in *classRef.
// 0, or -204 when not found (texts captured). Unregistered: -2.
JVMBRIDGE_API int setJavaClass(const char* className, jclass* classRef);

// Resolves a method of *classRef (static when isStatic is non-zero) into *methodId (null on
// failure). 0, or -205 when not found. -2 when an argument is null, there is no environment
// or the thread is unregistered; *methodId is then untouched.
JVMBRIDGE_API int setMethodId(jmethodID* methodId, jclass* classRef, const char* name,
                              const char* signature, int isStatic);

// The value of a static reference field as a new global reference (caller deletes it with
// deleteJavaGlobal); null when not found, null-valued, or unregistered.
JVMBRIDGE_API jobject getStaticField(jclass* classRef, const char* name, const char* signature);

// Constructs an object with constructor *ctor and the trailing JNI arguments. Null on failure.
JVMBRIDGE_API jobject newJavaObject(jclass* classRef, jmethodID* ctor, ...);

// A new array of `length` null elements of class *classRef. Null on failure.
JVMBRIDGE_API jobjectArray newJavaObjectArray(jclass* classRef, int32_t length);

// (*array)[index] = *object. Failures are captured.
JVMBRIDGE_API void setJavaObjectArrayElement(jobjectArray* array, int32_t index, jobject* object);

// Calls a method by its return type. *ref is the object, or the class when isStatic is
// non-zero; the trailing arguments are the method's in JNI form (int as 32 bits, boolean and
// char widened to int, references as references). A throwing method gives 0 / null with its
// texts captured. Unregistered: 0, null or nothing.
JVMBRIDGE_API jboolean callJavaBooleanMethod(jobject* ref, jmethodID* method, int isStatic, ...);
JVMBRIDGE_API jint callJavaIntMethod(jobject* ref, jmethodID* method, int isStatic, ...);
JVMBRIDGE_API jobject callJavaObjectMethod(jobject* ref, jmethodID* method, int isStatic, ...);
JVMBRIDGE_API void callJavaVoidMethod(jobject* ref, jmethodID* method, int isStatic, ...);

// A Java string decoded from `text` in the configured character set; null for a null text, on
// failure, or when unregistered.
JVMBRIDGE_API jstring toJavaString(const char* text);

// Encodes `string` in the configured character set into buffer[0 .. size-1], always ending in a
// zero byte; with UTF-8 the cut never splits a character. Returns the bytes stored (without the
// zero), -208 on failure (null string, size below 1, Java failure), -2 when unregistered.
JVMBRIDGE_API int fromJavaString(char* buffer, int32_t size, jstring string);

// Deletes a global reference (and the class registry entry holding it) / a local reference.
JVMBRIDGE_API void deleteJavaGlobal(jobject ref);
JVMBRIDGE_API void deleteJavaLocal(jobject ref);

// 1 when ref is null, else 0 (0 when unregistered).
JVMBRIDGE_API int isJavaNull(jobject ref);

// 1 when the thread holds captured exception texts or a set-up failure text, else 0.
JVMBRIDGE_API int exceptionPending(void);

// The last captured texts of the thread ("" when none; null when unregistered). Valid until
// the thread's next bridge call.
JVMBRIDGE_API const char* getExceptionClassName(void);
JVMBRIDGE_API const char* getExceptionMessage(void);
JVMBRIDGE_API const char* getExceptionCause(void);
JVMBRIDGE_API int getExceptionStackTraceSize(void);
// Stack line `index`, or null when the index is out of range.
JVMBRIDGE_API const char* getExceptionStackTraceElement(int index);

// Text of a code: JNI results 0 .. -6, bridge codes -200 .. -211, else "Unknown JNI Error".
// Null when unregistered.
JVMBRIDGE_API const char* getJNIErrorMessage(int code);

}  // extern "C"
