// repobuild <description> <directory> [--replace]: builds the repository a description gives
// (tests/support/repobuild.md) into a directory of ".zan" files. Exit status 0, 1 when the
// directory or the ISAM engine fails, 2 for an error in the description, a usage error or an
// existing repository without --replace.
#include "tests/support/repobuild.h"

int main(int argc, char** argv) { return kalvo::test::repobuildMain(argc, argv); }
