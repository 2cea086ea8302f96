// Command lines of the profile programs and the key range of a listing (isu.h).
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "utilities/isu.h"

// Turns the arguments of a profile program into profiles with optional key limits, and turns one
// such profile into the start and end of a listing. isuParseProfiles fills the profile list;
// isuListingStart then copies a profile's keys into the file, has isuKeyRange pad them to the key
// length and leaves the start key in the record buffer for the first read. isuKeyInRange tests a
// record against the padded end key. The file must be open before isuListingStart, because isuOpen
// clears that buffer and sets the key length.
bool isuWantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) return true;
    }
    return false;
}

// Key options hold for the profiles after them: "-s100 -e200 a b -s300 c" gives a and b the range
// 100 to 200, and c a start of 300 with no end.
int isuParseProfiles(int argc, char** argv, const char* flags, const char* valued, bool outFile,
                     IsuCommandLine* out) {
    std::optional<std::string> start, end;
    bool startGiven = false, endGiven = false;  // since the last profile
    bool profileSince = false;                  // a profile came after the last key option
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            out->help = true;
            continue;
        }
        if (arg.empty() || arg[0] != '-') {
            if (outFile && out->outFile.empty()) {
                out->outFile = arg;
            } else {
                out->profiles.push_back(IsuProfile{arg, start, end});
                profileSince = true;
            }
            continue;
        }
        // Flag letters can share a word: with n a flag and s valued, "-ns100" sets the flag and
        // takes "100" as the start key.
        for (size_t j = 1; j < arg.size(); ++j) {
            const char letter = char(tolower(static_cast<unsigned char>(arg[j])));
            if (strchr(flags, letter)) {
                if (letter == 'n') out->noBanner = true;
                if (letter == 'o') out->oldFormat = true;
                if (letter == 'v') out->verbose = true;
                continue;
            }
            if (!strchr(valued, letter)) {
                isuReportError("%c; Unknown command parameter.", arg[j]);
                return -1;
            }
            const std::string value = arg.substr(j + 1);
            if (letter == 'f') out->fileType = value;
            if (letter == 'l') out->folder = value;
            if (letter == 's' || letter == 'e') {
                // A key needs a value, and where an output file is expected its name must come
                // first. This -1 queues no text.
                if (value.empty() || (outFile && out->outFile.empty())) return -1;
                // The first key option after a profile drops both old limits, so an end key does
                // not leak into the next range.
                if (profileSince) {
                    start.reset();
                    end.reset();
                    startGiven = endGiven = profileSince = false;
                }
                bool& given = letter == 's' ? startGiven : endGiven;
                if (given) return -1;
                given = true;
                (letter == 's' ? start : end) = value;
            }
            break;
        }
    }
    if (out->help) return 0;
    if (outFile && out->outFile.empty()) return -1;
    return out->profiles.empty() ? -1 : 0;
}

// Short keys become whole ranges: with key length 4, "AB" starts at "AB" plus two zero bytes and
// ends at "AB" plus two 0xFF bytes.
int isuKeyRange(const IsuFile& file, const char* gap, const char* lengthName, std::string* start,
                std::optional<std::string>* end) {
    const size_t keyLength = file.keyLength;
    end->reset();
    if (file.endKey) {
        if (file.endKey->size() > keyLength) {
            isuReportError("Cannot use supplied end key value;%sValue is too long (%s = %d).", gap,
                           lengthName, int(keyLength));
            return -1;
        }
        std::string key = *file.endKey;
        key.resize(keyLength, '\xFF');
        *end = key;
    }
    start->assign(keyLength, '\0');
    if (file.startKey) {
        if (file.startKey->size() > keyLength) {
            isuReportError("Cannot use supplied start key value;%sValue is too long (%s = %d).",
                           gap, lengthName, int(keyLength));
            return -1;
        }
        start->replace(0, file.startKey->size(), *file.startKey);
    }
    return 0;
}

int isuListingStart(IsuFile& file, const IsuProfile& profile, std::optional<std::string>* end) {
    printf("%s: key length: %d   record length: %d\n", file.name.c_str(), file.keyLength,
           file.maxRecordLength);
    file.startKey = profile.startKey;
    file.endKey = profile.endKey;
    std::string start;
    if (isuKeyRange(file, " ", "keyl", &start, end) != 0) return -1;
    memcpy(file.record.data(), start.data(), start.size());
    file.readMode = FS_GE;
    return 0;
}

// The end is inclusive and compared as unsigned bytes from the front of the record, so the key
// must lie at offset 0.
bool isuKeyInRange(const unsigned char* record, const std::optional<std::string>& end) {
    if (!end) return true;
    return memcmp(record, end->data(), end->size()) <= 0;
}
