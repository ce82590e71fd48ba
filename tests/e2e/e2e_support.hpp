#pragma once
// Shared pieces of the end-to-end tests: which program to start, the DLinear
// window sizes and texts, and a stand-in for a performance-counter tool.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "core/shapes.hpp"
#include "expected_text.hpp"
#include "pipe.hpp"
#include "scratch.hpp"

namespace zarn::testing {

inline constexpr std::size_t INPUT_FLOATS = dlinear::INPUT;
inline constexpr std::size_t OUTPUT_FLOATS = dlinear::OUTPUT;
inline constexpr std::size_t INPUT_BYTES = INPUT_FLOATS * 4;    // 9408
inline constexpr std::size_t OUTPUT_BYTES = OUTPUT_FLOATS * 4;  // 2688

// The program of the Harness* suites: $ZARN_E2E_PROGRAM, else the stand-in model.
std::string program_under_test();
// The stand-in model, which the FakeModel* suites need.
std::string fake_program();

// A windows file of `windows` windows of sample values.
std::string make_windows(const ScratchDir& dir, std::size_t windows, const std::string& name = "w.bin");

// Splits `text` after each newline.
std::vector<std::string> lines_of(const std::string& text);

// Acts as the tool side of the control channel: reads commands line by line
// and writes answers[i] after the i-th, piece by piece with short pauses.
class ControlTool {
 public:
  struct Script {
    Script(std::vector<std::vector<std::string>> answers_ = {}, bool close_after = false)
        : answers(std::move(answers_)), close_ack_after_answers(close_after) {}
    std::vector<std::vector<std::string>> answers;
    bool close_ack_after_answers = false;
    std::function<void(const std::string& command)> on_command;
  };
  static constexpr int CHILD_CONTROL_FD = 100;
  static constexpr int CHILD_ACK_FD = 101;

  explicit ControlTool(Script script);
  ~ControlTool();

  // Hands the child its two descriptors and names them in its environment.
  void attach(Launch& launch) const;
  // Every byte the child wrote on the control descriptor, once it has exited.
  std::string finish();

 private:
  void serve();

  Script script_;
  Pipe control_;
  Pipe ack_;
  std::string received_;
  std::thread thread_;
};

}  // namespace zarn::testing
