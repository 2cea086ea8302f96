// Fuzz target: report options and device names through the report device's readers.
//
// The input's first byte picks the device type (its value modulo 14); the rest is read four
// ways: as @RPTOPT text (repApplyOptions, from a peer), as a device name (splitDevName), as the
// non-spool options (parseOpt2) and as a function definition's two device settings texts (cut in
// two at its middle: repParseDefinition, then setrdv).
//
// Checks: no text field of the record passes its capacity, the delimiter keeps 1 to 4 bytes, the
// output mode is 0 to 2, the name part of a split lies inside the name, and a file path made from
// a peer's options is refused or stays below the print directory (relative, no ".." part).
#include <stdint.h>
#include <string.h>

#include <string>

#include "kernel/base/layout.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/terminal/report_device.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

void checkCapacity(const ZMStr* s, int capacity, const char* what) {
    if (zmlayout::strCapacity(s) != capacity || zmlayout::strLength(s) > capacity) fail(what);
}

void checkRecord(const ReportDevice& d) {
    checkCapacity(d.crdvnam.get(), 40, "device name passed its capacity");
    checkCapacity(d.frmid.get(), 40, "form passed its capacity");
    checkCapacity(d.SpoolOpts.get(), 40, "spool options passed their capacity");
    checkCapacity(d.nonSpoolOpts.get(), 40, "non-spool options passed their capacity");
    if (d.delimiterLength < 1 || d.delimiterLength > 4) fail("delimiter length out of range");
    if (d.outputMode < 0 || d.outputMode > 2) fail("output mode out of range");
    if (strnlen(d.xslOutputName, sizeof d.xslOutputName) == sizeof d.xslOutputName) fail("XSL name unterminated");
}

bool leaves(const std::string& path) {
    if (!path.empty() && path[0] == '/') return true;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        if (path.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0) return true;
        if (slash == std::string::npos) return false;
        start = slash + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int type = data[0] % 14;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const int length = int(size - 1 > 4096 ? 4096 : size - 1);

    ReportDevice d;
    d.crdvtyp = type;
    d.peerOptions = true;
    uint8_t bits[94] = {};
    repApplyOptions(d, text, length, bits);
    checkRecord(d);
    parseOpt2(d);
    checkRecord(d);
    if (d.crdvtyp == 2 || d.crdvtyp == 8 || d.crdvtyp == 9 || d.crdvtyp == 13) {
        int error = 0;
        const std::string path = repFilePath(d, &error);  // no print directory is configured
        if (!path.empty() && leaves(path)) fail("a peer's name left the print directory");
    }

    ReportDevice s;
    ZMStrBuffer<40> spool, other;
    const int n = splitDevName(type, text, length, spool.get(), other.get());
    if (n < 0 || n > length) fail("name part outside the name");
    checkCapacity(spool.get(), 40, "split spool options passed their capacity");
    checkCapacity(other.get(), 40, "split options passed their capacity");

    ZMStrAssignN(s.nonSpoolOpts.get(), text, length);
    parseOpt2(s);
    checkRecord(s);

    const std::string all(text, size_t(length));
    ReportDefinitionSettings settings;
    if (repParseDefinition(all.substr(0, all.size() / 2), all.substr(all.size() / 2), &settings) == 0) {
        if (settings.definition.deviceName.size() > 40 || settings.definition.form.size() > 8 ||
            settings.definition.xmlEncoding.size() > 32)
            fail("a definition setting passed its columns");
        ReportDevice fromDefinition;
        setrdv(fromDefinition, settings.definition);
        checkRecord(fromDefinition);
        if (fromDefinition.crdvtyp < 0 || fromDefinition.crdvtyp > 13) fail("definition type out of range");
    }
    return 0;
}
