// SmartBuf: the SQL layer's growable byte buffer. Statement texts, the generated-function SQL
// records, blob transfers and parameter blocks are built and read in it. Multi-byte numbers are
// big-endian. A buffer belongs to the thread that made it.
//
// Fields: capacity (bytes allocated), position (the read and write offset), mark (a remembered
// position), data end (the end of valid data: what readers may consume, and the length of a
// terminated text), growth percent, reset size (0: never shrink), the data (owned), an optional
// callback and its user data.
//
// Callback (buffer, message, 0, user data, 0), messages:
//   1  the buffer must grow: answering 0xFFFF declares it fixed (it must not grow);
//   2  a reader needs more than lies between position and data end: the callback refills the
//      buffer and moves the data end (a refill that adds nothing ends the read with QGRC_FAIL);
//   3  the buffer was reset.
//
// Growing for n more bytes: the increment is capacity x growth percent / 100, at least n. A put of
// n bytes grows when position + n reaches the capacity (a put into exactly n free bytes grows
// first); SmartBuf_PutStr grows only when the text and its terminator do not fit.
//
// Failures throw through the exception frames (zemo_xcpt.h): QGRC_NOMEM when memory runs out,
// QGRC_FAIL for a fixed buffer that would overflow, a read short of data without a callback, a
// text longer than its destination and a position moved before the start. Nothing is written
// past a destination or the buffer then.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct SmartBuf;
using SmartBufCallback = int32_t (*)(SmartBuf* buffer, int32_t message, int32_t zero,
                                     void* userData, int32_t zero2);

enum : int32_t { SMARTBUF_MSG_GROW = 1, SMARTBUF_MSG_REFILL = 2, SMARTBUF_MSG_RESET = 3 };
inline constexpr int32_t kSmartBufFixed = 0xFFFF;

struct SmartBuf {
    int32_t capacity;
    int32_t position;
    int32_t mark;
    int32_t dataEnd;
    int32_t growthPercent;
    int32_t resetSize;
    unsigned char* data;
    SmartBufCallback callback;
    void* userData;
};

// A new buffer of `initialSize` bytes (not cleared). Runs in a frame of its own: a failure traces
// "SmartBuf_Create XCPT_CATCH", frees the record and raises (null at the outermost level).
SmartBuf* SmartBuf_Create(int32_t initialSize, int32_t growthPercent, int32_t resetSize);
// Frees the data and the record and clears *buffer; null is ignored.
void SmartBuf_Delete(SmartBuf** buffer);
// Reset: position, mark and data end 0; shrinks to the reset size when that is non-zero and below
// the capacity; the first byte 0 when there is any capacity; callback message 3.
void SmartBuf_Init(SmartBuf* buffer);
// Grows for `n` more bytes (see above).
void SmartBuf_Expand(SmartBuf* buffer, int32_t n);

void SmartBuf_PutByte(SmartBuf* buffer, uint8_t value);
void SmartBuf_PutShort(SmartBuf* buffer, uint16_t value);
void SmartBuf_PutLong(SmartBuf* buffer, uint32_t value);
void SmartBuf_PutBytes(SmartBuf* buffer, const void* bytes, int32_t n);
// Stores the text and its terminator; the position stays on the terminator, so the next put
// overwrites it.
void SmartBuf_PutStr(SmartBuf* buffer, const char* text);
// Puts a 0 byte and sets the data end to its offset (the position stays on it).
void SmartBuf_Terminate(SmartBuf* buffer);

uint8_t SmartBuf_GetByte(SmartBuf* buffer);
uint16_t SmartBuf_GetShort(SmartBuf* buffer);
uint32_t SmartBuf_GetLong(SmartBuf* buffer);
// Copies `n` bytes from the position, asking the callback for more whenever the data end is
// reached.
void SmartBuf_Read(SmartBuf* buffer, void* destination, int32_t n);
// Copies the bytes up to the next 0 byte (a terminator at the data end ends the text too) into
// `destination` of `size` bytes and terminates it; the position stays on the 0 byte. A text that
// does not fit with its terminator throws QGRC_FAIL, with nothing written past the destination.
void SmartBuf_GetStr(SmartBuf* buffer, char* destination, int32_t size);

int32_t SmartBuf_Pos(const SmartBuf* buffer);
int32_t SmartBuf_DataLen(const SmartBuf* buffer);
// The data's start (null for a null buffer or one without data).
unsigned char* SmartBuf_Ptr(SmartBuf* buffer);
// The data at the position; null at the capacity or for a null buffer.
unsigned char* SmartBuf_CurData(SmartBuf* buffer);
// Sets the position; beyond the capacity the buffer first grows by n.
void SmartBuf_SetPos(SmartBuf* buffer, int32_t n);
// Moves the position back by n; before the start throws QGRC_FAIL.
void SmartBuf_Unput(SmartBuf* buffer, uint16_t n);
void SmartBuf_Mark(SmartBuf* buffer);
void SmartBuf_Restore(SmartBuf* buffer);
// Installs the callback and its user data; with `previous` hands back the user data replaced.
void SmartBuf_SetCallback(SmartBuf* buffer, SmartBufCallback callback, void* userData,
                          void** previous);
// Appends the source's valid data to the target's, terminates, moves the target's position to
// its new data end and deletes the source; answers the target. With one of them null it answers
// the other (nothing deleted).
SmartBuf* SmartBuf_Append(SmartBuf* target, SmartBuf* source);
// True for the same buffer, or equal data ends with equal valid data; false when one is null.
bool SmartBuf_Cmp(const SmartBuf* a, const SmartBuf* b);
