// Bus report output (bus_report.h).
#include "kernel/srck/session/bus_report.h"

#include <string.h>

#include <new>
#include <string>

#include "kernel/srck/context/bus_state.h"
#include "kernel/srck/context/session_memory.h"
#include "kernel/srck/context/thread_context.h"
#include "kernel/srck/session/session_main.h"
#include "kernel/srck/terminal/report_device.h"
#include "kernel/traceutil/traceutil.h"
#include "kernel/zmbus/busmsg.h"
#include "kernel/zmbus/sock.h"

namespace {

constexpr int kTraceOpen = TR_AREA_IO * 16 + 4;
constexpr int kTraceShort = TR_AREA_IO * 16 + 1;
constexpr int kTraceNoop = TR_AREA_TASK * 16 + 2;
constexpr int kTraceDump = TR_AREA_IO * 16 + 9;
constexpr int kHeaderBytes = 4;
constexpr int kMaxRecordData = 0xFFFF - kHeaderBytes;  // the u16 length holds data + header
constexpr int kReportHeader = 70, kReportData = 71;

ThreadContext& tc() { return threadContext(); }

// A message opening with the reply request-info block; false when it cannot be built.
bool startMessage(int code, int size) {
    BusState& b = busState();
    // Takes the info block as it stands in the bus state, so it must have been built before a
    // report is opened.
    return msgInit(code, nullptr, size, 1) && msgSetParam(b.replyInfoLength, b.replyInfo) == 1;
}

int sendBytes(const void* bytes, int length) { return sockSend(busState().socket, bytes, length); }

// Sends the buffered records and empties the buffer: the send's result.
int sendBuffer() {
    ThreadContext& t = tc();
    const int n = t.reportPosition;
    // The position is cleared before the send, so records are handed over once and a failed send
    // does not put them out again with the next flush.
    t.reportPosition = 0;
    return zmbSendReportData(t.reportBuffer.get(), n);
}

void dumpRecord(int status, const unsigned char* header, const unsigned char* data, int length) {
    // Shows at most 200 data bytes. The explicit precision matters because record data has no
    // terminator.
    trace(kTraceDump, "zmbReportOutputWrite: stat %d: %02X %02X %02X %02X '%.*s'\n", status, header[0], header[1],
          header[2], header[3], length > 200 ? 200 : length, reinterpret_cast<const char*>(data));
}

}  // namespace

int zmbReportBufferInit() {
    ThreadContext& t = tc();
    t.reportPosition = 0;
    // This control setting makes the call take the same way out as a failed allocation, with no
    // buffer left behind.
    if (sessionMainControl().reportBufferFails) {
        t.reportBuffer.reset();
        return -1;
    }
    // The nothrow form gives null instead of an exception, which the next line turns into -1.
    t.reportBuffer.reset(new (std::nothrow) uint8_t[kReportBufferSize]);
    if (!t.reportBuffer) return -1;
    // Registered only after a successful allocation, so the buffer is freed with the session.
    sessionOnRelease(zmbReportBufferFree);
    return 0;
}

void zmbReportBufferFree() {
    ThreadContext& t = tc();
    t.reportBuffer.reset();
    // Clearing the position along with the buffer means a later flush finds nothing to send.
    t.reportPosition = 0;
}

int zmbReportOutputOpen(const char* deviceName, const char* jobName, ReportDevice* device) {
    // Records left from an earlier report are dropped here, so they cannot turn up behind the new
    // header.
    tc().reportPosition = 0;
    trace(kTraceOpen, "zmbReportOutputOpen: entry, RepDevName '%s', RepJobName '%s'\n",
          deviceName ? deviceName : "<NULL>", jobName ? jobName : "<NULL>");
    // The buffer is required already at opening, since a report without one could not take any
    // record. On each way out the device's openStatus gets the same value as the result.
    if (!isBusMode() || !tc().reportBuffer) {
        if (device) device->openStatus = -1;
        return -1;
    }
    const std::string mode = std::to_string(device ? device->outputMode : 0);
    if (!startMessage(kReportHeader, 80) || msgSetParam(int(mode.size()), mode.data()) != 1) {
        trace(kTraceShort, "zmbReportOutputOpen: No memory for Report HDR request\n");
        if (device) device->openStatus = -1;
        return -1;
    }
    msgSetNumParams(2);
    if (sendBytes(msgBuf(), msgLength()) != msgLength()) {
        if (device) device->openStatus = -1;
        return -1;
    }
    if (device) device->openStatus = kBusReportHandle;
    return kBusReportHandle;
}

int zmbReportOutputWrite(ReportDevice*, int handle, int type, int lineControl, const unsigned char* data,
                         int length) {
    ThreadContext& t = tc();
    if (handle != kBusReportHandle || length < 0 || (length > 0 && !data) || !t.reportBuffer) {
        trace(kTraceNoop, "zmbReportOutputWrite: noop\n");
        return -1;
    }
    if (length > kMaxRecordData) {
        // Its length field would wrap and corrupt every record behind it.
        trace(kTraceShort, "zmbReportOutputWrite: record of %d bytes too long\n", length);
        return -1;
    }
    // Type and line control are cut to one byte and the length is big-endian: 926 data bytes,
    // 0x039E, give 03 9E.
    const unsigned char header[kHeaderBytes] = {uint8_t(type), uint8_t(lineControl), uint8_t(length >> 8),
                                                uint8_t(length)};
    int status = length;
    // A record is never split across messages, so the buffer is sent first when this one would not
    // fit. With the 1,024-byte buffer at position 1000, 20 data bytes end exactly at 1024 and
    // stay; 21 send the 1000 bytes first.
    if (t.reportPosition + length + kHeaderBytes > kReportBufferSize && sendBuffer() < 0) status = -1;
    // True from 1,021 data bytes up. Such a record always triggered the send above as well, so
    // earlier records stay ahead of it; with an empty buffer that send is a message of length 0.
    if (length + kHeaderBytes > kReportBufferSize) {
        // A record that does not fit the buffer goes out as its own message.
        const int total = length + kHeaderBytes;
        const unsigned char size[2] = {uint8_t(total >> 8), uint8_t(total)};
        // The announced size covers record header and data together, because they follow in two
        // separate sends but form one parameter for the daemon.
        if (sendReportDataHeader() < 0 || sendBytes(size, 2) != 2) {
            status = -1;
        } else {
            const int h = sendBytes(header, kHeaderBytes);
            const int d = sendBytes(data, length);
            status = h == kHeaderBytes && d == length ? length : -1;
        }
        dumpRecord(status, header, data, length);
        return status;
    }
    memcpy(t.reportBuffer.get() + t.reportPosition, header, kHeaderBytes);
    if (length > 0) memcpy(t.reportBuffer.get() + t.reportPosition + kHeaderBytes, data, size_t(length));
    t.reportPosition += kHeaderBytes + length;
    dumpRecord(status, header, data, length);
    return status;
}

int zmbFlushOutputWithStrategy(ReportDevice*, int strategy) {
    ThreadContext& t = tc();
    // Whole-number arithmetic for the 90 per cent mark: 921 gives 9210 against 9216 and waits,
    // while 922 gives 9220 and is sent.
    if (strategy == 1 && t.reportPosition * 10 <= kReportBufferSize * 9) return 0;
    trace(kTraceOpen, "zmbFlushOutputWithStrategy: %i\n", strategy);
    // Leaving here keeps an empty flush from producing a message of length 0.
    if (t.reportPosition == 0 || !t.reportBuffer) return 0;
    const int n = t.reportPosition;
    return sendBuffer() == n ? 0 : -1;
}

int zmbFlushOutput(ReportDevice* device) { return zmbFlushOutputWithStrategy(device, 1); }

int zmbReportOutputClose(ReportDevice* device) {
    trace(kTraceOpen, "zmbReportOutputClose: entry, nOutputSock %lx\n", long(device ? device->openStatus : -1));
    // Strategy 0 pushes out the remainder however small. The flush result is not passed on, and
    // openStatus stays as it was.
    zmbFlushOutputWithStrategy(device, 0);
    return 0;
}

int sendReportDataHeader() {
    if (!startMessage(kReportData, 80)) {
        trace(kTraceShort, "sendReportDataHeader: No memory for report DATA request\n");
        return -1;
    }
    // After a result of 1 the caller must send the two length bytes and the data next on the same
    // socket, since the daemon takes whatever follows as the second parameter.
    msgSetNumParams(2);
    return sendBytes(msgBuf(), msgLength()) == msgLength() ? 1 : -1;
}

int zmbSendReportData(const unsigned char* bytes, int length) {
    // The range is checked before the header goes out, so a refused length leaves no half-finished
    // message on the socket.
    if (length < 0 || length > 0xFFFF || sendReportDataHeader() < 0) return -1;
    const unsigned char size[2] = {uint8_t(length >> 8), uint8_t(length)};
    if (sendBytes(size, 2) != 2) return -1;
    return length == 0 ? 0 : sendBytes(bytes, length);
}

int zmbScreenOutputClose() {
    ThreadContext& t = tc();
    if (t.screenSocket < 0) return -1;
    const int result = sockClose(t.screenSocket);
    // Marked as gone whatever the close returned, so a second call answers -1 instead of closing a
    // descriptor that may have been reused.
    t.screenSocket = -1;
    return result;
}
