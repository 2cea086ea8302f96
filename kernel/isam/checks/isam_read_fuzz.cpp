// Fuzz target: the input is a ".zan" file; the ISAM engine opens it and reads it.
//
// The engine runs in this process with few sessions and locks, in the private directories of the
// target (so in a namespace of its own: its segments and locks are nobody else's). Each input is
// written as a file, opened shared, read with next from the start to the end, then with previous
// back from there, then looked up by the first keys seen; then the file is closed. Every answer
// must be a record no longer than the caller's buffer or an error; a sweep must move strictly on
// (keys ascending with next, descending with previous) and end (a file holds fewer records than
// half its bytes); and the file must be byte for byte as it was: reads and a close after reads
// write nothing.
//
// Seeds: the engine's own files (a new one, which is the golden new file of the engine's tests,
// one filled over several levels, and one with deleted records and a free chain).
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel/isam/isam.h"
#include "platform/registry/registry.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

std::string gFile;

void configure() {
    namespace reg = platform::registry;
    reg::Key key;
    if (reg::createKey(reg::Root::Machine, ZI_REGISTRY_KEY, &key) != reg::Status::Ok) {
        fail("cannot write the engine's settings: " + reg::lastError());
    }
    // Files and buffers stay at the engine's minimums (400 files, 5 buffers a file).
    reg::setDword(key, "MAXUSERS", 4);
    reg::setDword(key, "MAXLOCKS", 20);
}

std::string record(int n, int length) {
    char key[16];
    snprintf(key, sizeof key, "K%09d", n);
    std::string r = key;
    r.resize(size_t(length), char('a' + n % 26));
    return r;
}

// A file made by the engine, read back as a seed and removed.
void seedFile(const char* name, int records, int length, int deleteEvery) {
    const std::string path = kalvo::fuzz::path(name);
    const int h = zicreat(path.c_str(), 0600, 10, 250);
    if (h < 0) fail("cannot create a seed file: " + std::to_string(zierrno()));
    for (int i = 0; i < records; ++i) {
        const std::string r = record(i * 7 % (records ? records : 1), length);
        ziwrite(h, r.data(), int(r.size()), ZI_WRITE);
    }
    for (int i = 0; deleteEvery && i < records; i += deleteEvery) {
        const std::string k = record(i, 10);
        zidelet(h, k.data());
    }
    ziclose(h);
    std::string bytes;
    if (!kalvo::fuzz::readFile(path, &bytes)) fail("cannot read a seed file");
    kalvo::fuzz::writeSeed(name, bytes);
    ziunlink(path.c_str());
}

bool known(int error) { return error == 0 || (error >= 1 && error <= 150); }

// Reads with `mode` until the engine answers an error; at most `bound` records. The keys of the
// first few records go to *keys.
int sweep(int h, int mode, std::vector<uint8_t>& buffer, int keyLength, int bound,
          std::vector<std::string>* keys) {
    int count = 0;
    std::string last;
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        const int n = ziread(h, buffer.data(), int(buffer.size()), mode);
        if (n < 0) {
            if (!known(zierrno())) fail("a read answered the unknown error " + std::to_string(zierrno()));
            return count;
        }
        if (n > int(buffer.size())) fail("a read copied more than the buffer holds");
        // A record shorter than the key (a damaged one) does not show its whole key.
        std::string key;
        if (n >= keyLength) key.assign(reinterpret_cast<const char*>(buffer.data()), size_t(keyLength));
        if (!key.empty() && !last.empty() && (mode == ZI_NEXT ? key <= last : key >= last)) {
            fail("a sweep went back: \"" + key + "\" after \"" + last + "\"");
        }
        last = key;
        if (keys && keys->size() < 8 && n >= keyLength) {
            keys->emplace_back(reinterpret_cast<const char*>(buffer.data()), size_t(keyLength));
        }
        if (++count > bound) {
            fail(std::string("a sweep with ") + (mode == ZI_NEXT ? "next" : "previous") +
                 " does not end: record " + std::to_string(count) + " has the key \"" +
                 std::string(reinterpret_cast<const char*>(buffer.data()), size_t(keyLength)) + "\"");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalvo::fuzz::root();
    configure();
    if (ziStartup() != 0) fail("the engine does not start");
    gFile = kalvo::fuzz::path("input.zan");
    if (kalvo::fuzz::wantSeeds()) {
        seedFile("new.zan", 0, 0, 0);
        seedFile("levels.zan", 400, 120, 0);
        seedFile("freed.zan", 200, 60, 3);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!kalvo::fuzz::writeFile(gFile, data, size)) fail("cannot write the input");
    const int h = ziopen(gFile.c_str(), ZI_OPEN_SHARED);
    if (h >= 0) {
        const int keyLength = zikeylen(h);
        const int recordLength = zireclen(h);
        if (keyLength < 1 || keyLength > ZI_MAX_KEY || recordLength < keyLength) {
            fail("an open file with key length " + std::to_string(keyLength) +
                 " and record length " + std::to_string(recordLength));
        }
        std::vector<uint8_t> buffer(static_cast<size_t>(recordLength));
        const int bound = int(size / 2) + 2;
        std::vector<std::string> keys;
        sweep(h, ZI_NEXT, buffer, keyLength, bound, &keys);
        sweep(h, ZI_PREVIOUS, buffer, keyLength, bound, nullptr);
        for (const std::string& k : keys) {
            memcpy(buffer.data(), k.data(), k.size());
            const int n = ziread(h, buffer.data(), int(buffer.size()), ZI_GREATER_EQUAL);
            if (n > int(buffer.size())) fail("a keyed read copied more than the buffer holds");
            if (n < 0 && !known(zierrno())) fail("a keyed read answered an unknown error");
        }
        if (ziclose(h) != 0) fail("the close of a file that was only read failed");
    } else if (!known(zierrno())) {
        fail("the open answered the unknown error " + std::to_string(zierrno()));
    }
    std::string after;
    if (!kalvo::fuzz::readFile(gFile, &after)) fail("the input file is gone");
    if (after.size() != size || memcmp(after.data(), data, size) != 0) {
        size_t at = 0;
        while (at < size && at < after.size() && uint8_t(after[at]) == data[at]) ++at;
        fail("a file that was only read changed on disk: " + std::to_string(size) + " bytes became " +
             std::to_string(after.size()) + ", the first change at offset " + std::to_string(at));
    }
    return 0;
}
