// Loading functions in a test session the way function loading takes a link: the levels and
// the record stream of a fresh session, then a name set as the pending link function and loaded
// through inpfun.
#pragma once

#include <string>

namespace kalvo::test {

// The session's interactive level and its first function level, the record stream set up and
// the error flag clear; GfsInit's result (0 when the stream is ready).
int openLoadLevels();
// Loads `name` through inpfun as the pending link function; inpfun's result.
int loadAsLink(const std::string& name);

}  // namespace kalvo::test
