// Report devices for the page engine's tests, installed as the thread's report sink
// (setReportSink, kernel/srck/function/procfun_seams.h) while they live:
//   RecordingDevice  keeps each write with its blank-line count and each form feed.
//   FileDevice       writes a real file through the session's report device: a type 8 device
//                    whose name is the file's absolute path (at most 40 characters), opened with
//                    syspopn and closed with syspcls, so that in plain output a line feed per
//                    blank line precedes the data and a form feed byte (0x0C) ends each page, and
//                    in delimited and XML output neither. The writes are forwarded to the device
//                    (repWriteDevice) with the record the engine passes.
// Either can be told to fail its n-th write. readCsv reads a delimited file back through
// Python's csv module (report_csv.py).
#pragma once

#include <stdio.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/srck/function/procfun_seams.h"

namespace kalvo::test {

class RecordingDevice : public ReportSink {
public:
    struct Event {
        bool formFeed = false;
        int blankLines = 0;
        std::string text;
        bool operator==(const Event& o) const { return formFeed == o.formFeed && blankLines == o.blankLines && text == o.text; }
    };
    RecordingDevice();
    ~RecordingDevice() override;
    int write(const ReportDevice& device, const uint8_t* text, int length, int blankLines) override;
    int formFeed(const ReportDevice& device) override;
    std::vector<Event> events;
    int failWrite = 0;  // the n-th write from now answers -1 (0: never)
};
std::string describe(const RecordingDevice::Event& e);

class FileDevice : public ReportSink {
public:
    // Creates (truncates) the file; a failure is a test failure.
    explicit FileDevice(const std::string& path);
    // The opened record (type 8).
    ReportDevice& record();
    ~FileDevice() override;
    int write(const ReportDevice& device, const uint8_t* text, int length, int blankLines) override;
    int formFeed(const ReportDevice& device) override;
    // Closes the file (once); contents also answers its whole contents.
    void close();
    std::string contents();
    int failWrite = 0;

private:
    std::string path_;
    std::unique_ptr<ReportDevice> record_;
    bool open_ = false;
};

// The page tests' clock: 3 February 2026, 09:05:07 local time (for sessionSeams().now).
time_t reportClock();

// The records of a delimited file as Python's csv module reads them (delimiter one byte).
std::vector<std::vector<std::string>> readCsv(const std::string& path, char delimiter = ',');
// The elements of an XML document as Python's ElementTree reads it: "root/child/...=text" each
// (the text with blanks trimmed); empty when it does not parse (a test failure).
std::vector<std::string> readXmlElements(const std::string& path);

}  // namespace kalvo::test
