// The cycle and selection built-ins and the links of all of lgc_builtins.h.
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/numconv.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/zmnum.h"
#include "kernel/fsi/sysfile.h"
#include "kernel/srck/context/ls_level.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/logic/lgc.h"
#include "kernel/srck/logic/lgc_builtins.h"
#include "kernel/srck/logic/lgc_internal.h"
#include "kernel/srck/logic/lgc_seams.h"
#include "kernel/srck/values/session_seams.h"
#include "kernel/traceutil/traceutil.h"

// The owners above this floor (kernel/srck/function/field_display.h, screen_levels.h,
// field_input.h, report_pages.h).
void fldSelect(int fld);
int lsHasEmbedded();
bool lsListedEmbedded(int ls);
void skipLsFlds();
void clflds(int first, int last, int keepfixed);
void inpProtectRange();
void lscallFromLogic(int ls, int type);
void rptPageBreak(int carry);
// The control breaks' totals (kernel/srck/function/update_cycle.h).
const ZMNum* cycleVerticalTotal(const unsigned char* variable);

namespace {

// These numbers choose the case in lgcCycleBuiltin() and are repeated in lgcCycleBuiltinCodes; a
// new one is needed in both.
enum Code : int {
    kFld = 5, kLscall = 40, kCommit = 47, kRollback = 48, kAbortExit = 63, kDselCb = 66, kDselAllCb = 67,
    kEodexit = 91, kCancelAdd = 103, kVertTot = 28,
};
constexpr int kGenTrace8 = TR_AREA_GEN * 16 + 8;
// Stored in retfld to send the cycle beyond the fields; it is also the highest target FLD accepts.
constexpr int kPastLastField = 254;
constexpr int kFieldFlagsFirst = 400;

fnl& level() { return threadContext().pGS->fnl; }
// Can be null, so the built-ins below test the result before they use it.
LSL* lsl() { return static_cast<LSL*>(level().lsl); }
bool bit(int n) { return fnlBit(level(), n); }
void set(int n, bool on = true) { fnlSetBit(level(), n, on); }
// An argument that was not given reads as 0. This is why FLD with one argument turns both of its
// flags off.
int argInt(int n) { return n <= lgcArgCount() ? Ntoi(reinterpret_cast<const ZMNum*>(lgcGetArg(n))) : 0; }

void record(const std::string& line) { lgcRecordSeam(line); }

void clearFieldRange(int first, int last) { clflds(first, last, 0); }

// FLD: the cycle moves on to field `retfld` + 1.
void fld() {
    fnl& f = level();
    LSL* l = lsl();
    if (bit(SB_EXITS_DISABLED) || !l) return;
    // The program names the field to go to, while retfld holds the one before it: FLD 3 gives 2,
    // and FLD 300 gives 299, which is cut to 254. FLD 0 gives -1 and leaves below with only the
    // moved bit set.
    int target = argInt(1) - 1;
    if (target > kPastLastField) target = kPastLastField;
    if (target < 0) {
        set(SB_FIELD_MOVED);
        return;
    }
    const LgcBuiltinLinks& links = lgcBuiltinLinks();
    l->retfld = int16_t(target);
    set(SB_FLD_FLAG_A, argInt(2) != 0);
    set(SB_FLD_FLAG_B, argInt(3) != 0);
    if (!bit(SB_NO_SCREEN)) {
        // Kept because selecting and skipping fields below can change curfld.
        const int current = f.curfld;
        if (target < l->lastvis) {
            // The fields from the LS's first up to the target are visited again.
            const int first = l->firstfld > 0 ? l->firstfld : 1;
            // The walk includes the target itself and moves lastvis along with it. For target 2
            // and a first field of 1 it selects 1 and 2 and leaves lastvis at 2.
            for (int n = first; n <= target; ++n) {
                links.selectField(n);
                l->lastvis = uint8_t(n);
                if (bit(kFieldFlagsFirst) && links.hasEmbedded()) {
                    // The skip works from curfld, so it has to stand on the field just visited and
                    // not on the one the program was in.
                    f.curfld = int16_t(n);
                    links.skipEmbedded();
                    // Continues behind the skipped fields. If the skip moves curfld from 2 to 6, n
                    // becomes 5 and the loop's increment makes it 6.
                    if (f.curfld > n) n = f.curfld - 1;
                }
            }
            // Puts the program back on the field it was in before the clearing below, which counts
            // up to that same field.
            f.curfld = int16_t(current);
            links.selectField(current);
        }
        // Everything behind the target up to the current field is cleared: target 2 with current
        // field 4 clears 3 and 4. A move forward clears nothing.
        if (target < current) links.clearFields(target + 1, current);
        if (bit(SB_FLD_FLAG_B)) links.prepareFollowing();
    }
    set(SB_FIELD_MOVED);
}

void lscallBuiltin() {
    const LgcBuiltinLinks& links = lgcBuiltinLinks();
    const LSL* l = lsl();
    const int ls = argInt(1);
    // Type 2 needs both conditions: the LS directly follows the current one and is listed as
    // embedded. Otherwise the call is of type 1.
    const int type = l && ls == l->curls + 1 && links.lsEmbedded(ls) ? 2 : 1;
    links.lscall(ls, type);
    // The LSL is fetched again because the call may have changed it; the exit code is stored only
    // if there is one and a second argument was given.
    if (lgcArgCount() >= 2 && (l = lsl()) != nullptr) {
        unsigned char* out = lgcGetArg(2);
        itoN(l->exittgt, reinterpret_cast<ZMNum*>(out));
        // Must follow the write, since it reports the finished value of the variable.
        lgc::stored(out);
    }
}

// Without a screen, in an update LS or without an LSL nothing happens. Code 0 only moves retfld
// past the last field. Code 99 ends with retfld on the current field, and the remaining codes end
// with it past the last one, -1 marking itself with an extra bit first.
void eodexit() {
    LSL* l = lsl();
    if (bit(SB_NO_SCREEN) || bit(SB_UPDATE_LS) || !l) return;
    const int code = argInt(1);
    if (code == 0) {
        l->retfld = kPastLastField;
        return;
    }
    if (code == 99) {
        set(SB_EXIT_CODE_99);
        set(SB_EOD);
        set(SB_EODEXIT);
        // Unlike the other codes, 99 keeps the field the program stands on.
        l->retfld = level().curfld;
        return;
    }
    if (code == -1) set(SB_EXIT_CODE_MINUS1);
    set(SB_EOD);
    set(SB_EODEXIT);
    l->retfld = kPastLastField;
}

// VERT-TOT: the current break level's total of the field bound to the variable, else 0.
void verticalTotal() {
    trace(kGenTrace8, "vtot: entered\n");
    // Without an argument the owner is asked with a null variable; if it finds no total, the
    // program gets 0.
    const ZMNum* total = cycleVerticalTotal(lgcArgCount() >= 1 ? lgcGetArg(1) : nullptr);
    trace(kGenTrace8, "vtot: vtptr = %p\n", static_cast<const void*>(total));
    if (total) ZMNumMove(sysNacc(), total);
    else itoN(0, sysNacc());
}

// Works only while dmode is 0 in a paging LS. Otherwise it returns before the link is called,
// leaving the bits and retfld as they were.
void cancelAdd() {
    LSL* l = lsl();
    if (!l || l->dmode != 0 || !bit(SB_PAGING)) return;
    lgcBuiltinLinks().setCancelAdd(1);
    set(SB_EOD);
    set(SB_HEADER_PENDING);
    l->retfld = kPastLastField;
}

// MAX-PAGE of an LS whose records the cycle holds: the paging reads find records 1 to srtcnt.
void heldPageLimit(int n) {
    // Without an LSL the limit is dropped. The count is 16 bits wide, so the caller has to pass a
    // limit that fits.
    if (LSL* l = lsl()) l->srtcnt = uint16_t(n);
}

// ---- the recorders of what no owner serves yet ------------------------------------------------
void recordAttribute(int a) { record("attribute " + std::to_string(a)); }
void recordLineCount(int n) { record("lineCount " + std::to_string(n)); }
void recordPersistence(int n) { record("windowPersistence " + std::to_string(n)); }
// Null stands for a key without a text.
const char* noKeyText(int, bool) { return nullptr; }
void recordApplicationProperty(int property, int value) {
    record("guiProperty APPLICATION " + std::to_string(property) + " " + std::to_string(value));
}
void recordHelpFile(const char* name, int length) { record("helpFile " + std::string(name, size_t(length))); }
void recordClientExecute(const char* command, int length) {
    record("clientExecute " + std::string(command, size_t(length)));
}
void recordCancelAdd(int value) { record("cancelAdd " + std::to_string(value)); }
// With this default no tag is ever found, and the tag behind the pointer is left unwritten.
bool noTag(const char*, LgcTag*) { return false; }
void recordFieldEnable(const LgcTag& tag, int enable) {
    record("fieldEnable " + std::to_string(tag.item) + " " + std::to_string(enable));
}
void recordWidgetHint(int object, int value, char attribute, int rowOffset) {
    record("widgetHint " + std::to_string(object) + " " + std::to_string(value) + " " + std::string(1, attribute) +
           " " + std::to_string(rowOffset));
}

}  // namespace

// Starts from an empty set, fills in the cycle links and recorders, and lets
// lgcDefaultClientLinks() add the rest. It returns a new copy on each call, so a caller can
// restore the defaults or take a single link from them.
LgcBuiltinLinks lgcDefaultBuiltinLinks() {
    LgcBuiltinLinks l{};
    l.selectField = fldSelect;
    l.hasEmbedded = lsHasEmbedded;
    l.skipEmbedded = skipLsFlds;
    l.clearFields = clearFieldRange;
    l.prepareFollowing = inpProtectRange;
    l.lscall = lscallFromLogic;
    l.lsEmbedded = lsListedEmbedded;
    l.reportPageBreak = rptPageBreak;
    l.setAttribute = recordAttribute;
    l.setPageLimit = heldPageLimit;
    l.setLineCount = recordLineCount;
    l.setWindowPersistence = recordPersistence;
    l.keyText = noKeyText;
    l.setApplicationProperty = recordApplicationProperty;
    l.helpFileHint = recordHelpFile;
    l.clientExecuteHint = recordClientExecute;
    l.setCancelAdd = recordCancelAdd;
    l.findTag = noTag;
    l.setFieldEnable = recordFieldEnable;
    l.widgetHint = recordWidgetHint;
    lgcDefaultClientLinks(l);
    return l;
}

// The one set in use, built on the first call. The reference is writable, and a replaced link
// stays in force for the whole process until it is set back.
LgcBuiltinLinks& lgcBuiltinLinks() {
    static LgcBuiltinLinks links = lgcDefaultBuiltinLinks();
    return links;
}

// Ends with -1, which is not a code.
const int16_t lgcCycleBuiltinCodes[] = {kFld, kLscall, kCommit, kRollback, kAbortExit, kDselCb, kDselAllCb,
                                        kEodexit, kCancelAdd, kVertTot, -1};

void lgcCycleBuiltin(int code) {
    switch (code) {
    case kFld: fld(); break;
    case kLscall: lscallBuiltin(); break;
    // COMMIT and ROLLBACK put the return value of the file call into @NACC, where the program can
    // test it.
    case kCommit: itoN(sysfcm(), sysNacc()); break;
    case kRollback: itoN(sysfrb(), sysNacc()); break;
    case kAbortExit: set(SB_ABORT_EXIT); break;
    case kDselCb: set(SB_DSEL_CB); break;
    case kDselAllCb: set(SB_BREAK_DESELECTED); break;
    case kEodexit: eodexit(); break;
    case kCancelAdd: cancelAdd(); break;
    case kVertTot: verticalTotal(); break;
    default: break;
    }
}

// Property 38 has the opposite sense of the bit, so enabling sends 0 and disabling sends 1. The
// hint goes out only in GUI mode, and a missing guiModeOn counts as no GUI.
void lgcInterruptBitChanged(bool enabled) {
    const BaseNeighbours& n = baseNeighbours();
    if (n.guiModeOn && n.guiModeOn()) lgcBuiltinLinks().setApplicationProperty(38, enabled ? 0 : 1);
}
