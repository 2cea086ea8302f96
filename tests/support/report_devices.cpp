/*
 * Gives page tests a report sink that either keeps what is written in memory or passes it to a
 * real file, and reads finished files back for comparison. Each device installs itself as the sink
 * in its constructor and sets the sink to null in its destructor, so a second device alive at the
 * same time would replace the first, and the end of either leaves no sink. XML and delimited files
 * are read by a Python script through runProgram, whose output is then split into lines here.
 */
#include "tests/support/report_devices.h"

#include <gtest/gtest.h>

#include "kernel/base/zmstr.h"
#include "kernel/srck/terminal/report_device.h"
#include "tests/support/support.h"

namespace kalvo::test {

RecordingDevice::RecordingDevice() { setReportSink(this); }
RecordingDevice::~RecordingDevice() { setReportSink(nullptr); }

int RecordingDevice::write(const ReportDevice&, const uint8_t* text, int length, int blankLines) {
    // With failWrite at 2 the first write lowers it to 1 and is recorded, and the second lowers it
    // to 0 and answers -1 without an event. It then stays 0, so later writes succeed again.
    if (failWrite > 0 && --failWrite == 0) return -1;
    events.push_back({false, blankLines, std::string(reinterpret_cast<const char*>(text), length)});
    return length;
}

int RecordingDevice::formFeed(const ReportDevice&) {
    events.push_back({true, 0, ""});
    return 0;
}

std::string describe(const RecordingDevice::Event& e) {
    return e.formFeed ? std::string("FF") : std::to_string(e.blankLines) + "|" + e.text;
}

FileDevice::FileDevice(const std::string& path) : path_(path), record_(std::make_unique<ReportDevice>()) {
    // ADD_FAILURE marks the test as failed but does not leave the constructor, so the open below
    // is still tried.
    if (path.size() > 40 || path.empty() || path[0] != '/') ADD_FAILURE() << "not an absolute name of 40 characters: " << path;
    record_->crdvtyp = 8;
    ZMStrAssignN(record_->crdvnam.get(), path.data(), int(path.size()));
    open_ = syspopn(*record_) >= 0;
    if (!open_) ADD_FAILURE() << "cannot create " << path;
    setReportSink(this);
}

FileDevice::~FileDevice() {
    setReportSink(nullptr);
    if (open_) syspcls(*record_);
}

ReportDevice& FileDevice::record() { return *record_; }

int FileDevice::write(const ReportDevice& device, const uint8_t* text, int length, int blankLines) {
    // A closed device answers -1 before the countdown is touched, so such a write does not use up
    // failWrite.
    if (!open_ || (failWrite > 0 && --failWrite == 0)) return -1;
    return repWriteDevice(device, text, length, blankLines);
}

int FileDevice::formFeed(const ReportDevice& device) {
    if (!open_) return -1;
    return repFormFeedDevice(device);
}

void FileDevice::close() {
    // open_ lets close, contents and the destructor all run on one device while syspcls is called
    // once.
    if (open_) {
        syspcls(*record_);
        open_ = false;
    }
}

std::string FileDevice::contents() {
    // The device must be finished with the file before it is read back, so writes after contents
    // answer -1.
    close();
    std::string all;
    if (FILE* f = fopen(path_.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) all.append(buffer, n);
        fclose(f);
    }
    return all;
}

time_t reportClock() {
    tm t{};
    t.tm_year = 2026 - 1900;
    // Months count from 0, so 1 is February.
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    // -1 lets mktime work out daylight saving itself from the local time zone.
    t.tm_isdst = -1;
    return mktime(&t);
}

std::vector<std::string> readXmlElements(const std::string& path) {
    const ProgramResult r = runProgram("/usr/bin/python3", {KALVO_REPORT_XML, path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    // EXPECT_EQ does not end the function, so a failed run needs its own return.
    if (r.status != 0) return lines;
    size_t start = 0;
    for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.out.substr(start, nl - start));
    return lines;
}

std::vector<std::vector<std::string>> readCsv(const std::string& path, char delimiter) {
    const ProgramResult r = runProgram("/usr/bin/python3", {KALVO_REPORT_CSV, path, std::string(1, delimiter)});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::vector<std::string> row;
        // A field is '=' followed by hex pairs up to a blank or the line's end, so the field's own
        // blanks and newlines cannot be taken for separators. The line "=4142 =" gives "AB" and an
        // empty field.
        for (size_t i = start; i < nl; ++i) {
            if (r.out[i] != '=') continue;
            std::string field;
            for (++i; i + 1 < nl && r.out[i] != ' '; i += 2) field.push_back(char(std::stoi(r.out.substr(i, 2), nullptr, 16)));
            row.push_back(field);
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace kalvo::test
