// LS level records, the dynamic system variables and the level's small utilities over one test
// level.
#include <gtest/gtest.h>

#include "kernel/srck/fncall.h"
#include "tests/support/lgcharness.h"

namespace {

TEST(Placeholder, Builds) {}

}  // namespace
