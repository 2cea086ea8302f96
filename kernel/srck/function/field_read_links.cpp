// The field input's view of the running screen (terminal/field_read.h): the fields from their
// specifications, their selection, the LS's field range, the date reader, and the calls into the
// cycles that are here (the called LS, the field display, help, the choice field, the field
// visit, a mode's file checks, locks and logic, the screen's record step, the LS's mode option
// and the fixed mode); the rest is traced.
#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/base/messages.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/switchbits.h"
#include "kernel/fsi/dio.h"
#include "kernel/fsi/dio_keys.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/fieldmap.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/choice_field.h"
#include "kernel/srck/function/field_standins.h"
#include "kernel/srck/function/ls_files.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/paging.h"
#include "kernel/srck/function/screen_cycle.h"
#include "kernel/srck/function/screen_levels.h"
#include "kernel/srck/function/selection_list.h"
#include "kernel/srck/function/screen_seam_links.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/editmask.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

constexpr int kGhInput = 16, kGhPrompt = 19, kGhStillBusy = 83;
// The prompt hint's value for the session's end-of-page pause prompt (0 for any other).
constexpr int kPausePromptValue = 32;

LSL* runningLevel() {
    const fnl* f = currentFnl();
    return f ? static_cast<LSL*>(f->lsl) : nullptr;
}

bool field(int number, CrtField* out) {
    const fnl* f = currentFnl();
    if (!f) return false;
    if (number == 0) number = f->curfld;
    const FldSpec* fs = fieldSpec(number);
    if (!fs) return false;
    out->number = number;
    out->type = fs->objType;
    out->displayLength = fs->value1;
    const LSL* l = runningLevel();
    const int offset = l ? l->rowoff : 0;
    out->row = fs->line + (offset >> 8);
    out->column = fs->column + (offset & 0xFF);
    memcpy(out->flags, fs->flags, sizeof out->flags);
    out->calledLs = fs->calledLs;
    if (!(fs->flags[1] & 0x20)) {
        out->intDigits = (fs->option >> 8) & 0xFF;
        out->decimals = fs->option & 0xFF;
        if (out->intDigits == 0) {
            out->dateOrTime = fmtIsDateTime(out->decimals);
            out->decimals = 0;
        }
    }
    return true;
}

void fieldRange(int* first, int* last, int* rowFirst, int* rowLast) {
    const LSL* l = runningLevel();
    *first = l ? l->firstfld : 1;
    *last = l ? l->lastfld : 0;
    *rowFirst = *rowLast = 0;
}

// Day numbers from YYYYMMDD (or YYMMDD) texts: 0, or 23 for a text that is none.
int dateRead(const uint8_t* text, int length) {
    fnl* f = currentFnl();
    if (!f) return 23;
    ZMStrBuffer<250> s;
    ZMStrAssignN(s.get(), reinterpret_cast<const char*>(text), std::min(length, 250));
    ZMNum* value = numInit(f->inpnum, kNumMaxDigits);
    const int ok = DATYMDToDayWindow(s.get(), value);
    return ok ? 0 : 23;
}

Lscb* runningLs() {
    const LSL* l = runningLevel();
    return l ? lsControlBlock(l->curls) : nullptr;
}

// The access slot of a mode: insert (4) is an add.
int accessSlot(int mode) { return mode & 3; }

// Calls `each` with every file of the running LS selected; curfil is restored afterwards.
template <typename F>
void forLsFiles(F each) {
    fnl* f = currentFnl();
    if (!f) return;
    int first = 0, end = 0;
    currentLsFiles(&first, &end);
    const uint8_t kept = f->curfil;
    for (int i = first; i > 0 && i < end; ++i)
        if (FCB* fcb = cycleSelectFile(i)) each(*fcb);
    f->curfil = kept;
    setfcb();
}

// A file the user may not use in `mode` (its access mask from the security check).
int fileForbidsMode(int mode) {
    int forbids = 0;
    forLsFiles([&](FCB& fcb) {
        if (!(fcb.secperm & (1u << accessSlot(mode)))) forbids = 1;
    });
    return forbids;
}

// The files the new mode reads without locks (access 3) or not at all let go of the records the
// screen holds locked through them.
void lockPrepare(int mode) {
    forLsFiles([&](FCB& fcb) {
        const int access = fcb.lsmode[accessSlot(mode)];
        if ((access == 3 || access == 99) && (fcb.rcb.rflags & 0x10)) dioUnlock();
    });
}

// The LS's mode logic at logic point `point`; the field stays selected.
void modeLogic(int point) {
    const Lscb* cb = runningLs();
    fnl* f = currentFnl();
    if (!cb || !f || cb->values[2] == 0) return;
    const int fld = f->curfld;
    threadContext().logicPoint = point;
    logic(cb->values[2]);
    fldSelect(fld);
}

// The screen's next record of its primary file in key order: from the key fields' key at the
// screen's first record, else after the last one read. 1 found (pagrec counts it), 0 the end.
int recordStep() {
    fnl* f = currentFnl();
    LSL* l = static_cast<LSL*>(f ? f->lsl : nullptr);
    if (!l || !f->fcbp) return 0;
    fnlSetBit(*f, SB_END_OF_DATA, false);
    int got;
    if (l->pagrec <= 0) {
        dioMakeKey();
        got = dioReadStart(1);
    } else {
        got = dioReadNext(1);
    }
    if (got < 0 || fnlBit(*f, SB_END_OF_DATA)) {
        fnlSetBit(*f, SB_END_OF_DATA, true);
        fnlSetBit(*f, SB_FOUND, false);
        return 0;
    }
    ++l->pagrec;
    afterRead();
    return 1;
}

int service(const char* name, int a, int b) {
    if (strcmp(name, "lscall") == 0) {
        lscall(a, b);
        return 0;
    }
    if (strcmp(name, "display") == 0) {
        dpfld();
        return 0;
    }
    // A list field picks from the rows its list LS kept for it: the picked key becomes the
    // field's input, as typed text would (nothing picked leaves no input).
    if (strcmp(name, "crtinSLS") == 0) {
        SelList* list = selLSList(a);
        fnl* f = currentFnl();
        if (!list || !f) return -1;
        selLSRestore(a);
        ZMStrBuffer<kShortMax> reply;
        const int picked = crtinSLS(*list, reply.get());
        const int n = picked == 0 ? std::min<int>(strLength(reply.get()), kFnlInputBytes) : 0;
        if (n > 0) memcpy(f->inptxt, strText(reply.get()), size_t(n));
        f->inplen = uint16_t(n);
        return picked;
    }
    if (strcmp(name, "pagFindLast") == 0) {
        pagFindLast();
        const LSL* l = runningLevel();
        return l ? l->pagcnt : 0;
    }
    // The cell of record `a` on the page becomes the level's position offset.
    if (strcmp(name, "pagCellOf") == 0) {
        LSL* l = runningLevel();
        if (!l) return 0;
        const PagingGeometry g = pagGeometry(l->curls);
        pagCell(std::clamp(a - l->spseq, 0, std::max(0, int(l->pnrcd) - 1)), g.firstColumn, g.firstRow);
        return 0;
    }
    // The paging commands move the page to the record they set (pagrec).
    if (strcmp(name, "pagScroll") == 0) {
        LSL* l = runningLevel();
        return l ? pagScroll(l->pnrcd) : 0;
    }
    if (strcmp(name, "pagRedisplay") == 0) {
        pagRedisplay(0, 1);
        return 0;
    }
    if (strcmp(name, "pagToggleExpand") == 0) {
        const fnl* f = currentFnl();
        pagExpand(f && fnlBit(*f, 370) ? 0 : 1, 1);
        return 0;
    }
    if (strcmp(name, "help") == 0) {
        ERRHelpMessage();
        return 0;
    }
    if (strcmp(name, "radioInput") == 0) return choiceInput();
    // The hints an input sends a GUI client: the pending mode, the visit order, the flush
    // before the client takes the input, the input request and the busy mark after it.
    if (strcmp(name, "GH_MODE_CHANGE") == 0) {
        guiSendModeChange(a);
        return 0;
    }
    if (strcmp(name, "GH_FLD_VISIT") == 0) {
        guiSendFieldVisit();
        return 0;
    }
    if (strcmp(name, "GH_FLUSH") == 0) {
        guiSendFlush(a);
        return 0;
    }
    const int plainHint = strcmp(name, "GH_INPUT") == 0 ? kGhInput : strcmp(name, "GH_STILL_BUSY") == 0 ? kGhStillBusy : 0;
    if (plainHint) {
        if (baseNeighbours().guiHintList) baseNeighbours().guiHintList(plainHint, nullptr, 0);
        return 0;
    }
    if (strcmp(name, "GH_STREAM_STATUS") == 0) {
        const FieldGuiLinks& links = fieldGuiLinks();
        return links.streamStatus ? links.streamStatus() : -1;
    }
    if (strcmp(name, "guiFldVisit") == 0) return guiFldVisit(a, b, 1);
    if (strcmp(name, "visitQuery") == 0) return guiFldVisit(0, 0, 1);
    if (strcmp(name, "fileForbidsMode") == 0) return fileForbidsMode(a);
    if (strcmp(name, "lockPrepare") == 0) {
        lockPrepare(a);
        return 0;
    }
    if (strcmp(name, "modeLogic") == 0) {
        modeLogic(a);
        return 0;
    }
    if (strcmp(name, "setfcb") == 0) {
        const Lscb* cb = runningLs();
        if (cb && cb->primaryFile) cycleSelectFile(cb->primaryFile);
        return 0;
    }
    if (strcmp(name, "fileAccess") == 0) {
        const fnl* f = currentFnl();
        return f && f->fcbp ? f->fcbp->lsmode[accessSlot(a)] : 99;
    }
    if (strcmp(name, "fileType") == 0) {
        const fnl* f = currentFnl();
        return f && f->fcbp ? f->fcbp->rcb.ftype : 0;
    }
    if (strcmp(name, "recordStep") == 0) return recordStep();
    if (strcmp(name, "dioDblock") == 0) return dioDblock();
    if (strcmp(name, "modeOption") == 0) return lsModeOption(lsControlBlock(currentLs()));
    if (strcmp(name, "fixedMode") == 0) return screenFixMode();
    trace(TR_AREA_CRT * 16 + 5, "field input: %s %d %d (not served here)\n", name, a, b);
    return 0;
}

// The prompt hint: the answer's maximum length as its kind, no title, the prompt's text and the
// value that tells the pause prompt.
void sendPrompt(const char* text, int maxLength, int value) {
    const BaseNeighbours& n = baseNeighbours();
    if (!n.guiHintList) return;
    const int32_t length = int32_t(strlen(text));
    const GuiHintArg args[] = {hintNumber(maxLength), hintNumber(0), hintText("", 0),
                               hintNumber(length), hintText(text, length), hintNumber(value)};
    n.guiHintList(kGhPrompt, args, 6);
}

int serviceText(const char* name, const char* text, int a) {
    const bool pause = strcmp(name, "GH_PAUSE_PROMPT") == 0;
    if (pause || strcmp(name, "GH_PROMPT") == 0) {
        sendPrompt(text ? text : "", a, pause ? kPausePromptValue : 0);
        return 0;
    }
    trace(TR_AREA_CRT * 16 + 5, "field input: %s %s %d (not served here)\n", name, text, a);
    return 0;
}

}  // namespace

void linkFieldReadSeams() {
    FieldReadSeams seams;
    seams.field = field;
    seams.select = fldSelect;
    seams.fieldRange = fieldRange;
    seams.dateRead = dateRead;
    seams.service = service;
    seams.serviceText = serviceText;
    setFieldReadSeams(seams);
}
