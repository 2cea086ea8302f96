// Read-only maps of the open files, so that a read copies the pages it needs from the system's
// page cache without a system call and without a page buffer (zisnap.cpp says which pages and
// when such a copy can be believed). Per process and internal to the engine; nothing of it lies
// in shared memory.
//
// Each process maps each disk file it holds open once, shared and read-only, over the largest
// file of the file's page size (65,536 pages): the file grows under the map and the map never
// has to follow it. The map is made by the first read that wants it and goes when the process's
// descriptor of the file closes (ziDiskClose), which no read through a handle can outlive.
//
// A page is only read through the map when it lies within the size the catalog records for the
// file, so the engine never reads past the end it made. A file that another program truncates
// under the map would make such a read fault: the process's bus-error handler gives the vanished
// page a page of zeros in the map, counts the fault against the map and lets the read go on; the
// read sees the count changed and throws its copy away (ziMapStill), and the map is made whole
// again, from the file as it is then, before anything is believed from it. Faults at addresses
// outside the maps go on to the handler that was there before (the crash report).
//
// Where a file cannot be mapped (address space refused, a file system without maps) its pages are
// read as before, and one trace line says so for each open of the file in the process.
#pragma once

#include <stdint.h>

#include "kernel/isam/zicatalog.h"

// A page found in a map: its bytes (page size of them, readable), and the map's fault count when
// it was found.
struct ZIMAPPAGE {
    const uint8_t* bytes = nullptr;
    int disk = -1;
    uint32_t faults = 0;
};

// Page `pageNo` of the file in its map (made now when there is none), when the page lies wholly
// within the file's recorded size and the map had no fault it was not made whole after. False:
// no map, a page beyond, or a map not whole yet (it is made whole for the next read).
bool ziMapPage(const ZICATALOG* file, int pageNo, ZIMAPPAGE& out);
// After copying from it: true when no fault hit the page's map since ziMapPage found it.
bool ziMapStill(const ZIMAPPAGE& page);
// Unmaps disk file n (its descriptor is closing); under the disk file's lock.
void ziMapDrop(int n);

// Pages this thread copied from maps so far, and the faults the handler took in this process's
// maps (the tests look whether a road was taken).
uint64_t ziMapCopies();
void ziMapCounted();
uint64_t ziMapFaults();
