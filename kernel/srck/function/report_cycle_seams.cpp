// The report cycle's stand-ins (report_cycle_seams.h).
#include "kernel/srck/function/report_cycle_seams.h"

#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/numconv.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/function/report_pages.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgcformat.h"

// Prints one field or one whole format through the page engine. rptformat places the line and
// hands the format to rptfields, whose walk makes each field current and calls rptPrintField,
// which turns the value into bytes for rptPrint. Without a level, field spec or value nothing
// prints.
void rptPrintField() {
    using namespace zmlayout;
    const fnl* f = currentFnl();
    if (!f || !f->fldspec || !f->curopnd) return;
    const auto* spec = static_cast<const FldSpec*>(f->fldspec);
    const uint16_t type = f->curtype & kSlotTypeMask;
    std::string text;
    if (type & 1) {
        ZMStrBuffer<250> number;
        Ntos(reinterpret_cast<const ZMNum*>(f->curopnd), number.get());
        text.assign(strText(number.get()), size_t(strLength(number.get())));
    } else if (type & 2) {
        const auto* wide = reinterpret_cast<const ZMWStr*>(f->curopnd);
        for (int i = 0; i < wstrLength(wide); ++i) {
            const uint16_t u = wstrUnit(wide, i);
            // Text leaves as one byte a character: unit 0x00E9 stays byte E9, while 0x20AC becomes
            // a question mark.
            text.push_back(u < 256 ? char(u) : '?');
        }
    } else {
        const auto* s = reinterpret_cast<const ZMStr*>(f->curopnd);
        text.assign(strText(s), size_t(strLength(s)));
    }
    rptPrint(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0,
             spec->value1 ? spec->value1 : -1, spec->column, 0, f->curfld);
}

void rptformat(const RptFormatRef& section, int lines) {
    if (!section) return;
    const RptFormatHeader h = rptFormatHeader(section);
    if (h.flags & 0x20) rptPageBreak(0);
    if (h.startLine) rptLine(0x80 | h.startLine);
    rptfields(1, section);
    // The format's own end line wins; `lines` counts only when endLine is 0.
    if (h.endLine) rptLine(0x80 | h.endLine);
    else if (lines > 0) rptLine(lines);
}
