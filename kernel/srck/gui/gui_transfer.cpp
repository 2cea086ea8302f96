// The kernel's end of a client file transfer (the layout is in gui_transfer.h).
#include "kernel/srck/gui/gui_transfer.h"

#include <string.h>

#include <string>
#include <vector>

#include "kernel/base/encodings.h"
#include "kernel/srck/gui/gui_internal.h"
#include "kernel/srck/gui/rhint.h"

namespace {

// Keeps the state of one client file transfer per thread and turns its arriving packets into
// records for the installed writer. guiStreamReverseHint drives it: a packet is read into
// `received`, then either decoded and written at once, or appended to `gathered` and decoded when
// the large transfer ends. The transfer must have been made active first; otherwise packets are
// read past and dropped. The outcome fields (`lastDelivered`, `over`, `endWritten`) outlive
// guiStreamReset, so the driver can still ask what happened once a failure or an end has cleared
// the rest. The writer pointer is shared by all threads.
struct Transfer {
    bool active = false;
    bool large = false;
    int nextHint = GH_READ_STREAM;
    int expected = 'K';
    int encoding = 0;
    int packetLength = 0;               // as the client gave it
    std::vector<uint8_t> received;      // the last packet, whole
    std::vector<uint8_t> decoded;       // its decoded bytes
    std::string gathered;               // the packets of a large transfer
    int gatheredEncoding = -1;
    bool gatherFailed = false;          // a packet past the cap, or of another encoding
    int lastDelivered = 0;              // what the last reply delivered (-1: failed)
    bool over = false;                  // the exchange ended, completed or failed
    bool endWritten = false;            // the last "e" wrote the large transfer whole
};
thread_local Transfer tTransfer;

GuiTransferWriter gWriter = nullptr;

// Decodes `n` bytes of `encoding` into `out`: the decoded length, or -1.
int decode(int encoding, const uint8_t* src, size_t n, std::vector<uint8_t>& out) {
    // Decoding does not lengthen the data (eight 8-to-7 bytes give seven), so `n` bytes are room
    // enough. The vector keeps that size afterwards: the returned count, not out.size(), says how
    // much is valid.
    out.resize(n);
    if (n == 0) return 0;
    if (n > 0x7FFFFFFF) return -1;
    int produced = 0;
    switch (encoding) {
    case 0:
        memcpy(out.data(), src, n);
        produced = int(n);
        break;
    case 1:
        produced = dec8to7(src, int(n), out.data(), int(n));
        break;
    case 2:
        produced = b64Decode(reinterpret_cast<const char*>(src), int(n), out.data(), int(n));
        break;
    default:
        return -1;
    }
    trace(gui(0), "systDCD: nEncodedDataLen(%d) eEncode(%d)\n", int(n), encoding);
    trace(gui(0), "systDCD: nDecodedDataLen(%d)\n", produced);
    // Encoded data that is not empty always decodes to something: 0 is a decoding failure.
    return produced > 0 ? produced : -1;
}

int write(const std::vector<uint8_t>& bytes, int length) {
    if (!gWriter) {
        trace(gui(1), "guiStream: no transfer file to write %d bytes to\n", length);
        return -1;
    }
    // Any non-zero answer of the writer counts as a failure.
    return gWriter(bytes.data(), length) == 0 ? 0 : -1;
}

// The exchange ends: nothing more of this transfer is written.
void fail(Transfer& t) {
    trace(gui(1), "guiStream: transfer failed\n");
    // The reset leaves the outcome fields alone, so they are set here for guiStreamNext and
    // guiStreamTakeReply to report.
    guiStreamReset();
    t.over = true;
    t.lastDelivered = -1;
}

}  // namespace

void guiSetTransferWriter(GuiTransferWriter writer) { gWriter = writer; }

void guiStreamSetActive(int active) {
    tTransfer.active = active != 0;
    // Starting clears the last outcome; stopping keeps it readable. The mode, next hint and
    // buffers are not touched, so a fresh start relies on an earlier reset.
    if (active) {
        tTransfer.over = false;
        tTransfer.endWritten = false;
        tTransfer.lastDelivered = 0;
    }
}
int guiStreamActive() { return tTransfer.active ? 1 : 0; }
void guiStreamSetNextHint(int hint) { tTransfer.nextHint = hint; }
int guiStreamGetNextHint() { return tTransfer.nextHint; }
void guiStreamSetExpectedReply(int code) { tTransfer.expected = code; }
int guiStreamGetExpectedReply() { return tTransfer.expected; }
void guiStreamSetLarge(int large) { tTransfer.large = large != 0; }
int guiStreamLarge() { return tTransfer.large ? 1 : 0; }

void guiStreamReset() {
    Transfer& t = tTransfer;
    t.active = false;
    t.large = false;
    t.nextHint = GH_READ_STREAM;
    t.expected = 'K';
    t.encoding = 0;
    t.packetLength = 0;
    t.received.clear();
    t.decoded.clear();
    t.gathered.clear();
    t.gatheredEncoding = -1;
    t.gatherFailed = false;
}

void guiStreamFree() {
    guiStreamReset();
    Transfer& t = tTransfer;
    // clear() keeps the capacity; swapping with an empty temporary gives the memory back.
    std::vector<uint8_t>().swap(t.received);
    std::vector<uint8_t>().swap(t.decoded);
    std::string().swap(t.gathered);
}

int guiInitRevHintData() {
    guiStreamReset();
    tTransfer.lastDelivered = 0;
    tTransfer.over = false;
    tTransfer.endWritten = false;
    return 0;
}

int guiStreamReceive(int active, int large) {
    Transfer& t = tTransfer;
    // A dropped packet leaves the mode as it was.
    if (active) t.large = large != 0;
    const int64_t encoding = get_dec_num(1, nullptr, nullptr);
    const int64_t length = get_dec_num(5, nullptr, nullptr);
    t.encoding = int(encoding);
    t.packetLength = length < 0 ? -1 : int(length);
    t.received.clear();
    if (encoding < 0 || length < 0) return -1;
    // With no transfer `keep` is 0, yet the full length is still passed on, so the packet's bytes
    // are consumed and the next hint is read from the right place.
    const int keep = active ? int(length) : 0;
    t.received.resize(size_t(keep));
    if (rhint_read(t.received.data(), keep, int(length))) {
        t.received.clear();
        t.packetLength = -1;
        return -1;
    }
    return 0;
}

int guiStreamPacketLength() { return tTransfer.packetLength; }

int guiStreamStorePacket() {
    Transfer& t = tTransfer;
    if (t.packetLength < 0) {
        trace(gui(1), "guiStream: packet of %d bytes refused\n", t.packetLength);
        // A bad large packet spoils the transfer but leaves it active until "e"; in normal mode
        // the exchange ends at once.
        if (t.large) {
            t.gatherFailed = true;
            t.gathered.clear();
            return -1;
        }
        fail(t);
        return -1;
    }
    if (t.large) {
        // -1 means nothing was gathered yet, so the first packet sets the encoding. A mismatch is
        // lasting: gatherFailed stays set until a reset or a new "c".
        if (t.gatheredEncoding >= 0 && t.gatheredEncoding != t.encoding) t.gatherFailed = true;
        t.gatheredEncoding = t.encoding;
        // Tested before appending, so `gathered` never grows past the cap.
        if (t.gatherFailed || t.gathered.size() + t.received.size() > kTransferGatherCap) {
            t.gatherFailed = true;
            std::string().swap(t.gathered);
            return -1;
        }
        t.gathered.append(reinterpret_cast<const char*>(t.received.data()), t.received.size());
        return int(t.received.size());
    }
    if (t.received.empty()) {
        // the end of the client's file
        t.over = true;
        t.active = false;
        return 0;
    }
    const int n = decode(t.encoding, t.received.data(), t.received.size(), t.decoded);
    if (n < 0 || write(t.decoded, n) != 0) {
        fail(t);
        return -1;
    }
    return n;
}

// Decoding waits until here because packets may cut the encoded text anywhere: 24 base64
// characters can arrive as 5, 10 and 9, and 5 is no whole number of four-character groups. Nothing
// gathered counts as success, with 0 bytes and no record.
int guiStreamFinish() {
    Transfer& t = tTransfer;
    int result = -1;
    if (!t.gatherFailed) {
        const int n = t.gathered.empty()
                          ? 0
                          : decode(t.gatheredEncoding, reinterpret_cast<const uint8_t*>(t.gathered.data()),
                                   t.gathered.size(), t.decoded);
        if (n == 0) result = 0;
        else if (n > 0 && write(t.decoded, n) == 0) result = n;
    }
    // The reset clears gatherFailed and `gathered`, so the result must be settled before it.
    guiStreamReset();
    std::string().swap(t.gathered);
    std::vector<uint8_t>().swap(t.decoded);
    return result;
}

int guiStreamTakeReply() { return tTransfer.lastDelivered; }
// An idle state counts as over, also before a first transfer.
int guiStreamNext() { return tTransfer.over || !tTransfer.active ? 1 : 0; }
int guiStreamEnd() { return tTransfer.endWritten ? 1 : 0; }

void guiStreamReverseHint(int code) {
    Transfer& t = tTransfer;
    switch (code) {
    case 'K':
    case 'd': {
        if (!t.active) {
            guiStreamReceive(0, 0);  // no transfer runs: read and dropped
            return;
        }
        const int large = code == 'd' ? 1 : 0;
        // The code sets the mode: "K" turns large off, "d" turns it on.
        if (guiStreamReceive(1, large) < 0) {
            if (large) {
                t.gatherFailed = true;
                std::string().swap(t.gathered);
                t.lastDelivered = -1;
            } else {
                fail(t);
            }
            return;
        }
        t.lastDelivered = guiStreamStorePacket();
        // A failure or the empty packet has made the transfer inactive by now; the next hint is
        // then left alone.
        if (t.active) {
            t.nextHint = large ? GH_NEXT_PACKET : GH_READ_STREAM;
            t.expected = large ? 'd' : 'K';
        }
        return;
    }
    case 'c':
        t.expected = 'c';
        if (!t.active) return;
        t.large = true;
        // A repeated "c" throws away what was gathered and starts again.
        t.gathered.clear();
        t.gatheredEncoding = -1;
        t.gatherFailed = false;
        t.nextHint = GH_NEXT_PACKET;
        t.expected = 'd';
        t.lastDelivered = 0;
        return;
    case 'e': {
        t.expected = 'e';
        if (!t.active) return;
        const int n = guiStreamFinish();
        // Finishing an empty large transfer gives 0, which also counts as written whole.
        t.endWritten = n >= 0;
        t.lastDelivered = n;
        t.over = true;
        return;
    }
    default:
        return;
    }
}
