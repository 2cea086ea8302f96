// isamcheck [--keys] [--quiet] FILE...
//
// Checks each ".zan" file (see isamcheck.h) and prints one line per finding, then a summary line
// "FILE: ok|BROKEN, N pages, M free, V violations, W warnings". --keys also prints each leaf
// record in key order as "<key in hex> <record in hex>". Exit status: 0 when every file passes
// (warnings allowed), 1 when a file has a violation, 2 for a usage error or an unreadable file.
#include <stdio.h>
#include <string.h>

#include <string>

#include "tests/support/isamcheck.h"

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool keys = false, quiet = false;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (strcmp(argv[first], "--keys") == 0)
            keys = true;
        else if (strcmp(argv[first], "--quiet") == 0)
            quiet = true;
        else
            break;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: isamcheck [--keys] [--quiet] FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        const kalvo::test::IsamCheckReport report = kalvo::test::checkIsamFile(argv[i], keys);
        if (!quiet || !report.ok()) fputs(report.text().c_str(), stdout);
        if (!report.readable) {
            status = 2;
            continue;
        }
        if (!report.ok() && status == 0) status = 1;
        if (keys) {
            const int keyLength = report.keyLength;
            for (const std::string& record : report.records)
                printf("%s %s\n", hex(record.substr(0, static_cast<size_t>(keyLength))).c_str(), hex(record).c_str());
        }
        printf("%s: %s, %ld pages, %ld free, %d violations, %d warnings\n", argv[i], report.ok() ? "ok" : "BROKEN",
               report.pages, report.freePages, report.violations(), report.warnings());
    }
    return status;
}
