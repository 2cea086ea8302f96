// The tree checker of ".zan" ISAM files: an oracle of its own for the engine's tests. It reads
// the file's bytes itself (never through the engine) and names every violation of the file
// format with its page and offset.
//
// What it checks (the layout is the one kernel/isam/zifile.h documents):
//   header   length at least 23 bytes, magic 0xFE91, key length 1..250, page size a multiple of
//            512 from 512 to 32256, file length a multiple of the page size, tree height equal to
//            page 0's level, free-list head inside the file;
//   pages    used count between the headers' end and the page size, entries parsed exactly up to
//            the used count, record lengths from the key length to (page size - 11) / 2;
//   tree     levels falling by one from the root to the leaves; keys strictly ascending in each
//            page and along each level; every key below an interior entry at most the entry's key
//            and above the key of the entry before it; next and previous links mutual and in key
//            order, 0 at the ends of a level; the sentinel (all-0xFF key, length = key length)
//            last in the last leaf and all-0xFF keys down the right edge;
//   pages    every page reached exactly once from the root or on the free chain; the chain
//            acyclic and at level 255. A level-255 page on no chain (a growth stopped midway) is
//            a warning, not a violation.
#pragma once

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

namespace kalvo::test {

struct IsamCheckFinding {
    bool warning = false;  // false: a violation
    long page = -1;        // -1: the file as a whole
    long offset = -1;      // byte offset within the page, -1: the page as a whole
    std::string text;
};

struct IsamCheckReport {
    bool readable = false;  // false: the file could not be read (see `findings`)
    int keyLength = 0;
    int pageSize = 0;
    int height = 0;
    long pages = 0;
    long freePages = 0;
    std::vector<IsamCheckFinding> findings;
    // The leaf records in key order, the sentinel left out (filled when asked for).
    std::vector<std::string> records;

    int violations() const;
    int warnings() const;
    bool ok() const { return readable && violations() == 0; }
    // One line per finding: "error page 3 offset 41: keys out of order" (or "warning ...").
    std::string text() const;
};

// Checks a file image. `wantRecords` fills `records` from the leaves in tree order.
IsamCheckReport checkIsamImage(const std::vector<uint8_t>& image, bool wantRecords = false);
// Reads and checks the file at `path`; an unreadable file gives readable == false.
IsamCheckReport checkIsamFile(const std::string& path, bool wantRecords = false);
// Checks every "*.zan" file below `dir` (all depths) but those named in `skip` (full paths) and
// empty ones (made, never written). Answers the path and findings of each file that fails, ""
// when every file passes (warnings do not fail a file).
std::string checkIsamFilesBelow(const std::string& dir, const std::set<std::string>& skip = {});

}  // namespace kalvo::test
