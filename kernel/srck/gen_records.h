// Record access of the generator steps that read repository files by file number (the numbers
// genspc opens them under): field values of the current record, exact reads and prefix scans.
#pragma once

#include <stdint.h>

#include <string>

// Field `field` of file `file`'s current record: its text with trailing blanks removed, or ""
// (no such file or field, or a number field).
std::string genRecText(int file, int field);
// The text untrimmed.
std::string genRecRawText(int file, int field);
// A number field's value; 0 when empty or absent.
int genRecNumber(int file, int field);
// True when the number field holds a value.
bool genRecHasNumber(int file, int field);
// True when the field holds exactly "Y" (upper or lower case when `anyCase`).
bool genRecYes(int file, int field, bool anyCase = false);

// Reads the record of `key` (blank-padded to the file's key length) of file `file`: true when
// found.
bool genRecRead(int file, const std::string& key);

// Scans file `file` from the first record whose key is at or after `prefix` while the key
// begins with it. next() answers 1 with the record current, 0 at the end, -1 on a read error.
class GenRecScan {
public:
    GenRecScan(int file, const std::string& prefix);
    int next();
    // The current record's key (the file's key length).
    const std::string& key() const { return key_; }
    // `length` characters of the key from `at`, trailing blanks removed.
    std::string keyPart(size_t at, size_t length) const;

private:
    int file_;
    std::string prefix_;
    std::string key_;
    bool started_ = false;
    bool ended_ = false;
};

// The current function's name, blank-padded to 32 characters.
std::string genFunctionKey();

// The bytes of one generated item (numbers big-endian).
struct GenBytes {
    std::string b;
    void byte(int v) { b.push_back(char(uint8_t(v))); }
    void word(int v) {
        byte(v >> 8);
        byte(v);
    }
    void longword(int32_t v) {
        word(int(uint32_t(v) >> 16));
        word(v & 0xFFFF);
    }
    // A length byte and at most `limit` bytes of the text.
    void text(const std::string& t, size_t limit) {
        const size_t n = t.size() < limit ? t.size() : limit;
        byte(int(n));
        b.append(t, 0, n);
    }
};

// A name with a one-character code.
struct GenNameCode {
    const char* name;
    char code;
};
// The code of `name` in a table (upper and lower case alike), or -1.
int genNameCode(const GenNameCode* table, size_t n, const std::string& name);
// A kind text ("NAME" or "NAME:extra"): its code (' ' when empty, or two or more characters
// beginning with a blank that is not followed by ':') and the extra text. False for an unknown
// name or an extra text over 19 characters.
bool genKindText(const GenNameCode* table, size_t n, const std::string& text, char* code, std::string* extra);
