// The session's open-file table: files open lazily on first use and stay open until the
// function level that opened them ends, the function closes them, or their slot is needed.
//
// The table (FileLayerState::opnfls, nopnfs; filelayer.h) lists every open rcb of the session,
// at most kMaxOpenFiles, in no particular order: an rcb is in it exactly while its isfd is not
// -1. Each open rcb records in openFnlevel the function level that opened it. Opening and
// closing go through the session's open and close hooks; the table's own failure is filerrno
// 10003 (FS_EMAXATTACH: no slot and no file that may be closed).
//
// Alternate definitions (the session's two flags in FileLayerState): while alternates are
// active the alternate-definition copy of an rcb (altrcb) is opened beside the standard file,
// or in replace mode instead of it for the class-1 boot files (isBootFile).
//
// Everything here works on the calling thread's session; nothing throws.
#pragma once

#include <stdint.h>

struct rcb;

// Opens one rcb: 1 when opened now, 0 when it was open already or could not be opened (filerrno
// set; the failure is reported as kernel error 54 unless the file is a sort file, "MSGF" or
// "CODESET").
int conn0sub(rcb* r);
// Closes one rcb when open (isfd -1 afterwards, whatever the close hook answers; a failed close
// is kept in iost) and takes it out of the table.
void dconn0sub(rcb* r);
// Opens an rcb and its alternate copy by the alternate-definition rule: while alternates are
// active the copy is opened beside the standard file, and in replace mode instead of it for a
// class-1 boot file. 1 when something was opened now, 0 when all was open already, -1 when the
// standard file failed to open (filerrno set; the copy is then not tried). A failed open of the
// copy switches alternates off for the session and, when the standard file was left closed for
// it, opens that one instead.
int connrcb(rcb* r);
// connrcb for callers that try a file which may be absent and report its absence in their own
// words: a failed open reports nothing (it is traced).
int connrcbQuiet(rcb* r);
// Closes an rcb and, while alternates are active, its alternate copy; 0.
int dconrcb(rcb* r);
// For a file read again and again through rcbs laid out afresh each time (a function's
// definition at each call): dconrcbKeep takes the rcb out of the table like dconrcb but keeps its
// file open beside the table, and the next connrcbKept of an rcb of the same name and key length
// takes that file over instead of opening it again. Every read still goes to the file, so it
// sees what other sessions wrote meanwhile. One file is kept at a time (keeping another closes
// the earlier one); none is kept while alternates are active or the rcb holds a record lock
// (dconrcb then), and a kept file is closed when the file system runs out of handles. 0 / as
// connrcb.
int dconrcbKeep(rcb* r);
int connrcbKept(rcb* r);
// Closes the kept file, if any: 1 when there was one.
int closeKeptFile();
// Closes the current file: its FCB, its twin and its linked FCB, each made current while it is
// closed; the file's own FCB is current again afterwards. Nothing without a current file.
void dconfcb();
// Closes the current function's files first .. last - 1 (dconfcb each), leaving curfil at last.
void dconfiles(int first, int last);
// At function exit: closes every file opened at the current function level or deeper, in one
// pass over the table; files of outer levels stay open.
void dconal();
// Closes one file to make room: the open rcb with the smallest rdcnt among those without a
// record lock and not of kinds 3, 4 or 6, files to be kept open (ropts bit 0) only when no other
// is left (their flag stays set). 1 when it closed one, 0 when there was none.
int tryclose();
// After the alternate name changed: closes every open alternate-definition copy and, unless
// `closeOnly`, reopens it from the new alternate; a failed reopen switches alternates off and
// drops the copy from the table.
void changealt(bool closeOnly);
// Reports a failed open of `name`: kernel error 54 with the insert "<name> (<filerrno>) ".
void fileOpenError(const char* name);
