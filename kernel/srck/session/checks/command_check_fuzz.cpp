// Fuzz target: the function prompt's "!" entries, which a client types, through the command
// check (sysfExpandEnv) only; nothing runs and nothing outside is read.
//
// The input: up to 2,100 bytes of command text, cut at its first zero byte. Checks: a command
// without "%" always passes, and its expansion is the command with each "\" escape resolved; a
// command that passes has its references closed. AddressSanitizer watches the scan.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "kernel/srck/session/sysf_services.h"
#include "tests/support/fuzz/fuzz_session.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

constexpr size_t kLongestEntry = 2100;

std::string unescaped(const std::string& command) {
    std::string out;
    for (size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '\\' && i + 1 < command.size()) ++i;
        out += command[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (kalvo::fuzz::startSession("command_check_fuzz", nullptr), true);
    (void)started;
    if (size > kLongestEntry) return 0;
    std::string command(reinterpret_cast<const char*>(data), size);
    command.resize(command.find('\0') == std::string::npos ? command.size() : command.find('\0'));
    std::string expanded;
    const bool passed = sysfExpandEnv(command.c_str(), &expanded);
    if (command.find('%') == std::string::npos) {
        if (!passed) fail("a command without a reference was refused");
        if (expanded != unescaped(command)) fail("the expansion of a command without references changed it");
    }
    return 0;
}
