// The repository builder: an application definition written as readable text (the format is
// described in tests/support/repobuild.md) built, through the ISAM engine, into a directory of
// real repository files. It serves the tests (this library) and the main job (the program
// repobuild, repobuild_main.cpp); it is test support and installs nothing.
//
// It refuses rather than guesses: a description with any error writes nothing, a value is never
// cut to fit, a key is never written twice, and an existing repository is only replaced when
// asked.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kernel/srck/context/repo_files.h"
#include "tests/support/record_image.h"

namespace kalvo::test {

// The key of a file as parts: each part's width in characters (they add up to the key length);
// an empty list takes the key as one text.
std::vector<int> repoKeyParts(const std::string& file);

// A file the builder creates: its name as the kernel opens it, key and record length, and the
// records in key order (each its key region, then the packed fields).
struct BuiltFile {
    std::string name;
    bool data = false;  // a data file of the application (else a repository or kernel file)
    int keyLength = 0;
    int recordLength = 0;
    std::map<std::string, std::string> records;  // key region -> record image
    std::map<std::string, RepoRecord> values;    // repository records: the fields as given
};

// A parsed description: every file it builds, by name.
struct Description {
    std::map<std::string, BuiltFile> files;
};

// The four kernel files (messages, function and task specifications, debugger symbols).
extern const char* const kKernelFiles[4];

// Parses `text` (the contents of `fileName`, which is only used in messages) into `out`, which
// starts with the 54 repository files and the 4 kernel files, all empty. On the first error it
// answers false with "<fileName>:<line>: <reason>" in `error`; `out` is then incomplete.
bool parseDescription(const std::string& text, const std::string& fileName, Description* out,
                      std::string* error);

// The path of a built file in the repository directory: <directory>/<name in lower case>.zan
// (the repository, kernel and data files share the directory; ZANPATH and ZANDATA name it).
std::string builtFilePath(const std::string& directory, const BuiltFile& file);

// Exit statuses of the program and of buildRepository.
enum : int { kBuildOk = 0, kBuildFailed = 1, kBuildRefused = 2 };

// Creates `directory` (and its parents, mode 0700) and every file of `description` in it
// (created or emptied, mode 0600), and writes the records; the ISAM engine is started in this
// process without serving, on a thread of its own, and shut down after unless it ran before.
// A directory that already holds one of the files is refused (kBuildRefused) unless `replace`
// is set: then exactly those files are removed first. A failure of the directory or the engine
// answers kBuildFailed; files written before it stay. `error` says what went wrong.
int buildRepository(const Description& description, const std::string& directory, bool replace,
                    std::string* error);

// The program: repobuild <description> <directory> [--replace]. Messages go to stderr; the
// answer is the exit status (kBuildRefused also for a usage error or an unreadable description).
int repobuildMain(int argc, const char* const* argv);

}  // namespace kalvo::test
