// Output files that appear whole or not at all (isu.h).
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utilities/isu.h"

// Data goes to a temporary file beside the target, and commit renames it into place, so a file
// already at that path stays as it was until then. An output that is never committed is discarded
// by the next open or by destruction.
IsuOutputFile::~IsuOutputFile() { discard(); }

int IsuOutputFile::open(const std::string& path) {
    discard();
    path_ = path;
    std::string name = path + ".XXXXXX";
    errno = 0;
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        isuReportError("Error opening %s; %s.", path.c_str(), isuErrnoText().c_str());
        return -1;
    }
    // mkstemp makes the file private; the target gets the mode a new file gets.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so the old value goes back at once; with 022 the
    // mode becomes 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    stream_ = fdopen(fd, "w");
    if (!stream_) {
        isuReportError("Error opening %s; %s.", path.c_str(), isuErrnoText().c_str());
        close(fd);
        unlink(name.c_str());
        return -1;
    }
    temporary_ = name;
    return 0;
}

int IsuOutputFile::commit() {
    if (!stream_) return -1;
    errno = 0;
    const bool written = ferror(stream_) == 0;
    // Buffered data may fail to reach the file only here, so the result of fclose counts before
    // the rename.
    const bool closed = fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed || rename(temporary_.c_str(), path_.c_str()) != 0) {
        // With errno at 0 the message would carry no cause.
        if (errno == 0) errno = EIO;
        isuReportError("Error writing %s; %s.", path_.c_str(), isuErrnoText().c_str());
        unlink(temporary_.c_str());
        temporary_.clear();
        return -1;
    }
    temporary_.clear();
    return 0;
}

void IsuOutputFile::discard() {
    if (stream_) fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}
