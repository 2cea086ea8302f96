// Fuzz target: jobrun's command line and argument files.
//
// Input: lines; those before a line "--" are the command line, the rest is the content of the
// argument file "a" (which the command line, or the file itself, may name as "/file:a"; the file
// "b" holds "/file:a" for cycles through two files).
// Invariants: parsing ends (no cycle, no depth past 16 files); a failure or help leaves a message;
// the task name, co/div and operator id keep their limits; a listing never shows a password.
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clientapi/jobrun/args.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = kalvo::fuzz::path("jobrun");
    static bool made = [] {
        mkdir(dir.c_str(), 0700);
        return kalvo::fuzz::writeFile(dir + "/b", std::string("/file:a\n"));
    }();
    (void)made;
    if (chdir(dir.c_str()) != 0) fail("cannot enter the work folder");
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("\n--\n");
    const std::string command = input.substr(0, split);
    const std::string file = split == std::string::npos ? "" : input.substr(split + 4);
    if (!kalvo::fuzz::writeFile(dir + "/a", file)) fail("cannot write the argument file");
    std::vector<std::string> args;
    size_t at = 0;
    while (at <= command.size() && args.size() < 64) {
        const size_t end = command.find('\n', at);
        args.push_back(command.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    std::string out, err;
    jobrun::Parser parser(&out, &err, nullptr);
    jobrun::Settings s;
    const jobrun::ParseResult r = parser.parse(args, &s);
    if (r != jobrun::ParseResult::kOk && out.empty() && err.empty()) fail("failure without a message");
    if (s.task.size() > 32 || s.coDiv.size() > 3 || s.operatorId.size() > 32) fail("limit broken");
    for (const std::string& arg : parser.applied()) {
        const bool credentials = arg.rfind("/user:", 0) == 0 || arg.rfind("-u:", 0) == 0 ||
                                 arg.rfind("/oper:", 0) == 0 || arg.rfind("-o:", 0) == 0;
        const size_t first = arg.find(':');
        const size_t second = arg.find(':', first + 1);
        if (credentials && second != std::string::npos &&
            jobrun::masked(arg) != arg.substr(0, second + 1) + "********") {
            fail("a listing shows a password");
        }
    }
    return 0;
}
