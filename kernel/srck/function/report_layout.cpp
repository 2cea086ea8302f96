// The layout of a loaded report function and the engine's start for processing by type
// (report_pages.h).
#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/report_pages.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/loader/fnspec.h"
#include "kernel/srck/loader/spec_formats.h"
#include "kernel/srck/terminal/report_device.h"

namespace {

constexpr int kDefaultWidth = 132;
constexpr int kDefaultLength = 56;

// The format record at `record` of the current level's report format area.
RptFormatRef areaFormat(const unsigned char* record) {
    RptFormatRef ref;
    const FnSpec& s = fnspec();
    if (!record || !s.fmtarea || record < s.fmtarea || record >= s.fmtarea + s.fmtareaSize) return ref;
    const FormatState& formats = formatState();
    const int32_t used = formats.reportUsed > 0 ? std::min(formats.reportUsed, s.fmtareaSize) : s.fmtareaSize;
    ref.record = record;
    ref.end = s.fmtarea + used;
    ref.header = s.rev_no >= 2 && s.extFormat;
    if (ref.record >= ref.end) ref = RptFormatRef{};
    return ref;
}

}  // namespace

RptLayout rptGatherLayout() {
    RptLayout layout;
    const FnSpec& s = fnspec();
    const LoadState& ls = loadState();
    if (s.extFormat) {
        layout.pageWidth = uint8_t(std::clamp(ls.pageWidth, 0, 255));
        layout.pageLength = uint8_t(std::clamp(ls.pageLength, 0, 255));
        if (ls.topOfForm) layout.flags |= 0x20;
        const FormatState& formats = formatState();
        layout.sections[0] = areaFormat(formats.specials[0]);
        layout.sections[1] = areaFormat(formats.specials[1]);
        layout.heading = areaFormat(formats.specials[2]);
        layout.footing = areaFormat(formats.specials[3]);
    } else {
        layout.pageWidth = kDefaultWidth;
        layout.pageLength = kDefaultLength;
        layout.heading = rptFormatOf(1);
        layout.footing = rptFormatOf(2);
    }
    // An open device's page sizes (from its definition or the report options) win.
    if (rptOpenLevel() >= 0) {
        const ReportDevice& d = sessionReportDevice();
        if (d.nLinesPPage > 0) layout.pageLength = uint8_t(std::clamp<int>(d.nLinesPPage, 0, 255));
        if (d.nCharsPerLine > 0) layout.pageWidth = uint8_t(std::clamp<int>(d.nCharsPerLine, 0, 255));
    }
    return layout;
}

int rptbegin(const RptLayout& layout, const ZMStr* name, bool pause) {
    (void)name;
    // The step record of the function's run shows where processing starts the pagination.
    fnRecordSeam(std::string("rptbegin ") + (pause ? "1" : "0"));
    return rptbegin(&layout, &sessionReportDevice(), pause ? 1 : 0, LevelJump::kFunctionExit);
}
