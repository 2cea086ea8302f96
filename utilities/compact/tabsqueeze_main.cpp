// tabsqueeze {-s} filename(s): packs ISAM files. Each file is copied in key order into the work
// file "tabsqueeze.XXX" in its own folder, written in bulk-loading mode so that its pages are full,
// and the work file is renamed over it. The file stays open and locked (no kernel can open it) until
// it has been replaced; a failed file stays as it was. Exit status 0, or 3 when any file failed.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "utilities/compact/compact.h"

namespace {

void banner() {
    printf("tabsqueeze ------ KAL-VO (R) Compact ZAN-ISAM files\n");
    printf("\nZAN-ISAM  Version: %s  Date: %12s \n\n", czVersion(), czBuildDate());
}

void usage() {
    printf("usage: tabsqueeze {-s} filename(s)\n\n");
    printf("options:\n");
    printf(" -s\tSuppress the sign-on banner\n\n");
    printf("filename(s);\n");
    printf(" One or more ZAN-ISAM files separated by spaces.\n\n");
}

// Progress lines reach a terminal at once; elsewhere they wait in the stream's buffer.
void flushIfTerminal() {
    static const bool terminal = isatty(1) != 0;
    if (terminal) fflush(stdout);
}

// Packs one file. True when it was replaced by its packed copy.
bool pack(const char* file) {
    const int fd = czOpen(file, 0);
    if (fd < 0) {
        fflush(stdout);
        czPrintError(file);
        return false;
    }
    const std::string target = czReplacementPath(file);
    const size_t slash = target.rfind('/');
    const std::string work = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + "tabsqueeze.XXX";
    const int keyLength = czKeyLength(), pageSize = czPageSize();
    const int wfd = czCreate(work.c_str(), 0600, keyLength, czMaxRecordLength());
    if (wfd < 0) {
        fflush(stdout);
        czPrintError(work.c_str());
        czClose(fd);
        return false;
    }
    printf("%s:\r", file);
    flushIfTerminal();
    bool failed = false;
    // Every record fits a page: the buffer holds the longest the page size allows.
    std::vector<uint8_t> record;
    try {
        record.resize(static_cast<size_t>(pageSize));
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "Unable to allocate a record buffer of size %d\n", pageSize);
        failed = true;
    }
    std::vector<char> key(static_cast<size_t>(keyLength) + 1);
    const std::string prefix = std::string(file) + ": ";
    while (!failed) {
        const int n = czRead(fd, record.data(), pageSize, CZ_NEXT);
        if (n < 0) {
            if (czErrno() != 110) {
                fflush(stdout);
                czPrintError("Read");
                failed = true;
            }
            break;
        }
        if (czWrite(wfd, record.data(), n, 0xF0) != 0) {
            fflush(stdout);
            czPrintError("Write");
            failed = true;
            break;
        }
        // "<file>: <key>\r", the key up to its first NUL.
        memcpy(key.data(), record.data(), static_cast<size_t>(keyLength));
        key[static_cast<size_t>(keyLength)] = 0;
        fwrite(prefix.data(), 1, prefix.size(), stdout);
        fwrite(key.data(), 1, strlen(key.data()), stdout);
        putchar('\r');
        flushIfTerminal();
    }
    if (!failed) {
        // The copy gets the original's mode (and, as root, its owner) and reaches the disk
        // before it takes the original's name.
        struct stat st;
        fflush(stdout);
        if (czSync(wfd) != 0) {
            czPrintError(work.c_str());
            failed = true;
        } else if (fstat(fd, &st) != 0 || fchmod(wfd, st.st_mode & 07777) != 0 ||
                   (geteuid() == 0 && fchown(wfd, st.st_uid, st.st_gid) != 0)) {
            fprintf(stderr, "%s: %s.\n", work.c_str(), strerror(errno));
            failed = true;
        }
    }
    if (czClose(wfd) != 0 && !failed) {
        fflush(stdout);
        czPrintError(work.c_str());
        failed = true;
    }
    if (!failed) {
        if (rename(work.c_str(), target.c_str()) != 0) {
            const int e = errno;
            const char* base = strrchr(file, '/');
            fflush(stdout);
            fprintf(stderr, "%s: %s\n", work.c_str(), strerror(e));
            fprintf(stderr, "Error renaming %s to %s\n", work.c_str(), base ? base + 1 : file);
            fprintf(stderr, "New file is in %s\n", work.c_str());
            failed = true;
        } else {
            czSyncDirectoryOf(target);
        }
    }
    czClose(fd);
    printf("\n");
    return !failed;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            banner();
            usage();
            return 0;
        }
    }
    int i = 1;
    const bool quiet = argc > 1 && strncmp(argv[1], "-s", 2) == 0;
    if (quiet) ++i;
    else banner();
    if (i >= argc) {
        usage();
        return 1;
    }
    bool anyFailed = false;
    for (; i < argc; ++i)
        if (!pack(argv[i])) anyFailed = true;
    printf("Finished\n");
    czRelease();
    return anyFailed ? 3 : 0;
}
