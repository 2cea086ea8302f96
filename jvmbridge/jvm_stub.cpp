// A stand-in for libjvm.so that records what the bridge hands over. Test peer.
//
// STUB_JVM_RECORD names a file that receives, appended, one line per event:
//   "load"                       the library was loaded (once per load)
//   "defaults 0x<version>"       JNI_GetDefaultJavaVMInitArgs was asked for that version
//   "create 0x<version> ignore <0|1>" and "option <text>" per option   JNI_CreateJavaVM
// JNI_CreateJavaVM returns STUB_JVM_RESULT (default -1: no JVM is ever made). Built a second
// time with KALVO_STUB_WITHOUT_CREATE to lack that entry point.
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

void record(const char* first, const char* second = "") {
    const char* path = getenv("STUB_JVM_RECORD");
    if (!path) return;
    FILE* file = fopen(path, "a");
    if (!file) return;
    fprintf(file, "%s%s\n", first, second);
    fclose(file);
}

const char* hex(long value) {
    static char text[32];
    snprintf(text, sizeof text, "0x%08lx", value);
    return text;
}

__attribute__((constructor)) void onLoad() { record("load"); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) jint JNI_GetDefaultJavaVMInitArgs(void* args) {
    record("defaults ", hex(static_cast<JavaVMInitArgs*>(args)->version));
    return JNI_OK;
}

#ifndef KALVO_STUB_WITHOUT_CREATE
__attribute__((visibility("default"))) jint JNI_CreateJavaVM(JavaVM** vm, void** env, void* raw) {
    const JavaVMInitArgs* args = static_cast<JavaVMInitArgs*>(raw);
    record("create ", hex(args->version));
    record("ignore ", args->ignoreUnrecognized ? "1" : "0");
    for (jint i = 0; i < args->nOptions; ++i) record("option ", args->options[i].optionString);
    *vm = nullptr;
    *env = nullptr;
    const char* result = getenv("STUB_JVM_RESULT");
    return result ? jint(atoi(result)) : JNI_ERR;
}
#endif
}
