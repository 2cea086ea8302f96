// Reverse hints: what the GUI client sends back. A reverse hint is the three prefix bytes of the
// hint frame, a code letter and fixed-width fields (no length field):
//   decN  N ASCII digits, a leading "-" or "+" allowed; a bad digit gives -1 for the field
//   hexN  N hexadecimal digits
//   text  raw bytes whose count a preceding decN gives; what the receiver cannot hold is read
//         and dropped
// The reader takes the bytes the caller already has (the function-key decoder's prefix), then,
// unless the caller gave a whole hint (input mode -1), bytes from the terminal input while the
// client connection is open. Everything runs on the session thread.
#pragma once

#include <stdint.h>

#include "kernel/srck/gui/gui_hints.h"

// Reads one reverse hint. `buffer` holds `count` bytes already read and receives what the code
// passes back. Input mode -1: the buffer is the whole hint; the result is the bytes used, or -1
// when the buffer ends inside the hint. Otherwise: -1 end of input before the prefix, -2..-4 a
// prefix mismatch after 0..2 matching bytes (the bytes read are in the buffer), -3 a missing or
// unknown code, else the code's result. `buffer` holds at least kRhintBufferSize bytes.
inline constexpr int kRhintBufferSize = 300;
int guiRhint(uint8_t* buffer, int count, int inputMode, int keyFlag);
// Waits for the reverse hint with code `expected`; unexpected input is pushed back and read as
// input after the wait. -1 at the end of input, else the hint's result.
int guiHintReply(int expected, int inputMode);

// After a "GUI " command was handed to the client (GH_SYSTEM_LOCAL): from protocol revision 21
// the client's next reverse hint, a text reply "F" whose text is the command's exit code in
// decimal, into *exitCode (answer 0); an empty reply, another reverse hint, a text that is no
// number or the end of input answer -1. Older clients send one input event and no exit code
// (answer 0, *exitCode unchanged).
int guiClientCmdWait(int* exitCode);

// The field readers (exposed for the field input): from `text` when given, else the input.
int64_t get_dec_num(int digits, const uint8_t* text, int* badChar);
int64_t get_hex_num(int digits);
int rhint_getch();
int rhint_read(uint8_t* buffer, int size, int count);
// Reads `count` bytes of the client input (as the reverse hints read it): 0, or -1 when the
// input ended first.
int guiReadInput(uint8_t* out, int count);
// Reads `count` values of the reverse hint being read into `buffer` (`size` bytes) as variants:
// kind 65 (dec3 length) as "A" with a length byte, kind 66 (dec5 length) as "B" with a 16-bit
// big-endian length, any other kind as its kind byte alone. A kind-65 text longer than 255 bytes
// keeps its first 255. When a value does not fit the rest of the buffer, it and the later values
// are read and dropped. *used (when given) receives the bytes written. 0 every value read and
// kept; 1 the buffer was too small, a field was bad or the input ended.
int guiRevHintVariant(uint8_t* buffer, int size, int count, int* used = nullptr);
// The most bytes the values of one method reply keep, and the room of a reply's one value.
inline constexpr int kReplyValuesSize = 5000;
inline constexpr int kReplyValueSize = 3 + 65535;
// Who takes the method and property replies (the pending call's owner); without one the reply is
// only kept in the session's lastReply. Process-wide: install before threads start.
using GuiReplyHandler = void (*)(const GuiReplyRecord& reply);
void guiSetReplyHandler(GuiReplyHandler handler);

// The last code read (255 after a prefix mismatch or no code).
int guiLastRhintCode();

// What the reverse hints call of the session floor, filled at start-up (gui_links in
// session/base_links.cpp). restart: the function's restart with `status` as the interrupt check
// takes it (inside a request the task's restart point); default: RestartException. Never returns.
struct GuiLinks {
    void (*restart)(int status) = nullptr;  // never returns
};
GuiLinks& guiLinks();

// The readers of the codes whose fields other modules lay out ("j", "k", "m", "n", "o", "N", and
// "U" for its request 617 after the request number): the
// reader reads its fields with rhint_getch, writes what it passes back into `out` and answers
// guiRhint's result. Process-wide: install before threads start.
using GuiRhintReader = int (*)(int code, uint8_t* out);
void guiSetRhintReader(int code, GuiRhintReader reader);
GuiRhintReader guiRhintReader(int code);
