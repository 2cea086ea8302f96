// One run of a utility program (isu.h).
#include <stdio.h>

#include "utilities/isu.h"

// Carries one utility run from start to exit status: construction starts the program, and finish
// ends it together with the drivers gathered in drivers_. startProfiles answers -1 when the work
// should go on; otherwise its answer is an exit status that has already passed through finish, so
// the caller just returns it. Errors wait in a queue until printErrors drains it to stderr.
IsuRun::IsuRun(const IsuProgram& program, const FsDriverTable* table) : program_(program) {
    isuProgramStart(table);
}

void IsuRun::banner() const {
    printf("%s -------- KAL-VO (R) %s\n", program_.name, program_.title);
    isuBanner(stdout);
}

// Flushing stdout first keeps earlier output ahead of the errors when both go to one place. The
// closing line feed is added only if neither the format nor the last message ends with one, so
// under such a format several messages run together on one line.
bool IsuRun::printErrors() const {
    fflush(stdout);
    bool any = false, lineOpen = false;
    while (auto message = isuNextError()) {
        fprintf(stderr, program_.errorFormat, program_.name, message->c_str());
        any = true;
        const char last = message->empty() ? '\0' : message->back();
        const std::string format = program_.errorFormat;
        lineOpen = format.back() != '\n' && last != '\n';
    }
    if (lineOpen) fputc('\n', stderr);
    return any;
}

int IsuRun::help() {
    banner();
    program_.usage();
    return finish(0);
}

int IsuRun::wrong(bool noBanner) {
    printErrors();
    if (!noBanner) banner();
    program_.usage();
    return finish(1);
}

int IsuRun::startProfiles(int argc, char** argv, int minArgs, const char* flags, const char* valued,
                          bool outFile, IsuCommandLine* line) {
    if (isuWantsHelp(argc, argv)) return help();
    // argc counts the program name too, hence the 1 added to minArgs.
    if (argc < minArgs + 1 || isuParseProfiles(argc, argv, flags, valued, outFile, line) != 0) {
        return wrong(line->noBanner);
    }
    if (!line->noBanner) banner();
    return -1;
}

// A null answer means that the errors have already been printed; the caller has only to finish.
IsuDriver* IsuRun::driver(const std::string& fileType) {
    IsuDriver* entry = isuDriverList(drivers_, fileType);
    if (!entry) isuReportError("Unable to open FSI driver:%s.", fileType.c_str());
    if (!entry || isuDrvReady(*entry) != 0) {
        printErrors();
        return nullptr;
    }
    return entry;
}

int IsuRun::finish(int status) {
    isuProgramEnd(drivers_);
    fflush(stdout);
    return status;
}

// The list is complete before the first call, so files that the callback creates are not visited.
// The first nonzero answer stops the walk and the remaining names are skipped.
int isuForEachName(const std::string& pattern, const std::function<int(const std::string&)>& each) {
    std::vector<std::string> names;
    if (isuExpandNames(pattern, &names) != 0) return -1;
    for (const std::string& name : names) {
        if (each(name) != 0) return -1;
    }
    return 0;
}

void isuKeyUsage() {
    fputs("-s<skey>;\n", stdout);
    fputs(" Begin processing at first record with key >= <skey>.\n\n", stdout);
    fputs("-e<ekey>;\n", stdout);
    fputs(" Process all records with keys <= <ekey>.\n\n", stdout);
    fputs("profile;\n", stdout);
    fputs(" name of isam file(s) to be processed.\n\n", stdout);
}

void isuProfileUsage(const char* program, bool usingLine) {
    printf("usage; %s [-n] [-f<filetype>] [-s<skey>] [-e<ekey>] ", program);
    fputs("profile [-s<skey>] [-e<ekey>] profile ...\n\n", stdout);
    fputs("-n;\n", stdout);
    fputs(" Suppress the copyright banner.\n\n", stdout);
    fputs("-f<filetype>;\n", stdout);
    fputs(" Select the filetype.\n", stdout);
    printf(" The default is %s.\n\n", "ZAN-ISAM");
    isuKeyUsage();
    if (usingLine) isuUsingLine(stdout);
}
