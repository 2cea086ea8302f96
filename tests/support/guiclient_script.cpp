/*
 * Runs a line-based scenario against a kernel session and compares the resulting transcript with a
 * golden file. The script is first cut into steps, and each is tried without a connection by
 * helpers that the run uses again later and that throw on bad words. The run then connects and
 * carries out the steps in order, keeping the last expected login request for the reply that needs
 * it. It stops at the first step that fails and hands back the transcript so far. The golden
 * comparison works on the finished lines alone and can rewrite the file instead.
 */
#include "tests/support/guiclient_script.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kalvo::test {
namespace {

// words and rest hold the same text twice: words for arguments split at blanks, rest for texts
// whose inner spaces count. parse leaves both raw, and escapes are applied when a step is checked
// and again when it runs.
struct Step {
    int line = 0;
    std::string verb;
    std::vector<std::string> words;  // after the verb, escapes not yet applied
    std::string rest;                // the text after the verb (or after the send kind)
};

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            // i stands on the "x", so the digits are at i + 1 and i + 2, and both must exist. \x41
            // gives 65, the letter A, and i then moves past the digits.
            const std::string digits = i + 2 < text.size() ? text.substr(i + 1, 2) : "";
            if (digits.size() != 2 || !isxdigit(uint8_t(digits[0])) || !isxdigit(uint8_t(digits[1])))
                throw std::invalid_argument("\\x wants two hexadecimal digits");
            out += char(strtol(digits.c_str(), nullptr, 16));
            i += 2;
            break;
        }
        default: throw std::invalid_argument(std::string("an unknown escape \\") + c);
        }
    }
    return out;
}

int number(const std::string& word, const char* what) {
    char* end = nullptr;
    // strtoll reports an overflow through errno but never clears it, so an old value would reject
    // a good number. *end rejects trailing text such as 12ms, and the range keeps the cast to int
    // exact.
    errno = 0;
    const long long v = strtoll(word.c_str(), &end, 10);
    if (word.empty() || *end || errno || v < -2147483647LL || v > 2147483647LL)
        throw std::invalid_argument(std::string(what) + " wants a number, not '" + word + "'");
    return int(v);
}

// The text after the first `skip` words of `line`.
std::string after(const std::string& line, int skip) {
    // Each turn passes the blanks and then one word. Blanks before the wanted text are dropped,
    // those inside and behind it stay, so a text that must begin with a space writes it as \x20.
    size_t at = 0;
    for (int i = 0; i < skip; ++i) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos) return "";
        at = line.find_first_of(" \t", at);
        if (at == std::string::npos) return "";
    }
    at = line.find_first_not_of(" \t", at);
    return at == std::string::npos ? "" : line.substr(at);
}

std::vector<Step> parse(const std::string& script) {
    std::vector<Step> steps;
    std::istringstream in(script);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        // getline cuts at the newline only; with CR LF line ends the CR would stay in rest and a
        // type step would send it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        // A "#" counts only as the first character of a line that is not blank: "type a # b" types
        // "a # b". Skipped lines are still counted in n, so messages give the script's own line.
        if (first == std::string::npos || line[first] == '#') continue;
        Step s;
        s.line = n;
        std::istringstream words(line);
        words >> s.verb;
        for (std::string w; words >> w;) s.words.push_back(w);
        s.rest = after(line, 1);
        steps.push_back(s);
    }
    return steps;
}

int hintNumber(const std::string& word) {
    // Names are tried first; a negative answer leaves the word to be read as a number.
    if (const int n = GuiClient::hintNumber(word); n >= 0) return n;
    const int n = number(word, "expect");
    if (n < 0 || n > 255) throw std::invalid_argument("a hint number is 0 to 255");
    return n;
}

// at is the place of the time-out among the words: 0 for start, 1 for expect, where the hint comes
// first.
int timeoutOf(const Step& s, size_t at) {
    if (s.words.size() <= at) return 10000;
    const int ms = number(s.words[at], "the time-out");
    if (ms <= 0 || ms > 600000) throw std::invalid_argument("the time-out is 1 to 600000 ms");
    return ms;
}

// key=value words after the send kind.
std::map<std::string, std::string> fields(const Step& s, const std::vector<std::string>& allowed,
                                          bool twoLetterKeys = false) {
    // A repeated key keeps its last value. The map sorts the keys, so a settings step passes its
    // entries on in key order, not in the script's order.
    std::map<std::string, std::string> out;
    for (size_t i = 1; i < s.words.size(); ++i) {
        const std::string& w = s.words[i];
        // Cut at the first "=", so cmdline=a=b gives the value a=b. A value holds no plain blank,
        // as the words were split there; \x20 puts one in.
        const size_t eq = w.find('=');
        if (eq == std::string::npos) throw std::invalid_argument("'" + w + "' is no name=value field");
        const std::string key = w.substr(0, eq);
        bool known = false;
        for (const std::string& a : allowed) known = known || a == key;
        if (!known && !(twoLetterKeys && key.size() == 2))
            throw std::invalid_argument("send " + s.words[0] + " has no field '" + key + "'");
        out[key] = unescape(w.substr(eq + 1));
    }
    return out;
}

// The bytes a send step writes (the last login request's payload for "login").
std::string encodeSend(const Step& s, const std::string& loginRequest) {
    if (s.words.empty()) throw std::invalid_argument("send wants a reverse hint");
    const std::string& kind = s.words[0];
    // rest still begins with the kind, so one word is skipped. This runs before the kind is looked
    // at, so a bad escape throws for each of them.
    const std::string text = unescape(after(s.rest, 1));
    if (kind == "taskinfo") {
        auto f = fields(s, {"revision", "type", "flags", "instance", "window"});
        TaskInfo t;
        if (f.count("revision")) t.revision = number(f["revision"], "revision");
        if (f.count("type")) t.type = number(f["type"], "type");
        if (f.count("flags")) t.flags = number(f["flags"], "flags");
        if (f.count("instance")) t.instance = number(f["instance"], "instance");
        if (f.count("window")) t.window = number(f["window"], "window");
        return GuiClient::taskInfo(t);
    }
    if (kind == "settings") {
        auto f = fields(s, {"icon", "revision"}, true);
        char icon = '1';
        int revision = 77;
        if (f.count("icon")) {
            if (f["icon"].size() != 1) throw std::invalid_argument("icon is one character");
            icon = f["icon"][0];
            // Taken out, as is the revision below, so that only the two-letter entries are left
            // for the call.
            f.erase("icon");
        }
        if (f.count("revision")) {
            revision = number(f["revision"], "revision");
            f.erase("revision");
        }
        std::vector<std::pair<std::string, std::string>> entries(f.begin(), f.end());
        return GuiClient::settings(entries, icon, revision);
    }
    if (kind == "model") return GuiClient::model(text);
    if (kind == "generic") {
        std::vector<int> levels;
        for (size_t i = 1; i < s.words.size(); ++i) levels.push_back(number(s.words[i], "a level"));
        return GuiClient::generic(levels);
    }
    if (kind == "login") {
        // check does not encode a login, so this shows up only during a run, where runGuiScript
        // catches it and reports the step.
        if (loginRequest.empty()) throw std::runtime_error("send login before a REQUEST_LOGIN_INFO frame");
        auto f = fields(s, {"user", "password", "station", "environ", "cmdline"});
        return GuiClient::loginReply(loginRequest, {f["user"], f["password"], f["station"], f["environ"], f["cmdline"]});
    }
    if (kind == "method") {
        if (s.words.size() != 2) throw std::invalid_argument("send method wants its sequence");
        return GuiClient::methodReply(number(s.words[1], "the sequence"));
    }
    if (kind == "click") {
        // The kind is word 0, so three arguments make 4 words and "long" a fifth. The byte is
        // taken as written, without escapes.
        if (s.words.size() < 4 || s.words.size() > 5 || s.words[3].size() != 1 ||
            (s.words.size() == 5 && s.words[4] != "long"))
            throw std::invalid_argument("send click wants <field> <row> <byte> [long]");
        return GuiClient::click(number(s.words[1], "the field"), number(s.words[2], "the row"), s.words[3][0],
                                s.words.size() == 5);
    }
    if (kind == "shutdown") return GuiClient::shutdown();
    if (kind == "stream") {
        if (s.words.size() < 2) throw std::invalid_argument("send stream wants <encoding> <text>");
        return GuiClient::streamData(number(s.words[1], "the encoding"), unescape(after(s.rest, 2)));
    }
    if (kind == "raw") {
        if (s.words.size() < 2 || s.words[1].size() != 1) throw std::invalid_argument("send raw wants a one-letter code");
        return GuiClient::raw(s.words[1][0], unescape(after(s.rest, 2)));
    }
    throw std::invalid_argument("no reverse hint '" + kind + "'");
}

// Checks a step's words (the sends are encoded with a stand-in login request).
void check(const Step& s) {
    if (s.verb == "start" || s.verb == "closed" || s.verb == "quiet") {
        if (s.words.size() > 1) throw std::invalid_argument(s.verb + " takes a time-out at most");
        // Called for its exception alone; the value is dropped, as are those of the helpers below.
        timeoutOf(s, 0);
    } else if (s.verb == "expect") {
        if (s.words.empty() || s.words.size() > 2) throw std::invalid_argument("expect wants <hint> [ms]");
        hintNumber(s.words[0]);
        timeoutOf(s, 1);
    } else if (s.verb == "send") {
        // encodeSend would throw for a login without a request, and there is none before the run,
        // so only the field names and their escapes are checked.
        if (!s.words.empty() && s.words[0] == "login") {
            fields(s, {"user", "password", "station", "environ", "cmdline"});
        } else {
            encodeSend(s, "");
        }
    } else if (s.verb == "type") {
        unescape(s.rest);
    } else if (s.verb == "key") {
        if (s.words.size() != 1) throw std::invalid_argument("key wants a key id");
        const int id = number(s.words[0], "key");
        if (id < 0 || id > 255) throw std::invalid_argument("a key id is 0 to 255");
    } else if (s.verb == "break" || s.verb == "close") {
        if (!s.words.empty()) throw std::invalid_argument(s.verb + " takes nothing");
    } else {
        throw std::invalid_argument("no step '" + s.verb + "'");
    }
}

std::string at(const Step& s, const std::string& what) { return "line " + std::to_string(s.line) + ": " + what; }

}  // namespace

// Stops at the first bad step. An empty result means that no fault was found, also for a script
// without steps.
std::string checkGuiScript(const std::string& script) {
    for (const Step& s : parse(script)) {
        try {
            check(s);
        } catch (const std::exception& e) {
            return at(s, e.what());
        }
    }
    return "";
}

GuiScriptResult runGuiScript(int port, const std::string& script, bool crNullPad) {
    GuiScriptResult r;
    // The run relies on this check: there only encodeSend is called inside a try, and a bad
    // time-out, hint, key id or typed text would throw out of this function.
    r.error = checkGuiScript(script);
    if (!r.error.empty()) return r;
    GuiClient c(port, crNullPad);
    c.answerStreamStatus(true);
    if (!c.connected()) {
        r.error = "no connection to 127.0.0.1:" + std::to_string(port);
        return r;
    }
    std::string loginRequest;
    // Stores the error and the transcript up to now in r and returns a copy, so that a step can
    // end the run with one return statement.
    auto failed = [&](const Step& s, const std::string& what) {
        r.error = at(s, what + (c.failure().empty() ? "" : " (" + c.failure() + ")"));
        r.transcript = c.transcript();
        return r;
    };
    for (const Step& s : parse(script)) {
        if (s.verb == "start") {
            if (!c.expectStart(timeoutOf(s, 0))) return failed(s, "no \"GUI START\"");
        } else if (s.verb == "expect") {
            const int want = hintNumber(s.words[0]);
            auto frame = c.expectFrame(want, timeoutOf(s, 1));
            if (!frame) return failed(s, "no frame " + s.words[0]);
            // Kept for a later send login. Only an expect step for 69 stores it; a login frame
            // passed over while waiting for another hint does not count. The first two payload
            // bytes are dropped, and a shorter payload gives an empty request, which encodeSend
            // refuses.
            if (want == 69) loginRequest = frame->payload.size() >= 2 ? frame->payload.substr(2) : "";
        } else if (s.verb == "send") {
            std::string bytes;
            try {
                bytes = encodeSend(s, loginRequest);
            } catch (const std::exception& e) {
                return failed(s, e.what());
            }
            if (!c.send(bytes)) return failed(s, "the send failed");
        } else if (s.verb == "type") {
            if (!c.send(unescape(s.rest))) return failed(s, "the send failed");
        } else if (s.verb == "key") {
            const auto sequence = c.functionKey(number(s.words[0], "key"));
            if (!sequence) return failed(s, "no function key " + s.words[0] + " defined");
            if (!c.send(*sequence)) return failed(s, "the send failed");
        } else if (s.verb == "break") {
            if (!c.sendBreak()) return failed(s, "the send failed");
        } else if (s.verb == "close") {
            c.close();
        } else if (s.verb == "quiet") {
            // Frames until none comes for the time given (at most a minute in all).
            const int ms = s.words.empty() ? 1000 : timeoutOf(s, 0);
            // The division gives 61 turns for 1000 ms and, thanks to the + 1, still one for more
            // than 60000 ms. ms cannot be 0 here, because timeoutOf refuses it.
            for (int i = 0; i < 60000 / ms + 1; ++i)
                if (!c.nextFrame(ms)) break;
            // The end of the loop does not tell silence from a broken stream, so the failure text
            // is looked at.
            if (!c.failure().empty()) return failed(s, "the stream broke");
        } else if (s.verb == "closed") {
            c.framesUntilClosed(timeoutOf(s, 0));
            if (!c.closedByServer()) return failed(s, "the server did not close");
            if (!c.failure().empty()) return failed(s, "the stream broke");
        }
    }
    r.ok = true;
    r.transcript = c.transcript();
    return r;
}

std::string compareGolden(const std::string& path, const std::vector<std::string>& lines) {
    std::string want;
    for (const std::string& l : lines) want += l + "\n";
    const char* update = getenv("KALVO_UPDATE_GOLDEN");
    // Only the exact value 1 rewrites the file, and nothing is compared then.
    if (update && std::string(update) == "1") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << want;
        return out ? "" : "cannot write " + path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return "no golden file " + path + " (KALVO_UPDATE_GOLDEN=1 writes it)";
    std::vector<std::string> golden;
    for (std::string l; std::getline(in, l);) golden.push_back(l);
    for (size_t i = 0; i < golden.size() || i < lines.size(); ++i) {
        const std::string g = i < golden.size() ? golden[i] : "<end>";
        const std::string t = i < lines.size() ? lines[i] : "<end>";
        if (g != t) return path + ":" + std::to_string(i + 1) + ": golden '" + g + "', got '" + t + "'";
    }
    return "";
}

}  // namespace kalvo::test
