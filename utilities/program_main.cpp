// The entry of each utility program; KALVO_UTILITY_MAIN names its body (programs.h).
#include "utilities/programs.h"

int main(int argc, char** argv) { return KALVO_UTILITY_MAIN(argc, argv); }
