// Opening, writing and closing the report device, and the spooler program.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/zmstr.h"
#include "kernel/config/config.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/srck/terminal/term_io.h"
#include "kernel/srck/terminal/upcalls.h"
#include "kernel/traceutil/traceutil.h"

// Passed to posix_spawnp in repRunProgram, so the spooler program inherits this process's
// environment.
extern char** environ;

namespace {

constexpr int kTraceOpen = TR_AREA_REPORT * 16 + 4;
constexpr int kTraceFail = TR_AREA_REPORT * 16 + 1;
// 999 and 1000 are reserved handle values and not file descriptors, so openFile refuses
// descriptors from 999 up and syspcls closes only lower ones.
constexpr int kServerPrinter = 999;
constexpr int kBusChannel = 1000;

// Null sends output to the device. The pointer is borrowed, so a sink must stay alive for as long
// as it is set on this thread.
thread_local ReportSink* tSink = nullptr;

// Writes to a report file are gathered and go out 64 KiB at a time and when the file closes.
constexpr size_t kFileChunk = 65536;
struct FileBehind {
    int handle = -1;  // the report file being gathered for, -1 when none
    std::string bytes;
    // Stays set until syspopn or syspcls replaces the whole record, so after one failed write the
    // later ones fail as well.
    bool failed = false;
};
thread_local FileBehind tBehind;

// A short write counts as a failure, just like an error. The gathered bytes are dropped either
// way, and after a failure nothing more is written, so the file cannot continue behind a gap. With
// nothing gathered, the result still tells whether an earlier write failed.
bool flushBehind() {
    FileBehind& b = tBehind;
    if (!b.bytes.empty() && !b.failed) {
        const int n = sysfwt(b.handle, b.bytes.data(), int(b.bytes.size()));
        if (n != int(b.bytes.size())) b.failed = true;
    }
    b.bytes.clear();
    return !b.failed;
}

std::string textOf(const ZMStr* s) { return std::string(zmlayout::strText(s), zmlayout::strLength(s)); }

GlobalStructure* session() { return threadContext().pGS; }
// Returns a reference because syspopn and syspcls assign through it. Without a session it refers
// to a slot of the calling thread that starts at -1, so callers need no null check.
int16_t& reportHandle() {
    thread_local int16_t none = -1;
    GlobalStructure* g = session();
    return g ? g->terminal.reportHandle : none;
}
int terminalHandle() {
    GlobalStructure* g = session();
    return g ? g->terminal.terminalHandle : 1;
}
bool guiSession() {
    GlobalStructure* g = session();
    return g && g->terminal.guiSession;
}

// The first setting that is present and not empty wins, so tempDir counts only when printPath
// gives nothing. An empty result leaves names relative to the working directory.
std::string printDirectory() {
    for (const char* key : {"kalvo.virtualMachine.vm.public.printPath", "kalvo.virtualMachine.vm.public.tempDir"}) {
        const char* value = getConfigString(key);
        if (value && *value) return value;
    }
    return "";
}

// A name from a peer may not leave the print directory.
bool leavesDirectory(const std::string& name) {
    if (name.empty() || name[0] == '/') return true;
    size_t start = 0;
    // Compares whole path parts, so "a/../b" is refused at its second part while "a..b" passes.
    // The test is <= because a name ending in a slash puts start at size(), where find and compare
    // are still valid and see an empty part.
    while (start <= name.size()) {
        const size_t slash = name.find('/', start);
        if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0) return true;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return false;
}

// Writes *error only when a peer's name is refused, so the caller must set it beforehand. A name
// that is not refused is returned as it stands when it is absolute or its type does not use the
// print directory. Otherwise directory "/p" and name "r1" give "/p/r1".
std::string filePathOf(const ReportDevice& d, int* error) {
    const std::string name = textOf(d.crdvnam.get());
    const bool underDirectory = d.crdvtyp == 2 || d.crdvtyp == 8 || d.crdvtyp == 13 || (d.crdvtyp == 9 && d.peerOptions);
    if (d.peerOptions && leavesDirectory(name)) {
        *error = EACCES;
        return "";
    }
    if (!underDirectory || name.empty() || name[0] == '/') return name;
    std::string dir = printDirectory();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + name;
}

int openFile(ReportDevice& d) {
    int error = 0;
    d.openedPath = repFilePath(d, &error);
    if (d.openedPath.empty()) {
        // An empty name without peer options yields an empty path and leaves error at 0, which is
        // reported as ENOENT.
        d.sysError = error ? error : ENOENT;
        return -1;
    }
    // An existing file is emptied. O_CLOEXEC keeps the descriptor from being inherited by spooler
    // programs started while the report is open.
    const int fd = open(d.openedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        d.sysError = errno;
        return -1;
    }
    if (fd >= kServerPrinter) {  // the handle would read as the printer or the bus channel
        close(fd);
        d.sysError = EMFILE;
        return -1;
    }
    return fd;
}

// Relies on syspopn having already replaced invalid types by 5. Files get a bare line feed, as do
// types 5 and 11 in a GUI session; the remaining types get CR LF. The length must match, since
// repWriteDevice copies exactly that many bytes.
void setTerminator(ReportDevice& d) {
    const bool lf = d.crdvtyp == 2 || d.crdvtyp == 8 || d.crdvtyp == 9 || d.crdvtyp == 13 ||
                    ((d.crdvtyp == 5 || d.crdvtyp == 11) && guiSession());
    if (lf) {
        d.lineTerminator[0] = '\n';
        d.lineTerminatorLength = 1;
    } else {
        d.lineTerminator[0] = '\r';
        d.lineTerminator[1] = '\n';
        d.lineTerminatorLength = 2;
    }
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace

std::string repFilePath(const ReportDevice& d, int* error) { return filePathOf(d, error); }

int syspopn(ReportDevice& d) {
    trace(kTraceOpen, "syspopn: crdvtyp %d\n", d.crdvtyp);
    // Lets repFormFeedDevice recognize the first page change of the new report.
    reportDeviceSession().outputStarted = false;
    d.sysError = 0;
    d.openedPath.clear();
    // The replacement is stored in the device, so 0, 12 or 14 becomes 5 here and syspcls later
    // sees 5 too.
    if (d.crdvtyp == 12 || d.crdvtyp < 1 || d.crdvtyp > 13) d.crdvtyp = 5;
    int handle = -1;
    switch (d.crdvtyp) {
    case 1:
    case 3:
        handle = -1;  // the server printer is not built yet
        d.sysError = ENODEV;
        break;
    case 4:
        if (guiSession()) handle = terminalHandle();
        else d.sysError = ENODEV;
        break;
    case 5:
    case 6:
    case 7:
    case 11:
        handle = terminalHandle();
        break;
    case 2:
    case 8:
    case 9:
        handle = openFile(d);
        break;
    case 13: {
        const int fd = openFile(d);
        if (fd >= 0) {
            // Opening only proves that the file can be created and empties it. The value -2
            // separates this success from the failure value -1.
            close(fd);
            handle = -2;
        }
        break;
    }
    case 10: {
        const std::string name = textOf(d.crdvnam.get());
        handle = zmbReportOutputOpen(name.c_str(), "", &d);
        if (handle < 0) {
            d.openStatus = -1;
            d.sysError = ENOTCONN;
        }
        break;
    }
    }
    setTerminator(d);
    if (handle == -2) {  // an XSL output file: created, and no handle stays open
        // repIsOpen therefore answers 0 for this type although the open succeeded; callers must go
        // by the return value.
        reportHandle() = -1;
        return 0;
    }
    if (handle < 0) {
        // Must come before the resets below, which empty the name being traced.
        trace(kTraceFail, "syspopn: crdvtyp %d, open failed: crdvnam '%.*s'\n", d.crdvtyp,
              zmlayout::strLength(d.crdvnam.get()), zmlayout::strText(d.crdvnam.get()));
        d.nLinesPPage = 0;
        d.nCharsPerLine = 0;
        d.outputMode = 0;
        zmlayout::strSetLength(d.SpoolOpts.get(), 0);
        zmlayout::strSetLength(d.nonSpoolOpts.get(), 0);
        d.ownerLevel = -1;
        zmlayout::strSetLength(d.crdvnam.get(), 0);
        // The terminal cases do not set sysError themselves, so a negative terminal handle would
        // otherwise be reported as error 0.
        if (d.sysError == 0) d.sysError = EIO;
        reportHandle() = -1;
        return -1;
    }
    trace(kTraceOpen, "syspopn: lun %d, crdvtyp %d, crdvnam '%.*s'\n", handle, d.crdvtyp,
          zmlayout::strLength(d.crdvnam.get()), zmlayout::strText(d.crdvnam.get()));
    reportHandle() = int16_t(handle);
    // Discards bytes and the failure mark left from an earlier report. Gathering is switched on
    // for the file types alone, so terminal output goes out at once.
    tBehind = FileBehind{};
    if (d.crdvtyp == 2 || d.crdvtyp == 8 || d.crdvtyp == 9) tBehind.handle = handle;
    return handle;
}

void syspcls(ReportDevice& d) {
    // A reference into the session, so assigning -1 below marks the report as closed for repIsOpen
    // and the write functions.
    int16_t& handle = reportHandle();
    switch (d.crdvtyp) {
    case 2:
    case 8:
    case 9:
    {
        // A file whose last bytes could not be written is not handed to the spooler.
        const bool written = tBehind.handle != handle || flushBehind();
        // Cleared only after flushBehind has used it; a later file that gets the same descriptor
        // number must not inherit this state.
        tBehind = FileBehind{};
        if (handle >= 0 && handle != terminalHandle() && handle < kServerPrinter) close(handle);
        // The spooler starts after the flush and the close, so it reads a complete file. repStatus
        // then holds its exit status, or -1 when the file was not fully written or the program
        // could not be run.
        if (!written) reportDeviceSession().repStatus = -1;
        else if (d.crdvtyp == 2 && !d.openedPath.empty())
            reportDeviceSession().repStatus = int16_t(repRunProgram(spcmnd(d, d.openedPath)));
        handle = -1;
    }
        break;
    case 10:
        zmbReportOutputClose(&d);
        handle = -1;
        break;
    default:
        break;
    }
}

int repIsOpen() { return reportHandle() >= 0 ? 1 : 0; }

// Builds an argument list and not a shell line, so words are split at blanks only and quotes have
// no special meaning. Program "lp -s", copies option "-n" and copy 2 give "lp", "-s", "-n2", then
// the spool options and the file.
std::vector<std::string> spcmnd(const ReportDevice& d, const std::string& file) {
    std::vector<std::string> argv = words(textOf(d.spoolerProgram.get()));
    if (d.copy != 0) argv.push_back(textOf(d.copiesOption.get()) + std::to_string(d.copy));
    if (zmlayout::strLength(d.frmid.get()) > 0 && zmlayout::strLength(d.formOption.get()) > 0)
        argv.push_back(textOf(d.formOption.get()) + textOf(d.frmid.get()));
    for (std::string& w : words(textOf(d.SpoolOpts.get()))) argv.push_back(std::move(w));
    // Added whole, so a path that contains blanks stays one argument.
    argv.push_back(file);
    std::string shown;
    for (const std::string& a : argv) shown += (shown.empty() ? "" : " ") + a;
    trace(kTraceOpen, "spcmnd: spooler command '%.*s'\n", int(shown.size()), shown.data());
    return argv;
}

// Blocks the calling thread until the program ends. The result is its exit status, or -1 when it
// cannot be started or is ended by a signal.
int repRunProgram(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which must stay unchanged until the spawn
    // returns.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    // A signal may interrupt the wait; trying again keeps the exit status from being lost.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int repDevWrite(int handle, const uint8_t* data, int length) {
    if (handle < 0) return -1;
    if (handle == kServerPrinter) return -1;  // the server printer is not built yet
    // For a gathered file, success means the bytes were accepted, not written. A write error may
    // thus appear only in a later call or in syspcls.
    if (handle == tBehind.handle) {
        if (tBehind.failed) return -1;
        tBehind.bytes.append(reinterpret_cast<const char*>(data), size_t(length > 0 ? length : 0));
        // The limit is a threshold: 65000 bytes gathered plus 1000 new ones go out as a single
        // write of 66000.
        if (tBehind.bytes.size() >= kFileChunk && !flushBehind()) return -1;
        return length;
    }
    return sysfwt(handle, data, length);
}

void setReportSink(ReportSink* sink) { tSink = sink; }

int repWrite(const ReportDevice& device, const uint8_t* text, int length, int blankLines) {
    return tSink ? tSink->write(device, text, length, blankLines) : repWriteDevice(device, text, length, blankLines);
}

int repFormFeed(const ReportDevice& device) { return tSink ? tSink->formFeed(device) : repFormFeedDevice(device); }

int repWriteDevice(const ReportDevice& device, const uint8_t* text, int length, int blankLines) {
    ReportDevice& d = const_cast<ReportDevice&>(device);
    const int handle = reportHandle();
    if (handle < 0) return -1;
    // Capped at 254 because repFormFeedDevice passes 255 in the same argument to ask for a new
    // page.
    if (handle == kBusChannel)
        return zmbReportOutputWrite(&d, handle, 0, std::clamp(blankLines, 0, 254), text, length);
    int result = 0;
    reportDeviceSession().outputStarted = true;
    if (handle == terminalHandle() && !guiSession()) d.terminalTouched = 1;
    // Terminators and text go out in one write. Two blank lines with CR LF before "AB" make 6
    // bytes, and that is also the value returned. Delimited and XML output skip the blank lines.
    if (d.outputMode == 0 && blankLines > 0) {
        thread_local std::string out;
        out.clear();
        for (int i = 0; i < blankLines; ++i)
            out.append(reinterpret_cast<const char*>(d.lineTerminator), d.lineTerminatorLength);
        out.append(reinterpret_cast<const char*>(text), length > 0 ? length : 0);
        result = repDevWrite(handle, reinterpret_cast<const uint8_t*>(out.data()), int(out.size()));
    } else {
        result = repDevWrite(handle, text, length > 0 ? length : 0);
    }
    reportDeviceSession().repStatus = int16_t(result < 0 ? -1 : 0);
    return result;
}

int repFormFeedDevice(const ReportDevice& device) {
    ReportDevice& d = const_cast<ReportDevice&>(device);
    const int handle = reportHandle();
    if (handle == kBusChannel) {
        static const uint8_t kNoData[1] = {};
        return d.outputMode == 0 ? zmbReportOutputWrite(&d, handle, 0, 255, kNoData, 0) : 0;
    }
    ReportDeviceSession& s = reportDeviceSession();
    const bool screenOfGui = guiSession() && handle == terminalHandle();
    if (!s.outputStarted) {
        // Set even when the page change is dropped, so only the first one on a GUI screen is lost
        // and the next is sent.
        s.outputStarted = true;
        if (screenOfGui) return 0;  // a screen report does not begin with an empty page
    }
    if (d.outputMode != 0) return 0;
    if (handle == terminalHandle() && !guiSession()) d.terminalTouched = 1;
    static const uint8_t kFormFeed = 0x0C;
    return repDevWrite(handle, &kFormFeed, 1) < 0 ? -1 : 0;
}

int repDeviceOpen(ReportDevice& d) {
    d.outputMode = 0;
    // Has to run before syspopn, which empties these options when the open fails.
    if (zmlayout::strLength(d.nonSpoolOpts.get()) > 0) parseOpt2(d);
    // Copied because a failed syspopn empties crdvnam, and the message below still needs the name.
    const std::string name = textOf(d.crdvnam.get());
    if (syspopn(d) >= 0) return 0;
    char number[16];
    // Error 2 becomes "0002"; the remainder keeps larger numbers to four digits.
    snprintf(number, sizeof number, "%04d", d.sysError % 10000);
    ZMStrBuffer<8> syserr;
    ZMStrAssignSz(syserr.get(), number);
    setsyserr(syserr.get());
    ERRSysError(140, {name.c_str(), " - ", number});
    return 1;
}
