/*
 * Turns jobrun's arguments into a Settings and builds the texts jobrun prints. Arguments pass in
 * order through parseList to apply; a file option goes on to loadFile, which hands the file's
 * lines back to parseList one level deeper, so they take effect at the place where the file is
 * named. The first result other than kOk ends the whole parse, and what was applied before it
 * stays in the Settings. Messages are appended to the caller's two strings. The Parser keeps its
 * list of applied arguments from one parse to the next, so a fresh run needs a fresh Parser.
 */
#include "clientapi/jobrun/args.h"

#include <errno.h>
#include <stdarg.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>

namespace jobrun {

namespace {

// Letters differ by case: 't' is the task and 'T' the time, 'l' the code set and 'L' the loop
// count. 'x' and '?' have names of one character and are therefore found through the letter.
struct Option {
    char letter;
    const char* name;
};
// The 17 options.
const Option kOptions[] = {
    {'d', "debug"}, {'t', "task"},  {'p', "params"}, {'s', "sysvars"},   {'e', "env"},
    {'u', "user"},  {'o', "oper"},  {'c', "codiv"},  {'l', "codeset"},   {'x', "x"},
    {'f', "file"},  {'h', "help"},  {'v', "ssl"},    {'T', "time"},      {'L', "loop"},
    {'N', "nodisplay"}, {'?', "?"},
};

// The limit counts bytes, and a longer value is shortened without a message.
std::string cut(const std::string& text, size_t limit) { return text.substr(0, limit); }

// Gives -1 unless the text starts with a digit or with "-" and a digit, and also when the number
// does not fit an int. strtol stops at the first other character, so "60x" is 60, while "abc" and
// "" are -1.
int portOf(const std::string& text) {
    const bool digit = !text.empty() && isdigit(static_cast<unsigned char>(text[0]));
    const bool negative = text.size() > 1 && text[0] == '-' && isdigit(static_cast<unsigned char>(text[1]));
    if (!digit && !negative) return -1;
    const long v = strtol(text.c_str(), nullptr, 10);
    return v > INT_MAX || v < INT_MIN ? -1 : static_cast<int>(v);
}

// Lets the compiler check the arguments against fmt. GCC does not take an attribute in this place
// on a definition, hence the separate declaration.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char text[8192];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

std::string fileTime(time_t t) {
    tm local{};
    if (!localtime_r(&t, &local)) return "Invalid Time";
    return format("%02d/%d/%d %d:%02d:%02d", local.tm_year % 100, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

std::string usage() {
    return "\nUsage: jobrun [parameters]\n"
           "Where parameters are:\n"
           "    /task:[machine:[port:]]taskname\n"
           "    /params:taskparams\n"
           "    /sysvars:sysvariables\n"
           "    /env:envname\n"
           "    /user:sysuser:syspasswd\n"
           "    /oper:operid:operpasswd\n"
           "    /codiv:codiv\n"
           "    /codeset:codeset\n"
           "    /x:qamode\n"
           "    /file:indirectParameterPathName\n"
           "    /debug\n"
           "    /time - start &end times\n"
           "    /loop:number of loops\n"
           "    /nodisplay - do not display param output\n";
}

// A text of 76 characters stays whole, and one of 77 is split into 75 and 2. With its "\" a full
// piece also has 76, so no line is longer than that plus the indent. `at` stays within the size,
// which keeps the unsigned subtraction from wrapping. Empty text still gives one line.
std::string wrapped(const std::string& text, const std::string& indent) {
    std::string out;
    size_t at = 0;
    while (text.size() - at >= 77) {
        out += indent + text.substr(at, 75) + "\\\n";
        at += 75;
    }
    return out + indent + text.substr(at) + "\n";
}

// Without a second ":" there is no password and the argument is returned as it is. Otherwise all
// after that ":" is replaced, further colons included, by eight asterisks whatever the length:
// "/user:u:p:w" becomes "/user:u:********".
std::string masked(const std::string& arg) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return arg;
    const size_t colon = arg.find(':');
    if (colon == std::string::npos) return arg;
    const std::string name = arg.substr(1, colon - 1);
    if (name != "u" && name != "user" && name != "o" && name != "oper") return arg;
    const size_t second = arg.find(':', colon + 1);
    if (second == std::string::npos) return arg;
    return arg.substr(0, second + 1) + "********";
}

std::string timeText() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    if (!localtime_r(&now.tv_sec, &local)) return "Invalid Time";
    return format("%02d/%d/%d %d:%02d:%02d.%03d", local.tm_year % 100, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000));
}

ParseResult Parser::parse(const std::vector<std::string>& args, Settings* settings) {
    std::vector<std::string> open;
    int index = 0;
    return parseList(args, settings, 0, &open, &index);
}

// `index` counts from 1 within one list; loadFile starts a new count, so a position in a message
// from inside a file is the line number there.
ParseResult Parser::parseList(const std::vector<std::string>& args, Settings* s, int depth,
                              std::vector<std::string>* openFiles, int* index) {
    for (const std::string& arg : args) {
        ++*index;
        const ParseResult r = apply(arg, s, depth, openFiles, index);
        if (r != ParseResult::kOk) return r;
    }
    return ParseResult::kOk;
}

void Parser::describeFile(const std::string& path, int index) {
    char full[PATH_MAX];
    const std::string shown = realpath(path.c_str(), full) ? full : path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        *out_ += format("loadIndirectFileArgs: [%d] '%s', size %ld, last modified %s\n", index,
                        shown.c_str(), static_cast<long>(st.st_size), fileTime(st.st_mtime).c_str());
    } else {
        *out_ += format("loadIndirectFileArgs: [%d] '%s', stat failed, errno %d\n", index,
                        shown.c_str(), errno);
    }
}

// Reads the whole file before applying any of it, so a line that is too long or a read error
// leaves the settings untouched by this file.
ParseResult Parser::loadFile(const std::string& name, Settings* s, int depth,
                             std::vector<std::string>* openFiles, int index) {
    if (name.empty()) {
        *err_ += format("loadIndirectFileArgs: expecting filename for param %d '/file'\n", index);
        return ParseResult::kFailed;
    }
    char full[PATH_MAX];
    if (!realpath(name.c_str(), full)) {
        *err_ += format("loadIndirectFileArgs: file '%s' not found, param %d\n", name.c_str(), index);
        return ParseResult::kFailed;
    }
    // The resolved path lets a relative name or a symbolic link be recognized as the same file.
    const std::string identity = full;
    for (const std::string& open : *openFiles) {
        if (open == identity) {
            *err_ += format("loadIndirectFileArgs: file '%s' already open, param %d\n",
                            name.c_str(), index);
            return ParseResult::kFailed;
        }
    }
    // The command line is depth 0, so the files of a chain load at depths 0 to 15 and the
    // seventeenth is refused.
    if (depth >= kMaxFileDepth) {
        *err_ += format("loadIndirectFileArgs: file '%s' nested deeper than %d files, param %d\n",
                        name.c_str(), kMaxFileDepth, index);
        return ParseResult::kFailed;
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        *err_ += format("loadIndirectFileArgs: file '%s' not found, param %d\n", name.c_str(), index);
        return ParseResult::kFailed;
    }
    // A file loaded before the listing bit is set waits in pendingFiles_ with its position. It is
    // queued before its lines are applied, so an "/x:2" inside the file describes that file too.
    if (s->qaMode & 2) describeFile(name, index);
    else pendingFiles_.emplace_back(name, index);
    std::vector<std::string> lines;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // getline removes only the "\n", so files with "\r\n" endings would otherwise leave "\r"
        // in the values.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > static_cast<size_t>(kMaxLineLength)) {
            *err_ += format("loadIndirectFileArgs: line %d too long (max %d) in '%s'\n", number,
                            kMaxLineLength, name.c_str());
            return ParseResult::kFailed;
        }
        lines.push_back(line);
    }
    if (in.bad()) {
        *err_ += format("loadIndirectFileArgs: read error %d after line %d in '%s'\n", errno,
                        number, name.c_str());
        return ParseResult::kFailed;
    }
    // Only files being applied at the moment are listed: the entry goes again even after a
    // failure, and naming one file twice in a row is allowed.
    openFiles->push_back(identity);
    int inner = 0;
    const ParseResult r = parseList(lines, s, depth + 1, openFiles, &inner);
    openFiles->pop_back();
    return r;
}

ParseResult Parser::apply(const std::string& arg, Settings* s, int depth,
                          std::vector<std::string>* openFiles, int* index) {
    const size_t colon = arg.find(':');
    const std::string name = arg.size() > 1 ? arg.substr(1, colon == std::string::npos ? std::string::npos : colon - 1) : "";
    if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) {
        *out_ += format("\nUnrecognized parameter '%s'\n", arg.substr(0, colon).c_str());
        return ParseResult::kFailed;
    }
    const Option* option = nullptr;
    for (const Option& o : kOptions) {
        if ((name.size() == 1 && name[0] == o.letter) || (name.size() > 1 && name == o.name)) {
            option = &o;
            break;
        }
    }
    if (!option) {
        *out_ += format("\nUnrecognized parameter '%s'\n", name.c_str()) + usage();
        return ParseResult::kFailed;
    }
    const std::string value = colon == std::string::npos ? "" : arg.substr(colon + 1);
    std::vector<std::string> parts;
    // No parts means no ":" at all, while "/task:" gives one empty part; 't' and 'x' depend on the
    // difference. At most two cuts are made, so "a:b:c:d" becomes "a", "b" and "c:d".
    if (colon != std::string::npos) {
        size_t from = 0;
        while (parts.size() < 2) {
            const size_t cut = value.find(':', from);
            if (cut == std::string::npos) break;
            parts.push_back(value.substr(from, cut - from));
            from = cut + 1;
        }
        parts.push_back(value.substr(from));
    }
    const std::string first = parts.size() > 0 ? parts[0] : "";
    const std::string second = parts.size() > 1 ? parts[1] : "";
    // A third part is what follows the second ":"; with two parts the second holds the rest.
    const std::string third = parts.size() > 2 ? parts[2] : "";
    // Recorded before it takes effect. A file option is taken out again below, so that its lines
    // stand in its place.
    applied_.push_back(arg);
    switch (option->letter) {
        case 'd':
            // A switch: given twice, it ends where it began, and the callback hears both changes.
            s->debug = !s->debug;
            if (setDebug_) setDebug_(s->debug ? 1 : 0);
            break;
        case 't':
            if (parts.size() == 1) {
                s->task = cut(first, 32);
            } else if (parts.size() == 2) {
                s->machine = cut(first, 128);
                s->task = cut(second, 32);
            } else if (parts.size() >= 3) {
                s->machine = cut(first, 128);
                s->port = portOf(second);
                s->task = cut(third, 32);
            }
            break;
        case 'p':
            // The long name takes everything after the first ":", the letter only up to the next
            // one: from "A=1:B=2", "params" keeps all and "p" keeps "A=1".
            s->params = name == "params" ? value : first;
            s->paramsGiven = true;
            break;
        case 's': s->sysVars = cut(first, 1024); break;
        case 'e': s->environment = cut(first, 32); break;
        case 'u':
            s->sysUser = cut(first, 64);
            // A password may contain ":", so the second and third parts are joined again before
            // the cut.
            s->sysPassword = cut(parts.size() > 2 ? second + ":" + third : second, 64);
            break;
        case 'o':
            s->operatorId = cut(first, 32);
            s->operatorPassword = cut(parts.size() > 2 ? second + ":" + third : second, 32);
            break;
        case 'c': s->coDiv = cut(first, 3); break;
        case 'l': s->codeSet = cut(first, 32); break;
        case 'x':
            // "/x" alone means 1, but "/x:" has an empty value, which atoi turns into 0.
            s->qaMode = parts.empty() ? 1 : atoi(first.c_str());
            if (s->qaMode & 2) {
                for (const auto& [file, at] : pendingFiles_) describeFile(file, at);
                pendingFiles_.clear();
            }
            break;
        case 'f':
            applied_.pop_back();
            return loadFile(first, s, depth, openFiles, *index);
        case 'h':
        case '?':
            *out_ += usage();
            return ParseResult::kHelp;
        case 'v': s->ssl = true; break;
        case 'T': s->time = true; break;
        case 'L': s->loops = atoi(first.c_str()); break;
        case 'N': s->display = false; break;
    }
    return ParseResult::kOk;
}

}  // namespace jobrun
