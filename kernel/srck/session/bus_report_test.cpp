// Bus report output from a session thread whose bus socket is the scripted daemon on
// 127.0.0.1: the report header, the framing of report records into report-data messages, the
// flush strategy and the refusals.
#include "kernel/srck/session/bus_report.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/session_test_util.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/session/bus_service.h"
#include "kernel/base/zmstr.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/zmbus/sock.h"
#include "tests/support/bus_daemon.h"

namespace kalvo::test {
namespace {

// What the daemon received: each message's code and its second parameter (the header's mode
// text, or a report-data message's records).
struct Received {
    int code;
    std::string second;
};

class BusReport : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        writeSessionFiles();
    }
    // Runs `body` in a session connected to a scripted daemon as bus session "7"; answers what
    // the daemon received until the session closed its socket.
    std::vector<Received> run(const std::function<void()>& body, bool busMode = true) {
        BusDaemon daemon;
        std::vector<Received> got;
        std::thread peer([&] {
            if (!busMode || !daemon.accept()) return;
            for (;;) {
                KernelMessage m = daemon.receive(5000);
                if (m.code < 0) break;
                got.push_back({m.code, m.params.size() > 1 ? m.params[1] : std::string("<none>")});
            }
        });
        const SessionEnd end = runSession("", [&] {
            prepareSessionData(0, "OP1", "X01", true);
            if (busMode) {
                ZMBsetSessionName("7");
                ASSERT_EQ(ZMBinit(daemon.port()), 0);
                busState().revision = 3;
                busBuildReplyInfo();
            }
            ASSERT_EQ(zmbReportBufferInit(), 0);
            body();
            if (busMode) sockClose(busState().socket);
        });
        peer.join();
        EXPECT_FALSE(end.exitStatus.has_value()) << end.trace;
        return got;
    }
};

void write(ReportDevice* d, int length, int expected = -2) {
    const std::string data(size_t(length), 'x');
    const int r = zmbReportOutputWrite(d, kBusReportHandle, 'D', 1, reinterpret_cast<const unsigned char*>(data.data()),
                                       length);
    EXPECT_EQ(r, expected == -2 ? length : expected) << length;
}

TEST_F(BusReport, OpeningSendsTheHeaderWithTheOutputMode) {
    int handle = 0, status = 0;
    const auto got = run([&] {
        ReportDevice d;
        d.outputMode = 1;
        handle = zmbReportOutputOpen("BUS", nullptr, &d);
        status = d.openStatus;
    });
    EXPECT_EQ(handle, 1000);
    EXPECT_EQ(status, 1000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 70);
    EXPECT_EQ(got[0].second, "1");
}

TEST_F(BusReport, OutsideBusModeNothingOpens) {
    int handle = 0, status = 0;
    run(
        [&] {
            ReportDevice d;
            d.openStatus = 7;
            handle = zmbReportOutputOpen("BUS", "JOB", &d);
            status = d.openStatus;
        },
        false);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(status, -1);
}

TEST_F(BusReport, RecordsAreFramedIntoReportDataMessages) {
    struct Case {
        const char* what;
        std::vector<int> records;
        bool flush;     // then zmbFlushOutput
        bool close;     // then zmbReportOutputClose
        std::vector<size_t> sent;  // the record bytes of each report-data message
    } cases[] = {
        // The third 504-byte record would pass 1,024: the two before it go, the third stays.
        {"three of 500", {500, 500, 500}, false, false, {1008}},
        {"three of 500, closed", {500, 500, 500}, false, true, {1008, 504}},
        // A record that does not fit the buffer: the empty buffer first, then the record.
        {"one of 2,000", {2000}, false, false, {0, 2004}},
        {"flush at 900", {896}, true, false, {}},
        {"flush at 930", {926}, true, false, {930}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = run([&] {
            ReportDevice d;
            ASSERT_EQ(zmbReportOutputOpen("BUS", "JOB", &d), 1000);
            for (int n : c.records) write(&d, n);
            if (c.flush) {
                EXPECT_EQ(zmbFlushOutput(&d), 0);
            }
            if (c.close) {
                EXPECT_EQ(zmbReportOutputClose(&d), 0);
            }
        });
        std::vector<size_t> sent;
        for (const Received& r : got)
            if (r.code == 71) sent.push_back(r.second.size());
        EXPECT_EQ(sent, c.sent);
    }
}

TEST_F(BusReport, RecordsCarryTheirHeaders) {
    const auto got = run([&] {
        ReportDevice d;
        zmbReportOutputOpen("BUS", "JOB", &d);
        zmbReportOutputWrite(&d, 1000, 'H', 2, reinterpret_cast<const unsigned char*>("ab"), 2);
        zmbReportOutputClose(&d);
    });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(spacedHex(got[1].second), "48 02 00 02 61 62");
}

TEST_F(BusReport, TheReportDeviceWritesLinesAndPageEndsAsRecords) {
    int handle = 0, openAfter = 1;
    const auto got = run([&] {
        ReportDevice& d = sessionReportDevice();
        repDevReset(d, true);
        d.crdvtyp = 10;
        ZMStrAssignSz(d.crdvnam.get(), "API");
        handle = syspopn(d);
        const std::string line = "ab\r\n";
        repWrite(d, reinterpret_cast<const unsigned char*>(line.data()), int(line.size()), 2);
        repFormFeed(d);
        syspcls(d);
        openAfter = repIsOpen();
    });
    EXPECT_EQ(handle, 1000);
    EXPECT_EQ(openAfter, 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(spacedHex(got[1].second), "00 02 00 04 61 62 0D 0A 00 FF 00 00");
}

TEST_F(BusReport, RefusedRecordsSendNothing) {
    std::vector<int> results;
    const auto got = run([&] {
        ReportDevice d;
        zmbReportOutputOpen("BUS", "JOB", &d);
        const std::string big(65532, 'y');
        const auto* bytes = reinterpret_cast<const unsigned char*>(big.data());
        results.push_back(zmbReportOutputWrite(&d, 5, 'D', 1, bytes, 10));
        results.push_back(zmbReportOutputWrite(&d, 1000, 'D', 1, bytes, 65532));
        results.push_back(zmbReportOutputWrite(&d, 1000, 'D', 1, bytes, -1));
        results.push_back(zmbReportOutputWrite(&d, 1000, 'D', 1, bytes, 65531));
        results.push_back(zmbScreenOutputClose());
    });
    EXPECT_EQ(results, (std::vector<int>{-1, -1, -1, 65531, -1}));
    // The header, then the empty buffer and the one record that fits its length field.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].second.size(), 65535u);
}

}  // namespace
}  // namespace kalvo::test
