// XML report output over the real type 8 file device, checked by xmllint: indentation and the
// option letters, field text under each text letter, empty fields, attributes in every mode, and
// invalid tag names.
#include "kernel/srck/function/report_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/fnl.h"
#include "kernel/base/layout.h"
#include "kernel/base/messages.h"
#include "kernel/base/numconv.h"
#include "kernel/base/sysvars.h"
#include "kernel/base/thread_state.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/function/report_print.h"
#include "kernel/srck/loader/spec_ls.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/srck/terminal/report_xsl.h"
#include "tests/support/lgcharness.h"
#include "tests/support/report_devices.h"
#include "tests/support/support.h"

namespace kalvo::test {
namespace {

class XmlOutput : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        ReportDevice& d = sessionReportDevice();
        repDevReset(d, true);
        setOptions("");
        ASSERT_EQ(repBufInit(d), 0);
        repPrintReset();
        // The record count that shows up as seq="12" in the expected documents.
        itoN(12, sysVarNum(SV_COUNT));
    }
    void TearDown() override {
        repBufFree(sessionReportDevice());
        // The tests with invalid names leave the error flag set, and it must not reach the next
        // test.
        setErrorFlag(false);
        TempRootTest::TearDown();
    }
    // Goes through the option string of the device, as a real report does. The parse must replace
    // the letters set before: the case "ei" runs after "ai" and expects no "kalvoname" any more.
    static void setOptions(const std::string& letters) {
        ReportDevice& d = sessionReportDevice();
        const std::string o = "OUTFMT=X" + letters;
        ZMStrAssignN(d.nonSpoolOpts.get(), o.data(), int(o.size()));
        parseOpt2(d);
    }
    // A field element with the text `value` (empty: no value).
    void field(XmlTagInfo& tag, const std::string& value, int number = 3) {
        FldSpec spec{};
        spec.column = 1;
        ZMStrBuffer<100> text;
        ZMStrAssignN(text.get(), value.data(), int(value.size()));
        fnl& f = harness.level();
        f.fldspec = &spec;
        f.curopnd = text.bytes;
        f.curtype = 0;
        memset(f.bits + 50, 0, 6);
        repFieldOut(tag, number, !value.empty());
        // Both pointers lead to locals of this helper and must not outlive it.
        f.fldspec = nullptr;
        f.curopnd = nullptr;
    }
    // A small document: function, cycle, record and two fields.
    std::string document(const std::string& file, const std::string& value, XmlTagInfo fieldTag = {"NAME", 0, {}}) {
        FileDevice out(path(file));
        XmlState& s = sessionReportDevice().xml;
        XMLPrtHeader(1);
        // The source kinds are chosen for the options "e" and "s": the cycle (8) and CITY (1)
        // count as default tags, the others as explicit ones. The cycle has no name and so appears
        // under the word of its kind.
        XmlTagInfo function{"CUSTLIST", 6, {}}, cycle{"", 8, {}}, record{"customer", 3, {}};
        XmlTagInfo byName{"CITY", 1, {}};
        XMLPrtTag(kXmlFunction, s, function, false);
        XMLPrtTag(kXmlCycle, s, cycle, false, 1);
        XMLPrtTag(kXmlRecord, s, record, false);
        field(fieldTag, value);
        field(byName, "Bern", 4);
        // The closing calls run in reverse order and with the same tag objects, since name and
        // source decide again what is written.
        XMLPrtTag(kXmlRecord, s, record, true);
        XMLPrtTag(kXmlCycle, s, cycle, true, 1);
        XMLPrtTag(kXmlFunction, s, function, true);
        return out.contents();
    }
    bool wellFormed(const std::string& file) {
        // xmllint with --noout just parses the document; a status of 0 means that it is
        // well-formed.
        const ProgramResult r = runProgram("/usr/bin/xmllint", {"--noout", path(file)});
        return r.status == 0;
    }
    lgctest::Harness harness;
};

TEST_F(XmlOutput, IndentationAndTheOptionLetters) {
    // The device has no encoding set, so the declaration comes without that attribute.
    const std::string head = std::string("<?xml version=\"1.0\"?>\n<?kalvo version=\"") + kernelVersionText() + "\"?>\n";
    struct Case {
        std::string letters, expected;
    } cases[] = {
        {"", head + "<CUSTLIST>\n    <cycle seq=\"1\">\n        <customer seq=\"12\">\n"
                    "            <NAME>Anna</NAME>\n            <CITY>Bern</CITY>\n"
                    "        </customer>\n    </cycle>\n</CUSTLIST>\n"},
        {"i", head + "<CUSTLIST>\n<cycle seq=\"1\">\n<customer seq=\"12\">\n<NAME>Anna</NAME>\n<CITY>Bern</CITY>\n"
                     "</customer>\n</cycle>\n</CUSTLIST>\n"},
        {"ai", head + "<function kalvoname=\"CUSTLIST\">\n<cycle kalvoname=\"cycle\" seq=\"1\">\n"
                      "<record kalvoname=\"customer\">\n<field kalvoname=\"NAME\" seq=\"3\">Anna</field>\n"
                      "<field kalvoname=\"CITY\" seq=\"4\">Bern</field>\n</record>\n</cycle>\n</function>\n"},
        {"ei", head + "<CUSTLIST>\n<customer seq=\"12\">\n<NAME>Anna</NAME>\n</customer>\n</CUSTLIST>\n"},
        {"siz", head + "<CUSTLIST source=\"@FUNXMLTAG\">\n<cycle source=\"GENERIC\">\n"
                       "<customer source=\"@LSRECXMLTAG\">\n<NAME source=\"@FLDXMLTAG\">Anna</NAME>\n"
                       "<CITY source=\"@FLDTAG\">Bern</CITY>\n</customer>\n</cycle>\n</CUSTLIST>\n"},
    };
    // Each letter shows by what changes: "i" removes the indentation; "a" names elements by kind
    // and numbers the named fields, but not the record; "e" drops the cycle and CITY while their
    // neighbours stay; "s" adds the source texts; "z" removes the numbers of cycle and record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        setOptions(c.letters);
        EXPECT_EQ(document("doc.xml", "Anna"), c.expected);
        EXPECT_TRUE(wellFormed("doc.xml"));
    }
}

TEST_F(XmlOutput, FieldTextByTheTextLetter) {
    setOptions("i");
    // The first two cases differ in the value alone: the same letter gives CDATA for "a<b" and
    // bare text for "plain". The value "x]]>y" has to be split over two sections to stay
    // well-formed.
    struct Case {
        char letter;
        std::string value, element;
        bool wellFormed;
    } cases[] = {
        {'D', "a<b", "<NAME><![CDATA[a<b]]></NAME>", true},
        {'D', "plain", "<NAME>plain</NAME>", true},
        {0, "a<b&c", "<NAME>a&lt;b&amp;c</NAME>", true},
        {'B', "a<b", "<NAME>a<b</NAME>", false},
        {'C', "x]]>y", "<NAME><![CDATA[x]]]]><![CDATA[>y]]></NAME>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ReportDefinition def;
        def.xmlTextLetter = c.letter;
        // Turns the letter of the definition into the device's two CDATA flags, which xmlFieldText
        // reads.
        repReadXslSettings(sessionReportDevice(), def, false);
        const std::string doc = document("text.xml", c.value);
        // The line ends on both sides show that the field has a line to itself and that its text
        // and closing tag share it.
        EXPECT_NE(doc.find("\n" + c.element + "\n"), std::string::npos) << doc;
        EXPECT_EQ(wellFormed("text.xml"), c.wellFormed);
    }
}

TEST_F(XmlOutput, EmptyFieldsAndAttributesInEveryMode) {
    setOptions("i");
    XmlTagInfo empty{"NAME", 0, {}};
    // Without a value and without attributes nothing clears elementOpen, so the start tag itself
    // ends with "/>".
    std::string doc = document("empty.xml", "", empty);
    EXPECT_NE(doc.find("\n<NAME/>\n"), std::string::npos) << doc;
    EXPECT_TRUE(wellFormed("empty.xml"));

    struct Case {
        char digit;
        std::string value, expected;
        bool wellFormed;
    } cases[] = {
        // Digit "1": escaped, a ready reference kept; other digits but "3": unchanged.
        {'1', "a &amp; b", "<NAME id=\"a &amp; b\">Anna</NAME>", true},
        {'1', "x<\"y&z", "<NAME id=\"x&lt;&quot;y&amp;z\">Anna</NAME>", true},
        {0, "a &amp; b", "<NAME id=\"a &amp; b\">Anna</NAME>", true},
        {0, "x<y", "<NAME id=\"x<y\">Anna</NAME>", false},
        {'3', "x<y",
         "<NAME>\n<KALVOError type=\"attribute_format_error\" name=\"id\"><![CDATA[x<y]]></KALVOError>Anna</NAME>", true},
    };
    // The digit reaches the device as xmlAttrMode: "1" escapes, 0 writes unchanged, "3" checks.
    // For "3" the value "x<y" is missing from the start tag and comes back as a child element in
    // CDATA, which keeps the document well-formed; the field's own text follows behind it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ReportDefinition def;
        def.xmlAttrDigit = c.digit;
        repReadXslSettings(sessionReportDevice(), def, false);
        XmlTagInfo tag{"NAME", 0, {{"id", c.value, false, false}}};
        doc = document("attr.xml", "Anna", tag);
        EXPECT_NE(doc.find("\n" + c.expected + "\n"), std::string::npos) << doc;
        EXPECT_EQ(wellFormed("attr.xml"), c.wellFormed);
    }
    // An empty value with the option "N" is left out; the empty element still closes with "/>".
    XmlTagInfo omitted{"NAME", 0, {{"id", "", true, false}}};
    // The attribute is skipped before it could clear elementOpen, which a written attribute would
    // do.
    doc = document("omit.xml", "", omitted);
    EXPECT_NE(doc.find("\n<NAME/>\n"), std::string::npos) << doc;
    // A field of a generic tag carries its number.
    XmlTagInfo generic{"", 8, {}};
    // The 3 is the default number of the helper field(). The tag has no name, so the kind's word
    // and the number stand in for it.
    doc = document("generic.xml", "", generic);
    EXPECT_NE(doc.find("\n<field seq=\"3\"/>\n"), std::string::npos) << doc;
}

TEST_F(XmlOutput, InvalidNamesAndCountsFail) {
    setOptions("i");
    XmlState& s = sessionReportDevice().xml;
    struct Case {
        std::string name;
        int error;
        std::string marker;
    } cases[] = {{"9x", 632, "<<<<<< INVALID 9x >>>>>>"}, {"xmlfoo", 631, "<<<<<<xmlfoo"}, {"ok-1.a", 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last error and the flag of one case would otherwise satisfy the checks of the next.
        ERRClearLastError();
        setErrorFlag(false);
        FileDevice out(path("bad.xml"));
        XmlTagInfo tag{c.name, 6, {}};
        EXPECT_EQ(XMLPrtTag(kXmlFunction, s, tag, false), c.error ? -1 : 0);
        if (!c.error) XMLPrtTag(kXmlFunction, s, tag, true);
        repFlushBuf();
        const std::string doc = out.contents();
        if (c.error) {
            // The marker is looked for inside the document, since the "<" of the tag is already in
            // front of it.
            EXPECT_EQ(ERRLastError().number, c.error);
            EXPECT_NE(doc.find(c.marker), std::string::npos) << doc;
            EXPECT_TRUE(errorFlag());
        } else {
            EXPECT_EQ(doc, "<ok-1.a>\n</ok-1.a>\n");
        }
        s.depth = 0;
    }
    FileDevice out(path("count.xml"));
    // One above the limit fails, and the limit itself, 9,999,999, is still written.
    itoN(10000000, sysVarNum(SV_COUNT));
    XmlTagInfo record{"customer", 3, {}};
    EXPECT_EQ(XMLPrtTag(kXmlRecord, s, record, false), -1);
    itoN(9999999, sysVarNum(SV_COUNT));
    EXPECT_EQ(XMLPrtTag(kXmlRecord, s, record, false), 0);
}

TEST_F(XmlOutput, XslStartFailuresByCode) {
    struct Case {
        int code;
        int error;
        // Code 7 stands for the codes without an error of their own, which end in 814. An empty
        // insert is found in any text, so those cases check the number alone.
        const char* insert;  // a text the message holds
    } cases[] = {{1, 810, "style.xsl"}, {2, 811, ""}, {3, 812, ""}, {4, 813, "XSL transformation is not available"},
                 {7, 814, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ERRClearLastError();
        repXslInitError(c.code, "style.xsl");
        EXPECT_EQ(ERRLastError().number, c.error);
        EXPECT_NE(std::string(ERRLastError().text).find(c.insert), std::string::npos) << ERRLastError().text;
    }
    // A bus session records the failure for its job instead.
    ERRClearLastError();
    // The record is kept for the thread and may hold the failure of an earlier test.
    xmlJobFailure() = XmlJobFailure{};
    // An open socket makes this a bus session. It is taken back before the checks, so that a
    // failed one cannot leave the session in that state.
    busState().socket = 5;
    repXslInitError(2, "style.xsl");
    busState().socket = -1;
    // No error number: the job record takes the place of the message.
    EXPECT_EQ(ERRLastError().number, 0);
    EXPECT_EQ(xmlJobFailure().status, 6);
    EXPECT_EQ(xmlJobFailure().reason, 133);
    EXPECT_EQ(xmlJobFailure().subCode, 811);
}

// A transformation that records what the report output hands it.
thread_local std::vector<std::string> tXsl;
thread_local bool tXslRefuses = false;
// The functions note their calls in tXsl in the order they come, so one comparison checks both the
// data and the sequence. writeData answers 1 for bytes taken and 0 for bytes refused; transform
// answers 0, success, and so term must be called with true.
XslLayer recordingXsl() {
    XslLayer t;
    t.active = [] { return true; };
    t.writeData = [](const uint8_t* data, int length) {
        tXsl.push_back(std::string(reinterpret_cast<const char*>(data), size_t(length)));
        return tXslRefuses ? 0 : 1;
    };
    t.closeXml = [] { tXsl.push_back("closeXml"); };
    t.transform = [] {
        tXsl.push_back("transform");
        return 0;
    };
    t.term = [](bool send) { tXsl.push_back(send ? "term sent" : "term"); };
    return t;
}

TEST_F(XmlOutput, AnActiveTransformationTakesTheDocumentAndEndsWithIt) {
    setOptions("i");
    tXsl.clear();
    tXslRefuses = false;
    const XslLayer saved = setXslLayer(recordingXsl());
    // The running function counts as the one that opened the report, so its document end also ends
    // the transformation.
    sessionReportDevice().ownerLevel = fnLevel(0);
    FileDevice out(path("device.xml"));
    XmlState& s = sessionReportDevice().xml;
    XmlTagInfo function{"CUSTLIST", 6, {}};
    XMLPrtTag(kXmlFunction, s, function, false);
    XMLPrtTag(kXmlFunction, s, function, true);
    XMLPrtHeader(0);
    // Each tag arrives as a record of its own with its line end, and both come before the work
    // file is closed.
    EXPECT_EQ(tXsl, (std::vector<std::string>{"<CUSTLIST>\n", "</CUSTLIST>\n", "closeXml", "transform", "term sent"}));
    EXPECT_EQ(out.contents(), "") << "nothing reaches the device";

    // An inner function's document end leaves the transformation running.
    tXsl.clear();
    // With the owner one level further out, the same call comes from an inner function and must
    // leave the transformation alone.
    sessionReportDevice().ownerLevel = fnLevel(0) - 1;
    XMLPrtHeader(0);
    EXPECT_TRUE(tXsl.empty());

    // A work file that refuses the bytes fails as a device write.
    tXslRefuses = true;
    try {
        XMLPrtTag(kXmlFunction, s, function, false);
        repFlushBuf();
        // Reached just when the refused bytes raise no LevelJump; the jump may come from the tag's
        // own flush or from the one after it.
        ADD_FAILURE() << "no exit";
    } catch (const LevelJump& j) {
        EXPECT_EQ(j.value, -1);
    }
    EXPECT_EQ(reportDeviceSession().repStatus, -1);
    // The recording layer is put back to the saved one, or later tests would write into tXsl.
    setXslLayer(saved);
}

TEST(XmlHeaderLine, PercentSignsAndUnknownDatabases) {
    struct Case {
        std::string text, expected;
    } cases[] = {{"100%% sure", "100% sure"}, {"a % b", "a % b"}, {"%NODB% x", "%NODB% x"}, {"plain", "plain"}};
    for (const Case& c : cases) EXPECT_EQ(xmlHeaderLine(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kalvo::test
