// Where threads run: the affinity mask at any machine size, CPU lists in
// taskset's syntax, and a model pinned by its CPU list.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/cpu_pinning.hpp"
#include "model/dlinear_model.hpp"
#include "model/registry.hpp"
#include "pool/cpu_affinity.hpp"
#include "pool/cpu_list.hpp"
#include "test_support.hpp"

namespace zarn::dlinear::test {
using namespace pool;  // the placement pieces the tests drive through their seams
namespace {

// Plays a machine through the affinity query, restoring the real one after.
class PlayedMachine {
 public:
  // The seam is a single variable, and the destructor writes sched_getaffinity into it rather than
  // the query it replaced. Two of these must therefore not overlap: the end of the inner one would
  // already bring the real machine back for the outer one.
  explicit PlayedMachine(AffinityQuery query) { affinity_query = query; }
  ~PlayedMachine() { affinity_query = sched_getaffinity; }
};

// 4,096 CPUs, of which the process may use 0, 1023, 1024 and 4095; like the
// kernel, the query refuses a set with room for fewer CPUs than the machine has.
int big_machine(pid_t, std::size_t bytes, cpu_set_t* set) {
  // A plain cpu_set_t, 128 bytes for 1,024 CPUs, is refused here; 512 bytes is the smallest set
  // that passes.
  if (bytes * 8 < 4096) {
    errno = EINVAL;
    return -1;
  }
  // The caller's buffer may hold anything, so it is cleared before the four bits are set.
  CPU_ZERO_S(bytes, set);
  for (const std::size_t cpu : {0, 1023, 1024, 4095}) CPU_SET_S(cpu, bytes, set);
  return 0;
}
// Fails for a reason that has nothing to do with the size of the set, so no larger set would help.
int refusing_machine(pid_t, std::size_t, cpu_set_t*) {
  errno = EPERM;
  return -1;
}
// Gives the answer for a set that is too small at every size. A reader that grows its set on
// EINVAL has to give up at some point, or the test using this would not end.
int never_large_enough(pid_t, std::size_t, cpu_set_t*) {
  errno = EINVAL;
  return -1;
}

TEST(CpuAffinity, TheMaskOfAMachineBeyond1024CpusIsReadWhole) {
  const PlayedMachine machine(big_machine);
  const std::optional<CpuSet> mask = affinity_mask();
  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(format_cpu_list(*mask), "0,1023-1024,4095");
  EXPECT_EQ(usable_cpus(), 4u);
  // The list names 4095 first and the result keeps it first: pinning follows the order of the
  // list, not that of the mask.
  const Pinning pinned = pinning_of("4095,1023-1024");
  EXPECT_EQ(pinned.refusal, "");
  EXPECT_EQ(pinned.cpus, (std::vector<std::size_t>{4095, 1023, 1024}));
  // The range holds two usable CPUs, 1023 and 1024, but its first number is not usable, and one
  // such CPU refuses the whole list.
  EXPECT_EQ(pinning_of("1000-1024").refusal,
            "ZARN_CPUS=1000-1024: CPU 1000 is outside this process's affinity mask (0,1023-1024,4095)");
}

// Without a list, only a pool that takes every CPU of the mask is placed, one
// thread per CPU in the mask's order; a mask that cannot be read places nothing.
TEST(CpuAffinity, APoolOfEveryUsableCpuIsPlacedOnThemByDefault) {
  {
    const PlayedMachine machine(big_machine);
    const std::vector<std::size_t> all{0, 1023, 1024, 4095};
    // With 5 or 1,000 threads the answer is still the four CPUs, once each; the list is not
    // repeated to match the thread count.
    for (const std::uint64_t threads : {4u, 5u, 1000u}) EXPECT_EQ(default_cpus(threads), all) << threads;
    for (const std::uint64_t threads : {1u, 2u, 3u}) EXPECT_TRUE(default_cpus(threads).empty()) << threads;
  }
  // The block above has ended by now, so its machine is gone before this one is put in place.
  const PlayedMachine machine(refusing_machine);
  EXPECT_TRUE(default_cpus(1000).empty());
}

TEST(CpuAffinity, AMaskTheKernelWillNotTellCountsOneCoreAndRefusesPinning) {
  for (const AffinityQuery query : {refusing_machine, never_large_enough}) {
    const PlayedMachine machine(query);
    EXPECT_FALSE(affinity_mask().has_value());
    // The count falls back to 1 rather than 0, so a thread count taken from it still leaves one
    // thread to work.
    EXPECT_EQ(usable_cpus(), 1u);
    EXPECT_EQ(pinning_of("0").refusal, "ZARN_CPUS=0: this process's affinity mask cannot be read");
    EXPECT_EQ(pinning_of("").refusal, "") << "an empty list pins nothing and asks nothing";
  }
}

// Ranges include both ends and stand in the order written; nullopt means the text is refused as a
// whole, even where a part of it would parse.
struct ListCase {
  std::string text;
  std::optional<std::vector<CpuRange>> ranges;
};

TEST(CpuList, ParsesNumbersAndRangesAndRefusesEverythingElse) {
  // The largest value a CPU number can take, 18446744073709551615 where size_t has 64 bits. One
  // more must be refused, not wrapped round to 0.
  constexpr std::size_t MAX = SIZE_MAX;
  const ListCase cases[] = {
      {"0", {{{0, 0}}}},
      {"0-7,16", {{{0, 7}, {16, 16}}}},
      {"3-3", {{{3, 3}}}},
      {"007,010-011", {{{7, 7}, {10, 11}}}},
      {"5,1,5", {{{5, 5}, {1, 1}, {5, 5}}}},
      {"18446744073709551615", {{{MAX, MAX}}}},
      {"0-18446744073709551615", {{{0, MAX}}}},
      {"", std::nullopt},
      {",", std::nullopt},
      {"1,", std::nullopt},
      {",1", std::nullopt},
      {"1,,2", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1-", std::nullopt},
      {"-", std::nullopt},
      {"3-1", std::nullopt},
      {"1-2-3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1, 2", std::nullopt},
      {"1\n", std::nullopt},
      {"0x1", std::nullopt},
      {"1.0", std::nullopt},
      {"0-7:2", std::nullopt},
      {"1;2", std::nullopt},
      {"a", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"0-18446744073709551616", std::nullopt},
      {"\xef\xbc\x91", std::nullopt},  // a full-width digit one
      {std::string("1\0", 2), std::nullopt},
  };
  // Ranges come back neither sorted nor merged: "5,1,5" gives three of them, the duplicate
  // included.
  for (const ListCase& c : cases) EXPECT_EQ(parse_cpu_list(c.text), c.ranges) << '"' << c.text << '"';
}

TEST(CpuList, ListedCpusKeepTheirOrderAndStopAtTheFirstOutsideTheMask) {
  CpuSet mask(16);
  for (const std::size_t cpu : {0, 1, 2, 3, 8}) mask.add(cpu);
  EXPECT_EQ(format_cpu_list(mask), "0-3,8");
  const struct {
    std::string list;
    std::vector<std::size_t> cpus;
    // The first listed CPU that the mask lacks, or nullopt when all are in it. When it is set,
    // cpus is empty even if earlier entries were usable: "8,0-5" passes 8 and 0 to 3, stops at 4
    // and returns none of them.
    std::optional<std::size_t> outside;
  } cases[] = {
      {"0-3,8", {0, 1, 2, 3, 8}, std::nullopt},
      {"2,0,2", {2, 0, 2}, std::nullopt},
      {"4", {}, 4},
      {"8,0-5", {}, 4},
      // Far beyond the mask: stops at its first CPU past it.
      {"8-18446744073709551615", {}, 9},
      {"18446744073709551615", {}, SIZE_MAX},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so each list in the table must be well formed.
    const ListedCpus listed = cpus_within(*parse_cpu_list(c.list), mask);
    EXPECT_EQ(listed.cpus, c.cpus) << c.list;
    EXPECT_EQ(listed.outside, c.outside) << c.list;
  }
}

// The calling thread's mask, and a guard that gives it back.
std::set<std::size_t> thread_cpus() {
  const std::optional<CpuSet> mask = affinity_mask();
  std::set<std::size_t> cpus;
  // An unreadable mask ends the loop before its capacity is asked for and gives an empty set,
  // which callers can tell from a real mask.
  for (std::size_t cpu = 0; mask && cpu < mask->capacity(); ++cpu) {
    if (mask->has(cpu)) cpus.insert(cpu);
  }
  return cpus;
}
class KeptAffinity {
 public:
  // Needs a readable mask, since the optional is dereferenced unchecked; the test below first
  // asserts that its own is not empty.
  KeptAffinity() : mask_(*affinity_mask()) {}
  // Process id 0 means the calling thread, so the guard has to end on the thread that created it.
  ~KeptAffinity() { sched_setaffinity(0, mask_.bytes(), mask_.get()); }

 private:
  CpuSet mask_;
};

// The caller on the list's first CPU and worker i on its (i + 2)th, cycling;
// forecasts as without pinning.
TEST(FactoryPinning, TheCallerAndEveryWorkerRunOnTheirListedCpus) {
  const std::set<std::size_t> allowed = thread_cpus();
  ASSERT_FALSE(allowed.empty());
  // The lowest and highest allowed CPU. On a machine with one usable CPU they are equal and the
  // list names it twice, which is valid, but the checks then cannot tell the caller's place from a
  // worker's.
  const std::size_t a = *allowed.begin(), b = *allowed.rbegin();
  const std::string list = std::to_string(a) + "," + std::to_string(b);
  const std::vector<float> x = random_batch(11, 40);
  std::vector<float> unpinned(40 * OUTPUT), pinned(40 * OUTPUT);
  for (const std::uint64_t threads : {1u, 5u}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads on " << list);
    // Declared inside the loop so that the caller's mask is restored after each round. Otherwise
    // the second round's unpinned model would be built by a caller still pinned to one CPU, and
    // its threads would inherit that mask.
    const KeptAffinity kept;
    build_model("ETTh2", threads, "").predictor->predict(x, unpinned);
    FactoryResult built = build_model("ETTh2", threads, "", list);
    ASSERT_NE(built.predictor, nullptr) << built.failure;
    // Building the model is what pins the caller, before any forecast and also with one thread,
    // where there is no pool.
    EXPECT_EQ(thread_cpus(), std::set<std::size_t>{a});
    built.predictor->predict(x, pinned);
    EXPECT_EQ(bit_difference(unpinned, pinned), "");
    if (const WorkerPool* pool = dynamic_cast<const DLinearModel&>(*built.predictor).pool()) {
      std::set<std::size_t> taker_cpus;
      pool->run_inside([&] { taker_cpus = thread_cpus(); });
      EXPECT_EQ(taker_cpus, std::set<std::size_t>{b}) << "worker 0 takes the list's second CPU";
      std::mutex mutex;
      std::set<std::set<std::size_t>> range_cpus;
      // The lambda runs on several threads at once: each reads its own mask outside the lock, and
      // the mutex guards just the shared set.
      pool->for_each_range(4000, 1, [&](std::size_t, std::size_t) {
        std::set<std::size_t> cpus = thread_cpus();
        const std::lock_guard<std::mutex> lock(mutex);
        range_cpus.insert(std::move(cpus));
      });
      // With five workers the two CPUs alternate as b, a, b, a, b. Each range must have seen
      // exactly one of them; seeing both is not required, as the split of ranges among threads may
      // vary.
      for (const std::set<std::size_t>& cpus : range_cpus) {
        EXPECT_TRUE(cpus == std::set<std::size_t>{a} || cpus == std::set<std::size_t>{b});
      }
    }
  }
}

TEST(FactoryPinning, AListThatCannotBeUsedStartsNoThreadAndLeavesTheCallerAlone) {
  const std::size_t baseline = thread_baseline();
  const std::set<std::size_t> before = thread_cpus();
  const FactoryResult malformed = build_model("ETTh1", 4, "", "0,");
  EXPECT_EQ(malformed.predictor, nullptr);
  EXPECT_EQ(malformed.failure, "ZARN_CPUS=0,: not a CPU list (expected CPU numbers and ranges such as 0-7,16)");
  // One above the highest allowed CPU is outside the mask on whatever machine runs the test.
  const std::string beyond = std::to_string(*before.rbegin() + 1);
  const FactoryResult outside = build_model("ETTh1", 4, "", beyond);
  EXPECT_EQ(outside.predictor, nullptr);
  // Only the start is compared, because the mask printed after it differs between machines.
  EXPECT_TRUE(outside.failure.starts_with("ZARN_CPUS=" + beyond + ": CPU " + beyond + " is outside"))
      << outside.failure;
  EXPECT_EQ(process_thread_count(), baseline);
  EXPECT_EQ(thread_cpus(), before);
}

}  // namespace
}  // namespace zarn::dlinear::test
