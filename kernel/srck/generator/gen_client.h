// The client entries of a function: the repository file CLIENT, which no generation opens by
// itself; a generation step that has it open as file 11 registers its logic ids. It is not one
// of the kernel's own files, so its path is found in the data directory (ZANDATA).
//
// CLIENT record (key 36 bytes; fields addressed by number):
//   | part / field | size | content                                                       |
//   |--------------|------|---------------------------------------------------------------|
//   | key          | 33   | the function's name, blank-padded                             |
//   | key          | 3    | the entry number, three digits from "001"                     |
//   | field 1      | N    | the first logic id of the entry (0 or empty: none)            |
//   | field 2      | N    | the second logic id                                           |
#pragma once

#include "kernel/srck/context/repo_files.h"

// The layout of CLIENT, for opening it with alcfi.
extern const RepoFileRow genClientFileRow;
// The generator's number for CLIENT.
constexpr int kGenClientFile = 11;

// Registers, with genLgcNum, the two logic ids of each of the current function's (@CURFUNCT)
// CLIENT records in entry order; file 11 becomes the current file. Nothing when file 11 is not
// open; a read error ends the walk.
void genClientLogicIds();
