// The field input's view of the running screen (terminal/field_read.h): the fields from their
// specifications, their selection, the LS's field range, the date reader, and the calls into the
// cycles that are here (the called LS, the field display, the LS's mode option and the fixed mode); the rest is
// traced.
#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/function/field_display.h"
#include "kernel/srck/function/screen_cycle.h"
#include "kernel/srck/function/screen_levels.h"
#include "kernel/srck/function/screen_seam_links.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/values/dates.h"
#include "kernel/srck/values/editmask.h"
#include "kernel/traceutil/traceutil.h"

using namespace zmlayout;

namespace {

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

int service(const char* name, int a, int b) {
    if (strcmp(name, "lscall") == 0) {
        lscall(a, b);
        return 0;
    }
    if (strcmp(name, "display") == 0) {
        dpfld();
        return 0;
    }
    if (strcmp(name, "modeOption") == 0) return lsModeOption(lsControlBlock(currentLs()));
    if (strcmp(name, "fixedMode") == 0) return screenFixMode();
    trace(TR_AREA_CRT * 16 + 5, "field input: %s %d %d (not served here)\n", name, a, b);
    return 0;
}

int serviceText(const char* name, const char* text, int a) {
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
