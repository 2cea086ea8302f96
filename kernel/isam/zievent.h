// The engine's reports to the event log, under the source "ZanIsam". Types: 1 information,
// 2 warning, anything else error. The identifiers are the engine's external interface.
#pragma once

#include <stdint.h>

enum : uint32_t {
    ZIEV_ENGINE_STARTED = 0x40000001,
    ZIEV_ENGINE_STOPPED = 0x40000011,
    ZIEV_PAGEMGR_STARTED = 0x40000002,
    ZIEV_PAGEMGR_STOPPED = 0x40000012,
    ZIEV_PAGEWRT_STARTED = 0x40000003,
    ZIEV_PAGEWRT_STOPPED = 0x40000013,
    ZIEV_SEGMENT_FAILED = 0xC0000021,
    ZIEV_CATALOG_ALLOC = 0xC0000022,
    ZIEV_PATTERN_ALLOC = 0xC0000024,
    ZIEV_FORMAT_NOT_EMPTY = 0xC0000029,
    ZIEV_SIZE_AT_OPEN = 0xC000002A,
    ZIEV_CLOSE_COUNT_ZERO = 0xC000002B,
    ZIEV_WRITER_PAGE0 = 0xC000002C,
    ZIEV_NO_HANDLE = 0xC000002D,
    ZIEV_HANDLE_NOT_OWNED = 0xC000002E,
    ZIEV_FORMAT_PAGE0 = 0xC000002F,
    ZIEV_FORMAT_PAGE1 = 0xC0000030,
    ZIEV_PAGE_TOO_LARGE = 0xC0000031,
    ZIEV_DROP_LOCKED = 0xC0000032,
    ZIEV_SIZE_AT_GROW = 0xC0000033,
    ZIEV_PAGE_LIMIT = 0xC0000034,
    ZIEV_SIZE_NOT_PAGES = 0xC0000035,
    ZIEV_GROW_WRITE = 0xC0000036,
    ZIEV_FREE_HEAD_READ = 0xC0000037,
    ZIEV_FREE_NOT_FREE = 0xC0000038,
    ZIEV_TRUNCATED_HAS_SIZE = 0xC000003C,
    ZIEV_DISK_CLOSED_TWICE = 0xC000003D,
    ZIEV_DISK_RANGE = 0xC000003E,
    ZIEV_NO_FREE_BUFFER = 0xC0000046,
};

// Reports one event with `count` text inserts. Never fails its caller.
void ziReportEvent(int type, uint32_t id, int count, const char* const* inserts);
// An error event with `number` as its one decimal insert, or none when `number` is negative.
void ziReportError(uint32_t id, int number);
