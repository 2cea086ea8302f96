// libvterm as the tests' terminal.
#include "tests/support/vterm_screen.h"

#include <vterm.h>

namespace kalvo::test {
namespace {

// Maps a libvterm colour to the number the tests compare: -1 for the default, the palette index,
// or -2 for a direct RGB colour. The default is tested first because libvterm keeps it as a flag
// beside the colour's own type, so a default colour could also pass as indexed.
int colourIndex(const VTermColor& c, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -2;
}

// Appends one code point in 1 to 4 bytes, six bits to each continuation byte: U+00E9 gives 0xC0|3
// and 0x80|0x29, that is C3 A9.
void appendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        *out += char(cp);
    } else if (cp < 0x800) {
        *out += char(0xC0 | (cp >> 6));
        *out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += char(0xE0 | (cp >> 12));
        *out += char(0x80 | ((cp >> 6) & 0x3F));
        *out += char(0x80 | (cp & 0x3F));
    } else {
        *out += char(0xF0 | (cp >> 18));
        *out += char(0x80 | ((cp >> 12) & 0x3F));
        *out += char(0x80 | ((cp >> 6) & 0x3F));
        *out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string describe(const VtermCell& c) {
    return "'" + c.text + "' " + std::to_string(c.fg) + "/" + std::to_string(c.bg) + (c.bold ? " bold" : "") +
           (c.underline ? " underline" : "") + (c.blink ? " blink" : "") + (c.reverse ? " reverse" : "");
}

VtermScreen::VtermScreen(int rows, int columns) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // The hard reset has to come before the first feed: libvterm wants a screen reset before use.
    vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::feed(const std::string& bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

VtermCell VtermScreen::cell(int row, int column) const {
    VTermScreenCell c{};
    VtermCell out;
    // A position outside the screen gives the default cell: empty text, colours -1/-1, width 1.
    if (!vterm_screen_get_cell(screen_, VTermPos{row, column}, &c)) return out;
    // The list of characters ends at a zero or at the array's end; combining marks follow their
    // base character into the same text.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) appendUtf8(&out.text, c.chars[i]);
    out.fg = colourIndex(c.fg, true);
    out.bg = colourIndex(c.bg, false);
    out.bold = c.attrs.bold;
    out.underline = c.attrs.underline != 0;
    out.blink = c.attrs.blink;
    out.reverse = c.attrs.reverse;
    out.width = c.width > 0 ? c.width : 1;
    return out;
}

std::string VtermScreen::rowText(int row) const {
    std::string text;
    for (int c = 0; c < columns_; ++c) {
        const VtermCell cell = this->cell(row, c);
        text += cell.text.empty() ? " " : cell.text;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::pair<int, int> VtermScreen::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row, pos.col};
}

// The leading reset makes the result depend on `sequence` alone. "X" has to land at the origin, so
// a sequence that moves the cursor or prints text does not suit. ESC[1;31m gives fg 1 and bold.
VtermCell penOf(const std::string& sequence) {
    VtermScreen screen(2, 4);
    screen.feed("\x1b[0m" + sequence + "X");
    return screen.cell(0, 0);
}

}  // namespace kalvo::test
