// The sample server's properties, its ISAM session limit and the /proc readings.
#include "tests/support/sample_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "kernel/isam/ziengine.h"

namespace kalvo::test {
namespace {

// The fields of /proc/<pid>/stat after the command name.
bool statFields(pid_t pid, std::string* fields) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The command name stands in parentheses and may itself hold blanks or ')', so the last ')' is
    // the one that ends it. Two characters are skipped, which makes "12 (a) b) S 1" into "S 1".
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    *fields = line.substr(close + 2);
    return true;
}

}  // namespace

void setPropertyLine(std::string* text, const std::string& key, const std::string& value) {
    const std::string head = key + "=";
    size_t at = 0;
    // The key counts only at the start of the text or right after a newline, so a longer key that
    // ends in the same words, or a line commented out with '#', is not taken for it.
    if (text->compare(0, head.size(), head) != 0) {
        at = text->find("\n" + head);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) {
        // A last line without its newline is ended first, or the new key would run on from its
        // value.
        if (!text->empty() && text->back() != '\n') *text += '\n';
        *text += head + value + "\n";
        return;
    }
    // Only the value is replaced and the newline stays. In "a=1\nb=2\n" with key b the line starts
    // at 4, the value at 6 and its end is 7, so just the "2" changes.
    const size_t from = at + head.size();
    const size_t end = text->find('\n', from);
    text->replace(from, (end == std::string::npos ? text->size() : end) - from, value);
}

std::string sampleServerProperties(const std::string& sourceDir, int port, int taskPort,
                                   const std::string& extra) {
    std::ifstream in(sourceDir + "/etc/kalvohost.properties");
    if (!in) return "";
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    const std::string p = std::to_string(port);
    setPropertyLine(&text, "kalvo.virtualMachine.network.listener.interactive.port", p);
    setPropertyLine(&text, "kalvo.virtualMachine.network.listener.interactive.secure.port", p);
    setPropertyLine(&text, "kalvo.virtualMachine.network.listener.task.port", std::to_string(taskPort));
    // extra is added as it is, so the text before it has to end in a newline.
    return text + extra;
}

bool setIsamMaxUsers(int users) {
    ZISHMHDR config{};
    // The whole record is written back, so it is filled with the defaults and the stored settings
    // first, which leaves maxUsers as the one change. users must fit in 16 bits.
    ziConfigDefaults(config);
    ziCfgRead(config);  // a missing key keeps the defaults
    config.maxUsers = int16_t(users);
    return ziCfgWrite(config) == 0;
}

int pickLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in sa{};
    // The port stays 0 from the initialiser, which makes bind choose a free one, and getsockname
    // then tells which. Once the socket is closed another process may take that port before the
    // caller binds it.
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) == 0)
        port = ntohs(sa.sin_port);
    close(fd);
    return port;
}

long processStatusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // The colon makes the match cover the whole field name. atol then skips the blanks and stops
    // at the unit, so "VmRSS:  2048 kB" gives 2048.
    const std::string head = field + ":";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, head.size(), head) == 0) return atol(line.c_str() + head.size());
    return -1;
}

long processRssKb(pid_t pid) { return processStatusKb(pid, "VmRSS"); }

int processThreads(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 8, "Threads:") == 0) return atoi(line.c_str() + 8);
    return -1;
}

double processCpuSeconds(pid_t pid) {
    std::string fields;
    if (!statFields(pid, &fields)) return -1;
    // Fields 14 and 15 of stat (utime, stime) are the 12th and 13th after the name.
    std::istringstream in(fields);
    std::string skip;
    // Eleven fields are passed over, from the state onwards. The two that follow are clock ticks,
    // so 150 and 50 at 100 ticks a second make 2.0 seconds.
    for (int i = 0; i < 11; ++i) in >> skip;
    long user = 0, system = 0;
    in >> user >> system;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace kalvo::test
