// bench_report_out: 100,000 records of five fields written through the report device to a type 8
// file on tmpfs, as plain print lines (repPutTextAt at five columns, repPutLine), as delimited
// records and as an XML document (record and field elements). The same bytes written line by
// line with fwrite are the floor of each; libxml2's xmlTextWriter writing an equal document is
// the XML peer. Reports records per second ("<mode>_records_per_s") and the ratios
// ("<mode>_ratio_to_fwrite", aim 3 or less; "xml_ratio_to_xmlwriter", aim 1 or less).
#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "kernel/base/zmstr.h"
#include "kernel/srck/function/fncall.h"
#include "kernel/srck/function/report_print.h"
#include "kernel/srck/function/report_xml.h"
#include "kernel/srck/loader/fnload.h"
#include "kernel/srck/terminal/report_device.h"
#include "tests/support/lgcharness.h"
#include "tests/support/report_devices.h"
#include "tests/support/support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 100000;
// Starts lie 14 apart and every field text is 10 characters, so four blanks part neighbours; the
// last, starting at 57, still ends inside the 80-character line that writeReport sets.
constexpr int kColumns[5] = {1, 15, 29, 43, 57};

// Built on the first call and kept for the whole run. The list is flat, five entries a record:
// record 2, field 3 is entry 2 * 5 + 3 = 13, "F3-0000002". Callers fetch it before they start
// their clock, so building it is not timed.
const std::vector<std::string>& fields() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        char buffer[24];
        for (int i = 0; i < kRecords; ++i)
            for (int f = 0; f < 5; ++f) {
                snprintf(buffer, sizeof buffer, "F%d-%07d", f, i);
                out.push_back(buffer);
            }
        return out;
    }();
    return all;
}

std::string tmpfsPath(const char* name) {
    // Falls back to /tmp, which may be on disk, when /dev/shm is not writable. The process id
    // keeps parallel runs off each other's files.
    return std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/" + name + "-" +
           std::to_string(getpid());
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// fwrite of `bytes` line by line.
double fwriteSeconds(const std::string& bytes) {
    const std::string path = tmpfsPath("report-floor");
    FILE* f = fopen(path.c_str(), "wb");
    const auto start = Clock::now();
    for (size_t at = 0; at < bytes.size();) {
        size_t nl = bytes.find('\n', at);
        // The newline belongs to its line, and a last line without one runs to the end of the
        // bytes. "ab\ncd" goes out as 3 bytes, then 2; `at` grows each time, so the loop ends.
        nl = nl == std::string::npos ? bytes.size() : nl + 1;
        fwrite(bytes.data() + at, 1, nl - at, f);
        at = nl;
    }
    // Closing inside the timed span counts the flush of stdio's buffer.
    fclose(f);
    const double s = seconds(start);
    unlink(path.c_str());
    return s;
}

double xmlWriterSeconds() {
    const std::string path = tmpfsPath("report-xmlwriter");
    const auto& all = fields();
    const auto start = Clock::now();
    xmlTextWriterPtr w = xmlNewTextWriterFilename(path.c_str(), 0);
    xmlTextWriterSetIndent(w, 1);
    xmlTextWriterSetIndentString(w, BAD_CAST "    ");
    xmlTextWriterStartDocument(w, "1.0", nullptr, nullptr);
    xmlTextWriterStartElement(w, BAD_CAST "CUSTLIST");
    for (int i = 0; i < kRecords; ++i) {
        xmlTextWriterStartElement(w, BAD_CAST "customer");
        xmlTextWriterWriteFormatAttribute(w, BAD_CAST "seq", "%d", i);
        for (int f = 0; f < 5; ++f) xmlTextWriterWriteElement(w, BAD_CAST "F", BAD_CAST all[size_t(i) * 5 + size_t(f)].c_str());
        xmlTextWriterEndElement(w);
    }
    // Also closes CUSTLIST, which the loop leaves open.
    xmlTextWriterEndDocument(w);
    // Freeing the writer flushes its output and closes the file, so the clock is read only
    // afterwards.
    xmlFreeTextWriter(w);
    const double s = seconds(start);
    unlink(path.c_str());
    return s;
}

// Writes the records in `mode` (0 plain, 1 delimited, 2 XML); answers the seconds and the bytes.
double writeReport(int mode, std::string* bytes) {
    const auto& all = fields();
    const std::string path = tmpfsPath("report-out");
    ReportDevice& d = sessionReportDevice();
    // The device belongs to the session and is used again by each mode, so it is reset before this
    // mode's settings go in.
    repDevReset(d, true);
    d.outputMode = mode;
    d.nLinesPPage = 0;
    d.nCharsPerLine = 80;
    loadState().pageLength = 0;
    loadState().pageWidth = 80;
    if (mode == 2) xmlOpts(d.xml, "", 0);
    repPrintReset();
    double s = 0;
    {
        kalvo::test::FileDevice file(path);
        const auto start = Clock::now();
        if (mode != 0) repBufInit(d);
        XmlTagInfo function{"CUSTLIST", 6, {}}, record{"customer", 3, {}}, field{"F", 0, {}};
        if (mode == 2) {
            XMLPrtHeader(1);
            XMLPrtTag(kXmlFunction, d.xml, function, false);
        }
        for (int i = 0; i < kRecords; ++i) {
            const std::string* t = &all[size_t(i) * 5];
            if (mode == 2) {
                XMLPrtTag(kXmlRecord, d.xml, record, false);
                for (int f = 0; f < 5; ++f) {
                    // Fields count from 1 here, while `t` is indexed from 0. The same number goes
                    // to the opening (false) and closing (true) call.
                    XMLPrtTag(kXmlField, d.xml, field, false, f + 1);
                    xmlFieldText(reinterpret_cast<const uint8_t*>(t[f].data()), int(t[f].size()), 0);
                    XMLPrtTag(kXmlField, d.xml, field, true, f + 1);
                }
                XMLPrtTag(kXmlRecord, d.xml, record, true);
                continue;
            }
            // A delimited record is marked before its fields; a plain one is ended by repPutLine
            // after them.
            if (mode == 1) repMarkRecord();
            for (int f = 0; f < 5; ++f)
                repPutTextAt(reinterpret_cast<const uint8_t*>(t[f].data()), int(t[f].size()), 0, kColumns[f], int(t[f].size()));
            if (mode == 0) repPutLine();
        }
        if (mode == 2) XMLPrtTag(kXmlFunction, d.xml, function, true);
        // Flushed while the buffer and the file still exist, and before the clock is read, so the
        // buffered tail counts as report time.
        repFlushBuf();
        repBufFree(d);
        file.close();
        s = seconds(start);
        *bytes = file.contents();
    }
    unlink(path.c_str());
    return s;
}

void BM_ReportOut(benchmark::State& state) {
    lgctest::Harness harness;
    const char* const names[3] = {"plain", "delimited", "xml"};
    double total[3] = {}, floor[3] = {};
    // The library's own time per iteration also covers the floor writes and reading the file back;
    // the counters rest on the times summed here instead.
    for (auto _ : state) {
        for (int mode = 0; mode < 3; ++mode) {
            std::string bytes;
            total[mode] += writeReport(mode, &bytes);
            // The floor writes exactly the bytes this mode just produced, so each mode has its
            // own.
            floor[mode] += fwriteSeconds(bytes);
        }
    }
    const double iterations = double(state.iterations());
    for (int mode = 0; mode < 3; ++mode) {
        // Total records over total time: three iterations taking 0.6 s together give 100000 * 3 /
        // 0.6 = 500,000 a second.
        state.counters[std::string(names[mode]) + "_records_per_s"] = kRecords * iterations / total[mode];
        state.counters[std::string(names[mode]) + "_ratio_to_fwrite"] = total[mode] / floor[mode];
    }
    const double writer = xmlWriterSeconds();
    // The XML writer runs once, so the report's sum is first averaged: 0.9 s over 3 iterations is
    // 0.3 s, against 0.2 s a ratio of 1.5.
    state.counters["xml_ratio_to_xmlwriter"] = (total[2] / iterations) / writer;
    rptLineBufsFree();
}
BENCHMARK(BM_ReportOut)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
