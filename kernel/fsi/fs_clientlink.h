// The link from the C-Library driver to files on the GUI client (client streams).
//
// The GUI client is another program with its own C runtime: every number that crosses the link
// (open flags, error statuses) is the client runtime's value, named below and never mixed with
// this system's own. A status of 10000 or more is already an FS code and passes unmapped (the
// client answers 10000 for end of file and for "nothing written").
//
// A stream is one exchange after another, each a hint and its reply:
//
//   hint               numbers sent                   bytes sent   reply
//   STREAM_OPEN   56   open flags (16 bits), length   the path     none; then STREAM_STATUS
//   STREAM_CLOSE  57   -                              -            none; then STREAM_STATUS
//   WRITE_STREAM  58   length                         the bytes    none; then STREAM_STATUS
//   READ_STREAM   59   buffer size                    -            a reply of kind 'K' (below)
//   STREAM_STATUS 61   -                              -            the status
//
// On the wire STREAM_OPEN's flags travel as one byte, their low byte (the hint's layout); it
// tells apart every access attachGStrm asks for, and a client stream is always binary.
//
// The reply to READ_STREAM (at most 150 bytes):
//
//   offset  size  field
//   0       1     encoding digit '0'..'9' of the data that follows
//   1       5     count of encoded bytes that follow, five decimal digits
//
// A count above 0 is followed by that many encoded bytes (read with readEncoded); a count of 0 is
// followed by a status exchange (10000 at end of file).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : int {
    CLIENT_HINT_STREAM_OPEN = 56,
    CLIENT_HINT_STREAM_CLOSE = 57,
    CLIENT_HINT_WRITE_STREAM = 58,
    CLIENT_HINT_READ_STREAM = 59,
    CLIENT_HINT_STREAM_STATUS = 61,
};

enum : int { CLIENT_REPLY_SIZE = 150 };

// The client runtime's open flags.
enum : uint16_t {
    CLIENT_O_RDONLY = 0x0000,
    CLIENT_O_WRONLY = 0x0001,
    CLIENT_O_RDWR = 0x0002,
    CLIENT_O_APPEND = 0x0008,
    CLIENT_O_CREAT = 0x0100,
    CLIENT_O_TRUNC = 0x0200,
    CLIENT_O_TEXT = 0x4000,
    CLIENT_O_BINARY = 0x8000,
};

// The client runtime's error numbers that have an FS code of their own.
enum : int {
    CLIENT_ENOENT = 2,
    CLIENT_EINTR = 4,
    CLIENT_EBADF = 9,
    CLIENT_ENOMEM = 12,
    CLIENT_EACCES = 13,
    CLIENT_EEXIST = 17,
    CLIENT_EINVAL = 22,
    CLIENT_EMFILE = 24,
    CLIENT_ENOSPC = 28,
    CLIENT_EDEADLK = 36,
};

struct FsClientHint {
    int hint;         // CLIENT_HINT_*
    uint32_t first;   // first number (see the table), 0 when none
    uint32_t second;  // second number, 0 when none
    const void* bytes;
    size_t length;
};

// The routines of the session's GUI connection. Unbound, every hint fails.
struct FsClientLink {
    // Sends a hint: 0, or non-zero when it could not be sent.
    int (*sendHint)(const FsClientHint* hint);
    // Reads the next reply into `reply` (CLIENT_REPLY_SIZE bytes) and its kind: the payload
    // length, or -1 when none came.
    int (*readReply)(char* reply, char* kind);
    // Waits for the status of the exchange: positive, 0, or negative when none came.
    int (*hintReply)();
    // Reads `count` encoded bytes into `raw` (count bytes) and decodes them with `encoding` into
    // `out` (at most outSize bytes); *produced receives the decoded length. 0, or non-zero on
    // failure (the count is consumed all the same, so the next exchange stays in step).
    int (*readEncoded)(int encoding, char* raw, size_t count, char* out, size_t outSize,
                       size_t* produced);
};

void fsBindClientLink(FsClientLink link);
