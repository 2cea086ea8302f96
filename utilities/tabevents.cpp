// libtabevents.so: the ISAM engine's event-message table (event source "ZanIsam").
//
// The event log takes the texts of a source from its registered message file (platform/eventlog:
// EventMessageFile of the source's key in the machine registry), through evtMessageText. Ids
// follow the event-message layout: the top two bits the severity (01 informational, 11 error),
// facility 0, the low 16 bits the code. Each text ends with CR LF; %1 to %6 are the inserts the
// engine passes with the event.
#include <stdint.h>

namespace {

struct EventText {
    uint32_t id;
    const char* text;
};

constexpr EventText kTexts[] = {
    {0x40000001, "ZanIsam version %1 started.\r\n"},
    {0x40000002, "Page management thread started.\r\n"},
    {0x40000003, "Page write thread started.\r\n"},
    {0x40000011, "ZanIsam version %1 shutdown.\r\n"},
    {0x40000012, "Page management thread shutdown.\r\n"},
    {0x40000013, "Page write thread shutdown.\r\n"},
    {0xC0000020, "Unable to initialize configuration lock. Error code %1.\r\n"},
    {0xC0000021, "Shared memory subsystem startup failure. Error code %1.\r\n"},
    {0xC0000022, "Catalog subsystem startup failure.\r\n"},
    {0xC0000023, "File id subsystem startup failure.\r\n"},
    {0xC0000024, "Page buffer subsystem startup failure. Error code %1.\r\n"},
    {0xC0000025, "Handle subsystem startup failure.\r\n"},
    {0xC0000026,
     "Error reading %1\\%2. %3 bytes read. %4 bytes expected at position %5.\r\n"
     "System error code %6.\r\n"},
    {0xC0000027,
     "Error writing %1\\%2. %3 bytes written. %4 bytes expected at position %5.\r\n"
     "System error code %6.\r\n"},
    {0xC0000028, "Error Invalid File ID found.\r\n"},
    {0xC0000029, "Error Invalid File Size (0).\r\n"},
    {0xC000002A, "Error Invalid file invalid.\r\n"},
    {0xC000002B, "Error in catalogue count.\r\n"},
    {0xC000002C, "Error write error leaving data dirty.\r\n"},
    {0xC000002D, "Error maximum handles reached.\r\n"},
    {0xC000002E, "Error handle not deallocated.\r\n"},
    {0xC000002F, "Error page zero has not been allocated.\r\n"},
    {0xC0000030, "Error page one has not been allocated.\r\n"},
    {0xC0000031, "Error page size too large.\r\n"},
    {0xC0000032, "Error page buffer locked.\r\n"},
    {0xC0000033, "Error File size mismatch.\r\n"},
    {0xC0000034, "Error hit maximum page number.\r\n"},
    {0xC0000035, "Error page file size error.\r\n"},
    {0xC0000036, "Error writing empty disk page.\r\n"},
    {0xC0000037, "Error reading new buffer.\r\n"},
    {0xC0000038, "Error page is unavailable.\r\n"},
    {0xC0000039, "Error index does not match the level within the file rebuild index.\r\n"},
    {0xC000003A, "Error back link of index is corrupt.\r\n"},
    {0xC000003B, "Error previous page is empty index corrupt.\r\n"},
    {0xC000003C, "Error diskfile file size error.\r\n"},
    {0xC000003D, "Error diskfile file close error.\r\n"},
    {0xC000003E, "Error diskfile invalid fileref on close.\r\n"},
    {0xC000003F, "Error isfileid maximum number of entries.\r\n"},
    {0xC0000040, "Error on malloc for directory entry.\r\n"},
    {0xC0000041, "Error isfileid bad directory token.\r\n"},
    {0xC0000042, "Error maximum number of files reached.\r\n"},
    {0xC0000043, "Error allocating memory for filename.\r\n"},
    {0xC0000044, "Error isfileid invalid file reference number.\r\n"},
    {0xC0000045, "Error isfileid invalid file reference count.\r\n"},
    {0xC0000046, "Error page open waiting for free page.\r\n"},
};
static_assert(sizeof kTexts / sizeof kTexts[0] == 45);

}  // namespace

extern "C" {

// The library's marker export: takes nothing, answers -1.
__attribute__((visibility("default"))) int dummyEntry() { return -1; }

// The text of event `id` (ending in CR LF), or null for an id the table does not hold.
__attribute__((visibility("default"))) const char* evtMessageText(uint32_t id) {
    for (const EventText& e : kTexts) {
        if (e.id == id) return e.text;
    }
    return nullptr;
}

}  // extern "C"
