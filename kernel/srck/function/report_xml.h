// XML report output: the document of a report or update function whose device has "OUTFMT=X".
// Everything goes through the device's output buffer (report_print.h); each tag line is one
// record, and a field element (opening tag, text, closing tag) shares one line.
//
//   <?xml version="1.0" encoding="..."?>
//   <?kalvo version="<kernel version>"?>
//   <task ...>  <function ...>  <cycle seq="n">  <record seq="@COUNT">  <field seq="n">text</field>
//
// Options of the device's XmlState: genericNames ("a": elements named by kind, the tag name in
// "kalvoname"), explicitOnly ("e": tags of a default source are left out), sourceAttr ("s": a
// "source" attribute), indent (four blanks per depth, "i" turns it off), noSeq ("z").
//
// Field text by the definition's text letter: "D" CDATA when the text holds one of " & ' < >,
// "C" always CDATA, "B" as it stands, anything else escaped. Inside CDATA "]]>" is written
// "]]]]><![CDATA[>", so the section never ends early.
//
// Kept as they are: text letter "B" and attribute mode 1 write values unchanged (a value holding
// "<" or "&" then makes a document that is not well-formed); an invalid tag name leaves the
// marker "<<<<<< INVALID name >>>>>>" (or "<<<<<<name" for a name beginning with "xml") in the
// document, which is not well-formed either.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct XmlState;

// Element kinds.
enum XmlKind { kXmlTask = 0, kXmlFunction = 1, kXmlCycle = 2, kXmlRecord = 3, kXmlField = 4, kXmlAttribute = 5 };

// One attribute of a tag: its name and value (the value of a variable already as text).
struct XmlAttrNode {
    std::string name;
    std::string value;
    bool omitWhenEmpty = false;  // the empty-value option "N"
    bool formatError = false;    // set by the attribute check of mode 2
};

// The XML tag of a task, function, cycle, record or field.
struct XmlTagInfo {
    std::string name;            // the tag name; empty: the kind's default word
    int32_t source = 8;          // the tag's source kind (8 none)
    std::vector<XmlAttrNode> attributes;
};

// True for the source kinds whose tag is a default one (1, 5, 8, 12, 13).
bool tagIsDefault(const XmlTagInfo& tag);
// The "source" attribute's text of a source kind.
const char* xmlSourceText(int source);
// The default element name of a kind ("unknown" for others).
const char* xmlKindName(int kind);

// full 1: the declaration, the processing instruction and the header lines (messages 1, 2, ... of
// kind "X" of the message file named like the job's function, up to the first missing one);
// 0: the document end, the trailer lines of kind "Y"; then, in the function that opened the
// report or an outer one, an active XSL transformation closes its work file, runs and ends.
void XMLPrtHeader(int full);
// A header or trailer line: "%NAME%" becomes the path of the logical database NAME when it has
// one, "%%" one "%", a "%" without a closing one stays.
std::string xmlHeaderLine(const std::string& text);
// Writes an opening or closing tag. `seq` is the cycle or field number (records take @COUNT).
// 0, 0x8001 when the element is left out, -1 on an invalid name or a record count above
// 9,999,999.
int XMLPrtTag(int kind, XmlState& state, XmlTagInfo& tag, bool close, int seq = 0);
// A field element: its value through repPutFieldValue, or an empty element ("/>") without value.
// `hasValue` tells which.
int repFieldOut(XmlTagInfo& tag, int fieldNumber, bool hasValue);
// Writes a field's text by the device's text letter settings.
void xmlFieldText(const uint8_t* text, int length, int kind);
// Appends text to the document (trimOnce drops leading blanks once, keeping one character unless
// keepNoChar was set).
void xmlPutText(const uint8_t* text, int length);
// An attribute value escaped: '"', "'", "<", ">" and an "&" that starts no predefined reference.
std::string xmlEscapeAttr(const std::string& value);
// The run-time check of a tag name: its length, or -1 after the marker and error 632 (invalid
// character) or 631 (a name beginning with "xml"); in a bus session the job status 6 and failure
// reason 133 instead of the error.
int XMLRunChkInvalidChar(const char* name, int length);
// A failed start of the XSL transformation (XSLInit's code, report_xsl.h): 1 error 810 with the
// stylesheet, 2 error 811, 3 error 812, 4 error 813 with the transformation's text, any other 814;
// in a bus session the job status 6 and failure reason 133 with the error as sub-code instead.
void repXslInitError(int code, const char* stylesheet);
// The failure a bus session's XML output recorded for its job (status 0 while none).
struct XmlJobFailure {
    int status = 0, reason = 0, subCode = 0;
};
XmlJobFailure& xmlJobFailure();
