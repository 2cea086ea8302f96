// tabdump: ISAM files into one sequential archive, a section per file (seqfile.h).
//
//   tabdump [-n] [-o] [-v] [-f<filetype>] outfile [-s<skey>] [-e<ekey>] profile ...
//
// Any profile that fails fails the run: every message is printed, the archive deleted, exit 1.
#include <stdio.h>

#include "utilities/isu.h"
#include "utilities/programs.h"
#include "utilities/seqfile.h"

namespace {

void usage() {
    printf("usage; %s [-n] [-o] [-f<filetype>] outfile [-s<skey>] [-e<key>]", "tabdump");
    fputs(" profile [-s<skey>] [-e<ekey>] profile ...\n\n", stdout);
    fputs("-n;\n", stdout);
    fputs(" Suppress the copyright banner.\n\n", stdout);
    fputs("-o;\n", stdout);
    fputs(" Select backward compatibility mode. This causes the sequential\n", stdout);
    fputs(" output file to be written in KAL-VO 1.5/2.0/2.2 format.\n\n", stdout);
    fputs("-f<filetype>;\n", stdout);
    fputs(" Select the origin filetype.\n", stdout);
    printf(" The default is %s.\n\n", "ZAN-ISAM");
    fputs("outfile;\n", stdout);
    fputs(" The name of the sequential file to be created.\n\n", stdout);
    isuKeyUsage();
    isuUsingLine(stdout);
}

const IsuProgram kTabdump = {
    "tabdump", "Create platform independant file from selected database file(s).", usage, "%s:%s"};

// One file of a profile into the archive: 0, or -1 with the reason queued.
int dumpOne(SeqFile& archive, SeqOptions& options, IsuDriver* driver, const IsuProfile& profile,
            const std::string& name, bool oldFormat) {
    IsuFile file(driver);
    isuSetName(file, name);
    // The limit applies to the name as the header will store it, not to the path given. With 50
    // characters a new-format header body reaches 75 bytes, the most that reading accepts.
    const std::string stored = seqStoredName(name, driver->extension, !oldFormat);
    if (stored.size() > 50) {
        isuReportError("Cannot process %s; Name too long (max = %d chars).", name.c_str(), 50);
        return -1;
    }
    if (isuCheckIsam(file) != 0) return -1;
    if (oldFormat && file.keyCount > 1) {
        printf("Warning; File %s has secondary indexes.\n", name.c_str());
        printf("Only the primary index will be contained in the tabdump file\n");
        // The old format has no key definition record to describe further keys. Count and list are
        // cut together so that they agree, and before the file is opened.
        file.keyCount = 1;
        file.keys.resize(1);
    }
    if (isuOpen(file, ISU_OPEN_READ) != 0) return -1;
    // The carriage return lets progress and the final count overwrite this line. Without a newline
    // the text needs the explicit flush to show at once.
    printf("%s:\r", name.c_str());
    fflush(stdout);
    file.startKey = profile.startKey;
    file.endKey = profile.endKey;
    options.progress = [&](int, const SeqOptions&, long, const std::string& key) {
        printf("%s:%s\r", name.c_str(), key.c_str());
        fflush(stdout);
    };
    const long count = archive.dumpFile(options, file);
    // The callback refers to this call's name, while the options live on for the next file, so it
    // must not outlast the dump.
    options.progress = nullptr;
    // isuClose stands first so that the file is closed even after a failed dump. A failed close
    // also fails the file.
    if (isuClose(file, false) != 0 || count < 0 || count == SEQ_CANCELLED) return -1;
    printf("%s: %ld records\n", name.c_str(), count);
    return 0;
}

}  // namespace

// Reads the command line, creates the archive, then appends one section per matching file through
// dumpOne. The archive and the options are shared by all files of the run.
int tabdumpMain(int argc, char** argv, const FsDriverTable* table) {
    IsuRun run(kTabdump, table);
    IsuCommandLine line;
    // A status of 0 or more is the exit code of a run that ends here; a negative one means go on.
    if (int status = run.startProfiles(argc, argv, 2, "nov", "fse", true, &line); status >= 0) {
        return status;
    }
    SeqFile archive;
    archive.setFormat(line.oldFormat ? 0 : 1);
    // An existing output file is emptied here, before any profile is tried.
    if (archive.open(line.outFile, "w+b", false) != 0) {
        isuReportError("Error accessing '%s';", line.outFile.c_str());
        run.printErrors();
        return run.finish(1);
    }
    IsuDriver* driver = run.driver(line.fileType);
    // Without a driver the loop below gets an empty list, and the archive just created is removed
    // by the same path as after a failed profile.
    bool failed = driver == nullptr;
    SeqOptions options;
    if (line.verbose) options.flags = SEQ_PROGRESS;
    // Every profile runs, so that the messages tell of each; one failure fails the run.
    for (const IsuProfile& profile : failed ? std::vector<IsuProfile>() : line.profiles) {
        if (isuForEachName(profile.pattern, [&](const std::string& name) {
                return dumpOne(archive, options, driver, profile, name, line.oldFormat);
            }) != 0) {
            failed = true;
        }
    }
    // Closed before the removal below, so the file is complete or gone when the run ends.
    archive.close();
    if (failed) {
        archive.remove();
        run.printErrors();
        return run.finish(1);
    }
    return run.finish(0);
}
