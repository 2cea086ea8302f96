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

void usage() { isuProfileUsage("tabindex", true); }

const IsuProgram kTabindex = {"tabindex", "Display selected keys in database file(s).", usage,
                              "%s: %s\n"};

// Lists one file: 0, or -1 with the reason queued.
int listOne(IsuDriver* driver, const IsuProfile& profile, const std::string& name) {
    IsuFile file(driver);
    isuSetName(file, name);
    if (isuCheckIsam(file) != 0 || isuOpen(file, ISU_OPEN_READ) != 0) return -1;
    std::optional<std::string> end;
    if (isuListingStart(file, profile, &end) != 0) return -1;
    unsigned char* record = file.record.data();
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
    IsuRun run(kTabindex, table);
    IsuCommandLine line;
    if (int status = run.startProfiles(argc, argv, 1, "n", "fse", false, &line); status >= 0) {
        return status;
    }
    IsuDriver* driver = run.driver(line.fileType);
    if (!driver) return run.finish(1);
    bool failed = false;
    for (const IsuProfile& profile : line.profiles) {
        isuForEachName(profile.pattern,
                       [&](const std::string& name) { return listOne(driver, profile, name); });
        if (run.printErrors()) failed = true;
    }
    return run.finish(failed ? 1 : 0);
}
