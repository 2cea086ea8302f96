// The per-thread access object: instances by thread, the environment, the class registry and
// the object map.
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "jvmbridge/java_base.h"
#include "jvmbridge/registration.h"

// Gives each thread its own object for reaching Java and keeps the references that object owns
// until it is released. GetInstance registers the object under the thread id; its constructor
// binds the thread through GetEnv, init_javaEnv and resolveBaseClasses, then prepares the charset
// string. The class registry and the object map hold global references, which release_javaEnv
// deletes before it detaches the thread. The instance maps are shared by the process and guarded
// by s_BaseMapLock, while the registry and the object map belong to one instance and have their
// own locks.
JavaVM* CJavaBase::jvm = nullptr;
void* CJavaBase::jvmDll = nullptr;
char CJavaBase::szJVMRuntimeLib[256];
char CJavaBase::szJavaHome[256];
char CJavaBase::jvmStdOut[256];
char CJavaBase::jvmStdErr[256];
std::map<uint32_t, CJavaBase*> CJavaBase::s_BaseMap;
// A released thread keeps its entry here with count 0, which adds nothing to TotalUseCount; the
// next GetInstance on that id sets it back to 1.
std::map<uint32_t, int32_t> CJavaBase::s_BaseRefCountMap;
// Recursive because GetInstance holds it while the constructor calls GetEnv, which takes it again;
// deleting an instance nests the same way through release_javaEnv.
std::recursive_mutex CJavaBase::s_BaseMapLock;

namespace {

std::atomic<JavaTraceCallback> gTraceCallback{nullptr};

// Releases the thread's instance when the thread ends without having released it, so that a
// later thread with the same id never finds a stale object bound to a dead JNI environment.
// Runs among the thread's C++ thread-local destructors, before the JVM's own per-thread clean-up.
struct ThreadEndGuard {
    bool armed = false;
    ~ThreadEndGuard() {
        if (!armed) return;
        forgetThreadRegistration();
        CJavaBase::ReleaseInstanceCompletely();
    }
};

// The first call on a thread constructs the guard and so schedules its destructor for the thread's
// end. It stays armed after a normal release, where ReleaseInstanceCompletely finds no entry and
// returns.
void armThreadEndGuard() {
    static thread_local ThreadEndGuard guard;
    guard.armed = true;
}

}  // namespace

void setJavaTraceCallback(JavaTraceCallback callback) { gTraceCallback.store(callback); }

void javaTrace(int code, const char* format, ...) {
    // Loaded once, so a concurrent switch to null cannot fall between the test and the call.
    JavaTraceCallback callback = gTraceCallback.load();
    if (!callback) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    // Cuts the text at 2047 bytes plus the terminator.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Passed as an argument to "%s", so a percent sign in the finished text is not read as a
    // format again.
    callback(code, "%s", line);
}

uint32_t javaThreadId() {
    // Cached per thread, so the system call is made once for each thread.
    static thread_local uint32_t id = uint32_t(syscall(SYS_gettid));
    return id;
}

// ---------------------------------------------------------------------------------------------
// Instances

CJavaBase* CJavaBase::GetInstance(JavaStringGetter getString, JavaNumberGetter getLong,
                                  JavaFlagGetter getInt) {
    const uint32_t tid = javaThreadId();
    std::lock_guard<std::recursive_mutex> lock(s_BaseMapLock);
    auto known = s_BaseMap.find(tid);
    if (known != s_BaseMap.end()) {
        // The getters passed by a repeated call are ignored; the instance keeps those of its first
        // call.
        ++s_BaseRefCountMap[tid];
        return known->second;
    }
    // The construction runs under the lock: the first instance creates the JVM.
    CJavaBase* instance = new CJavaBase(getString, getLong, getInt);
    // Registered only after construction, so while the constructor runs the thread is not yet
    // known to IsKnownThread.
    s_BaseMap[tid] = instance;
    s_BaseRefCountMap[tid] = 1;
    armThreadEndGuard();
    return instance;
}

void CJavaBase::ReleaseInstance() {
    const uint32_t tid = javaThreadId();
    std::lock_guard<std::recursive_mutex> lock(s_BaseMapLock);
    auto known = s_BaseMap.find(tid);
    if (known == s_BaseMap.end()) return;
    // With two GetInstance calls the count goes 2, 1, 0, and only the second release gets past
    // this line.
    if (--s_BaseRefCountMap[tid] > 0) return;
    CJavaBase* instance = known->second;
    // Taken out of the map before the delete, so a lookup made during the destructor cannot return
    // a half-destroyed object.
    s_BaseMap.erase(known);
    delete instance;
}

void CJavaBase::ReleaseInstanceCompletely() {
    const uint32_t tid = javaThreadId();
    std::lock_guard<std::recursive_mutex> lock(s_BaseMapLock);
    auto known = s_BaseMap.find(tid);
    if (known == s_BaseMap.end()) return;
    CJavaBase* instance = known->second;
    s_BaseMap.erase(known);
    s_BaseRefCountMap[tid] = 0;
    delete instance;
}

bool CJavaBase::IsKnownThread(uint32_t threadId) {
    std::lock_guard<std::recursive_mutex> lock(s_BaseMapLock);
    return s_BaseMap.count(threadId) != 0;
}

long CJavaBase::TotalUseCount() {
    std::lock_guard<std::recursive_mutex> lock(s_BaseMapLock);
    long sum = 0;
    for (const auto& entry : s_BaseRefCountMap) sum += entry.second;
    return sum;
}

// The descriptors carry only names and signatures here; resolveBaseClasses fills in their classes
// and method ids. A failed GetEnv is not reported from here but shows as valid staying false.
CJavaBase::CJavaBase(JavaStringGetter getString_, JavaNumberGetter getLong_,
                     JavaFlagGetter getInt_)
    : getClassMethod("getClass", "()Ljava/lang/Class;", false, false),
      toStringMethod("toString", "()Ljava/lang/String;", false, false),
      getNameMethod("getName", "()Ljava/lang/String;", false, false),
      stringCtorMethod("<init>", "([BLjava/lang/String;)V", false, false),
      getBytesMethod("getBytes", "(Ljava/lang/String;)[B", false, false),
      getMessageMethod("getMessage", "()Ljava/lang/String;", false, false),
      getCauseMethod("getCause", "()Ljava/lang/Throwable;", false, false),
      getStackTraceMethod("getStackTrace", "()[Ljava/lang/StackTraceElement;", false, false),
      ownerThreadId(javaThreadId()),
      getString(getString_),
      getLong(getLong_),
      getInt(getInt_) {
    GetEnv();
    ensureCharset();
}

// Passing 0 keeps the JVM alive for other threads and for later instances.
CJavaBase::~CJavaBase() { release_javaEnv(0); }

std::string CJavaBase::configText(const char* key) {
    const char* value = getString ? getString(key) : nullptr;
    return value ? std::string(value) : std::string();
}

void CJavaBase::ensureCharset() {
    // The string needs a working environment and resolved base classes, so this must follow GetEnv
    // in the constructor.
    if (charsetName || !env || !valid) return;
    std::string name = configText("kalvo.virtualMachine.java.stringCharset");
    if (name.empty()) name = "UTF-8";
    charsetIsUtf8 = strcasecmp(name.c_str(), "UTF-8") == 0 || strcasecmp(name.c_str(), "UTF8") == 0;
    jstring local = env->NewStringUTF(name.c_str());
    if (local) {
        charsetName = static_cast<jstring>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
    }
    // Runs on success too; a failed NewStringUTF leaves a Java exception pending, which has to be
    // dealt with before further JNI calls.
    handleJavaException("Could not create a string for the encoding charset : " + name);
}

// ---------------------------------------------------------------------------------------------
// Environment

JNIEnv* CJavaBase::GetEnv() {
    std::lock_guard<std::recursive_mutex> lock(s_BaseMapLock);
    // While env is null each call tries the setup again. Once the thread is attached env is set,
    // so the nested GetEnv calls made by resolveBaseClasses skip this block. If a base class then
    // fails, GetEnv still returns the environment although valid is false.
    if (!env) {
        getJVMRuntimeLib();
        init_javaEnv();
    }
    handleJavaException("ZMJava Unhandled Exception");
    return env;
}

JNIEnv* CJavaBase::attachThread() {
    if (env) return env;
    if (!jvm) return nullptr;
    void* attached = nullptr;
    if (jvm->AttachCurrentThread(&attached, nullptr) != JNI_OK) return nullptr;
    env = static_cast<JNIEnv*>(attached);
    return env;
}

int CJavaBase::init_javaEnv() {
    javaTrace(kJavaTraceDetail, "Thread %lx(%lx):(%p) Entered init_JavaEnv\n",
              (unsigned long)javaThreadId(), (unsigned long)ownerThreadId, (void*)this);
    if (!jvm && init_win32jvm() != 0) return -202;
    // env may already be set when the JVM was created on this thread; otherwise the thread
    // attaches to the existing JVM.
    if (!env && !attachThread()) return -203;
    return resolveBaseClasses();
}

int CJavaBase::resolveBaseClasses() {
    if (valid) return 0;
    struct ClassWithMethods {
        const char* name;
        jclass* slot;
        // Unused slots are null and skipped by the loop; Class fills one, Throwable all three.
        CJavaMethod* methods[3];
    };
    const ClassWithMethods table[] = {
        {"java/lang/Class", &classClass, {&getNameMethod}},
        {"java/lang/Object", &objectClass, {&getClassMethod, &toStringMethod}},
        {"java/lang/String", &stringClass, {&stringCtorMethod, &getBytesMethod}},
        {"java/lang/Throwable", &throwableClass,
         {&getMessageMethod, &getCauseMethod, &getStackTraceMethod}},
    };
    for (const auto& entry : table) {
        if (setJavaClass(entry.name, entry.slot) != 0) return -204;
        for (CJavaMethod* method : entry.methods) {
            if (!method) continue;
            // The class reference must be in its slot before the method is resolved against it.
            method->classRef = *entry.slot;
            if (setJavaMethod(method) != 0) return -205;
        }
    }
    // Set only after the whole table succeeded, so a valid instance has every class and method
    // listed above.
    valid = true;
    return 0;
}

void CJavaBase::release_javaEnv(int destroy) {
    javaTrace(kJavaTraceDetail, "Thread %lx(%lx):(%p) Entered release_JavaEnv\n",
              (unsigned long)javaThreadId(), (unsigned long)ownerThreadId, (void*)this);
    // Without an environment there is nothing to give back; never create a JVM for it.
    if (!env) return;
    // env is set here, so GetEnv creates nothing; it picks up a pending exception before the
    // deletions start.
    if (!GetEnv() || !jvm) return;
    {
        std::lock_guard<std::recursive_mutex> lock(classMapLock);
        for (const auto& [name, ref] : classMap) {
            javaTrace(kJavaTraceDetail, "Thread %lx(%lx):deleting class %s glref:%p(%p)\n",
                      (unsigned long)javaThreadId(), (unsigned long)ownerThreadId, name.c_str(),
                      (void*)&ref, (void*)ref);
            // deleteJavaGlobal would also erase the entry from classMap and invalidate the running
            // iteration, so only the reference is deleted and the map is cleared afterwards.
            deleteJavaGlobalRefOnly(ref);
        }
        classMap.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(objectMapLock);
        for (const auto& entry : idToRefMap) env->DeleteGlobalRef(entry.second);
        idToRefMap.clear();
        refToIdMap.clear();
    }
    if (charsetName) {
        env->DeleteGlobalRef(charsetName);
        charsetName = nullptr;
    }
    // These are the same references that classMap held, already deleted above, so they are only
    // reset.
    objectClass = classClass = stringClass = throwableClass = nullptr;
    valid = false;  // the base classes are gone; a new environment resolves them again
    // Detaches the calling thread, so this must run on the thread that owns the instance, and
    // after the deletions, which need its environment.
    jvm->DetachCurrentThread();
    env = nullptr;
    if (destroy) {
        std::lock_guard<std::recursive_mutex> lock(s_BaseMapLock);
        // Counted under the lock GetInstance takes, so no thread can register between the test and
        // the JVM's destruction.
        if (TotalUseCount() == 0) release_win32jvm();
    }
}

// ---------------------------------------------------------------------------------------------
// Class registry

int CJavaBase::setJavaClass(const char* className, jclass* classRef) {
    if (!className) return -204;
    JNIEnv* e = GetEnv();
    if (!e) return -204;
    jclass local = e->FindClass(className);
    if (handleJavaException("setJavaClass() Exception locating Class") != 0 || !local) return -204;
    jclass global = static_cast<jclass>(e->NewGlobalRef(local));
    if (classRef) *classRef = global;
    {
        std::lock_guard<std::recursive_mutex> lock(classMapLock);
        classMap[className] = global;  // a replaced reference stays with whoever holds it
        javaTrace(kJavaTraceDetail, "Thread %lx(%lx):added class %s glref:%p(%p)\n",
                  (unsigned long)javaThreadId(), (unsigned long)ownerThreadId, className,
                  (void*)classRef, (void*)global);
    }
    // An attached native thread has no Java frame whose return would free local references, so
    // they would pile up until it detaches.
    e->DeleteLocalRef(local);
    return 0;
}

// Compares the handle value without using it in JNI, so it also works after the reference has been
// deleted, as in deleteJavaGlobal.
void CJavaBase::deleteGlobalMapEntry(jobject ref) {
    std::lock_guard<std::recursive_mutex> lock(classMapLock);
    for (auto entry = classMap.begin(); entry != classMap.end(); ++entry) {
        if (entry->second != ref) continue;
        javaTrace(kJavaTraceDetail, "Thread %lx(%lx):erase global map entry class %s glref:%p\n",
                  (unsigned long)javaThreadId(), (unsigned long)ownerThreadId,
                  entry->first.c_str(), (void*)ref);
        classMap.erase(entry);
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Object map

uint32_t CJavaBase::Create() {
    // Called with objectMapLock held, so drawing and inserting are one step.
    static thread_local std::mt19937 generator{std::random_device{}()};
    for (;;) {
        // Identifiers run from 0xA0000000 to 0xA0FFFFFF: a draw of 0x12345678 keeps 0x345678 and
        // gives 0xA0345678. None is 0, which leaves 0 free to mean failure. They are unique within
        // this instance only.
        const uint32_t id = 0xA0000000u | (uint32_t(generator()) & 0xFFFFFFu);
        if (idToRefMap.count(id) == 0) return id;
    }
}

uint32_t CJavaBase::AddToObjectMap(jobject globalRef) {
    std::lock_guard<std::recursive_mutex> lock(objectMapLock);
    // A reference already in the map yields 0, not its existing identifier. The key is the handle,
    // so two global references to one Java object get separate identifiers.
    if (refToIdMap.count(globalRef)) return 0;
    const uint32_t id = Create();
    refToIdMap[globalRef] = id;
    idToRefMap[id] = globalRef;
    return id;
}

uint32_t CJavaBase::newJavaGlobal(jobject localRef) {
    JNIEnv* e = GetEnv();
    if (!e || !localRef) return 0;
    jobject global = e->NewGlobalRef(localRef);
    // The caller's local reference is used up even when no global one could be made.
    e->DeleteLocalRef(localRef);
    return global ? AddToObjectMap(global) : 0;
}

// The map keeps ownership: the result is usable until deleteJavaGlobal or release_javaEnv deletes
// it.
jobject CJavaBase::GetJavaGlobal(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(objectMapLock);
    auto found = idToRefMap.find(id);
    return found == idToRefMap.end() ? nullptr : found->second;
}

bool CJavaBase::IsKnown(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(objectMapLock);
    return idToRefMap.count(id) == 1;
}

bool CJavaBase::IsKnown(jobject ref) {
    std::lock_guard<std::recursive_mutex> lock(objectMapLock);
    return refToIdMap.count(ref) == 1;
}

void CJavaBase::deleteJavaGlobal(uint32_t id) {
    JNIEnv* e = GetEnv();
    // An unknown identifier must stop here, because the indexing below would insert a null entry
    // for it.
    if (!e || !IsKnown(id)) return;
    std::lock_guard<std::recursive_mutex> lock(objectMapLock);
    jobject ref = idToRefMap[id];
    e->DeleteGlobalRef(ref);
    idToRefMap.erase(id);
    refToIdMap.erase(ref);
}

// For references in the class registry; the object map is not touched, so references handed out as
// identifiers go through the overload taking an id.
void CJavaBase::deleteJavaGlobal(jobject ref) {
    deleteJavaGlobalRefOnly(ref);
    if (ref) deleteGlobalMapEntry(ref);
}

void CJavaBase::deleteJavaGlobalRefOnly(jobject ref) {
    JNIEnv* e = GetEnv();
    if (!e || !ref) return;
    javaTrace(kJavaTraceDetail, "Thread %lx(%lx):deleteJavaGlobal glref:%p(%p)\n",
              (unsigned long)javaThreadId(), (unsigned long)ownerThreadId, (void*)&ref,
              (void*)ref);
    e->DeleteGlobalRef(ref);
}

void CJavaBase::deleteJavaLocal(jobject ref) {
    JNIEnv* e = GetEnv();
    if (e && ref) e->DeleteLocalRef(ref);
}

// ---------------------------------------------------------------------------------------------
// Field and method descriptors

CJavaField::CJavaField() { value.j = 0; }
// Null texts become empty, since a std::string must not be built from a null pointer.
CJavaField::CJavaField(const char* name_, const char* signature_, bool isStatic_)
    : name(name_ ? name_ : ""), signature(signature_ ? signature_ : ""), isStatic(isStatic_) {
    // The widest integer member is cleared, so narrower values written later leave the remaining
    // bytes zero.
    value.j = 0;
}
CJavaField::~CJavaField() = default;

CJavaMethod::CJavaMethod() = default;
CJavaMethod::CJavaMethod(const char* name_, const char* signature_, bool isStatic_,
                         bool extraFlag_)
    : name(name_ ? name_ : ""),
      signature(signature_ ? signature_ : ""),
      isStatic(isStatic_),
      extraFlag(extraFlag_) {}
CJavaMethod::~CJavaMethod() = default;
