#include "platform/eventlog/eventlog.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "platform/dirs/dirs.h"

namespace platform::eventlog {
namespace {

std::mutex gSyslogLock;

const char* typeWord(Type type) {
    switch (type) {
        case Type::Error: return "error";
        case Type::Warning: return "warning";
        case Type::Information: return "information";
        case Type::Success: return "success";
    }
    return "information";
}

int syslogPriority(Type type) {
    switch (type) {
        case Type::Error: return LOG_ERR;
        case Type::Warning: return LOG_WARNING;
        case Type::Information: return LOG_INFO;
        case Type::Success: return LOG_NOTICE;
    }
    return LOG_INFO;
}

void appendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
}

}  // namespace

std::string eventFilePath(const std::string& source) {
    const std::string state = dirs::stateDir();
    if (state.empty()) return "";
    const std::string dir = state + "/eventlog";
    if (!dirs::makeDirs(dir, 0700)) return "";
    return dir + "/" + source + ".log";
}

bool report(const std::string& source, Type type, uint32_t id,
            const std::vector<std::string>& inserts) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm local;
    localtime_r(&tv.tv_sec, &local);
    char head[64];
    snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03d\t%s\t0x%08X",
             local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
             local.tm_sec, int(tv.tv_usec / 1000), typeWord(type), id);
    std::string line = head;
    std::string plain;
    for (const std::string& insert : inserts) {
        line += '\t';
        appendEscaped(line, insert);
        if (!plain.empty()) plain += ' ';
        plain += insert;
    }
    line += '\n';
    {
        std::lock_guard<std::mutex> lock(gSyslogLock);
        openlog(source.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
        syslog(syslogPriority(type), "0x%08X %s", id, plain.c_str());
        closelog();
    }
    const std::string path = eventFilePath(source);
    if (path.empty()) return false;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    close(fd);
    return ok;
}

}  // namespace platform::eventlog
