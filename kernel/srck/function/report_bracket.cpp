// The report's open and close (report_bracket.h).
#include "kernel/srck/function/report_bracket.h"

#include <algorithm>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/neighbours.h"
#include "kernel/base/switchbits.h"
#include "kernel/base/zmstr.h"
#include "kernel/base/sysvars.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/report_pages.h"
#include "kernel/srck/function/report_print.h"
#include "kernel/srck/function/report_xml.h"
#include "kernel/srck/function/xml_tag_store.h"
#include "kernel/srck/terminal/field_read.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/traceutil/traceutil.h"

namespace {

constexpr int kTrace = TR_AREA_REPORT * 16 + 4;
constexpr int kGhRepPrinter = 22;
constexpr int kGhRepEnd = 23;
constexpr int kServerPrinter = 999;
constexpr int kLogicPointOpened = 146;
constexpr int kLogicPointClosed = 147;
// Switch bits of the report's open and close.
constexpr int kBitOptionsFixed = SB_REPORT_OPTIONS_FIXED;  // 240
constexpr int kBitDeviceSet = SB_REPORT_DEVICE_SET;        // 241
constexpr int kBitPause = SB_REPORT_PAGINATED;             // 274
constexpr int kBitFullScreen = SB_FULL_SCREEN_REPORT;      // 275

// The function level that owns the open device, -1 while none does. It can be -1 with the device
// itself still open, because a suspending rptclose drops the owner without closing; that is why
// deviceOpen also asks repIsOpen.
thread_local int tOpenLevel = -1;
// The function level whose task element is open, -1 while none is.
thread_local int tXmlTaskLevel = -1;
// The type and path of the device that is open.
thread_local int tOpenedType = 0;
thread_local std::string tOpenedPath;

ReportDevice& device() { return sessionReportDevice(); }

bool guiOn() {
    const BaseNeighbours& n = baseNeighbours();
    return n.guiModeOn && n.guiModeOn();
}
void hint(int number, std::initializer_list<GuiHintArg> args = {}) {
    if (guiOn()) baseNeighbours().guiHintList(number, args.begin(), int(args.size()));
}
void hintText2(int number, const ZMStr* a, const ZMStr* b) {
    hint(number, {hintText(zmlayout::strText(a), zmlayout::strLength(a)),
                  hintText(zmlayout::strText(b), zmlayout::strLength(b))});
}

// A negative level counts as 0, so a recorded owner never looks like the -1 that means no owner.
int level() { return std::max(0, fnLevel(0)); }
bool bit(int n) {
    const fnl* f = currentFnl();
    return f && fnlBit(*f, n);
}
void setBit(int n, bool on) {
    if (fnl* f = currentFnl()) fnlSetBit(*f, n, on);
}
// Without a global structure the caller gets a thread-local substitute that starts at -1, so the
// reference can be read and written either way.
int16_t& reportHandle() {
    thread_local int16_t none = -1;
    GlobalStructure* g = threadContext().pGS;
    return g ? g->terminal.reportHandle : none;
}
void setLogicPoint(int point) { threadContext().logicPoint = point; }

bool deviceOpen() { return tOpenLevel >= 0 || repIsOpen(); }

bool inTask() {
    const ZMStr* task = sysVarStr(SV_TASK);
    return task && zmlayout::strLength(task) > 0;
}

void noteOpen() {
    tOpenLevel = level();
    // The function call refuses a second report of the same kind while this one is open.
    ReportDevice& device = sessionReportDevice();
    device.ownerLevel = tOpenLevel;
    device.ownerKind = bit(SB_REPORT) ? 'R' : 'U';
}
// Gives up ownership only. The device, its remembered type and path and the task element's level
// are left to the caller.
void noteClosed() {
    tOpenLevel = -1;
    sessionReportDevice().ownerLevel = -1;
    sessionReportDevice().ownerKind = 0;
}

// Kept for the thread because the start tag written in rptopen and the end tag written in rptclose
// must work from the same tag data.
XmlTagInfo& taskTag() {
    thread_local XmlTagInfo tag;
    return tag;
}
XmlTagInfo& functionTag() {
    thread_local XmlTagInfo tag;
    return tag;
}

// The device's page sizes where it gives none: the function's report layout.
void defaultPageSizes(ReportDevice& d) {
    // Each size is filled on its own: a device with 0 lines and 132 characters, under a layout of
    // 60 by 80, ends up with 60 lines of 132.
    if (d.nLinesPPage != 0 && d.nCharsPerLine != 0) return;
    const RptLayout layout = rptGatherLayout();
    if (d.nLinesPPage == 0) d.nLinesPPage = layout.pageLength;
    if (d.nCharsPerLine == 0) d.nCharsPerLine = layout.pageWidth;
}

}  // namespace

// Returns 0 when the report has a device, either newly opened or taken over, and 1 when the device
// or its output buffer can't be had. In recorded mode no device is touched: a nonzero
// rptopenResult is returned without taking ownership, otherwise only the owner is noted.
int rptopen() {
    fnRecordSeam("rptopen");
    ProcfunControl& control = procfunControl();
    if (control.recordedReportOpen) {
        if (control.rptopenResult != 0) return control.rptopenResult;
        noteOpen();
        return 0;
    }
    ReportDevice& d = device();
    setBit(kBitPause, false);
    // 1: a device still open.
    if (deviceOpen()) {
        if (bit(SB_DEVICE_KEPT_OPEN)) {
            // While a task element is open, the owner recorded earlier stays. A suspending
            // rptclose resets tXmlTaskLevel to -1, so the next open after it makes the current
            // level the owner.
            if (tXmlTaskLevel < 0) noteOpen();
            hint(GH_REP_RESUME);
            trace(kTrace, "rptopen: device kept open, taken over at level %d\n", level());
            return 0;
        }
        // The record already names the new device: the old one closes by its own type and path,
        // and the new name survives the close.
        const int type = d.crdvtyp;
        // Copied out as text because rptclose may set the length of crdvnam to 0.
        const std::string name(zmlayout::strText(d.crdvnam.get()), size_t(zmlayout::strLength(d.crdvnam.get())));
        d.crdvtyp = tOpenedType;
        d.openedPath = tOpenedPath;
        // Forced, so that the kept-open bit can't turn this into a suspend. With a new type 5 and
        // an opened type 1, rptclose works on type 1 and the 5 is put back afterwards.
        rptclose(1);
        d.crdvtyp = type;
        ZMStrAssignN(d.crdvnam.get(), name.data(), int(name.size()));
    }
    // 2: the output format, the page sizes and the device.
    defaultPageSizes(d);
    const bool opened = repDeviceOpen(d) == 0;
    setLogicPoint(kLogicPointOpened);
    if (!opened) {
        // syspopn emptied the name, the sizes, the output format and the options.
        tXmlTaskLevel = -1;
        rptLineCounter() = 0;
        noteClosed();
        return 1;
    }
    noteOpen();
    tOpenedType = d.crdvtyp;
    tOpenedPath = d.openedPath;
    // 3: the output buffer of delimited and XML output.
    repPrintReset();
    if (d.outputMode == 1 || d.outputMode == 2) {
        // On failure the device is closed directly through syspcls rather than rptclose, so the
        // close hints and the closed logic point don't occur.
        if (repBufInit(d) != 0) {
            trace(kTrace, "rptopen: no memory for the output buffer\n");
            syspcls(d);
            reportHandle() = -1;
            noteClosed();
            return 1;
        }
        setBit(SB_NO_RECORD_FORMAT, true);
        setBit(SB_NO_STD_HEADING, true);
    }
    setBit(SB_DEVICE_STARTED, false);
    // 4: where a GUI client shows the report.
    switch (d.crdvtyp) {
    case 4:
        hintText2(kGhRepPrinter, d.crdvnam.get(), d.frmid.get());
        break;
    case 1:
    case 3:
        if (reportHandle() != kServerPrinter) hintText2(kGhRepPrinter, d.crdvnam.get(), d.frmid.get());
        break;
    case 5:
    case 11:
        hint(kGhRepEnd);
        // The pause bit was cleared at the start of rptopen. Setting it here makes rptclose prompt
        // before it closes the device.
        if (bit(kBitFullScreen)) setBit(kBitPause, true);
        break;
    default:
        break;
    }
    trace(kTrace, "rptopen: level %d, crdvtyp %d, handle %d, outputMode %d, %d lines of %d\n", tOpenLevel,
          d.crdvtyp, reportHandle(), d.outputMode, d.nLinesPPage, d.nCharsPerLine);
    // 6: the XML document and the task's element.
    if (d.outputMode == 2) {
        XMLPrtHeader(1);
        if (inTask()) {
            taskTag() = XmlTagInfo{};
            // The level is noted only if the start tag was written, so rptclose doesn't write an
            // end tag without a start.
            if (XMLPrtTag(kXmlTask, d.xml, taskTag(), false) == 0) tXmlTaskLevel = tOpenLevel;
        }
    }
    return 0;
}

// Ends in one of three ways: nothing when no device is open, a suspend that only gives up
// ownership, or a real close.
void rptclose(int force) {
    fnRecordSeam("rptclose");
    if (procfunControl().recordedReportOpen) {
        noteClosed();
        return;
    }
    if (!deviceOpen()) return;
    ReportDevice& d = device();
    // Read before the reset below, since the end tag further down depends on it.
    const bool taskOpen = tXmlTaskLevel >= 0;
    tXmlTaskLevel = -1;
    hint(GH_REP_SUSPEND);
    // `force` overrides the kept-open bit only. Fixed options together with function option 0
    // suspend the report even when forced.
    if ((bit(SB_DEVICE_KEPT_OPEN) && !force) || (bit(kBitOptionsFixed) && bit(SB_FUNCTION_OPTION_0))) {
        noteClosed();
        return;
    }
    if (d.outputMode == 2 && taskOpen) XMLPrtTag(kXmlTask, d.xml, taskTag(), true);
    // The task's end tag comes before this flush so that it still goes out, and both must precede
    // syspcls.
    repFlushBuf();
    if (bit(kBitPause) && (d.crdvtyp == 5 || d.crdvtyp == 6 || d.crdvtyp == 7 || d.crdvtyp == 11))
        pagePausePrompt();
    // Taken before the device closes, because the hint below depends on the handle the report ran
    // with.
    const int handle = reportHandle();
    syspcls(d);
    switch (d.crdvtyp) {
    case 1:
    case 3:
        if (handle != kServerPrinter) hint(kGhRepEnd);
        break;
    case 4:
    case 5:
    case 11:
        hint(kGhRepEnd);
        break;
    default:
        break;
    }
    setBit(SB_DEVICE_STARTED, false);
    reportHandle() = -1;
    setLogicPoint(kLogicPointClosed);
    // With fixed options the device name, line counter and device-set bit survive for the next
    // report.
    if (!bit(kBitOptionsFixed)) {
        zmlayout::strSetLength(d.crdvnam.get(), 0);
        rptLineCounter() = 0;
        setBit(kBitDeviceSet, false);
    }
    // The print line ends with the report.
    rptLineBufsFree();
    trace(kTrace, "rptclose: closed, report status %d\n", reportDeviceSession().repStatus);
    noteClosed();
}

int rptOpenLevel() { return tOpenLevel; }

void repFlush() {
    fnRecordSeam("repFlush");
    repFlushBuf();
}

// Without the control's flag this needs an owner, so a suspended XML report doesn't count as
// active.
bool xmlReportActive() {
    return procfunControl().xmlReportActive || (tOpenLevel >= 0 && device().outputMode == 2);
}

void xmlWriteStartTag() {
    fnRecordSeam("xmlWriteStartTag");
    if (procfunControl().recordedReportOpen || device().outputMode != 2) return;
    // Stored so that xmlWriteEndTag closes the element with the data it was started with, which
    // makes the start call a precondition of the end call.
    functionTag() = xmlFunctionTag();
    XMLPrtTag(kXmlFunction, device().xml, functionTag(), false);
}
void xmlWriteEndTag() {
    fnRecordSeam("xmlWriteEndTag");
    if (procfunControl().recordedReportOpen || device().outputMode != 2) return;
    XMLPrtTag(kXmlFunction, device().xml, functionTag(), true);
}
void xmlWriteHeaderEnd() {
    fnRecordSeam("xmlWriteHeaderEnd");
    if (procfunControl().recordedReportOpen || device().outputMode != 2) return;
    XMLPrtHeader(0);
}
