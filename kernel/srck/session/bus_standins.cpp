// Stand-ins of the layers the bus request service calls: the process monitor's events, the
// server-side objects and the request-end steps of the layers that keep per-request state.
#include <stdio.h>
#include <string.h>

#include <string>

#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kTrace = TR_AREA_KERNELMGR * 16 + 1;
constexpr int kTestObject = 1;
// One text per thread, so the JSON must be set on the same thread that later calls
// ZMSSO_InvokeMethod; another thread sees its own, empty text.
thread_local std::string tSsoJson;

}  // namespace

void wpxPostEvent(const char* name) {
    BusState& b = busState();
    // Zero stays zero however many events are posted; a count that was started elsewhere moves on
    // by one, so 5 becomes 6.
    if (b.sequenceNumber != 0) ++b.sequenceNumber;
    trace(kTrace, "wpxPostEvent: %s, sequence number %d\n", name ? name : "", b.sequenceNumber);
}

int ZMSSO_CreateInstance(const char* className) {
    if (!className) return -1;
    return strcmp(className, "RestfulRequest") == 0 || strcmp(className, "RestfulResponse") == 0 ? kTestObject : -1;
}

void ZMSSO_ReleaseInstance(int) {}

void setSsoTestJson(const char* json) { tSsoJson = json ? json : ""; }

int ZMSSO_InvokeMethod(int handle, const char* method, char* out, int size) {
    if (handle != kTestObject || !method || !out || size < 1) return -1;
    std::string answer;
    if (strcmp(method, "sizeInBytes") == 0) {
        // With no JSON set the size is an empty text, not "0"; a JSON of 12 bytes answers "12".
        answer = tSsoJson.empty() ? "" : std::to_string(tSsoJson.size());
    } else if (strcmp(method, "getJSON") == 0) {
        answer = tSsoJson;
    } else {
        return -1;
    }
    // The terminator needs room too: 12 characters need a size of 13. A refused answer leaves the
    // caller's buffer untouched.
    if (int(answer.size()) >= size) return -1;
    memcpy(out, answer.c_str(), answer.size() + 1);
    return 0;
}

void busRequestEnd() {}
