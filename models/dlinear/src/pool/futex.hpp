#pragma once
// Sleeping and waking on a 32-bit atomic word, straight through the kernel's
// futex: no user-space waiter table and no hidden spinning, so the pool alone
// decides how long a thread spins before it sleeps, and how many sleepers a
// store wakes.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace zarn::pool {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex word must be a plain 32-bit integer");

// Sleeps while `word` holds `expected` (the kernel compares and sleeps as one
// step, so a store followed by a wake cannot fall between the two); may return
// early or spuriously.
inline void futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr,
            0);
}

// Wakes at most `count` of the threads sleeping on `word`.
inline void futex_wake(const std::atomic<std::uint32_t>& word, std::size_t count) noexcept {
  const int most = count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
  ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, most, nullptr, nullptr, 0);
}

inline void futex_wake_all(const std::atomic<std::uint32_t>& word) noexcept { futex_wake(word, INT_MAX); }

}  // namespace zarn::pool
