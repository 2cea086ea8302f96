// The record cycle of a function without a screen, and of an update or report LS that a screen
// calls: one record of the LS's primary file at a time, read with the file's logic and lock
// waits, its control breaks checked and their totals kept per level, the LS's other files read
// by their access codes (ls_files.h), each field's logic run and, with report output, the fields
// printed, then the records written back and the commit point of the iteration checked.
// procupd is the update form; procrpt (report_cycle.h) runs the same cycle with report pages.
//
// Control breaks: the LS's report controls (RptCtl, spec_ls.h) are its break levels, level 1
// the lowest. After each record the break part of each level's field (cbFieldAddr) is compared
// with the value kept for the level, from the highest level down; the first that differs and
// every level below it are closed, lowest first: ControlBreakBef (logic point 79), the level's
// format and totals, ControlBreakAft (80); each level's total rolls up into the next level's,
// the highest into the grand total. End of data closes every level. The totals are the LS's
// total-field table (cycle_places.h).
//
// Exits: an LSEXIT or CALLEXIT of the LS (LevelJump kLsLevel) ends the loop and goes on with the
// cycle's end; a function exit passes through (the function's end releases what it holds).
// A record copy that finds no memory reports error 900, sets the roll-back flag and leaves with
// function exit 1.
#pragma once

#include <stdint.h>

#include <string>

void procupd();
// Reads the next record of the primary file into its record buffer (switch bit 256 at its end,
// 257 read, 260 deselected).
void readNextRecord();
// The update cycle's control-break check: closes the broken levels; answers the highest level
// closed (0: none).
int cbCheck();
// Runs the ControlBreakNxt logic of every pending level.
void cbNextAll();
// The break part of the current break level's field: its text and length (the part cut to the
// field's value; bytes past the value read as blanks through cbPartCompare).
struct BreakPart {
    const unsigned char* text = nullptr;
    int length = 0;
};
BreakPart cbFieldAddr(int level);

// The record save list: a copy of `length` bytes of `area` pushed (null when memory is refused),
// and popped back into `area` up to and including `node` (its length, -1 for an unknown node).
struct RecordSave;
RecordSave* saveRecord(const unsigned char* area, int length);
int restoreRecord(unsigned char* area, RecordSave* node);
// Frees the whole list (the cycle's end, or a jump out of it).
void releaseRecordSaves();

// ---- shared with the report cycle ---------------------------------------------------------------
// The body of both cycles (report: the report cycle's formats, breaks and page groups).
void runRecordCycle(bool report);
// Level `level`'s break spec (1-based), or null.
struct RptCtl;
RptCtl* breakSpec(int level);
// Makes level `level`'s spec current: its flag byte into switch bits 288 to 295.
RptCtl* makeBreakCurrent(int level);
// Finds the broken level (highest first); 0 when no break field changed.
int findBreakLevel();
// Copies the break parts of levels 1 .. `upTo` into their kept values.
void keepBreakValues(int upTo);
// Adds level `level`'s totals into the next level's (or the grand total) and, when `print`,
// prints them through `printTotal` (field, text); then sets the level's totals to zero.
void rollTotals(int level, bool print, void (*printTotal)(int field, const unsigned char* text, int length));
// VERT-TOT: while a control break runs (switch bit 373), the total the break's level accumulated
// for the total field whose variable is `variable`; null outside a break, for an LS without
// totals or for a variable of no total field.
struct ZMNum;
const ZMNum* cycleVerticalTotal(const unsigned char* variable);
// The commit point of an iteration with the bus check.
void cycleCommitPoint(int point);
// The first level a check that found `found` closes: 1 when a record was processed since the last
// check (or at end of data in a cycle that processed none: its levels close once, with zero
// totals); otherwise one above the levels already closed, so that a group whose records were all
// deselected prints no break. Keeps the levels closed in the LS record's first break byte.
int breakRangeStart(int found);
// While a check closes its levels, the fields hold the record that ends the group: the last
// record the cycle processed is unpacked again (with `closing`, when the cycle processed one), and
// back() unpacks the record just read once more (not at end of data, where none was read).
class EndingGroup {
public:
    explicit EndingGroup(bool closing);
    void back();
    EndingGroup(const EndingGroup&) = delete;
    EndingGroup& operator=(const EndingGroup&) = delete;

private:
    std::string read_;
    bool swapped_ = false;
    bool keepRead_ = false;
};
