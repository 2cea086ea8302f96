// The LS level record, which the running function level points at (fnl::lsl) and every floor
// from the session's state upward reads.
//
// One record per active LS of a function, 480 bytes on the function stack, aligned to 16 and zero
// when allocated (alclcl, kernel/srck/function/screen_levels.h). The records chain from the
// current level back through `lslsv` to LS 1 of the function. Other layers read some members by
// byte offset (the commit points, @MODE, the report cycle); the table below is the one place the
// offsets are written, and each is asserted against the struct.
//
//   | offset | width | member      | meaning                                                   |
//   |--------|-------|-------------|-----------------------------------------------------------|
//   |      0 |     6 | head        | bit 1 of head[2]: the level's end flag (GH_LS_END)       |
//   |      6 |     2 | curls       | the LS number of this level                              |
//   |      8 |     8 | lslsv       | the calling level; null for the function's first         |
//   |     16 |     1 | dmode       | display mode, inherited on entry, shown on the mode line |
//   |     17 |     1 | firstfld    | first field of the LS (set at each screen pass)          |
//   |     18 |     1 | lastvis     | last field visited; input resumes at lastvis + 1         |
//   |     19 |     1 | modes       | allowed modes: bit mode + 3; bit 6 fixed mode            |
//   |     20 |     2 | rowoff      | position offset: column low byte, row high byte          |
//   |     24 |     8 | pagkey      | numeric last key segment of the paging file              |
//   |     32 |     8 | rowtab      | the row-key ring on the function stack                   |
//   |     40 |     8 | pagfile     | the paging file's work pointer                           |
//   |     48 |     1 | keywid      | width in digits of the paging key segment                |
//   |     49 |     1 | keyrest     | key width before that segment                            |
//   |     50 |     2 | pagmax      | largest paging record number; -2 until computed          |
//   |     52 |     4 | pagrec      | current paging record number (@PSEQ)                     |
//   |     56 |     2 | savedpos    | key fields SET_CURR saved on the function stack; 0 none   |
//   |     58 |     2 | pagread     | paging work word: the record number read last, 0 none     |
//   |     60 |     4 | shiftfrom   | first record of a delete or renumbering shift            |
//   |     64 |     4 | shiftcnt    | records deleted or to shift; free cells in the add loop  |
//   |     68 |     1 | pagexp      | 1 once the paging layout was computed                    |
//   |     69 |     3 | pagwork2    | paging cycle work                                        |
//   |     72 |     2 | retfld      | the return field of a display or input pass; 254 = past  |
//   |     74 |     1 | endmove     | the screen's input ended by a move (option 0x400)        |
//   |     75 |     1 | visitsent   | the field visit was sent by a GUI tab                    |
//   |     76 |     1 | jumpfld     | the field a scroll click jumps to on resume              |
//   |     77 |     1 | tabword     | the screen's tab word                                    |
//   |     78 |     2 | rngmark     | first record of a marked delete range (0: none)          |
//   |     80 |     4 | inspos      | record at which an insert opens a gap                    |
//   |     84 |     4 | reccnt      | record count typed after a record number                 |
//   |     90 |     2 | srtcnt      | records written to the sort file for this LS             |
//   |     92 |     4 | phase       | cycle phase: 1 entry, 2 entry logic, 3 redisplay, 6 exit |
//   |     96 |     1 | fmt         | the LS's screen format number                            |
//   |     97 |     1 | lastfld     | last field in the current layout                         |
//   |     98 |     1 | recrows     | rows per record in the current layout                    |
//   |     99 |     1 | recwidth    | columns per record                                       |
//   |    100 |     1 | recdown     | records down the paging area                             |
//   |    101 |     1 | recacross   | records across the paging area                           |
//   |    102 |     1 | pnrcd       | records per page                                         |
//   |    103 |     1 | pagnew      | 1 when the paging layout was just computed               |
//   |    104 |     1 | mode        | display mode number, or 'c' while open (@MODE)           |
//   |    105 |    37 | cycleWork   | the cycles' work bytes (report breaks and groups)        |
//   |    142 |     2 | maxfld      | the highest field an input pass reached (0 at its start)  |
//   |    144 |   260 | jumpWork    | the level's jump point (a catch site here; kept free); its |
//   |        |       |             | first 16 bytes hold `window`, the screen windows' slot:  |
//   |        |       |             | the window current before the level opened its own, and  |
//   |        |       |             | their own-window-open flag                               |
//   |    404 |     2 | nocc        | BFLDB entries built for the level                        |
//   |    406 |     2 | selidx      | selected list row; 99 when none                          |
//   |    408 |     8 | tbufp       | the level's screen buffer, or the inherited one          |
//   |    416 |     2 | winls       | LS number of the window root of this level               |
//   |    418 |     2 | exittgt     | exit-target word carried across a CALLEXIT               |
//   |    420 |     4 | commitcnt   | records processed since the LS's last commit             |
//   |    424 |     3 | commitWork  | the paging cycle's commit bytes (hold, notify, done)     |
//   |    427 |     1 | reqmode     | requested mode + 1 (0: none requested)                   |
//   |    428 |     4 | spseq       | record number on the first cell of the page              |
//   |    432 |     8 | selarea     | 40-byte selection-list work area (terminal _lsells LS)   |
//   |    440 |     1 | winopen     | the level opened a window to close at exit (the screen   |
//   |        |       |             | windows keep the flag in `window` beside the covered one)|
//   |    441 |     1 | fmtsaved    | the level saved the format state                         |
//   |    442 |     2 | srtchoice   | bit 0 go to @SPSEQ's record; negative: sort not chosen   |
//   |    444 |     1 | srtfld      | column field a GUI client sorts by; 0 the LS's own       |
//   |    445 |     1 | srtcur      | column field the description copy was built for          |
//   |    446 |    12 | srtdesc     | copy of the LS's sort description                        |
//   |    458 |     1 | srtmade     | the copy is made                                         |
//   |    460 |     4 | spend       | record number on the last cell shown                     |
//   |    464 |     8 | srtref      | variable reference of the column sort field              |
//   |    472 |     2 | exitls      | LS a window exit unwinds to (moved to exit_ls at exit)   |
//   |    476 |     4 | pagcnt      | the highest record number of the paging list reached     |
//
// Non-local exits are exceptions (kernel/base/fnl.h), so the jump point holds no buffer; its bytes
// stay reserved so that the members behind keep their places.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct TextWindow;

// The window part of an LS level record: the window current before the screen's own window was
// opened, and the own-window-open flag.
struct LsWindowSlot {
    TextWindow* covered;
    uint8_t winopen;
};

struct LSL {
    uint8_t head[6];
    int16_t curls;
    LSL* lslsv;
    uint8_t dmode;
    uint8_t firstfld;
    uint8_t lastvis;
    uint8_t modes;
    uint16_t rowoff;
    void* pagkey;
    uint16_t* rowtab;
    void* pagfile;
    uint8_t keywid;
    uint8_t keyrest;
    int16_t pagmax;
    int32_t pagrec;
    int16_t savedpos;
    uint16_t pagread;
    int32_t shiftfrom;
    int32_t shiftcnt;
    uint8_t pagexp;
    uint8_t pagwork2[3];
    int16_t retfld;
    uint8_t endmove;
    uint8_t visitsent;
    uint8_t jumpfld;
    uint8_t tabword;
    int16_t rngmark;
    int32_t inspos;
    int32_t reccnt;
    int16_t reserved2;
    uint16_t srtcnt;
    int32_t phase;
    uint8_t fmt;
    uint8_t lastfld;
    uint8_t recrows;
    uint8_t recwidth;
    uint8_t recdown;
    uint8_t recacross;
    uint8_t pnrcd;
    uint8_t pagnew;
    uint8_t mode;
    uint8_t cycleWork[37];
    int16_t maxfld;
    LsWindowSlot window;
    uint8_t jumpWork[260 - sizeof(LsWindowSlot)];
    int16_t nocc;
    int16_t selidx;
    void* tbufp;
    uint16_t winls;
    uint16_t exittgt;
    int32_t commitcnt;
    uint8_t commitWork[3];
    uint8_t reqmode;
    int32_t spseq;
    void* selarea;
    uint8_t winopen;
    uint8_t fmtsaved;
    int16_t srtchoice;
    uint8_t srtfld;
    uint8_t srtcur;
    uint8_t srtdesc[12];
    uint8_t srtmade;
    uint8_t reserved4;
    int32_t spend;
    uint32_t* srtref;
    int16_t exitls;
    int16_t reserved5;
    int32_t pagcnt;
};
static_assert(sizeof(LSL) == 480, "the LS level record takes 480 bytes");

// The offsets other layers read by number.
namespace lsloff {
inline constexpr int kDmode = 16, kRetfld = 72, kLastfld = 97, kMode = 104, kCycleWork = 105, kTbufp = 408,
                     kWinls = 416, kExittgt = 418, kCommitcnt = 420, kPagingHold = 424, kCommitNotify = 425,
                     kCommitted = 426;
}

static_assert(offsetof(LSL, curls) == 6 && offsetof(LSL, lslsv) == 8 && offsetof(LSL, dmode) == lsloff::kDmode);
static_assert(offsetof(LSL, maxfld) == 142, "maxfld takes the last two cycle work bytes");
static_assert(offsetof(LSL, firstfld) == 17 && offsetof(LSL, lastvis) == 18 && offsetof(LSL, modes) == 19);
static_assert(offsetof(LSL, rowoff) == 20 && offsetof(LSL, pagkey) == 24 && offsetof(LSL, rowtab) == 32);
static_assert(offsetof(LSL, pagfile) == 40 && offsetof(LSL, keywid) == 48 && offsetof(LSL, keyrest) == 49);
static_assert(offsetof(LSL, pagmax) == 50 && offsetof(LSL, pagrec) == 52 && offsetof(LSL, savedpos) == 56 &&
              offsetof(LSL, pagread) == 58);
static_assert(offsetof(LSL, shiftfrom) == 60 && offsetof(LSL, shiftcnt) == 64);
static_assert(offsetof(LSL, pagexp) == 68 && offsetof(LSL, pagwork2) == 69 && offsetof(LSL, retfld) == lsloff::kRetfld);
static_assert(offsetof(LSL, spseq) == 428 && offsetof(LSL, spend) == 460 && offsetof(LSL, pagcnt) == 476);
static_assert(offsetof(LSL, inspos) == 80);
static_assert(offsetof(LSL, reccnt) == 84 && offsetof(LSL, srtcnt) == 90 && offsetof(LSL, phase) == 92);
static_assert(offsetof(LSL, fmt) == 96 && offsetof(LSL, lastfld) == lsloff::kLastfld && offsetof(LSL, recrows) == 98);
static_assert(offsetof(LSL, recwidth) == 99 && offsetof(LSL, recdown) == 100 && offsetof(LSL, recacross) == 101);
static_assert(offsetof(LSL, pnrcd) == 102 && offsetof(LSL, pagnew) == 103 && offsetof(LSL, mode) == lsloff::kMode);
static_assert(offsetof(LSL, cycleWork) == lsloff::kCycleWork && offsetof(LSL, window) == 144);
static_assert(sizeof(LsWindowSlot) == 16 && offsetof(LSL, jumpWork) == 160);
static_assert(offsetof(LSL, nocc) == 404 && offsetof(LSL, selidx) == 406 && offsetof(LSL, tbufp) == lsloff::kTbufp);
static_assert(offsetof(LSL, winls) == lsloff::kWinls && offsetof(LSL, exittgt) == lsloff::kExittgt);
static_assert(offsetof(LSL, commitcnt) == lsloff::kCommitcnt && offsetof(LSL, commitWork) == lsloff::kPagingHold);
static_assert(offsetof(LSL, selarea) == 432 && offsetof(LSL, winopen) == 440 && offsetof(LSL, fmtsaved) == 441);
static_assert(offsetof(LSL, srtchoice) == 442 && offsetof(LSL, srtfld) == 444 && offsetof(LSL, srtcur) == 445);
static_assert(offsetof(LSL, srtdesc) == 446 && offsetof(LSL, srtmade) == 458 && offsetof(LSL, srtref) == 464);
static_assert(offsetof(LSL, exitls) == 472);
static_assert(offsetof(LSL, endmove) == 74 && offsetof(LSL, tabword) == 77 && offsetof(LSL, rngmark) == 78 &&
              offsetof(LSL, reqmode) == 427);
