// The report page engine (report_pages.h).
#include "kernel/srck/function/report_pages.h"

#include <algorithm>
#include <map>

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/report_lines.h"
#include "kernel/srck/function/report_wrap.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/editmask.h"
#include "kernel/srck/values/lstr.h"

namespace {

constexpr int kQueueGrowth = 20;
constexpr int kRegistryGrowth = 36;

RptPage& pg() { return threadContext().rptPage; }
// The running engine's own copy of its layout (null while none runs).
thread_local RptLayout tLayoutCopy;
thread_local const RptLayout* tLayout = nullptr;

bool continuous() { return tLayout && tLayout->pageLength == 0; }
// The line the last page ended on after its footing (0 before the first page).
thread_local int reached = 0;

void raisePageNumber() {
    if (ZMNum* page = sysVarNum(SV_PAGE)) itoN(Ntoi(page) + 1, page);
}

// Continuous output keeps the page line small: the lines passed go into linesbefore.
void foldContinuousLine(RptPage& p) {
    if (p.line < 200) return;
    p.linesbefore += p.line - p.topline;
    p.line = p.topline;
}

// Continuous output writes each line when the report moves past it.
void writePassedLines() {
    LineBuf& b = threadContext().lineBuf;
    if (b.lbmark < 0 && b.lbcur > b.lbprint) lbPrintLines(static_cast<int>(b.lbcur - b.lbprint));
}

// A printer start or end string goes to the device as it stands, in heading mode.
void writePrinterString(const std::string& text) {
    LineBuf& b = threadContext().lineBuf;
    if (text.empty() || !b.lbdevice || b.lbfailed) return;
    RptPage& p = pg();
    p.mode = 1;
    const int result = repWrite(*b.lbdevice, reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0);
    p.mode = 2;
    if (result < 0) {
        b.lbfailed = true;
        throw LevelJump{static_cast<LevelJump::Kind>(b.lbjump), -1};
    }
}

}  // namespace

int rptbegin(const RptLayout* layout, ReportDevice* device, int pause, uint8_t jumpKind) {
    if (!layout || !device) return 255;
    const int depth = std::max<int>(layout->pageLength, 1);
    if (lbInit(depth, layout->pageWidth, device, pause, layout->options[1], layout->options[0], jumpKind) != 0)
        return 255;
    RptPage& p = pg();
    p = RptPage{};
    try {
        tLayoutCopy = *layout;
        p.queue.reserve(kQueueGrowth);
        p.registry.resize(kRegistryGrowth);
    } catch (const std::bad_alloc&) {
        lbFree();
        p = RptPage{};
        tLayout = nullptr;
        return 255;
    }
    tLayout = &tLayoutCopy;
    p.line = 0;
    p.mode = 2;
    p.topline = 0;
    p.printed = 0;
    p.firstpage = 1;
    p.newpage = 1;
    // The page footing's lines are not the body's.
    const RptFormatRef& footing = tLayout->footing;
    const RptFormatHeader fh = rptFormatHeader(footing);
    const int footingLines = footing ? fh.startLine + fh.endLine + rptFormatLines(footing) : 0;
    p.pagelines = uint8_t(std::max(0, layout->pageLength - footingLines));
    if (layout->pageLength && p.pagelines == 0) p.pagelines = 1;
    p.maxline = 0;
    p.linesbefore = 0;
    p.open = true;
    reached = 0;
    rptRegister(tLayout->heading, 0, std::max(0, fnLevel(0)), 1, 14);
    textQueueReset();
    writePrinterString(tLayout->printerStart);
    return 0;
}

const RptLayout* rptLayout() { return tLayout; }

bool rptActive() { return pg().open; }

namespace {
void endPages();
void freeEngine();
}  // namespace

int rptend() {
    // The step record of the function's run (fncall_seams.h) shows where processing ends the report.
    fnRecordSeam("rptend");
    RptPage& p = pg();
    if (!p.open) return 0;
    // Whatever the last page raises (error 218 was reported, a failed write ends the output), the
    // engine ends: its memory goes and the function is left as it would have been.
    try {
        endPages();
    } catch (const LevelJump&) {
    }
    const bool failed = threadContext().lineBuf.lbfailed;
    lbDeviceFlush();
    freeEngine();
    if (fnl* f = currentFnl()) fnlSetBit(*f, 266, false);
    return failed ? -1 : 0;
}

void rptFreePageBuffer() {
    fnRecordSeam("rptFreePageBuffer");
    freeEngine();
}

namespace {

void freeEngine() {
    lbFree();
    tLayout = nullptr;
    pg() = RptPage{};
    textQueueReset();
}

void endPages() {
    RptPage& p = pg();
    if (threadContext().lineBuf.lbfailed) return;
    p.mode = 2;
    textQueueFlushAll();
    if (continuous()) {
        if (p.printed) {
            LineBuf& b = threadContext().lineBuf;
            b.lbmark = -1;
            lbPrintLines(static_cast<int>(b.lbcur - b.lbprint) + 1);
        }
    } else if (p.printed || !p.deferred.empty()) {
        p.qmark = -1;
        rptPageBreak(1);
        for (int i = 0; i < 1000 && lbHasText(); ++i) rptPageBreak(1);
    }
    if (tLayout && (tLayout->flags & 0x40) && !continuous()) rptNewPage();
    writePrinterString(tLayout->printerEnd);
}

}  // namespace

void rptPrint(const uint8_t* text, int textLength, int kind, int length, int column, int defer, int format) {
    RptPage& p = pg();
    if (!p.open) return;
    if (p.mode == 2) {
        // The break comes first, so that open entries get the line the text lands on.
        if (p.newpage || p.line == 0 || (!continuous() && p.line >= p.pagelines)) rptPageBreak(0);
        const int abs = rptAbsLine();
        for (int i = 0; i <= p.qcur; ++i)
            if (p.queue[i].state == 0 && p.queue[i].first == 0) p.queue[i].first = abs;
    }
    // Continuous output has no page end to print deferred texts at: they print at once.
    if (defer && p.mode == 2 && !continuous()) {
        // A text the store can not take is printed at once.
        if (rptDefer(format, kind, length >= 0 ? std::min(length, textLength) : textLength, column, text) >= 0) return;
    }
    if (column >= 1 && column <= tLayout->pageWidth) {
        p.printed = 1;
        p.lastline = 1;
        lbPut(text, textLength, kind, length, column);
    }
}

int rptNewLine() {
    RptPage& p = pg();
    if (!p.open) return 0;
    // Past the page's end the body only waits for the break: the lines there would be dropped,
    // and moving the page image on would write the page's lines before their deferred texts.
    if (p.mode == 2 && !continuous() && p.pagelines && p.line >= p.pagelines) return p.line;
    lbNewLines(1);
    ++p.line;
    if (p.maxline && p.maxline < p.line) p.maxline = p.line;
    if (continuous() && p.mode == 2) {
        writePassedLines();
        foldContinuousLine(p);
    }
    return p.line;
}

int rptLine(int count) {
    RptPage& p = pg();
    if (!p.open || count == 0) return p.line;
    if (p.mode == 1 && (count & 0x80)) {
        // Headings and footings: a line above (or past the page) is reached with one line feed.
        const int target = count & 0x7F;
        if (target < p.line || (p.pagelines && target >= p.pagelines && target != p.line)) rptNewLine();
        else
            while (p.line < target) rptNewLine();
        return p.line;
    }
    if (!(count & 0x80)) {
        if (p.mode == 1 || p.printed)
            for (int i = 0; i < count; ++i) textQueueLine();
        return p.line;
    }
    const int target = count & 0x7F;
    if (target == p.line) return p.line;
    if (target > p.line) {
        const int bound = continuous() ? 255 : p.pagelines - 1;
        while (p.line < target && p.line < bound) textQueueLine();
        if (p.maxline < p.line) p.maxline = p.line;
        p.lastline = 0;
        return p.line;
    }
    textQueueFlushAll();
    const int to = std::max<int>(target, p.topline);
    if (to < p.line && lbMove(to - p.line) == 0) {
        // The page keeps the furthest line itself (maxline); the page image holds no mark, so
        // that every line up to the furthest is written at the page's end.
        threadContext().lineBuf.lbmark = -1;
        p.maxline = std::max(p.maxline, p.line);
        p.line = static_cast<uint8_t>(to);
    }
    return p.line;
}

namespace {

constexpr int kErrNoBodyLines = 218;

bool levelBit(int n) {
    const fnl* f = currentFnl();
    return f && fnlBit(*f, n);
}
// Switch bit 235: page breaks are bare (a new page only); 236: no standard heading.
bool barePages() { return levelBit(235); }

// The page top of a new page, in heading mode from line 1: the standard heading and the
// registered formats, unless page breaks are bare. The body starts below them; a page without a
// body line is error 218.
void pageTop(int ls, int level) {
    RptPage& p = pg();
    p.mode = 1;
    lbSetMode(1);
    p.line = 1;
    if (!barePages()) rptPageTop(ls, level, tLayout->pageWidth);
    if (p.line >= p.pagelines) {
        baseSysError(kErrNoBodyLines);
        throw LevelJump{LevelJump::kFunctionExit, 1};
    }
    p.topline = p.line;
    p.mode = 2;
    lbSetMode(2);
}

// The LS and level of the entry whose lines run over break line e (counted from the page's first
// body line), walking back from the current entry; the current entry's when none does.
void carriedOwner(int e, int* ls, int* level) {
    RptPage& p = pg();
    *ls = p.curls;
    *level = p.curlevel;
    if (p.qcur < 0) return;
    *ls = p.queue[p.qcur].ls;
    *level = p.queue[p.qcur].level;
    for (int i = p.qcur; i >= 0; --i) {
        const RptQueueEntry& q = p.queue[i];
        const int first = q.first - p.linesbefore - 1, last = q.last - p.linesbefore - 1;
        if ((q.first && first < e && last >= e) || q.state == 0) {
            *ls = q.ls;
            *level = q.level;
            return;
        }
    }
}

}  // namespace

void rptPageBreak(int carry) {
    RptPage& p = pg();
    if (!p.open) return;
    if (continuous()) {
        rptNewPage();
        return;
    }
    if (p.newpage) {
        rptNewPage();
        pageTop(p.curls, p.curlevel);
        // Moves made while no page was started do not reach the page: the line starts again,
        // unless the layout keeps the page image (bit 7), which moves the page's line with them.
        LineBuf& b = threadContext().lineBuf;
        if (tLayout->flags & 0x80) {
            if (b.lbcur > b.lbprint) p.line = uint8_t(std::min<int64_t>(p.line + (b.lbcur - b.lbprint), 255));
        } else {
            lbSkipEmpty();
        }
        p.printed = 0;
        return;
    }
    for (int round = 0;; ++round) {
        if (p.maxline > p.line) {
            lbNewLines(p.maxline - p.line);
            p.line = p.maxline;
        }
        p.maxline = 0;
        rptDeferFlush(p.linesbefore + 1);
        const int firstBody = p.linesbefore + 1;
        const RptQueueEntry* mark = p.qmark >= 0 ? &p.queue[p.qmark] : nullptr;
        int e, carried, ls = p.curls, level = p.curlevel;
        // A marked entry that starts at the page's first body line or on an earlier page can not
        // move whole to the next page: the page breaks where it is full.
        if (!mark || mark->first == 0 || mark->first <= firstBody || mark->first > rptAbsLine() ||
            p.line < p.pagelines) {
            e = p.line > p.pagelines ? p.pagelines : p.line;
            // The current line belongs to the page when the last print reached it, and also when
            // it holds text that later moves left behind.
            if ((p.lastline || lbLineHasText(lbCurrentSlot())) && p.line < p.pagelines) {
                ++e;
                ++p.line;
            }
            LineBuf& b = threadContext().lineBuf;
            const int64_t from = b.lbprint;
            carried = lbPrintLines(e - p.topline);
            // An empty current line inside the page is not written; it still is one of the
            // page's lines, so that the footing keeps its place.
            if (!carried && b.lbprint - from < e - p.topline) lbLineFeeds(int(e - p.topline - (b.lbprint - from)));
            if (carried) carriedOwner(e - p.topline, &ls, &level);
            else if (p.qcur >= 0) ls = p.queue[p.qcur].ls, level = p.queue[p.qcur].level;
        } else {
            // The page breaks before the marked entry, which moves whole to the next page.
            const int before = mark->first - p.linesbefore - 1;
            LineBuf& b = threadContext().lineBuf;
            const int64_t held = b.lbmark;
            b.lbmark = -1;
            carried = lbPrintLines(before);
            b.lbmark = held;
            e = p.topline + before;
            ls = mark->ls;
            level = mark->level;
        }
        // The footing: the lines up to it are skipped, its fields print from the page's end.
        p.mode = 1;
        lbSetMode(1);
        const int skip = e >= p.pagelines ? 0 : p.pagelines - e;
        for (int i = 0; i < skip; ++i) lbNewLines(1);
        p.line = p.pagelines;
        if (!barePages() && tLayout->footing) {
            const RptFormatHeader fh = rptFormatHeader(tLayout->footing);
            if (fh.startLine) rptLine(0x80 | fh.startLine);
            rptfields(2, tLayout->footing);
            rptNewLine();
        }
        reached = p.line;
        p.linesbefore += e - p.topline;
        rptQueueDone();
        p.topline = 0;
        p.newpage = 1;
        p.line = 0;
        if (carried || !carry) {
            rptNewPage();
            pageTop(ls, level);
        }
        p.mode = 2;
        lbSetMode(2);
        if (!carried) {
            // Empty lines that the report moved over past the page's end stay on the old page.
            lbSkipEmpty();
            p.printed = 0;
            return;
        }
        p.line = static_cast<uint8_t>(p.line + lbSkipEmpty());
        // Carried lines that fill the new page as well break it again, whatever the carry asked:
        // a page never holds more lines than it has.
        if (p.line < p.pagelines || round > 1000) return;
    }
}

void rptNewPage() {
    RptPage& p = pg();
    if (!tLayout) return;
    // Line feeds reach the next page from the line the page ended on.
    if (tLayout->flags & 0x20)
        lbLineFeeds(std::max(0, tLayout->pageLength - std::max<int>(p.line, reached) + 1));
    else
        lbFormFeed();
    p.line = 1;
    if (continuous()) p.topline = 1;
    p.firstpage = 0;
    reached = 0;
    raisePageNumber();
    p.newpage = 0;
}

RptHeadingTexts rptHeadingTexts() {
    using namespace zmlayout;
    RptHeadingTexts h;
    constexpr int kPageLabel = 76;
    const char* literal = sessionLiteral(kPageLabel);
    h.label = literal && literal[0] ? literal : "PAGE";
    while (!h.label.empty() && h.label.back() == ' ') h.label.pop_back();
    DATGetNow();
    if (ZMNum* day = sysVarNum(SV_DATE)) {
        ZMStrBuffer<32> ymd;
        DATDayToYMD(day, ymd.get());
        if (strLength(ymd.get()) == 8)
            if (const ZMStr* masked = fmtDateTimeMask(ymd.get(), 2, false)) h.date.assign(strText(masked), strLength(masked));
    }
    if (const ZMStr* t = sysVarStr(SV_TIME))
        if (const ZMStr* masked = fmtLiteralMaskOf(t, fmtBuiltinMask(2))) h.time.assign(strText(masked), std::min(5, strLength(masked)));
    const ZMNum* page = sysVarNum(SV_PAGE);
    h.page = std::to_string(page ? Ntoi(page) : 0);
    if (const ZMStr* c = sysVarStr(SV_COMP)) h.comp.assign(strText(c), strLength(c));
    return h;
}

void rptStdHeading(int width) {
    using namespace zmlayout;
    if (width < 40) return;
    auto place = [](const std::string& text, int column) {
        lbPut(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), 0,
              static_cast<int>(text.size()), column);
    };
    const RptHeadingTexts t = rptHeadingTexts();
    const std::string& label = t.label;
    const std::string& date = t.date;
    const std::string& time = t.time;
    const std::string& number = t.page;
    const std::string& comp = t.comp;
    std::string name;
    // The report's function: the one at the level of the first registry entry.
    const RptPage& p = pg();
    const fnl* f = p.regcur > 0 ? fnlAt(p.registry[0].level) : nullptr;
    if (!f) f = currentFnl();
    if (f && f->fnname) name.assign(strText(f->fnname), strLength(f->fnname));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Without a name of its own the level shows the function it runs.
    if (name.empty() && f && f->cfunp) {
        name.assign(strText(f->cfunp), strLength(f->cfunp));
        while (!name.empty() && name.back() == ' ') name.pop_back();
    }
    const int c = width - static_cast<int>(label.size()) - 21;
    const int timeAt = c + static_cast<int>(date.size()) + 1;
    const int labelAt = timeAt + static_cast<int>(time.size()) + 2;
    place(date, c);
    place(time, timeAt);
    place(label, labelAt);
    place(number, labelAt + static_cast<int>(label.size()) + 1);
    place(comp, 1);
    place(name, static_cast<int>(comp.size()) + 3);
}

int rptDefer(int format, int kind, int length, int column, const uint8_t* text) try {
    RptPage& p = pg();
    const int line = rptAbsLine();
    if (p.deferred.empty() || p.deferred.back().line != line) {
        RptDeferGroup g;
        g.line = line;
        g.ls = p.curls;
        g.level = p.curlevel;
        g.format = format;
        p.deferred.push_back(std::move(g));
    }
    RptDeferItem item;
    item.length = std::max(0, length);
    item.column = column;
    item.kind = kind;
    item.format = format;
    int result = 100;
    bool share = false;
    if (p.deferkey == -1) {
        p.deferkey = format;
    } else if (p.deferkey == 0 || p.deferkey == format) {
        if (p.deferkey == format) p.deferkey = 0;
        share = true;
    }
    if (share) {
        for (const RptDeferGroup& g : p.deferred) {
            if (g.ls != p.curls || g.level != p.curlevel) continue;
            for (const RptDeferItem& i : g.items)
                if (i.format == format && i.length == item.length &&
                    p.text.compare(i.text, i.length, reinterpret_cast<const char*>(text), item.length) == 0) {
                    item.text = i.text;
                    result = 0;
                    break;
                }
            if (result == 0) break;
        }
    }
    if (result != 0) {
        item.text = static_cast<int32_t>(p.text.size());
        p.text.append(reinterpret_cast<const char*>(text), item.length);  // the store grows as a text needs
    }
    p.deferred.back().items.push_back(item);
    return result;
} catch (const std::bad_alloc&) {
    return -1;
}

void rptDeferFlush(int line) {
    RptPage& p = pg();
    size_t first = 0;
    while (first < p.deferred.size() && p.deferred[first].line < line) ++first;
    // Every group of the page prints: a run that stopped at another LS or at a repeated format
    // would leave groups that the next page's flush drops unprinted.
    const int here = rptAbsLine();
    LineBuf& b = threadContext().lineBuf;
    for (size_t g = first; g < p.deferred.size(); ++g) {
        RptDeferGroup& group = p.deferred[g];
        // The group's line in the page image; a line already written is passed over.
        const int64_t saved = b.lbcur, at = b.lbcur - (here - group.line);
        if (at > b.lbcur || at < b.lbprint) continue;
        b.lbcur = at;
        for (RptDeferItem& item : group.items) {
            if (item.done) continue;
            item.done = 1;
            if (item.column >= 1 && item.column <= tLayout->pageWidth) {
                lbPut(reinterpret_cast<const uint8_t*>(p.text.data()) + item.text, item.length, item.kind,
                      item.length, item.column);
                p.printed = 1;
            }
        }
        b.lbcur = saved;
    }
    if (first == 0) return;
    p.deferred.erase(p.deferred.begin(), p.deferred.begin() + first);
    // Texts no item refers to any more are dropped, the others moved together.
    std::string kept;
    std::map<int32_t, int32_t> moved;
    for (RptDeferGroup& g : p.deferred)
        for (RptDeferItem& i : g.items) {
            auto [at, fresh] = moved.try_emplace(i.text, static_cast<int32_t>(kept.size()));
            if (fresh) kept.append(p.text, i.text, i.length);
            i.text = at->second;
        }
    p.text.swap(kept);
}

int rptAbsLine() {
    const RptPage& p = pg();
    return p.linesbefore + p.line - p.topline + 1;
}

void rptSetLs(int ls, int level) {
    pg().curls = static_cast<uint8_t>(ls);
    pg().curlevel = level;
}

void rptQueueOpen(int flags, int kind, int format) {
    textQueueFlushCounted();
    RptPage& p = pg();
    int slot;
    if (p.qcur < 0) {
        slot = 0;
    } else {
        const RptQueueEntry& cur = p.queue[p.qcur];
        slot = cur.state == 1 && p.qcur != p.qmark && !(flags & 4) ? p.qcur : p.qcur + 1;
    }
    if (slot >= static_cast<int>(p.queue.size())) {
        if (p.queue.size() == p.queue.capacity()) p.queue.reserve(p.queue.size() + kQueueGrowth);
        p.queue.resize(slot + 1);
    }
    RptQueueEntry& e = p.queue[slot];
    e = RptQueueEntry{};
    e.flags = static_cast<uint8_t>(flags);
    e.kind = static_cast<uint8_t>(kind);
    e.format = format;
    e.ls = p.curls;
    e.level = p.curlevel;
    e.state = 0;
    p.qcur = slot;
    p.queue.resize(slot + 1);  // the slots after the current one are free
    if (kind >= 10 && kind <= 14) p.deferkey = -1;
    if (flags && p.qmark < 0) {
        p.qmark = slot;
        if ((flags & 4) && slot > 0) {
            RptQueueEntry& before = p.queue[slot - 1];
            if (before.state != 3) {
                p.qmark = slot - 1;
                before.flags |= 4;
                if (before.state == 1) before.state = 2;
            }
        }
    }
}

void rptQueueClose(int flags) {
    RptPage& p = pg();
    if (p.qcur < 0) return;
    if (p.queue[p.qcur].state != 0 && p.qmark < 0) return;
    RptQueueEntry& cur = p.queue[p.qcur];
    cur.last = rptAbsLine();
    cur.state = (cur.flags & 2) ? 2 : 1;
    if (flags & 2) {
        if (cur.flags & 2) {
            cur.state = 1;
        } else if (p.qcur > 0) {
            p.queue.resize(p.qcur);
            --p.qcur;
            RptQueueEntry& before = p.queue[p.qcur];
            if (before.flags & 2) before.state = 1;
        }
    }
    for (int i = p.qcur; i > 0 && i != p.qmark && p.queue[i].state == 1 && (p.queue[i].flags & 4);) {
        --i;
        RptQueueEntry& e = p.queue[i];
        if ((e.flags & 4) && !(e.flags & 2) && e.state == 2) e.state = 1;
    }
    if (p.qmark == p.qcur && p.queue[p.qcur].state == 1) p.qmark = -1;
    rptQueueCompact();
}

int rptQueueFind(int ls, int level) {
    const RptPage& p = pg();
    for (int i = p.qcur; i >= 0; --i)
        if (p.queue[i].ls == ls && p.queue[i].level == level) return p.queue[i].first;
    return 0;
}

void rptQueueDone() {
    RptPage& p = pg();
    for (int i = 0; i <= p.qcur; ++i) {
        RptQueueEntry& e = p.queue[i];
        if ((e.state == 1 || e.state == 2) && e.last <= p.linesbefore) e.state = 3;
    }
}

void rptQueueCompact() {
    RptPage& p = pg();
    int drop = 0;
    while (drop < p.qcur && p.queue[drop].state == 3 && drop != p.qmark) ++drop;
    if (drop == 0) return;
    p.queue.erase(p.queue.begin(), p.queue.begin() + drop);
    p.qcur -= drop;
    if (p.qmark >= 0) p.qmark -= drop;
}
