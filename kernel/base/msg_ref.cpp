// Where the current function uses a message or a literal: the reference that generation errors
// quote.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kernel/base/lookups.h"
#include "kernel/base/msg_internal.h"
#include "kernel/base/zmstr.h"

using namespace msg_internal;

namespace {

constexpr int kNameLength = 32;
constexpr int kLiteralAt = 36;    // kind L: the literal number, three digits
constexpr int kObjectAt = 39;
constexpr int kCodeAt = 71;
constexpr int kCodeLength = 12;

// Literals of the reference words.
enum : int {
    kLineWord = 13,      // "LINE# "
    kFieldWord = 17,     // " - FLD#: "
    kFileWord = 20,      // " - FILE: "
    kBlockWord = 21,     // " - CB#: "
    kLogicWord = 22,     // " LOGIC-ID: "
    kSuperWord = 77,     // "SUPERLAYER "
    kGroupWord = 78,     // "GROUP "
    kFunctionWord = 79,  // "FUNCTION "
    kCheckWord = 80,     // "INPUT CHECK "
    kCallWord = 81,      // "LS CALL "
    kTypeWord = 82,      // "TYPE "
    kInputWord = 83,     // "INPUT "
    kOutputWord = 84,    // "OUTPUT "
    kDefaultWord = 85,   // "DEFAULT VALUE SETTING FOR "
};

// Record area 19 selected, with the screen messages off, for the lifetime of the selection.
class RefArea {
public:
    RefArea() : wasOff_(messageSession().messagesOff) {
        ok_ = pushRecArea(kMessageRefArea, 16, &saved_) == 0;
        messageSession().messagesOff = true;
    }
    ~RefArea() {
        messageSession().messagesOff = wasOff_;
        if (ok_) popRecArea(&saved_);
    }
    RefArea(const RefArea&) = delete;
    RefArea& operator=(const RefArea&) = delete;
    bool ok() const { return ok_; }

private:
    RecArea saved_;
    bool wasOff_;
    bool ok_ = false;
};

// Location code positions a..b (1-based).
std::string part(const char* code, int a, int b) { return std::string(code + a - 1, size_t(b - a + 1)); }

void wordAndPart(std::string& out, int word, const char* code, int a, int b) {
    out += literalText(word);
    out += part(code, a, b);
}

// "INPUT " or "OUTPUT " by the direction letter; nothing for another.
void direction(std::string& out, char letter) {
    out += literalText(kTypeWord);
    if (letter == 'i') out += literalText(kInputWord);
    else if (letter == 'o') out += literalText(kOutputWord);
}

// The place of the reference by kind and location code; false for a code of another kind.
bool place(std::string& out, char kind, const char* code) {
    const char c = code[0];
    switch (kind) {
        case 'E':
            if (c == 'C' || c == 'G') {
                wordAndPart(out, kGroupWord, code, 2, 9);
                if (c == 'C') wordAndPart(out, kBlockWord, code, 10, 10);
                wordAndPart(out, kFileWord, code, 11, 12);
                return true;
            }
            if (c == 'F') {
                wordAndPart(out, kFieldWord, code, 2, 4);
                wordAndPart(out, kFileWord, code, 5, 6);
                return true;
            }
            return false;
        case 'F':
            wordAndPart(out, kFieldWord, code, 1, 3);
            return true;
        case 'G':
            wordAndPart(out, kGroupWord, code, 1, 8);
            return true;
        case 'L':
            switch (c) {
                case 'D':
                    out += literalText(kDefaultWord);
                    wordAndPart(out, kFieldWord, code, 2, 4);
                    return true;
                case 'I':
                    out += literalText(kCheckWord);
                    wordAndPart(out, kFieldWord, code, 2, 4);
                    return true;
                case 'L': {
                    wordAndPart(out, kLogicWord, code, 2, 4);
                    out += ' ';
                    out += literalText(kLineWord);
                    char line[8];
                    snprintf(line, sizeof line, "%03d", atoi(part(code, 5, 7).c_str()) % 1000);
                    out += line;
                    return true;
                }
                case 'S':
                    wordAndPart(out, kCallWord, code, 2, 5);
                    out += ' ';
                    direction(out, code[5]);
                    return true;
                case 'W':
                    wordAndPart(out, kFieldWord, code, 2, 4);
                    out += ' ';
                    direction(out, code[4]);
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

// Reads the record of `key`; kind L lowers the literal number in the key down to 0 until one is
// found. The record's length, or 0 or less.
int readReference(char* key, char kind, unsigned char* record) {
    const MessageLinks& links = messageLinks();
    int length = links.readAreaRecord(key, kMessageRefKey, record, kMessageRefRecord);
    if (kind != 'L') return length;
    int number = 0;
    for (int i = kLiteralAt; i < kMessageRefKey; ++i) {
        if (!isdigit(static_cast<unsigned char>(key[i]))) return length;
        number = number * 10 + (key[i] - '0');
    }
    while (length <= 0 && number > 0) {
        --number;
        char digits[12];
        snprintf(digits, sizeof digits, "%03d", number % 1000);
        memcpy(key + kLiteralAt, digits, 3);
        length = links.readAreaRecord(key, kMessageRefKey, record, kMessageRefRecord);
    }
    return length;
}

}  // namespace

int ERRMessageRef(char kind, const char* numberText, ZMStr* buffer) {
    if (!buffer || (kind != 'E' && kind != 'F' && kind != 'G' && kind != 'L')) return -1;
    RefArea area;
    if (!area.ok()) return -1;
    char name[33];
    char key[kMessageRefKey + 1];
    const char* number = numberText ? numberText : "";
    snprintf(key, sizeof key, "%-32.32s%c%-6.6s", functionName(name), kind, number);
    unsigned char record[kMessageRefRecord];
    memset(record, ' ', sizeof record);
    const int length = readReference(key, kind, record);
    if (length <= kCodeAt) return -1;
    // Whatever the record did not hold reads as blanks.
    if (length < kMessageRefRecord) memset(record + length, ' ', size_t(kMessageRefRecord - length));
    const char* code = reinterpret_cast<const char*>(record + kCodeAt);
    bool blank = true;
    for (int i = 0; i < kCodeLength; ++i) blank = blank && code[i] == ' ';
    if (blank) return -1;
    std::string object(reinterpret_cast<const char*>(record + kObjectAt), kNameLength);
    object.erase(object.find_last_not_of(' ') + 1);
    std::string out = std::string(literalText(kSuperWord)) + literalText(kFunctionWord) + object + ' ';
    if (!place(out, kind, code)) return -1;
    ZMStrAppendN(buffer, out.data(), int(out.size()));
    return 0;
}

int ERRLiteralText(int index, ZMStr* buffer) {
    const MessageSession& s = messageSession();
    const char* id = s.literalId ? s.literalId(index) : nullptr;
    char number[8];
    snprintf(number, sizeof number, "%-3.3s%03d", id ? id : "", s.literalNumber % 1000);
    return ERRMessageRef('L', number, buffer);
}
