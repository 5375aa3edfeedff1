/*
 * Checks that StartThread runs its function while the start allowance lasts, returns an error with
 * a fixed message once it is spent, and starts threads again after the allowance is set to -1.
 */
#include "utils/thread.h"

#include <gtest/gtest.h>

namespace {

TEST(StartThread, StartsAndFailsAsAnErrorOnceTheAllowanceIsSpent) {
  utils::SetThreadStartsLeft(1);
  int ran = 0;
  auto first = utils::StartThread([&ran] { ran = 1; });
  ASSERT_TRUE(first) << first.error().Message();
  first->join();
  EXPECT_EQ(ran, 1);

  auto second = utils::StartThread([] {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "cannot start a thread: Resource temporarily unavailable");

  utils::SetThreadStartsLeft(-1);
  auto third = utils::StartThread([] {});
  ASSERT_TRUE(third);
  third->join();
}

}  // namespace
