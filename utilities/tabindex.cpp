// tabindex: the keys of ISAM files, one a line, optionally within a key range.
//
//   tabindex [-n] [-f<filetype>] [-s<skey>] [-e<ekey>] profile [-s<skey>] [-e<ekey>] profile ...
//
// A file that fails is reported and the next profile follows; any message fails the run (exit 1).
#include <stdio.h>
#include <string.h>

#include "utilities/isu.h"
#include "utilities/programs.h"

namespace {

constexpr char kProgram[] = "tabindex";

void banner() {
    printf("%s -------- KAL-VO (R) Display selected keys in database file(s).\n", kProgram);
    isuBanner(stdout);
}

void usage() {
    printf("usage; %s [-n] [-f<filetype>] [-s<skey>] [-e<ekey>] ", kProgram);
    fputs("profile [-s<skey>] [-e<ekey>] profile ...\n\n", stdout);
    fputs("-n;\n", stdout);
    fputs(" Suppress the copyright banner.\n\n", stdout);
    fputs("-f<filetype>;\n", stdout);
    fputs(" Select the filetype.\n", stdout);
    printf(" The default is %s.\n\n", "ZAN-ISAM");
    fputs("-s<skey>;\n", stdout);
    fputs(" Begin processing at first record with key >= <skey>.\n\n", stdout);
    fputs("-e<ekey>;\n", stdout);
    fputs(" Process all records with keys <= <ekey>.\n\n", stdout);
    fputs("profile;\n", stdout);
    fputs(" name of isam file(s) to be processed.\n\n", stdout);
    isuUsingLine(stdout);
}

// Prints the queue; whether it held anything.
bool printErrors() {
    bool any = false;
    fflush(stdout);
    while (auto message = isuNextError()) {
        fprintf(stderr, "%s: %s\n", kProgram, message->c_str());
        any = true;
    }
    return any;
}

// Lists one file: 0, or -1 with the reason queued.
int listOne(IsuDriver* driver, const IsuProfile& profile, const std::string& name) {
    IsuFile file(driver);
    isuSetName(file, name);
    if (isuCheckIsam(file) != 0 || isuOpen(file, ISU_OPEN_READ) != 0) return -1;
    printf("%s: key length: %d   record length: %d\n", name.c_str(), file.keyLength,
           file.maxRecordLength);
    file.startKey = profile.startKey;
    file.endKey = profile.endKey;
    std::string start;
    std::optional<std::string> end;
    if (isuKeyRange(file, " ", "keyl", &start, &end) != 0) return -1;
    unsigned char* record = file.record.data();
    memcpy(record, start.data(), start.size());
    file.readMode = FS_GE;
    int n = isuRead(file, record, file.record.size());
    int result = 0;
    if (n < 0 && file.error.code != FS_EENDOFFILE && file.error.code != FS_ENOTFOUND) {
        isuReportError("Error reading %s; %s.", name.c_str(), file.error.text.c_str());
        result = -1;
    }
    long count = 0;
    file.readMode = FS_NEXT;
    while (n > 0 && isuKeyInRange(record, end)) {
        const char* key = reinterpret_cast<const char*>(record);
        printf("%.*s\n", int(strnlen(key, file.keyLength)), key);
        ++count;
        n = isuRead(file, record, file.record.size());
        if (n < 0 && file.error.code != FS_EENDOFFILE) {
            isuReportError("Error reading %s; %s.", name.c_str(), file.error.text.c_str());
            result = -1;
        }
    }
    if (count > 0) {
        printf("   %ld records read.\n", count);
    } else {
        printf("<empty>\n");
    }
    if (isuClose(file, false) != 0) result = -1;
    return result;
}

}  // namespace

int tabindexMain(int argc, char** argv, const FsDriverTable* table) {
    isuProgramStart(table);
    IsuDriverList drivers;
    auto finish = [&](int status) {
        isuProgramEnd(drivers);
        fflush(stdout);
        return status;
    };
    if (isuWantsHelp(argc, argv)) {
        banner();
        usage();
        return finish(0);
    }
    IsuCommandLine line;
    if (argc < 2 || isuParseProfiles(argc, argv, "n", "fse", false, &line) != 0) {
        printErrors();
        if (!line.noBanner) banner();
        usage();
        return finish(1);
    }
    if (!line.noBanner) banner();
    IsuDriver* driver = isuDriverList(drivers, line.fileType);
    if (!driver || isuDrvReady(*driver) != 0) {
        printErrors();
        return finish(1);
    }
    bool failed = false;
    for (const IsuProfile& profile : line.profiles) {
        std::vector<std::string> names;
        if (isuExpandNames(profile.pattern, &names) == 0) {
            for (const std::string& name : names) {
                if (listOne(driver, profile, name) != 0) break;
            }
        }
        if (printErrors()) failed = true;
    }
    return finish(failed ? 1 : 0);
}
