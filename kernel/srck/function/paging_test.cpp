// The paging area over a real ISAM file of numbered records (an order's lines: the order number,
// then a two-digit line number), in a function generated from repository records; reads counted
// by a wrapper on the session's read hook. Renumbering is checked against a model list of the
// record images.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/zmstr.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/function/ls_clear.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/function/repo_test_util.h"
#include "kernel/srck/function/screen_levels.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/function_keys.h"
#include "tests/support/crtin_script.h"
#include "tests/support/load_session.h"

namespace kalvo::test {
namespace {

using namespace zmlayout;

// LINES: key $ORDNO (4) and #LINENO (two digits), then the line's text.
std::string description(int width) {
    const std::string w = std::to_string(width);
    return R"(
record FILEHDR LINES
  5 = )" + std::to_string(4 + width) + R"(
  6 = LINES
record FILEDEF LINES/001
  1 = AK
  2 = $ORDNO
  3 = 4
  5 = ALPHA
record FILEDEF LINES/002
  1 = NK
  2 = "#LINENO"
  3 = )" + w + R"(
  5 = NUMBER
  6 = 9()" + w + R"()
record FILEDEF LINES/003
  1 = A
  2 = $TEXT
  3 = 20
  5 = ALPHA
isam LINES key )" + std::to_string(4 + width) + R"( record 60
record FUNCTDEF LINEPAGE
  1 = R
  10 = 0
record LSDEF LINEPAGE/01
  9 = 1
  10 = 3
record FILESPEC LINEPAGE/01/01
  1 = LINES
  2 = C
record FLDSPEC LINEPAGE/001
  1 = $ORDNO
  11 = 1
  12 = 1
  13 = 4
record FLDSPEC LINEPAGE/002
  1 = "#LINENO"
  2 = )" + w + R"(
  11 = 1
  12 = 6
  13 = )" + w + R"(
record FLDSPEC LINEPAGE/003
  1 = $TEXT
  11 = 1
  12 = 10
  13 = 20
)";
}

thread_local int tReads = 0;
thread_local int (*tPlainRead)(rcb*, void*, int, void*, int, int, int) = nullptr;
int countingRead(rcb* r, void* buffer, int capacity, void* key, int mode, int lock, int options) {
    ++tReads;
    return tPlainRead ? tPlainRead(r, buffer, capacity, key, mode, lock, options)
                      : sysfrd(r, buffer, capacity, key, mode, lock, options);
}

unsigned char* fieldValue(int n) {
    const FldSpec* f = fieldSpec(n);
    return reinterpret_cast<unsigned char*>(currentFnl()->datap) + 2 * size_t(f->pos[0]) + kSlotString;
}
void setText(int n, const std::string& text) {
    ZMStrAssignN(reinterpret_cast<ZMStr*>(fieldValue(n)), text.data(), int(text.size()));
}
std::string text(int n) {
    const ZMStr* s = reinterpret_cast<const ZMStr*>(fieldValue(n));
    return std::string(strText(s), size_t(strLength(s)));
}

class Paging : public SessionTest {
protected:
    // Runs `body` with LINEPAGE loaded, `lines` lines of order "A001" written ("line <n>"), and
    // an LS level over LS 1 with the key width `width`.
    void run(int width, int lines, const std::function<void(LSL&)>& body, const std::string& more = "") {
        buildOverSampleTerminals(description(width) + more, zanpath);
        const std::string props = "kalvo.virtualMachine.database.default.zandata=" + zanpath +
                                  "\nkalvo.virtualMachine.vm.public.terminal.type=VT220\n";
        const SessionEnd end = runSession(props, [&] {
            ASSERT_EQ(prepareSessionData(0, "DEMO", "001", true), 0);
            ASSERT_EQ(openLoadLevels(), 0);
            ASSERT_EQ(loadAsLink("LINEPAGE"), 0);
            fnl& f = *currentFnl();
            FCB* file = fcbAt(1);
            ASSERT_TRUE(file);
            file->lsmode[0] = 4;
            for (int i = 1; i <= lines; ++i) write(i, "line " + std::to_string(i));
            alignas(16) unsigned char lslBytes[sizeof(LSL)] = {};
            LSL* l = reinterpret_cast<LSL*>(lslBytes);
            l->curls = 1;
            l->keywid = uint8_t(width), l->keyrest = 4;
            l->pagmax = int16_t(pagLimit(width));
            void* saved = f.lsl;
            f.lsl = l;
            FileLayerState& s = fileLayer();
            tPlainRead = s.hooks.read;
            s.hooks.read = countingRead;
            body(*l);
            s.hooks.read = tPlainRead;
            f.lsl = saved;
        });
        EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
    }
    static void select() {
        fnl& f = *currentFnl();
        f.curfil = 1;
        setfcb();
    }
    static void write(int n, const std::string& line) {
        select();
        setText(1, "A001");
        itoN(n, reinterpret_cast<ZMNum*>(fieldValue(2)));
        setText(3, line);
        dioMakeKey();
        fileLayer().dio.wrtflag = true;
        ASSERT_GE(dioWrite(), 0) << n;
        fileLayer().dio.wrtflag = false;
    }
    // The file's lines in key order: number -> text.
    static std::map<int, std::string> contents() {
        std::map<int, std::string> out;
        select();
        setText(1, "A001");
        itoN(0, reinterpret_cast<ZMNum*>(fieldValue(2)));
        dioMakeKey();
        for (int rc = dioReadStart(1); rc >= 0; rc = dioReadNext(1)) {
            if (text(1) != "A001") break;
            out[Ntoi(reinterpret_cast<ZMNum*>(fieldValue(2)))] = text(3);
        }
        return out;
    }
    static std::map<int, std::string> model(const std::vector<std::string>& lines) {
        std::map<int, std::string> out;
        for (size_t i = 0; i < lines.size(); ++i) out[int(i) + 1] = lines[i];
        return out;
    }
    static std::vector<std::string> numbered(int count) {
        std::vector<std::string> out;
        for (int i = 1; i <= count; ++i) out.push_back("line " + std::to_string(i));
        return out;
    }
};

TEST(PagingGeometry, CellsAcrossAndAreaPositions) {
    struct Across {
        int width, step, window, screen, across;
    } const across[] = {{80, 26, 0, 80, 3}, {80, 0, 0, 80, 1}, {80, 0, 40, 80, 2}, {20, 26, 0, 80, 1}, {79, 26, 0, 80, 3}};
    for (const Across& c : across)
        EXPECT_EQ(pagAcrossFor(c.width, c.step, c.window, c.screen), c.across) << c.width << " " << c.step;
    struct Position {
        int byte, extent, position;
    } const positions[] = {{250, 60, 54}, {0, 60, 60}, {60, 60, 60}, {12, 60, 12}, {255, 24, 23}};
    for (const Position& c : positions) EXPECT_EQ(pagAreaPosition(c.byte, c.extent), c.position) << c.byte;
    struct Limit {
        int width, limit;
    } const limits[] = {{0, 0}, {1, 9}, {2, 99}, {4, 9999}, {5, 65534}, {7, 65534}};
    for (const Limit& c : limits) EXPECT_EQ(pagLimit(c.width), c.limit) << c.width;
}

TEST_F(Paging, ACellIsPlacedByColumnsOfCellsThenRows) {
    run(2, 0, [](LSL& l) {
        l.recdown = 4, l.recwidth = 26, l.recrows = 2;
        struct Case {
            int cell, column, row;
        } const cases[] = {{0, 1, 3}, {3, 1, 9}, {4, 27, 3}, {5, 27, 5}, {11, 53, 9}};
        for (const Case& c : cases) {
            pagCell(c.cell, 1, 3);
            EXPECT_EQ(l.rowoff & 0xFF, c.column) << c.cell;
            EXPECT_EQ(l.rowoff >> 8, c.row) << c.cell;
        }
        l.pnrcd = 12;
        EXPECT_EQ(pagCells(l.pnrcd), 12);
    });
}

TEST_F(Paging, TheLastRecordIsFoundByABinarySearch) {
    struct Case {
        int width, lines, reads;
    } const cases[] = {{2, 37, 7}, {2, 0, 1}, {2, 1, 8}, {2, 99, 8}, {1, 9, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.lines));
        run(c.width, c.lines, [&](LSL& l) {
            select();
            tReads = 0;
            EXPECT_EQ(pagSearch(0, c.width), c.lines == 0 ? 0 : c.lines) << "without record 1 the search finds none";
            tReads = 0;
            fnlSetBit(*currentFnl(), 316, false);
            pagFindLast();
            EXPECT_EQ(l.pagcnt, c.lines);
            EXPECT_EQ(fcbAt(1)->pagcount, c.lines);
            EXPECT_TRUE(fnlBit(*currentFnl(), 316));
            EXPECT_LE(tReads, c.reads);
        });
    }
}

TEST_F(Paging, InsertingAndDeletingRenumberWithoutLoss) {
    run(2, 37, [&](LSL& l) {
        select();
        fnlSetBit(*currentFnl(), 316, false);
        pagFindLast();
        ASSERT_EQ(l.pagcnt, 37);
        std::vector<std::string> lines = numbered(37);
        // Insert at 10: the old 10 to 37 move to 11 to 38, the new line takes 10.
        l.inspos = 10, l.shiftcnt = 1;
        pagShiftUp();
        EXPECT_EQ(l.pagcnt, 38);
        write(10, "inserted");
        lines.insert(lines.begin() + 9, "inserted");
        EXPECT_EQ(contents(), model(lines));
        // Delete three at 10: the old 13 comes to 10, the list ends at 35.
        for (int n = 10; n < 13; ++n) {
            l.pagrec = n;
            pagGet();
            ASSERT_TRUE(fnlBit(*currentFnl(), 258)) << n;
            ASSERT_GE(dioDelete(0), 0);
        }
        l.shiftfrom = 10, l.shiftcnt = 3;
        pagShiftDown();
        lines.erase(lines.begin() + 9, lines.begin() + 12);
        EXPECT_EQ(l.pagcnt, 35);
        EXPECT_EQ(contents(), model(lines));
        EXPECT_EQ(contents().at(10), "line 12") << "the old 13 (line 12 before the insert)";
        // A delete past the end: the list is cut after the record before it.
        l.shiftfrom = 33;
        pagShiftEnd();
        lines.resize(32);
        EXPECT_EQ(l.pagcnt, 32);
        EXPECT_EQ(contents(), model(lines));
    });
}

TEST_F(Paging, AGapBeyondTheKeysRangeIsError111AndCut) {
    run(1, 8, [&](LSL& l) {
        select();
        fnlSetBit(*currentFnl(), 316, false);
        pagFindLast();
        l.inspos = 3, l.shiftcnt = 2;
        pagShiftUp();
        EXPECT_EQ(ERRLastError().number, 111);
        EXPECT_EQ(l.pagcnt, 9);
        std::vector<std::string> lines = numbered(8);
        lines.insert(lines.begin() + 2, "line 3");
        EXPECT_EQ(contents(), model(lines)) << "one record moved up, none lost";
        l.pagrec = 65535;
        pagGet();
        EXPECT_FALSE(fnlBit(*currentFnl(), 258));
    });
}

// The record-number prompt over 37 records, a page ending at 10.
TEST_F(Paging, TheRecordNumberPromptSelectsARecordOfTheList) {
    struct Case {
        const char* name;
        int dmode;
        std::vector<ScriptedVisit> visits;
        int result, pagrec, reccnt;
        bool crtbit3;
    };
    const std::vector<Case> cases = {
        {"a record of the list", 0, {{"5", 0, 0, {}}}, 0, 5, 0, false},
        {"beyond the last selects the last", 0, {{"50", 0, 0, {}}}, 0, 37, 0, true},
        {"an emptied answer is the record after the page", 0, {{"", kCrtCleared, 0, {}}}, 0, 11, 0, false},
        {"below 1 asks again", 0, {{"0", 0, 0, {}}, {"x", 0, 0, {}}, {"7", 0, 0, {}}}, 0, 7, 0, false},
        {"CANCEL", 0, {{"", kCrtCancel, 0, {}}}, 1, 0, 0, false},
        {"delete mode asks the count", 2, {{"10", 0, 0, {}}, {"3", 0, 0, {}}}, 0, 10, 3, false},
        {"an empty count is one", 2, {{"12", 0, 0, {}}, {"", 0, 0, {}}}, 0, 12, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(2, 37, [&](LSL& l) {
            l.spseq = 1, l.spend = 10, l.dmode = uint8_t(c.dmode);
            select();
            fnlSetBit(*currentFnl(), 316, false);
            CrtinScript script(c.visits);
            ZMStrBuffer<20> prompt;
            ZMStrAssignN(prompt.get(), "RECORD", 6);
            EXPECT_EQ(pagSeqPrompt(*prompt.get(), 1), c.result);
            EXPECT_EQ(script.overrun(), 0);
            if (c.result == 0) {
                EXPECT_EQ(l.pagrec, c.pagrec);
            }
            EXPECT_EQ(l.reccnt, c.reccnt);
            EXPECT_EQ(fnlBit(*currentFnl(), 283), c.crtbit3);
            if (c.crtbit3) {
                EXPECT_EQ(l.pagcnt, 37);
            }
        });
    }
}

// The delete confirmation: "N" deletes nothing and stacks the mode key 23, an answer that is
// neither character asks again, "Y" deletes; an LS without the confirmation bits asks nothing.
TEST_F(Paging, TheDeleteConfirmationAsksUntilAnAnswerCharacter) {
    struct Case {
        const char* name;
        uint16_t flags;
        std::vector<std::string> answers;
        bool confirmed;
        int stacked;  // the key on the stack, 0 none
    } const cases[] = {
        {"no", 0x6, {"N"}, false, 23},
        {"neither, then no", 0x6, {"X", "n"}, false, 23},
        {"yes", 0x6, {"X", "Y"}, true, 0},
        {"no question", 0x2, {}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(2, 0, [&](LSL&) {
            lsControlBlock(1)->object.flagWord = c.flags;
            std::vector<ScriptedVisit> visits;
            for (const std::string& a : c.answers) visits.push_back({a, 0, 0, {}});
            CrtinScript script(visits);
            fnkStackClear();
            EXPECT_EQ(pagDeleteConfirmed(), c.confirmed);
            EXPECT_EQ(script.overrun(), 0);
            EXPECT_EQ(script.fields().size(), c.answers.size());
            uint8_t id = 0;
            fnkStackPop(&id);
            EXPECT_EQ(id, c.stacked);
        });
    }
}

TEST_F(Paging, AGotoRecordOnThePageBecomesTheCurrentRecordAndTheInputEnds) {
    run(2, 0, [](LSL& l) {
        l.spseq = 11, l.spend = 20, l.pagrec = 11;
        struct Case {
            int gotoRecord, pagrec, left;
        } const cases[] = {{15, 15, 0}, {0, 15, 0}, {21, 15, 21}, {10, 15, 10}, {11, 11, 0}, {20, 20, 0}};
        for (const Case& c : cases) {
            int g = c.gotoRecord;
            pagGoto(g);
            EXPECT_EQ(l.pagrec, c.pagrec) << c.gotoRecord;
            EXPECT_EQ(g, c.left) << c.gotoRecord;
        }
        fnl& f = *currentFnl();
        fnlSetBit(f, 184, true), fnlSetBit(f, 330, true), fnlSetBit(f, 328, false);
        EXPECT_EQ(pagPending(3), 1);
        EXPECT_EQ(pagPending(0), 0);
        pagCancel();
        EXPECT_EQ(pagPending(3), 0);
        EXPECT_FALSE(fnlBit(f, 184));
        EXPECT_FALSE(fnlBit(f, 330));
        EXPECT_TRUE(fnlBit(f, 328));
    });
}


// What a screen pass writes: the current record, its name field (3) set to `name`.
void writeName(const std::string& name) {
    setText(3, name);
    dioMakeKey();
    fileLayer().dio.wrtflag = true;
    dioWrite();
    fileLayer().dio.wrtflag = false;
}

// Puts `pass` in the screen pass's input step for as long as it lives; the table the pass had
// comes back after.
class InputPass {
public:
    explicit InputPass(void (*pass)()) : before_(setLsClearSeams(LsClearSeams{})) {
        LsClearSeams seams = before_;
        seams.inputPass = pass;
        setLsClearSeams(seams);
    }
    ~InputPass() { setLsClearSeams(before_); }

private:
    LsClearSeams before_;
};

// The paging area of LS 1 laid out by its specification's bytes: rows `firstRow` to `lastRow`,
// columns `firstColumn` to `lastColumn`, the column step and the rows per record.
void layArea(int firstRow, int lastRow, int firstColumn, int lastColumn, int step, int rowsExpanded,
             int rowsContracted) {
    Lscb* cb = lsControlBlock(1);
    cb->flags[0] |= 0x40;
    fnlSetBit(*currentFnl(), 358, true);  // the level mirrors the LS's flags
    cb->layout[kPagFirstRow] = uint8_t(firstRow), cb->layout[kPagLastRow] = uint8_t(lastRow);
    cb->layout[kPagFirstColumn] = uint8_t(firstColumn), cb->layout[kPagLastColumn] = uint8_t(lastColumn);
    cb->layout[kPagColumnStep] = uint8_t(step);
    cb->layout[kPagRowsExpanded] = uint8_t(rowsExpanded), cb->layout[kPagRowsContracted] = uint8_t(rowsContracted);
}

TEST_F(Paging, TheGeometryComesFromTheSpecification) {
    struct Case {
        const char* name;
        int firstRow, lastRow, firstColumn, lastColumn, step, rowsExpanded, rowsContracted;
        bool window;
        int across, downContracted, downExpanded, width, depth;
    } const cases[] = {
        {"80 wide, step 26: 3 across", 2, 12, 0, 0, 26, 2, 1, false, 3, 10, 5, 80, 10},
        {"step 0 without a window: 1", 2, 12, 0, 0, 0, 1, 1, false, 1, 10, 10, 80, 10},
        {"last column 250 of a 60-column window is 54", 0, 0, 0, 250, 0, 3, 0, true, 1, 6, 6, 54, 20},
        {"rows counted from the bottom", 4, 254, 1, 80, 13, 4, 2, false, 6, 9, 4, 79, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(2, 0, [&](LSL& l) {
            Lscb* cb = lsControlBlock(1);
            cb->window = c.window ? 1 : 0;
            if (c.window) cb->wsx = 5, cb->wex = 65, cb->wsy = 2, cb->wey = 22;
            layArea(c.firstRow, c.lastRow, c.firstColumn, c.lastColumn, c.step, c.rowsExpanded, c.rowsContracted);
            const PagingGeometry g = pagGeometry(1);
            EXPECT_EQ(g.across, c.across);
            EXPECT_EQ(g.downContracted, c.downContracted);
            EXPECT_EQ(g.downExpanded, c.downExpanded);
            EXPECT_EQ(g.width, c.width);
            EXPECT_EQ(g.depth, c.depth);
            pagExpand(0, 0);
            EXPECT_EQ(l.recacross, c.across);
            EXPECT_EQ(l.recdown, c.downContracted);
            EXPECT_EQ(l.pnrcd, c.across * c.downContracted);
            EXPECT_FALSE(fnlBit(*currentFnl(), 370));
            pagExpand(1, 1);
            EXPECT_EQ(l.recdown, c.downExpanded);
            EXPECT_EQ(l.recrows, std::max(1, c.rowsExpanded));
            EXPECT_EQ(l.lastfld, 3);
            EXPECT_TRUE(fnlBit(*currentFnl(), 370));
            EXPECT_EQ(l.pagnew, 1);
        });
    }
    // With recdown 4 and recwidth 26, cell 5 is in the second column and second row of cells.
    run(2, 0, [](LSL& l) {
        layArea(0, 8, 0, 80, 26, 2, 2);
        pagExpand(0, 0);
        ASSERT_EQ(l.recdown, 4);
        ASSERT_EQ(l.recwidth, 26);
        pagCell(5, 0, 0);
        EXPECT_EQ(l.rowoff & 0xFF, 26);
        EXPECT_EQ(l.rowoff >> 8, 2);
    });
}

thread_local std::vector<std::string>* tHints = nullptr;
bool guiOn() { return true; }
void recordHint(int hint, const char*, int number) {
    if (tHints) tHints->push_back(std::to_string(hint) + " " + std::to_string(number));
}

// A GUI client's paging area: cleared as a whole (the LS's data, the field visit closed) when
// asked, else each field of each cell is sent empty with the error bit kept.
TEST_F(Paging, AGuiClientsPagingAreaIsClearedThroughItsHints) {
    run(2, 0, [](LSL& l) {
        layArea(2, 6, 0, 0, 0, 1, 1);
        pagExpand(0, 0);
        ASSERT_EQ(l.pnrcd, 4);
        fnl& f = *currentFnl();
        std::vector<std::string> hints;
        tHints = &hints;
        const BaseNeighbours saved = baseNeighbours();
        BaseNeighbours t = saved;
        t.guiModeOn = guiOn;
        t.guiHints = recordHint;
        setBaseNeighbours(t);
        struct Case {
            int clearGui;
            bool error;
            std::vector<std::string> hints;
            int fieldData;  // empty field data sent
            bool visitClosed;
        } const cases[] = {
            {1, false, {std::to_string(GH_FLUSH) + " 0", "74 1"}, 0, true},
            {0, false, {}, 4 * 3, false},
            {0, true, {}, 4 * 3, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.clearGui);
            hints.clear();
            fnClearSeamCalls();
            fnlSetBit(f, 313, false);
            fnlSetBit(f, 96, c.error);
            l.pagrec = 3;
            ClearPagingScreen(c.clearGui);
            EXPECT_EQ(hints, c.hints);
            int empty = 0;
            bool closed = false;
            const std::vector<std::string> calls = fnSeamCalls();
            for (const std::string& call : calls) {
                empty += call.rfind("guiFldData ", 0) == 0 && call.find(" 0 ") != std::string::npos;
                closed = closed || call == "guiFldVisit -1 0 1";
            }
            EXPECT_EQ(empty, c.fieldData);
            EXPECT_EQ(closed, c.visitClosed);
            if (c.fieldData) { EXPECT_NE(std::count(calls.begin(), calls.end(), "guiFldData 3 0 3"), 0); }
            EXPECT_EQ(fnlBit(f, 96), c.error) << "the error bit kept";
            EXPECT_FALSE(fnlBit(f, 97));
            EXPECT_FALSE(fnlBit(f, 197)) << "the cleared mark goes with the flush";
            EXPECT_EQ(l.pagrec, 3);
        }
        fnlSetBit(f, 96, false);
        setBaseNeighbours(saved);
        tHints = nullptr;
    });
}

thread_local int tClientKind = 0;
bool clientKind(int kind) { return kind == tClientKind; }

// GUI clients of kinds 3 and 5 at feature level A0: the area takes a larger explicit depth, a
// kind-5 client shows every field in the expanded rows with a record per row, and the LS's
// records-per-page value bounds the page of both. Any other session keeps the computed layout.
TEST_F(Paging, GuiClientsOfKinds3And5LayThePageOutByTheirOwnRules) {
    struct Case {
        const char* what;
        int kind, explicitDepth, recordCount;
        int recdown, pnrcd, lastfld, perPage;
    } const cases[] = {
        {"a terminal", 0, 8, 0, 2, 2, 2, 2},
        {"kind 3: the explicit depth", 3, 8, 0, 4, 4, 2, 2},
        {"kind 3: its records per page", 3, 0, 1, 2, 2, 2, 1},
        {"kind 5: a record per row", 5, 0, 0, 4, 4, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(2, 12, [&](LSL& l) {
            tClientKind = c.kind;
            FieldGuiLinks& links = fieldGuiLinks();
            const FieldGuiLinks saved = links;
            links.clientKindA0 = clientKind;
            Lscb* cb = lsControlBlock(1);
            cb->layout[kPagLastContracted] = 2;
            layArea(2, 6, 0, 0, 0, 2, 2);
            cb->object.pagingMaxHeight = c.explicitDepth;
            cb->object.recordCount = int16_t(c.recordCount);
            EXPECT_EQ(pagAreaDepth(cb, 4), std::max(4, c.explicitDepth));
            pagExpand(0, 0);
            EXPECT_EQ(l.recdown, c.recdown);
            EXPECT_EQ(l.pnrcd, c.pnrcd);
            EXPECT_EQ(l.lastfld, c.lastfld);
            if (c.kind == 5) { EXPECT_EQ(cb->object.recordCount, c.pnrcd); }
            EXPECT_EQ(pagPerPage(), c.perPage);
            // The page of the terminal and of kind 3 with its records per page.
            select();
            l.pagrec = 1, l.spseq = 1, l.pagnew = 1;
            fnlSetBit(*currentFnl(), 315, true);
            pagScroll(l.pnrcd);
            EXPECT_EQ(l.spend, std::min(c.perPage, c.pnrcd));
            links = saved;
            tClientKind = 0;
        });
    }
    EXPECT_EQ(guiDimension(4, 0, 9, true), 9) << "the client's default when asked for";
    EXPECT_EQ(guiDimension(4, 0, 9, false), 4);
    EXPECT_EQ(guiDimension(4, 0, 0, true), 4);
    EXPECT_EQ(guiDimension(4, 3, 9, true), 4) << "an explicit value never shrinks the computed one";
}

// The LS window's size is last - first + 1, held against MAXWIDTH and MAXHEIGHT; the client's
// default (none known to the server) leaves it as it is even when the LS's option asks for it.
TEST_F(Paging, TheLsWindowsSizeHoldsAgainstItsExplicitMaximum) {
    struct Case {
        const char* what;
        int maxWidth, maxHeight;
        bool widthOption, depthOption;
        int width, depth;
    } const cases[] = {
        {"the window's own size", 0, 0, false, false, 30, 8},
        {"a larger explicit size", 45, 12, false, false, 45, 12},
        {"a smaller explicit size never shrinks it", 10, 3, false, false, 30, 8},
        {"the client's default asked for but unknown", 0, 0, true, true, 30, 8},
        {"one explicit, the other its own", 0, 20, true, false, 30, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(2, 0, [&](LSL&) {
            Lscb* cb = lsControlBlock(1);
            cb->wsx = 5, cb->wex = 34, cb->wsy = 2, cb->wey = 9;
            cb->object.maxWidth = c.maxWidth;
            cb->object.maxHeight = c.maxHeight;
            fnlSetBit(*currentFnl(), sbLsOption(1, 5), c.widthOption);
            fnlSetBit(*currentFnl(), sbLsOption(1, 6), c.depthOption);
            EXPECT_EQ(lsWidth(cb), c.width);
            EXPECT_EQ(lsDepth(cb), c.depth);
        });
    }
}

// NOTES, the LS's second file: key $ORDNO (4) and #NOTENO (three digits), then the note.
const char* const kNotesFile = R"(
record FILEHDR NOTES
  5 = 7
  6 = NOTES
record FILEDEF NOTES/001
  1 = AK
  2 = $ORDNO
  3 = 4
  5 = ALPHA
record FILEDEF NOTES/002
  1 = NK
  2 = "#NOTENO"
  3 = 3
  5 = NUMBER
  6 = 9(3)
record FILEDEF NOTES/003
  1 = A
  2 = $NOTE
  3 = 20
  5 = ALPHA
isam NOTES key 7 record 60
record FILESPEC LINEPAGE/01/02
  1 = NOTES
  2 = C
record FLDSPEC LINEPAGE/004
  1 = "#NOTENO"
  2 = 3
  11 = 1
  12 = 31
  13 = 3
record FLDSPEC LINEPAGE/005
  1 = $NOTE
  11 = 1
  12 = 35
  13 = 20
)";

// The value of the variable that ends a file's key.
unsigned char* lastKeyValue(const FCB* fcb) {
    uint32_t field;
    memcpy(&field, fcb->kpart + (fcb->nkpart - 1) * 12, 4);
    return reinterpret_cast<unsigned char*>(currentFnl()->datap) + 2 * size_t(field) + kSlotString;
}

// Making a paging LS current gives each of its files keyed by a trailing number its own paging
// key: the number's value, its width, the key before it and the largest number it holds, with
// its counters cleared. A sequentially paged LS leaves its paging file out unless that file is
// keyed by the paging record number.
TEST_F(Paging, EachFileOfAPagingLsGetsItsOwnNumericPagingKey) {
    struct Case {
        const char* what;
        bool sorted, keyedByNumber;
        bool firstHasKey;
    } const cases[] = {
        {"a numbered LS", false, false, true},
        {"a sorted LS pages its first file in sequence", true, false, false},
        {"a sorted LS whose first file is keyed by the record number", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(
            2, 0,
            [&](LSL& l) {
                fnl& f = *currentFnl();
                Lscb* cb = lsControlBlock(1);
                ASSERT_EQ(cb->primaryFile, 1);
                ASSERT_EQ(cb->fileByte2, 3);
                cb->flags[0] = uint8_t(0x40 | (c.sorted ? 0x08 : 0));
                FCB* lines = fcbAt(1);
                FCB* notes = fcbAt(2);
                ASSERT_TRUE(lines && notes);
                if (c.keyedByNumber) lines->pagcode = int16_t(lines->pagcode | 0x80);
                for (FCB* file : {lines, notes}) file->pagcount = 7, file->pagcount2 = 3, file->pagkey = nullptr;
                f.curfil = 0;
                f.fcbp = nullptr;
                fnlSetBit(f, SB_NO_SCREEN, false);  // the screen's LS: a sort pages in sequence
                setls();
                EXPECT_EQ(int(l.keywid), 2);
                EXPECT_EQ(f.fcbp, lines) << "the paging file stays selected";
                EXPECT_EQ(notes->pagkey, lastKeyValue(notes));
                EXPECT_EQ(int(notes->pagkeycap), 3);
                EXPECT_EQ(int(notes->pagkeyrest), 4);
                EXPECT_EQ(notes->pagkeymax, 999);
                EXPECT_EQ(notes->pagcount, 0);
                EXPECT_EQ(notes->pagcount2, 0);
                if (c.firstHasKey) {
                    EXPECT_EQ(lines->pagkey, fieldValue(2));
                    EXPECT_EQ(lines->pagkey, lastKeyValue(lines));
                    EXPECT_EQ(int(lines->pagkeycap), 2);
                    EXPECT_EQ(int(lines->pagkeyrest), 4);
                    EXPECT_EQ(lines->pagkeymax, 99);
                    EXPECT_EQ(lines->pagcount, 0);
                } else {
                    EXPECT_EQ(lines->pagkey, nullptr);
                    EXPECT_EQ(lines->pagcount, 7);
                }
            },
            kNotesFile);
    }
}

// The page over 37 records, 10 a page: moved so that the record asked for is the last shown, a
// record beyond the list shows nothing and keeps the page.
TEST_F(Paging, ThePageScrollsToTheCurrentRecord) {
    run(2, 37, [](LSL& l) {
        layArea(2, 12, 0, 0, 0, 1, 1);
        pagExpand(0, 0);
        ASSERT_EQ(l.pnrcd, 10);
        select();
        fnl& f = *currentFnl();
        struct Case {
            int pagrec, result, spseq, spend, pagrecAfter;
            bool keep;  // switch bit 315: the page starts at pagrec
        } const cases[] = {
            {15, 0, 6, 15, 15, false},
            {15, 0, 6, 15, 15, false},   // on the page: no change
            {37, 0, 28, 37, 37, false},
            {33, 1, 33, 37, 33, true},
            {50, 2, 33, 37, 50, false},  // nothing there: the page as it was
            {1, 0, 1, 10, 1, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pagrec);
            l.pagrec = c.pagrec;
            fnlSetBit(f, 315, c.keep);
            if (c.pagrec == 33 || c.pagrec == 1) l.pagnew = 1;
            EXPECT_EQ(pagScroll(l.pnrcd), c.result);
            EXPECT_EQ(l.spseq, c.spseq);
            EXPECT_EQ(l.spend, c.spend);
            EXPECT_EQ(l.pagrec, c.pagrecAfter);
        }
        EXPECT_EQ(text(3), "line 10") << "the page's last record is the one read last";
        // With the LS flag word's bit 0 and the last record known, a cell stays free behind it.
        lsControlBlock(1)->object.flagWord |= 0x0001;
        fnlSetBit(f, 315, false);
        fnlSetBit(f, 316, true);
        l.pagcnt = 37, l.pagrec = 37, l.pagnew = 1;
        EXPECT_EQ(pagScroll(l.pnrcd), 1);
        EXPECT_EQ(l.spseq, 29);
        EXPECT_EQ(l.spend, 37);
        EXPECT_EQ(l.pagrec, 37);
    });
}

// With a one-digit key the add loop stops with error 111 when the next record would be 10.
TEST_F(Paging, TheAddLoopStopsAtTheKeysLimit) {
    run(1, 9, [](LSL& l) {
        layArea(2, 12, 0, 0, 0, 1, 1);
        pagExpand(0, 0);
        std::vector<std::string>& calls = lsClearCalls();
        calls.clear();
        fnlSetBit(*currentFnl(), 316, false);
        pagAddStart(1, 0);
        EXPECT_EQ(ERRLastError().number, 111);
        EXPECT_EQ(l.pagcnt, 9);
        EXPECT_EQ(l.pagrec, 9);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "inpfld"), 0) << "no pass for record 10";
    });
}

// The add loop over a real screen pass: each pass writes the record under the number the loop
// set, the third ends the LS.
TEST_F(Paging, TheAddLoopAddsRecordsBehindTheLast) {
    run(2, 4, [](LSL& l) {
        layArea(2, 12, 0, 0, 0, 1, 1);
        pagExpand(0, 0);
        static thread_local int passes;
        passes = 0;
        LsClearSeams seams;
        seams.inputPass = [] {
            if (++passes == 3) {
                fnlSetBit(*currentFnl(), 318, true);
                return;
            }
            setText(1, "A001");
            writeName("added " + std::to_string(passes));
        };
        const LsClearSeams before = setLsClearSeams(seams);
        // The list's key fields keep their values through the pass's clear.
        fieldSpec(1)->flags[0] |= 0x40;
        fieldSpec(2)->flags[0] |= 0x40;
        fnlSetBit(*currentFnl(), 316, false);
        pagAddStart(1, 0);
        setLsClearSeams(before);
        EXPECT_EQ(passes, 3);
        EXPECT_EQ(l.pagcnt, 6);
        EXPECT_EQ(l.spend, 6);
        std::vector<std::string> lines = numbered(4);
        lines.push_back("added 1");
        lines.push_back("added 2");
        EXPECT_EQ(contents(), model(lines));
    });
}

// The cycle in delete mode with the record-number prompt: record 10 and a count of 3 delete the
// old 10 to 12, the list closes up; the mode handler then ends the cycle.
TEST_F(Paging, TheCycleDeletesAndRenumbersInDeleteMode) {
    run(2, 37, [](LSL& l) {
        layArea(2, 12, 0, 0, 0, 1, 1);
        pagExpand(0, 0);
        fnl& f = *currentFnl();
        fcbAt(1)->lsmode[2] = 2;
        l.dmode = 2;
        l.mode = 2;
        fnlSetBit(f, 116, true);
        fnlSetBit(f, 316, false);
        select();
        pagFindLast();
        CrtinScript script({{"10", 0, 0, {}}, {"3", 0, 0, {}}});
        pagcyc(0);
        EXPECT_EQ(script.overrun(), 0);
        std::vector<std::string> lines = numbered(37);
        lines.erase(lines.begin() + 9, lines.begin() + 12);
        EXPECT_EQ(contents(), model(lines));
        EXPECT_EQ(l.pagcnt, 34);
        EXPECT_TRUE(fnlBit(f, 496 + 1)) << "the LS is in the exit set";
    });
}


// The cycle in change mode: record 5 asked by number, one screen pass per record from there in
// the cell of its record until the pass ends the LS, then CANCEL at the prompt ends the cycle.
TEST_F(Paging, TheRecordLoopRunsAPassPerRecordInItsCell) {
    run(2, 37, [](LSL& l) {
        layArea(2, 12, 0, 0, 0, 1, 1);
        pagExpand(0, 0);
        fnl& f = *currentFnl();
        l.dmode = 1;
        l.mode = 1;
        fnlSetBit(f, 116, true);
        linkPagingClearSeams();
        static thread_local std::vector<std::pair<int, int>> passes;
        passes.clear();
        const InputPass pass([] {
            const LSL& level = *static_cast<LSL*>(currentFnl()->lsl);
            passes.push_back({level.pagrec, level.rowoff >> 8});
            if (passes.size() == 3) fnlSetBit(*currentFnl(), 318, true);
        });
        CrtinScript script({{"5", 0, 0, {}}, {"", kCrtCancel, 0, {}}});
        pagcyc(0);
        EXPECT_EQ(script.overrun(), 0);
        // The page shows 1 to 10 (record 5 is on it); cell n is row 2 + n.
        const std::vector<std::pair<int, int>> expected = {{5, 6}, {6, 7}, {7, 8}};
        EXPECT_EQ(passes, expected);
        EXPECT_EQ(l.spseq, 1);
        EXPECT_EQ(l.spend, 10);
        EXPECT_EQ(Ntoi(sysVarNum(SV_PSEQ)), 7) << "the key of the last record passed";
    });
}


// The cycle inserting: after record 9, asked by number with a count of 1, the old 10 to 37 move
// to 11 to 38 and the pass writes the new record under 10.
TEST_F(Paging, TheCycleInsertsIntoAGapAndRenumbersWithoutLoss) {
    run(2, 37, [](LSL& l) {
        layArea(2, 12, 0, 0, 0, 1, 1);
        pagExpand(0, 0);
        fnl& f = *currentFnl();
        l.dmode = 4;
        l.mode = 4;
        fnlSetBit(f, 116, true);
        fnlSetBit(f, 308, true);
        fieldSpec(1)->flags[0] |= 0x40;
        fieldSpec(2)->flags[0] |= 0x40;
        static thread_local int passes;
        passes = 0;
        const InputPass pass([] {
            ++passes;
            writeName("inserted");
        });
        CrtinScript script({{"9", 0, 0, {}}, {"1", 0, 0, {}}});
        pagcyc(0);
        EXPECT_EQ(script.overrun(), 0);
        EXPECT_EQ(passes, 1);
        std::vector<std::string> lines = numbered(37);
        lines.insert(lines.begin() + 9, "inserted");
        EXPECT_EQ(contents(), model(lines));
        EXPECT_EQ(l.pagcnt, 38);
    });
}


// Adding with page splitting (the LS flag word's bit 7): the page keeps the last half page of old
// records (8 to 12 of 12) and the new records take the cells behind them.
TEST_F(Paging, AddingToASplitPageKeepsTheLastRecordsInView) {
    run(2, 12, [](LSL& l) {
        layArea(2, 12, 0, 0, 0, 1, 1);
        pagExpand(0, 0);
        lsControlBlock(1)->object.flagWord = 0x0080;
        fieldSpec(1)->flags[0] |= 0x40;
        fieldSpec(2)->flags[0] |= 0x40;
        linkPagingClearSeams();
        static thread_local std::vector<std::pair<int, int>> passes;
        passes.clear();
        const InputPass pass([] {
            const LSL& level = *static_cast<LSL*>(currentFnl()->lsl);
            passes.push_back({level.pagrec, level.rowoff >> 8});
            if (passes.size() == 3) {
                fnlSetBit(*currentFnl(), 318, true);
                return;
            }
            writeName("added");
        });
        fnlSetBit(*currentFnl(), 316, false);
        pagAddStart(1, 0);
        const std::vector<std::pair<int, int>> expected = {{13, 7}, {14, 8}, {15, 9}};
        EXPECT_EQ(passes, expected);
        EXPECT_EQ(l.spseq, 8);
        EXPECT_EQ(l.spend, 14);
        EXPECT_EQ(l.pagcnt, 14);
        EXPECT_EQ(contents().size(), 14u);
    });
}

}  // namespace
}  // namespace kalvo::test
