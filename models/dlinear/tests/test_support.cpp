/*
 * Makes the inputs and expected results the model tests compare, and watches the process's
 * threads. Random tables pass through PackedTables, which derives the packed layouts once and
 * hands out pointers into them. Windows are drawn either singly from a generator the caller keeps
 * or as whole batches from a seed, with special values mixed in. Forecasts are compared by their
 * bits, because NaN payloads and the sign of zero belong to the result. The waits for threads and
 * for a pool poll under a deadline, so a stuck worker cannot hang a test.
 */
#include "test_support.hpp"

#include <dirent.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "dispatch/kernel_choice.hpp"
#include "modules/dataset_modules.hpp"
#include "reference/reference_scalar.hpp"

namespace zarn::dlinear::test {

// Expands to one array element with its trailing comma, so the dataset list can stand directly
// inside the braces of MODULES.
#define ZARN_DLINEAR_TEST_MODULE(name, module) \
  DatasetModule{Dataset::name, #name, "models/dlinear/src/" #module "/model", module::TABLES, module::forward},
const std::array<DatasetModule, DATASET_COUNT> MODULES{ZARN_DLINEAR_DATASETS(ZARN_DLINEAR_TEST_MODULE)};
#undef ZARN_DLINEAR_TEST_MODULE

namespace {

float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// A built-in table (input-step-major) as the packers read it.
WeightView built_in_view(const std::vector<float>& weight) {
  // The weight of input step s and output o lies at s * PRED_LEN + o, hence a stride of PRED_LEN
  // between steps and 1 between outputs.
  return WeightView{weight.data(), SEQ_LEN, PRED_LEN, PRED_LEN, 1};
}

}  // namespace

float special_value(std::mt19937& rng) {
  using limits = std::numeric_limits<float>;
  // The bit patterns pin down payloads and subnormals exactly: 0x807fffff, for one, is the
  // negative subnormal of largest magnitude. Adding 3.0e38 to FLT_MAX overflows although both are
  // finite.
  static const float SPECIALS[] = {
      limits::quiet_NaN(),
      -limits::quiet_NaN(),
      from_bits(0x7fc12345u),
      from_bits(0xffd00001u),
      limits::signaling_NaN(),
      limits::infinity(),
      -limits::infinity(),
      0.0f,
      -0.0f,
      limits::denorm_min(),
      -limits::denorm_min(),
      from_bits(0x00400000u),
      from_bits(0x807fffffu),
      limits::min(),
      limits::max(),
      -limits::max(),
      3.0e38f,
      -2.5e38f,
      1.0e30f,
      -7.0e-39f,
  };
  return SPECIALS[std::uniform_int_distribution<std::size_t>(0, std::size(SPECIALS) - 1)(rng)];
}

OwnedTables random_tables(std::uint32_t seed, TableValues values) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> weight(0.0f, 0.05f);
  std::uniform_real_distribution<float> uniform(-0.2f, 0.2f);
  // Three of the 500 equally likely values select a special case, so each case turns up about once
  // in 500 elements, in biases as well as weights.
  std::uniform_int_distribution<int> rare(0, 499);
  OwnedTables t;
  // All four tables draw from one generator in this order; reordering them changes the tables
  // every seed gives.
  for (auto* table : {&t.seasonal_bias, &t.seasonal_weight, &t.trend_bias, &t.trend_weight}) {
    for (float& v : *table) {
      if (values == TableValues::Normal) {
        v = weight(rng);
        continue;
      }
      switch (rare(rng)) {
        case 0:
          v = -0.0f;
          break;
        case 1:
          // Below the smallest normal float, about 1.18e-38, so it is stored as a subnormal.
          v = 1.0e-40f;
          break;
        case 2:
          v = 3.0e4f;
          break;
        default:
          v = uniform(rng);
      }
    }
  }
  return t;
}

// Keeps a reference to the tables, which must therefore outlive this object; a temporary argument
// would leave it dangling. The packed copies are made here only, so later changes to the weights
// would not reach them.
PackedTables::PackedTables(const OwnedTables& tables)
    : plain(tables),
      seasonal_panels(WEIGHT_LEN),
      seasonal_columns_4(WEIGHT_LEN),
      seasonal_columns_8(WEIGHT_LEN),
      seasonal_columns_16(WEIGHT_LEN),
      trend_panels(WEIGHT_LEN),
      trend_columns_4(WEIGHT_LEN),
      trend_columns_8(WEIGHT_LEN),
      trend_columns_16(WEIGHT_LEN) {
  pack_panels(built_in_view(tables.seasonal_weight), seasonal_panels.data());
  pack_panels(built_in_view(tables.trend_weight), trend_panels.data());
  pack_columns(built_in_view(tables.seasonal_weight), 4, seasonal_columns_4.data());
  pack_columns(built_in_view(tables.seasonal_weight), 8, seasonal_columns_8.data());
  pack_columns(built_in_view(tables.seasonal_weight), 16, seasonal_columns_16.data());
  pack_columns(built_in_view(tables.trend_weight), 4, trend_columns_4.data());
  pack_columns(built_in_view(tables.trend_weight), 8, trend_columns_8.data());
  pack_columns(built_in_view(tables.trend_weight), 16, trend_columns_16.data());
}

// The pointers lead into this object's vectors and into the caller's tables, so both must outlive
// the view.
BatchTables PackedTables::view() const {
  return {{plain.seasonal_bias.data(), plain.seasonal_weight.data(), seasonal_panels.data(), seasonal_columns_4.data(),
           seasonal_columns_8.data(), seasonal_columns_16.data()},
          {plain.trend_bias.data(), plain.trend_weight.data(), trend_panels.data(), trend_columns_4.data(),
           trend_columns_8.data(), trend_columns_16.data()}};
}

std::vector<float> random_window(std::mt19937& rng, WindowKind kind) {
  std::vector<float> x(INPUT);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> percent(0, 99);
  for (float& v : x) {
    switch (kind) {
      case WindowKind::Standardised:
        v = normal(rng);
        break;
      case WindowKind::Sprinkled:
        v = percent(rng) == 0 ? special_value(rng) : normal(rng);
        break;
      case WindowKind::RandomBits:
        // mt19937 yields 32 uniform bits. An exponent of all ones has a chance of 1 in 256, so
        // about one value in 256 is a NaN or an infinity.
        v = from_bits(static_cast<std::uint32_t>(rng()));
        break;
      case WindowKind::Huge:
        v = unit(rng) * std::numeric_limits<float>::max();
        break;
      case WindowKind::Tiny:
        // A draw of magnitude below about 0.118 lands under the smallest normal float, so roughly
        // one value in eight is subnormal.
        v = unit(rng) * 1.0e-37f;
        break;
    }
  }
  return x;
}

std::vector<float> random_batch(std::uint32_t seed, std::size_t windows) {
  std::mt19937 rng(seed);
  std::vector<float> x;
  x.reserve(windows * INPUT);
  for (std::size_t i = 0; i < windows; ++i) {
    // Windows 3, 7, 11 and so on carry specials; a batch of fewer than four has none from this
    // source.
    std::vector<float> w = random_window(rng, i % 4 == 3 ? WindowKind::Sprinkled : WindowKind::Standardised);
    x.insert(x.end(), w.begin(), w.end());
  }
  return x;
}

// One window of one of several flavours, so that most channels stay finite
// (a NaN anywhere in a channel turns all of its forecasts into NaN).
std::vector<float> flavoured_batch(std::uint32_t seed, std::size_t n) {
  std::mt19937 rng(seed);
  std::vector<float> x(n * INPUT);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_int_distribution<int> flavour(0, 5);
  std::uniform_int_distribution<std::size_t> channel(0, CHANNELS - 1), step(0, SEQ_LEN - 1);
  for (std::size_t w = 0; w < n; ++w) {
    float* win = x.data() + w * INPUT;
    // The whole window is filled first, so the flavours below overwrite only the elements they
    // concern.
    for (std::size_t i = 0; i < INPUT; ++i) win[i] = normal(rng);
    switch (flavour(rng)) {
      case 0:  // plain data
        break;
      case 1:  // a few specials anywhere
        // Positions are drawn independently and may coincide, so up to four elements change.
        for (int k = 0; k < 4; ++k) win[step(rng) * CHANNELS + channel(rng)] = special_value(rng);
        break;
      case 2: {  // one channel of signed zeros
        const std::size_t c = channel(rng);
        for (std::size_t t = 0; t < SEQ_LEN; ++t) win[t * CHANNELS + c] = (t % 3 == 0) ? 0.0f : -0.0f;
        break;
      }
      case 3: {  // one channel of subnormals
        const std::size_t c = channel(rng);
        for (std::size_t t = 0; t < SEQ_LEN; ++t) win[t * CHANNELS + c] = normal(rng) * 1.0e-39f;
        break;
      }
      case 4: {  // one channel of huge values: sums overflow, inf - inf appears
        const std::size_t c = channel(rng);
        // FLT_MAX is about 3.4e38, so a draw beyond 1.7 in magnitude is already infinite before
        // any sum is taken.
        for (std::size_t t = 0; t < SEQ_LEN; ++t) win[t * CHANNELS + c] = normal(rng) * 2.0e38f;
        break;
      }
      case 5:  // specials at both edges, where the padding repeats them
        // The first step's elements are at 0 to CHANNELS - 1. The two edges draw their channels
        // separately, so one or two channels are hit.
        win[channel(rng)] = special_value(rng);
        win[(SEQ_LEN - 1) * CHANNELS + channel(rng)] = special_value(rng);
        break;
    }
  }
  return x;
}

// Only the window's pointer is passed on and its length is not checked: the caller must supply
// INPUT floats.
std::vector<float> reference_forecast(const Tables& tables, std::span<const float> window) {
  std::vector<float> out(OUTPUT);
  forward_reference_scalar(tables, window.data(), out.data());
  return out;
}

// Comparing integers makes equal NaNs match and +0 differ from -0, the opposite of float
// comparison on both counts.
std::string bit_difference(std::span<const float> expected, std::span<const float> actual) {
  if (expected.size() != actual.size()) {
    return "sizes differ: " + std::to_string(expected.size()) + " vs " + std::to_string(actual.size());
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto e = std::bit_cast<std::uint32_t>(expected[i]);
    const auto a = std::bit_cast<std::uint32_t>(actual[i]);
    if (e != a) {
      char text[160];
      // %a prints a finite value exactly, and the hexadecimal bits tell apart NaNs whose payloads
      // differ.
      std::snprintf(text, sizeof text, "element %zu: expected %a (0x%08x), got %a (0x%08x)", i,
                    static_cast<double>(expected[i]), e, static_cast<double>(actual[i]), a);
      return text;
    }
  }
  return {};
}

std::vector<std::string_view> kernel_names() {
  std::vector<std::string_view> names;
  for (const BatchKernel* kernel : batch_kernels()) names.push_back(kernel->name);
  return names;
}

std::size_t process_thread_count() {
  DIR* dir = opendir("/proc/self/task");
  // A running process has at least one thread, so 0 can only mean that the listing failed.
  if (dir == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    // Skips the "." and ".." entries; the others are named by thread id.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

std::size_t thread_baseline() {
  std::thread([] {}).join();
  // A thread already joined (the one above, or a worker of a pool that an
  // earlier test in this process released) stays listed until the kernel has
  // reaped it: the baseline is the count once it holds still.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t count = process_thread_count();
  // Five equal readings in a row, 2 ms apart, count as settled, and any change starts the run
  // again. At the deadline the latest count is returned without a sign that it had not settled.
  for (int unchanged = 0; unchanged < 5 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::size_t now = process_thread_count();
    unchanged = now == count ? unchanged + 1 : 0;
    count = now;
  }
  return count;
}

bool wait_for_thread_count(std::size_t expected, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Tests for inequality, so it serves both for threads starting and for threads exiting. The
  // count is read before the deadline, so even a zero timeout checks once.
  while (process_thread_count() != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool wait_until_asleep(const WorkerPool& pool, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const WorkerPool::Probe probe = pool.probe();
    // The taker is counted apart from the helpers, hence thread_count() - 1: a pool of 4 needs 3
    // helpers asleep, a pool of 1 none.
    if (probe.taker_asleep && probe.helpers_asleep == pool.thread_count() - 1) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace zarn::dlinear::test
