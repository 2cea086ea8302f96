// The report's wrap queue (report_wrap.h).
#include "kernel/srck/function/report_wrap.h"

#include <string>

#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/srck/context/codeset.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/report_pages.h"
#include "kernel/srck/logic/lgc_arrays.h"
#include "kernel/srck/values/lstr.h"

namespace {

constexpr int kErrWrapQueueFull = 716;

// Each queued text owns a copy in one entry and prints a line at a time: the first when it is
// queued, the rest as textQueueLine moves the report down. An entry with len 0 is free, wqmax is
// the highest entry in use, and wqbusy stays 1 while there is one.
WrapQueue& wq() { return threadContext().wrapQueue; }

// Uncounted entries print along with the others, but textQueueFlushCounted does not wait for them.
bool counted(const WrapEntry& e) { return !(e.field.flags4 & 1); }
bool wordWrap(const WrapEntry& e) { return !(e.field.flags4 & 2); }
bool printable(uint8_t c) { return c >= 0x20 && c != 0x7F; }

// Frees the entry and lowers wqmax past free ones at the top. With entries 0 to 2 in use,
// finishing 1 leaves wqmax at 2, and finishing 2 then brings it down to 0.
void done(int index) {
    WrapQueue& q = wq();
    WrapEntry& e = q.entries[index];
    if (counted(e) && q.wqcount > 0) --q.wqcount;
    std::string().swap(e.store);
    e.len = 0;
    while (q.wqmax >= 0 && q.entries[q.wqmax].len == 0) --q.wqmax;
    if (q.wqmax < 0) q.wqbusy = 0;
}

// Queues a copy; the entry's index, or -1 (error 716) when the queue is full.
int add(const WrapField& field, std::string&& store, int owner) {
    WrapQueue& q = wq();
    if (q.wqmax >= WrapQueue::kEntries - 1) {
        baseSysError(kErrWrapQueueFull);
        return -1;  // the copy goes with `store`'s owner at once
    }
    const int index = ++q.wqmax;
    WrapEntry& e = q.entries[index];
    e.len = static_cast<int32_t>(store.size());
    e.pos = 0;
    e.lines = 0;
    e.startline = rptAbsLine();
    e.owner = owner;
    e.field = field;
    e.store = std::move(store);
    q.wqbusy = 1;
    if (counted(e)) ++q.wqcount;
    return index;
}

bool anyStartedAtOrAfter(int line) {
    WrapQueue& q = wq();
    for (int i = 0; i <= q.wqmax; ++i)
        if (q.entries[i].len && q.entries[i].startline >= line) return true;
    return false;
}

}  // namespace

void textQueueText(const WrapField& field, const uint8_t* text, int length, int owner) {
    // An empty text must not be queued, since len 0 marks a free entry.
    if (length <= 0) return;
    const int index = add(field, std::string(reinterpret_cast<const char*>(text), length), owner);
    if (index >= 0) textQueuePrintLine(index);
}

void textQueueField(const WrapField& field, const ZMStr* value, int owner, uint32_t arrayRef) {
    if (arrayRef) {
        ZMStr* joined = arrConcat(arrayRef, nullptr);
        if (!joined) return;
        // Copied and freed before anything is printed, so no way out of textQueueText has to free
        // the joined string.
        const std::string copy(zmlayout::strText(joined), zmlayout::strLength(joined));
        lstrFree(joined);
        textQueueText(field, reinterpret_cast<const uint8_t*>(copy.data()), static_cast<int>(copy.size()), owner);
        return;
    }
    if (!value) return;
    textQueueText(field, reinterpret_cast<const uint8_t*>(zmlayout::strText(value)), zmlayout::strLength(value), owner);
}

// Prints the entry's next line and moves pos past it. With width 8, "hello world" fills up as
// "hello wo", goes back to its last blank and prints "hello ", then "world"; without word wrap the
// lines are "hello wo" and "rld".
void textQueuePrintLine(int index) {
    WrapQueue& q = wq();
    WrapEntry& e = q.entries[index];
    if (e.len == 0) return;
    const uint8_t* text = reinterpret_cast<const uint8_t*>(e.store.data());
    const int width = e.field.width;
    const bool multi = csSessionWidth() > 1;
    const int number = csSessionNumber();
    std::string& line = q.wqline;
    line.clear();
    int src = e.pos, col = 0;
    int blankAt = -1, blankSrc = -1;  // the line's length and the source just after its last blank
    bool lineBreak = false;
    while (src < e.len && col < width) {
        const uint8_t c = text[src];
        if (c == '\n' || (c == '\r' && src + 1 < e.len && text[src + 1] == '\n')) {
            src += c == '\r' ? 2 : 1;
            lineBreak = true;
            break;
        }
        int bytes = 1, cols = 1;
        if (multi && c >= 0x80) {
            bytes = csCharWidth(text + src, e.len - src, number, &cols);
            if (bytes <= 0 || src + bytes > e.len) {  // cut by the end of the value
                src = e.len;
                break;
            }
            if (cols < 1) cols = 1;
            if (col + cols > width) {
                if (col == 0) src += bytes;  // wider than the field: dropped, or no line would progress
                break;
            }
            line.append(reinterpret_cast<const char*>(text + src), bytes);
        } else {
            line.push_back(printable(c) ? static_cast<char>(c) : ' ');
        }
        src += bytes;
        col += cols;
        if (line.back() == ' ') {
            blankAt = static_cast<int>(line.size());
            blankSrc = src;
        }
    }
    // Blanks at a wrap are skipped, but those after a line break belong to the next line and stay.
    if (!lineBreak) {
        if (src < e.len && printable(text[src]) && text[src] != ' ' && wordWrap(e) && blankAt > 0 &&
            blankAt < static_cast<int>(line.size())) {
            line.resize(blankAt);
            src = blankSrc;
        }
        while (src < e.len && text[src] == ' ') ++src;
    }
    if (!line.empty())
        rptPrint(reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size()), 0, width,
                 e.field.column, 0, e.owner);
    e.pos = src;
    ++e.lines;
    // Without a limit the entry ends with its text. A limit of 3 keeps it for exactly three lines:
    // longer text is dropped, and shorter text holds its place with lines that print nothing. A
    // width of 0 ends it at once, as no character could ever be consumed.
    const int limit = e.field.lineLimit;
    if ((e.pos >= e.len && limit == 0) || (limit > 0 && e.lines >= limit) || width <= 0) done(index);
}

void textQueueLine() {
    rptNewLine();
    WrapQueue& q = wq();
    for (int i = 0; i <= q.wqmax; ++i)
        if (q.entries[i].len) textQueuePrintLine(i);
}

void textQueueFlushAll() {
    while (wq().wqbusy) textQueueLine();
}

void textQueueFlushCounted() {
    while (wq().wqcount > 0) textQueueLine();
}

// The count is read before each new line, so one more line follows the last counted entry: an
// entry with two lines left gives three new lines, an empty queue one.
void textQueueDrain() {
    bool pending;
    do {
        pending = wq().wqcount > 0;
        textQueueLine();
    } while (pending);
}

// Runs until no entry that started at or below the found line is left; older entries advance
// alongside and may remain queued.
void textQueueFlushTo(int ls, int level) {
    if (!wq().wqbusy) return;
    const int first = rptQueueFind(ls, level);
    while (anyStartedAtOrAfter(first)) textQueueLine();
}

void textQueueReset() {
    WrapQueue& q = wq();
    for (WrapEntry& e : q.entries) {
        e.len = 0;
        std::string().swap(e.store);
    }
    q.wqmax = -1;
    q.wqbusy = 0;
    q.wqcount = 0;
}
