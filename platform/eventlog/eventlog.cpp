#include "platform/eventlog/eventlog.h"

#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/dirs/dirs.h"
#include "platform/dl/dl.h"
#include "platform/registry/registry.h"

namespace platform::eventlog {
namespace {

std::mutex gSyslogLock;
std::mutex gTableLock;
std::map<std::string, std::map<uint32_t, std::string>>* gTables;  // by source, under gTableLock

// The text entry of a message file: the text of an id (ending in CR LF), or null.
using MessageFileEntry = const char* (*)(uint32_t id);
// The message file of each source looked up so far (null: none), under gTableLock. A module
// loaded stays loaded for the process.
std::map<std::string, MessageFileEntry>* gMessageFiles;

// The source's message file as the installation registers it: the value EventMessageFile of the
// machine key SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>, a module that
// exports evtMessageText. Looked up once per source; null when there is none or it does not load.
MessageFileEntry messageFileOf(const std::string& source) {
    if (!gMessageFiles) gMessageFiles = new std::map<std::string, MessageFileEntry>;
    auto known = gMessageFiles->find(source);
    if (known != gMessageFiles->end()) return known->second;
    MessageFileEntry entry = nullptr;
    namespace reg = platform::registry;
    reg::Key key;
    std::string file;
    if (reg::openKey(reg::Root::Machine,
                     "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source,
                     &key) == reg::Status::Ok &&
        reg::getString(key, "EventMessageFile", &file) == reg::Status::Ok && !file.empty()) {
        if (void* module = dl::open(file)) {
            entry = reinterpret_cast<MessageFileEntry>(dl::symbol(module, "evtMessageText"));
            if (!entry) dl::close(module);
        }
    }
    reg::closeKey(&key);
    (*gMessageFiles)[source] = entry;
    return entry;
}

// The message text of `id` for `source` before its inserts go in: from the registered table when
// the source has one, else from its message file (the final CR LF dropped). False when none.
bool messageFormat(const std::string& source, uint32_t id, std::string* format) {
    std::lock_guard<std::mutex> lock(gTableLock);
    if (gTables) {
        auto table = gTables->find(source);
        if (table != gTables->end()) {
            auto entry = table->second.find(id);
            if (entry == table->second.end()) return false;
            *format = entry->second;
            return true;
        }
    }
    MessageFileEntry file = messageFileOf(source);
    const char* text = file ? file(id) : nullptr;
    if (!text) return false;
    *format = text;
    if (format->size() >= 2 && format->compare(format->size() - 2, 2, "\r\n") == 0) {
        format->resize(format->size() - 2);
    }
    return true;
}
std::atomic<int> gSignalFd{-1};
std::atomic<long> gSignalOffset{0};  // seconds east of UTC, taken when the file was prepared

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

// A fixed buffer that drops what does not fit; safe in a signal handler.
class LineBuffer {
public:
    void put(char c) {
        if (length_ < sizeof text_ - 1) text_[length_++] = c;
    }
    void put(const char* s) {
        while (*s) put(*s++);
    }
    // `value` as `width` decimal digits with leading zeros.
    void digits(long value, int width) {
        char d[20];
        for (int i = width - 1; i >= 0; --i) {
            d[i] = char('0' + value % 10);
            value /= 10;
        }
        for (int i = 0; i < width; ++i) put(d[i]);
    }
    void hex8(uint32_t value) {
        static const char kHex[] = "0123456789ABCDEF";
        put("0x");
        for (int shift = 28; shift >= 0; shift -= 4) put(kHex[(value >> shift) & 15]);
    }
    void escaped(const char* s) {
        for (; *s; ++s) {
            switch (*s) {
                case '\\': put("\\\\"); break;
                case '\t': put("\\t"); break;
                case '\r': put("\\r"); break;
                case '\n': put("\\n"); break;
                default: put(*s);
            }
        }
    }
    // Ends the line (the newline always fits).
    void finish() { text_[length_++] = '\n'; }
    const char* data() const { return text_; }
    size_t size() const { return length_; }

private:
    char text_[4096];
    size_t length_ = 0;
};

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civilFromDays(long z, long* y, int* m, int* d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

// The whole line: local time (UTC shifted by `offset` seconds), type, id and inserts.
void formatEvent(LineBuffer& out, const timespec& now, long offset, Type type, uint32_t id,
                 const char* const* inserts, int count) {
    const long local = long(now.tv_sec) + offset;
    long days = local / 86400, secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    long year;
    int month, day;
    civilFromDays(days, &year, &month, &day);
    out.digits(year, 4);
    out.put('-');
    out.digits(month, 2);
    out.put('-');
    out.digits(day, 2);
    out.put(' ');
    out.digits(secs / 3600, 2);
    out.put(':');
    out.digits(secs / 60 % 60, 2);
    out.put(':');
    out.digits(secs % 60, 2);
    out.put('.');
    out.digits(now.tv_nsec / 1000000, 3);
    out.put('\t');
    out.put(typeWord(type));
    out.put('\t');
    out.hex8(id);
    for (int i = 0; i < count; ++i) {
        out.put('\t');
        out.escaped(inserts[i] ? inserts[i] : "");
    }
    out.finish();
}

long localOffset(time_t at) {
    tm local;
    localtime_r(&at, &local);
    return local.tm_gmtoff;
}

int openEventFile(const std::string& source) {
    const std::string path = eventFilePath(source);
    if (path.empty()) return -1;
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

std::string eventFilePath(const std::string& source) {
    const std::string state = dirs::stateDir();
    if (state.empty()) return "";
    const std::string dir = state + "/eventlog";
    if (!dirs::makeDirs(dir, 0700)) return "";
    return dir + "/" + source + ".log";
}

void registerMessageTable(const std::string& source, std::map<uint32_t, std::string> texts) {
    std::lock_guard<std::mutex> lock(gTableLock);
    if (!gTables) gTables = new std::map<std::string, std::map<uint32_t, std::string>>;
    (*gTables)[source] = std::move(texts);
}

std::string messageText(const std::string& source, uint32_t id,
                        const std::vector<std::string>& inserts) {
    std::string format;
    if (!messageFormat(source, id, &format)) return "";
    std::string text;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] >= '1' &&
            format[i + 1] <= '9') {
            const size_t n = size_t(format[++i] - '1');
            if (n < inserts.size()) text += inserts[n];
            continue;
        }
        text += format[i];
    }
    return text;
}

bool report(const std::string& source, Type type, uint32_t id,
            const std::vector<std::string>& inserts) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string message = messageText(source, id, inserts);
    std::vector<const char*> texts;
    std::string plain;
    if (!message.empty()) {
        texts.push_back(message.c_str());
        plain = message;
    }
    for (const std::string& insert : inserts) {
        if (!message.empty()) break;
        texts.push_back(insert.c_str());
        if (!plain.empty()) plain += ' ';
        plain += insert;
    }
    auto line = std::make_unique<LineBuffer>();
    formatEvent(*line, now, localOffset(now.tv_sec), type, id, texts.data(), int(texts.size()));
    {
        std::lock_guard<std::mutex> lock(gSyslogLock);
        openlog(source.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
        syslog(syslogPriority(type), "0x%08X %s", id, plain.c_str());
        closelog();
    }
    const int fd = openEventFile(source);
    if (fd < 0) return false;
    const bool ok = write(fd, line->data(), line->size()) == ssize_t(line->size());
    close(fd);
    return ok;
}

bool prepareSignalReport(const std::string& source) {
    const int fd = openEventFile(source);
    if (fd < 0) return false;
    gSignalOffset = localOffset(time(nullptr));
    const int old = gSignalFd.exchange(fd);
    if (old >= 0) close(old);
    return true;
}

bool reportFromSignal(Type type, uint32_t id, const char* const* inserts, int count) {
    const int fd = gSignalFd.load();
    if (fd < 0) return false;
    const int savedErrno = errno;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    LineBuffer line;
    formatEvent(line, now, gSignalOffset.load(), type, id, inserts, count < 0 ? 0 : count);
    const bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size());
    errno = savedErrno;
    return ok;
}

}  // namespace platform::eventlog
