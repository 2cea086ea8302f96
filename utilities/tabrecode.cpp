// tabrecode: ISAM files of the application as text. For each file it writes, next to the file
// and named after its stored name (the folder kept, the base name in upper case):
//   <NAME>.lay  the file's fields from the field dictionary (rcd.h)
//   <NAME>.txt  a line per record: each field's occurrences without trailing blanks, each followed
//               by "~", DATE fields as MM-DD-YYYY
//
//   tabrecode [-n] [-f<filetype>] [-l<folder>] [-s<skey>] [-e<ekey>] profile ...
//
// The dictionary is "<folder>/filedef.zan" (default "./filedef.zan"). A file that fails is
// reported and the next profile follows; any message fails the run (exit 1).
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "utilities/isu.h"
#include "utilities/programs.h"
#include "utilities/rcd.h"

namespace {

void usage() { isuProfileUsage("tabrecode", false); }

const IsuProgram kTabrecode = {"tabrecode", "Display selected keys in database file(s).", usage,
                               "%s: %s\n"};

double seconds(const timespec& since) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - since.tv_sec) + double(now.tv_nsec - since.tv_nsec) / 1e9;
}

// The record's line: the layout's fields in order, each occurrence the next decoded field.
void writeLine(FILE* out, const IsuFile& file) {
    int next = 0;
    for (const FiledefField& field : file.layout) {
        const int occurrences = field.dimension > 1 ? field.dimension : 1;
        for (int i = 0; i < occurrences; ++i) {
            const char* text = rcdFieldText(file.decoded, next++);
            if (!text) {
                fputc('\n', out);
                return;
            }
            std::string value = text;  // up to a zero byte, as a text field shows
            while (!value.empty() && value.back() == ' ') value.pop_back();
            if (field.externalFormat == "DATE") value = rcdDateText(value);
            fputs(value.c_str(), out);
            fputc('~', out);
        }
    }
    fputc('\n', out);
}

// Converts one file: 0, or -1 with the reason queued.
int convertOne(IsuDriver* driver, const IsuProfile& profile, const std::string& folder,
               const std::string& name) {
    IsuFile file(driver);
    isuSetName(file, name);
    if (isuCheckIsam(file) != 0 || isuOpen(file, ISU_OPEN_READ) != 0) return -1;
    // A dictionary that cannot be read is reported; the file is converted without fields.
    rcdLoadLayout(file, folder);
    if (rcdWriteLayout(file, file.storedName + ".lay") != 0) return -1;
    IsuOutputFile text;
    if (text.open(file.storedName + ".txt") != 0) return -1;
    std::optional<std::string> end;
    if (isuListingStart(file, profile, &end) != 0) return -1;
    timespec began;
    clock_gettime(CLOCK_MONOTONIC, &began);
    long count = 0;
    for (;;) {
        const int n = rcdReadRecord(file, true);
        if (n == -1) {
            isuReportError("Error reading %s; %s.", name.c_str(), file.error.text.c_str());
            return -1;
        }
        if (n == -2) return -1;
        if (n == 0 || !isuKeyInRange(file.record.data(), end)) break;
        writeLine(text.stream(), file);
        if (++count % 1000 == 0) {
            printf("\n%ld Records", count);
            printf(" %3.0f Seconds", seconds(began));
            fflush(stdout);
        }
        file.readMode = FS_NEXT;
    }
    if (text.commit() != 0) return -1;
    if (count > 0) {
        printf("\n   %ld records read.\n", count);
    } else {
        printf("<empty>\n");
    }
    return isuClose(file, false);
}

}  // namespace

int tabrecodeMain(int argc, char** argv, const FsDriverTable* table) {
    IsuRun run(kTabrecode, table);
    IsuCommandLine line;
    if (int status = run.startProfiles(argc, argv, 1, "n", "fsel", false, &line); status >= 0) {
        return status;
    }
    std::string folder = line.folder.value_or("./");
    if (folder.empty()) folder = "./";
    if (folder.back() != '/') folder += '/';
    IsuDriver* driver = run.driver(line.fileType);
    if (!driver) return run.finish(1);
    bool failed = false;
    for (const IsuProfile& profile : line.profiles) {
        isuForEachName(profile.pattern, [&](const std::string& name) {
            return convertOne(driver, profile, folder, name);
        });
        if (run.printErrors()) failed = true;
    }
    return run.finish(failed ? 1 : 0);
}
