// Fuzz target: an archive (utilities/seqfile.h) listed and restored into an empty folder.
//
// The input is written as an archive file. It is read twice: first as a table of contents (each
// header read, each section skipped by reading it, its records counted), then restored section
// by section into ZAN-ISAM files of an empty folder through the utilities' FSI and the ISAM
// engine of this process (in the target's private directories, so in a namespace of its own).
//
// What must hold beyond no crash: the listing moves strictly on and ends; every section that
// restores processes as many records as the skip counted; the restore makes nothing but files
// inside its folder (no other entry appears in the target's tree); and the archive is byte for
// byte as it was. The restored files are removed after each input.
//
// Seeds: archives the real writer made: new format (one and two sections, one empty), old
// format, and the end marker alone.
#include <dirent.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "kernel/isam/ziengine.h"
#include "platform/registry/registry.h"
#include "tests/support/fuzz/fuzz_support.h"
#include "utilities/isu.h"
#include "utilities/seqfile.h"

using kalvo::fuzz::fail;

namespace {

IsuDriverList* gDrivers;
IsuDriver* gDriver;
std::string gArchive, gFolder;

void configure() {
    namespace reg = platform::registry;
    reg::Key key;
    if (reg::createKey(reg::Root::Machine, ZI_REGISTRY_KEY, &key) != reg::Status::Ok) {
        fail("cannot write the engine's settings: " + reg::lastError());
    }
    reg::setDword(key, "MAXUSERS", 4);
    reg::setDword(key, "MAXLOCKS", 20);
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        }
        closedir(d);
    }
    return names;
}

void drainErrors() {
    while (isuNextError()) {
    }
}

// A file of `records` records made by the engine, then dumped by the writer into `archive`.
void dumpSeed(SeqFile& archive, const std::string& name, int keyLength, int records) {
    const std::string path = kalvo::fuzz::path(name + ".zan");
    IsuFile file(gDriver);
    isuSetName(file, path);
    file.keyCount = 1;
    file.keyLength = uint16_t(keyLength);
    file.maxRecordLength = 60;
    if (isuCreate(file) != 0 || isuOpen(file, ISU_OPEN_UPDATE) != 0)
        fail("cannot make a seed file");
    for (int i = 0; i < records; ++i) {
        char record[64];
        const int n = snprintf(record, sizeof record, "%0*d record %d", keyLength, i * 7, i);
        if (isuWrite(file, reinterpret_cast<unsigned char*>(record), size_t(n)) != 0) {
            fail("cannot write a seed record");
        }
    }
    isuClose(file, false);
    if (isuCheckIsam(file) != 0 || isuOpen(file, ISU_OPEN_READ) != 0) fail("cannot read a seed");
    SeqOptions options;
    if (archive.dumpFile(options, file) < 0) fail("cannot dump a seed");
    isuClose(file, false);
    ziunlink(path.c_str());
}

void seedArchive(const char* seedName, int format, int sections) {
    const std::string path = kalvo::fuzz::path(std::string(seedName) + ".seq");
    SeqFile archive;
    archive.setFormat(format);
    if (archive.open(path, "w+b") != 0) fail("cannot open a seed archive");
    if (sections == 0) archive.writeEndMarker();
    for (int i = 0; i < sections; ++i) dumpSeed(archive, "SEED" + std::to_string(i), 6, i * 5 + 3);
    archive.close();
    std::string bytes;
    if (!kalvo::fuzz::readFile(path, &bytes)) fail("cannot read a seed archive");
    kalvo::fuzz::writeSeed(seedName, bytes);
    unlink(path.c_str());
}

void removeRestored() {
    for (const std::string& name : entries(gFolder)) {
        const std::string path = gFolder + "/" + name;
        if (ziunlink(path.c_str()) != 0) unlink(path.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kalvo::fuzz::root();
    configure();
    gArchive = kalvo::fuzz::path("input.seq");
    gFolder = kalvo::fuzz::path("restored");
    mkdir(gFolder.c_str(), 0700);
    isuProgramStart();
    gDrivers = new IsuDriverList;
    gDriver = isuDriverList(*gDrivers, "ZAN-ISAM");
    if (!gDriver || isuDrvReady(*gDriver) != 0) fail("the ZAN-ISAM driver does not start");
    if (kalvo::fuzz::wantSeeds()) {
        seedArchive("new-one", 1, 1);
        seedArchive("new-two", 1, 2);
        seedArchive("old-one", 0, 1);
        seedArchive("end-only", 1, 0);
    }
    drainErrors();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (!kalvo::fuzz::writeFile(gArchive, input)) fail("cannot write the archive");
    const std::set<std::string> before = entries(kalvo::fuzz::root());

    std::vector<SeqFileHeader> sections;
    {
        SeqFile archive;
        if (archive.open(gArchive, "rb") != 0) fail("cannot open the archive");
        int64_t last = -1;
        for (size_t i = 0; i <= size / 2; ++i) {
            SeqFileHeader header;
            if (archive.readHeader(&header) != 0) break;
            if (header.headerOffset <= last) fail("the listing does not move on");
            last = header.headerOffset;
            header.nextOffset = 0;  // counted by reading, not taken from the header
            if (archive.skipFile(&header) != 0) break;
            if (int64_t(header.nextOffset) <= header.headerOffset) fail("a skip went backwards");
            sections.push_back(header);
        }
    }
    {
        SeqFile archive;
        if (archive.open(gArchive, "rb") != 0) fail("cannot open the archive");
        for (const SeqFileHeader& listed : sections) {
            SeqOptions options;
            SeqFileHeader header;
            header.headerOffset = listed.headerOffset;
            IsuFile target(gDriver);
            isuSetFolderPrefix(target, gFolder + "/");
            const long count = archive.restoreFile(options, &header, target);
            if (count >= 0 && count != long(listed.recordCount)) {
                fail("a restore processed " + std::to_string(count) +
                     " records, the skip counted " + std::to_string(listed.recordCount));
            }
        }
    }
    for (const std::string& name : entries(gFolder)) {
        struct stat st;
        const std::string path = gFolder + "/" + name;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            fail("the restore made \"" + name + "\", which is no file");
        }
    }
    if (entries(kalvo::fuzz::root()) != before) fail("the restore wrote outside its folder");
    std::string after;
    if (!kalvo::fuzz::readFile(gArchive, &after) || after != input) fail("the archive changed");
    removeRestored();
    drainErrors();
    return 0;
}
