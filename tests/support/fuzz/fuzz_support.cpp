/*
 * Keeps one private directory tree per process, made by the first root() call and removed by an
 * exit handler, and builds the path, file and seed helpers around it. The tree's name sits in one
 * static string that stays empty until creation has fully succeeded; root() and the exit handler
 * both test it. Plain reads and writes report failure to the caller, while a tree or seed that
 * cannot be made ends the process through fail().
 */
#include "tests/support/fuzz/fuzz_support.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvo::fuzz {
namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

std::string& rootPath() {
    static std::string path;
    return path;
}

void removeRoot() {
    // FTW_DEPTH visits a directory's contents before the directory, since remove() needs it empty;
    // FTW_PHYS keeps the walk from following symbolic links out of the tree.
    if (!rootPath().empty()) nftw(rootPath().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const std::string& root() {
    std::string& r = rootPath();
    if (!r.empty()) return r;
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalvo-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) fail("cannot make the fuzz directory: " + std::string(strerror(errno)));
    for (const char* sub : {"/state", "/run"}) {
        if (mkdir((tmpl + sub).c_str(), 0700) != 0) fail("cannot make " + tmpl + sub);
    }
    setenv("KALVO_STATE_DIR", (tmpl + "/state").c_str(), 1);
    setenv("KALVO_RUN_DIR", (tmpl + "/run").c_str(), 1);
    r = tmpl;
    // abort() skips exit handlers, so a run ended by fail() leaves its tree on disk.
    atexit(removeRoot);
    return r;
}

std::string path(const std::string& relative) { return root() + "/" + relative; }

bool writeFile(const std::string& path, const void* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    bool ok = true;
    // write() may take fewer bytes than asked, so each turn resumes at `off`.
    for (size_t off = 0; ok && off < size;) {
        const ssize_t n = write(fd, p + off, size - off);
        if (n <= 0) ok = false;
        else off += size_t(n);
    }
    return close(fd) == 0 && ok;
}

bool writeFile(const std::string& path, const std::string& data) {
    return writeFile(path, data.data(), data.size());
}

bool readFile(const std::string& path, std::string* data) {
    data->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) data->append(buf, size_t(n));
    close(fd);
    // A failed read leaves n at -1; the part already read is dropped.
    if (n < 0) data->clear();
    return n == 0;
}

bool wantSeeds() {
    const char* dir = getenv("KALVO_FUZZ_SEEDS");
    return dir && *dir;
}

void writeSeed(const std::string& name, const std::string& bytes) {
    if (!wantSeeds()) return;
    const std::string file = std::string(getenv("KALVO_FUZZ_SEEDS")) + "/" + name;
    if (!writeFile(file, bytes)) fail("cannot write the seed " + file);
}

void fail(const std::string& what) {
    fprintf(stderr, "fuzz invariant: %s\n", what.c_str());
    fflush(stderr);
    abort();
}

}  // namespace kalvo::fuzz
