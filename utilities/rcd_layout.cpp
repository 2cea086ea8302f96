// The field dictionary "filedef.zan": loading a file's layout and writing it as text (rcd.h).
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "platform/dirs/dirs.h"
#include "utilities/isu.h"
#include "utilities/rcd.h"

namespace {

constexpr size_t kDictionaryKey = 32;

std::string cut(const char* text, size_t limit) {
    std::string s = text ? text : "";
    if (s.size() > limit) s.resize(limit);
    return s;
}

// Reads the leading whole number and clamps it to 16 bits: 70000 becomes 65535, while a negative
// number, a missing field or a text without digits becomes 0.
uint16_t number(const char* text) {
    if (!text) return 0;
    const long value = strtol(text, nullptr, 10);
    return value < 0 ? 0 : value > 65535 ? 65535 : uint16_t(value);
}

FiledefField fieldOf(const RcdFields& record) {
    FiledefField f;
    // Field 0 is the dictionary record's own key, so the data fields count from 1. A field beyond
    // the decoded count comes back null and turns into an empty text or 0.
    f.type = cut(rcdFieldText(record, 1), 9);
    f.name = cut(rcdFieldText(record, 2), 49);
    f.length = number(rcdFieldText(record, 3));
    f.dimension = number(rcdFieldText(record, 4));
    f.externalFormat = cut(rcdFieldText(record, 5), 49);
    f.alternateName = cut(rcdFieldText(record, 10), 49);
    // The dictionary's texts are blank-padded in fixed-width fields.
    for (std::string* s : {&f.type, &f.name, &f.externalFormat, &f.alternateName}) {
        while (!s->empty() && s->back() == ' ') s->pop_back();
    }
    return f;
}

}  // namespace

std::string rcdDictionaryKey(const std::string& storedName) {
    std::string key = platform::dirs::upperFileName(isuBaseName(storedName));
    // Pads and cuts in one step: "data.v2/cust" gives "CUST" and 28 blanks.
    key.resize(kDictionaryKey, ' ');
    return key;
}

int rcdLoadLayout(IsuFile& file, const std::string& folder) {
    file.layout.clear();
    file.layoutKeyFields = 0;
    // Set before the steps that can fail, so rcdDecodeRecord then works with an empty layout and
    // one key field.
    file.layoutLoaded = true;
    const std::string key = rcdDictionaryKey(file.storedName);
    IsuFile dictionary(file.driver);
    isuSetName(dictionary, folder + "filedef.zan");
    if (isuCheckIsam(dictionary) != 0) return -1;
    if (isuOpen(dictionary, ISU_OPEN_READ) != 0) return -1;
    // The name is copied into, and compared with, the first 32 key bytes, so a shorter key cannot
    // be used.
    if (dictionary.keyLength < kDictionaryKey) {
        isuReportError("Error reading %s; %s.", dictionary.name.c_str(),
                       "Unrecognised file format");
        isuClose(dictionary, false);
        return -1;
    }
    // Zero bytes after the name sort before any sequence digits, so the GE read lands on the
    // name's first record.
    memset(dictionary.record.data(), 0, dictionary.keyLength);
    memcpy(dictionary.record.data(), key.data(), kDictionaryKey);
    dictionary.readMode = FS_GE;
    int rc = 0;
    for (;;) {
        const int n = rcdReadRecord(dictionary, true);
        if (n == -1) {
            isuReportError("Error reading %s; %s.", dictionary.name.c_str(),
                           dictionary.error.text.c_str());
            rc = -1;
            break;
        }
        // The message was already queued by rcdDecodeRecord, unlike for -1 above.
        if (n == -2) {
            rc = -1;
            break;
        }
        // Another name in the key ends the group. A file without dictionary records gets an empty
        // layout and still returns 0.
        if (n == 0 || memcmp(dictionary.record.data(), key.data(), kDictionaryKey) != 0) break;
        FiledefField f = fieldOf(dictionary.decoded);
        // The type is tested before the move below empties f.
        if (f.type.find('K') != std::string::npos) ++file.layoutKeyFields;
        file.layout.push_back(std::move(f));
        // The buffer now holds the record just read, so another GE read would find it again and
        // the loop would not end.
        dictionary.readMode = FS_NEXT;
    }
    isuClose(dictionary, false);
    if (rc != 0) {
        // Fields gathered before the failure are dropped, so no partial layout is left to decode
        // with.
        file.layout.clear();
        file.layoutKeyFields = 0;
    }
    return rc;
}

int rcdWriteLayout(const IsuFile& file, const std::string& path) {
    IsuOutputFile out;
    if (out.open(path) != 0) return -1;
    int number = 0;
    for (const FiledefField& f : file.layout) {
        fprintf(out.stream(),
                "\n[%3.3d] [%s] Type [%s],Dimension [%d],Alternate Name [%s] Length [%d], External "
                "Format [%s]",
                ++number, f.name.c_str(), f.type.c_str(), f.dimension, f.alternateName.c_str(),
                f.length, f.externalFormat.c_str());
    }
    return out.commit();
}
