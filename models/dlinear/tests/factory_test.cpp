// Dataset name matching, thread counts and the pool the factory builds, and
// the failure to start the pool's threads.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "model/dlinear_model.hpp"
#include "model/registry.hpp"
#include "test_support.hpp"

namespace zarn::dlinear::test {
namespace {

using namespace std::chrono_literals;

const DLinearModel* model_of(const FactoryResult& result) {
  return dynamic_cast<const DLinearModel*>(result.predictor.get());
}

struct NameCase {
  std::string name;
  std::optional<Dataset> dataset;
};

TEST(Factory, MatchesNamesExactlyApartFromAsciiCase) {
  const NameCase cases[] = {
      {"ETTh1", Dataset::ETTh1},
      {"etth1", Dataset::ETTh1},
      {"ETTH1", Dataset::ETTh1},
      {"eTtH1", Dataset::ETTh1},
      {"ETTh2", Dataset::ETTh2},
      {"ettm1", Dataset::ETTm1},
      {"ETTm2", Dataset::ETTm2},
      {"ettm2", Dataset::ETTm2},
      {"ETTh", std::nullopt},
      {"ETTh10", std::nullopt},
      {" ETTh1", std::nullopt},
      {"ETTh1 ", std::nullopt},
      {"", std::nullopt},
      {"ETTh1ETTh1ETTh1E", std::nullopt},
      {"ETTh3", std::nullopt},
      {"ETTx1", std::nullopt},
      // Folding by OR-ing 0x20 into every byte would take 0x11 for '1' and 0x12 for '2'.
      {"ETTh\x11", std::nullopt},
      {"ETTm\x12", std::nullopt},
      // Bytes outside ASCII are compared as they are.
      {"\xC5TTh1", std::nullopt},
      {std::string("ETTh1\0", 6), std::nullopt},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(find_dataset(c.name), c.dataset) << '"' << c.name << '"';
    const FactoryResult result = factory(c.name, 1);
    EXPECT_EQ(result.failure, "") << '"' << c.name << '"';
    if (c.dataset) {
      ASSERT_NE(model_of(result), nullptr) << '"' << c.name << '"';
      EXPECT_EQ(model_of(result)->dataset(), *c.dataset) << '"' << c.name << '"';
    } else {
      EXPECT_EQ(result.predictor, nullptr) << '"' << c.name << '"';
    }
  }
}

TEST(Factory, RefusalsStartNoThread) {
  const std::size_t baseline = thread_baseline();
  const FactoryResult zero = factory("ETTh1", 0);
  EXPECT_EQ(zero.predictor, nullptr);
  EXPECT_EQ(zero.failure, "");
  const FactoryResult unknown = factory("ETTh3", 8);
  EXPECT_EQ(unknown.predictor, nullptr);
  EXPECT_EQ(unknown.failure, "");
  EXPECT_EQ(process_thread_count(), baseline);
}

TEST(Factory, OneThreadMeansNoPoolAndNoThread) {
  const std::size_t baseline = thread_baseline();
  const FactoryResult result = factory("ETTm1", 1);
  ASSERT_NE(model_of(result), nullptr);
  EXPECT_EQ(model_of(result)->pool(), nullptr);
  EXPECT_EQ(process_thread_count(), baseline);
}

TEST(Factory, TwoOrMoreThreadsStartAPoolOfExactlyThatManyUntilReleased) {
  const std::size_t baseline = thread_baseline();
  for (std::uint64_t threads : {2u, 3u, 8u, 100u}) {
    {
      const FactoryResult result = factory("ETTh2", threads);
      ASSERT_NE(model_of(result), nullptr) << result.failure;
      ASSERT_NE(model_of(result)->pool(), nullptr);
      EXPECT_EQ(model_of(result)->pool()->thread_count(), threads);
      EXPECT_EQ(process_thread_count(), baseline + threads) << "all workers run when factory returns";
    }
    EXPECT_TRUE(wait_for_thread_count(baseline, 10s)) << "workers of " << threads << " outlived their model";
  }
}

std::size_t virtual_memory_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * 4096;
}

// Runs in a child process: with the address space capped, thread stacks run
// out after a few threads. The count is capped at 65,535 first, the failure
// says so with the C library's error text, and the threads that did start
// are stopped. Each new thread's stack is made large (256 MiB) and the cap
// leaves room for three and a half of them, so a stack is always what the
// cap refuses first: whatever else is allocated on the way (a sanitizer
// runtime's per-thread state, above all) still finds over 100 MiB free.
[[noreturn]] void start_too_many_threads() {
  constexpr std::size_t STACK_BYTES = std::size_t{256} << 20;
  const std::size_t baseline = thread_baseline();
  pthread_attr_t large_stacks;
  if (pthread_attr_init(&large_stacks) != 0 || pthread_attr_setstacksize(&large_stacks, STACK_BYTES) != 0 ||
      pthread_setattr_default_np(&large_stacks) != 0) {
    std::_Exit(2);
  }
  const rlimit cap{virtual_memory_bytes() + 7 * STACK_BYTES / 2, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(3);
  const FactoryResult result = factory("ETTh1", std::numeric_limits<std::uint64_t>::max());
  std::fprintf(stderr, "failure: %s\n", result.failure.c_str());
  if (result.predictor != nullptr) std::_Exit(4);
  if (!wait_for_thread_count(baseline, 10s)) std::_Exit(5);
  std::_Exit(0);
}

TEST(FactoryDeathTest, ThreadsThatCannotStartAreReportedAndStopped) {
  EXPECT_EXIT(start_too_many_threads(), ::testing::ExitedWithCode(0),
              "failure: cannot start 65535 worker threads: Resource temporarily unavailable \\(os error 11\\)\n");
}

}  // namespace
}  // namespace zarn::dlinear::test
