// Fuzz target: the input is the machine root's registry file; the real calls read it.
//
// Readers (openKey, queryValue, getString, getDword) must answer without changing the file.
// A writer on a file that does not parse must fail as damaged and leave the file byte for byte
// as it was. A writer on a file that parses rewrites it with its change, and the file written
// must read back as the same registry: a second, identical write gives the same bytes, the value
// written reads back, and the keys and values the input named read back as they did before the
// write. The probes use the key paths and value names of the seeds, which the fuzzer mutates
// from.
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace reg = platform::registry;
using kalvo::fuzz::fail;

namespace {

std::string gFile;

const char* const kKeys[] = {"SOFTWARE", "SOFTWARE\\Kalvo", "software\\kalvo\\ZanIsam",
                             "SOFTWARE\\Varnheim Information Systems\\ZanIsam", "A\\B\\C"};
const char* const kNames[] = {"", "Name", "MAXFILES", "Path", "WRITETHREAD", "q\"uote"};

std::string current() {
    std::string bytes;
    kalvo::fuzz::readFile(gFile, &bytes);
    return bytes;
}

// What the probes read: one line per key and value, so that two states compare as texts.
std::string probe() {
    std::string seen;
    for (const char* path : kKeys) {
        reg::Key key;
        const reg::Status s = reg::openKey(reg::Root::Machine, path, &key);
        seen += std::string(path) + ":" + std::to_string(int(s)) + "\n";
        if (s != reg::Status::Ok) continue;
        for (const char* name : kNames) {
            reg::ValueType type{};
            uint32_t size = 0;
            const reg::Status q = reg::queryValue(key, name, &type, nullptr, &size);
            seen += std::string(" ") + name + ":" + std::to_string(int(q));
            if (q != reg::Status::Ok) continue;
            std::vector<unsigned char> data(size ? size : 1);
            uint32_t small = size ? size - 1 : 0;
            if (size && reg::queryValue(key, name, &type, data.data(), &small) !=
                            reg::Status::MoreData) {
                fail("a buffer one byte short was not refused");
            }
            uint32_t have = size;
            if (reg::queryValue(key, name, &type, data.data(), &have) != reg::Status::Ok ||
                have != size) {
                fail("a value changed size between two reads");
            }
            std::string text;
            uint32_t number = 0;
            if (type == reg::ValueType::Dword) {
                if (size != 4 || reg::getDword(key, name, &number) != reg::Status::Ok) {
                    fail("a 32-bit value that does not read as one");
                }
                seen += "=" + std::to_string(number);
            } else {
                if (reg::getString(key, name, &text) != reg::Status::Ok ||
                    text.size() + 1 != size || data[size - 1] != 0) {
                    fail("a string value that does not read as one");
                }
                seen += "=" + std::to_string(int(type)) + ":" + text;
            }
        }
        seen += "\n";
        reg::closeKey(&key);
    }
    return seen;
}

void seeds() {
    namespace r = reg;
    r::Key key;
    r::createKey(r::Root::Machine, "SOFTWARE\\Kalvo", &key);
    r::setString(key, "", "default");
    r::setString(key, "Name", "line\none \"quoted\" \\ tab\tend\r");
    r::setString(key, "Path", "%KALVO_HOME%\\bin", r::ValueType::ExpandString);
    r::setDword(key, "MAXFILES", 4294967295u);
    r::createKey(r::Root::Machine, "SOFTWARE\\Varnheim Information Systems\\ZanIsam", &key);
    r::setDword(key, "WRITETHREAD", 1);
    r::setString(key, "MAXFILES", "400");
    r::createKey(r::Root::Machine, "A\\B\\C", &key);
    r::setString(key, "q\"uote", "");
    kalvo::fuzz::writeSeed("written", current());
    unlink(gFile.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalvo::fuzz::root();
    gFile = reg::rootFilePath(reg::Root::Machine);
    if (gFile.empty()) fail("no registry file path: " + reg::lastError());
    if (kalvo::fuzz::wantSeeds()) seeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!kalvo::fuzz::writeFile(gFile, data, size)) fail("cannot write the input");
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string before = probe();
    if (current() != input) fail("a read changed the file");

    reg::Key key;
    const reg::Status created = reg::createKey(reg::Root::Machine, "Fuzz\\Probe", &key);
    if (created == reg::Status::Damaged) {
        if (current() != input) fail("a damaged file was rewritten");
        if (reg::lastError().find("damaged registry file") == std::string::npos) {
            fail("a damaged file without its message: " + reg::lastError());
        }
        return 0;
    }
    if (created != reg::Status::Ok) fail("createKey failed: " + reg::lastError());
    if (reg::setDword(key, "Seen", 7) != reg::Status::Ok) fail("setDword failed");
    const std::string written = current();
    if (reg::setDword(key, "Seen", 7) != reg::Status::Ok) fail("setDword failed");
    if (current() != written) fail("the rewritten file does not read back as itself");
    uint32_t seen = 0;
    if (reg::getDword(key, "Seen", &seen) != reg::Status::Ok || seen != 7) {
        fail("the value written does not read back");
    }
    if (probe() != before) fail("a write changed what was there before");
    return 0;
}
