// Capturing Java exceptions into the access object's texts, and the fixed error texts.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "jvmbridge/java_base.h"

// Turns a pending Java exception into plain texts that stay readable after the JVM has dropped it.
// handleJavaException takes the exception, clears it, asks it for message, cause, class name and
// stack trace, converts each answer with javaText and stores the results in the object, where
// exceptionPending and getExceptionStackTraceElement read them until a later capture replaces
// them. Two fixed tables supply texts for numeric codes through GetJNIErrorMessage. This one is
// indexed by -200 - code, so -205 reads entry 5 and the order of the entries must not change.
const char* const CJavaBase::java_err_msgs[12] = {
    "Success",                         // -200
    "Unknown JNI Error",               // -201
    "Unable to Create JVM",            // -202
    "Unable to Create Environment",    // -203
    "Unable to Locate Class",          // -204
    "Unable to Locate Method",         // -205
    "Unable to Locate Field",          // -206
    "Unable to Construct JNI String",  // -207
    "Unable to Extract JNI String",    // -208
    "JNI Exception",                   // -209
    "Unable to Allocate Memory",       // -210
    "Too many JNI Options",            // -211
};

// Indexed by the negated code, so -4 reads entry 4. A new entry also needs a wider range test in
// GetJNIErrorMessage.
const char* const CJavaBase::jni_err_msgs[7] = {
    "Success",                      // 0
    "Unknown error",                // -1
    "Thread detached from the VM",  // -2
    "JNI version error",            // -3
    "Not enough memory",            // -4
    "VM already created",           // -5
    "Invalid arguments",            // -6
};

namespace {

constexpr size_t kJavaTextMax = 1023;  // texts pass a 1024-byte conversion buffer

// Local time for the trace lines. Month, day and hour are not zero-padded, so stamps do not sort
// correctly as text.
std::string timeStamp() {
    const time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return "Unknown time";
    char text[64];
    snprintf(text, sizeof text, "%02d/%d/%d %d:%02d:%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

// Accepts 0 to -6 and -200 to -211, exactly the spans of the two tables; positive codes and the
// gap between them get the fallback text. The result points to static text, so the caller must not
// free it.
const char* CJavaBase::GetJNIErrorMessage(int code) {
    if (code <= 0 && code >= -6) return jni_err_msgs[-code];
    if (code <= -200 && code >= -211) return java_err_msgs[-200 - code];
    return "Unknown JNI Error";
}

// Reports on the captured texts, not on the JVM: handleJavaException has already cleared the Java
// exception by the time these are filled.
bool CJavaBase::exceptionPending() {
    return !exceptionClassName.empty() || !exceptionMessage.empty();
}

// The pointer belongs to the stored list and dies when handleJavaException next clears it. An
// index outside the list gives null.
const char* CJavaBase::getExceptionStackTraceElement(int index) {
    if (index < 0 || index >= int(stackTrace.size())) return nullptr;
    auto line = stackTrace.begin();
    std::advance(line, index);
    return line->c_str();
}

// Drops only the exception pending in the JVM; texts captured earlier stay as they are.
void CJavaBase::clearJavaException() {
    if (JNIEnv* e = GetEnv()) e->ExceptionClear();
}

void CJavaBase::describeJavaException() {
    if (JNIEnv* e = GetEnv()) e->ExceptionDescribe();
}

// Converts a Java string into a text of at most 1023 bytes in the configured character set.
// Sets `failed` (and clears the exception) when Java threw.
std::string CJavaBase::javaText(jstring string, bool& failed) {
    if (!string) return "";
    JNIEnv* e = env;
    std::string text;
    if (charsetName && getBytesMethod.methodId) {
        jbyteArray bytes = static_cast<jbyteArray>(
            e->CallObjectMethod(string, getBytesMethod.methodId, charsetName));
        // Must directly follow the Java call, because JNI allows very few functions while an
        // exception is pending.
        if (e->ExceptionCheck()) {
            e->ExceptionClear();
            failed = true;
        } else if (bytes) {
            const jsize length = e->GetArrayLength(bytes);
            text.resize(size_t(length));
            e->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(text.data()));
        }
        if (bytes) e->DeleteLocalRef(bytes);
    } else if (const char* chars = e->GetStringUTFChars(string, nullptr)) {
        text = chars;  // no character set yet (the JVM is being set up)
        e->ReleaseStringUTFChars(string, chars);
    }
    // Cuts by byte count, but for UTF-8 moves back to a character boundary so that no partial
    // character is left at the end.
    text.resize(cutTextLength(text.data(), text.size(), kJavaTextMax, charsetIsUtf8));
    return text;
}

// Returns 0 when nothing was pending, -209 when the exception was captured, and -201 when
// examining it failed part way. Local references taken here are released before returning.
int CJavaBase::handleJavaException(const std::string& context) {
    // Leaves before the texts are cleared, so an earlier capture survives a suppressed call.
    if (!env || suppressHandling) return 0;
    JNIEnv* e = env;
    // Cleared even if no exception turns out to be pending, so a successful call does not leave
    // the previous exception's texts behind.
    exceptionClassName.clear();
    exceptionMessage.clear();
    exceptionCause.clear();
    stackTrace.clear();
    if (!e->ExceptionCheck()) return 0;
    jthrowable exception = e->ExceptionOccurred();
    const std::string stamp = timeStamp();
    // An exception raised while another is being examined is only cleared and reported, which
    // stops the handler from recursing.
    if (inHandler) {
        javaTrace(kJavaTraceDetail,
                  "%s:Thread %lx:handleJavaException exception while handling exception\n",
                  stamp.c_str(), (unsigned long)javaThreadId());
        e->ExceptionClear();
        if (exception) e->DeleteLocalRef(exception);
        return -209;
    }
    inHandler = true;
    javaTrace(kJavaTraceDetail, "%s:Thread %lx:handleJavaException\n", stamp.c_str(),
              (unsigned long)javaThreadId());
    // The exception must be cleared before its methods can be called; the local reference in
    // `exception` keeps the object alive.
    e->ExceptionClear();

    // Results are gathered in locals because a nested call clears the member texts; they are moved
    // into the members only at the end.
    std::string message, cause, className;
    std::list<std::string> lines;
    bool failed = false;
    // The bridge's own classes are resolved right after the JVM is created; before that an
    // exception can only be cleared.
    const bool canExamine = exception && getMessageMethod.methodId && getCauseMethod.methodId &&
                            toStringMethod.methodId && getClassMethod.methodId &&
                            getNameMethod.methodId && getStackTraceMethod.methodId;
    // Calls an object-returning method; false (exception cleared) when it threw.
    auto call = [&](jobject target, jmethodID method, jobject& result) {
        result = e->CallObjectMethod(target, method);
        if (!e->ExceptionCheck()) return true;
        e->ExceptionClear();
        failed = true;
        return false;
    };
    if (!canExamine) {
        failed = true;
    } else {
        jobject text = nullptr;
        if (call(exception, getMessageMethod.methodId, text) && text) {
            message = javaText(static_cast<jstring>(text), failed);
            e->DeleteLocalRef(text);
        }
    }
    // Added even after a failure, so the message still tells where the exception arose when Java
    // could not supply its own text.
    if (!context.empty()) message += " (" + context + ")";
    // A null message or cause is normal and leaves the text empty. Only a thrown exception or
    // missing method ids set `failed`, which skips the remaining questions.
    if (!failed) {
        jobject causeObject = nullptr, text = nullptr;
        if (call(exception, getCauseMethod.methodId, causeObject) && causeObject) {
            if (call(causeObject, toStringMethod.methodId, text) && text) {
                cause = javaText(static_cast<jstring>(text), failed);
                e->DeleteLocalRef(text);
            }
            e->DeleteLocalRef(causeObject);
        }
    }
    if (!failed) {
        jobject classObject = nullptr, name = nullptr;
        if (call(exception, getClassMethod.methodId, classObject) && classObject) {
            if (call(classObject, getNameMethod.methodId, name) && name) {
                className = javaText(static_cast<jstring>(name), failed);
                e->DeleteLocalRef(name);
            }
            e->DeleteLocalRef(classObject);
        }
    }
    javaTrace(kJavaTraceInfo, "%s : %s : %s\n", message.c_str(), className.c_str(),
              cause.c_str());
    int result = -209;
    if (failed) {
        result = -201;
    } else {
        jobject traceArray = nullptr;
        if (call(exception, getStackTraceMethod.methodId, traceArray) && traceArray) {
            javaTrace(kJavaTraceInfo, "Exception stack trace:-\n");
            const jsize count = e->GetArrayLength(static_cast<jobjectArray>(traceArray));
            for (jsize i = 0; i < count; ++i) {
                jobject element = e->GetObjectArrayElement(static_cast<jobjectArray>(traceArray), i);
                jobject text = nullptr;
                const bool ok = element && call(element, toStringMethod.methodId, text);
                // Released in each round, so a deep stack trace does not pile up local references.
                if (element) e->DeleteLocalRef(element);
                // A null element or a throwing toString ends the loop with -201; the lines read so
                // far are kept.
                if (!ok) {
                    result = -201;
                    break;
                }
                std::string line = javaText(static_cast<jstring>(text), failed);
                if (text) e->DeleteLocalRef(text);
                javaTrace(kJavaTraceDetail, "%s\n", line.c_str());
                lines.push_back(std::move(line));
            }
            e->DeleteLocalRef(traceArray);
        }
        // Catches failures that did not break the loop: getStackTrace itself throwing, or a line
        // whose conversion threw.
        if (failed) result = -201;
    }
    if (e->ExceptionCheck()) e->ExceptionClear();
    if (exception) e->DeleteLocalRef(exception);
    inHandler = false;
    exceptionMessage = std::move(message);
    exceptionClassName = std::move(className);
    exceptionCause = std::move(cause);
    stackTrace = std::move(lines);
    return result;
}
