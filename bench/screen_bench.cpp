// The screen update against ncurses: the same changes (a 10-cell field, 15 rows, every cell, a
// scroll) on 24 x 80 and 50 x 132 screens, each followed by one update (screenUpdate, or
// wnoutrefresh and doupdate). Both write to a file of their own; prints the time and bytes per
// update and their ratios (ours / ncurses).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "kernel/config/config.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/terminal/term_def.h"
#include "kernel/srck/terminal/text_window.h"
#include "kernel/traceutil/traceutil.h"

// The functions, not the macros of the same names.
#define NCURSES_NOMACROS
#include <curses.h>

namespace {

enum Change { kField = 0, kRows = 1, kFull = 2, kScroll = 3 };
const char* const kChangeNames[] = {"field10", "rows15", "full", "scroll"};

int gRows = 24, gColumns = 80;
int gOurFd = -1;
FILE* gCursesOut = nullptr;
SCREEN* gScreens[2] = {};
TextWindow* gBase = nullptr;

// Text of its own for each seed: no row ever equals another row of another round (ncurses
// would take that for a scroll).
std::string textOf(int n, int seed) {
    std::string s;
    uint32_t x = uint32_t(seed) * 2654435761u + 12345u;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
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
        setSlot(TS_FOREGROUND + c, "3" + std::to_string(c));
        setSlot(TS_BACKGROUND + c, "4" + std::to_string(c));
    }
    uint8_t seq[64];
    d.moveCost = cursorSequence(rows - 1, columns - 1, seq);
}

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
                const std::string t = textOf(gColumns - (r == gRows - 1 ? 1 : 0), round * 1000 + r);
                winSetCursor(gBase, r, 0);
                winPutString(gBase, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
            }
            break;
        }
        case kScroll: {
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
            scrl(1);
            mvaddnstr(gRows - 1, 0, textOf(gColumns - 1, round).c_str(), gColumns - 1);
            break;
    }
    wnoutrefresh(stdscr);
    doupdate();
}

int sizeIndex(int rows) { return rows == 24 ? 0 : 1; }

void selectSize(int rows, int columns) {
    gRows = rows;
    gColumns = columns;
    defineTerminal(rows, columns);
    gBase = winInitScreens();
    screenUpdate();
    set_term(gScreens[sizeIndex(rows)]);
}

std::map<std::string, double> gBytes;

std::string keyOf(const char* name, const benchmark::State& state) {
    return std::string(name) + "/" + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1)) +
           "/" + std::to_string(state.range(2));
}

void BM_Ours(benchmark::State& state) {
    const Change change = Change(state.range(0));
    selectSize(int(state.range(1)), int(state.range(2)));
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


}  // namespace

int main(int argc, char** argv) {
    char dirTemplate[] = "/tmp/kalvo-bench-screen-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) return 1;
    const std::string base = dir;
    if (FILE* f = fopen((base + "/kalvo.properties").c_str(), "w")) fclose(f);
    loadConfig((base + "/kalvo.properties").c_str());
    TrThreadInit();
    TrReset();
    TrConfig(0);
    initGlobalStructure();
    gOurFd = open((base + "/ours.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
            const double t = reporter.times["BM_Ours" + suffix], ct = reporter.times["BM_Ncurses" + suffix];
            const double b = gBytes["BM_Ours" + suffix], cb = gBytes["BM_Ncurses" + suffix];
            printf("  %-8s %-7s time %.2f   bytes %.2f (%.0f / %.0f)\n", kChangeNames[change], size.c_str(),
                   ct > 0 ? t / ct : 0.0, cb > 0 ? b / cb : 0.0, b, cb);
        }
    }
    for (SCREEN* s : gScreens) {
        set_term(s);
        endwin();
        delscreen(s);
    }
    winFreeAll();
    close(gOurFd);
    fclose(gCursesOut);
    fclose(in);
    std::string cleanup = "rm -rf " + base;
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
