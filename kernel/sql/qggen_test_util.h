// The generated-SQL layer's neighbours for its tests and fuzz target: record chains in memory,
// a scanner over a list of logic lines, a symbol table of given variables (others are error 72)
// with constants numbered from 1000, a current function and a level stack, and the function's
// files by name. Storage references are made from positions by FakeGenSide::disp.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/sql/qggen.h"

namespace kalvo::test {

// Bytes of a golden stream, written as pieces of byte values and texts.
struct BytePart {
    // Byte values are cut to eight bits, so 0 to 255 can be given as plain ints.
    std::string data;
    BytePart() = default;
    BytePart(std::initializer_list<int> values) {
        for (int v : values) data += char(v);
    }
    // A C string ends at its first zero byte, so zero bytes must come in through the value list or
    // a std::string.
    BytePart(const char* text) : data(text) {}
    BytePart(const std::string& text) : data(text) {}
};
// Joins the pieces in argument order; a piece left at its default is empty and adds nothing.
inline std::string bytes(BytePart a, BytePart b = {}, BytePart c = {}, BytePart d = {},
                         BytePart e = {}, BytePart f = {}, BytePart g = {}, BytePart h = {},
                         BytePart i = {}, BytePart j = {}, BytePart k = {}, BytePart l = {},
                         BytePart m = {}, BytePart n = {}, BytePart o = {}, BytePart p = {}) {
    std::string s;
    for (const BytePart* x : {&a, &b, &c, &d, &e, &f, &g, &h, &i, &j, &k, &l, &m, &n, &o, &p})
        s += x->data;
    return s;
}
// The high byte goes first: 0x01020304 becomes 01 02 03 04.
inline std::string be32(uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
inline std::string be16(uint16_t v) { return std::string{char(v >> 8), char(v)}; }

// The callbacks capture nothing and find their state through self(), so one instance at a time
// serves them. It must outlive the span between install() and uninstall().
struct FakeGenSide {
    // Record chains by type, and the open one.
    std::map<char, std::string> chains;
    char openType = 0;
    char openMode = 0;
    size_t readAt = 0;
    std::string writing;
    // While set, streamWrite fails, and streamClose returns -1 and leaves the stored chain as it
    // was.
    bool refuseWrite = false;
    // The logic lines and the scanner's place.
    std::vector<std::string> lines;
    size_t line = 0, col = 0;
    std::map<std::string, int32_t> variables;
    std::vector<std::string> constants;
    std::string current = "CUSTLIST";
    std::set<std::string> active;
    // The pointers are only looked up here and never freed; whoever fills the map keeps the
    // blocks.
    std::map<std::string, FCB*> files;
    // The table that install() replaced, kept so that uninstall() can put it back.
    SqlGenNeighbours before;

    static FakeGenSide*& self() {
        static FakeGenSide* s = nullptr;
        return s;
    }
    // Distinct small positions give distinct references, and none equals its position: 7 gives 26
    // and 9 gives 32. A test can thus tell a converted value from a raw one.
    static uint32_t disp(int32_t position) { return uint32_t(position) * 3 + 5; }

    // The marker text tells a chain that was never stored from one stored empty.
    std::string chain(char type) const {
        auto it = chains.find(type);
        return it == chains.end() ? "<none>" : it->second;
    }
    std::string rest() const { return line < lines.size() ? lines[line].substr(col) : ""; }

    void install() {
        self() = this;
        SqlGenNeighbours n;
        // Opening for writing leaves the old chain in place, since new bytes collect in `writing`.
        // Opening for reading fails on a missing chain and on an empty one; modes other than 'r'
        // and 'w' fail too.
        n.streamOpen = [](char type, char mode) {
            FakeGenSide& f = *self();
            f.openType = type;
            f.openMode = mode;
            f.readAt = 0;
            f.writing.clear();
            if (mode == 'r') {
                auto it = f.chains.find(type);
                return it == f.chains.end() || it->second.empty() ? -1 : 0;
            }
            return mode == 'w' ? 0 : -1;
        };
        n.streamWrite = [](const void* data, int count) {
            FakeGenSide& f = *self();
            if (f.refuseWrite || f.openMode != 'w') return -1;
            f.writing.append(static_cast<const char*>(data), size_t(count));
            return 0;
        };
        n.streamRead = [](void* data, int count) {
            FakeGenSide& f = *self();
            auto it = f.chains.find(f.openType);
            if (f.openMode != 'r' || it == f.chains.end()) return -1;
            // The last read may be short and the one after it returns 0: a chain of 10 bytes read
            // by fours gives 4, 4, 2, 0.
            const size_t n = std::min(size_t(count), it->second.size() - f.readAt);
            memcpy(data, it->second.data() + f.readAt, n);
            f.readAt += n;
            return int(n);
        };
        n.streamClose = [] {
            FakeGenSide& f = *self();
            // The chain is replaced as a whole only here, so a stream that is never closed leaves
            // no trace in `chains`.
            if (f.openMode == 'w' && !f.refuseWrite) f.chains[f.openType] = f.writing;
            f.openMode = 0;
            return f.refuseWrite ? -1 : 0;
        };
        n.scanLine = [](const char** text, int* length) {
            FakeGenSide& f = *self();
            if (f.line >= f.lines.size()) {
                *text = "";
                *length = 0;
                return false;
            }
            *text = f.lines[f.line].c_str() + f.col;
            *length = int(f.lines[f.line].size() - f.col);
            return true;
        };
        n.scanAdvance = [](int count) { self()->col += size_t(count); };
        n.scanNextLine = [] {
            FakeGenSide& f = *self();
            // On the last line the place stays unchanged, so rest() still shows what was left
            // unread.
            if (f.line + 1 >= f.lines.size()) return false;
            ++f.line;
            f.col = 0;
            return true;
        };
        n.hostVariable = [](const char* name, int length) {
            auto& vars = self()->variables;
            auto it = vars.find(std::string(name, size_t(length)));
            // Error 72 is passed back as a negative number, which keeps it apart from the
            // references of known variables.
            return it == vars.end() ? int32_t(-72) : it->second;
        };
        n.stringConstant = [](const char* text, int length) {
            auto& c = self()->constants;
            c.emplace_back(text, size_t(length));
            // The size is taken after the append, so the first constant is 1000. Equal texts are
            // not merged: each call gets a new number.
            return int32_t(999 + c.size());
        };
        n.dispFromGenPos = [](int32_t position) { return disp(position); };
        n.functionFile = [](const char* name, int length) -> FCB* {
            auto& files = self()->files;
            auto it = files.find(std::string(name, size_t(length)));
            return it == files.end() ? nullptr : it->second;
        };
        n.currentFunction = [] { return self()->current.c_str(); };
        n.functionActive = [](const char* name) { return self()->active.count(name) > 0; };
        before = setSqlGenNeighbours(n);
    }
    void uninstall() {
        // The old table goes back before self() is cleared, because the callbacks dereference
        // self() without a test.
        setSqlGenNeighbours(before);
        self() = nullptr;
    }
};

// An old-format section: table CUST (CUSTNO, NAME) and two statements, the first with host
// variables at positions 7 and 9, the second "COMMIT".
inline std::string oldFormatK() {
    // Each name has a length byte before it and a zero byte behind it. The texts' zero bytes are
    // appended as single characters, since a literal would end at them.
    return bytes({6}, "CUSTNO", {0, 4}, "NAME", {0}) +
           std::string("SELECT NAME FROM CUST WHERE ID = :ID AND X = :X") + '\0' + "COMMIT" + '\0';
}
inline std::string oldFormatJ() {
    // Offsets into the bytes of oldFormatK(): the columns take 8 + 6 = 14 bytes, and the first
    // text of 47 bytes plus its zero puts the second at 62. A change to a name or text there must
    // be repeated here.
    const uint32_t text1 = (1 + 6 + 1) + (1 + 4 + 1);  // behind the two columns
    const uint32_t text2 = text1 + uint32_t(strlen("SELECT NAME FROM CUST WHERE ID = :ID AND X = :X")) + 1;
    return std::string(16, 'x') + bytes({4}, "CUST") + be32(0) + be16(2) + bytes({0}) + be16(2) +
           be32(text1) + be16(7) + be16(9) + be16(1) + be16(2) + be32(text2) + be16(0) + be16(0);
}

}  // namespace kalvo::test
