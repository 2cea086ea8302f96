// The exported C functions: registration of threads and forwarding to the thread's object.
#include <algorithm>
#include <list>
#include <mutex>

#include "jvmbridge/java_base.h"
#include "jvmbridge/jvmbridge.h"
#include "jvmbridge/registration.h"

namespace {

// The registered threads and their objects, position for position.
std::mutex exportListLock;
// Both lists change together under exportListLock; an entry added to or erased from just one would
// pair later threads with the wrong objects.
std::list<uint32_t> threadIdList;
std::list<CJavaBase*> instanceList;

// The calling thread's registered object: a thread-local pointer, so the look-up costs no lock.
thread_local CJavaBase* tCurrentBase = nullptr;

}  // namespace

// Null until init_javaEnv has run on this thread and again after its registration is forgotten.
// The exports below turn that null into their failure value.
CJavaBase* jniCurrentBase() { return tCurrentBase; }

// Drops the thread's entries and its pointer but does not release the object; release_javaEnv does
// that as a separate step.
void forgetThreadRegistration() {
    if (!tCurrentBase) return;
    std::lock_guard<std::mutex> lock(exportListLock);
    const uint32_t tid = javaThreadId();
    auto id = threadIdList.begin();
    auto instance = instanceList.begin();
    for (; id != threadIdList.end(); ++id, ++instance) {
        if (*id != tid) continue;
        threadIdList.erase(id);
        instanceList.erase(instance);
        // Leaving the loop is required: both iterators were invalidated by the erases.
        break;
    }
    tCurrentBase = nullptr;
}

extern "C" {

// The first call on a thread creates and registers its object. Later calls keep that object and
// ignore the three getters, but still replace the trace callback.
int init_javaEnv(JavaStringGetter getString, JavaNumberGetter getLong, JavaFlagGetter getInt,
                 JavaTraceCallback trace) {
    // Set before GetInstance so that the callback is already in place while the object is
    // obtained.
    setJavaTraceCallback(trace);
    if (trace) javaTrace(kJavaTraceInfo, "%s: Tracing enabled.", "init_javaEnv");
    CJavaBase* base = tCurrentBase;
    if (!base) {
        base = CJavaBase::GetInstance(getString, getLong, getInt);
        // Taken only after GetInstance has returned, so other threads can register meanwhile.
        std::lock_guard<std::mutex> lock(exportListLock);
        instanceList.push_back(base);
        threadIdList.push_back(javaThreadId());
        tCurrentBase = base;
    }
    // An invalid object stays registered, so a repeated call reports on the same object instead of
    // making another.
    return base->IsValid() ? 0 : -1;
}

void release_javaEnv(void) {
    if (!tCurrentBase) return;
    // Comes first, so neither the lists nor tCurrentBase still point to the object when it is
    // released. A second release on the thread then stops at the null check.
    forgetThreadRegistration();
    CJavaBase::ReleaseInstance();
}

int setJavaClass(const char* className, jclass* classRef) {
    CJavaBase* base = jniCurrentBase();
    // -2 tells the caller that the thread has no registered object.
    return base ? base->setJavaClass(className, classRef) : -2;
}

int setMethodId(jmethodID* methodId, jclass* classRef, const char* name, const char* signature,
                int isStatic) {
    CJavaBase* base = jniCurrentBase();
    // On -2 the caller's *methodId is left untouched. Once the look-up has been tried, it is
    // always written: the id on success, null otherwise.
    if (!base || !methodId || !classRef || !name || !signature || !base->GetEnv()) return -2;
    CJavaMethod method(name, signature, isStatic != 0, false);
    method.classRef = *classRef;
    const int result = base->setJavaMethod(&method);
    *methodId = result == 0 ? method.methodId : nullptr;
    return result;
}

// Null can mean an unregistered thread, a missing argument or environment, a failed look-up, or a
// field that really holds null.
jobject getStaticField(jclass* classRef, const char* name, const char* signature) {
    CJavaBase* base = jniCurrentBase();
    if (!base || !classRef || !name || !signature || !base->GetEnv()) return nullptr;
    CJavaField field(name, signature, true);
    field.classRef = *classRef;
    if (base->setJavaField(&field) != 0) return nullptr;
    // Reads the reference member of the value, so the signature must name an object or array type,
    // such as "Ljava/lang/String;".
    return field.value.l;
}

// The arguments after ctor must match the constructor's Java signature in number and type, since C
// checks nothing behind the "...".
jobject newJavaObject(jclass* classRef, jmethodID* ctor, ...) {
    CJavaBase* base = jniCurrentBase();
    if (!base) return nullptr;
    va_list args;
    va_start(args, ctor);
    jobject object = base->newObject(classRef, ctor, args);
    va_end(args);
    return object;
}

jobjectArray newJavaObjectArray(jclass* classRef, int32_t length) {
    CJavaBase* base = jniCurrentBase();
    return base ? base->newObjectArray(classRef, length) : nullptr;
}

void setJavaObjectArrayElement(jobjectArray* array, int32_t index, jobject* object) {
    // An unregistered thread gets no sign that the element was not stored.
    if (CJavaBase* base = jniCurrentBase()) base->setObjectArrayElement(array, index, object);
}

// Defines one variadic export per result type, for example callJavaIntMethod for Int. The result
// is kept in a variable so that va_end runs before the return. The value given as zero answers an
// unregistered thread and can equally be a genuine result, so it does not prove failure.
#define KALVO_EXPORT_CALL(Name, Result, zero)                                                 \
    Result callJava##Name##Method(jobject* ref, jmethodID* method, int isStatic, ...) {       \
        CJavaBase* base = jniCurrentBase();                                                   \
        if (!base) return zero;                                                               \
        va_list args;                                                                         \
        va_start(args, isStatic);                                                             \
        Result value = base->callJava##Name##Method(ref, method, isStatic, args);             \
        va_end(args);                                                                         \
        return value;                                                                         \
    }
KALVO_EXPORT_CALL(Boolean, jboolean, JNI_FALSE)
KALVO_EXPORT_CALL(Int, jint, 0)
KALVO_EXPORT_CALL(Object, jobject, nullptr)
#undef KALVO_EXPORT_CALL

void callJavaVoidMethod(jobject* ref, jmethodID* method, int isStatic, ...) {
    // Written out instead of using the macro, which needs a result to store and return.
    CJavaBase* base = jniCurrentBase();
    if (!base) return;
    va_list args;
    va_start(args, isStatic);
    base->callJavaVoidMethod(ref, method, isStatic, args);
    va_end(args);
}

jstring toJavaString(const char* text) {
    CJavaBase* base = jniCurrentBase();
    return base ? base->toJavaString(text) : nullptr;
}

int fromJavaString(char* buffer, int32_t size, jstring string) {
    CJavaBase* base = jniCurrentBase();
    return base ? base->fromJavaString(buffer, size, string) : -2;
}

void deleteJavaGlobal(jobject ref) {
    if (CJavaBase* base = jniCurrentBase()) base->deleteJavaGlobal(ref);
}

void deleteJavaLocal(jobject ref) {
    if (CJavaBase* base = jniCurrentBase()) base->deleteJavaLocal(ref);
}

// Also 0 on an unregistered thread, so 0 alone does not prove that the reference points to an
// object.
int isJavaNull(jobject ref) {
    CJavaBase* base = jniCurrentBase();
    return base && base->IsJavaNull(ref) ? 1 : 0;
}

// 0 covers both "no exception" and "thread not registered".
int exceptionPending(void) {
    CJavaBase* base = jniCurrentBase();
    return base && base->exceptionPending() ? 1 : 0;
}

const char* getExceptionClassName(void) {
    CJavaBase* base = jniCurrentBase();
    return base ? base->getExceptionClassName() : nullptr;
}

const char* getExceptionMessage(void) {
    CJavaBase* base = jniCurrentBase();
    return base ? base->getExceptionMessage() : nullptr;
}

const char* getExceptionCause(void) {
    CJavaBase* base = jniCurrentBase();
    return base ? base->getExceptionCause() : nullptr;
}

int getExceptionStackTraceSize(void) {
    CJavaBase* base = jniCurrentBase();
    // A size of 0 lets a caller's loop over the elements end at once on an unregistered thread.
    return base ? base->getExceptionStackTraceSize() : 0;
}

const char* getExceptionStackTraceElement(int index) {
    CJavaBase* base = jniCurrentBase();
    return base ? base->getExceptionStackTraceElement(index) : nullptr;
}

const char* getJNIErrorMessage(int code) {
    // The look-up is static and uses no object, yet the thread must be registered to get a text.
    return jniCurrentBase() ? CJavaBase::GetJNIErrorMessage(code) : nullptr;
}

}  // extern "C"
