// The session's data areas as the global structure holds them: memory sizes and switches, the
// function memory block and its buffers, the kernel's own files, the system-variable area with
// the literal texts and number constants, and the terminal set-up. Data only: the routines are
// in session_memory.h, system_variables.h and terminal_setup.h.
#pragma once

#include <stdint.h>

#include <vector>

#include "kernel/base/containers.h"
#include "kernel/base/layout.h"
#include "kernel/fsi/fcb.h"

// Memory sizes, as readMemorySizes takes them from the configuration.
struct MemorySizes {
    int32_t formatHeaderSize = 0;
    int32_t logicSize = 0;
    int32_t genSize = 0;        // the generator's area at the top of the block, in bytes
    int32_t dioRecordSize = 0;  // the largest data I/O record
    int32_t realNoDate = 0;     // the highest number not taken as a date
    int32_t specSize = 0;       // the specification area
    int32_t dataSize = 0;       // the data area
    int32_t stackSize = 0;      // the stack of global functions
    int32_t memsize = 0;        // the function memory block: specSize + dataSize
};

// Session switches set from the configuration.
struct SessionSwitches {
    bool v22RecordLock = false;
    bool v22EodCancel = false;
    bool reportInputLengthError = false;
    bool enableTxnRollback = false;
    bool specialCheckDate50 = false;
    bool date50 = false;
    bool lockMessagesOnUpdates = false;  // also "vm.public.enableUmsgDelay" on
    bool maskNull = false;
    bool transactionError = false;
    bool umsgNoDelay = false;            // "vm.public.enableUmsgDelay" off
};

// One of the ten entries of the system definition: a text of up to 40 characters and its code.
struct SysDefEntry {
    char text[41];
    uint8_t code;
};
static_assert(sizeof(SysDefEntry) == 42, "ten entries take the 420 bytes reserved for them");
inline constexpr int kSysDefEntries = 10;

struct SessionMemory {
    MemorySizes sizes;
    SessionSwitches switches;
    char* block = nullptr;      // the function memory block (owned)
    char* dataArea = nullptr;   // where the data area begins
    char* top = nullptr;        // block + memsize
    char* genArea = nullptr;    // top - genSize
    int32_t topTaken = 0;       // bytes taken for the session from the block's end (top is below)
    char* levelBase = nullptr;  // the work area behind the kernel's own blocks
    unsigned char* dioBuffer = nullptr;  // the session's record buffer (owned)
    unsigned char* keyBuffer = nullptr;  // 250 bytes (owned)
    int32_t dioRecordSize = 0;
    // The kernel's own files, each with its alternate copy behind it (in the work area).
    rcb* msgf = nullptr;
    rcb* genfile = nullptr;
    rcb* genfilen = nullptr;
    rcb* symdbg = nullptr;
    SysDefEntry* sysdef = nullptr;  // the ten entries (in the work area)
    bool prepared = false;          // the block is laid out
    bool levelPrepared = false;
    STK fnlStack;                   // images of saved function levels
    bool fnlStackMade = false;
    std::vector<void (*)()> releases;  // run by ZANMemFree in registration order
};

inline constexpr int kLiteralCount = 95;

struct SessionVariables {
    int32_t nsysvar = 0;
    int32_t datalen = 0;  // bytes of the system-variable area (offset table and slots)
    // Session pointers into the area.
    ZMNum* numInput = nullptr;    // #INPUT
    ZMStr* strInput = nullptr;    // $INPUT
    ZMWStr* wideInput = nullptr;  // !INPUT
    ZMStr* sacc = nullptr;        // @SACC
    ZMWStr* wacc = nullptr;       // @WACC
    ZMNum* nacc = nullptr;        // @NACC
    ZMNumBuffer<20> one;
    ZMNumBuffer<20> minusOne;
    // The literal texts: entry n at literals + literalAt[n - 1] (a length byte, the text, a 0).
    unsigned char* literals = nullptr;  // owned
    int32_t literalSize = 0;
    int32_t literalUsed = 0;
    int32_t literalCount = 0;
    int32_t literalAt[kLiteralCount] = {};
    int32_t timeOffset = 0;  // seconds added to the clock for @DATE and @TIME
};

inline constexpr int kAttributeSlots = 43;

struct TerminalSetup {
    char type[33] = {};                  // the terminal type in use
    int16_t attributes[kAttributeSlots] = {};
    uint8_t mask[10] = {};               // slots 1 to 40 with bit 0x800: bit 0x80 >> (s / 10) of byte s % 10
    int32_t digit = 0;                   // SYSDEF2 field 76
    char texts[3][21] = {};              // fields 77 to 79
    char defaultTexts[3][21] = {};
    char switches[6] = {};               // fields 54, 55, 150, 151, 156, 157 as given
    int32_t field152 = 0;
    bool extendedAttributes = false;     // bit 0x800 of field 152
    char codeSetName[9] = {};            // field 155
    int32_t columns = 80;
    int32_t rows = 24;
};
