#include "kernel/srck/gui/client_stream.h"

#include <string.h>

#include <vector>

#include "kernel/base/encodings.h"
#include "kernel/fsi/fs_clientlink.h"
#include "kernel/srck/gui/gui_internal.h"
#include "kernel/srck/gui/rhint.h"

namespace {

bool canSend() {
    const GuiSessionState& s = guiState();
    return guiModeOn() && s.buffer && s.hintOutput && s.revision >= hintInfo(GH_STREAM_OPEN).revision;
}

// GH_STREAM_OPEN carries its mode in one byte: the low byte of the client runtime's open flags.
// It tells apart every access the driver asks for (0x00 read, 0x01 write with create and truncate,
// 0x09 write at the end, 0x0A read and write at the end); the bits above it say create, truncate,
// text or binary, which those accesses already imply for a client stream (always binary).
uint8_t streamOpenMode(uint32_t flags) { return uint8_t(flags & 0xFF); }

int sendHint(const FsClientHint* h) {
    if (!h || !canSend()) return 1;
    const char* bytes = static_cast<const char*>(h->bytes);
    const int length = int(h->length);
    switch (h->hint) {
    case CLIENT_HINT_STREAM_OPEN:
        guiHints(GH_STREAM_OPEN, hintargs::textAnd(streamOpenMode(h->first), bytes, length));
        return 0;
    case CLIENT_HINT_STREAM_CLOSE:
        guiHints(GH_STREAM_CLOSE);
        return 0;
    case CLIENT_HINT_WRITE_STREAM:
        guiHints(GH_WRITE_STREAM, hintargs::text(bytes, length));
        return 0;
    case CLIENT_HINT_READ_STREAM:
        guiHints(GH_READ_STREAM, hintargs::number(int32_t(h->first)));
        return 0;
    case CLIENT_HINT_STREAM_STATUS:
        guiHints(GH_STREAM_STATUS);
        return 0;
    default:
        return 1;
    }
}

int readReply(char* reply, char* kind) {
    GuiSessionState& s = guiState();
    s.streamHeaderOnly = true;
    const int result = guiHintReply('K', 0x408);
    s.streamHeaderOnly = false;
    if (result < 0 || guiLastRhintCode() != 'K' || s.streamHeaderLength != 6) return -1;
    memcpy(reply, s.streamHeader, 6);
    *kind = 'K';
    return 6;
}

int hintReply() {
    const int result = guiHintReply('T', 0x408);
    if (result < 0 || guiLastRhintCode() != 'T') return -1;
    return guiState().lastStatus;
}

}  // namespace

int guiStreamStatus() {
    if (!canSend()) return -1;
    guiHints(GH_STREAM_STATUS);
    return hintReply();
}

namespace {

int readEncoded(int encoding, char* raw, size_t count, char* out, size_t outSize, size_t* produced) {
    *produced = 0;
    if (count > 0x7FFFFFFF || guiReadInput(reinterpret_cast<uint8_t*>(raw), int(count)) != 0) return 1;
    int n = 0;
    switch (encoding) {
    case 0:
        if (count > outSize) return 1;
        memcpy(out, raw, count);
        *produced = count;
        return 0;
    case 1:
        n = dec8to7(reinterpret_cast<const unsigned char*>(raw), int(count),
                    reinterpret_cast<unsigned char*>(out), int(outSize));
        break;
    case 2:
        n = b64Decode(raw, int(count), reinterpret_cast<unsigned char*>(out), int(outSize));
        break;
    default:
        return 1;
    }
    if (n <= 0) return 1;
    *produced = size_t(n);
    return 0;
}

}  // namespace

FsClientLink guiClientLink() { return FsClientLink{sendHint, readReply, hintReply, readEncoded}; }

void guiBindClientLink() { fsBindClientLink(guiClientLink()); }
