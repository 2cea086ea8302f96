// Support shared by the fuzz targets (each folder's checks/, built by scripts/check-fuzz.sh).
//
// A target is one libFuzzer entry point (LLVMFuzzerTestOneInput) that feeds its input to a real
// reader and checks what the reader promises. A broken promise calls fail(), which aborts: the
// fuzzer then keeps the input as the reproducer, as it does for a crash or a sanitizer report.
//
// Generated seeds: a target that builds seeds with the real writers (messages made with msgInit,
// a registry written by the registry, a file made by the ISAM engine) stores them with
// writeSeed from its LLVMFuzzerInitialize. They land in the directory that KALVO_FUZZ_SEEDS
// names, which the script then gives the fuzzer as the corpus; without it nothing is written.
#pragma once

#include <stddef.h>

#include <string>

namespace kalvo::fuzz {

// The process's private tree <TMPDIR or /tmp>/kalvo-fuzz-XXXXXX with state/ and run/ (0700), and
// KALVO_STATE_DIR and KALVO_RUN_DIR pointing at them. Made on the first call, which must come
// before any thread starts (it sets the environment); removed when the process exits normally.
// Aborts when the tree cannot be made.
const std::string& root();
// root() + "/" + relative.
std::string path(const std::string& relative);

// Writes a whole file (created or truncated, mode 0600); false when it cannot.
bool writeFile(const std::string& path, const void* data, size_t size);
bool writeFile(const std::string& path, const std::string& data);
// Reads a whole file; false when it cannot be read (`data` is then empty).
bool readFile(const std::string& path, std::string* data);

// True when KALVO_FUZZ_SEEDS names a directory to write generated seeds into.
bool wantSeeds();
// Stores `bytes` as the seed file `name` (no effect without KALVO_FUZZ_SEEDS); aborts when the
// file cannot be written, so a target never runs on a corpus it believes complete but is not.
void writeSeed(const std::string& name, const std::string& bytes);

// Reports a broken invariant on stderr ("fuzz invariant: <what>") and aborts.
[[noreturn]] void fail(const std::string& what);

}  // namespace kalvo::fuzz
