// Screen format display (format_display.h).
#include "kernel/srck/function/format_display.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/screen_level_standins.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/editmask.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

constexpr int kTraceGui = TR_AREA_GUI * 16 + 9;
constexpr int kPadEntry = 3;
// These values share the kind byte with line items, whose low seven bits give a row, so dpyfrm has
// to test for them before it reads a row.
constexpr int kKindBox = 126, kKindLine = 128, kKindPiece = 129, kKindChunk = 127;
constexpr int kWideYear = 161;
constexpr int kFormatSwitch = 143;

fnl& level() { return *currentFnl(); }
bool bit(int n) { return fnlBit(level(), n); }
LSL* lsl() { return static_cast<LSL*>(level().lsl); }

// A bus session counts as no terminal even without a GUI client. With no session structure at all,
// only the GUI test decides.
bool characterTerminal() {
    const GlobalStructure* gs = threadContext().pGS;
    return !guiClientActive() && !(gs && gs->busSession);
}
int screenColumns() {
    const GlobalStructure* gs = threadContext().pGS;
    return gs && gs->term.columns > 0 ? gs->term.columns : 80;
}

std::string text(const ZMStr* s) { return s ? std::string(strText(s), size_t(strLength(s))) : std::string(); }
std::string trimmed(std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// Writes `t` at (row, column) of the current window, cut at the window's edge.
void putAt(int row, int column, const std::string& t) {
    TextWindow* w = winCurrent();
    // A start outside the window drops the text altogether, while one inside is cut on the right:
    // column 75 of 80 leaves room for five characters.
    if (!w || row < 0 || row >= w->rows || column < 0 || column >= w->columns) return;
    const int room = w->columns - column;
    winSetCursor(w, row, column);
    winPutString(w, reinterpret_cast<const uint8_t*>(t.data()), std::min<int>(int(t.size()), room));
}

void heading(int format) {
    fnl& f = level();
    // The format number and the switch bits are set for every kind of client; the early return
    // below skips only the drawing.
    f.curfmt = uint8_t(format);
    crtSetAttr(kPadEntry);
    for (int n = SB_LS_VISITED; n < kFnlSwitchBits; ++n) fnlSetBit(f, n, false);
    const GlobalStructure* gs = threadContext().pGS;
    if ((gs && gs->busSession) || !characterTerminal()) return;
    const int width = screenColumns();
    std::string name = trimmed(text(f.fnname ? f.fnname : f.cfunp));
    // Right-aligned with one column left free: at width 80 an eight-character name starts in
    // column 71 and ends in 78. A name too long for the line starts at 0.
    putAt(0, std::max(0, width - int(name.size()) - 1), name);
    // The clock must be read first, since the date is then taken from the system variable's slot.
    DATGetNow();
    if (ZMNum* day = sysVarNum(SV_DATE)) {
        ZMStrBuffer<32> ymd;
        DATDayToYMD(day, ymd.get());
        // Anything but a full eight-character date leaves the date off the heading.
        if (strLength(ymd.get()) == 8)
            if (const ZMStr* masked = fmtDateTimeMask(ymd.get(), bit(kWideYear) ? 4 : 2, false)) putAt(1, 1, text(masked));
    }
    const std::string who = trimmed(text(sysVarStr(SV_COMP))) + "/" + trimmed(text(sysVarStr(SV_OPR))) + "/" +
                            trimmed(text(sysVarStr(SV_TERM)));
    putAt(1, std::max(0, width - int(who.size()) - 1), who);
}

// Whether a stored reference names a slot inside the level's data area (or a system variable).
bool dataReference(uint32_t ref) {
    const fnl& f = level();
    if (ref == 0) return false;
    if (ref <= uint32_t(sysVarCount())) return true;
    // Header and first value word must both lie in the used part: with 100 bytes in use the
    // highest reference is 48, as 96 + 4 = 100. The 64-bit product keeps a huge reference from
    // wrapping round to a small one.
    return f.datap && f.sp && int64_t(ref) * 2 + 4 <= int64_t(f.sp - f.datap);
}

// The text a piece shows: its string-table text, or its variable's value.
std::string pieceText(const FormatCB& item) {
    if (item.refByte) {
        // varslot doesn't check its reference against the data area, so this has to come first.
        if (!dataReference(item.valueRef[0])) return {};
        const unsigned char* v = varslot(item.valueRef[0]);
        // varslot has just set curtype to this slot's header. Null values show as empty text, and
        // so does everything that isn't a string.
        const uint16_t header = level().curtype;
        if (!v || (header & kSlotNull)) return {};
        if ((header & kSlotTypeMask) == kSlotTypeString) return text(reinterpret_cast<const ZMStr*>(v));
        return {};
    }
    int length = 0;
    const char* t = strTabGet(fnLiteralTable(), item.value, &length);
    return t ? std::string(t, size_t(length)) : std::string();
}

// The GUI piece being collected: adjacent pieces with equal flags, style, alignment and field
// make one.
struct OpenPiece {
    bool open = false;
    // `last` is inclusive: four characters from column 10 end at 13. Empty text ends at 9, so a
    // piece that follows at column 10 still adjoins.
    int row = 0, first = 0, last = 0;
    uint16_t flags = 0;
    uint8_t style = 0, alignment = 0;
    uint16_t field = 0;
    bool hidden = false;
    int format = 0, item = 0;
    std::string text;
};
// GH_FORMAT: a static format item for a GUI client (the GUI layer builds its payload from the
// list row, column, end column, kind flags, field, alignment, style, attribute and text; no list:
// the end of the format).
constexpr int kGhFormat = 10;
void sendPiece(OpenPiece& p) {
    // Does nothing when no piece is open, so dpyfrm can call it at every break without asking.
    if (!p.open) return;
    if (!p.hidden) {
        fnRecordSeam("GH_FORMAT " + std::to_string(p.row) + " " + std::to_string(p.first) + " " + std::to_string(p.last) +
                     " " + std::to_string(p.flags) + " " + std::to_string(p.format) + " " + std::to_string(p.item));
        const GuiHintArg list[] = {hintNumber(p.row), hintNumber(p.first), hintNumber(p.last), hintNumber(p.flags),
                                   hintNumber(p.field), hintNumber(p.alignment), hintNumber(p.style),
                                   hintNumber(kPadEntry), hintNumber(int32_t(p.text.size())),
                                   hintText(p.text.data(), int32_t(p.text.size()))};
        if (baseNeighbours().guiHintList) baseNeighbours().guiHintList(kGhFormat, list, 10);
    }
    // A hidden piece is closed as well, though nothing is sent for it; otherwise it would still be
    // open for the next piece to join.
    p.open = false;
}

void graphics(const FormatCB& item, bool gui) {
    // The layout holds row before column, whereas winBox takes column before row.
    const int y1 = item.layout[0], x1 = item.layout[1], y2 = item.layout[2], x2 = item.layout[3];
    const bool hidden = frmPieceHidden(item.flags) != 0;
    if (gui) {
        if (!hidden)
            fnRecordSeam("GH_GRAPHICS " + std::to_string(y1) + " " + std::to_string(x1) + " " + std::to_string(y2) + " " +
                         std::to_string(x2) + " " + std::to_string(item.style) + " " + std::to_string(kPadEntry) + " 0 " +
                         std::to_string(item.prpOffset));
        return;
    }
    TextWindow* w = winCurrent();
    if (!w || hidden) return;
    if (item.kind == kKindBox) {
        winBox(w, x1, y1, x2, y2);
    } else if (y1 == y2 && y1 < w->rows && x1 < w->columns) {
        winSetCursor(w, y1, x1);
        // Both ends belong to the line, so columns 10 to 19 make ten cells, cut at the window's
        // edge. A line that is neither horizontal nor vertical draws nothing.
        winHLine(w, std::min<int>(x2 - x1 + 1, w->columns - x1), 0);
    } else if (x1 == x2 && y1 < w->rows && x1 < w->columns) {
        winSetCursor(w, y1, x1);
        winVLine(w, std::min<int>(y2 - y1 + 1, w->rows - y1), 0);
    }
}

// The box and line labels of the character screen, after the lines.
void graphicsLabel(const FormatCB& item) {
    // 0xC04 joins the three bits by which frmPieceHidden hides a piece on a character terminal.
    if (!characterTerminal() || (item.flags & 0xC04)) return;
    const int y1 = item.layout[0], x1 = item.layout[1], x2 = item.layout[3];
    const int room = x2 - x1 - 1;
    // The label goes into the row before y1, so a shape starting in row 0 gets none. Its text is
    // cut to fit: columns 10 to 20 leave room for nine characters.
    if (y1 - 1 < 0 || room <= 0) return;
    int length = 0;
    const char* t = strTabGet(fnLiteralTable(), item.literal, &length);
    if (!t || length == 0) return;
    crtSetAttr(kPadEntry);
    putAt(y1 - 1, x1, std::string(t, size_t(std::min(length, room))));
}

// The format's line table: the chunks behind its last item, joined.
std::string lineTable(int format) {
    const ControlBlocks& m = controlBlocks();
    const FormatState& st = formatState();
    std::string table;
    if (!m.formats || format < 1 || format > int(st.offsets.size())) return table;
    // Items are counted first because the chunks begin directly behind the last one, each item
    // taking kFormatCbBytes.
    int items = 0;
    while (formatItem(format, items + 1)) ++items;
    int64_t at = st.offsets[size_t(format - 1)] + int64_t(items) * kFormatCbBytes;
    // A chunk starts with a two-byte length and the kind byte, then its text, so one of length 40
    // moves the position by 43.
    while (at + 3 <= st.writePos && m.formats[at + 2] == kKindChunk) {
        uint16_t length;
        memcpy(&length, m.formats + at, 2);
        // A chunk reaching past the written part ends the table; the chunks before it are kept.
        if (at + 3 + length > st.writePos) break;
        table.append(reinterpret_cast<const char*>(m.formats + at + 3), length);
        at += 3 + length;
    }
    return table;
}

// Paints a line table on the character screen: a segment count, then per segment its kind, an
// attribute word, the flags its hidden check reads, the column, the row and a row count; a
// segment with a row count runs down the column for that many rows, one without it along the
// row by its text up to a 0: a byte below 192 is a run of that many horizontal line cells, 193
// to 201 a corner, tee or cross (line codes 18 to 26), any other byte one cell left as it is.
void paintLineTable(const std::string& table) {
    TextWindow* w = winCurrent();
    if (!w || table.empty()) return;
    const auto* p = reinterpret_cast<const uint8_t*>(table.data());
    const size_t size = table.size();
    size_t at = 1;
    // Besides the count in byte 0, the seven header bytes must still fit, so a table that is cut
    // short just ends the painting.
    for (int segment = 0; segment < p[0] && at + 7 <= size; ++segment) {
        const int flags = p[at + 3], column = p[at + 4], row = p[at + 5], rows = p[at + 6];
        at += 7;
        // Hidden segments are still walked through to the end, since only their bytes tell where
        // the next segment starts.
        const bool hidden = frmPieceHidden(flags) != 0;
        crtSetAttr(kPadEntry);
        if (rows != 0) {
            if (at < size && p[at] == 0) ++at;
            if (hidden || column >= w->columns) continue;
            for (int r = row; r < row + rows && r < w->rows; ++r) {
                winSetCursor(w, r, column);
                winVLine(w, 1, 0);
            }
            continue;
        }
        int c = column;
        for (; at < size && p[at] != 0; ++at) {
            const uint8_t b = p[at];
            if (b < 0xC0) {
                // Only the visible part is drawn, but the column moves by the full run: 100 cells
                // from column 30 of 80 draw 50 and leave c at 130, so the rest of the segment
                // falls outside.
                const int run = std::min<int>(b, std::max(0, w->columns - c));
                if (!hidden && run > 0 && row < w->rows) {
                    winSetCursor(w, row, c);
                    winHLine(w, run, 0);
                }
                c += b;
            } else {
                if (!hidden && b >= 0xC1 && b <= 0xC9 && row < w->rows && c < w->columns) {
                    // The byte's distance from 0xC0 is added to the horizontal line's code: 0xC3
                    // gives LINE_HORIZONTAL + 3.
                    const uint8_t code = uint8_t(LINE_HORIZONTAL + (b - 0xC0));
                    winSetCursor(w, row, c);
                    winPutChar(w, &code, 1);
                }
                ++c;
            }
        }
        if (at < size) ++at;  // the text's 0
    }
}

}  // namespace

// Non-zero means hidden. Each kind of client reads other bits, and the order of the tests matters:
// the character terminal comes first, then GUI client types 3 and 5, then type 1, and whatever is
// left goes by the function's menu type.
int frmPieceHidden(int nFlags) {
    const GlobalStructure* gs = threadContext().pGS;
    if (characterTerminal()) return (nFlags & (0x004 | 0x400 | 0x800)) != 0;
    const int kind = gs ? gs->guiClientType : 0;
    if (guiClientActive() && (kind == 3 || kind == 5)) return (nFlags & (0x800 | 0x002)) != 0;
    if (guiClientActive() && kind == 1) return (nFlags & (0x400 | 0x002)) != 0;
    const bool kindI = fnspec().fnmenu_type == 'I';
    if (!(kindI && !bit(kFormatSwitch))) return (nFlags & (0x001 | 0x002)) != 0;
    // Here bit 0 works the other way round: it shows the piece instead of hiding it. Flags 0x001
    // are visible in this case and hidden in the one above, flags 0 the reverse.
    return (nFlags & 0x001) == 0;
}

FormatCB* frmNextItem(const FormatCB* item) {
    if (!item) return nullptr;
    const ControlBlocks& m = controlBlocks();
    const auto* at = reinterpret_cast<const unsigned char*>(item) + kFormatCbBytes;
    // The whole next item must lie in the written part before any of its bytes are read.
    if (!m.formats || at + kFormatCbBytes > m.formats + formatState().writePos) return nullptr;
    uint16_t first;
    memcpy(&first, at, 2);
    // The bytes behind the last item may be a line table chunk, which carries its kind at the same
    // offset as an item, so the kind tells them apart.
    if (first == 0 || at[0] == 0xFF || at[2] == kKindChunk || at[2] == 0xFF) return nullptr;
    auto* next = reinterpret_cast<FormatCB*>(const_cast<unsigned char*>(at));
    // Item numbers run on without gaps within a format, so a 1 after a 7 belongs to something else
    // and ends the walk.
    return next->item == item->item + 1 ? next : nullptr;
}

// A non-zero `cleared` tells that the screen is already empty: neither the whole screen nor single
// lines are blanked again.
void dpyfrm(int format, int cleared) {
    if (format == 0) return;
    fnl& f = level();
    const LSL* l = lsl();
    const Lscb* cb = l ? lsControlBlock(l->curls) : nullptr;
    const bool gui = guiClientActive();
    const bool terminal = characterTerminal();
    const bool clears = bit(SB_CLEAR_SCREEN);
    if (clears) {
        if (!cleared) clrcrt();
        if (!cb || !cb->window) heading(format);
    }
    TextWindow* w = winCurrent();
    // One mark per row, so a second line item for the same row doesn't wipe out text already
    // written there.
    std::vector<uint8_t> blanked(w ? w->rows : 0, 0);
    std::vector<const FormatCB*> graphicsPieces;
    OpenPiece open;
    int row = -1, column = 0;
    for (const FormatCB* item = formatItem(format, 1); item && !bit(SB_ERROR); item = frmNextItem(item)) {
        crtSetAttr(kPadEntry);
        if (item->kind == kKindBox || item->kind == kKindLine) {
            // A box or line ends the run of adjoining text, so the collected piece goes out before
            // it.
            sendPiece(open);
            graphicsPieces.push_back(item);
            graphics(*item, gui);
            continue;
        }
        if (item->kind != kKindPiece) {
            // A new line: its row from the object byte.
            sendPiece(open);
            // Kind 5 is row 4; the top bit is dropped, so 0x85 names the same row.
            row = (item->kind & 0x7F) - 1;
            column = 0;
            if (terminal && !cleared && !clears && w && row >= 0 && row < w->rows && !blanked[size_t(row)]) {
                blanked[size_t(row)] = 1;
                winSetCursor(w, row, 0);
                winFill(w, ' ', w->columns, 0);
            }
            // A line item with a count carries the line's first piece itself and goes on below as
            // one.
            if (item->count == 0) continue;
        }
        uint16_t flags = item->flags;
        // With both bits set, 0x002 gives way to 0x100, so 0x006 becomes 0x104. The character
        // terminal still hides the piece through 0x004, but 0x002 no longer hides it from a GUI
        // client.
        if ((flags & 0x006) == 0x006) flags = uint16_t((flags & ~0x002) | 0x100);
        const bool hidden = frmPieceHidden(flags) != 0;
        // Item columns count from 1. A 0 means the piece follows directly on the one before.
        if (item->column) column = item->column - 1;
        const std::string t = pieceText(*item);
        trace(kTraceGui, "dpyfrm: xpos %d, nchars %d, pfmtpropcb->font_align '%.1s',piece->nFlags %x%s\n", item->column,
              int(t.size()), reinterpret_cast<const char*>(&item->alignment), unsigned(flags),
              hidden ? " -- suppress o/p" : "");
        if (gui) {
            // Text in columns 10 to 14 is continued only by a piece starting at 15. `hidden` needs
            // no test of its own, as it follows from the equal flags.
            const bool continues = open.open && open.row == row && open.last + 1 == column && open.flags == flags &&
                                   open.style == item->style && open.alignment == item->alignment &&
                                   open.field == uint16_t(item->values[1]);
            if (continues) {
                open.last = column + int(t.size()) - 1;
                open.text += t;
            } else {
                sendPiece(open);
                open = OpenPiece{true, row, column, column + int(t.size()) - 1, flags, item->style, item->alignment,
                                 uint16_t(item->values[1]), hidden, format, item->item, t};
            }
        } else if (terminal && !hidden && !(flags & 0x1000) && !t.empty()) {
            putAt(row, column, t);
        }
        // Hidden and unwritten pieces move the column too, so later pieces without a column of
        // their own keep their place.
        column += int(t.size());
    }
    // The last piece is still open when the loop ends and must go out before the end of the format
    // is reported.
    sendPiece(open);
    if (gui && baseNeighbours().guiHintList) baseNeighbours().guiHintList(kGhFormat, nullptr, 0);
    if (terminal && !bit(SB_ERROR)) paintLineTable(lineTable(format));
    // Labels come last so that the line table can't draw over them.
    for (const FormatCB* g : graphicsPieces) graphicsLabel(*g);
    if (gui) setGuiFlushPending(true);
    fnlSetBit(f, SB_SCREEN_WRITTEN, true);
}
