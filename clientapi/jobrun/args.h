// jobrun's command line: options "/name[:value]" or "-name[:value]" (a name of one character is
// a letter, a longer one a long name, both compared exactly), argument files read by /file, and
// the texts jobrun prints (usage, wrapped lines, times). Nothing here calls the client library;
// the debug switch reaches it through the callback the caller gives.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace jobrun {

struct Settings {
    std::string task;             // 32 characters
    std::string machine;          // 128
    int port = 0;
    std::string params;           // any length: the buffer is sized by need
    bool paramsGiven = false;
    std::string sysVars;          // 1,024
    std::string environment;      // 32
    std::string sysUser, sysPassword;      // 64 each
    std::string operatorId, operatorPassword;  // 32 each
    std::string coDiv;            // 3
    std::string codeSet;          // 32
    bool ssl = false;
    bool debug = false;
    int qaMode = 0;               // bit 1 timing lines, bit 2 argument listing
    bool time = false;
    int loops = 1;
    bool display = true;
};

enum class ParseResult { kOk, kFailed, kHelp };

// Limits of argument files.
inline constexpr int kMaxFileDepth = 16;
inline constexpr int kMaxLineLength = 4095;

class Parser {
public:
    // `out` and `err` collect what jobrun prints to standard output and standard error;
    // `setDebug` is called with each new debug setting.
    Parser(std::string* out, std::string* err, std::function<void(int)> setDebug)
        : out_(out), err_(err), setDebug_(std::move(setDebug)) {}
    ParseResult parse(const std::vector<std::string>& args, Settings* settings);
    // The arguments as they were applied (argument files expanded), for the QA listing.
    const std::vector<std::string>& applied() const { return applied_; }

private:
    ParseResult parseList(const std::vector<std::string>& args, Settings* s, int depth,
                          std::vector<std::string>* openFiles, int* index);
    ParseResult apply(const std::string& arg, Settings* s, int depth,
                      std::vector<std::string>* openFiles, int* index);
    ParseResult loadFile(const std::string& name, Settings* s, int depth,
                         std::vector<std::string>* openFiles, int index);
    void describeFile(const std::string& path, int index);

    std::string* out_;
    std::string* err_;
    std::function<void(int)> setDebug_;
    std::vector<std::string> applied_;
    std::vector<std::pair<std::string, int>> pendingFiles_;  // described when /x:2 comes
};

// The usage text.
std::string usage();
// `text` in pieces of 75 characters, each with "\" and a new line, the last (under 77) with a
// new line; every piece after `indent`.
std::string wrapped(const std::string& text, const std::string& indent);
// An argument as the listing shows it: the password of /user and /oper masked.
std::string masked(const std::string& arg);
// "%02d/%d/%d %d:%02d:%02d.%03d" of the current time.
std::string timeText();

}  // namespace jobrun
