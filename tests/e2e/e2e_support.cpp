/*
 * Picks the program to start, writes sample windows files, splits captured text into lines and
 * plays the tool at the other end of the control channel. A ControlTool starts its thread on
 * construction; a test then calls attach() on a launch, runs the child and calls finish(). The
 * thread alone writes received_, which needs no lock because it is read after the join.
 */
#include "e2e_support.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>

namespace zarn::testing {

std::string program_under_test() {
  const char* chosen = std::getenv("ZARN_E2E_PROGRAM");
  return chosen != nullptr && *chosen != '\0' ? chosen : ZARN_FAKE_MODEL_PATH;
}

std::string fake_program() { return ZARN_FAKE_MODEL_PATH; }

std::string make_windows(const ScratchDir& dir, std::size_t windows, const std::string& name) {
  return dir.write(name, bytes_of(sample_windows(windows, INPUT_FLOATS)));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Each piece keeps its newline and a last line without one is kept too: "a\nb" gives "a\n" and
    // "b", and empty text gives no lines.
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

ControlTool::ControlTool(Script script) : script_(std::move(script)) {
  thread_ = std::thread([this] { serve(); });
}

ControlTool::~ControlTool() {
  // Destroying a joinable std::thread ends the process, so a test that returns early still needs
  // the join. After finish() there is nothing left to do.
  if (thread_.joinable()) finish();
}

void ControlTool::attach(Launch& launch) const {
  launch.pass_fds.emplace_back(control_.write_end(), CHILD_CONTROL_FD);
  launch.pass_fds.emplace_back(ack_.read_end(), CHILD_ACK_FD);
  launch.env.emplace_back("ZARN_PERF_CTL_FD", std::to_string(CHILD_CONTROL_FD));
  launch.env.emplace_back("ZARN_PERF_ACK_FD", std::to_string(CHILD_ACK_FD));
}

std::string ControlTool::finish() {
  // The child has exited: with our own write end gone the reader sees the end.
  control_.close_write_end();
  thread_.join();
  return received_;
}

// Runs until the last write end of the control pipe is closed. Commands beyond the script are
// recorded but get no answer.
void ControlTool::serve() {
  if (script_.answers.empty() && script_.close_ack_after_answers) ack_.close_write_end();
  std::size_t commands = 0;
  std::string line;
  char byte;
  while (::read(control_.read_end(), &byte, 1) == 1) {
    received_ += byte;
    line += byte;
    if (byte != '\n') continue;
    // Called before the answer is written, so the child is still waiting for its acknowledgement
    // meanwhile.
    if (script_.on_command) script_.on_command(line);
    line.clear();
    if (commands < script_.answers.size()) {
      for (const auto& piece : script_.answers[commands]) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ack_.write_text(piece);
      }
      if (commands + 1 == script_.answers.size() && script_.close_ack_after_answers) {
        ack_.close_write_end();
      }
    }
    ++commands;
  }
}

}  // namespace zarn::testing
