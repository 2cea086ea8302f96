// The utility library's error queue, texts, banner and versions (isu.h).
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <deque>
#include <mutex>

#include "kernel/isam/ziengine.h"
#include "kernel/traceutil/traceutil.h"
#include "platform/dirs/dirs.h"
#include "utilities/isu.h"

namespace {

// Collects error texts for the whole process in one queue, oldest first, and builds those texts
// from error codes and driver records. isuReportError appends, isuNextError removes and
// isuErrorCount counts, each under this one lock, so threads can share the queue. isuFsMsgText
// does not queue anything: it fills an IsuError, whose text the caller then passes to
// isuReportError.
std::mutex gQueueLock;
std::deque<std::string>& queue() {
    // Not deleted, so a destructor that runs at exit, such as that of a file that fails to close,
    // can still report.
    static std::deque<std::string>* q = new std::deque<std::string>;  // lives for the process
    return *q;
}

// The column need not end in a zero byte: the scan stops at the given width. Blanks in front are
// kept.
std::string trimmed(const char* text, size_t length) {
    size_t n = strnlen(text, length);
    while (n > 0 && text[n - 1] == ' ') --n;
    return std::string(text, n);
}

// One "_FSIERR" record as a line: its columns (driver, routine, module, call, number, text) each
// without its padding, joined by one blank.
std::string recordLine(const char* record) {
    // Each column starts where the one before ends, for example 12 + 32 = 44, and the last ends at
    // 175.
    static const struct {
        size_t offset, width;
    } kColumns[] = {{0, 12}, {12, 32}, {44, 12}, {56, 32}, {88, 6}, {94, 81}};
    std::string line;
    for (const auto& c : kColumns) {
        std::string column = trimmed(record + c.offset, c.width);
        if (column.empty()) continue;
        if (!line.empty()) line += ' ';
        line += column;
    }
    if (line.size() > size_t(FS_ERRREC_SIZE)) line.resize(FS_ERRREC_SIZE);
    return line;
}

}  // namespace

void isuVersion(int numbers[5]) {
    numbers[0] = 9;
    numbers[1] = 50;
    numbers[2] = 14;
    numbers[3] = 0;
    numbers[4] = 0;
}

void isuBanner(FILE* out) {
    fputs("Copyright (C) Varnheim Information Systems. All rights reserved.\n", out);
    fputs("This program is part of KAL-VO and may be used under its licence only.\n", out);
    fprintf(out, "KAL-VO Version   : %s\n\n", kKernelVersionText);
}

void isuUsingLine(FILE* out) {
    fprintf(out, "Using ZAN-ISAM version %s dated %s\n\n", ZI_VERSION, kKernelBuildStamp);
}

// Formats into a local buffer before taking the lock, so the arguments may be temporaries. A text
// over 1023 characters is cut.
void isuReportError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(gQueueLock);
    queue().emplace_back(text);
}

std::optional<std::string> isuNextError() {
    std::lock_guard<std::mutex> lock(gQueueLock);
    if (queue().empty()) return std::nullopt;
    std::string text = std::move(queue().front());
    queue().pop_front();
    return text;
}

size_t isuErrorCount() {
    std::lock_guard<std::mutex> lock(gQueueLock);
    return queue().size();
}

// Lines A, B and C become "A.", a line break and "[B; C]"; lines after the third are dropped, and
// a single line stays as it is.
std::string isuJoinLines(const std::vector<std::string>& lines) {
    if (lines.empty()) return "";
    std::string text = lines[0];
    if (lines.size() == 1) return text;
    text += ".\n[";
    for (size_t i = 1; i < lines.size() && i < 3; ++i) {
        if (i > 1) text += "; ";
        text += lines[i];
    }
    return text + "]";
}

// Reads driver records until three have given text or none is left, and returns how many did. With
// 0 the text is the code's own, or empty for code 0.
int isuFsMsgText(IsuError& error) {
    error.text.clear();
    if (error.code == 0) return 0;
    std::vector<std::string> lines;
    const uint16_t handle = fs_errhandle();
    char record[FS_ERRREC_SIZE + 1];
    while (handle != FS_NOHANDLE && lines.size() < 3) {
        FSIREQ request{record, "FSI", nullptr, nullptr};
        uint16_t size = FS_ERRREC_SIZE, length = 0;
        if (fs_read(handle, FS_NEXT, &request, &size, &length) != 0) break;
        record[FS_ERRREC_SIZE] = '\0';
        std::string line = recordLine(record);
        if (!line.empty()) lines.push_back(std::move(line));
    }
    error.text = lines.empty() ? std::string(fsErrorText(error.code)) : isuJoinLines(lines);
    return int(lines.size());
}

std::string isuErrnoText() {
    // Saved before any other call can change it, then reset, so that an old error is not reported
    // twice.
    const int number = errno;
    errno = 0;
    if (number == 0) return "errno = 0";
    char buffer[256];
    // The returned pointer is used because the GNU version may leave the buffer untouched.
    return strerror_r(number, buffer, sizeof buffer);
}

void isuLower(std::string& text) { text = platform::dirs::lowerFileName(text); }
