/*
 * Checks that a thread's global structure pointer starts out null.
 */
#include "kernel/srck/thread_context.h"

#include <gtest/gtest.h>

TEST(SessionGlobalStructure, Placeholder) { EXPECT_EQ(threadContext().pGS, nullptr); }
