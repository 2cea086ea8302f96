// The event log: each report goes to syslog (ident = event source) and is appended as one line to
// <state>/eventlog/<source>.log, which operators and tests read.
//
// Line format: local time "YYYY-MM-DD HH:MM:SS.mmm", TAB, the type word ("error", "warning",
// "information", "success"), TAB, the id as "0x%08X", then a TAB before each insert. Inside an
// insert, backslash, TAB, CR and LF are written as "\\", "\t", "\r" and "\n". A line holds at most
// 4,096 bytes: inserts are cut where it would pass that.
//
// A source that registers a message table gets its texts: for an id in the table, the line holds
// one field after the id, the table's text with "%1" to "%9" replaced by the inserts (escaped the
// same way), and syslog gets that text. Ids outside the table keep the id-and-inserts form.
//
// A source with no table registered in the process takes its texts from its message file, as the
// installation registers it: the machine registry's value EventMessageFile under
// SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>, a module (platform/dl) that
// exports `const char* evtMessageText(uint32_t id)` (the text ending in CR LF, which is dropped,
// or null). The value is read and the module loaded on the first event of the source, once per
// process; a missing value or a module that does not load leaves the source's lines as they are.
// The crash path below has no texts.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace platform::eventlog {

enum class Type { Error, Warning, Information, Success };

// Reports one event under `source`. Returns true when its line reached the event file (the
// syslog copy is best effort); false when the state directory or the file cannot be written.
bool report(const std::string& source, Type type, uint32_t id,
            const std::vector<std::string>& inserts);

// Registers (or replaces) the message texts of `source`, by event id.
void registerMessageTable(const std::string& source, std::map<uint32_t, std::string> texts);

// The text of `id` under `source` with its inserts put in, or "" when `source` has no text for it.
std::string messageText(const std::string& source, uint32_t id,
                        const std::vector<std::string>& inserts);

// Path of the event file of `source` ("" when the state directory is unavailable).
std::string eventFilePath(const std::string& source);

// The crash path. prepareSignalReport opens the event file of `source` ahead of time (and notes
// the local time offset); reportFromSignal may then be called from a signal handler: it formats
// the line without allocating and writes it with one write() (no syslog copy). An insert is cut
// where the line would pass 4,096 bytes. Both return false when there is no prepared file or
// the write failed; preparing again replaces the earlier file.
bool prepareSignalReport(const std::string& source);
bool reportFromSignal(Type type, uint32_t id, const char* const* inserts, int count);

}  // namespace platform::eventlog
