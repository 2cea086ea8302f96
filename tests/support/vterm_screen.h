// A terminal screen in memory for the tests: libvterm interprets the bytes a terminal would get,
// and the cells, their colours and attributes and the cursor can be read back. It is the oracle
// of the screen-update tests and of the end-to-end runs in tmux.
#pragma once

#include <ostream>
#include <string>
#include <utility>

struct VTerm;
struct VTermScreen;

namespace kalvo::test {

struct VtermCell {
    std::string text;  // UTF-8; "" for an erased cell
    int fg = -1;       // colour index, -1 the default
    int bg = -1;
    bool bold = false, underline = false, blink = false, reverse = false;
    int width = 1;     // columns the cell's character takes (2 for a double-width one)
    bool operator==(const VtermCell&) const = default;
};

// "text fg/bg bold underline blink reverse", for failure messages.
std::string describe(const VtermCell& cell);
inline std::ostream& operator<<(std::ostream& out, const VtermCell& cell) { return out << describe(cell); }

class VtermScreen {
public:
    VtermScreen(int rows, int columns);
    ~VtermScreen();
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(const std::string& bytes);
    VtermCell cell(int row, int column) const;
    // The row's characters (an erased cell as a blank), trailing blanks removed.
    std::string rowText(int row) const;
    // (row, column) of the cursor.
    std::pair<int, int> cursor() const;
    int rows() const { return rows_; }
    int columns() const { return columns_; }

private:
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int rows_, columns_;
};

// The pen a terminal shows after `sequence` (and a character): what an attribute sequence means.
VtermCell penOf(const std::string& sequence);

}  // namespace kalvo::test
