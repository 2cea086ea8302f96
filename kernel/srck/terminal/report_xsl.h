// The XSL transformation of report output, as the report device sees it: the integrations'
// transformation layer is not built yet, so its operations are stand-ins behind a table that a
// test may replace. The stand-ins never become active: XSLInit fails with code 4 and the text
// "XSL transformation is not available", so a report that asks for a stylesheet reports it
// (repXslInitError, report_xml.h) and writes nothing.
//
//   XSLInit (stylesheet, output)  0 ready (active from then on), 1 the stylesheet cannot be read,
//                                 2 the XML work file cannot be opened, 4 another failure
//   XSLWriteData (data, length)   appends to the XML work file; the blocks written (1 or 0)
//   XSLTransformData ()           0 transformed, 4 failed
//   XSLTerm (send)                closes and removes the work file; no longer active
//   XSLCloseXml ()                closes the work file only
#pragma once

#include <stdint.h>

#include <string>

struct ReportDevice;

struct XslLayer {
    int (*init)(const char* stylesheet, const char* output) = nullptr;
    int (*writeData)(const uint8_t* data, int length) = nullptr;
    int (*transform)() = nullptr;
    void (*term)(bool send) = nullptr;
    void (*closeXml)() = nullptr;
    bool (*active)() = nullptr;
    const char* (*errorText)() = nullptr;  // the text of the last failure
};
// Installs a table for the calling thread (null members: the stand-ins); answers the old one.
XslLayer setXslLayer(const XslLayer& table);

bool xslIsActive();
int XSLInit(const char* stylesheet, const char* output);
int XSLWriteData(const uint8_t* data, int length);
int XSLTransformData();
void XSLTerm(bool send);
void XSLCloseXml();
const char* xslErrorText();
// The transformation's output name: the device name for type 13, the XSL output name for types 5
// and 11, else empty.
std::string getXSLOutPath(const ReportDevice& device);
