#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A FIFO peer whose program has gone must see EPIPE, not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
