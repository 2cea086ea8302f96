// The XSL transformation's stand-ins and the output name (report_xsl.h).
#include "kernel/srck/terminal/report_xsl.h"

#include "kernel/base/layout.h"
#include "kernel/srck/terminal/report_device.h"

namespace {

// Without a real layer, starting and transforming return 4, while written data is dropped and
// reported as 0.
int initStandin(const char*, const char*) { return 4; }
int writeStandin(const uint8_t*, int) { return 0; }
int transformStandin() { return 4; }
void termStandin(bool) {}
void closeStandin() {}
bool activeStandin() { return false; }
const char* errorTextStandin() { return "XSL transformation is not available"; }

XslLayer fill(XslLayer t) {
    if (!t.init) t.init = initStandin;
    if (!t.writeData) t.writeData = writeStandin;
    if (!t.transform) t.transform = transformStandin;
    if (!t.term) t.term = termStandin;
    if (!t.closeXml) t.closeXml = closeStandin;
    if (!t.active) t.active = activeStandin;
    if (!t.errorText) t.errorText = errorTextStandin;
    return t;
}

thread_local XslLayer tLayer = fill({});

}  // namespace

XslLayer setXslLayer(const XslLayer& table) {
    // The returned table is already filled, so a caller can pass it back later to restore the
    // previous layer on the same thread.
    const XslLayer old = tLayer;
    tLayer = fill(table);
    return old;
}

bool xslIsActive() { return tLayer.active(); }
int XSLInit(const char* stylesheet, const char* output) { return tLayer.init(stylesheet, output); }
int XSLWriteData(const uint8_t* data, int length) { return tLayer.writeData(data, length); }
int XSLTransformData() { return tLayer.transform(); }
void XSLTerm(bool send) { tLayer.term(send); }
void XSLCloseXml() { tLayer.closeXml(); }
const char* xslErrorText() { return tLayer.errorText(); }

std::string getXSLOutPath(const ReportDevice& d) {
    // The name is returned as stored, without the print directory that repFilePath may put in
    // front. Types other than 13, 5 and 11 give an empty string.
    if (d.crdvtyp == 13) return std::string(zmlayout::strText(d.crdvnam.get()), size_t(zmlayout::strLength(d.crdvnam.get())));
    if (d.crdvtyp == 5 || d.crdvtyp == 11) return d.xslOutputName;
    return std::string();
}
