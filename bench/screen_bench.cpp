// The screen update against ncurses: the same changes (a 10-cell field, 15 rows, every cell, a
// scroll) on 24 x 80 and 50 x 132 screens, each followed by one update (screenUpdate, or
// wnoutrefresh and doupdate). Both write to a file of their own; prints the time and bytes per
// update and their ratios (ours / ncurses). A further case paints a full-screen format with the
// heading and an LS of 40 fields on 24 x 80 (dpyfrm, dpflds, then the flush's refresh and update)
// against ncurses drawing and updating the same image, and prints screenUpdate's share of it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_bare.h"
#include "bench/bench_util.h"
#include "kernel/config/config.h"
#include <chrono>

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/format_display.h"
#include "kernel/srck/function/screen_test_fixture.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/traceutil/traceutil.h"

// The functions, not the macros of the same names.
#define NCURSES_NOMACROS
#include <curses.h>

namespace {

// The values travel as the first benchmark argument and index kChangeNames, so both lists must
// keep the same order; sizes() and main count through them as 0 to 3.
enum Change { kField = 0, kRows = 1, kFull = 2, kScroll = 3 };
const char* const kChangeNames[] = {"field10", "rows15", "full", "scroll"};

// The size under test. selectSize sets it together with gBase and the current ncurses screen, and
// both change functions read it.
int gRows = 24, gColumns = 80;
int gOurFd = -1;
FILE* gCursesOut = nullptr;
SCREEN* gScreens[2] = {};
TextWindow* gBase = nullptr;

// Text of its own for each seed: no row ever equals another row of another round (ncurses
// would take that for a scroll).
std::string textOf(int n, int seed) {
    std::string s;
    // The seed alone decides the text, so both sides draw identical characters when they pass the
    // same seed. Unsigned arithmetic wraps at 32 bits, which the generator relies on.
    uint32_t x = uint32_t(seed) * 2654435761u + 12345u;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes the upper 16 bits, because the low bits of a generator of this kind repeat after
        // short periods.
        s += char('A' + (x >> 16) % 26);
    }
    return s;
}

void setSlot(int slot, const std::string& bytes) {
    termSetSlot(slot, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
}

// The ANSI terminal of the tests, in the session's definition, sized rows x columns.
void defineTerminal(int rows, int columns) {
    TerminalDefinition& d = termDef();
    // Starts from an empty definition and empty slots, so nothing set for the previous size
    // survives into this one.
    d = TerminalDefinition{};
    termClearSlots();
    d.kind = 3;
    d.params[TP_METHOD] = 3;
    d.params[TP_ROWS] = uint8_t(rows);
    d.params[TP_COLUMNS] = uint8_t(columns);
    setSlot(TS_BELL, "\a");
    setSlot(TS_CLEAR, "\x1b[2J");
    setSlot(TS_CURSOR_PREFIX, "\x1b[");
    setSlot(TS_CURSOR_PARAMS, ";H");
    setSlot(TS_ATTR_NORMAL, "0");
    setSlot(TS_ATTR_02, "1;");
    setSlot(TS_COLOUR_START, "\x1b[");
    setSlot(TS_COLOUR_END, "m");
    for (int c = 0; c < 8; ++c) {
        // Colour 1, for example, gets "31" as foreground and "41" as background, the ANSI
        // parameters that go between the start and end slots set above.
        setSlot(TS_FOREGROUND + c, "3" + std::to_string(c));
        setSlot(TS_BACKGROUND + c, "4" + std::to_string(c));
    }
    uint8_t seq[64];
    // Computed last, once sizes and slots are filled in, for the bottom right cell, counted from
    // zero: 23, 79 on 24 x 80.
    d.moveCost = cursorSequence(rows - 1, columns - 1, seq);
}

// Makes one change in the base window and sends it out. cursesChange is its twin: positions,
// lengths and seeds must stay equal in both, or the ratios compare different work.
void ourChange(Change change, int round) {
    switch (change) {
        case kField: {
            const std::string t = textOf(10, round);
            winSetCursor(gBase, 5, 20);
            winPutString(gBase, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
            break;
        }
        case kRows:
        case kFull: {
            const int rows = change == kRows ? 15 : gRows;
            for (int r = 0; r < rows; ++r) {
                // The bottom row stops one cell short, 79 characters on 24 x 80, because ncurses
                // with scrollok on scrolls when the last cell of the screen is written. Seeds of
                // round * 1000 + r cannot meet between rounds, as r stays below 50.
                const std::string t = textOf(gColumns - (r == gRows - 1 ? 1 : 0), round * 1000 + r);
                winSetCursor(gBase, r, 0);
                winPutString(gBase, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
            }
            break;
        }
        case kScroll: {
            // Scrolling first empties the bottom row for the new text; an update that recognises
            // the scroll need not send the other rows again.
            winScroll(gBase, 1);
            const std::string t = textOf(gColumns - 1, round);
            winSetCursor(gBase, gRows - 1, 0);
            winPutString(gBase, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
            break;
        }
    }
    winRefresh(gBase);
    screenUpdate();
}

void cursesChange(Change change, int round) {
    switch (change) {
        case kField: mvaddnstr(5, 20, textOf(10, round).c_str(), 10); break;
        case kRows:
        case kFull: {
            const int rows = change == kRows ? 15 : gRows;
            for (int r = 0; r < rows; ++r)
                mvaddnstr(r, 0, textOf(gColumns - (r == gRows - 1 ? 1 : 0), round * 1000 + r).c_str(), gColumns);
            break;
        }
        case kScroll:
            // Works only on a window with scrollok set, which main does for each screen.
            scrl(1);
            mvaddnstr(gRows - 1, 0, textOf(gColumns - 1, round).c_str(), gColumns - 1);
            break;
    }
    // Copies stdscr into ncurses' virtual screen; doupdate then writes just the differences from
    // what the terminal shows. The pair stands against winRefresh and screenUpdate.
    wnoutrefresh(stdscr);
    doupdate();
}

// Index into gScreens, which main fills in the same order: 24 rows first, then 50.
int sizeIndex(int rows) { return rows == 24 ? 0 : 1; }

// Must run before anything is drawn: the terminal definition has to be in place when the windows
// are made for it. The update here sends what the new screens have pending, so callers that note
// their output position afterwards do not count it. set_term also switches stdscr to the screen of
// this size.
void selectSize(int rows, int columns) {
    gRows = rows;
    gColumns = columns;
    defineTerminal(rows, columns);
    gBase = winInitScreens();
    screenUpdate();
    set_term(gScreens[sizeIndex(rows)]);
}

std::map<std::string, double> gBytes;

// Gives names such as BM_Ours/3/50/132, the form the library gives its runs, so main can look up
// times and bytes with one suffix.
std::string keyOf(const char* name, const benchmark::State& state) {
    return std::string(name) + "/" + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1)) +
           "/" + std::to_string(state.range(2));
}

void BM_Ours(benchmark::State& state) {
    const Change change = Change(state.range(0));
    selectSize(int(state.range(1)), int(state.range(2)));
    // The file's size before and after the loop gives the bytes written, which are then divided by
    // the iterations. The library may call this function several times while it settles the
    // iteration count; the last call's figure stays in gBytes.
    const off_t start = lseek(gOurFd, 0, SEEK_END);
    int round = 0;
    for (auto _ : state) ourChange(change, ++round);
    const off_t end = lseek(gOurFd, 0, SEEK_END);
    gBytes[keyOf("BM_Ours", state)] = double(end - start) / double(state.iterations());
    state.counters["bytes"] = gBytes[keyOf("BM_Ours", state)];
}

void BM_Ncurses(benchmark::State& state) {
    const Change change = Change(state.range(0));
    selectSize(int(state.range(1)), int(state.range(2)));
    fflush(gCursesOut);
    const long start = ftell(gCursesOut);
    int round = 0;
    for (auto _ : state) cursesChange(change, ++round);
    fflush(gCursesOut);
    const long end = ftell(gCursesOut);
    gBytes[keyOf("BM_Ncurses", state)] = double(end - start) / double(state.iterations());
    state.counters["bytes"] = gBytes[keyOf("BM_Ncurses", state)];
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int change = 0; change < 4; ++change) {
        b->Args({change, 24, 80});
        b->Args({change, 50, 132});
    }
}

BENCHMARK(BM_Ours)->Apply(sizes);
BENCHMARK(BM_Ncurses)->Apply(sizes);

// ---- a painted screen: a format of 40 labels with the heading, and 40 fields ----------------
constexpr int kFields = 40;
// Two blocks of 20 rows, on rows 2 to 21. Item 25 lands on row 7 with its label at column 41 and
// its field at 50; "Label35:" fills 41 to 48, leaving one blank.
int rowOf(int i) { return 2 + i % 20; }
int labelColumn(int i) { return 1 + (i / 20) * 40; }
int fieldColumn(int i) { return labelColumn(i) + 9; }
std::string labelOf(int i) { return "Label" + std::to_string(10 + i) + ":"; }

// Takes over the thread's fnl and the control blocks for its lifetime, pointing them into its own
// buffers, so only one may exist at a time and it must not be copied.
struct PaintedScreen {
    std::vector<unsigned char> block = std::vector<unsigned char>(64 * 1024 + 16);
    std::vector<unsigned char> formats;
    kalvo::test::ScreenSpec spec{1, kFields};
    ZMStr* values[kFields] = {};
    ZMStrBuffer<16> name;

    PaintedScreen() {
        fnl& f = threadContext().pGS->fnl;
        // Rounds up to a 16-byte boundary; the 16 spare bytes in block leave a full 64 KB after it
        // wherever the vector starts.
        auto* base = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(block.data()) + 15) & ~uintptr_t(15));
        f.datap = reinterpret_cast<char*>(base);
        f.workbase = f.nextap = f.datap + 8192;
        auto* lsl = reinterpret_cast<LSL*>(base + 60 * 1024);
        memset(lsl, 0, sizeof *lsl);
        lsl->curls = 1;
        lsl->lastfld = kFields;
        f.lsl = lsl;
        f.sp = reinterpret_cast<char*>(lsl);
        ZMStrAssignSz(name.get(), "SCRBENCH");
        f.fnname = name.get();
        spec.fields(1, 1, kFields);
        for (int i = 0; i < kFields; ++i) {
            // The 40 slots of 64 bytes take offsets 1024 to 3583, below the work area at 8192 and
            // the LSL at 61440.
            unsigned char* slot = base + 1024 + 64 * i;
            memset(slot, 0, 64);
            slot[2] = 40;  // the value's capacity
            values[i] = reinterpret_cast<ZMStr*>(slot + 2);
            FldSpec& fs = spec.field(i + 1);
            fs.line = uint8_t(rowOf(i));
            fs.column = uint8_t(fieldColumn(i));
            fs.value1 = 12;
            // Position counted in two-byte units from datap: slot 3 starts at byte 1216 and is
            // stored as 608.
            fs.pos[0] = uint32_t((slot - base) / 2);
        }
        // The literal table of the labels and format 1: a line per row, a piece per label.
        size_t size = 4 * kFields;
        // The table is 40 four-byte offsets followed by the texts, each behind a two-byte length,
        // high byte first. With labels of 8 characters that is 160 + 40 * 10 = 560 bytes, and the
        // first two offsets are 160 and 170.
        for (int i = 0; i < kFields; ++i) size += 2 + labelOf(i).size();
        auto* flat = static_cast<unsigned char*>(baseAlloc(size));
        size_t at = 4 * kFields;
        for (int i = 0; i < kFields; ++i) {
            const std::string t = labelOf(i);
            const uint32_t offset = uint32_t(at);
            memcpy(flat + 4 * i, &offset, 4);
            flat[at] = 0, flat[at + 1] = uint8_t(t.size());
            memcpy(flat + at + 2, t.data(), t.size());
            at += 2 + t.size();
        }
        fnSetLiteralTable(flat);
        std::vector<FormatCB> items;
        for (int r = 0; r < 20; ++r) {
            for (int half = 0; half < 2; ++half) {
                // Goes row by row, left label then right, so the items are not in label order: the
                // second item is label 20, with value 21 and column 42. Literal numbers and
                // columns count from one here, while labelOf and labelColumn count from zero.
                const int i = half * 20 + r;
                FormatCB c{};
                c.kind = uint16_t(half == 0 ? rowOf(i) + 1 : 129);
                c.count = 2;
                c.column = uint8_t(labelColumn(i) + 1);
                c.value = i + 1;
                items.push_back(c);
            }
        }
        formats.assign(items.size() * sizeof(FormatCB) + kFormatEndBytes, 0);
        for (size_t i = 0; i < items.size(); ++i) {
            items[i].item = uint16_t(i + 1);
            memcpy(formats.data() + i * sizeof(FormatCB), &items[i], sizeof(FormatCB));
        }
        formats[items.size() * sizeof(FormatCB) + 2] = 255;
        // Only the address is handed over, so formats must not be resized after this.
        controlBlocks().formats = formats.data();
        controlBlocks().formatBytes = int32_t(formats.size());
        formatState().offsets = {0};
        formatState().writePos = int32_t(formats.size());
        fnlSetBit(f, SB_CLEAR_SCREEN, true);
    }
    // Clears the shared pointers before the member buffers are freed, so later code on this thread
    // does not meet addresses of a dead object.
    ~PaintedScreen() {
        fnSetLiteralTable(nullptr);
        controlBlocks().formats = nullptr;
        formatStateReset();
        fnl& f = threadContext().pGS->fnl;
        f.lsl = nullptr;
        f.fnname = nullptr;
        f.datap = f.workbase = f.nextap = f.sp = nullptr;
    }
    void setValues(int round) {
        for (int i = 0; i < kFields; ++i) {
            // BM_NcursesPainted uses the same seeds, so both paint the same values, and each round
            // changes all of them. Ten characters fit the capacity of 40.
            const std::string t = textOf(10, round * kFields + i);
            ZMStrAssignN(values[i], t.data(), int(t.size()));
        }
    }
};

double gUpdateShare = 0;

// Times the whole repaint and, within it, screenUpdate alone: 2 ms of a 10 ms round makes a share
// of 0.2. The size is selected before the PaintedScreen is built, and main prints the share left
// by the last run.
void BM_OursPainted(benchmark::State& state) {
    selectSize(24, 80);
    PaintedScreen screen;
    int round = 0;
    double updateSeconds = 0, total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        screen.setValues(++round);
        dpyfrm(1, 0);
        dpflds(1, kFields, 1);
        winRefresh(gBase);
        const auto beforeUpdate = std::chrono::steady_clock::now();
        screenUpdate();
        const auto end = std::chrono::steady_clock::now();
        updateSeconds += std::chrono::duration<double>(end - beforeUpdate).count();
        total += std::chrono::duration<double>(end - start).count();
    }
    gUpdateShare = total > 0 ? updateSeconds / total : 0;
    state.counters["update_share"] = gUpdateShare;
}

void BM_NcursesPainted(benchmark::State& state) {
    selectSize(24, 80);
    int round = 0;
    for (auto _ : state) {
        ++round;
        // Blanks only the image in memory, so every cell is drawn anew while doupdate still sends
        // just what differs from the previous round.
        erase();
        // Ends one cell short of the right edge: 8 characters from column 71 fill 71 to 78.
        mvaddnstr(0, 80 - 8 - 1, "SCRBENCH", 8);
        mvaddnstr(1, 1, "02/03/26", 8);
        mvaddnstr(1, 80 - 14 - 1, "001/DEMO/TTY01", 14);
        for (int i = 0; i < kFields; ++i) {
            mvaddstr(rowOf(i), labelColumn(i), labelOf(i).c_str());
            const std::string t = textOf(10, round * kFields + i);
            mvaddnstr(rowOf(i), fieldColumn(i), t.c_str(), 10);
            // Two blanks bring the 10 characters to 12 cells, the value1 given to each field in
            // PaintedScreen.
            addstr("  ");
        }
        wnoutrefresh(stdscr);
        doupdate();
    }
}

BENCHMARK(BM_OursPainted);
BENCHMARK(BM_NcursesPainted);


}  // namespace

int main(int argc, char** argv) {
    const std::string base = kalvo::bench::startBareSession("screen");
    gOurFd = open((base + "/ours.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Sends our side's output to its own file, the one BM_Ours measures through gOurFd.
    threadContext().pGS->terminal.terminalHandle = int16_t(gOurFd);
    systcnv(7, 0);
    gCursesOut = fopen((base + "/ncurses.out").c_str(), "w");
    FILE* in = fopen("/dev/null", "r");
    // ncurses with the same size, through the environment it reads at newterm.
    use_env(TRUE);
    const int sizesRc[2][2] = {{24, 80}, {50, 132}};
    for (int i = 0; i < 2; ++i) {
        setenv("LINES", std::to_string(sizesRc[i][0]).c_str(), 1);
        setenv("COLUMNS", std::to_string(sizesRc[i][1]).c_str(), 1);
        gScreens[i] = newterm("xterm", gCursesOut, in);
        if (!gScreens[i]) {
            fprintf(stderr, "bench_screen: ncurses has no xterm entry\n");
            return 1;
        }
        // newterm has just made this screen current, so stdscr is its own window and both settings
        // are needed per screen. idlok lets ncurses use the terminal's line insertion and deletion
        // instead of redrawing scrolled rows.
        scrollok(stdscr, TRUE);
        idlok(stdscr, TRUE);
    }
    benchmark::Initialize(&argc, argv);
    kalvo::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nscreenUpdate / doupdate (time, bytes):\n");
    for (int change = 0; change < 4; ++change) {
        for (const auto& size : {std::string("24/80"), std::string("50/132")}) {
            const std::string suffix = "/" + std::to_string(change) + "/" + size;
            // A case left out by a benchmark filter has no entry and reads as 0; the checks below
            // then print a ratio of 0.00 instead of dividing by zero. Below 1 means ours needs
            // less.
            const double t = reporter.times["BM_Ours" + suffix], ct = reporter.times["BM_Ncurses" + suffix];
            const double b = gBytes["BM_Ours" + suffix], cb = gBytes["BM_Ncurses" + suffix];
            printf("  %-8s %-7s time %.2f   bytes %.2f (%.0f / %.0f)\n", kChangeNames[change], size.c_str(),
                   ct > 0 ? t / ct : 0.0, cb > 0 ? b / cb : 0.0, b, cb);
        }
    }
    const double painted = reporter.times["BM_OursPainted"], cursesPainted = reporter.times["BM_NcursesPainted"];
    printf("  painted  24/80   time %.2f   (dpyfrm, dpflds and the flush / ncurses drawing and updating; "
           "screenUpdate's share %.2f)\n",
           cursesPainted > 0 ? painted / cursesPainted : 0.0, gUpdateShare);
    for (SCREEN* s : gScreens) {
        // endwin acts on the current screen, so each is selected first. It may still write to the
        // terminal, which is why gCursesOut is closed only after this loop.
        set_term(s);
        endwin();
        delscreen(s);
    }
    winFreeAll();
    close(gOurFd);
    fclose(gCursesOut);
    fclose(in);
    // With an error code, remove_all reports failure here instead of throwing, and the exit status
    // passes it on.
    std::error_code removed;
    std::filesystem::remove_all(base, removed);
    return removed ? 1 : 0;
}
