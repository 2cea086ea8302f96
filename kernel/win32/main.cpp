// kalvohost: the kernel server program.
#include "kernel/win32/win32.h"

int main(int argc, char** argv, char** envp) { return serviceProgramMain(argc, argv, envp); }
