// Recording stand-ins of the record cycles' neighbours (cycle_seams.h).
#include "kernel/srck/function/cycle_seams.h"

#include <string.h>

#include <algorithm>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/fsi/fcb.h"
#include "kernel/fsi/filelayer.h"
#include "kernel/srck/function/cycle_places.h"
#include "kernel/srck/function/fncall_seams.h"
#include "kernel/srck/function/procfun_seams.h"
#include "kernel/srck/function/report_print.h"
#include "kernel/srck/function/report_xml.h"
#include "kernel/srck/function/sort.h"
#include "kernel/srck/function/xml_tag_store.h"
#include "kernel/srck/loader/gen_strtab.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/report_device.h"

namespace {

// Records each neighbour call the cycles make as one line of text and then, where a layer exists,
// hands the call on to it. The sort answers from this thread's control when a test filled it and
// otherwise runs the real sort. The print calls go to the session's report device, and the tag and
// element writers stop early unless that device writes XML. The control is per thread, so tests on
// different threads don't see each other's records; the links below are shared by the process.
thread_local CycleSeamControl tControl;
CycleLinks gLinks;

void record(const std::string& line) { fnRecordSeam(line); }

// The text is built from a pointer and a separate length, so it doesn't rely on a terminating
// zero.
std::string fileName(const FCB* fcb) {
    if (!fcb) return "?";
    const auto* name = reinterpret_cast<const ZMStr*>(fcb->fname);
    return std::string(zmlayout::strText(name), size_t(zmlayout::strLength(name)));
}

}  // namespace

CycleSeamControl& cycleSeamControl() { return tControl; }
CycleLinks& cycleLinks() { return gLinks; }

void cycleBusCheck() {
    if (gLinks.busCheck) gLinks.busCheck();
}

void lscall(int ls) {
    // Recorded before the action runs, so lines the action itself records follow this one.
    record("lscall " + std::to_string(ls));
    if (tControl.lscall) tControl.lscall(ls);
}
void pagRenumber() { record("pagRenumber"); }
void pagRefreshKey() { record("pagRefreshKey"); }

int sortRun() {
    record("sortRun");
    // Back to the first record, so a second run hands out the whole list again.
    tControl.sortNext = 0;
    // An empty list with sortFails clear means the real sort. sortRead tests the same pair, so a
    // run and its reads take the same side as long as the control isn't changed between them.
    if (tControl.sortRecords.empty() && !tControl.sortFails) {
        sort();
        return 0;
    }
    // The real sort isn't called on this path, so the bit that tells the cycle it reads sorted
    // records is set here.
    if (fnl* f = currentFnl()) fnlSetBit(*f, 344, true);
    return 0;
}
int sortRead() {
    record("sortRead");
    if (tControl.sortRecords.empty() && !tControl.sortFails) return srtReadRecord();
    // The failure wins over records still in the list.
    if (tControl.sortFails) return -2;
    // With two records set, the first two calls answer their lengths; the third finds sortNext at
    // 2 and answers -1, as does each later call until sortRun resets it.
    if (tControl.sortNext >= tControl.sortRecords.size()) return -1;
    const std::string& r = tControl.sortRecords[tControl.sortNext++];
    FileLayerState& s = fileLayer();
    if (!s.rcdbuf) return -2;
    // A record longer than the buffer is cut to its capacity, and the cut length is the one stored
    // and answered.
    const int n = std::min<int>(int(r.size()), rcdbufCapacity());
    memcpy(rcdbufRecord(), r.data(), size_t(n));
    const int16_t length = int16_t(n);
    // The buffer keeps the length as a 16-bit number at byte 2; memcpy writes it without assuming
    // alignment.
    memcpy(s.rcdbuf + 2, &length, 2);
    return n;
}

void sqlCompareMode(FCB* fcb) { record("sqlCompareMode " + fileName(fcb)); }

void monitorFileEvent(int phase) {
    if (monitorActive()) record(std::string("monitorEvent 7 ") + (phase ? "after" : "before"));
}
void monitorBreak(bool start, int level) {
    if (monitorActive()) record(std::string("monitorBreak ") + (start ? "start " : "end ") + std::to_string(level));
}
void monitorHeader(bool start, int format) {
    if (monitorActive()) record(std::string("monitorHeader ") + (start ? "start " : "end ") + std::to_string(format));
}

namespace {

// The current field holds a value: not null, and a text not empty (a number always has one).
bool currentHasValue() {
    const fnl* f = currentFnl();
    // Tested before the length is read, since a null value's text isn't to be looked at. A type
    // word with 0x40 set answers false whatever its low two bits say.
    if (!f || !f->curopnd || (f->curtype & 0x40)) return false;
    const int type = f->curtype & 3;
    if (type == 3) return true;
    if (type == 0) return zmlayout::strLength(reinterpret_cast<const ZMStr*>(f->curopnd)) > 0;
    return true;
}

// The XML writer writes only to a device whose output is XML (the mode a test or a stand-in
// reports may differ from the device's).
bool xmlDevice() { return sessionReportDevice().outputMode == 2; }

}  // namespace

// The print line's calls are recorded and then made on the session's report device.
void repPutFieldValue(int field) {
    record("repPutFieldValue " + std::to_string(field));
    // The call inside is the overload without arguments, which prints the level's current field,
    // so this is no recursion. A field without a slot is recorded but prints nothing.
    cycle::withFieldCurrent(fieldSpec(field), [] { repPutFieldValue(); });
}
void repPutTotal(int field, const std::string& text) {
    // Only the recorded line loses its leading blanks: "   12.50" is recorded as "12.50", while
    // the device gets the full text. A text of blanks is recorded as empty.
    const size_t from = text.find_first_not_of(' ');
    record("repPutTotal " + std::to_string(field) + " " + (from == std::string::npos ? "" : text.substr(from)));
    const FldSpec* fs = fieldSpec(field);
    if (!fs) return;
    if (repOutputMode() == 2) {
        repTotalOut(field, text);
        return;
    }
    // The low seven bits of the column give the position, so 0x85 prints at 5. A value1 of 0 makes
    // the width the text's own length.
    repPutTextAt(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 3, fs->column & 0x7F,
                 fs->value1 ? fs->value1 : int(text.size()));
}
void cycleMarkRecord() {
    record("repMarkRecord");
    repMarkRecord();
}
int repOutputMode() {
    // An active XML report comes first, then a nonzero mode from the test, then the device's own
    // mode.
    if (xmlReportActive()) return 2;
    return tControl.outputMode ? tControl.outputMode : sessionReportDevice().outputMode;
}

void XMLPrtTag(int kind, bool end) {
    record(std::string("XMLPrtTag ") + (kind ? "record " : "cycle ") + (end ? "end" : "start"));
    if (!xmlDevice()) return;
    const int ls = currentLs();
    const Lscb* cb = lsControlBlock(ls);
    // Without a control block the tag stays empty instead of reading a binding through null.
    XmlTagInfo tag = cb ? xmlBoundTag(cb->bindings[kind ? 1 : 0], cb->attrs[kind ? 1 : 0]) : XmlTagInfo{};
    XMLPrtTag(kind ? kXmlRecord : kXmlCycle, sessionReportDevice().xml, tag, end, ls);
}

void repTotalOut(int field, const std::string& text) {
    if (!xmlDevice()) return;
    const FldSpec* fs = fieldSpec(field);
    XmlTagInfo tag = fs ? xmlBoundTag(fs->binding, fs->attrs) : XmlTagInfo{};
    ReportDevice& d = sessionReportDevice();
    // A start tag that fails ends the element here, so neither text nor an end tag is written
    // without it.
    if (XMLPrtTag(kXmlField, d.xml, tag, false, field) != 0) return;
    d.trimOnce = 1;  // a total formatted by its mask: its leading blanks
    xmlFieldText(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), 0);
    XMLPrtTag(kXmlField, d.xml, tag, true, field);
}

void repFieldOut(int field, bool current) {
    record("repFieldOut " + std::to_string(field));
    if (!xmlDevice()) return;
    // A report format's field stands in the level's current spec.
    const fnl* level = currentFnl();
    const FldSpec* fs = current && level && level->fldspec ? static_cast<const FldSpec*>(level->fldspec) : fieldSpec(field);
    XmlTagInfo tag = fs ? xmlBoundTag(fs->binding, fs->attrs) : XmlTagInfo{};
    // The value test sits inside the lambda so that it runs after the field was made current; done
    // earlier, it would judge the field that was current before.
    const auto write = [&] { repFieldOut(tag, field, currentHasValue()); };
    if (current) write();
    else cycle::withFieldCurrent(fs, write);
}
