// Reading a received message (see busmsg.h): every field is checked against the bytes that are
// there before it is read.
#include "kernel/zmbus/busmsg.h"

namespace {

constexpr int kHeaderSize = 3;

unsigned big16(const unsigned char* p) { return unsigned(p[0]) << 8 | p[1]; }

unsigned long big32(const unsigned char* p) {
    // Widening before the shift keeps a top byte of 0x80 or more from overflowing a signed int.
    return (unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3];
}

// Reads a parameter whose length field takes `fieldSize` bytes.
int getParam(MsgReader* r, const unsigned char** bytes, int fieldSize) {
    if (!r || !r->data) return -1;
    const int left = r->length - r->offset;
    if (left < fieldSize) return -1;
    const unsigned char* field = r->data + r->offset;
    const unsigned long n = fieldSize == 2 ? big16(field) : big32(field);
    // Compared by subtraction, so a huge length cannot wrap a sum. Whatever passes is no larger
    // than an int, which makes the casts below exact.
    if (n > (unsigned long)(left - fieldSize)) return -1;
    if (bytes) *bytes = field + fieldSize;
    r->offset += fieldSize + int(n);
    return int(n);
}

}  // namespace

int msgReadBegin(MsgReader* reader, const unsigned char* message, int length, int* code,
                 int* count) {
    if (!reader) return -1;
    msgReadBlock(reader, message, length);
    // On failure the offset stays 0, and a null message leaves a reader of length 0.
    if (!message || reader->length < kHeaderSize) return -1;
    if (code) *code = message[0];
    if (count) *count = int(big16(message + 1));
    reader->offset = kHeaderSize;
    return 0;
}

void msgReadBlock(MsgReader* reader, const unsigned char* bytes, int length) {
    if (!reader) return;
    reader->data = bytes;
    reader->length = bytes && length > 0 ? length : 0;
    reader->offset = 0;
}

int msgReadLeft(const MsgReader* reader) { return reader ? reader->length - reader->offset : 0; }

int msgGetParam(MsgReader* reader, const unsigned char** bytes) {
    return getParam(reader, bytes, 2);
}

int msgGetLongParam(MsgReader* reader, const unsigned char** bytes) {
    return getParam(reader, bytes, 4);
}

int msgGetParamNum(MsgReader* reader, unsigned int* value) {
    if (!reader) return -1;
    // Works on a copy that is written back only on success, so a refused parameter can still be
    // read in another form.
    MsgReader probe = *reader;
    const unsigned char* text = nullptr;
    const int n = msgGetParam(&probe, &text);
    if (n < 1 || n > 10) return -1;
    unsigned long long v = 0;
    for (int i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + unsigned(text[i] - '0');
    }
    // Ten digits reach at most 9,999,999,999, which fits 64 bits, so one check after the loop is
    // enough. Leading zeros pass: "007" gives 7.
    if (v > 0xFFFFFFFFull) return -1;
    if (value) *value = unsigned(v);
    *reader = probe;
    return 0;
}

int msgGetArrayParam(MsgReader* reader, MsgReader* items) {
    if (!reader) return -1;
    MsgReader probe = *reader;
    const unsigned char* bytes = nullptr;
    const int n = msgGetParam(&probe, &bytes);
    // The n < 4 test also catches the -1 of a failed read, and comes first because total and count
    // take 4 bytes.
    if (n < 4 || int(big16(bytes)) != n - 2) return -1;
    const int count = int(big16(bytes + 2));
    // A trial walk over the items; `items` gets a new reader, since this one ends up at the end.
    // Count 0 with nothing after it is a valid empty array.
    MsgReader walk;
    msgReadBlock(&walk, bytes + 4, n - 4);
    for (int i = 0; i < count; ++i) {
        if (msgGetParam(&walk, nullptr) < 0) return -1;
    }
    if (msgReadLeft(&walk) != 0) return -1;
    if (items) msgReadBlock(items, bytes + 4, n - 4);
    *reader = probe;
    return count;
}
