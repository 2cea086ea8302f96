/*
 * Walks a file image from the root in page 0 down to the leaves and records every departure from
 * the format as a finding with its page and byte offset. The header is read first, because the key
 * length and page size taken from it drive all later arithmetic. The descent marks the pages it
 * meets and notes their first and last keys; the passes over sibling links, free chain and
 * unreached pages then work from those marks, so their order is fixed. Findings gather in one
 * report, which the functions at the end fill from memory, from one file or from a directory tree.
 */
#include "tests/support/isamcheck.h"

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kalvo::test {
namespace {

// Bytes ahead of the entries: used count at 0, next link at 2, previous link at 4, level at 6.
constexpr int kPageHeader = 7;
// Page 0 also carries the file header from byte 7, so its entries begin later than those of other
// pages.
constexpr int kPage0Entries = 23;
constexpr uint16_t kMagic = 0xFE91;
constexpr int kFreeLevel = 255;

// Header words and page links are low byte first, while the prefix of an entry is high byte first.
// The bytes 01 02 read as 0x0201 here and as 0x0102 through be16.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// A view into the image, not a copy: it is valid only while the image vector is neither changed
// nor destroyed.
struct Entry {
    long offset;           // of the 2-byte prefix within the page
    uint16_t prefix;       // child page number or record length
    const uint8_t* bytes;  // the key (interior) or the record (leaf)
};

// What has claimed a page so far. A page may be claimed once, which exposes double links and also
// keeps the descent and the free chain from running forever.
enum class Seen : uint8_t { no, tree, freeChain };

class Checker {
public:
    Checker(const std::vector<uint8_t>& image, IsamCheckReport& report, bool wantRecords)
        : image_(image), report_(report), wantRecords_(wantRecords) {}

    // The order matters: the sizes must be known before any page is addressed, and the tree must
    // be marked before the free chain is followed, or a chain leading into the tree would go
    // unnoticed. Unreached pages can be told only after both.
    void run() {
        if (!checkHeader()) return;
        seen_.assign(static_cast<size_t>(pages_), Seen::no);
        firstKey_.assign(static_cast<size_t>(pages_), nullptr);
        lastKey_.assign(static_cast<size_t>(pages_), nullptr);
        const int rootLevel = page(0)[6];
        if (rootLevel != report_.height)
            error(0, 6, "height " + std::to_string(report_.height) + " in the header, page 0 has level " +
                            std::to_string(rootLevel));
        // The level becomes the depth of the descent and the size of levels_, so a root that is a
        // leaf or is marked free ends the check here.
        if (rootLevel == 0 || rootLevel == kFreeLevel) {
            error(0, 6, "page 0 is not an interior page (level " + std::to_string(rootLevel) + ")");
            return;
        }
        levels_.resize(static_cast<size_t>(rootLevel) + 1);
        // The root is claimed by hand, since no parent entry leads to it.
        seen_[0] = Seen::tree;
        // The root has no key bounds and no parent, and it lies on the right edge by definition.
        walk(0, rootLevel, nullptr, nullptr, true, -1, -1);
        checkLevelChains();
        checkFreeChain();
        checkUnreached();
        // The right-edge leaf is visited last, so its sentinel is the last record collected. It is
        // dropped only if it was really found; otherwise a genuine record would be lost.
        if (wantRecords_ && sentinelSeen_ && !report_.records.empty()) report_.records.pop_back();
    }

private:
    const uint8_t* page(long n) const { return image_.data() + n * pageSize_; }
    void error(long pg, long off, std::string text) { add(false, pg, off, std::move(text)); }
    void warn(long pg, long off, std::string text) { add(true, pg, off, std::move(text)); }
    void add(bool warning, long pg, long off, std::string text) {
        report_.findings.push_back({warning, pg, off, std::move(text)});
    }
    int compareKeys(const uint8_t* a, const uint8_t* b) const { return memcmp(a, b, static_cast<size_t>(keyLength_)); }
    // Reads keyLength_ bytes, so the caller must pass an entry that parse has accepted.
    bool allOnes(const uint8_t* key) const {
        for (int i = 0; i < keyLength_; ++i)
            if (key[i] != 0xFF) return false;
        return true;
    }

    // Sets the sizes the other methods rely on. False means that pages cannot be addressed and the
    // check must stop; a finding that leaves the pages addressable still answers true.
    bool checkHeader() {
        if (image_.size() < static_cast<size_t>(kPage0Entries)) {
            error(-1, -1, "file of " + std::to_string(image_.size()) + " bytes is shorter than its headers");
            return false;
        }
        const uint8_t* h = image_.data() + kPageHeader;
        const uint16_t magic = le16(h);
        keyLength_ = le16(h + 2);
        pageSize_ = le16(h + 4);
        report_.keyLength = keyLength_;
        report_.pageSize = pageSize_;
        report_.height = le16(h + 8);
        // Magic, key length and page size are all tested before giving up, so one run names each
        // bad field.
        bool fatal = false;
        if (magic != kMagic) {
            std::ostringstream text;
            text << "magic 0x" << std::hex << std::uppercase << magic << ", not 0xFE91";
            error(0, 7, text.str());
            fatal = true;
        }
        if (keyLength_ < 1 || keyLength_ > 250) {
            error(0, 9, "key length " + std::to_string(keyLength_) + " outside 1..250");
            fatal = true;
        }
        if (pageSize_ < 512 || pageSize_ > 32256 || pageSize_ % 512 != 0) {
            error(0, 11, "page size " + std::to_string(pageSize_) + " is not a multiple of 512 from 512 to 32256");
            fatal = true;
        }
        if (fatal) return false;
        // Lets two of the longest records share a page: 7 header bytes and two 2-byte prefixes
        // make 11. For 512 bytes this gives (512 - 11) / 2 = 250, and 7 + 2 * 252 = 511 still
        // fits.
        maxRecord_ = (pageSize_ - 11) / 2;
        if (image_.size() % static_cast<size_t>(pageSize_) != 0)
            error(-1, -1, "file length " + std::to_string(image_.size()) + " is not a multiple of the page size");
        // Rounds down, so a partial page at the end is never addressed. A file of 1300 bytes with
        // 512-byte pages counts as two pages.
        pages_ = static_cast<long>(image_.size() / static_cast<size_t>(pageSize_));
        report_.pages = pages_;
        if (pages_ < 2) {
            error(-1, -1, "file holds fewer than two pages");
            return false;
        }
        // Links and child numbers are 16 bits wide, so the highest page they can name is 65535.
        if (pages_ > 65536) error(-1, -1, "file holds " + std::to_string(pages_) + " pages, more than page numbers reach");
        const uint16_t freeHead = le16(h + 6);
        if (freeHead >= pages_) error(0, 13, "free-list head " + std::to_string(freeHead) + " outside the file");
        return true;
    }

    // Splits page `pg` of `level` into its entries; false (with a finding) when it cannot be parsed.
    bool parse(long pg, int level, std::vector<Entry>& out) {
        const uint8_t* p = page(pg);
        const long first = pg == 0 ? kPage0Entries : kPageHeader;
        const long used = le16(p);
        // Must come first: the loops below read up to `used`, and a count beyond the page could
        // take them past the image.
        if (used < first || used > pageSize_) {
            error(pg, 0, "used count " + std::to_string(used) + " outside " + std::to_string(first) + ".." +
                             std::to_string(pageSize_));
            return false;
        }
        if (level > 0) {
            const long size = keyLength_ + 2;
            // With 10-byte keys an entry takes 12 bytes: on page 0 a used count of 47 holds (47 -
            // 23) / 12 = 2 entries, while 48 ends inside a third.
            if ((used - first) % size != 0) {
                error(pg, 0, "used count " + std::to_string(used) + " ends inside an interior entry");
                return false;
            }
            for (long at = first; at < used; at += size) out.push_back({at, be16(p + at), p + at + 2});
            return true;
        }
        for (long at = first; at < used;) {
            // One byte left over cannot hold a prefix, so this is tested before the prefix is
            // read.
            if (at + 2 > used) {
                error(pg, at, "record length crosses the used count");
                return false;
            }
            const int length = be16(p + at);
            // The lower bound also guarantees that each record contains a whole key, which
            // compareKeys relies on later.
            if (length < keyLength_ || length > maxRecord_) {
                error(pg, at, "record length " + std::to_string(length) + " outside " + std::to_string(keyLength_) +
                                  ".." + std::to_string(maxRecord_));
                return false;
            }
            // A record may end exactly at the used count. With used 29, a 20-byte record at 7
            // fits, since 7 + 2 + 20 = 29.
            if (at + 2 + length > used) {
                error(pg, at, "record of " + std::to_string(length) + " bytes crosses the used count");
                return false;
            }
            out.push_back({at, static_cast<uint16_t>(length), p + at + 2});
            at += 2 + length;
        }
        return true;
    }

    // Checks page `pg`, expected at `level`, whose keys must lie above `low` (none: nullptr) and
    // at most `high`, as the parent's entry at (parentPage, parentOffset) says.
    void walk(long pg, int level, const uint8_t* low, const uint8_t* high, bool rightEdge, long parentPage,
              long parentOffset) {
        // A page at the wrong level is not descended into and does not join levels_, so its
        // neighbours' links and the pages below it may bring further findings.
        const int actual = page(pg)[6];
        if (actual != level) {
            error(pg, 6, "level " + std::to_string(actual) + ", its parent (page " + std::to_string(parentPage) +
                             ") expects " + std::to_string(level));
            return;
        }
        // Added before parsing, so that a page with broken entries still keeps its place when the
        // sibling links are checked.
        levels_[static_cast<size_t>(level)].push_back(pg);
        std::vector<Entry> entries;
        // Without parsed entries there are no children to follow; pages that only this one leads
        // to are reported later as unreached.
        if (!parse(pg, level, entries)) return;
        // Made only for a finding: building it for every page costs more than the checks.
        const auto parentText = [&] {
            return "the parent's entry (page " + std::to_string(parentPage) + " offset " +
                   std::to_string(parentOffset) + ")";
        };
        const uint8_t* previous = nullptr;
        for (const Entry& e : entries) {
            if (previous && compareKeys(previous, e.bytes) >= 0) error(pg, e.offset, "keys out of order");
            // The lower bound is exclusive and the upper one inclusive: between parent keys 40 and
            // 80, a key of 40 is wrong here and 80 is right.
            if (low && compareKeys(e.bytes, low) <= 0)
                error(pg, e.offset, "key not above the key before " + parentText());
            if (high && compareKeys(e.bytes, high) > 0)
                error(pg, e.offset, "key above " + parentText());
            previous = e.bytes;
        }
        // Pages without parsed entries keep null pointers, which checkLevelChains passes over.
        if (!entries.empty()) {
            firstKey_[static_cast<size_t>(pg)] = entries.front().bytes;
            lastKey_[static_cast<size_t>(pg)] = entries.back().bytes;
        }
        if (level == 0) {
            checkLeaf(pg, entries, rightEdge);
            return;
        }
        if (entries.empty()) {
            error(pg, 0, "interior page without entries");
            return;
        }
        // The bound on the right edge must be the highest possible key, so that any key, the
        // sentinel included, finds a child.
        if (rightEdge && !allOnes(entries.back().bytes))
            error(pg, entries.back().offset, "last entry on the right edge does not hold the all-0xFF key");
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const long child = e.prefix;
            // Page 0 is the root and can be nobody's child. This test also protects the index into
            // seen_ below.
            if (child == 0 || child >= pages_) {
                error(pg, e.offset, "child page " + std::to_string(child) + " outside the file");
                continue;
            }
            // Skipping a claimed page keeps a loop in the child links from being followed.
            if (seen_[static_cast<size_t>(child)] != Seen::no) {
                error(pg, e.offset, "page " + std::to_string(child) + " linked twice");
                continue;
            }
            seen_[static_cast<size_t>(child)] = Seen::tree;
            // The first child inherits the lower bound of this page, and later ones take the key
            // of the entry before them. With keys 40 and 80, the second child must hold keys above
            // 40 and up to 80. Only the last child of a right-edge page stays on the right edge.
            walk(child, level - 1, i == 0 ? low : entries[i - 1].bytes, e.bytes, rightEdge && i + 1 == entries.size(),
                 pg, e.offset);
        }
    }

    void checkLeaf(long pg, const std::vector<Entry>& entries, bool rightEdge) {
        if (wantRecords_)
            for (const Entry& e : entries)
                report_.records.emplace_back(reinterpret_cast<const char*>(e.bytes), e.prefix);
        if (!rightEdge) return;
        // The sentinel is a bare key, so its length must equal the key length; a longer record
        // with an all-0xFF key does not count.
        if (entries.empty() || !allOnes(entries.back().bytes) || entries.back().prefix != keyLength_) {
            error(pg, entries.empty() ? 0 : entries.back().offset, "no sentinel at the end of the last leaf");
            return;
        }
        sentinelSeen_ = true;
    }

    // Each level, in the key order the tree gives it: links mutual, ends 0, keys rising across pages.
    void checkLevelChains() {
        for (size_t level = 0; level < levels_.size(); ++level) {
            const std::vector<long>& chain = levels_[level];
            const uint8_t* last = nullptr;
            long lastPage = -1;
            for (size_t i = 0; i < chain.size(); ++i) {
                const long pg = chain[i];
                // Page 0 is always the root and never a sibling, so 0 can mark the end of a level.
                // For leaves 1, 2, 3, page 2 must name 1 as previous and 3 as next, and page 3
                // must have next 0.
                const long wantPrev = i == 0 ? 0 : chain[i - 1];
                const long wantNext = i + 1 == chain.size() ? 0 : chain[i + 1];
                const long prev = le16(page(pg) + 4);
                const long next = le16(page(pg) + 2);
                if (next != wantNext)
                    error(pg, 2, "next link " + std::to_string(next) + ", the level continues with " +
                                     std::to_string(wantNext));
                if (prev != wantPrev)
                    error(pg, 4, "broken back link: previous " + std::to_string(prev) + ", the level has " +
                                     std::to_string(wantPrev) + " before it");
                const uint8_t* first = firstKey_[static_cast<size_t>(pg)];
                // Order inside a page was checked in walk; this compares across the border between
                // pages.
                if (first && last && compareKeys(last, first) >= 0)
                    error(pg, pg == 0 ? kPage0Entries : kPageHeader,
                          "first key not above the last key of page " + std::to_string(lastPage));
                // A page without keys leaves `last` alone, so the next page with keys is compared
                // with the nearest earlier one that had some.
                if (lastKey_[static_cast<size_t>(pg)]) {
                    last = lastKey_[static_cast<size_t>(pg)];
                    lastPage = pg;
                }
            }
        }
    }

    // Follows the next links from the header's free-list head until 0. Each step claims a page not
    // seen before, so the loop ends after at most as many steps as there are pages. Faults are
    // placed at the link that led astray, not at the page it names.
    void checkFreeChain() {
        long at = le16(image_.data() + kPageHeader + 6);
        long from = 0;  // the page whose link led here (0: the header)
        while (at != 0) {
            if (at >= pages_) {
                error(from, from == 0 ? 13 : 2, "free chain leads to page " + std::to_string(at) + " outside the file");
                return;
            }
            const Seen seen = seen_[static_cast<size_t>(at)];
            if (seen == Seen::freeChain) {
                error(from, from == 0 ? 13 : 2, "free-chain cycle back to page " + std::to_string(at));
                return;
            }
            if (seen == Seen::tree) {
                error(from, from == 0 ? 13 : 2, "free chain leads to page " + std::to_string(at) + " of the tree");
                return;
            }
            seen_[static_cast<size_t>(at)] = Seen::freeChain;
            // Counts the pages claimed before the chain ended or broke, even those with a wrong
            // level.
            ++report_.freePages;
            const int level = page(at)[6];
            if (level != kFreeLevel) error(at, 6, "free-chain page at level " + std::to_string(level) + ", not 255");
            from = at;
            at = le16(page(at) + 2);
        }
    }

    void checkUnreached() {
        // Page 0 is left out because run has claimed it.
        for (long pg = 1; pg < pages_; ++pg) {
            if (seen_[static_cast<size_t>(pg)] != Seen::no) continue;
            const int level = page(pg)[6];
            if (level == kFreeLevel)
                warn(pg, -1, "free page on no chain");
            else
                error(pg, -1, "page at level " + std::to_string(level) + " reached neither from the root nor the free chain");
        }
    }

    // Held by reference, and the key pointers below point into it, so the image must outlive the
    // checker.
    const std::vector<uint8_t>& image_;
    IsamCheckReport& report_;
    bool wantRecords_;
    int keyLength_ = 0;
    int pageSize_ = 0;
    int maxRecord_ = 0;
    long pages_ = 0;
    bool sentinelSeen_ = false;
    std::vector<Seen> seen_;
    std::vector<const uint8_t*> firstKey_, lastKey_;
    std::vector<std::vector<long>> levels_;  // per level, its pages in key order
};

}  // namespace

int IsamCheckReport::violations() const {
    int n = 0;
    for (const IsamCheckFinding& f : findings) n += f.warning ? 0 : 1;
    return n;
}

// Each finding is either a violation or a warning, so the rest are warnings.
int IsamCheckReport::warnings() const { return static_cast<int>(findings.size()) - violations(); }

std::string IsamCheckReport::text() const {
    std::string out;
    for (const IsamCheckFinding& f : findings) {
        out += f.warning ? "warning " : "error ";
        if (f.page < 0)
            out += "file";
        else
            out += "page " + std::to_string(f.page);
        if (f.offset >= 0) out += " offset " + std::to_string(f.offset);
        out += ": " + f.text + "\n";
    }
    return out;
}

IsamCheckReport checkIsamImage(const std::vector<uint8_t>& image, bool wantRecords) {
    IsamCheckReport report;
    // Says only that bytes were obtained; a malformed image is still readable, and ok() then
    // depends on the violations.
    report.readable = true;
    Checker(image, report, wantRecords).run();
    return report;
}

IsamCheckReport checkIsamFile(const std::string& path, bool wantRecords) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        IsamCheckReport report;
        report.findings.push_back({false, -1, -1, "cannot open " + path});
        return report;
    }
    in.seekg(0, std::ios::end);
    // tellg answers -1 on failure, which is raised to 0 so that the cast cannot turn it into a
    // huge size.
    std::vector<uint8_t> image(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Keeps only the bytes really read, so a short read is judged by its true length and not
    // padded with zeros.
    image.resize(static_cast<size_t>(in.gcount()));
    return checkIsamImage(image, wantRecords);
}

std::string checkIsamFilesBelow(const std::string& dir, const std::set<std::string>& skip) {
    namespace fs = std::filesystem;
    std::string failures;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        // `skip` is compared as text, so its paths must be spelled as the iterator builds them,
        // starting with `dir` exactly as given.
        if (p.extension() != ".zan" || !it->is_regular_file(ec) || it->file_size(ec) == 0 || skip.count(p.string()))
            continue;
        IsamCheckReport report = checkIsamFile(p.string());
        if (report.ok()) continue;
        // The first findings say enough; a file of zeros would list every page.
        const size_t all = report.findings.size();
        // ok() was asked before this cut, so shortening the list cannot change the verdict; the
        // full count was saved for the closing line.
        if (all > 10) report.findings.resize(10);
        failures += p.string() + ":\n" + report.text();
        if (all > 10) failures += "... " + std::to_string(all) + " findings in all\n";
    }
    return failures;
}

}  // namespace kalvo::test
