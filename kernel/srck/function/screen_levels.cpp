// Screen levels (screen_levels.h).
#include "kernel/srck/function/screen_levels.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "kernel/base/zmstr.h"
#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/sysvars.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/base/layout.h"
#include "kernel/fsi/fcb.h"
#include "kernel/sql/qgsession.h"
#include "kernel/srck/context/message_standins.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/report_cycle.h"
#include "kernel/srck/function/screen_buffer.h"
#include "kernel/srck/function/screen_level_standins.h"
#include "kernel/srck/function/update_cycle.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/context/system_variables.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/function_keys.h"
#include "kernel/srck/terminal/screen_level_seams.h"
#include "kernel/srck/terminal/screen_output.h"
#include "kernel/srck/terminal/terminal_standins.h"
#include "kernel/traceutil/traceutil.h"

namespace {

// GH_LS_START: the LS frame for a GUI client (the GUI layer builds its payload).
constexpr int kGhLsStart = 27;

// The area fills the upper part of a trace code and the low four bits hold a number of their own,
// so the same area serves several codes: the GUI area is used below with 1, 8 and 9.
constexpr int kTraceGui = TR_AREA_GUI * 16 + 1;
constexpr int kTraceLs = TR_AREA_USER * 16 + 3;
constexpr int kModePrompt = 12;  // the session literal "MODE: "
constexpr uint16_t kInputStateInCall = 6;  // the input-state word while a called LS runs

// Dereferences without a null test, so what builds on it needs a running function level. The
// window slot lambdas at the end test currentFnl() themselves instead.
fnl& level() { return *currentFnl(); }
// Null while the function has no LS level yet; lscall then runs without a caller, and setls does
// nothing.
LSL* current() { return static_cast<LSL*>(level().lsl); }

bool bit(int n) { return fnlBit(level(), n); }
void setBit(int n, bool on) { fnlSetBit(level(), n, on); }

// The switch bits lo..hi of the level, and putting them back.
struct Bits {
    // Six bytes hold 48 bits, the width of the largest ranges saved here (304 to 351, 352 to 399);
    // a wider range needs a larger array. The default hi of -1 makes an empty range that restores
    // nothing.
    uint8_t bytes[6] = {};
    int lo = 0, hi = -1;
};
Bits saveBits(int lo, int hi) {
    Bits b;
    b.lo = lo, b.hi = hi;
    // Bits are stored relative to lo: switch bit 361 saved with lo 352 is offset 9, which lands in
    // byte 1 under mask 0x02.
    for (int n = lo; n <= hi; ++n)
        if (bit(n)) b.bytes[(n - lo) / 8] |= uint8_t(1u << ((n - lo) % 8));
    return b;
}
void restoreBits(const Bits& b) {
    // Writes clear bits as well as set ones, so a bit that was switched on after the save goes off
    // again.
    for (int n = b.lo; n <= b.hi; ++n) setBit(n, (b.bytes[(n - b.lo) / 8] >> ((n - b.lo) % 8) & 1) != 0);
}

// Keeps three things in step: the field number, its specification and the 48 flag bits copied from
// it. A number without a specification clears the flags, so none of the previous field's remain.
void selectField(int fld) {
    fnl& f = level();
    f.curfld = int16_t(fld);
    FldSpec* fs = fieldSpec(fld);
    f.fldspec = fs;
    for (int k = 0; k < 48; ++k) setBit(SB_FIELD_FLAGS + k, fs && (fs->flags[k / 8] >> (k % 8) & 1));
}

int lastField(int ls) {
    const Lscb* cb = lsControlBlock(ls);
    // The 0 for a missing LS means that "last field + 1" gives field 1.
    return cb ? cb->layout[1] : 0;
}

const char* fnName() {
    const fnl& f = level();
    // Byte 1 holds the length and the text starts at byte 2. The text is not taken to be
    // terminated, so users pass fnNameLength() along with it.
    return f.cfunp ? reinterpret_cast<const char*>(f.cfunp) + 2 : "";
}
int fnNameLength() {
    const fnl& f = level();
    return f.cfunp ? reinterpret_cast<const unsigned char*>(f.cfunp)[1] : 0;
}

// Runs the called LS; a jump to its own level point (CALLEXIT, window exit) ends it early.
void runLs(int type) {
    // Any jump of kind kLsLevel stops here, whatever its value; whether it goes on to the caller
    // is decided at the end of lscall, after the level has been taken down. Other kinds are
    // rethrown and unwind lscall, where LevelGuard frees the buffer.
    try {
        if (bit(SB_NO_SCREEN)) {
            if (bit(SB_REPORT)) procrpt();
            else procupd();
        } else {
            pfScreenCycle(type == 2 ? 1 : 0);
            if (guiClientActive()) lsRecord("mtAPI_KeyChange " + std::string(fnName(), size_t(fnNameLength())));
        }
    } catch (const LevelJump& j) {
        if (j.kind != LevelJump::kLsLevel) throw;
        trace(kTraceLs, "lscall: ls %d left by jump %d\n", current()->curls, j.value);
    }
}

// A jump other than the level's own that passes the level frees the level's own screen buffer.
struct LevelGuard {
    LSL* lsl;
    bool done = false;
    // Runs on the normal way out too. lscall therefore sets done once it has dealt with the buffer
    // and before it drops the level record, which keeps the jumps thrown at its end from freeing
    // again.
    ~LevelGuard() {
        if (!done) freeLevelBuffer(lsl);
    }
};

// The numeric part that ends a file's key (null when its key has no parts or ends in text).
const unsigned char* numericLastPart(const FCB* fcb) {
    if (!fcb || fcb->nkpart <= 0 || !fcb->kpart) return nullptr;
    // Parts lie one after another, kKeyPartBytes each: with three parts the last starts at 2 *
    // kKeyPartBytes.
    const unsigned char* last = fcb->kpart + (fcb->nkpart - 1) * kKeyPartBytes;
    // Bytes 4 and 5 are read high byte first, so the numeric mark 0x8000 is the top bit of byte 4.
    return (((last[4] << 8) | last[5]) & 0x8000) ? last : nullptr;
}

// A paging LS's level: the paging key of its first file (a numbered key ends in a numeric
// part: its width and what the key holds before it; any other key pages sequentially), the
// page's start and the paging area's layout.
void pagingLevelStart(LSL* lsl, const Lscb* cb, bool screen) {
    // -2 remains where no limit is worked out: a sequential key, no file at all, or a number wider
    // than 4 digits.
    lsl->pagmax = -2;
    lsl->pagfile = nullptr;
    if (cb->primaryFile) {
        FCB* fcb = cycleSelectFile(cb->primaryFile);
        const int keyLength = fcb ? std::max(0, zmlayout::strCapacity(reinterpret_cast<ZMStr*>(fcb->fkey))) : 0;
        if (fcb && fcb->nkpart > 0 && fcb->kpart) {
            dioMakeKey();
            if (const unsigned char* last = numericLastPart(fcb)) {
                uint32_t field;
                // Copied bytewise because a key part is a plain byte table with no promised
                // alignment. The value counts 2-byte units from datap: 10 means byte 20, and the
                // string itself starts kSlotString further on.
                memcpy(&field, last, 4);
                lsl->pagkey = level().datap + 2 * size_t(field) + zmlayout::kSlotString;
                lsl->keywid = last[7];
                // A key of 12 with a number 5 wide leaves 7 before it; a number wider than the key
                // gives 0 rather than wrapping in the unsigned byte.
                lsl->keyrest = uint8_t(std::max(0, keyLength - int(last[7])));
                // Four digits end at 9999, which fits the 16-bit field; five would reach 99999,
                // beyond 32767.
                if (lsl->keywid <= 4) lsl->pagmax = int16_t(pagLimit(lsl->keywid));
            } else {
                setBit(SB_KEY_SEQUENCE_READ, true);
                // With the prefix option the first 3 characters count as the fixed part: a key of
                // 20 gives keyrest 3 and keywid 17.
                lsl->keyrest = (fcb->rcb.ropts & ROPTS_PREFIX) ? 3 : 0;
                lsl->keywid = uint8_t(std::max(0, keyLength - lsl->keyrest));
            }
        } else if (fcb) {
            setBit(SB_KEY_SEQUENCE_READ, true);
            lsl->keywid = 0;
        }
    } else {
        // Without a file there is no key to measure, so the record number gets a width of 5.
        lsl->keywid = 5;
    }
    lsl->pagrec = 1;
    lsl->spseq = 1;
    setBit(SB_PAGE_RESET, true);
    lsl->pagcnt = 0;
    lsl->spend = 0;
    setBit(SB_PAGE_CLEAR, false);
    setBit(SB_LAST_RECORD_KNOWN, false);
    if (!screen) return;
    pagExpand(0, bit(SB_ENHANCED_PAGING) && bit(SB_EXPANDED) ? 1 : 0);
    // A sorted LS is read in sequence even if its key ends in a number. filePagingKeys tests this
    // bit, so it has to run after this method.
    if (bit(SB_LS_SORT) || bit(SB_LS_SORT_2)) setBit(SB_KEY_SEQUENCE_READ, true);
}

// Every file of the LS whose key ends in a number gets its own paging key: the number's value,
// its width, the key's width before it and the largest number it holds; its counters start at
// 0. The paging file of a sequentially paged LS keeps none unless it is keyed by the paging
// record number. The file selected before stays selected.
void filePagingKeys(const Lscb* cb) {
    if (!cb->primaryFile) return;
    fnl& f = level();
    // cycleSelectFile moves both curfil and fcbp; they are put back directly at the end, without
    // another selection.
    const int keptFile = f.curfil;
    FCB* const keptFcb = f.fcbp;
    const bool sequential = bit(SB_PAGING) && bit(SB_KEY_SEQUENCE_READ);
    // fileByte2 is the end, not the last file. The maximum keeps the primary file in the loop when
    // that end is not beyond it: primary 3 and end 0 still visit file 3.
    for (int i = cb->primaryFile; i < std::max<int>(cb->fileByte2, cb->primaryFile + 1); ++i) {
        FCB* fcb = cycleSelectFile(i);
        const unsigned char* last = numericLastPart(fcb);
        if (!last) continue;
        if (sequential && i == cb->primaryFile && !(fcb->pagcode & 0x80)) continue;
        uint32_t field;
        memcpy(&field, last, 4);
        const int keyLength = std::max(0, zmlayout::strCapacity(reinterpret_cast<ZMStr*>(fcb->fkey)));
        fcb->pagkey = reinterpret_cast<unsigned char*>(f.datap + 2 * size_t(field) + zmlayout::kSlotString);
        fcb->pagkeycap = last[7];
        fcb->pagkeyrest = uint8_t(std::max(0, keyLength - int(last[7])));
        fcb->pagkeymax = int16_t(last[7] <= 4 ? pagLimit(last[7]) : -2);
        fcb->pagcount = 0;
        fcb->pagcount2 = 0;
    }
    f.curfil = keptFile;
    f.fcbp = keptFcb;
}

}  // namespace

void setls() {
    fnl& f = level();
    LSL* lsl = current();
    if (!lsl) return;
    const bool gui = guiClientActive(), screen = !bit(SB_NO_SCREEN);
    setls(int(lsl->curls));
    const Lscb* cb = lsControlBlock(lsl->curls);
    // Copies whole bytes, which works because the options start on a byte boundary: 352 / 8 is
    // byte 44, so bytes 44 to 49 are replaced. Without a control block all 48 options go off.
    for (int k = 0; k < 6; ++k) f.bits[SB_LS_OPTIONS / 8 + k] = cb ? cb->flags[k] : 0;
    if (screen && (bit(SB_LSUPDATE) || bit(360))) {
        setBit(SB_UPDATE_LS, true);
        trace(TR_AREA_GUI * 16 + 8, "setls: ls %d %s set\n", lsl->curls, bit(SB_LSUPDATE) ? "_lsupdate" : "_lsupd");
    }
    const bool window = cb && cb->window;
    // Inheriting comes before the test below, so that a level which can share its caller's buffer
    // does not build one merely for lack of its own.
    if (!lsl->tbufp && lsl->lslsv) lsl->tbufp = lsl->lslsv->tbufp;
    if (gui && screen && (window || bit(SB_CALL_ROOT) || !lsl->tbufp)) crtbuf(0);
    lsl->rowoff = 0;
    setBit(309, false);
    setBit(320, false);
    setBit(325, false);
    lsl->lastfld = uint8_t(cb ? cb->layout[1] : 0);
    if (cb && bit(SB_PAGING)) pagingLevelStart(lsl, cb, screen);
    if (cb) filePagingKeys(cb);
    trace(kTraceLs, "setls: '%.*s' ls %d entry\n", fnNameLength(), fnName(), lsl->curls);
    if (gui && screen) {
        lsRecord("GH_LS_START " + std::to_string(lsl->curls));
        if (baseNeighbours().guiHintList) baseNeighbours().guiHintList(kGhLsStart, nullptr, 0);
    }
    if (!gui && screen && bit(SB_LSELLS)) {
        // The 8 bytes on top of 40 pay for rounding the pointer down to a multiple of 8: from
        // 1006, minus 40 is 966, rounded to 960, so 46 bytes are used. lscall releases them by
        // resetting the stack pointer.
        if (!checkmem(40 + 8, 0, 902)) {
            baseSysError(902);
            return;
        }
        f.sp = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(f.sp) - 40) & ~uintptr_t(7));
        memset(f.sp, 0, 40);
        lsl->selarea = f.sp;
    }
}

// Works in three stages: save the caller's state and push a level, run the LS through runLs, then
// take the level down and put the state back in a fixed order. Only after that may a pending exit
// jump on, so the caller's level is complete when the jump reaches it.
void lscall(int ls, int type) {
    fnl& f = level();
    ThreadContext& tc = threadContext();
    // 1, 2
    if (ls > fnspec().nls || ls < 2) {
        const std::string insert = std::to_string(ls);
        baseSysError(228, {insert.c_str()});
        return;
    }
    // While a CALLEXIT is still on its way out, no further LS is entered.
    if (bit(SB_CALLEXIT_PENDING)) return;
    const bool gui = guiClientActive();
    // Taken at entry and used throughout the exit, as the called LS may change the bit.
    const bool screen = !bit(SB_NO_SCREEN);

    // 3: the caller's field context, its input and edit texts with it.
    struct FieldContext {
        int16_t curfld;
        uint8_t curfil;
        void* fldspec;
        unsigned char* diobuf;
        bool interrupted;
        int16_t resfld;
        uint8_t inppos;
        uint16_t inpstate;
    } saved{f.curfld, f.curfil, f.fldspec, f.diobuf, bit(SB_INPUT_INTERRUPTED), f.resfld, f.inppos, f.inpstate};
    std::string savedInput, savedEdit;
    const uint16_t savedInplen = f.inplen;
    if (type != 0) {
        // The whole input area: inside the input pass it holds a string (header and text), and
        // inplen counts only the text.
        savedInput.assign(reinterpret_cast<const char*>(f.inptxt), kFnlInputBytes);
        savedEdit.assign(reinterpret_cast<const char*>(f.edttxt), std::min<size_t>(f.edtlen, kFnlInputBytes));
        f.inpstate = kInputStateInCall;
    }
    // Needed for types 1 and 2 only. inplen is kept apart because savedInput holds the whole area,
    // so its size says nothing about the text length.
    auto restoreTexts = [&] {
        memcpy(f.inptxt, savedInput.data(), savedInput.size());
        if (!savedInput.empty()) f.inplen = savedInplen;
        memcpy(f.edttxt, savedEdit.data(), savedEdit.size());
        f.edtlen = uint16_t(savedEdit.size());
        f.inpstate = saved.inpstate;
    };
    unsigned char* fresh = nullptr;
    if (type != 0) {
        // A called LS gets a record buffer of its own, so its records do not overwrite the one the
        // caller is working on; an embedded LS (type 0) shares the caller's.
        fresh = GetFreeDiobuf();
        if (!fresh) {
            f.diobuf = saved.diobuf;
            f.inpstate = saved.inpstate;
            baseSysError(900);
            return;
        }
        f.diobuf = fresh;
        dioInitRecBuf();
    }
    // Clearing fresh makes a second call harmless, and for type 0 there is nothing to release.
    auto giveBack = [&] {
        if (!fresh) return;
        ReleaseDiobuf(fresh);
        f.diobuf = saved.diobuf;
        fresh = nullptr;
    };

    // 4, 5
    const Bits options = saveBits(352, 399), runtime = saveBits(304, 351), records = saveBits(256, 263);
    // Noted before alclcl takes stack for the level, so setting it back later drops the level
    // record and the selection area together.
    char* const keptSp = f.sp;
    // Must be read before alclcl, which makes the new level the current one. It is null when no LS
    // is running.
    LSL* const caller = current();
    const uint16_t exitTarget = caller ? caller->exittgt : 0;
    if (alclcl() != 0) {
        baseSysError(902);
        ZMStrBuffer<80> prompt;
        ZMStrAssignSz(prompt.get(), sessionLiteral(kModePrompt) ? sessionLiteral(kModePrompt) : "");
        inprompt(*prompt.get(), 1, 0);
        giveBack();
        restoreBits(runtime);
        if (type != 0) f.inpstate = saved.inpstate;
        return;
    }
    LSL* const lsl = current();
    LevelGuard guard{lsl};

    // 6, 7
    if (bit(SB_CALLEXIT_PENDING)) lsl->exittgt = exitTarget;
    // setls() below reads the number from the level, so it has to be stored first.
    lsl->curls = int16_t(ls);
    tc.logicPoint = type == 0 ? 71 : 72;
    fnkStackClear();
    setBit(SB_INPUT_INTERRUPTED, false);
    setBit(SB_FIELD_BLANK, false);
    lsl->mode = caller ? caller->dmode : 0;
    lsl->dmode = caller ? caller->dmode : 0;
    if (type == 1) {
        setBit(SB_CALL_ROOT, true);
        // The root's number is inherited by the LSs embedded in it and tells where a CALLEXIT
        // ends. If LS 5 is called with type 1 and embeds LS 7, both have winls 5: the exit passes
        // through 7 and is cleared in 5.
        lsl->winls = uint16_t(ls);
        lsl->exittgt = 0;
    } else {
        lsl->winls = caller ? caller->winls : 0;
    }
    // Starts out sharing the caller's buffer. If setls builds another, the pointers differ, and
    // the exit below recognises an own buffer by that.
    lsl->tbufp = caller ? caller->tbufp : nullptr;
    setBit(SB_ENTERED_BY_LSCALL, true);
    // The screen cycle makes its LS current at its start; until it is here the call does.
    setls();

    // 8, 9
    runLs(type);

    // 10, 11
    const int e = bit(SB_LSUPDATE) ? 2 : bit(SB_UPDATE_LS) ? 1 : 0;
    const Lscb* cb = lsControlBlock(ls);
    const bool window = cb && cb->window;
    if (!bit(SB_EXEC_RESULT) && window && !bit(SB_LSELLS)) setBit(SB_EXEC_RESULT, true);
    // Asked before the visit is reset or sent, because the choice of flush at the end still needs
    // the answer.
    const bool visit = guiFieldVisitPending();
    const bool bufferChanged = lsl->tbufp != (caller ? caller->tbufp : nullptr);
    if (gui && screen) {
        if (e != 0 || type == 1) guiResetFieldVisit();
        else guiSendFieldVisit();
        if (bufferChanged) {
            trace(TR_AREA_GUI * 16 + 9, "lscall: free lsl->tbufp %lx\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(lsl->tbufp)));
            if (lsl->tbufp) {
                if (lsl->tbufp != tc.buflda)
                    trace(kTraceGui, "lscall: < free_buflda: tbufp %lx != buflda %lx\n",
                          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(lsl->tbufp)),
                          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tc.buflda)));
                // free_buflda takes no argument and works on the thread's current buffer, so the
                // level's buffer is made current first; the caller's takes its place further down.
                tc.buflda = static_cast<BFLDA*>(lsl->tbufp);
                free_buflda();
            }
        }
    }

    // 12, 13, 14
    if (cb && cb->primaryFile)
        for (int file = cb->primaryFile; file < cb->fileByte2; ++file) qgSqlExitLs(fcbAt(file));
    // Read before the root clears the bit just below, so the exit target is still handed to the
    // caller from a window root.
    const bool callExit = bit(SB_CALLEXIT_PENDING);
    const bool fieldChangedKept = bit(SB_FIELD_CHANGED_KEPT);
    if (ls == lsl->winls) {
        setBit(SB_CALLEXIT_PENDING, false);
        lsl->winls = 0;
    }
    const int16_t exitLs = lsl->exitls;
    guard.done = true;
    f.lsl = lsl->lslsv;
    if (callExit && caller) caller->exittgt = lsl->exittgt;
    // Ends the life of the level record. Whatever is needed from lsl must be read above this line;
    // from here on only back and the copied values are used.
    f.sp = keptSp;

    // 15
    LSL* const back = current();
    const int last = lastField(ls);
    if (screen && type == 0 && back) back->lastvis = uint8_t(last);
    restoreBits(records);
    restoreBits(runtime);
    // The caller goes on behind the embedded LS: if its last field is 24, curfld becomes 25. Types
    // 1 and 2 replace this with the saved field below.
    f.curfld = int16_t(last + 1);
    for (int n = 280; n <= 287; ++n) setBit(n, false);
    if (back) setls(int(back->curls));
    // Comes after the caller's LS is made current again, so the option values it had at the call
    // win over those that loading leaves.
    restoreBits(options);

    // 16, 17
    if (fieldChangedKept && !bit(SB_IGNORE_FIELD_CHANGED)) {
        setBit(SB_FIELD_CHANGED, true);
        setBit(SB_FIELD_CHANGED_KEPT, true);
    }
    if (back)
        if (ZMNum* pseq = sysVarNum(SV_PSEQ)) itoN(back->pagrec, pseq);

    // 18
    if (type != 0) {
        f.curfil = saved.curfil;
        if (f.curfil) setfcb();
        // Sets the flag bits from the specification; the saved pointer then replaces the one
        // looked up.
        selectField(saved.curfld);
        f.fldspec = saved.fldspec;
        setBit(SB_INPUT_INTERRUPTED, saved.interrupted);
        f.resfld = saved.resfld;
        f.inppos = saved.inppos;
        giveBack();
        if (screen) {
            tc.buflda = back ? static_cast<BFLDA*>(back->tbufp) : nullptr;
            crtFlush();
        }
        restoreTexts();
    }

    // 19
    if (gui && screen) {
        crtFlush();
        // The first reason that applies decides, and at most one flush is sent: with a field visit
        // and a pending flush together only 7 goes out. guiFlushPending(0) just reads, so the
        // pending state stays set.
        if (e != 0) {
            trace(kTraceGui, "lscall: exit: FLUSH suppressed due to ls %d being a %s\n", ls,
                  window ? "lsupdate & window" : "lsupdate");
        } else if (window) {
            trace(kTraceGui, "lscall: exit: FLUSH suppressed due to ls %d being a %s\n", ls, "window");
        } else if (visit) {
            trace(kTraceGui, "lscall: exit, GH_FLUSH due to %s\n", "fld visit");
            guiSendFlush(7);
        } else if (guiFlushPending(0)) {
            trace(kTraceGui, "lscall: exit, GH_FLUSH due to %s\n", "clrcrt/dpyfrm");
            guiSendFlush(8);
        }
        guiSendLsEnd(ls, e);
        if (bufferChanged) guiSendFieldEnd(ls, e);
        tc.buflda = back ? static_cast<BFLDA*>(back->tbufp) : nullptr;
    }

    // 20, 21: the mode line, and the field-changed bits before the first data field
    if (!bit(SB_NO_SCREEN) && back) {
        const bool terminal = !gui && !(tc.pGS && tc.pGS->busSession);
        if ((type == 0 || !terminal) && ((!bit(361) && !bit(372)) || (bit(SB_PAGING) && !bit(SB_UPDATE_LS))))
            lsRecord("dspmode " + std::to_string(back->dmode));
        else if (gui)
            guiSendModeChange(back->dmode);
        // Has the last word over the mark set again above: with firstfld 10 and curfld 8 the
        // caller starts its data fields unchanged.
        if (screen && back->firstfld >= f.curfld) {
            setBit(SB_FIELD_CHANGED, false);
            setBit(SB_FIELD_CHANGED_KEPT, false);
        }
    }

    // 22, 23, 24
    trace(kTraceLs, "lscall: '%.*s' ls %d exit%s\n", fnNameLength(), fnName(), ls,
          gui && tc.exit_ls ? " -- exit_window in progress" : bit(SB_CALLEXIT_PENDING) ? " -- CALLEXIT in progress" : "");
    if (exitLs) tc.exit_ls = exitLs;
    if (gui && tc.exit_ls) {
        trace(kTraceGui, "lscall: (%d,%d), exit_win=1, curls %d, exit_ls %d\n", ls, type, back ? back->curls : 0,
              tc.exit_ls);
        // The window exit climbs one level per lscall. With exit_ls 5, a return into LS 5 clears
        // the target and stops there; a return into LS 8 jumps again, which ends LS 8 and brings
        // its own lscall to this point.
        if (back && back->curls == tc.exit_ls) {
            tc.exit_ls = 0;
            return;
        }
        levelJump(LevelJump::kLsLevel, 9);
    }
    // Still set only if the root has not been reached; the jump ends the caller's LS, whose lscall
    // repeats the test.
    if (bit(SB_CALLEXIT_PENDING)) levelJump(LevelJump::kLsLevel, 1);
}

void lscallFromLogic(int ls, int type) {
    if (bit(SB_EXITS_DISABLED)) return;
    fnl& f = level();
    // The called LS runs its logic on the same function level and moves these, so the calling
    // logic could not go on at its next instruction without them.
    unsigned char* const code = f.lgccode;
    const int16_t pc = f.lgcpc;
    const bool interrupted = bit(SB_INPUT_INTERRUPTED);
    lscall(ls, type);
    f.lgccode = code;
    f.lgcpc = pc;
    // lscall clears this bit on entry and puts it back only for types 1 and 2, so a type 0 call
    // depends on this line.
    setBit(SB_INPUT_INTERRUPTED, interrupted);
}

namespace {
// The LS listed for curfld in the current LS: the field starts embedded LSs and names one.
int embeddedLs() {
    const fnl& f = level();
    const LSL* lsl = current();
    const Lscb* cb = lsl ? lsControlBlock(lsl->curls) : nullptr;
    const FldSpec* fs = fieldSpec(f.curfld);
    if (!cb || !fs || f.curfld < cb->layout[0] || f.curfld > cb->layout[1]) return 0;
    // Naming the current LS itself does not count, otherwise an LS would enter itself without end.
    if (!(fs->flags[0] & 0x01) || !lsControlBlock(fs->calledLs) || fs->calledLs == lsl->curls) return 0;
    return fs->calledLs;
}
}  // namespace

int lsHasEmbedded() { return embeddedLs() != 0 ? 1 : 0; }

bool lsListedEmbedded(int ls) {
    const LSL* lsl = current();
    const Lscb* cb = lsl ? lsControlBlock(lsl->curls) : nullptr;
    if (!cb || ls == lsl->curls || !lsControlBlock(ls)) return false;
    // Fields count from 1, so a first field of 0 ends the loop at once and the answer is false.
    for (int n = cb->layout[0]; n >= 1 && n <= cb->layout[1]; ++n) {
        const FldSpec* fs = fieldSpec(n);
        if (fs && (fs->flags[0] & 0x01) && fs->calledLs == ls) return true;
    }
    return false;
}

void callEmbeddedLs() {
    fnl& f = level();
    // Each type 0 call leaves curfld behind the called LS's fields, so asking again finds an LS
    // listed for the very next field.
    for (int ls = embeddedLs(); ls != 0; ls = embeddedLs()) {
        const int16_t before = f.curfld;
        lscall(ls, 0);
        if (f.curfld == before) {
            trace(kTraceLs, "callEmbeddedLs: ls %d left field %d where it was\n", ls, before);
            return;
        }
    }
}

void skipLsFlds() {
    fnl& f = level();
    for (int ls = embeddedLs(); ls != 0; ls = embeddedLs()) {
        const int next = lastField(ls) + 1;
        // A step that does not move forward ends the loop, which would otherwise find the same LS
        // forever; an LS without fields gives 1 here.
        if (next <= f.curfld) return;
        f.curfld = int16_t(next);
    }
}

void linkScreenWindowSlots() {
    // Changes three entries in a copy of the present seams and stores it back, so bindings made by
    // others survive.
    ScreenLevelSeams seams = screenLevelSeams();
    seams.windowSlot = [] {
        const fnl* f = currentFnl();
        LSL* l = f ? static_cast<LSL*>(f->lsl) : nullptr;
        return l ? &l->window : nullptr;
    };
    seams.windowSlotOf = [](const void* level) {
        // The seam passes the level as const, but the caller gets a slot it can write through,
        // hence the cast.
        return level ? &static_cast<LSL*>(const_cast<void*>(level))->window : nullptr;
    };
    seams.lsNumber = [] { return currentLs(); };
    setScreenLevelSeams(seams);
}
