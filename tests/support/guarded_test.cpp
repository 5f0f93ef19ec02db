/*
 * Checks a mutex-guarded value whose lock() gives an optional holder: poisoning when an exception
 * unwinds the holder, none when it is caught inside, and exclusion between threads.
 */
#include "support/guarded.hpp"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

TEST(GuardedTest, HolderThatFailsPoisonsTheValue) {
  Guarded<std::vector<int>> values;
  values.lock().value()->push_back(1);
  try {
    auto held = values.lock();
    (*held)->push_back(2);
    throw std::runtime_error("failed half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(values.lock().has_value());
}

TEST(GuardedTest, CatchingInsideTheScopeDoesNotPoison) {
  Guarded<int> value(1);
  {
    auto held = value.lock();
    // The catch sits inside the lifetime of `held`, so no unwinding reaches its destructor.
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
      **held = 2;
    }
  }
  ASSERT_TRUE(value.lock().has_value());
  EXPECT_EQ(**value.lock(), 2);
}

TEST(GuardedTest, SerialisesHolders) {
  Guarded<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The temporary holder lasts until the semicolon, so each whole increment runs under the
      // lock: 4 × 1000 = 4000.
      for (int i = 0; i < 1000; ++i) ++**counter.lock();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(**counter.lock(), 4000);
}

}  // namespace
}  // namespace ambrelle
