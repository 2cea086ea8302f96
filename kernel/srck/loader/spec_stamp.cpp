// The generation stamp of a specification and the word-order repair of stored texts.
#include "kernel/srck/loader/spec_stamp.h"

#include <stdint.h>
#include <string.h>

#include "kernel/srck/loader/fnspec.h"

int specDigits(const char* text, int length, int maxDigits) {
    if (!text) return 0;
    int value = 0;
    for (int i = 0; i < length && i < maxDigits; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

void setSpecDate(const char* text) { fnspec().gendate = specDigits(text, 8, 8); }

void setSpecTime(const char* text) { fnspec().gentime = specDigits(text, 6, 6); }

int fixWordOrder(unsigned char* record, int length) {
    if (!record || length <= 6) return 0;
    unsigned char* tail = record + length - 6;
    // The first of the three is a parameter descriptor's name link, always below 256: read in
    // the machine's order it has a zero low byte only when it is stored in the other order.
    uint16_t first;
    memcpy(&first, tail, 2);
    if ((first & 0xFF) != 0 || (first >> 8) == 0) return 0;
    for (int i = 0; i < 6; i += 2) {
        const unsigned char low = tail[i];
        tail[i] = tail[i + 1];
        tail[i + 1] = low;
    }
    return 1;
}
