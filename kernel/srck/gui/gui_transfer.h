// The kernel's end of a client file transfer: a file on the GUI client's machine read into a
// local file, packet by packet, over hints and reverse hints.
//
// The transfer's driver (the file layer's hint-driven read) makes the exchange active, then, while
// it stays active, sends the next hint (guiStreamGetNextHint: GH_READ_STREAM with its chunk size,
// or GH_NEXT_PACKET), waits with guiHintReply for the expected reply (guiStreamGetExpectedReply)
// and takes it with guiStreamTakeReply. The reverse hints themselves do the reading:
//
//   code  fields                               effect
//   K     encoding dec1, length dec5, bytes    one packet: decoded and written as one record of
//                                              the transfer file; an empty packet is the end of
//                                              the file and ends the exchange
//   c     -                                    a large transfer starts: expected reply "c", the
//                                              next hint GH_NEXT_PACKET
//   d     encoding dec1, length dec5, bytes    one packet of a large transfer: gathered
//   e     -                                    the large transfer ends: the gathered data is
//                                              decoded and written as one record, the state reset
//
// Encodings: 0 the bytes as they are, 1 the kernel's 8-to-7 form, 2 its base64 form; any other
// encoding fails the transfer. A packet is kept whole (its dec5 length bounds it to 99,999
// bytes, so a chunk the driver asks for arrives whole even when its encoding makes it longer than
// the chunk); a large transfer gathers at most kTransferGatherCap bytes (a packet past it is read
// and dropped, the gathered data is emptied and "e" fails). Nothing of a packet that failed is
// written, and a large transfer is written whole or not at all.
//
// The records go to the transfer file's writer (guiSetTransferWriter; the file layer installs
// it). Without one, every record is refused and the transfer fails.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr size_t kTransferGatherCap = size_t(256) << 20;

// Writes one record (the decoded bytes of a packet, or of a whole large transfer) to the transfer
// file: 0, or -1 when it could not be written.
using GuiTransferWriter = int (*)(const uint8_t* bytes, int length);
void guiSetTransferWriter(GuiTransferWriter writer);

// The transfer's state. Reset: inactive, expected reply "K", next hint GH_READ_STREAM, normal mode,
// the buffers emptied.
void guiStreamSetActive(int active);
int guiStreamActive();
void guiStreamSetNextHint(int hint);
int guiStreamGetNextHint();
void guiStreamSetExpectedReply(int code);
int guiStreamGetExpectedReply();
void guiStreamSetLarge(int large);
int guiStreamLarge();
void guiStreamReset();
// The reset, and the gathering buffer's memory given back (the GUI end).
void guiStreamFree();
// The reset with the counts cleared: 0 (the buffers grow as packets come).
int guiInitRevHintData();

// Reads one packet (encoding dec1, length dec5, the bytes) from the reverse hint being read. When
// `active` is 0 the packet is read and dropped. Sets the large mode from `large`. 0, or -1 when
// the fields were bad or the input ended inside the packet.
int guiStreamReceive(int active, int large);
// The length of the last packet as the client gave it (-1 for a bad one).
int guiStreamPacketLength();
// Normal mode: decodes the last packet and writes it (an empty packet ends the exchange). Large
// mode: gathers it. The decoded (or gathered) bytes, or -1 when the transfer failed.
int guiStreamStorePacket();
// Decodes and writes what a large transfer gathered, then resets the state: the bytes written,
// or -1.
int guiStreamFinish();

// For the driver after each reply: the bytes the last reply delivered (0 for none, -1 when the
// transfer failed there).
int guiStreamTakeReply();
// After a reply: non-zero when the exchange is over (ended, completed or failed).
int guiStreamNext();
// At an "e" reply: non-zero when the large transfer was written whole.
int guiStreamEnd();

// The reverse hints of the transfer, called by the reverse-hint reader with the code read.
void guiStreamReverseHint(int code);
