// The XML input trace file of the debugger connection.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kernel/base/lookups.h"
#include "kernel/base/neighbours.h"

namespace {

constexpr const char* kTraceHeader =
    "<?xml version='1.0' encoding=\"UTF-8\" ?>\n<!DOCTYPE Method [\n<!ELEMENT Method (line)*>\n"
    "<!ELEMENT line (#PCDATA)>\n<!ATTLIST line xml:space (default|preserve) \"preserve\">\n"
    "]><TRACE>\n";
constexpr const char* kTracePointName = "TracePoint";

thread_local FILE* tXmlTrace = nullptr;

FILE* openTrace() {
    const char* base = getenv("ZANTRACEINPUT");
    const int session = baseNeighbours().sessionNumber();
    // An unset or empty variable gives the base "trace", so session 7 writes trace_7.xml in the
    // current directory. A negative session number counts as 0.
    const std::string name = std::string(base && *base ? base : "trace") + "_" +
                             std::to_string(session < 0 ? 0 : session) + ".xml";
    // Append mode keeps what the file already holds, and only its owner gets access to a newly
    // created one.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "a");
    if (!f) {
        // A failed fdopen leaves the descriptor open, so it is closed here.
        close(fd);
        return nullptr;
    }
    if (fputs(kTraceHeader, f) < 0) {
        fclose(f);
        return nullptr;
    }
    return f;
}

// Whether the text's first element (between the first "<" and ">") is a trace point.
bool isTracePoint(const char* text, int n) {
    const char* open = static_cast<const char*>(memchr(text, '<', static_cast<size_t>(n)));
    if (!open) return false;
    const char* end = text + n;
    const char* close = static_cast<const char*>(memchr(open, '>', static_cast<size_t>(end - open)));
    if (!close) return false;
    const size_t len = static_cast<size_t>(close - open - 1);
    // The whole text between the brackets must match, so a tag with attributes does not count as a
    // trace point.
    return len == strlen(kTracePointName) && memcmp(open + 1, kTracePointName, len) == 0;
}

}  // namespace

int xmlTraceWrite(const char* text, int n) {
    // After a failed open the pointer stays null, so the next call tries again.
    if (!tXmlTrace) tXmlTrace = openTrace();
    if (!tXmlTrace || n < 0) return -1;
    // The hint goes out before the write, so the GUI gets it even if writing to the file then
    // fails.
    if (n > 0 && isTracePoint(text, n) && baseNeighbours().guiModeOn())
        baseNeighbours().guiHints(GH_TRACE, text, n);
    if (fwrite(text, 1, static_cast<size_t>(n), tXmlTrace) != static_cast<size_t>(n)) return -1;
    // Flushing after each piece hands it to the system at once, so it is not lost in the buffer if
    // the process dies.
    return fflush(tXmlTrace) == 0 ? 0 : -1;
}

void xmlTraceClose() {
    if (!tXmlTrace) return;
    fputs("</TRACE>", tXmlTrace);
    fclose(tXmlTrace);
    // Lets a later write on this thread open the file again.
    tXmlTrace = nullptr;
}
