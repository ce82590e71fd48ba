/*
 * Arms a repeating real-time timer whose signal handler only counts deliveries, and puts the
 * earlier signal action back on destruction. The counter, the timer and the SIGALRM action belong
 * to the whole process, so only one InterruptingTimer may live at a time.
 */
#include "interrupting_timer.hpp"

#include <sys/time.h>

#include <chrono>
#include <stdexcept>

namespace zarn::testing {
namespace {

std::atomic<int> delivered{0};

void count_delivery(int) { delivered.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

InterruptingTimer::InterruptingTimer(int period_microseconds) {
  delivered.store(0);
  struct sigaction action {};
  action.sa_handler = count_delivery;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: interrupted calls return EINTR
  if (::sigaction(SIGALRM, &action, &previous_) != 0) throw std::runtime_error("sigaction");
  itimerval timer{{0, period_microseconds}, {0, period_microseconds}};
  if (::setitimer(ITIMER_REAL, &timer, nullptr) != 0) throw std::runtime_error("setitimer");
}

// The timer is disarmed first: a tick arriving after the default action is back would terminate
// the process.
InterruptingTimer::~InterruptingTimer() {
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous_, nullptr);
}

int InterruptingTimer::deliveries() { return delivered.load(); }

bool InterruptingTimer::wait_for_deliveries(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (delivered.load() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The signal is blocked before the thread exists, so there is no moment at which the new thread
// could take it; the caller's own mask is then restored.
std::thread start_shielded_thread(std::function<void()> body) {
  sigset_t alarm, previous;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ::pthread_sigmask(SIG_BLOCK, &alarm, &previous);
  std::thread thread(std::move(body));  // inherits the blocked mask
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

}  // namespace zarn::testing
