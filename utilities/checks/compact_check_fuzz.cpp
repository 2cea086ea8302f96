// Fuzz target: the input is a ".zan" file; the compact engine opens it and reads it, and the
// structure check examines it, answered no and then yes.
//
// Each input is written as a file in the target's private directory (the current directory, where
// a repair makes "is.fix"). Reads: next from the start to the end, then previous back from there,
// then lookups by the first keys seen; every answer a record no longer than the buffer or an error,
// each sweep strictly in key order and ending (a file holds fewer records than half its bytes),
// and the file byte for byte as it was. The check answered no must end and leave the file as it
// was; answered yes, a file it calls sound (0) must pass the tree checker of the tests
// (tests/support/isamcheck.h), whether it was repaired, converted or sound to begin with.
//
// Seeds: files the compact engine writes (a new one, one over several levels, one with deleted
// records and free pages), and the last one in the other byte order.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/fuzz/fuzz_support.h"
#include "tests/support/isamcheck.h"
#include "utilities/compact/compact.h"
#include "utilities/compact/tabverify.h"

using kalvo::fuzz::fail;

namespace {

std::string gFile;

ssize_t discard(int, const void*, size_t length) { return static_cast<ssize_t>(length); }

std::string record(int n, int length) {
    char key[16];
    snprintf(key, sizeof key, "K%09d", n);
    std::string r = key;
    r.resize(size_t(length), char('a' + n % 26));
    return r;
}

std::string seedFile(const char* name, int records, int length, int deleteEvery) {
    const std::string path = kalvo::fuzz::path(name);
    const int fd = czCreate(path.c_str(), 0600, 10, 250);
    if (fd < 0) fail("cannot create a seed file: " + std::to_string(czErrno()));
    for (int i = 0; i < records; ++i) {
        const std::string r = record(i * 7 % (records ? records : 1), length);
        czWrite(fd, r.data(), int(r.size()), CZ_WRITE);
    }
    for (int i = 0; deleteEvery && i < records; i += deleteEvery) czDelete(fd, record(i, 10).data());
    if (czClose(fd) != 0) fail("cannot write a seed file");
    std::string bytes;
    if (!kalvo::fuzz::readFile(path, &bytes)) fail("cannot read a seed file");
    unlink(path.c_str());
    kalvo::fuzz::writeSeed(name, bytes);
    return bytes;
}

void swapSeed(std::string bytes) {
    if (bytes.size() < 512) return;
    for (size_t at = 7; at < 17; at += 2) std::swap(bytes[at], bytes[at + 1]);
    for (size_t base = 0; base + 512 <= bytes.size(); base += 512)
        for (size_t w = 0; w < 6; w += 2) std::swap(bytes[base + w], bytes[base + w + 1]);
    kalvo::fuzz::writeSeed("swapped.zan", bytes);
}

// Reads with `mode` until an error; at most `bound` records. The first keys go to *keys.
void sweep(int fd, int mode, std::vector<uint8_t>& buffer, int keyLength, int bound, std::vector<std::string>* keys) {
    std::string last;
    for (int count = 0;; ++count) {
        const int n = czRead(fd, buffer.data(), int(buffer.size()), mode);
        if (n < 0) return;
        if (n > int(buffer.size())) fail("a read copied more than the buffer holds");
        if (n < keyLength) fail("a read gave a record shorter than the key");
        const std::string key(reinterpret_cast<const char*>(buffer.data()), size_t(keyLength));
        if (!last.empty() && (mode == CZ_NEXT ? key <= last : key >= last))
            fail("a sweep went back: \"" + key + "\" after \"" + last + "\"");
        last = key;
        if (keys && keys->size() < 8) keys->push_back(key);
        if (count > bound) fail("a sweep does not end");
    }
}

std::string fileBytes() {
    std::string bytes;
    if (!kalvo::fuzz::readFile(gFile, &bytes)) fail("the input file is gone");
    return bytes;
}

void unchanged(const uint8_t* data, size_t size, const char* what) {
    const std::string after = fileBytes();
    if (after.size() != size || memcmp(after.data(), data, size) != 0)
        fail(std::string(what) + " changed the file: " + std::to_string(size) + " bytes became " +
             std::to_string(after.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (chdir(kalvo::fuzz::root().c_str()) != 0) fail("cannot enter the fuzz directory");
    czSetOutput(discard);
    gFile = kalvo::fuzz::path("input.zan");
    if (kalvo::fuzz::wantSeeds()) {
        seedFile("new.zan", 0, 0, 0);
        seedFile("levels.zan", 400, 120, 0);
        swapSeed(seedFile("freed.zan", 300, 60, 3));
    }
    czRelease();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!kalvo::fuzz::writeFile(gFile, data, size)) fail("cannot write the input");
    const int fd = czOpen(gFile.c_str(), 0);
    if (fd >= 0) {
        const int keyLength = czKeyLength();
        const int pageSize = czPageSize();
        if (keyLength < 1 || keyLength > 250 || pageSize < 512 || pageSize > 32256)
            fail("an open file with key length " + std::to_string(keyLength) + " and page size " +
                 std::to_string(pageSize));
        std::vector<uint8_t> buffer(static_cast<size_t>(pageSize));
        const int bound = int(size / 2) + 2;
        std::vector<std::string> keys;
        sweep(fd, CZ_NEXT, buffer, keyLength, bound, &keys);
        sweep(fd, CZ_PREVIOUS, buffer, keyLength, bound, nullptr);
        for (const std::string& k : keys) {
            memcpy(buffer.data(), k.data(), k.size());
            const int n = czRead(fd, buffer.data(), int(buffer.size()), CZ_GREATER_EQUAL);
            if (n > int(buffer.size())) fail("a keyed read copied more than the buffer holds");
        }
        if (czClose(fd) != 0) fail("the close of a file that was only read failed");
    }
    unchanged(data, size, "reading");
    czRelease();

    tabverifyCheck(gFile.c_str(), true, false, true);
    unchanged(data, size, "the check answered no");
    if (tabverifyCheck(gFile.c_str(), true, true, true) == 0) {
        const std::string now = fileBytes();
        const kalvo::test::IsamCheckReport report =
            kalvo::test::checkIsamImage(std::vector<uint8_t>(now.begin(), now.end()));
        if (!report.ok()) fail("a file the check calls sound fails the tree checker:\n" + report.text());
    }
    unlink("is.fix");
    czRelease();
    return 0;
}
