// Fuzz target: report format records (the report format area that the loader fills from a
// genfile's 'H' chains) through their reader and the page engine.
//
// The input: byte 0: bit 0 the record has the 12-byte header of extended formats; bit 1 it is
// printed as a page footing (heading mode) rather than in the body; bits 2-3 the page length
// (0, 5, 20 or 60 lines); bits 4-5 the page width (10, 40, 80 or 132). The rest is the record,
// in a buffer of its own size, so that any read past it is a sanitizer report.
//
// The record's field items are printed through the report cycle's field printer with a value of
// the harness level: their references are the loader's translation of generated positions, which
// only it makes, so the target checks the reader's promises about them instead of resolving them
// (a record printed as a footing goes through rptfields whole: only records without fields).
//
// Checks: the reader answers 0 or -1; every literal and subscript it hands out lies inside the
// record; a literal's length is the one its item gives; every line written to the device holds
// at most the page width and the line terminator; the only exits are the function exits of the
// page engine (error 218); nothing of the engine is left after its end.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include "kernel/base/fnl.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/function/report_cycle.h"
#include "kernel/srck/function/report_pages.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/logic/lgcformat.h"
#include "kernel/srck/terminal/report_device.h"
#include "tests/support/fuzz/fuzz_support.h"
#include "tests/support/lgcharness.h"
#include "tests/support/report_devices.h"

using kalvo::fuzz::fail;

namespace {

lgctest::Harness& harness() {
    static lgctest::Harness* h = [] {
        auto* made = new lgctest::Harness();
        std::string error;
        if (!made->load(".var NAME str 10\n.block 1 \"001\"\n  rtn\n", &error)) fail(error.c_str());
        ZMStrAssignSz(made->str("NAME"), "SMITH");
        return made;
    }();
    return *h;
}

class Checker : public RptFormatVisitor {
public:
    Checker(const unsigned char* begin, const unsigned char* end, bool print) : begin_(begin), end_(end), print_(print) {}
    int fields = 0;
    void line(int lineByte) override {
        if (lineByte < 0 || lineByte == 255 || lineByte > 255) fail("a line byte out of range");
        if (print_) rptLine(lineByte);
    }
    void item(const RptFormatItem& item) override {
        if (item.column < 1 || item.column > 255) fail("an item column out of range");
        if (!item.field()) {
            if (item.text < begin_ || item.text + item.length > end_ || item.length < 1)
                fail("a literal outside the record");
            if (item.text[-1] != item.length) fail("a literal's length is not its item's");
            if (print_) rptPrint(item.text, item.length, 0, item.length, item.column, 0, 1);
            return;
        }
        if (item.subscript && (item.subscript < begin_ || item.subscript + 4 > end_))
            fail("a subscript outside the record");
        ++fields;
        if (!print_) return;
        lgctest::Harness& h = harness();
        fnl& f = h.level();
        FldSpec scratch{};
        scratch.column = uint8_t(item.column);
        scratch.value1 = item.printLength;
        void* const spec = f.fldspec;
        f.fldspec = &scratch;
        f.curopnd = h.value("NAME");
        f.curtype = 0;
        rptPrintField();
        f.fldspec = spec;
    }

private:
    const unsigned char* begin_;
    const unsigned char* end_;
    bool print_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 20000) return 0;
    lgctest::Harness& h = harness();
    (void)h;
    const uint8_t mode = data[0];
    const size_t length = size - 1;
    std::unique_ptr<unsigned char[]> record(new unsigned char[length + 1]);
    if (length) memcpy(record.get(), data + 1, length);
    const RptFormatRef ref{record.get(), record.get() + length, (mode & 1) != 0};

    // The reader alone.
    Checker reader(ref.record, ref.end, false);
    const int walked = rptFormatWalk(ref, 106, reader);
    if (walked != 0 && walked != -1) fail("the reader answered neither 0 nor -1");
    (void)rptFormatLines(ref);
    (void)rptFormatHeader(ref);

    // Printed through the page engine.
    static const uint8_t lengths[4] = {0, 5, 20, 60};
    static const uint8_t widths[4] = {10, 40, 80, 132};
    RptLayout layout;
    layout.pageLength = lengths[(mode >> 2) & 3];
    layout.pageWidth = widths[(mode >> 4) & 3];
    // As a footing the record goes through rptfields itself, which resolves its references:
    // only records without field items.
    if ((mode & 2) && reader.fields == 0) layout.footing = ref;
    ReportDevice device;
    kalvo::test::RecordingDevice sink;
    if (rptbegin(&layout, &device, 0, LevelJump::kFunctionExit) != 0) fail("the engine did not start");
    try {
        rptPrint(reinterpret_cast<const uint8_t*>("BODY"), 4, 0, -1, 1, 0, 0);
        if (!(mode & 2)) {
            Checker printer(ref.record, ref.end, true);
            rptFormatWalk(ref, 106, printer);
        }
        rptNewLine();
        rptPageBreak(0);
    } catch (const LevelJump& j) {
        if (j.kind != LevelJump::kFunctionExit || j.value != 1) fail("an exit other than the page engine's");
    }
    rptend();
    if (rptActive()) fail("the engine outlived its end");
    for (const auto& e : sink.events) {
        if (!e.formFeed && e.text.size() > size_t(layout.pageWidth) + 1) fail("a line wider than the page");
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Seeds: a header and two lines (a literal and a field with a subscript and edit bytes), and
    // the same list without the header.
    const unsigned char list[] = {1, 1, 4, 'N', 'A', 'M', 'E', 12, 0, 0x04, 0x10, 0, 0, 0x80, 0x7F, 0, 0, 0,
                                  5, 1, 2, 0, 0x81, 2, 3, 'S', 'U', 'M', 0, 255};
    std::string withHeader(1, char(0x03));
    withHeader += std::string("\x00\x01\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00", 12);
    withHeader.append(reinterpret_cast<const char*>(list), sizeof list);
    kalvo::fuzz::writeSeed("header", withHeader);
    std::string plain(1, char(0x14));
    plain.append(reinterpret_cast<const char*>(list), sizeof list);
    kalvo::fuzz::writeSeed("plain", plain);
    return 0;
}
