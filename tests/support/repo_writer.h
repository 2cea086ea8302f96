// The record writer of the tests: it packs field values by a `repoFileTable` row into record
// images (record_image.h) and writes them into real ".zan" files with the ISAM engine, and it
// writes the message file's standard literal texts. Its failures are test failures.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/srck/context/repo_files.h"
#include "tests/support/record_image.h"

namespace kalvo::test {

// The packed record (packRecordImage); each problem it meets adds a test failure.
std::string packRepoRecord(const RepoFileRow& row, const RepoRecord& record);

// Creates (or empties) <zanpath>/<name in lower case>.zan with `keyLength`-byte keys and writes
// the records (each its key region first) with the ISAM engine, on a thread of its own; adds a
// test failure when the engine refuses a call. The engine must be startable in this process.
// The file takes records of up to `recordLength` bytes (0: the longest given, at least 256).
void writeZanFile(const std::string& zanpath, const std::string& name, int keyLength,
                  const std::vector<std::string>& records, int recordLength = 0);
// Packs and writes the records of a repository file.
void writeRepoFile(const std::string& zanpath, const RepoFileRow& row,
                   const std::vector<RepoRecord>& records);

// The repository files a generation and the load after it read, FUNCTDEF and LOGIC aside: the
// generator tests create them empty and write the records a case needs.
extern const std::vector<RepoFile> kGenerationFiles;
// Creates each of `files` empty.
void writeEmptyRepoFiles(const std::string& zanpath, const std::vector<RepoFile>& files);

// Every record of the ".zan" file at `path`, read with the ISAM engine on a thread of its own (as
// a process beside a server may): key region -> record, in key order; `keyLength` gets the
// file's key length (-1 when it does not open, with a test failure).
std::map<std::string, std::string> readZanRecords(const std::string& path, int* keyLength = nullptr);

// The 95 standard literal texts, literal 1 first.
extern const char* const kStandardLiterals[95];
// A message-file record: the 36-byte key ("name" blank-padded to 32, the kind letter, three
// digits), the length byte and the text.
std::string messageRecord(const std::string& file, char kind, int number, const std::string& text);
// The literal records "@LITERAL" kind 'E' 1 to `count` with the standard texts.
std::vector<std::string> standardLiteralRecords(int count = 95);

}  // namespace kalvo::test
