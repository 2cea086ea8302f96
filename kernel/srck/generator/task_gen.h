// Task generation: a task's definition in the repository files TSKDEF (one record per task),
// TSKMEMBR (its members) and PARMS (its parameters) compiled into the task's 'T' chain in
// GENFILEN, owned by the task name. The task engine reads the chain back into a run-time block.
//
// Repository fields read:
//   TSKDEF (key: the name): 1 kind ('T' a task of tasks), 2 the 'S' option, 3 the member rule
//     ('E' exclusive, else inclusive), 4 @TSKSTART, 5 exit, 6 error function, 7 definition date
//     (a day number), 8 time (6 characters), 9 the fourth function, 11 the response kind ('R').
//   TSKMEMBR (key: name padded to 32, sequence "001" upward): 1 @TSKFUNC.
//   PARMS (the same keys): 1 @PRMVAR, 2 direction (I, O, B), 3 type (A, L, N, W), 4 length,
//     5 dimension (0 a scalar).
//
// The 'T' chain (16- and 32-bit values big-endian; texts without terminator):
//   | #  | field            | form                                                           |
//   |----|------------------|----------------------------------------------------------------|
//   | 1  | generation date  | length byte, 8 digits YYYYMMDD of @DATE                         |
//   | 2  | generation time  | length byte, @TIME (at most 8 characters)                       |
//   | 3  | revision         | length byte 9, "8.0000000"                                      |
//   | 4  | fix level        | length byte 1, "0"                                              |
//   | 5  | task size        | u16: bytes of run-time block beside its fixed 288 (taskSizeOf)  |
//   | 6  | task flags       | byte: 1 kind not 'T', 2 'S' option, 8 inclusive, 16 REST        |
//   | 7  | start function   | length byte, text                                               |
//   | 8  | exit function    | length byte, text (may be empty)                                |
//   | 9  | error function   | length byte, text (may be empty)                                |
//   | 10 | fourth function  | length byte, text (may be empty)                                |
//   | 11 | member count     | byte                                                            |
//   | 12 | members          | per member its length byte and name, ascending byte order       |
//   | 13 | parameter count  | u16; 0 ends the chain                                           |
//   | 14 | parameter table  | per parameter in PARMS order: u32 position, u16 flags and type  |
//   | 15 | element count    | u16                                                             |
//   | 16 | element codes    | u16 per element                                                 |
//   | 17 | array headers    | per array: u32 element number of its header, then the header's  |
//   |    |                  | bytes (its element's length); ends with u32 0xFFFFFFFF          |
//   | 18 | parameter names  | ascending byte order: u32 position, length byte, name           |
//
// Parameter flags: bit 0 array, bit 1 output (O, B), bit 2 input (I, B); type 0 text (A), 48
// number (L, N), 32 double-byte text (W). Element codes: top 4 bits the storage class (0 text,
// 2 double-byte text, 3 number), low 11 bits the length or digits: A n -> n, W n -> 0x2000 + n,
// L -> 0x3014, N below 13 -> 0x300C, N 13 or more -> 0x3014. Elements are numbered from 1 in
// PARMS order; an array has a header element (text, of its header's length: the compiler's
// parameter descriptor of the name, value code and dimension) and then one element per entry;
// a parameter's position is its first value element.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// What the loader takes from a task's run-time block, besides its fixed 288 bytes.
struct TaskShape {
    std::string names[4];  // start, exit, error, fourth ("task" when empty)
    std::vector<std::string> members;
    int paramCount = 0;
    std::vector<uint16_t> elementCodes;
};
// Bytes of an element's storage for its element code, rounded up to 8.
int taskElementSize(uint16_t code);
// The task size: the sum of the loader's pieces, each rounded up to 8 (the task job, the four
// names, the member table and names, 16 bytes per parameter, the element codes, table and
// storage, the name table). The generator writes it and the loader checks against it.
int taskSizeOf(const TaskShape& shape);

// Generates the 'T' chain of task `name` (at most 32 characters) in GENFILEN for the running
// session and, after a success, sets the TSKDEF record's date and time to the generation's @DATE
// and @TIME. The task's old 'T' records are deleted only once the definition, its members and
// its parameters were read; on any failure (traced "TSKGen: %s") they stay. 0 or -1.
// Errors: 541 no start function, 542 an exclusive task without an exit function.
int TSKGen(const char* name);
