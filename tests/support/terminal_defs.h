// Terminal definitions for the tests: CRTCTL records built from a readable description, written
// by the record writer (repo_writer.h), and the ANSI terminal every character-screen test uses.
// The unit tests write it and its variants (bad, GUI, large records) here; the end-to-end tests
// build the same definition from the sample's description, as CRTCTL "VT220" of
// etc/sample/app.repo (the builder's tests keep the two equal, field by field).
//
// The ANSI definition (kind 3, 24 x 80, cursor method 3):
//   | slot    | bytes                 | slot     | bytes                                  |
//   |---------|-----------------------|----------|----------------------------------------|
//   | 1       | BEL                   | 19       | ESC [  (colour start)                  |
//   | 2       | ESC [ 2 J             | 20       | m      (colour end)                    |
//   | 4       | ESC [  (cursor)       | 21-28    | 30 .. 37 (foreground)                  |
//   | 5       | ; H                   | 29-36    | 40 .. 47 (background)                  |
//   | 10      | 7 ;                   | 275, 276 | ESC ( 0, ESC ( B (graphics on/off)     |
//   | 11      | 1 ;                   | 278-288  | DEC line characters of codes 16-26     |
//   | 12      | 5 ;                   |          | (x q l w k t n u m v j)                |
//   | 14      | 4 ;                   |          |                                        |
//   | 16      | 0                     |          |                                        |
// Keys: UP ESC [ A, DOWN ESC [ B, RIGHT ESC [ C, LEFT ESC [ D, INTERRUPT (F12) ESC [ 2 4 ~, HELP
// (F1) ESC O P, TOP (Home) ESC [ 1 ~, PREV (PgUp) ESC [ 5 ~, BACKTAB (Shift-Tab) ESC [ Z, EDIT
// (Insert) ESC [ 2 ~.
// Parameters: method 3, 24 rows, 80 columns, command characters "/*-+.?=!", erase 7F, kill 15,
// end of input 04. Background colours yes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/repo_writer.h"

namespace kalvo::test {

struct TerminalSpec {
    std::string type;                      // the CRTCTL key
    int kind = 3;
    std::string params;                    // the parameter bytes (14)
    std::map<int, std::string> slots;      // output slots 1-36, 269-288: bytes
    std::map<int, std::string> keys;       // key ids 1-42: bytes
    bool backgroundColours = true;
    bool switchA = false;
    bool updateVariant = false;
    std::string codeSet;                   // field 118
    std::map<int, std::string> rawFields;  // record fields written as given (over the rest)
};

// The ANSI terminal of the header comment under `type`.
TerminalSpec ansiTerminal(const std::string& type = "ANSI");
// Bytes as upper-case hexadecimal text.
std::string hexText(const std::string& bytes);
// The CRTCTL record of a description.
RepoRecord crtctlRecord(const TerminalSpec& spec);
void writeTerminalDefinitions(const std::string& zanpath, const std::vector<TerminalSpec>& specs);

}  // namespace kalvo::test
