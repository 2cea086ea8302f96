// The utility programs' bodies. Each starts the program (isuProgramStart with `table`, null:
// the utilities' driver table; the test peers pass one of their own), runs it, ends it
// (isuProgramEnd) and answers the exit status.
#pragma once

#include "kernel/fsi/fsi.h"

int tabdumpMain(int argc, char** argv, const FsDriverTable* table = nullptr);
int tabindexMain(int argc, char** argv, const FsDriverTable* table = nullptr);
int tabmakeMain(int argc, char** argv, const FsDriverTable* table = nullptr);
int tabrecodeMain(int argc, char** argv, const FsDriverTable* table = nullptr);
