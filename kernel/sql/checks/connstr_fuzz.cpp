// Fuzz target: the connection text of a logical database, as the configuration holds it.
//
// The input is the text (cut at its first zero byte). The parser must stay inside its caller's
// four buffers and leave the text as it was; on success every part is a terminated text of 1 to
// 111 characters found in the input, the port positive or the default; on failure the four
// buffers are empty and the port is the default.
#include <stdint.h>
#include <string.h>

#include <string>

#include "kernel/sql/dbmgr.h"
#include "tests/support/fuzz/fuzz_support.h"

using kalvo::fuzz::fail;

namespace {

constexpr int kDefaultPort = 3306;

void checkPart(const char* part, const std::string& input, const char* name) {
    const size_t length = strnlen(part, kConnPartSize);
    if (length >= size_t(kConnPartSize)) fail(std::string(name) + " is not terminated");
    if (length == 0) fail(std::string(name) + " is empty after a success");
    if (input.find(std::string(part, length)) == std::string::npos) {
        fail(std::string(name) + " is not part of the text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string input(bytes, strnlen(bytes, size));
    std::string text = input;
    char user[kConnPartSize], password[kConnPartSize], host[kConnPartSize], dbname[kConnPartSize];
    memset(user, 'x', sizeof user);
    memset(password, 'x', sizeof password);
    memset(host, 'x', sizeof host);
    memset(dbname, 'x', sizeof dbname);
    int port = kDefaultPort;
    const int result = ParseConnectString(text.c_str(), user, password, host, &port, dbname);
    if (text != input) fail("the caller's text was changed");
    if (result == 1) {
        checkPart(user, input, "user");
        checkPart(password, input, "password");
        checkPart(host, input, "host");
        checkPart(dbname, input, "dbname");
        if (strchr(user, '/') || strchr(password, '@')) fail("a separator inside a part");
    } else if (result == 0) {
        if (user[0] || password[0] || host[0] || dbname[0]) fail("parts left after a failure");
        if (port != kDefaultPort) fail("the port changed after a failure");
    } else {
        fail("an answer other than 0 or 1");
    }
    return 0;
}
