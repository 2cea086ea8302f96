/*
 * Expects threadContext().pGS to be null, with nothing set beforehand.
 */
#include "kernel/srck/thread_context.h"

#include <gtest/gtest.h>

TEST(SessionGlobalStructure, Placeholder2) { EXPECT_EQ(threadContext().pGS, nullptr); }
