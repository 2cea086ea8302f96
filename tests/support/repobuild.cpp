// The repository builder: the description parser and the writer of the files.
#include "tests/support/repobuild.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "kernel/isam/isam.h"
#include "platform/dirs/dirs.h"
#include "tests/support/record_image.h"

namespace kalvo::test {

// parseDescription adds these beside the files of repoFileTable, with 36-byte keys and the record
// length from kernelRecordLength. buildRepository creates them even when the description puts no
// record into them.
const char* const kKernelFiles[4] = {"MSGF", "GENFILE", "GENFILEN", "SYMDBG"};

namespace {

// Key parts of the files whose key is made of several; the others take their key as one text.
// Function-keyed files start with the 32-character function name.
struct KeyRow {
    const char* file;
    // Widths in bytes, in the order in which the parts stand in the key.
    std::vector<int> parts;
};
// For a file listed here keyRegion builds the key from these widths and does not look at the row's
// key length, so the widths have to add up to it: LOGIC is 32 + 3 + 4 = 39, MSGF 32 + 1 + 3 = 36.
const KeyRow kKeyParts[] = {
    {"FILEDEF", {32, 3}},        // file name, sequence
    {"FILESPEC", {32, 2, 2}},    // function, LS, file sequence
    {"GLFPARMS", {32, 3}},       // function, parameter number
    {"FLDSPEC", {32, 3}},        // function, field number
    {"GLFINTFS", {1, 32, 32, 3}},  // "F" or "G", caller, called name, argument number
    {"LOGIC", {32, 3, 4}},       // function, logic id (blank: a global logic), line
    {"LSFUN2", {32, 2}},         // function, LS
    {"RBHDR2", {32, 32}},        // function, tag
    {"LSDEF", {32, 2}},          // function, LS
    {"LSFUN1", {32, 2}},         // function, LS
    {"RBSPEC2", {32, 32, 2}},    // function, tag, option
    {"CBSPEC", {32, 2, 1}},      // function, LS, "1"
    {"HDRDEF", {32, 1}},         // function, header code
    {"OBJPROP", {32, 32, 32}},   // function, object tag, property
    {"HDR", {32, 1, 2}},         // function, header code, line
    {"SECURITY", {3, 32, 1, 8}},  // co/div, operator, "F", security key
    {"DBSLREF", {32, 7}},
    {"LOGONF", {3, 32}},         // co/div, operator
    {"XMLATTR", {2, 32, 32, 4}},  // kind, owner, item, letter and blanks
    {"PARMS", {32, 3}},          // task, sequence
    {"TSKMEMBR", {32, 3}},       // task, sequence
    {"AXPME", {32, 18}},
    {"AXPARM", {32, 22}},
    {"AXEVTBL", {32, 48}},
    {"CBACOBJ", {2, 32, 32}},    // kind, control, object
    {"CBITEMS", {32, 4}},
    {"FNACTS", {32, 32, 32}},
    {"FNACOBJ", {32, 96}},
    {"FNCBITM", {32, 68}},
    {"FNCB", {32, 38}},
    {"SSOPM", {32, 32, 2}},
    {"SSOPARMS", {32, 32, 3}},
    {"SSOFUN", {32, 3}},
    {"OBJINTFS", {1, 32, 32, 3}},
    {"OBJPARM", {32, 3}},
    {"OAESFUN", {32, 200}},      // function, event
    {"OAESMAP", {32, 202}},
    {"SOFTPROP", {32, 42}},
    {"MSGF", {32, 1, 3}},        // message file, kind letter, number
};

constexpr int kRecordCeiling = 16000;  // the longest record the engine stores
// The longest text, in bytes, that logicLine accepts for field 2 of a LOGIC record.
constexpr int kLogicTextField = 102;
// 36 bytes of key, 1 length byte and 103 of text make up the 140 that kernelRecordLength gives
// MSGF.
constexpr int kMessageTextMax = 103;   // the message read asks for 140 bytes: key, length, text
// With the blank in front, 35 characters fill the 36-byte key exactly.
constexpr size_t kMessageNameMax = 35;  // a kind A key: a blank and the name

int kernelRecordLength(const std::string& name) {
    if (name == "MSGF") return 140;
    if (name == "GENFILE" || name == "GENFILEN") return 15000;
    return kRecordCeiling;
}

// Only blanks and tabs are cut. A string of nothing else has no last other character and gives an
// empty string.
std::string trimRight(const std::string& s) {
    const size_t e = s.find_last_not_of(" \t");
    return e == std::string::npos ? "" : s.substr(0, e + 1);
}
std::string trimLeft(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b);
}
std::string trim(const std::string& s) { return trimLeft(trimRight(s)); }

// UTF-8 as code units of 16 bits; false for a malformed sequence.
bool utf8Units(const std::string& s, std::u16string* out) {
    // The units are collected locally and copied at the end, so `out` keeps its old content when
    // the text turns out to be malformed.
    std::u16string units;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int more = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, more = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, more = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, more = 3;
        } else {
            return false;
        }
        for (int k = 1; k <= more; ++k) {
            // A sequence cut off by the end of the text is malformed; the test also keeps the
            // index inside the string.
            if (i + size_t(k) >= s.size()) return false;
            const unsigned char n = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((n & 0xC0) != 0x80) return false;
            cp = cp << 6 | (n & 0x3F);
        }
        // The least code point for each count of continuation bytes. It refuses longer forms than
        // needed: C0 80 decodes to 0, which is below the 0x80 a two-byte form starts at. Surrogate
        // values and anything above 0x10FFFF are refused too.
        static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // Code points above 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
        // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00. Such a character
        // therefore counts as two units against the length of a double-byte field.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units += char16_t(0xD800 + (cp >> 10));
            units += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            units += char16_t(cp);
        }
        i += size_t(more) + 1;
    }
    if (out) *out = units;
    return true;
}

// The line without its comment: a "#" outside quotes starts it.
std::string withoutComment(const std::string& line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        // A doubled quote inside a quoted text flips the state twice and leaves it quoted, so this
        // agrees with valueText about where the text ends.
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == '#' && !quoted) return line.substr(0, i);
    }
    return line;
}


// A value: "quoted text" (a doubled quote is a quote) or the text as it stands, without
// trailing blanks. False with `error` for an unclosed quote or text behind it.
bool valueText(const std::string& raw, std::string* value, std::string* error) {
    const std::string v = trim(raw);
    if (v.empty() || v[0] != '"') {
        *value = v;
        return true;
    }
    std::string out;
    size_t i = 1;
    for (;; ++i) {
        if (i >= v.size()) {
            *error = "the quote is not closed";
            return false;
        }
        if (v[i] == '"') {
            // A quote followed by another one stands for a single quote: "a ""b""" in the
            // description becomes a "b". A quote followed by anything else closes the text.
            if (i + 1 < v.size() && v[i + 1] == '"') {
                out += '"';
                ++i;
                continue;
            }
            break;
        }
        out += v[i];
    }
    if (!trim(v.substr(i + 1)).empty()) {
        *error = "text behind the closing quote";
        return false;
    }
    *value = out;
    return true;
}

// An empty string is not a number here, so callers need no separate test for a missing one.
bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Reads a description line by line into the Description it was given, whose files must already be
// in place. Three states decide what a line means: inside a logic block logicLine takes it, inside
// an open record a field line adds to record_, and any other item first packs the open record. A
// method that rejects its input stores the text through refuse and returns false; run then adds
// file name and line number through fail. The first error ends the parse, and `out` keeps what was
// stored up to then.
class Parser {
public:
    Parser(const std::string& fileName, Description* out) : fileName_(fileName), out_(out) {}

    bool run(const std::string& text, std::string* error) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // Lines count from 1 and are counted before any check, so an error names the line
            // being read.
            ++number_;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Checking the whole line up front lets fieldLine convert a double-byte value without
            // looking at the result: trimming and unquoting take away ASCII characters only and
            // cannot break a sequence.
            if (!utf8Units(line, nullptr)) return fail("the line is not UTF-8", error);
            if (!item(line)) return fail(reason_, error);
        }
        if (inLogic_) {
            // The end of the text says little about a block that was never closed, so the error
            // points at the line that opened it.
            number_ = logicStart_;
            return fail("logic " + logicName_ + " has no \"end\"", error);
        }
        // No further item comes to close the last record, so it is packed here; without this call
        // its image would stay the empty string that claimKey put in.
        if (!closeRecord()) return fail(reason_, error);
        return true;
    }

private:
    bool fail(const std::string& reason, std::string* error) {
        *error = fileName_ + ":" + std::to_string(number_) + ": " + reason;
        return false;
    }
    // Keeps the reason without a position, because closeRecord may still move number_ before fail
    // builds the message.
    bool refuse(const std::string& reason) {
        reason_ = reason;
        return false;
    }

    bool item(const std::string& line) {
        // This has to come before the comment is cut: in a logic block a "#" after the bar belongs
        // to the text, and words such as "record" after it are text as well.
        if (inLogic_) return logicLine(line);
        const std::string body = trim(withoutComment(line));
        if (body.empty()) return true;
        const size_t space = body.find_first_of(" \t");
        const std::string word = body.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : trimLeft(body.substr(space));
        // The first digit alone decides that this is a field line, so "5=x" without blanks gets
        // there too, and "5x = 1" is refused with the field line message, not as an unknown item.
        if (allDigits(word) || (!word.empty() && isdigit(static_cast<unsigned char>(word[0])))) {
            // "5 = #NAME" would store an empty value without a word: a value that begins with a
            // "#" is quoted, and an empty one is "".
            const size_t eq = line.find('=');
            if (eq != std::string::npos && body.back() == '=' && trimLeft(line.substr(eq + 1)).rfind('#', 0) == 0)
                return refuse("the value of \"" + body + "\" begins with \"#\", which starts a comment: "
                              "quote a text that begins with \"#\", write \"\" for an empty one");
            return fieldLine(body);
        }
        // Any item other than a field line ends the open record. Packing it first also makes a
        // FILEDEF record visible to a data line right behind it, since closeRecord is what fills
        // `values`.
        if (!closeRecord()) return false;
        if (word == "record") return recordItem(rest);
        if (word == "logic") return logicItem(rest);
        if (word == "message") return messageItem(rest);
        if (word == "isam") return isamItem(rest);
        if (word == "data") return dataItem(rest);
        if (word == "end") return refuse("\"end\" outside a logic block");
        return refuse("unknown item " + quoted(word) +
                      " (record, logic, message, isam, data or a field line)");
    }

    // Gives null for a name that has no row in the field map or that stands for a declared data
    // file, as records need a row to be packed by. `row` is set either way.
    BuiltFile* repositoryFile(const std::string& name, const RepoFileRow** row) {
        *row = repoFileRow(name.c_str());
        if (!*row) return nullptr;
        const auto it = out_->files.find(name);
        return it == out_->files.end() || it->second.data ? nullptr : &it->second;
    }

    // The key region of `file` from the parts written "a/b/c" (one text for a file without
    // parts), each blank-padded to its width.
    bool keyRegion(const std::string& file, int keyLength, const std::string& written,
                   size_t partsGiven, std::string* key) {
        const std::vector<int> widths = repoKeyParts(file);
        std::vector<std::string> parts;
        // A file without parts takes the text whole, so a "/" in it is an ordinary key character.
        if (widths.empty()) {
            parts.push_back(written);
        } else {
            size_t at = 0;
            for (;;) {
                const size_t slash = written.find('/', at);
                // An empty part is kept: "A//B" gives three parts, the middle one blank after
                // padding. The last part runs to the end of the text.
                parts.push_back(written.substr(at, slash == std::string::npos ? slash : slash - at));
                if (slash == std::string::npos) break;
                at = slash + 1;
            }
        }
        // A `partsGiven` of 0 asks for as many parts as the file has.
        const size_t want = widths.empty() ? 1 : (partsGiven ? partsGiven : widths.size());
        if (parts.size() != want) {
            return refuse("the key of " + file + " has " + std::to_string(want) + " part" +
                          (want == 1 ? "" : "s") + " separated by \"/\", not " +
                          std::to_string(parts.size()));
        }
        key->clear();
        for (size_t i = 0; i < parts.size(); ++i) {
            const int width = widths.empty() ? keyLength : widths[i];
            // A part that is too long is refused, not cut, since a cut could turn two different
            // keys into the same one. The width counts bytes.
            if (int(parts[i].size()) > width) {
                return refuse("key part " + std::to_string(i + 1) + " " + quoted(parts[i]) + " of " +
                              file + " is longer than its " + std::to_string(width) +
                              " characters");
            }
            *key += parts[i];
            // The part is already appended, so its size is taken off the width again: "CUST/10"
            // for FILEDEF becomes "CUST", 28 blanks, "10" and one blank, 35 bytes in total.
            key->resize(key->size() + size_t(width) - parts[i].size(), ' ');
        }
        return true;
    }

    // Reserves the key as soon as it is read. The image follows later, for a record only when it
    // is closed, but a second use of the key is reported at its own line together with the line of
    // the first.
    bool claimKey(BuiltFile& file, const std::string& key, const std::string& shown) {
        if (file.records.count(key)) {
            return refuse("duplicate key " + quoted(shown) + " in " + file.name + " (first at line " +
                          std::to_string(keyLines_[file.name + "\n" + key]) + ")");
        }
        file.records[key] = "";
        // One map serves all files; the newline keeps file name and key apart, and a key cannot
        // contain one because the input is split at newlines.
        keyLines_[file.name + "\n" + key] = number_;
        return true;
    }

    bool recordItem(const std::string& rest) {
        const size_t space = rest.find_first_of(" \t");
        const std::string name = rest.substr(0, space);
        std::string written;
        if (space != std::string::npos) {
            std::string why;
            // The key follows the rules of a value, so one with blanks at its end or a "#" in it
            // can be quoted.
            if (!valueText(rest.substr(space), &written, &why)) return refuse("the key: " + why);
        }
        if (name.empty()) return refuse("record needs a file and a key");
        const RepoFileRow* row = nullptr;
        BuiltFile* file = repositoryFile(name, &row);
        if (!file) return refuse("unknown file " + quoted(name) + " (not one of the repository files)");
        std::string key;
        if (!keyRegion(name, row->keyLength, written, 0, &key)) return false;
        if (!claimKey(*file, key, written)) return false;
        open_ = true;
        row_ = row;
        file_ = file;
        // From here on field lines add to this record until closeRecord packs it; one without
        // field lines is stored with its key alone.
        record_ = RepoRecord{key, {}};
        recordLine_ = number_;
        return true;
    }

    bool fieldLine(const std::string& body) {
        const size_t eq = body.find('=');
        const std::string digits = trim(body.substr(0, eq));
        // At most five digits keeps std::stoi within the range of an int; whether the row has such
        // a field is tested below.
        if (eq == std::string::npos || !allDigits(digits) || digits.size() > 5)
            return refuse("a field line is \"<field number> = <value>\"");
        if (!open_) return refuse("a field line outside a record");
        const int n = std::stoi(digits);
        const std::vector<WriterField> fields = writerFields(*row_);
        if (n < 1 || n > int(fields.size())) {
            return refuse(std::string(row_->name) + " has fields 1 to " + std::to_string(fields.size()) +
                          ", no field " + std::to_string(n));
        }
        // A second value is refused and does not replace the first.
        if (record_.fields.count(n)) return refuse("field " + std::to_string(n) + " is given twice");
        std::string value, why;
        if (!valueText(body.substr(eq + 1), &value, &why)) return refuse(why);
        const WriterField& f = fields[size_t(n - 1)];
        const std::string where = "field " + std::to_string(n) + " of " + row_->name;
        if (f.length == 0) {
            bool negative = false;
            std::string significant;
            int exponent = 0;
            if (!decimalDigits(value, &negative, &significant, &exponent))
                return refuse(quoted(value) + " in " + where + " is not a number");
            // Only significant digits count: "1200.50" has five (12005), and zeros in front or at
            // the end cost nothing. longestRecordImage also reckons with twelve.
            if (significant.size() > 12)
                return refuse(quoted(value) + " in " + where + " has more than 12 digits");
            record_.fields[n] = repoNumber(value);
        } else if (f.wide) {
            std::u16string units;
            utf8Units(value, &units);
            // The length of a double-byte field counts 16-bit units, that of a plain text field
            // below counts bytes, so a two-byte UTF-8 character takes two places there.
            if (int(units.size()) > f.length) {
                return refuse(quoted(value) + " (" + std::to_string(units.size()) +
                              " units) is longer than " + where + " (" + std::to_string(f.length) + ")");
            }
            record_.fields[n] = repoWide(units);
        } else {
            if (int(value.size()) > f.length) {
                return refuse(quoted(value) + " (" + std::to_string(value.size()) +
                              " characters) is longer than " + where + " (" +
                              std::to_string(f.length) + ")");
            }
            // LOGONF keeps its password (field 2) scrambled: each byte inverted and XORed with
            // the byte stored before it, the first with 0.
            if (std::string(row_->name) == "LOGONF" && n == 2) value = scrambledPassword(value);
            record_.fields[n] = repoText(value);
        }
        return true;
    }

    // Packs the open record into its file.
    bool closeRecord() {
        // Nothing is open before the first record or behind a logic block, message or data line,
        // so item may call this before each of them.
        if (!open_) return true;
        open_ = false;
        std::vector<std::string> problems;
        const std::string image = packRecordImage(*row_, record_, &problems);
        // The image can be too long although each value fits its field, because the file's record
        // length is capped at what the engine stores.
        if (!problems.empty() || int(image.size()) > file_->recordLength) {
            // The problem shows only when a later line or the end of the text closes the record;
            // the error is moved back to the line that began it.
            number_ = recordLine_;
            return refuse(problems.empty() ? "the record of " + std::to_string(image.size()) +
                                                 " bytes exceeds the " +
                                                 std::to_string(file_->recordLength) + " of " + file_->name
                                           : problems.front());
        }
        // Replaces the empty string that claimKey stored. The unpacked values are kept beside the
        // image because dataItem looks up field definitions in them.
        file_->records[record_.key] = image;
        file_->values[record_.key] = record_;
        return true;
    }

    bool logicItem(const std::string& rest) {
        if (rest.empty() || rest.find_first_of(" \t") != std::string::npos)
            return refuse("logic needs one name: <function>/<logic id>, or a global logic's name");
        const size_t parts = std::count(rest.begin(), rest.end(), '/') + 1;
        std::string key;
        if (parts > 2) return refuse("logic is <function>/<logic id> or a global logic's name");
        // The slashes added here leave the missing parts empty: "F/001" becomes "F/001/" and the
        // global logic "G" becomes "G//". The line number part is thus four blanks for now, and
        // the key comes out 39 bytes long.
        if (!keyRegion("LOGIC", 39, rest + (parts == 1 ? "/" : "") + "/", 3, &key)) return false;
        // Function and logic id, 32 + 3 bytes; logicLine appends the four digits of each line.
        logicKey_ = key.substr(0, 35);
        logicName_ = rest;
        inLogic_ = true;
        logicStart_ = number_;
        logicLines_ = 0;
        return true;
    }

    bool logicLine(const std::string& line) {
        const std::string body = trim(line);
        // Tested before the bar is looked for, so a line with just this word closes the block. The
        // same word as logic text needs the bar in front: "| end".
        if (body == "end") {
            inLogic_ = false;
            return true;
        }
        const size_t bar = line.find('|');
        if (bar == std::string::npos) {
            if (body.empty() || body[0] == '#') return true;
            // An item word without a bar most likely means that the block was not closed, so the
            // message names the block and its first line instead of the form of a logic line.
            const std::string word = body.substr(0, body.find_first_of(" \t"));
            if (word == "record" || word == "logic" || word == "message" || word == "isam" || word == "data")
                return refuse("logic " + logicName_ + " (line " + std::to_string(logicStart_) +
                              ") has no \"end\"");
            return refuse("a logic line is \"<line type>| <text>\"; \"end\" closes the block");
        }
        const std::string type = trim(line.substr(0, bar));
        std::string text = line.substr(bar + 1);
        // One blank behind the bar is a separator; further ones are indentation and stay: "|   X"
        // gives two blanks and X.
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        text = trimRight(text);
        if (type.size() > 2) return refuse("line type " + quoted(type) + " is longer than 2 characters");
        if (int(text.size()) > kLogicTextField) {
            return refuse("a logic line of " + std::to_string(text.size()) + " characters, over the " +
                          std::to_string(kLogicTextField) +
                          " of the text field; continue it on a \":\" line");
        }
        if (++logicLines_ > 9999) return refuse("logic " + logicName_ + " has more than 9999 lines");
        char lineNumber[16];
        snprintf(lineNumber, sizeof lineNumber, "%04d", logicLines_);
        const std::string key = logicKey_ + lineNumber;
        BuiltFile& file = out_->files.at("LOGIC");
        if (!claimKey(file, key, logicName_ + "/" + lineNumber)) return false;
        RepoRecord r{key, {}};
        // A type or text that is empty gets no entry, which makes it an empty field of the image.
        if (!type.empty()) r.fields[1] = repoText(type);
        if (!text.empty()) r.fields[2] = repoText(text);
        file.records[key] = packRecordImage(repoFileTable[RF_LOGIC], r, nullptr);
        file.values[key] = r;
        return true;
    }

    // message <file>/<kind>/<number> <text>, or message A/<name> <text>
    bool messageItem(const std::string& rest) {
        const size_t space = rest.find_first_of(" \t");
        const std::string written = rest.substr(0, space);
        std::string text, why;
        if (written.empty()) return refuse("message needs <file>/<kind>/<number> and a text");
        if (!valueText(space == std::string::npos ? "" : rest.substr(space), &text, &why))
            return refuse(why);
        std::string key;
        // Exactly one slash selects this form: "A/NAME" is a message addressed by name, while
        // "A/E/001" has two and is message 001 of kind E in a message file called A.
        if (written.compare(0, 2, "A/") == 0 && written.find('/', 2) == std::string::npos) {
            // A message addressed by name: a blank, then the name, with no kind letter or number.
            const std::string name = written.substr(2);
            if (name.empty()) return refuse("a message of kind A needs its name");
            if (name.size() > kMessageNameMax) {
                return refuse("message name " + quoted(name) + " is longer than its " +
                              std::to_string(kMessageNameMax) + " characters");
            }
            key = " " + name;
            key.resize(36, ' ');
        } else {
            if (!keyRegion("MSGF", 36, written, 0, &key)) return false;
            // The part must be three digits as written, because keyRegion would pad a shorter one
            // with blanks: "7" would be stored as "7" and two blanks, not as 007.
            const std::string numberPart = written.substr(written.rfind('/') + 1);
            if (numberPart.size() != 3 || !allDigits(numberPart))
                return refuse("message number " + quoted(numberPart) + " is not three digits");
            // An empty kind passes keyRegion as a blank; byte 32, right behind the 32 bytes of the
            // name, shows it.
            if (key[32] == ' ') return refuse("a message needs its kind letter");
        }
        if (int(text.size()) > kMessageTextMax) {
            return refuse("a message text of " + std::to_string(text.size()) + " bytes; at most " +
                          std::to_string(kMessageTextMax) + " are read");
        }
        BuiltFile& file = out_->files.at("MSGF");
        if (!claimKey(file, key, written)) return false;
        // Written by hand, with no field row: key, one length byte, text. The limit above keeps
        // the length within that byte.
        file.records[key] = key + char(text.size()) + text;
        return true;
    }

    // isam <name> key <length> record <length>
    bool isamItem(const std::string& rest) {
        std::istringstream words(rest);
        std::string name, k, keyLength, r, recordLength, more;
        words >> name >> k >> keyLength >> r >> recordLength;
        // The last read must fail: a word behind the record length makes the line malformed.
        const bool shaped = k == "key" && r == "record" && allDigits(keyLength) &&
                            allDigits(recordLength) && !(words >> more);
        if (!shaped) return refuse("isam is \"isam <name> key <length> record <length>\"");
        const bool plain = !name.empty() && name.size() <= 32 &&
                           std::all_of(name.begin(), name.end(), [](char c) {
                               return isalnum(static_cast<unsigned char>(c)) || c == '_';
                           });
        if (!plain) return refuse("a data file's name has 1 to 32 letters, digits or \"_\"");
        // A longer run of digits is replaced by a number outside the allowed range, so it is
        // refused below and std::stoi cannot overflow.
        const int key = keyLength.size() > 5 ? 99999 : std::stoi(keyLength);
        const int record = recordLength.size() > 5 ? 99999 : std::stoi(recordLength);
        if (key < 1 || key > 250) return refuse("a key of 1 to 250 bytes");
        if (record < key || record > kRecordCeiling)
            return refuse("a record length from the key length to " + std::to_string(kRecordCeiling));
        // The names are compared in the form builtFilePath uses, as two names that differ only in
        // case would end up in the same ".zan" file.
        for (const auto& [other, file] : out_->files) {
            if (platform::dirs::lowerFileName(other) == platform::dirs::lowerFileName(name))
                return refuse("file " + quoted(name) + " is already " +
                              (file.data ? "declared" : "a repository or kernel file"));
        }
        BuiltFile f;
        f.name = name;
        f.data = true;
        f.keyLength = key;
        f.recordLength = record;
        out_->files[name] = f;
        return true;
    }

    // data <name> <value>|<value>|...: a record of a declared data file, the values in the order of
    // the file's FILEDEF records (given before it), laid out as the generated record program reads
    // them: ALPHA fields blank-padded to their length, NUMBER fields as display numbers of their
    // picture (a sign place when signed, the integer digits with leading zeros, "." and the
    // decimal places).
    bool dataItem(const std::string& rest) {
        const size_t space = rest.find_first_of(" \t");
        const std::string name = rest.substr(0, space);
        const std::string values = space == std::string::npos ? "" : trimLeft(rest.substr(space));
        const auto it = out_->files.find(name);
        if (name.empty() || it == out_->files.end() || !it->second.data)
            return refuse("data of " + quoted(name) + ": no data file of that name is declared (isam)");
        BuiltFile& file = it->second;
        // The whole 32-byte name part is compared, so the padding keeps the fields of CUSTOMER out
        // of a file named CUST.
        std::string prefix = name;
        prefix.resize(32, ' ');
        std::vector<const RepoRecord*> fields;
        for (const auto& [key, record] : out_->files.at("FILEDEF").values)
            if (key.compare(0, 32, prefix) == 0) fields.push_back(&record);
        if (fields.empty()) return refuse("data of " + quoted(name) + ": the file has no FILEDEF records before it");
        std::vector<std::string> parts;
        for (size_t at = 0;;) {
            const size_t bar = values.find('|', at);
            // The split is at each bar, quoted or not, and quotes stay part of the value. Two bars
            // in a row give an empty value, which is all blanks in an ALPHA field.
            parts.push_back(trim(values.substr(at, bar == std::string::npos ? std::string::npos : bar - at)));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        if (parts.size() != fields.size())
            return refuse("data of " + name + " has " + std::to_string(parts.size()) + " values for " +
                          std::to_string(fields.size()) + " fields");
        std::string image;
        for (size_t i = 0; i < fields.size(); ++i) {
            // Text of field n of this FILEDEF record, empty when the record does not fill it. For
            // a number it is the decimal text as the description gave it.
            const auto text = [&](int n) {
                const auto f = fields[i]->fields.find(n);
                return f == fields[i]->fields.end() ? std::string() : f->second.text;
            };
            std::string storage = text(5);
            for (char& c : storage) c = char(toupper(static_cast<unsigned char>(c)));
            const std::string& v = parts[i];
            const std::string field = "field " + std::to_string(i + 1) + " of " + name;
            if (storage.empty() || storage == "ALPHA") {
                // A length that is missing or not all digits counts as 0, so only an empty value
                // gets past the next line.
                const int length = allDigits(text(3)) && !text(3).empty() ? std::stoi(text(3)) : 0;
                if (int(v.size()) > length) return refuse(field + ": " + quoted(v) + " is longer than its " + std::to_string(length));
                image += v + std::string(size_t(length) - v.size(), ' ');
            } else if (storage == "NUMBER") {
                std::string number;
                if (!displayNumber(text(6), v, &number)) return refuse(field + ": " + quoted(v) + " does not fit the picture " + quoted(text(6)));
                image += number;
            } else {
                return refuse(field + ": data records write ALPHA and NUMBER fields, not " + quoted(storage));
            }
        }
        // A record shorter than the key could not supply a full key below, and a longer one than
        // declared does not fit the file.
        if (int(image.size()) > file.recordLength || int(image.size()) < file.keyLength)
            return refuse("data of " + name + ": a record of " + std::to_string(image.size()) + " bytes (key " +
                          std::to_string(file.keyLength) + ", record at most " + std::to_string(file.recordLength) + ")");
        // The key of a data record is not written separately: it is the first keyLength bytes of
        // the image, so the leading fields of the file form it.
        const std::string key = image.substr(0, size_t(file.keyLength));
        if (!claimKey(file, key, trimRight(key))) return false;
        file.records[key] = image;
        return true;
    }

    // A decimal text as the display image of a numeric picture (S, 9, 9(n), V); false when the
    // picture is not one or the value does not fit.
    static bool displayNumber(const std::string& picture, const std::string& value, std::string* out) {
        bool sign = false, point = false;
        int integer = 0, places = 0;
        for (size_t i = 0; i < picture.size(); ++i) {
            const char c = char(toupper(static_cast<unsigned char>(picture[i])));
            // A sign is accepted at the first place only; an S further on falls through to the
            // test for 9 and is refused.
            if (c == 'S' && i == 0) {
                sign = true;
                continue;
            }
            if (c == 'V') {
                if (point) return false;
                point = true;
                continue;
            }
            if (c != '9') return false;
            // A 9 without parentheses is one digit and "9(n)" is n; the runs add up, so "99(3)"
            // has four digits. Digits behind the V count as decimal places.
            int count = 1;
            if (i + 1 < picture.size() && picture[i + 1] == '(') {
                const size_t close = picture.find(')', i);
                if (close == std::string::npos || !allDigits(picture.substr(i + 2, close - i - 2)) || close == i + 2)
                    return false;
                count = std::stoi(picture.substr(i + 2, close - i - 2));
                i = close;
            }
            (point ? places : integer) += count;
        }
        // A picture needs at least one digit; more than 30 are refused.
        if (integer + places == 0 || integer + places > 30) return false;
        bool negative = false;
        std::string digits;
        int exponent = 0;
        if (!decimalDigits(value, &negative, &digits, &exponent)) return false;
        if (negative && !sign) return false;
        // value = 0.digits x 10^exponent: the integer part has `exponent` digits.
        if (exponent > integer) return false;
        // Digits behind the point: "12.5" has digits 125 and exponent 2, so one place is needed. A
        // value with more places than the picture is refused, not rounded.
        if (int(digits.size()) - exponent > places) return false;
        std::string whole(size_t(integer + places), '0');
        // Lines the digits up with the point. For "-12.5" and S9(5)V99 they start at 5 - 2 = 3,
        // which turns seven zeros into 0001250, and the result is "-00012.50". A negative exponent
        // moves the start behind the point.
        for (size_t d = 0; d < digits.size(); ++d) whole[size_t(integer - exponent) + d] = digits[d];
        *out = (sign ? std::string(1, negative ? '-' : ' ') : std::string()) + whole.substr(0, size_t(integer)) +
               (places ? "." + whole.substr(size_t(integer)) : std::string());
        return true;
    }

    std::string fileName_;
    Description* out_;
    int number_ = 0;
    std::string reason_;
    // File name, newline and key, mapped to the line where the key was first given.
    std::map<std::string, int> keyLines_;
    // the open record
    bool open_ = false;
    const RepoFileRow* row_ = nullptr;
    // Points into the files of the Description. It is used only while the record is open, and the
    // record is closed before an isam line can add a file.
    BuiltFile* file_ = nullptr;
    RepoRecord record_;
    // Line of the record item, for errors found when the record is closed.
    int recordLine_ = 0;
    // the open logic block
    bool inLogic_ = false;
    std::string logicKey_, logicName_;
    int logicStart_ = 0;
    // Lines stored so far in the open block; logicItem sets it back to 0, so each block numbers
    // its lines from 1.
    int logicLines_ = 0;
};

}  // namespace

// An empty result means that the key is one text as long as the row's key.
std::vector<int> repoKeyParts(const std::string& file) {
    for (const KeyRow& k : kKeyParts) {
        if (file == k.file) return k.parts;
    }
    return {};
}

bool parseDescription(const std::string& text, const std::string& fileName, Description* out,
                      std::string* error) {
    // Any earlier content is dropped. The full set of files is set up before the first line is
    // read, so the parser can look files up by name and the build creates those that get no record
    // as well.
    out->files.clear();
    for (const RepoFileRow& row : repoFileTable) {
        BuiltFile f;
        f.name = row.name;
        f.keyLength = row.keyLength;
        // Room for the longest image the row allows, kept between 256 bytes and the engine's
        // ceiling: a longest image of 90 gives 256, one of 20000 gives 16000.
        f.recordLength = std::max(256, std::min(longestRecordImage(row), kRecordCeiling));
        out->files[f.name] = f;
    }
    for (const char* name : kKernelFiles) {
        BuiltFile f;
        f.name = name;
        f.keyLength = 36;
        f.recordLength = kernelRecordLength(name);
        out->files[f.name] = f;
    }
    return Parser(fileName, out).run(text, error);
}

std::string builtFilePath(const std::string& directory, const BuiltFile& file) {
    return directory + "/" + platform::dirs::lowerFileName(file.name) + ".zan";
}

// Works in two stages. The first looks at the paths of the description's files and refuses before
// anything on disk is touched; the second, on a thread of its own, removes the old files, then
// creates and fills the new ones. A refusal gives kBuildRefused, a failed directory or engine call
// kBuildFailed. A failure ends the work where it stands, and files already removed or written are
// not restored.
int buildRepository(const Description& description, const std::string& directory, bool replace,
                    std::string* error) {
    std::vector<std::string> existing;
    for (const auto& [name, file] : description.files) {
        const std::string path = builtFilePath(directory, file);
        struct stat st;
        // lstat does not follow a symbolic link, so a link under one of these names is refused
        // below as not regular. A path that cannot be examined is taken as free.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            *error = path + ": not a regular file; it is left as it is";
            return kBuildRefused;
        }
        existing.push_back(path);
    }
    // One existing file is enough to refuse. Only files of this description are looked at; others
    // in the directory neither count nor get removed.
    if (!existing.empty() && !replace) {
        *error = directory + " already holds a repository (" + existing.front() + " and " +
                 std::to_string(existing.size() - 1) + " more of its files); --replace replaces them";
        return kBuildRefused;
    }
    std::string why;
    if (!platform::dirs::makeDirs(directory, 0700, &why)) {
        *error = directory + ": " + why;
        return kBuildFailed;
    }
    int status = kBuildOk;
    std::thread writer([&] {
        // Asked before ziStartup, which would change the answer. It decides at the end whether the
        // engine is shut down here or left running for a caller that had started it.
        const bool wasStarted = ziStarted();
        // Has to be called right after the failing engine call, because it reads zierrno for the
        // message.
        const auto failed = [&](const std::string& what) {
            *error = what + ": ISAM error " + std::to_string(zierrno());
            status = kBuildFailed;
        };
        if (ziStartup() != 0) {
            failed("the ISAM engine does not start");
            return;
        }
        for (const std::string& path : existing) {
            if (ziunlink(path.c_str()) != 0) {
                failed(path + ": cannot be removed");
                break;
            }
        }
        // The status test skips the loop after a failed removal and ends it after the first file
        // that fails.
        for (auto it = description.files.begin(); status == kBuildOk && it != description.files.end(); ++it) {
            const BuiltFile& file = it->second;
            const std::string path = builtFilePath(directory, file);
            const int h = zicreat(path.c_str(), 0600, file.keyLength, file.recordLength);
            if (h < 0) {
                failed(path + ": cannot be created");
                break;
            }
            for (const auto& [key, image] : file.records) {
                // The break leaves only the record loop, so the file is still closed below; the
                // status then ends the outer loop.
                if (ziwrite(h, image.data(), int(image.size()), ZI_WRITE) != 0) {
                    failed(path + ": record " + quoted(trimRight(key)) + " cannot be written");
                    break;
                }
            }
            // A close that fails after a failed write is not reported, so the error keeps the
            // first cause.
            if (ziclose(h) != 0 && status == kBuildOk) failed(path + ": cannot be closed");
        }
        ziCleanup();
        if (!wasStarted) ziShutdown();
    });
    // The thread writes `status` and `error` through references; they may be read only after the
    // join.
    writer.join();
    return status;
}

int repobuildMain(int argc, const char* const* argv) {
    std::vector<std::string> args;
    bool replace = false;
    for (int i = 1; i < argc; ++i) {
        // The option may stand anywhere on the command line. Any other argument that starts with
        // "-" is turned down below with the usage text, so such a path has to be written as
        // "./-name".
        if (strcmp(argv[i], "--replace") == 0) {
            replace = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.size() != 2 || args[0].empty() || args[1].empty() || args[0][0] == '-' || args[1][0] == '-') {
        fprintf(stderr, "usage: repobuild <description> <directory> [--replace]\n");
        return kBuildRefused;
    }
    struct stat st;
    // Opening a directory as a stream can succeed and then yield no text, which would pass for an
    // empty description. A path that does not exist goes on to the open, which reports it.
    if (stat(args[0].c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        fprintf(stderr, "repobuild: %s: not a file\n", args[0].c_str());
        return kBuildRefused;
    }
    std::ifstream in(args[0], std::ios::binary);
    if (!in) {
        fprintf(stderr, "repobuild: %s: %s\n", args[0].c_str(), strerror(errno));
        return kBuildRefused;
    }
    std::stringstream text;
    text << in.rdbuf();
    Description description;
    std::string error;
    if (!parseDescription(text.str(), args[0], &description, &error)) {
        // Printed without the program name, because the parser's message already begins with file
        // name and line number.
        fprintf(stderr, "%s\n", error.c_str());
        return kBuildRefused;
    }
    const int status = buildRepository(description, args[1], replace, &error);
    if (status != kBuildOk) {
        fprintf(stderr, "repobuild: %s\n", error.c_str());
        return status;
    }
    size_t records = 0;
    for (const auto& [name, file] : description.files) records += file.records.size();
    printf("repobuild: %s: %zu files, %zu records\n", args[1].c_str(), description.files.size(), records);
    return kBuildOk;
}

// The length stays the same, so fieldLine can check the written password against the field before
// calling this.
std::string scrambledPassword(std::string text) {
    unsigned char previous = 0;
    for (char& c : text) {
        // `previous` is the scrambled byte before this one, not the original: "AB" (41 42) gives
        // BE for the first byte, then BD ^ BE = 03. The cast drops the high bits that the
        // inversion sets in the promoted int.
        c = char(~static_cast<unsigned char>(c) ^ previous);
        previous = static_cast<unsigned char>(c);
    }
    return text;
}

}  // namespace kalvo::test
