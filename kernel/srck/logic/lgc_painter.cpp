// The screen painter (kernel/srck/logic/lgc_painter.h).
#include "kernel/srck/logic/lgc_painter.h"

#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"

// The character screen's painting services (kernel/srck/terminal/painter_screen.h), beside
// this floor.
void painterPosition(int row, int column, int colour, int attribute);
// drawHorizontal writes a run and then its junction without placing the cursor again, so it counts
// on the cursor standing right behind the cells just written.
void painterPutLine(int index, int count);
int painterAttribute();
void painterSetAttribute(int index);
void painterWindow(int* rows, int* columns, int borders[4]);
int painterCellColour(int row, int column, int background);
void painterPaintRow(int row, int first, const uint8_t (*pairs)[2], int count);

namespace {

// Junction types 1 to 9 from meeting() are added to kJunctionBase and give the characters 18 to
// 26. The base equals kHorizontal only because the junctions follow it directly.
enum : int { kVertical = 16, kHorizontal = 17, kJunctionBase = 17 };
// The corners are junction types 1, 3, 7 and 9 on the same base, so 17 + 7 = 24 is kBottomLeft.
// markPagingArea uses them directly, without looking for a meeting.
enum : int { kTopLeft = 18, kTopRight = 20, kBottomLeft = 24, kBottomRight = 26 };
constexpr int kAttributeModeBit = 186;
constexpr uint8_t kPositionBits[5] = {16, 4, 2, 32, 1};

// One thread's table. The records lie in function-stack memory that this struct does not own; the
// lists link them by index, not by pointer.
struct LineTable {
    LineRecord* records = nullptr;
    const char* owner = nullptr;  // the memory block of the level whose stack holds the table
    // Index of the first record of each list; -1 is an empty list, as it is the end mark in
    // LineRecord::next.
    int freeHead = -1, usedHead = -1;
    // Group sizes of the last lineOrder call on this thread, whatever records that call was given.
    int verticalCount = 0, otherCount = 0;
};
thread_local LineTable tLines;

struct PainterTable {
    // Tells an existing table of zero lines from no table; painterTableInit refuses to work while
    // it is set.
    bool created = false;
    int count = 0, width = 0;
    std::vector<std::vector<uint8_t>> flags, colours;  // empty until a line is loaded
};
thread_local PainterTable tPainter;

// The attribute editor's row: one flag and one colour byte per column of the widest screen.
thread_local uint8_t tRowFlags[kPainterRowColumns];
thread_local uint8_t tRowColours[kPainterRowColumns];

// A line of a single cell counts as vertical too, so each line in the other group spans at least
// two columns.
bool vertical(const LineRecord& r) { return r.firstColumn == r.lastColumn; }

// Places the cursor at 1-based (row, column) of the window's inside in the line's attribute.
void at(int row, int column, int attribute) { painterPosition(row - 1, column - 1, attribute & 0xFF, (attribute >> 8) & 0xFF); }

// Where horizontal line h meets vertical line v: the junction type 1 to 9, or 0.
int meeting(const LineRecord& h, const LineRecord& v) {
    // Lines of different style never join, while a different attribute does not matter. Both ends
    // of a line count as part of it, so touching is enough.
    const int column = v.firstColumn, row = h.firstRow;
    if (column < h.firstColumn || column > h.lastColumn || row < v.firstRow || row > v.lastRow || h.style != v.style)
        return 0;
    // The row class says whether h meets the top (0), the inside (1) or the bottom (2) of v; a
    // vertical of one row counts as top.
    const int rowClass = row == v.firstRow ? 0 : row == v.lastRow ? 2 : 1;
    const int columnClass = column == h.firstColumn ? 1 : column == h.lastColumn ? 3 : 2;
    // Example: h in row 5 over columns 3 to 10 and v in column 3 from row 5 to 9 give 0 * 3 + 1 =
    // 1, the top left corner. With v in column 10 from row 1 to 5 it is 2 * 3 + 3 = 9, the bottom
    // right one.
    return rowClass * 3 + columnClass;
}

// Walks h from left to right and fills the gaps between its junctions. The first `verticals`
// entries of `lines` must be the vertical lines sorted by column, as lineOrder leaves them, since
// the walk goes back only to replace a junction.
void drawHorizontal(const LineRecord& h, const std::vector<LineRecord>& lines, int verticals) {
    at(h.firstRow, h.firstColumn, h.attribute);
    // d is the next column to paint and e the type of the junction handled last. For columns 3 to
    // 10 with verticals at both ends, d goes 3, 4 (junction), then 11 after six line cells and the
    // second junction, and no tail is left.
    int d = h.firstColumn, e = 0;
    for (int i = 0; i < verticals; ++i) {
        const LineRecord& v = lines[size_t(i)];
        int type = meeting(h, v);
        if (type == 0) continue;
        // Cells between the walk and the junction; negative when an earlier vertical of the same
        // column already had its junction painted.
        int h0 = v.firstColumn - d;
        if (h0 >= 0) {
            // The lines that continue this one's column refine the junction.
            while (type != 4 && type != 6 && i + 1 < verticals && lines[size_t(i) + 1].firstColumn == v.firstColumn) {
                // A following line that does not meet h ends this search without being consumed;
                // the outer loop then passes over it as type 0.
                const int next = meeting(h, lines[size_t(i) + 1]);
                if (next == 0) break;
                ++i;
                type = next;
            }
            h0 = v.firstColumn - d;
            if (h0 > 0) painterPutLine(kHorizontal, h0);
            // Steps over the gap and the junction cell itself.
            d += h0 + 1;
            painterPutLine(kJunctionBase + type, 1);
        } else {
            // The walk is past this column already: the junction written there becomes one
            // that also reaches down or up.
            if (type == 1 || type == 7) type = 4;
            else if (type == 3 || type == 9) type = 6;
            else if (type == 2 && e == 8) type = 5;
            // Goes back to the painted column, replaces the one cell, and returns to d. Without
            // the return the next run would start right behind the replaced junction instead of at
            // d.
            at(h.firstRow, v.firstColumn, h.attribute);
            painterPutLine(kJunctionBase + type, 1);
            at(h.firstRow, d, h.attribute);
        }
        // Remembered for the test above: a top junction (2) in a column whose last junction was a
        // bottom one (8) becomes the full crossing 5.
        e = type;
    }
    // The rest of the line behind the last junction, or the whole line when no vertical meets it.
    if (d <= h.lastColumn) painterPutLine(kHorizontal, h.lastColumn - d + 1);
}

uint8_t& nibbleByte(std::vector<uint8_t>& v, int k) { return v[size_t(k)]; }

}  // namespace

// ---- line table ------------------------------------------------------------------------------
int lineTableInit(int allocate) {
    if (allocate) {
        fnl& f = threadContext().pGS->fnl;
        // The function stack grows down from sp while the argument stack grows up to nextap, so
        // their distance is the free room. It is tested before sp moves, and a refusal leaves both
        // the stack and an earlier table as they were.
        if (f.sp - f.nextap < kLineTableRoom) {
            baseSysError(902);
            return -1;
        }
        f.sp -= kLineTableBytes;
        // Rounds down to a multiple of 8, which takes up to 7 bytes more; the margin in
        // kLineTableRoom covers them.
        f.sp = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(f.sp) & ~uintptr_t(7));
        tLines.records = reinterpret_cast<LineRecord*>(f.sp);
        // blkend identifies the level the memory came from; the test below compares it with the
        // current level's.
        tLines.owner = f.blkend;
    }
    // A table of another level's stack is gone with that level.
    if (tLines.records && tLines.owner != threadContext().pGS->fnl.blkend) tLines.records = nullptr;
    if (!tLines.records) return -1;
    // Runs for an existing table too, so a call without `allocate` drops the lines collected so
    // far. The chain is 0, 1, ... 374, and the last record gets -1.
    for (int i = 0; i < kLineRecords; ++i) {
        memset(&tLines.records[i], 0, sizeof(LineRecord));
        tLines.records[i].next = int16_t(i + 1 < kLineRecords ? i + 1 : -1);
    }
    tLines.freeHead = 0;
    tLines.usedHead = -1;
    return 0;
}

// Moves one or four records from the free to the used list. Nothing is painted here; the lines
// wait for lineTableDraw.
int lineTableAdd(int row1, int column1, int row2, int column2, int kind, int attribute, int style) {
    LineRecord* r = tLines.records;
    const int need = kind == kLineBox ? 4 : 1;
    int free = 0;
    // Counts only as far as needed, before any record is taken, so a box with three records left
    // fails without leaving some of its sides behind. Without a table the count stays 0 and the
    // same error comes.
    for (int i = tLines.freeHead; r && i >= 0 && free < need; i = r[i].next) ++free;
    if (free < need) {
        baseSysError(902);
        return -1;
    }
    // Either of the bits 0x0400 and 0x0800 brings in 0x0004: a style of 0x0400 is kept as 0x0404.
    // The completed value is what later decides about merging and junctions.
    if (style & 0x0c00) style |= 0x0004;
    struct Side {
        int row1, column1, row2, column2;
    } sides[4] = {{row1, column1, row2, column2}};
    // Any other kind uses sides[0] as given, and the three remaining entries stay unused.
    if (kind == kLineBox) {
        sides[0] = {row1, column1, row2, column1};  // left
        sides[1] = {row1, column1, row1, column2};  // top
        sides[2] = {row1, column2, row2, column2};  // right
        sides[3] = {row2, column1, row2, column2};  // bottom
    }
    for (int s = 0; s < need; ++s) {
        const int i = tLines.freeHead;
        LineRecord& line = r[i];
        // The free head must move on before line.next is rewritten below, or the rest of the free
        // list would be lost.
        tLines.freeHead = line.next;
        line.attribute = uint16_t(attribute);
        line.style = uint16_t(style);
        // The ends may come in either order; the smaller row and column go first, because sorting,
        // merging and meeting() all rely on it.
        line.firstRow = int16_t(std::min(sides[s].row1, sides[s].row2));
        line.lastRow = int16_t(std::max(sides[s].row1, sides[s].row2));
        line.firstColumn = int16_t(std::min(sides[s].column1, sides[s].column2));
        line.lastColumn = int16_t(std::max(sides[s].column1, sides[s].column2));
        // New lines go to the front, so the used list runs from the newest line to the oldest.
        line.next = int16_t(tLines.usedHead);
        tLines.usedHead = i;
    }
    return 0;
}

int lineOrder(std::vector<LineRecord>* out, int usedHead, const LineRecord* records) {
    std::vector<LineRecord> verticals, others;
    int guard = 0;
    // An index out of range ends the walk, and the guard stops it after 375 steps, so a chain that
    // loops cannot hang it.
    for (int i = usedHead; records && i >= 0 && i < kLineRecords && guard < kLineRecords; i = records[i].next, ++guard)
        (vertical(records[i]) ? verticals : others).push_back(records[i]);
    const auto byPlace = [](const LineRecord& a, const LineRecord& b) {
        return a.firstColumn != b.firstColumn ? a.firstColumn < b.firstColumn : a.firstRow < b.firstRow;
    };
    // Stable, so lines with the same starting place keep their order in the used list.
    std::stable_sort(verticals.begin(), verticals.end(), byPlace);
    std::stable_sort(others.begin(), others.end(), byPlace);
    out->clear();
    for (const LineRecord& v : verticals) {
        LineRecord* last = out->empty() ? nullptr : &out->back();
        // Only the line put out last is compared, which is enough because verticals of one column
        // are neighbours after the sort. Rows 1 to 5 and 5 to 9 become 1 to 9; rows 1 to 4 and 5
        // to 9 stay two lines, as they share no row.
        if (last && last->firstColumn == v.firstColumn && last->attribute == v.attribute && last->style == v.style &&
            v.firstRow <= last->lastRow) {
            last->lastRow = std::max(last->lastRow, v.lastRow);
            continue;
        }
        out->push_back(v);
    }
    const size_t verticalCount = out->size();
    for (const LineRecord& h : others) {
        // Keeps the first horizontal line from being merged into the last vertical one.
        LineRecord* last = out->size() > verticalCount ? &out->back() : nullptr;
        // Only lines of a single row merge. The group is sorted by column first, so a line of
        // another row sorted between two overlapping ones keeps them apart; lineTableDraw deals
        // with covered ones.
        if (last && last->firstRow == h.firstRow && last->lastRow == h.lastRow && h.firstRow == h.lastRow &&
            last->attribute == h.attribute && last->style == h.style && h.firstColumn <= last->lastColumn) {
            last->lastColumn = std::max(last->lastColumn, h.lastColumn);
            continue;
        }
        out->push_back(h);
    }
    // Kept for lineOrderGroups and for lineTableDraw, which needs the first count to tell the
    // groups apart in `out`.
    tLines.verticalCount = int(verticalCount);
    tLines.otherCount = int(out->size() - verticalCount);
    return int(out->size());
}

void lineOrderGroups(int* verticalCount, int* other) {
    *verticalCount = tLines.verticalCount;
    *other = tLines.otherCount;
}

void lineTableDraw() {
    if (!tLines.records) return;
    std::vector<LineRecord> lines;
    // Must come before verticalCount is read, since this call sets it.
    lineOrder(&lines, tLines.usedHead, tLines.records);
    const int saved = painterAttribute();
    const int verticals = tLines.verticalCount;
    // Verticals are painted first and in full; the horizontals then overwrite the cells where they
    // meet one with the junction.
    for (int i = 0; i < verticals; ++i) {
        const LineRecord& v = lines[size_t(i)];
        for (int row = v.firstRow; row <= v.lastRow; ++row) {
            at(row, v.firstColumn, v.attribute);
            painterPutLine(kVertical, 1);
        }
    }
    for (size_t k = size_t(verticals); k < lines.size(); ++k) {
        const LineRecord& h = lines[k];
        bool covered = false;
        for (size_t j = size_t(verticals); j < k && !covered; ++j) {
            const LineRecord& earlier = lines[j];
            // The earlier line starts at the same column or further left, so reaching as far right
            // is enough to cover h: after columns 2 to 20, a line from 5 to 10 in that row is
            // skipped. Attribute and style are not compared, so the earlier line's look stays.
            covered = earlier.firstRow == h.firstRow && earlier.lastColumn >= h.lastColumn &&
                      earlier.lastColumn > h.firstColumn;
        }
        if (!covered) drawHorizontal(h, lines, verticals);
    }
    painterSetAttribute(saved);
}

LineRecord* lineTableRecords() { return tLines.records; }
int lineTableFreeHead() { return tLines.freeHead; }
int lineTableUsedHead() { return tLines.usedHead; }

// ---- paging areas --------------------------------------------------------------------------
void markPagingArea(int top, int left, int bottom, int right, int attribute) {
    int rows, columns, borders[4];
    painterWindow(&rows, &columns, borders);
    if (rows <= 0 || columns <= 0) return;
    // The borders come in the order top, left, right, bottom, and `rows` and `columns` include
    // them.
    const int bt = borders[0], bl = borders[1], br = borders[2], bb = borders[3];
    const int innerRows = rows - bt - bb, innerColumns = columns - bl - br;
    // 0-based inside places: the row above, the row below, the column left and the one right.
    if (bottom > innerRows) bottom = innerRows;
    if (right > innerColumns) right = innerColumns;
    // 1-based limits turned into 0-based neighbours: for top 3 and bottom 10 the row above is 1
    // and the row below is 10.
    const int above = top - 2, below = bottom, leftColumn = left - 2, rightColumn = right;
    // A mark may lie on the window's border. With top 1 the row above is -1, which a top border of
    // one row makes row 0 of the window; without a border that edge is left out.
    const auto rowInside = [&](int r) { return r + bt >= 0 && r + bt < rows; };
    const auto columnInside = [&](int c) { return c + bl >= 0 && c + bl < columns; };
    const int saved = painterAttribute();
    const int colour = attribute & 0xFF, attr = (attribute >> 8) & 0xFF;
    const auto put = [&](int row, int column, int character, int count) {
        painterPosition(row, column, colour, attr);
        painterPutLine(character, count);
    };
    const bool topEdge = rowInside(above), bottomEdge = rowInside(below);
    const bool leftEdge = columnInside(leftColumn), rightEdge = columnInside(rightColumn);
    for (const auto& [on, row] : {std::pair<bool, int>{topEdge, above}, {bottomEdge, below}}) {
        if (!on) continue;
        // Two cells over the first two columns of the area and two over its last two; the middle
        // of the edge stays as it is.
        put(row, left - 1, kHorizontal, 2);
        put(row, right - 2, kHorizontal, 2);
    }
    for (const auto& [on, column] : {std::pair<bool, int>{leftEdge, leftColumn}, {rightEdge, rightColumn}}) {
        if (!on) continue;
        put(top - 1, column, kVertical, 1);
        put(bottom - 1, column, kVertical, 1);
    }
    // A corner is drawn only where both of its edges lie in the window.
    if (topEdge && leftEdge) put(above, leftColumn, kTopLeft, 1);
    if (topEdge && rightEdge) put(above, rightColumn, kTopRight, 1);
    if (bottomEdge && leftEdge) put(below, leftColumn, kBottomLeft, 1);
    if (bottomEdge && rightEdge) put(below, rightColumn, kBottomRight, 1);
    painterSetAttribute(saved);
}

// ---- the attribute row editor --------------------------------------------------------------
void displayAttribute(int row, int column, int position, const char* text, int length, int apply) {
    int rows, columns, borders[4];
    painterWindow(&rows, &columns, borders);
    int w = columns - borders[1] - borders[2];
    if (w <= 0) return;
    if (w > kPainterRowColumns) w = kPainterRowColumns;
    // With this bit on, a 'Y' or a digit also governs the column right after it.
    const bool mode = fnlBit(threadContext().pGS->fnl, kAttributeModeBit);
    // Columns outside the text read as blanks. The index is the screen column itself, not the
    // distance from `column`.
    const auto ch = [&](int i) { return i >= 0 && i < length ? text[i] : ' '; };
    painterPosition(row, column, 0, 0);
    if (position >= 1 && position <= 5) {
        const uint8_t bit = kPositionBits[position - 1];
        // Flags left of `column` keep what earlier calls set; from there on, a column without 'Y'
        // loses the bit.
        for (int i = column < 0 ? 0 : column; i < w; ++i) {
            const bool on = ch(i) == 'Y' || (mode && ch(i - 1) == 'Y');
            tRowFlags[i] = on ? uint8_t(tRowFlags[i] | bit) : uint8_t(tRowFlags[i] & ~bit);
        }
    } else {
        const bool background = position != 6;
        int repeat = -1;  // a digit's colour that the next non-digit repeats (attribute mode)
        for (int i = 0; i < w; ++i) {
            // Example with the mode on: the text "3" gives colour 2 to columns 0 and 1, and column
            // 2 keeps the colour it has on the screen.
            const char c = ch(i);
            int colour;
            if (c >= '1' && c <= '8') {
                colour = c - '1';
                repeat = mode ? colour : -1;
            } else if (repeat >= 0) {
                colour = repeat;
                repeat = -1;
            } else {
                // Reading a cell counts from the window's edge, so the borders are added.
                colour = painterCellColour(row + borders[0], i + borders[1], background);
            }
            uint8_t& cell = tRowColours[i];
            // Replaces one nibble and keeps the other, so foreground and background can be set by
            // separate calls.
            cell = background ? uint8_t((cell & 0x0F) | (colour & 7) << 4) : uint8_t((cell & 0xF0) | (colour & 7));
        }
    }
    // The row buffers outlast the call: several calls build up flags and colours, and the one with
    // `apply` paints them together. Whatever was not set for this row is painted as earlier calls
    // left it.
    if (apply) {
        uint8_t pairs[kPainterRowColumns][2];
        for (int i = 0; i < w; ++i) {
            pairs[i][0] = tRowColours[i];
            pairs[i][1] = tRowFlags[i];
        }
        painterPaintRow(row, 0, pairs, w);
    }
}

// ---- painter attribute table -------------------------------------------------------------
void painterTableInit(int count, int width) {
    if (tPainter.created || count < 0 || width < 0) return;
    tPainter.created = true;
    tPainter.count = count;
    tPainter.width = width;
    // Each line starts without buffers; painterTableLoad gives it them, and painterTableDump takes
    // an empty one as never loaded.
    tPainter.flags.assign(size_t(count), {});
    tPainter.colours.assign(size_t(count), {});
}

void painterTableLoad(int line, const std::string rows[7]) {
    if (!tPainter.created || line < 1 || line > tPainter.count) return;
    const int w = tPainter.width;
    std::vector<uint8_t>& flags = tPainter.flags[size_t(line - 1)];
    std::vector<uint8_t>& colours = tPainter.colours[size_t(line - 1)];
    // Zeroing the whole line first makes a load replace the old content, also where a row is
    // shorter than the table.
    flags.assign(size_t(w), 0);
    colours.assign(size_t(w), 0);
    for (int p = 0; p < 5; ++p)
        for (int k = 0; k < w && k < int(rows[p].size()); ++k)
            if (rows[p][size_t(k)] == 'Y') flags[size_t(k)] |= kPositionBits[p];
    for (int p = 5; p < 7; ++p) {
        for (int k = 0; k < w && k < int(rows[p].size()); ++k) {
            const char c = rows[p][size_t(k)];
            // Any other character leaves the nibble at 0, the same value that '1' gives.
            if (c < '1' || c > '8') continue;
            uint8_t& cell = nibbleByte(colours, k);
            // Row 5 fills the low nibble and row 6 the high one: '3' in row 5 and '5' in row 6
            // give 0x42.
            cell = p == 5 ? uint8_t((cell & 0xF0) | (c - '1')) : uint8_t((cell & 0x0F) | (c - '1') << 4);
        }
    }
}

void painterTableDump(int line, std::string rows[7], const int capacity[7]) {
    if (!tPainter.created || line < 1 || line > tPainter.count) return;
    const std::vector<uint8_t>& flags = tPainter.flags[size_t(line - 1)];
    const std::vector<uint8_t>& colours = tPainter.colours[size_t(line - 1)];
    for (int p = 0; p < 7; ++p) {
        rows[p].clear();
        // A line never loaded dumps as seven empty rows, whereas a line number out of range leaves
        // the caller's rows untouched.
        if (flags.empty()) continue;
        // A row holds what its element can take; the rest is cut.
        const int w = std::min(tPainter.width, capacity[p] < 0 ? 0 : capacity[p]);
        for (int k = 0; k < w; ++k) {
            char c;
            if (p < 5) {
                c = flags[size_t(k)] & kPositionBits[p] ? 'Y' : ' ';
            } else {
                const int v = p == 5 ? colours[size_t(k)] & 0x0F : colours[size_t(k)] >> 4;
                c = v ? char('0' + v) : ' ';
            }
            rows[p].push_back(c);
        }
        // Trailing blanks go, so "Y Y  " becomes "Y Y" and a blank row becomes empty.
        const size_t end = rows[p].find_last_not_of(' ');
        rows[p].resize(end == std::string::npos ? 0 : end + 1);
    }
}

int painterTableCount() { return tPainter.created ? tPainter.count : 0; }
int painterTableWidth() { return tPainter.width; }

// Assigning a fresh table releases the buffers and clears `created`, so that painterTableInit can
// build one of another size.
void freePainterTable() { tPainter = PainterTable{}; }
