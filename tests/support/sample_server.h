// The kernel server on the sample application, as the main job runs it, for the load benchmark
// and the burst tests: its properties, the ISAM engine's session limit, and what /proc tells of
// the running process.
#pragma once

#include <sys/types.h>

#include <string>

namespace kalvo::test {

// The sample's properties (`sourceDir`/etc/kalvohost.properties) with the interactive listener
// on `port` (the secure port set to the same, so that no TLS listener opens), the task listener
// on `taskPort`, and the lines `extra` appended. "" when the file cannot be read.
std::string sampleServerProperties(const std::string& sourceDir, int port, int taskPort,
                                   const std::string& extra = "");

// Replaces the value of `key` in a properties text (its whole line "key=value") or appends the
// line.
void setPropertyLine(std::string* text, const std::string& key, const std::string& value);

// Writes the ISAM engine's MAXUSERS (the session slots of one process, 64 unless set) into the
// machine registry of KALVO_STATE_DIR; engines started afterwards read it. False when the
// registry cannot be written.
bool setIsamMaxUsers(int users);

// A TCP port on 127.0.0.1 that was free a moment ago; 0 when none could be had.
int pickLoopbackPort();

// Of a running process: resident memory in KB (VmRSS), threads, and CPU seconds used (user and
// system); -1 when /proc cannot be read.
long processRssKb(pid_t pid);
// A field of /proc/<pid>/status given in KB ("RssAnon", "RssShmem"); -1 when not there.
long processStatusKb(pid_t pid, const std::string& field);
int processThreads(pid_t pid);
double processCpuSeconds(pid_t pid);

}  // namespace kalvo::test
