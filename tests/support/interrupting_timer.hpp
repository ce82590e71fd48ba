#pragma once
// Makes blocking system calls of the calling thread fail with EINTR: a
// periodic SIGALRM whose handler is installed without SA_RESTART. Threads made
// with `start_shielded_thread` block the signal, so it always lands on the
// thread under test.

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace zarn::testing {

class InterruptingTimer {
 public:
  explicit InterruptingTimer(int period_microseconds = 5000);
  ~InterruptingTimer();
  InterruptingTimer(const InterruptingTimer&) = delete;
  InterruptingTimer& operator=(const InterruptingTimer&) = delete;

  static int deliveries();
  // Waits until at least `count` signals have arrived (false after 10 s).
  static bool wait_for_deliveries(int count);

 private:
  struct sigaction previous_ {};
};

std::thread start_shielded_thread(std::function<void()> body);

}  // namespace zarn::testing
