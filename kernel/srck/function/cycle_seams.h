// What the record cycles (update_cycle.h, report_cycle.h, ls_files.h) call of layers that are not
// here yet, each behind the name its owner will carry, with a recording stand-in until it lands:
// the embedded LS call of the screen levels, the paging area's key calls, the sort's run and
// reads, the SQL comparison mode of a break, the application monitor's file and break events,
// and the report devices' print line of an update function, and the cycles' XML tags.
//
// The stand-ins record one line per call in the function call's record (fnSeamCalls,
// fncall_seams.h) and answer what a test set through cycleSeamControl() (per thread).
//
// The bus check at a commit point goes through cycleLinks() instead: the session binds it
// (linkCycleBusCheck, kernel/srck/session/session_thread.h); unbound it passes.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct FCB;

struct CycleSeamControl {
    // lscall: the test's action for an embedded LS call (may move curfld past the LS's fields).
    std::function<void(int ls)> lscall;
    // The sort: records it hands out in order (each the record bytes of the primary file; the
    // sort read puts them into the record buffer); sortFails: the sort read answers an error.
    std::vector<std::string> sortRecords;
    bool sortFails = false;
    size_t sortNext = 0;
    int outputMode = 0;  // repOutputMode: 0 plain, 1 delimited (2 XML follows xmlReportActive)
};
CycleSeamControl& cycleSeamControl();

// ---- screen levels and paging area -----------------------------------------------------------
// Calls embedded LS `ls` of the current field (recorded "lscall <ls>").
void lscall(int ls);
// The last record of the paging file and its key are the paging area's (paging.h); the
// renumbering of the paging records after a delete ("pagRenumber").
void pagRenumber();
// The paging key's refresh of a paging-keyed file ("pagRefreshKey").
void pagRefreshKey();

// ---- sort --------------------------------------------------------------------------------------
// Runs the sort of the current LS ("sortRun", sort.h): switch bit 344 set while its reads
// serve the cycle (an ORDER BY that the SQL layer took over leaves it clear). Answers 0. Records
// a test set in the control are handed out instead.
int sortRun();
// The next sorted record ("sortRead"): the driving file's record of the next sort key read by
// its primary key (srtReadRecord), or the test's next record put into the record buffer. Its
// length, -1 when none is left, -2 on a read error.
int sortRead();

// ---- SQL ---------------------------------------------------------------------------------------
// Sets the SQL comparison mode of `fcb` for a break check ("sqlCompareMode <file>").
void sqlCompareMode(FCB* fcb);

// ---- application monitor -----------------------------------------------------------------------
// A file event of the cycles around a file step (`phase` 0 before, 1 after; "monitorEvent 7
// before|after"), a control break's start and end ("monitorBreak start|end <level>"), and a
// format's header event ("monitorHeader start|end <format>"). Nothing while the monitor is not
// active (monitorActive, procfun_seams.h).
void monitorFileEvent(int phase);
void monitorBreak(bool start, int level);
void monitorHeader(bool start, int format);

// ---- report devices: the print line of an update function and the XML output -------------------
// The field's value on the print line ("repPutFieldValue <field>"); a break total printed as a
// field ("repPutTotal <field> <text>", the text without its leading blanks); the start of a delimited record ("repMarkRecord"). Each
// is recorded, then made on the session's report device (report_print.h).
void repPutFieldValue(int field);
void repPutTotal(int field, const std::string& text);
void cycleMarkRecord();
// The report device's output mode: 0 plain, 1 delimited, 2 XML.
int repOutputMode();
// An XML tag of the cycle (kind 0) or of its record (kind 1), start or end ("XMLPrtTag cycle|record
// start|end"), written by the XML writer (report_xml.h) to a device whose output is XML, with the
// tag the LS control block binds (its cycle's and its record's): the name from the function's
// literal table, or the kind's word when the binding has none; a cycle's number is its LS's.
// A field as its element
// ("repFieldOut <field>"), tagged by the field's binding: the field made current first, or, with
// `current`, the field the level already holds current (a report format's). A null value or an
// empty text writes an empty element.
void XMLPrtTag(int kind, bool end);
void repFieldOut(int field, bool current = false);
// A break total in XML output: its field's element holding the total's text (both cycles; a
// total is never bare text between the elements).
void repTotalOut(int field, const std::string& text);

// ---- links ---------------------------------------------------------------------------------------
struct CycleLinks {
    // The bus check of a commit point that did not commit: flushes a bus session's report output;
    // on failure it reports the status and ends the session (does not return then).
    void (*busCheck)() = nullptr;
};
// Process-wide: bind before sessions start.
CycleLinks& cycleLinks();
void cycleBusCheck();
