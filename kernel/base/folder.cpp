// The folder listing: one record per directory entry (layout in files.h).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "kernel/base/files.h"

namespace {

constexpr char kSeparator = '\xFE';
constexpr size_t kNameWidth = 30;
// 25 kept bytes, a tilde and four digits fill the 30 of kNameWidth exactly.
constexpr size_t kLongNameKept = 25;
constexpr int kCountModulus = 10000;  // four digits

constexpr unsigned kAttrReadOnly = 1;
constexpr unsigned kAttrHidden = 2;
constexpr unsigned kAttrDirectory = 16;
constexpr unsigned kAttrNormal = 128;

// The session's open listing. A thread is a session: the listing closes with it.
struct Listing {
    DIR* dir = nullptr;
    std::string prefix;  // the directory, ending in "/"
    // Not reset by close(), so numbering runs on from one listing to the next in the same thread.
    int longNames = 0;   // long names seen by this session
    ~Listing() { close(); }
    void close() {
        if (dir) closedir(dir);
        dir = nullptr;
    }
};

thread_local Listing tlsListing;

// Pads but does not cut: a longer value widens its field and shifts those after it. Width 0 adds
// the value as it is.
void pad(std::string& out, const std::string& value, size_t width) {
    out += value;
    if (value.size() < width) out.append(width - value.size(), ' ');
}

void field(std::string& out, const std::string& value, size_t width) {
    out += kSeparator;
    pad(out, value, width);
}

// Times are in UTC: 5 March 2024, 07:08:09 becomes 20240305 and 070809. If the conversion fails,
// the zeroed structure yields 19000100 and 000000.
void dateAndTime(std::string& out, const struct statx_timestamp& t) {
    const time_t seconds = time_t(t.tv_sec);
    struct tm utc;
    if (!gmtime_r(&seconds, &utc)) utc = tm{};
    char date[40], clock[40];
    snprintf(date, sizeof date, "%04d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    snprintf(clock, sizeof clock, "%02d%02d%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
    field(out, date, 8);
    field(out, clock, 6);
}

// The entry's status: the target of a link, or the link itself when it dangles. False when the
// entry is gone.
bool entryStatus(const std::string& path, struct statx* st) {
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, mask, st) == 0) return true;
    return statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, mask, st) ==
           0;
}

std::string recordOf(Listing& l, const char* name, const struct statx& st) {
    const bool isDir = S_ISDIR(st.stx_mode);
    // Judged by the owner's write bit alone, not by whether this process may write.
    const bool readOnly = !(st.stx_mode & S_IWUSR);
    const bool hidden = name[0] == '.';
    const size_t length = strlen(name);

    std::string shown = name;
    if (length > kNameWidth) {
        char count[8];
        // The third long name gets ~0003; after ~9999 the count goes on with ~0000.
        snprintf(count, sizeof count, "~%04d", ++l.longNames % kCountModulus);
        shown = std::string(name, kLongNameKept) + count;
    }
    unsigned attributes = (isDir ? kAttrDirectory : 0) | (readOnly ? kAttrReadOnly : 0) |
                          (hidden ? kAttrHidden : 0);
    // Normal stands only when no other bit is set. A hidden read-only directory has 16 + 2 + 1 =
    // 19 and the letters DHR.
    if (attributes == 0) attributes = kAttrNormal;
    std::string letters;
    if (attributes & kAttrDirectory) letters += 'D';
    if (attributes & kAttrHidden) letters += 'H';
    if (attributes & kAttrNormal) letters += 'N';
    if (attributes & kAttrReadOnly) letters += 'R';
    std::string rights = isDir ? "d" : "-";
    rights += st.stx_mode & S_IRUSR ? 'r' : '-';
    rights += st.stx_mode & S_IWUSR ? 'w' : '-';
    rights += st.stx_mode & S_IXUSR ? 'x' : '-';
    // Six dots stand in for the group and other rights, keeping the field at ten characters.
    rights += "......";

    std::string out;
    pad(out, shown, kNameWidth);
    // The directory flag follows the name without a separator; the later fields each start with
    // one.
    out += isDir ? 'Y' : 'N';
    field(out, readOnly ? "Y" : "N", 1);
    field(out, "Y", 1);
    field(out, std::to_string(isDir ? 0 : st.stx_size), 12);
    field(out, rights, 10);
    field(out, "0", 4);
    field(out, "", 8);
    field(out, "", 8);
    // Not every file system records a birth time; the mask tells, and the status change time takes
    // its place.
    dateAndTime(out, (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime);
    dateAndTime(out, st.stx_atime);
    dateAndTime(out, st.stx_mtime);
    field(out, std::to_string(attributes), 8);
    field(out, letters, 0);
    field(out, name, 12);
    field(out, "", 5);
    // The full name closes the record unpadded, so it survives even where the first field was
    // shortened.
    field(out, name, 0);
    return out;
}

// Cuts to size - 1 bytes to leave room for the terminator. With no buffer the record is dropped,
// though the listing has still moved on.
void copyOut(const std::string& text, char* record, size_t size) {
    if (!record || size == 0) return;
    const size_t n = text.size() < size ? text.size() : size - 1;
    memcpy(record, text.data(), n);
    record[n] = '\0';
}

}  // namespace

int folderFirst(const char* dir, char* record, size_t size) {
    Listing& l = tlsListing;
    // The previous listing ends even when the new directory is null or cannot be opened.
    l.close();
    if (!dir) return -1;
    l.dir = opendir(dir);
    if (!l.dir) return -1;
    l.prefix = dir;
    if (l.prefix.empty() || l.prefix.back() != '/') l.prefix += '/';
    // Passes on folderNext's answer: 0 with a record, 1 when there are no entries, -1 on failure.
    return folderNext(record, size);
}

int folderNext(char* record, size_t size) {
    Listing& l = tlsListing;
    if (!l.dir) return -1;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each pass because a failed statx may have set it.
        errno = 0;
        dirent* e = readdir(l.dir);
        if (!e) break;
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        struct statx st;
        if (!entryStatus(l.prefix + e->d_name, &st)) continue;  // removed meanwhile
        copyOut(recordOf(l, e->d_name, st), record, size);
        return 0;
    }
    // errno is read before close(), which could change it. Once closed, a further call returns -1,
    // not 1.
    const int rc = errno == 0 ? 1 : -1;
    l.close();
    return rc;
}
