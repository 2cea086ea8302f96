// A generator for the function-loading tests: bound in place of the kernel's generator, it
// writes the current function's chains with the genfile fixture writer from a description
// registered for its name, and rewrites its FUNCTDEF record (file 1 of the level, held with the
// record lock by the loader) with field 10 at "8.0000000", as the generator does. On demand it
// fails instead (the error flag, nothing written). Process-wide and safe from several session
// threads at once.
#pragma once

#include <string>

#include "tests/support/genfile_writer.h"

namespace kalvo::test {

// Binds the test generator as the loader's generator (setLoadNeighbours keeps the other
// entries as they are) and forgets every registration and count.
void installTestGenerator();
// The description of `name` (its name member is set to `name`).
void registerGenerated(const std::string& name, GenFunction description);
// Makes generations of `name` fail (or work again).
void setGeneratorFails(const std::string& name, bool fails);
// Makes generations of `name` rewrite FUNCTDEF but write no chains (its 'A' record stays
// unreadable).
void setGeneratorWritesNothing(const std::string& name, bool nothing);
// Each generation of `name` sleeps this long before it writes (widens a race in the tests).
void setGeneratorDelay(int milliseconds);
// How often the generator ran for `name`.
int generatorCalls(const std::string& name);

}  // namespace kalvo::test
