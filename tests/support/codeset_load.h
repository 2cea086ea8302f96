// A code set built straight from CODESET records (tests/support/codeset_writer.h) by the
// kernel's loader, without a file: for tests and fuzz targets that need a code set's tables.
#pragma once

#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/srck/context/codeset.h"

namespace kalvo::test {

// The records by key; a test may change one before loading.
using CodeSetRecordMap = std::map<std::string, std::string>;

inline CodeSetRecordMap codeSetRecordMap(const std::vector<std::string>& records) {
    CodeSetRecordMap map;
    for (const std::string& r : records) map[r.substr(0, kCsKeyLength)] = r;
    return map;
}

// csLoad over the records; null when they do not make the code set.
inline std::unique_ptr<CodeSet> loadCodeSet(const char* name, const CodeSetRecordMap& records) {
    auto read = [](void* context, const char* key, unsigned char* record, int capacity) {
        const auto& map = *static_cast<const CodeSetRecordMap*>(context);
        auto it = map.find(std::string(key, kCsKeyLength));
        if (it == map.end() || int(it->second.size()) > capacity) return -1;
        memcpy(record, it->second.data(), it->second.size());
        return int(it->second.size());
    };
    return csLoad(name, read, const_cast<CodeSetRecordMap*>(&records));
}

}  // namespace kalvo::test
