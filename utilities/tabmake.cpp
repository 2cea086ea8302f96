// tabmake: creates ISAM files of one key, or empties existing ones.
//
//   tabmake [-n] [-k<klen>] [-r<rlen>] [-e] [-f<filetype>] [-l] file(s)
//
// The first failure stops the program (exit 1).
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "utilities/isu.h"
#include "utilities/programs.h"

namespace {

void usage() {
    printf("usage; %s [-n] [-k<klen>] [-r<rlen>] [-e] [-f<filetype>] [-l] file(s)\n", "tabmake");
    fputs("\n", stdout);
    fputs("-n;\n", stdout);
    fputs(" Suppress the Copyright banner.\n\n", stdout);
    fputs("-k<klen>;\n", stdout);
    fputs(" Specifies the key length of file(s) to be created.\n\n", stdout);
    fputs("-r<rlen>;\n", stdout);
    fputs(" Specifies the record length of file(s) to be created.\n\n", stdout);
    fputs("-e;\n", stdout);
    fputs(" Clear file(s).\n\n", stdout);
    fputs("-f<filetype>;\n", stdout);
    fputs(" Select the filetype.\n", stdout);
    printf(" The default is %s.\n\n", "ZAN-ISAM");
    fputs("-l;\n", stdout);
    fputs(" Create the file(s) as variable length, if the filetype is Btrieve\n\n", stdout);
    fputs("file(s);\n", stdout);
    fputs(" The file(s) to be cleared/created.\n\n", stdout);
    fputs("Note: The -k and -e options are mutually exclusive.\n", stdout);
    fputs("      One of -k or -e must be specified.\n\n", stdout);
    isuUsingLine(stdout);
}

const IsuProgram kTabmake = {"tabmake", "Create/Clear selected database file(s).", usage, "%s: %s"};

// Filled by parse and then only read. The lengths are held as long so that a number too big for
// the file's fields still reaches the range checks in createOne intact.
struct MakeLine {
    bool noBanner = false;
    bool clear = false;
    bool variable = false;
    bool lengthGiven = false;  // -k or -r
    long keyLength = 0;
    long recordLength = 0;
    std::string fileType;
    std::vector<std::string> files;
};

// 0, or -1 for a wrong command line (the unknown letter's message queued).
int parse(int argc, char** argv, MakeLine* line) {
    // Options and file names may come in any order, since an argument without a leading dash is
    // simply added to the files.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] != '-') {
            line->files.push_back(arg);
            continue;
        }
        // Letters can share one dash: "-nk10" sets noBanner at n, then k takes "10" as its value.
        for (size_t j = 1; j < arg.size(); ++j) {
            // The cast keeps tolower defined for bytes above 127 where char is signed.
            const char letter = char(tolower(static_cast<unsigned char>(arg[j])));
            const std::string value = arg.substr(j + 1);
            if (letter == 'n') {
                line->noBanner = true;
            } else if (letter == 'e') {
                line->clear = true;
            } else if (letter == 'l') {
                line->variable = true;
            } else if (letter == 'k' || letter == 'r' || letter == 'f') {
                if (letter == 'f') {
                    line->fileType = value;
                } else {
                    (letter == 'k' ? line->keyLength : line->recordLength) =
                        strtol(value.c_str(), nullptr, 10);
                    line->lengthGiven = true;
                }
                // The rest of the argument was this option's value; reading on would take the 1 of
                // "-k10" for an unknown letter.
                break;
            } else {
                // Shows the letter as typed, not in lower case.
                isuReportError("%c; Unknown command parameter.\n", arg[j]);
                return -1;
            }
        }
    }
    // Clearing takes no lengths and creating needs one, so exactly one of the two must have been
    // asked for. These failures queue no message.
    if (line->clear && line->lengthGiven) return -1;
    if (!line->clear && !line->lengthGiven) return -1;
    return line->files.empty() ? -1 : 0;
}

int createOne(IsuDriver* driver, const MakeLine& line, const std::string& name) {
    // Must come before the narrowing casts below: a key length of 256 would become 0 in the key
    // part's eight bits.
    if (line.keyLength < 0 || line.keyLength > 255) {
        isuReportError("Error creating %s; Key length %ld is out of range (0 to 255).",
                       name.c_str(), line.keyLength);
        return -1;
    }
    // The same guard for sixteen bits, where 65536 would become 0.
    if (line.recordLength < 0 || line.recordLength > 65535) {
        isuReportError("Error creating %s; Record length %ld is out of range (0 to 65535).",
                       name.c_str(), line.recordLength);
        return -1;
    }
    IsuFile file(driver);
    isuSetName(file, name);
    file.keyCount = 1;
    file.keyLength = static_cast<uint16_t>(line.keyLength);
    file.maxRecordLength = static_cast<uint16_t>(line.recordLength);
    // With -l the shortest record is just the key: "-l -k10 -r80" gives 10 to 80 bytes, while
    // without -l both limits are 80.
    file.minRecordLength =
        static_cast<uint16_t>(line.variable ? line.keyLength : line.recordLength);
    FSIKEYDESC key{};
    key.parts[0] = FSIKEYPART{FS_CHARACTER, static_cast<uint8_t>(line.keyLength), 0};
    key.partCount = 1;
    file.keys = {key};
    return isuCreate(file);
}

// Takes a pattern, unlike createOne, which uses its name as given. Each matching name gets an
// IsuFile of its own.
int clearAll(IsuDriver* driver, const std::string& pattern) {
    return isuForEachName(pattern, [&](const std::string& name) {
        IsuFile file(driver);
        isuSetName(file, name);
        return isuClear(file);
    });
}

}  // namespace

int tabmakeMain(int argc, char** argv, const FsDriverTable* table) {
    IsuRun run(kTabmake, table);
    if (isuWantsHelp(argc, argv)) return run.help();
    MakeLine line;
    // A -n counts here only if parse met it before the fault, so "-n -x" sets noBanner and "-x -n"
    // does not.
    if (parse(argc, argv, &line) != 0) return run.wrong(line.noBanner);
    if (!line.noBanner) run.banner();
    IsuDriver* driver = run.driver(line.fileType);
    if (!driver) return run.finish(1);
    for (const std::string& name : line.files) {
        const int rc = line.clear ? clearAll(driver, name) : createOne(driver, line, name);
        // Files handled before the failure stay created or cleared, and the later arguments are
        // not touched.
        if (rc != 0) {
            run.printErrors();
            return run.finish(1);
        }
    }
    return run.finish(0);
}
