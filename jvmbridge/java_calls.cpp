// Fields, methods, objects, arrays and strings of the access object.
#include <string.h>

#include "jvmbridge/java_base.h"

namespace {

// Carries out the access object's work on Java fields, methods, objects, arrays and strings
// through JNI. Resolving comes first: the caller fills in the class reference, and `setJavaField`
// or `setJavaMethod` stores the identifier that later reads, writes and calls require. The type
// letter in the signature then selects the JNI function and the `jvalue` slot. Methods fetch the
// thread's environment with `GetEnv`, and many capture an exception right after the JNI call
// through `handleJavaException`. The flagged invocations and the plain array functions instead
// leave it pending for the next fetch.
jvalue zeroValue() {
    jvalue value;
    value.j = 0;
    return value;
}

void traceIllegalDescriptor(const std::string& signature) {
    javaTrace(kJavaTraceInfo, "illegal descriptor %s\n", signature.c_str());
}

// The return type letter of a method signature: the character after ')'.
char returnLetter(const std::string& signature) {
    const size_t close = signature.find(')');
    // For "(II)I" the parenthesis is at index 3 and the letter at 4 is `I`; "()[B" gives `[`. A
    // signature with no parenthesis, or with nothing after it, gives 0, which `callByLetter`
    // rejects like any unknown letter.
    return close == std::string::npos || close + 1 >= signature.size() ? 0 : signature[close + 1];
}

// Calls a method by its return letter, with a va_list (args) or an argument array (array).
// Returns false for an illegal letter.
bool callByLetter(JNIEnv* e, char letter, bool isStatic, jobject object, jclass cls, jmethodID id,
                  va_list* args, const jvalue* array, jvalue& result) {
// A non-null `array` takes precedence; otherwise `args` is dereferenced, so one of the two must be
// given. The class is used for static calls and the object for the others. Each expansion ends in
// a return, so the cases below need no `break`.
#define KALVO_JNI_CALL(T, slot)                                                               \
    if (array)                                                                                \
        result.slot = isStatic ? e->CallStatic##T##MethodA(cls, id, array)                    \
                               : e->Call##T##MethodA(object, id, array);                      \
    else                                                                                      \
        result.slot = isStatic ? e->CallStatic##T##MethodV(cls, id, *args)                    \
                               : e->Call##T##MethodV(object, id, *args);                      \
    return true;
    switch (letter) {
        case 'Z': KALVO_JNI_CALL(Boolean, z)
        case 'B': KALVO_JNI_CALL(Byte, b)
        case 'C': KALVO_JNI_CALL(Char, c)
        case 'S': KALVO_JNI_CALL(Short, s)
        case 'I': KALVO_JNI_CALL(Int, i)
        case 'J': KALVO_JNI_CALL(Long, j)
        case 'F': KALVO_JNI_CALL(Float, f)
        case 'D': KALVO_JNI_CALL(Double, d)
        case 'L':
        // Object and array results share the object call, and both come back as a local reference
        // in `l`.
        case '[': KALVO_JNI_CALL(Object, l)
        case 'V':
            // Nothing is stored for a void method, so `result` keeps the zero its caller put
            // there.
            if (array)
                isStatic ? e->CallStaticVoidMethodA(cls, id, array)
                         : e->CallVoidMethodA(object, id, array);
            else
                isStatic ? e->CallStaticVoidMethodV(cls, id, *args)
                         : e->CallVoidMethodV(object, id, *args);
            return true;
        // No JNI call has been made at this point, so an unknown letter runs no Java code; the
        // caller writes the trace line.
        default:
            return false;
    }
#undef KALVO_JNI_CALL
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Resolving

int CJavaBase::setJavaField(CJavaField* field) {
    if (!field) return -206;
    JNIEnv* e = GetEnv();
    if (!e || !field->classRef) return -206;
    // Clears the slot without releasing what it held. A global reference from an earlier
    // resolution must be deleted by the caller before the field is resolved again.
    field->value.j = 0;
    field->fieldId = field->isStatic
                         ? e->GetStaticFieldID(field->classRef, field->name.c_str(),
                                               field->signature.c_str())
                         : e->GetFieldID(field->classRef, field->name.c_str(),
                                         field->signature.c_str());
    // The exception check stands first so that it runs in any case: a failed lookup leaves a Java
    // exception pending, and it must be captured before further JNI calls are made.
    if (handleJavaException("setJavaField() failed to set value on field") != 0 ||
        !field->fieldId)
        return -206;
    const char letter = field->signature.empty() ? 0 : field->signature[0];
    // Only static fields can be read already, as an instance field needs an object. Primitive
    // statics are not fetched here and keep the value 0 until `GetFieldValue` is called.
    if (field->isStatic && (letter == 'L' || letter == '[')) {
        // The caller owns this global reference.
        jobject local = e->GetStaticObjectField(field->classRef, field->fieldId);
        // A static field that holds null still counts as resolved: the result is 0 and `value.l`
        // stays null. Otherwise the local reference is dropped once the global one exists, because
        // on an attached native thread it could stay alive until the thread detaches.
        if (local) {
            field->value.l = e->NewGlobalRef(local);
            e->DeleteLocalRef(local);
        }
    }
    return 0;
}

int CJavaBase::setJavaMethod(CJavaMethod* method) {
    if (!method) return -205;
    JNIEnv* e = GetEnv();
    if (!e || !method->classRef) return -205;
    // The last two values are the address of the `classRef` member and the class handle stored in
    // it.
    javaTrace(kJavaTraceDetail, "Thread %lx(%lx):setJavaMethod Name(%s) Sig(%s) glref:%p(%p)\n",
              (unsigned long)javaThreadId(), (unsigned long)ownerThreadId, method->name.c_str(),
              method->signature.c_str(), (void*)&method->classRef, (void*)method->classRef);
    // JNI looks up static and instance methods separately, so a wrong `isStatic` fails like a
    // wrong name. The signature must match exactly, including the return type; constructors use
    // the name `<init>`, a `V` return and the instance lookup.
    method->methodId = method->isStatic
                           ? e->GetStaticMethodID(method->classRef, method->name.c_str(),
                                                  method->signature.c_str())
                           : e->GetMethodID(method->classRef, method->name.c_str(),
                                            method->signature.c_str());
    if (handleJavaException("setJavaMethod() Exception locating method") != 0 ||
        !method->methodId)
        return -205;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Fields

int CJavaBase::GetFieldValue(unsigned char* flag, CJavaField* field, jobject object) {
    (void)flag;
    JNIEnv* e = GetEnv();
    // These cases return 0 and leave `value` as it was, so a result of 0 alone does not prove that
    // the field was read. The environment is fetched before `field` is tested, so an exception
    // left pending earlier is picked up even then.
    if (!e || !field || e->EnsureLocalCapacity(2) != 0 || !field->fieldId) return 0;
    if (!field->isStatic && !object) return -206;  // JNI would crash on a null object
    const bool st = field->isStatic;
    const jclass c = field->classRef;
    const jfieldID id = field->fieldId;
    jvalue& v = field->value;
    // Zeroes the whole union, because a narrow read fills only part of it: `B`, for instance,
    // stores one byte and the other seven stay 0.
    v.j = 0;
    switch (field->signature.empty() ? 0 : field->signature[0]) {
        case 'Z': v.z = st ? e->GetStaticBooleanField(c, id) : e->GetBooleanField(object, id); break;
        case 'B': v.b = st ? e->GetStaticByteField(c, id) : e->GetByteField(object, id); break;
        case 'C': v.c = st ? e->GetStaticCharField(c, id) : e->GetCharField(object, id); break;
        case 'S': v.s = st ? e->GetStaticShortField(c, id) : e->GetShortField(object, id); break;
        case 'I': v.i = st ? e->GetStaticIntField(c, id) : e->GetIntField(object, id); break;
        case 'J': v.j = st ? e->GetStaticLongField(c, id) : e->GetLongField(object, id); break;
        case 'F': v.f = st ? e->GetStaticFloatField(c, id) : e->GetFloatField(object, id); break;
        case 'D': v.d = st ? e->GetStaticDoubleField(c, id) : e->GetDoubleField(object, id); break;
        case 'L': v.l = st ? e->GetStaticObjectField(c, id) : e->GetObjectField(object, id); break;
        case '[':
            // An array goes to `arrayValue` while `value` stays zero; other objects go to
            // `value.l`. Both are local references, which the caller should delete when done.
            field->arrayValue =
                st ? e->GetStaticObjectField(c, id) : e->GetObjectField(object, id);
            break;
        default:
            traceIllegalDescriptor(field->signature);
            return 0;
    }
    // The field's name becomes part of the captured context. A non-zero result from the capture
    // means that an exception occurred and is turned into -206.
    return handleJavaException("GetFieldValue() failed to get value of field : " + field->name)
               ? -206
               : 0;
}

int CJavaBase::SetFieldValue(unsigned char* flag, CJavaField* field, jobject object) {
    (void)flag;
    JNIEnv* e = GetEnv();
    if (!e || !field || e->EnsureLocalCapacity(2) != 0 || !field->fieldId) return 0;
    // A static field ignores `object`, but for an instance field JNI would be handed a null
    // reference, so the write is refused.
    if (!field->isStatic && !object) return -206;
    const bool st = field->isStatic;
    const jclass c = field->classRef;
    const jfieldID id = field->fieldId;
    const jvalue& v = field->value;
// The `break` is part of the macro, so each case below is complete in one line. The value comes
// from the slot that belongs to the letter, and the caller must have filled exactly that one.
#define KALVO_JNI_SET(T, slot)                                                                \
    st ? e->SetStatic##T##Field(c, id, v.slot) : e->Set##T##Field(object, id, v.slot);        \
    break;
    switch (field->signature.empty() ? 0 : field->signature[0]) {
        case 'Z': KALVO_JNI_SET(Boolean, z)
        case 'B': KALVO_JNI_SET(Byte, b)
        case 'C': KALVO_JNI_SET(Char, c)
        case 'S': KALVO_JNI_SET(Short, s)
        case 'I': KALVO_JNI_SET(Int, i)
        case 'J': KALVO_JNI_SET(Long, j)
        case 'F': KALVO_JNI_SET(Float, f)
        case 'D': KALVO_JNI_SET(Double, d)
        case 'L':
        // An array to be written is taken from `value.l`, not from `arrayValue`, where
        // `GetFieldValue` puts one it has read. The caller has to place the handle accordingly.
        case '[': KALVO_JNI_SET(Object, l)
        default:
            traceIllegalDescriptor(field->signature);
            return 0;
    }
#undef KALVO_JNI_SET
    return handleJavaException("SetFieldValue() failed to set value of field : " + field->name)
               ? -206
               : 0;
}

int CJavaBase::GetFieldValue(unsigned char* flag, uint32_t objectId, CJavaField* field) {
    // Set before any check, so that returning early for a null field or an unknown identifier
    // leaves the flag at 1.
    if (flag) *flag = 1;
    if (!field) return 0;
    jobject object = nullptr;
    // Identifier 0 means "no object" and is accepted for static fields only. An instance field
    // with 0, or any field with a non-zero identifier, has to pass the registry: an unregistered
    // 0xA0000001 returns 0 without touching the field's value.
    if (objectId != 0 || !field->isStatic) {
        if (!IsKnown(objectId)) return 0;
        object = GetJavaGlobal(objectId);
    }
    return GetFieldValue(flag, field, object);
}

int CJavaBase::SetFieldValue(unsigned char* flag, uint32_t objectId, CJavaField* field) {
    if (flag) *flag = 1;
    if (!field) return 0;
    jobject object = nullptr;
    // The same rule as for reading, so an unknown identifier ends the call before anything is
    // written to Java.
    if (objectId != 0 || !field->isStatic) {
        if (!IsKnown(objectId)) return 0;
        object = GetJavaGlobal(objectId);
    }
    return SetFieldValue(flag, field, object);
}

// ---------------------------------------------------------------------------------------------
// Invocation with a pending-exception flag (nothing is captured here; the thread's next
// environment fetch picks a pending exception up)

namespace {

// Common core of the flagged calls, given either `args` or `array`. A call that cannot be made
// gives a zero result, which looks the same as a Java method returning 0.
jvalue invokeCore(CJavaBase& base, unsigned char* flag, jobject object, CJavaMethod* method,
                  va_list* args, const jvalue* array) {
    jvalue result = zeroValue();
    JNIEnv* e = base.GetEnv();
    // A static method needs its class and an instance method its object, since JNI does not check
    // for null handles itself. `EnsureLocalCapacity` reserves room for a returned reference.
    if (e && method && method->methodId && e->EnsureLocalCapacity(2) == 0 &&
        (method->isStatic ? method->classRef != nullptr : object != nullptr)) {
        if (!callByLetter(e, returnLetter(method->signature), method->isStatic, object,
                          method->classRef, method->methodId, args, array, result))
            traceIllegalDescriptor(method->signature);
    }
    // Computed even when the call was skipped, and 0 without an environment. `ExceptionCheck` only
    // looks, so the exception remains pending; the caller should fetch the environment before
    // making further JNI calls.
    if (flag) *flag = e && e->ExceptionCheck() ? 1 : 0;
    return result;
}

}  // namespace

jvalue CJavaBase::invokeJavaMethod(unsigned char* flag, jobject object, CJavaMethod* method,
                                   va_list args) {
    va_list copy;
    // The copy leaves the caller's list unread. It also gives a real `va_list` whose address can
    // be passed on: on platforms where the type is an array, the parameter has decayed to a
    // pointer and `&args` would have the wrong type.
    va_copy(copy, args);
    jvalue result = invokeCore(*this, flag, object, method, &copy, nullptr);
    va_end(copy);
    return result;
}

jvalue CJavaBase::invokeJavaMethod(unsigned char* flag, jobject object, CJavaMethod* method,
                                   const jvalue* args) {
    // Stands in for a null `args`. A null array would make `callByLetter` turn to the variable
    // argument list, which is null on this path. Passing null therefore suits methods without
    // parameters.
    static const jvalue none[1] = {};
    return invokeCore(*this, flag, object, method, nullptr, args ? args : none);
}

jvalue CJavaBase::invokeJavaMethod(unsigned char* flag, uint32_t objectId, CJavaMethod* method,
                                   va_list args, const jvalue* argArray) {
    if (flag) *flag = 1;
    if (!method) return zeroValue();
    jobject object = nullptr;
    if (objectId != 0 || !method->isStatic) {
        if (!IsKnown(objectId)) return zeroValue();
        object = GetJavaGlobal(objectId);
    }
    // If both forms of arguments are given, the array wins and the list is ignored. The object
    // overload called here then replaces the flag with the outcome of the call.
    return argArray ? invokeJavaMethod(flag, object, method, argArray)
                    : invokeJavaMethod(flag, object, method, args);
}

jvalue CJavaBase::invokeJavaMethodVarargs(unsigned char* flag, jobject object,
                                          CJavaMethod* method, ...) {
    // The object is required here even for a static method. On this early return the flag is not
    // written, so the caller should initialise it.
    if (!object || !method || !method->methodId) return zeroValue();
    va_list args;
    va_start(args, method);
    jvalue result = invokeCore(*this, flag, object, method, &args, nullptr);
    va_end(args);
    return result;
}

jvalue CJavaBase::newJavaObject(unsigned char* flag, CJavaMethod* ctor, va_list args,
                                const jvalue* unused) {
    (void)unused;
    jvalue result = zeroValue();
    JNIEnv* e = GetEnv();
    // When one of these conditions fails, the result is zero and the flag keeps its former value,
    // unlike in `invokeCore`, which stores it in either case.
    if (e && ctor && ctor->methodId && ctor->classRef && e->EnsureLocalCapacity(2) == 0) {
        va_list copy;
        va_copy(copy, args);
        // A constructor that throws gives a null `result.l` and leaves the exception pending. On
        // success this is a local reference owned by the caller.
        result.l = e->NewObjectV(ctor->classRef, ctor->methodId, copy);
        va_end(copy);
        if (flag) *flag = e->ExceptionCheck() ? 1 : 0;
    }
    return result;
}

jvalue CJavaBase::newJavaObject(unsigned char* flag, CJavaMethod* ctor, ...) {
    va_list args;
    va_start(args, ctor);
    // Resolves to the four-parameter overload, not back to this one, because C++ prefers a real
    // parameter to an ellipsis match. Changing the types of the last two arguments could turn this
    // into endless recursion.
    jvalue result = newJavaObject(flag, ctor, args, nullptr);
    va_end(args);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Objects and calls by return type (exceptions captured with an empty context)

jobject CJavaBase::newObject(jclass* classRef, jmethodID* ctor, va_list args) {
    JNIEnv* e = GetEnv();
    if (!e || !classRef || !*classRef || !ctor || !*ctor) return nullptr;
    va_list copy;
    va_copy(copy, args);
    // Yields null if the constructor throws. Unlike in the flagged `newJavaObject`, the exception
    // is captured at once, so the caller looks it up in the captured state and not in a flag.
    jobject object = e->NewObjectV(*classRef, *ctor, copy);
    va_end(copy);
    handleJavaException("");
    return object;
}

jobjectArray CJavaBase::newObjectArray(jclass* classRef, int32_t length) {
    JNIEnv* e = GetEnv();
    if (!e || !classRef || !*classRef) return nullptr;
    // The elements start out null, as the third argument is the initial value. The class fixes
    // which objects may be stored later.
    jobjectArray array = e->NewObjectArray(length, *classRef, nullptr);
    handleJavaException("");
    return array;
}

// Generates one method per return type. `ref` points to the class for a static call and to the
// object otherwise, which is why the static branch casts it. Null pointers and null handles return
// `zero` without calling Java, so such a value may mean "not called" as well as a real result. The
// exception is captured before the value is returned.
#define KALVO_CALL_BY_TYPE(Name, T, Result, zero)                                             \
    Result CJavaBase::callJava##Name##Method(jobject* ref, jmethodID* method, int isStatic,   \
                                             va_list args) {                                  \
        JNIEnv* e = GetEnv();                                                                 \
        if (!e || !ref || !*ref || !method || !*method) return zero;                          \
        va_list copy;                                                                         \
        va_copy(copy, args);                                                                  \
        Result value = isStatic ? e->CallStatic##T##MethodV(static_cast<jclass>(*ref),        \
                                                            *method, copy)                    \
                                : e->Call##T##MethodV(*ref, *method, copy);                   \
        va_end(copy);                                                                         \
        handleJavaException("");                                                              \
        return value;                                                                         \
    }
KALVO_CALL_BY_TYPE(Boolean, Boolean, jboolean, JNI_FALSE)
KALVO_CALL_BY_TYPE(Int, Int, jint, 0)
KALVO_CALL_BY_TYPE(Object, Object, jobject, nullptr)
#undef KALVO_CALL_BY_TYPE

void CJavaBase::callJavaVoidMethod(jobject* ref, jmethodID* method, int isStatic, va_list args) {
    JNIEnv* e = GetEnv();
    if (!e || !ref || !*ref || !method || !*method) return;
    va_list copy;
    va_copy(copy, args);
    // Written out by hand because the macro stores and returns a value, and a void call has none.
    if (isStatic)
        e->CallStaticVoidMethodV(static_cast<jclass>(*ref), *method, copy);
    else
        e->CallVoidMethodV(*ref, *method, copy);
    va_end(copy);
    handleJavaException("");
}

// ---------------------------------------------------------------------------------------------
// Arrays: straight to JNI, no exception check

jsize CJavaBase::GetArrayLength(_UJArray array) {
    JNIEnv* e = GetEnv();
    // The array handle itself is not checked, so the caller must pass a non-null one. The result 0
    // can mean an empty array or a missing environment.
    return e ? e->GetArrayLength(array.array) : 0;
}

// `member` selects the typed view of the `_UJArray`, which has to fit the array's real element
// type. `buf` must have room for, or hold, `n` elements. A range outside the array raises a Java
// exception that stays pending until the next environment fetch.
#define KALVO_ARRAY_REGION(T, member, Elem)                                                   \
    void CJavaBase::Get##T##ArrayRegion(_UJArray a, jsize start, jsize n, Elem* buf) {        \
        if (JNIEnv* e = GetEnv()) e->Get##T##ArrayRegion(a.member, start, n, buf);            \
    }                                                                                         \
    void CJavaBase::Set##T##ArrayRegion(_UJArray a, jsize start, jsize n, const Elem* buf) {  \
        if (JNIEnv* e = GetEnv()) e->Set##T##ArrayRegion(a.member, start, n, buf);            \
    }
KALVO_ARRAY_REGION(Boolean, booleans, jboolean)
KALVO_ARRAY_REGION(Byte, bytes, jbyte)
KALVO_ARRAY_REGION(Char, chars, jchar)
KALVO_ARRAY_REGION(Short, shorts, jshort)
KALVO_ARRAY_REGION(Int, ints, jint)
KALVO_ARRAY_REGION(Long, longs, jlong)
KALVO_ARRAY_REGION(Float, floats, jfloat)
KALVO_ARRAY_REGION(Double, doubles, jdouble)
#undef KALVO_ARRAY_REGION

jobject CJavaBase::GetObjectArrayElement(jobjectArray array, jsize index) {
    JNIEnv* e = GetEnv();
    // Takes the handle by value and leaves any exception pending. The variant with a lower-case
    // name takes a pointer, tolerates null and captures the exception.
    return e ? e->GetObjectArrayElement(array, index) : nullptr;
}

void CJavaBase::SetObjectArrayElement(jobjectArray array, jsize index, jobject value) {
    if (JNIEnv* e = GetEnv()) e->SetObjectArrayElement(array, index, value);
}

int32_t CJavaBase::getObjectArrayLength(jobjectArray* array) {
    JNIEnv* e = GetEnv();
    if (!e || !array || !*array) return 0;
    const jsize length = e->GetArrayLength(*array);
    handleJavaException("");
    return length;
}

jobject CJavaBase::getObjectArrayElement(jobjectArray* array, int32_t index) {
    JNIEnv* e = GetEnv();
    if (!e || !array || !*array) return nullptr;
    // An index out of range gives null and a captured exception, but an empty element is null too.
    // Only the captured state tells the two apart.
    jobject element = e->GetObjectArrayElement(*array, index);
    handleJavaException("");
    return element;
}

void CJavaBase::setObjectArrayElement(jobjectArray* array, int32_t index, jobject* value) {
    JNIEnv* e = GetEnv();
    // `value` itself must not be null, whereas `*value` may be, which stores a null element.
    if (!e || !array || !*array || !value) return;
    e->SetObjectArrayElement(*array, index, *value);
    handleJavaException("");
}

bool CJavaBase::IsJavaNull(jobject ref) {
    JNIEnv* e = GetEnv();
    // `IsSameObject` is also true for a weak global reference whose object has been collected,
    // which a comparison of the handle would miss. Without an environment only that comparison is
    // possible.
    return e ? e->IsSameObject(ref, nullptr) == JNI_TRUE : ref == nullptr;
}

// ---------------------------------------------------------------------------------------------
// Strings: byte texts in the configured character set

size_t cutTextLength(const char* text, size_t length, size_t maxBytes, bool utf8) {
    // A text that fits keeps its length, and other character sets are cut plainly at the limit.
    // Beyond this line `length` is greater than `maxBytes`, so `text[maxBytes]` may be read.
    if (length <= maxBytes || !utf8) return length <= maxBytes ? length : maxBytes;
    auto continues = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    // text[n] is the first byte left out; when it continues a character, that character's
    // lead byte goes too. A character has at most three continuation bytes; anything else is
    // not UTF-8 and is cut plainly.
    size_t n = maxBytes;
    // For "a\xc3\xa9" with a limit of 2, the byte at 2 is 0xA9, and 0xA9 & 0xC0 is 0x80, so n
    // drops to 1. There 0xC3 & 0xC0 is 0xC0, a lead byte, so the loop stops and only "a" is kept.
    for (int step = 0; step < 3 && n > 0 && continues(n); ++step) --n;
    return continues(n) ? maxBytes : n;
}

jstring CJavaBase::toJavaString(const char* text) {
    if (!text) return nullptr;
    JNIEnv* e = GetEnv();
    if (!e || !valid || e->EnsureLocalCapacity(2) != 0) return nullptr;
    // Must come before the conversion, which uses `charsetName` both here and in `fromJavaString`.
    ensureCharset();
    // Counts bytes, not characters: the euro sign in UTF-8 has length 3 here and becomes a Java
    // string of length 1. An empty text makes an empty array and an empty string, not null.
    const jsize length = jsize(strlen(text));
    jstring result = nullptr;
    jbyteArray bytes = e->NewByteArray(length);
    if (handleJavaException("Could not create a Java String") == 0 && bytes) {
        e->SetByteArrayRegion(bytes, 0, length, reinterpret_cast<const jbyte*>(text));
        // Java's own `String` constructor decodes the bytes with the configured character set.
        // `NewStringUTF` would be no substitute, as it accepts only JNI's modified UTF-8.
        result = static_cast<jstring>(
            e->NewObject(stringClass, stringCtorMethod.methodId, bytes, charsetName));
        if (handleJavaException("Could not create a Java String") != 0) result = nullptr;
    }
    if (bytes) e->DeleteLocalRef(bytes);
    // Leaves the thread with no exception pending, so the caller can go on with JNI calls even
    // after a null result.
    if (e->ExceptionCheck()) e->ExceptionClear();
    return result;
}

int CJavaBase::fromJavaString(char* buffer, int32_t size, jstring string) {
    if (!string || !buffer || size < 1) return -208;
    JNIEnv* e = GetEnv();
    if (!e || !valid || e->EnsureLocalCapacity(2) != 0) return -208;
    ensureCharset();
    jbyteArray bytes = static_cast<jbyteArray>(
        e->CallObjectMethod(string, getBytesMethod.methodId, charsetName));
    if (e->ExceptionCheck() || !bytes) {
        GetEnv();  // captures getBytes' exception
        if (e->ExceptionCheck()) e->ExceptionClear();
        return -208;
    }
    // Makes the buffer an empty string from here on. In the earlier returns with -208 its content
    // is left untouched, so callers must test the result before they read it.
    memset(buffer, 0, size_t(size));
    const jsize length = e->GetArrayLength(bytes);
    // Fetch one byte past the limit (it fits the buffer) to see whether the cut splits a
    // character.
    const jsize fetched = length < size ? length : size;
    e->GetByteArrayRegion(bytes, 0, fetched, reinterpret_cast<jbyte*>(buffer));
    // The limit is `size - 1`, to leave room for the terminator. With "a\xc3\xa9" and size 3,
    // three bytes are fetched and the limit is 2, so 1 is stored; with "0123456789" and size 4,
    // four are fetched and 3 stored.
    const size_t stored = cutTextLength(buffer, size_t(fetched), size_t(size - 1), charsetIsUtf8);
    // Wipes the extra byte and any part of a split character. As `stored` is at most `size - 1`,
    // at least one zero byte always ends the text.
    memset(buffer + stored, 0, size_t(size) - stored);
    e->DeleteLocalRef(bytes);
    // The result counts stored bytes without the terminator, so 0 stands for an empty string or
    // one whose first character did not fit. It gives no sign that a text was cut.
    const int result = handleJavaException("") != 0 ? -208 : int(stored);
    if (e->ExceptionCheck()) e->ExceptionClear();
    return result;
}
