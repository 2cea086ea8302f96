// Bus messages: the format the kernel, the bus daemon and the client library exchange, the
// per-thread message builder, and the scrambler of the credentials block.
//
// BusMessage (all multi-byte lengths big-endian, no padding):
//
//   offset  size  field
//   0       1     code: the message's function code
//   1       2     parameter count, unsigned (set by the sender with msgSetNumParams)
//   3       ...   the parameters, one after the other
//
// Parameter forms:
//
//   form    offset  size  field
//   short   0       2     length n, unsigned
//           2       n     the bytes (texts carry no terminating zero)
//   long    0       4     length n, unsigned
//           4       n     the bytes
//   array   0       2     total: the bytes that follow this field (2 + the items)
//           2       2     item count
//           4       ...   each item as a short parameter
//   number  -       -     the decimal text ("%u") of an unsigned 32-bit value, as a short one
//
// An array added with msgSetParam is carried as the bytes of a short parameter. The count may
// announce a parameter that the sender sends after the message as raw bytes.
//
// Each thread builds one message at a time in its own record (thread-global slot 6): either a
// buffer of its own that grows as parameters are added, or a buffer the caller gave msgInit,
// which is never enlarged: an append that does not fit it stores nothing and answers 0.
//
// The message functions are C symbols; kalvohost exports them to modules it loads.
#pragma once

#include <stdint.h>

// The per-thread message-building record.
struct MsgBuffer {
    unsigned char* buffer;  // the message; null when there is none
    int size;               // bytes allocated (or the caller's buffer size)
    int used;               // bytes of the message so far (3 after msgInit)
    int callerBuffer;       // 1 when `buffer` belongs to the caller of msgInit
};

extern "C" {

// Prepares the thread's message. With `buffer`, the message is built in it (`size` bytes, at
// least 3) and starts anew: byte 0 = code, count 0, used 3. Without it, the thread's own buffer
// is created or enlarged to at least `size` bytes; with `newMessage` set the message starts anew,
// with 0 the content stays as it is. Returns the message buffer, or null when memory or the
// thread's record cannot be had (a failed enlargement loses the thread's message) or a caller's
// buffer is smaller than 3 bytes. The thread keeps its own buffer; a caller's stays the caller's.
// After a message in a caller's buffer, only newMessage 0 reads that buffer again (its message is
// copied into the thread's own), so a caller's buffer may be gone before the next new message.
unsigned char* msgInit(int code, unsigned char* buffer, int size, int newMessage);
// The thread's message buffer (null without one).
unsigned char* msgBuf(void);
// Bytes of the thread's message (0 without one).
int msgLength(void);
// Writes `count` into bytes 1 and 2; nothing without a message.
void msgSetNumParams(int count);
// Appends a short (msgSetParam, at most 65,535 bytes) or long (msgSetLongParam) parameter.
// Returns 1 when it was stored whole, 0 when there is no message, the length is negative or
// too long for its form, memory ran out, or a caller's buffer has no room (nothing stored then).
int msgSetParam(int length, const void* bytes);
int msgSetLongParam(int length, const void* bytes);
// Appends the decimal text of `value` as a short parameter; returns as msgSetParam.
int msgSetParamNum(unsigned int value);
// Writes a short parameter at `destination`, cut to `room`: when room < length + 2 the length
// becomes room - 2, and nothing is written (0) when room < 3. Without `bytes` only the length
// field is written. Answers the bytes the parameter takes (length + 2), or 0 for a null
// destination, a negative length or one above 65,535.
int msgStoreParam(unsigned char* destination, int room, int length, const void* bytes);
// The same with a 4-byte length (nothing written when room < 5).
int msgStoreLongParam(unsigned char* destination, int room, int length, const void* bytes);
// Encodes the list "(item,item,...)" (items split at `delimiter`, ended by the first ")";
// what follows it is ignored; "()" is one empty item) as an array parameter. `textLength` is not
// used: the text is read up to its ")" (a zero byte ends it too). Answers the bytes written,
// -1 when the text does not start with "(" or has no ")", -2 when `room` is too small.
int msgStoreArrayParam(unsigned char* destination, int room, int textLength, const char* text,
                       char delimiter);

// Scrambler of the credentials block (the client library scrambles, the bus request service
// unscrambles) and stirrer of the TLS seed. From the last byte to the first:
//     c[i] = p[i] ^ k
// with k = 0xA5 at the last byte and, after each byte, k = (k * 29 + 0xA5 + c[i]) mod 256.
// "abc" scrambles to 2E 7E C6. Both work in place and answer 1 (also for length 0, with or
// without a buffer), or 0 for a negative length or a missing buffer.
int bufScramble(int length, unsigned char* buffer);
int bufUnscramble(int length, unsigned char* buffer);

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Reading a received message
//
// A reader walks the bytes of a message that arrived (or of a block inside one, such as an array
// parameter or a request-info block) from the front, one parameter at a time; the caller knows
// the form of each parameter from the protocol. No read looks outside the bytes the reader was
// given: a field that does not fit whole answers -1 and leaves the reader where it was, so the
// caller can report the message as damaged. The reader owns nothing; the bytes must outlive it.
// These functions are not exported to loaded modules.

struct MsgReader {
    const unsigned char* data;  // the bytes being read (not owned)
    int length;                 // how many there are
    int offset;                 // where the next parameter starts
};

// Starts a reader over a received message and reads its header. *code and *count (either may be
// null) get the function code and the announced parameter count. 0, or -1 when fewer than the 3
// header bytes are there (or `message` is null with a positive length).
int msgReadBegin(MsgReader* reader, const unsigned char* message, int length, int* code,
                 int* count);
// Starts a reader over the bytes of a block that has no header (a negative length counts as 0).
void msgReadBlock(MsgReader* reader, const unsigned char* bytes, int length);
// Bytes not read yet.
int msgReadLeft(const MsgReader* reader);
// Reads the next short (msgGetParam) or long (msgGetLongParam) parameter: answers its length and
// points *bytes (may be null) at its first byte inside the message. -1 when the length field or
// the bytes it announces run past the end, or a long length is above 2,147,483,647.
int msgGetParam(MsgReader* reader, const unsigned char** bytes);
int msgGetLongParam(MsgReader* reader, const unsigned char** bytes);
// Reads the next short parameter as a number (msgSetParamNum's form): 1 to 10 decimal digits of
// a value up to 4,294,967,295. 0 with *value, or -1 for anything else (the reader stays).
int msgGetParamNum(MsgReader* reader, unsigned int* value);
// Reads the next short parameter as an array (msgStoreArrayParam's form) and sets *items to a
// reader over its items, which msgGetParam then reads one by one. Answers the item count, or -1
// when the parameter is not one whole array: its total must be the parameter's length minus 2,
// and exactly `count` short items must fill the rest (the reader stays then).
int msgGetArrayParam(MsgReader* reader, MsgReader* items);

namespace apimsg {
// Creates the thread's empty MsgBuffer in slot 6 if it has none; 1 on success, else 0 (traced).
int initApi();
}  // namespace apimsg
