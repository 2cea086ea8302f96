// Variable slots of the running level: numbers and double-byte strings laid down at the level's
// variable allocation pointer (varalcp), and the recording of slot offsets through the level's
// offset pointer (voffp; each entry the slot's distance from datap in 16-bit words).
//
// Slots (the header is a 16-bit word in host order; bit 15 set when the creator flags it):
//   | kind        | header | value                                  | size                      |
//   |-------------|--------|----------------------------------------|---------------------------|
//   | number      | 3      | ZMNum: capacity, 0, 0, -128 (zero)     | 2 + 4 + (digits + 1) / 2, |
//   |             |        |                                        | rounded up to even        |
//   | double-byte | 2      | ZMWStr: capacity, length 0, the units  | 2 * characters + 4        |
//   | string      | 0      | ZMStr: capacity, length 0, blanks      | 4 + capacity, rounded up  |
//   |             |        |                                        | to even                   |
//
// A slot below the data area or reaching sp reports error 903 and leaves the level through its
// abort point (LevelJump kAbort, value 1); with no abort point armed the session ends with
// status 1.
#pragma once

// Lays down a number slot of `digits` (1 to 22) digits; answers its size.
int alcnumvar(int digits, int flag);
// Lays down a string slot of `capacity` (1 to 250) characters (blank, length 0); its size.
int alcstrvar(int capacity, int flag);
// Lays down a double-byte string slot of `characters` (1 to 255); answers its size.
int alcwvar(int characters, int flag);
// Records the offset of a slot laid down elsewhere at `address` (nothing without a level or an
// offset pointer).
void alcvoff(void* address);

// One field of a record or area layout: a number slot of `digits` for length 0, else a
// double-byte or string slot of its length. Answers its size.
int alcfieldvar(int length, bool wide, int digits);

// Bytes of a number slot, a double-byte slot, a string slot and a layout field.
int numberSlotSize(int digits);
int wideSlotSize(int characters);
int stringSlotSize(int capacity);
int fieldSlotSize(int length, bool wide, int digits);

// Error 903 for the running level: resets the data area's free pointer to the end of the
// system-variable area, reports the error and jumps (see above). Does not return.
[[noreturn]] void slotOutOfRoom();
