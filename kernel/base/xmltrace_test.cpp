// The XML input trace file and XMLWriter documents, checked by a real XML parser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kernel/base/base_test_util.h"
#include "tests/support/support.h"

using namespace kalvo::test;

namespace {

// Expected start of a new trace file, compared byte for byte below. The DOCTYPE names Method while
// the root element is TRACE, so the document is well-formed but not valid against its own DTD.
constexpr const char* kHeader =
    "<?xml version='1.0' encoding=\"UTF-8\" ?>\n<!DOCTYPE Method [\n<!ELEMENT Method (line)*>\n"
    "<!ELEMENT line (#PCDATA)>\n<!ATTLIST line xml:space (default|preserve) \"preserve\">\n"
    "]><TRACE>\n";

class XmlTraceTest : public TempRootTest {
protected:
    // Runs xmllint with --noout alone: it parses the file, checks well-formedness without
    // validating against the DTD, and exits with 0 when the parse succeeds. Its error text goes
    // into the failure message.
    void expectWellFormed(const std::string& file) {
        const ProgramResult r = runProgram(KALVO_XMLLINT, {"--noout", file});
        EXPECT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(XmlTraceTest, DefaultNameHeaderHintsAndClose) {
    const ProgramResult r = runProgram(
        KALVO_BIN_xmltrace_probe,
        {root(), "--gui", "<TracePoint><Identifier>1</Identifier></TracePoint>\n", "<Other>x</Other>\n"},
        {{"ZANTRACEINPUT", std::nullopt}});
    ASSERT_EQ(r.status, 0) << r.err;
    // Just the TracePoint text gives a hint, and it comes before its own rc line because the hint
    // is sent during the write. The empty line arises because the text ends in a newline and the
    // probe prints another.
    EXPECT_EQ(r.out,
              "hint 84 <TracePoint><Identifier>1</Identifier></TracePoint>\n\nrc 0\nrc 0\n");
    // With no setting and no --session the probe's session number stays -1, and the file name then
    // ends in 0.
    const std::string file = path("trace_0.xml");
    const std::string text = readFile(file);
    EXPECT_EQ(text, std::string(kHeader) + "<TracePoint><Identifier>1</Identifier></TracePoint>\n" +
                        "<Other>x</Other>\n</TRACE>");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the owner may read or write the trace.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    expectWellFormed(file);
}

TEST_F(XmlTraceTest, NamedBySettingAndSessionWithoutGui) {
    const ProgramResult r = runProgram(KALVO_BIN_xmltrace_probe,
                                       {root(), "--session", "12", "<TracePoint/>\n"},
                                       {{"ZANTRACEINPUT", path("input")}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rc 0\n");  // no GUI client: no hint
    // The setting is a path prefix: the session number and the extension are added to it.
    EXPECT_NE(readFile(path("input_12.xml")).find("<TracePoint/>"), std::string::npos);
}

TEST_F(XmlTraceTest, UnwritablePlaceGivesMinusOne) {
    const ProgramResult r = runProgram(KALVO_BIN_xmltrace_probe, {root(), "<a/>"},
                                       {{"ZANTRACEINPUT", path("missing/dir/in")}});
    // The probe itself still ends with 0; the failed write shows only in its rc line.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "rc -1\n");
}

TEST_F(XmlTraceTest, WriterDocumentWithEveryEscapedCharacterParses) {
    XMLWriter w;
    ASSERT_EQ(XMLWriterInit(&w), 0);
    // Holds all five escaped characters, some side by side and one at the very end, so the runs
    // between entities are sometimes empty.
    const std::string special = "a\"b&c'd<e>f & <<>> \"''\"";
    ASSERT_EQ(XMLWriterBegin(&w, "Document"), 0);
    // Escaping turns the 23 bytes of special into 79. With tags and tabs an entry takes over 231
    // bytes, so 400 of them pass 92,400 bytes, well above the 65536 checked below.
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(XMLWriterBegin(&w, "Entry"), 0);
        ASSERT_EQ(XMLWriterInt(&w, "Number", i - 200), 0);
        ASSERT_EQ(XMLWriterText(&w, "Text", special.data(), static_cast<int>(special.size())), 0);
        basetest::Str s(60, special + std::to_string(i));
        ASSERT_EQ(XMLWriterStr(&w, "Value", s.get()), 0);
        ASSERT_EQ(XMLWriterEnd(&w, "Entry"), 0);
    }
    ASSERT_EQ(XMLWriterEnd(&w, "Document"), 0);
    // The text is copied to the file before XMLWriterReset, which frees the buffer and makes the
    // length 0.
    const std::string file = makeFile("doc.xml", std::string(XMLWriterData(&w), XMLWriterLength(&w)));
    EXPECT_GT(XMLWriterLength(&w), 65536);  // grew past its first buffer
    XMLWriterReset(&w);
    expectWellFormed(file);
    const ProgramResult text = runProgram(KALVO_XMLLINT, {"--xpath", "string(/Document/Entry[7]/Text)", file});
    EXPECT_EQ(text.out, special + "\n");  // xmllint ends its answer with a newline
    // XPath counts from 1, so Entry[7] is the one written with i == 6, hence the suffix 6.
    const ProgramResult value = runProgram(KALVO_XMLLINT, {"--xpath", "string(/Document/Entry[7]/Value)", file});
    EXPECT_EQ(value.out, special + "6\n");
}

}  // namespace
