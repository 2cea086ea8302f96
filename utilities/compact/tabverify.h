// The structure check and repair of ".zan" files (the program tabverify), on the compact engine.
//
// The check walks the tree from page 0: every page reachable from the root, every index entry
// against the page it names (its level, its highest key, the chains of the level), the key order
// of the data level, the sentinel at the end of the last leaf, then the free list and the pages
// that neither reach. Each fault is one line on the console output ("\n\t<text>: Page 0x<n>", with
// ", Byte 0x<n>" where a byte belongs to it): "Invalid page length", "Invalid page reference",
// "Invalid index level", "Non-sequential record in data level", "Non-ascending key", "High key
// mis-match", "Invalid backward chain", "Invalid forward chain", "Free list corrupted",
// "Unallocated page". The walk never loops: a page reached a second time is an invalid reference
// and is not walked again, a child whose level is not below its parent's is not walked.
//
// The repair copies every record it can read, page by page, into "is.fix" in the current
// directory and puts that file in the damaged file's place by a rename (the damaged file stays
// open and locked until then, and stays in place when the rename fails). A file found in the
// other byte order is converted in place. A file that could only be opened read-only is checked
// but never repaired or converted (131).
#pragma once

// Checks `file` and repairs it when the answer is yes: the preset `answer` when `preset`, else
// the one read from standard input ("Repair <file>? ", asked again until y or n; end of input is
// no). `verbose` adds the statistics of page allocation and load. 0 when the file is sound (also
// after a repair and a check that finds it sound), 1 when it could not be opened, was found
// damaged and not repaired, or the repair failed. A file gets one repair at most.
int tabverifyCheck(const char* file, bool preset, bool answer, bool verbose);

// Writes "\n" and answers the repair question for `file` (as tabverifyCheck does).
bool tabverifyAsk(const char* file, bool preset, bool answer);

// Copies the readable records of the open damaged file `fd` into "is.fix" and renames that over
// `file`. Closes `fd` in every case. True when the file was replaced.
bool tabverifyRebuild(const char* file, int fd);

// The byte-order conversion, tried when `file` does not open as an ISAM file (101): when its
// magic reads 0x91FE and the repair question is answered yes, the header and every page header
// are swapped in place. True when converted; otherwise czErrno holds why not (101 for a file in
// no known byte order or a swapped header that does not decode, 131 for a read-only file, 116,
// an I/O error).
bool tabverifyConvert(const char* file, bool preset, bool answer);
