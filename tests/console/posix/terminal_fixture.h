// Shared by the tests that run console_driver on a pseudo-terminal.
#pragma once

#include <string>
#include <vector>

#include "pty_harness.h"

namespace console::terminal_test {

using pty_harness::PtySession;
using pty_harness::StartOptions;
using pty_harness::Stream;

// The driver's command line for these operations (console_driver.cpp).
inline std::vector<std::string> driver(std::vector<std::string> operations) {
  operations.insert(operations.begin(), CONSOLE_DRIVER);
  return operations;
}

// A UTF-8 terminal, everything else as the test's own environment.
inline StartOptions utf8() {
  StartOptions options;
  options.env = {"LC_ALL=C.UTF-8"};
  return options;
}

// Whether the driver (or the job shell) reported this line.
inline bool reported(const PtySession& term, const std::string& line) {
  return term.stderr_text().find(line + "\n") != std::string::npos;
}
// Whether anything reported holds this text.
inline bool mentions(const PtySession& term, const std::string& text) {
  return term.stderr_text().find(text) != std::string::npos;
}

inline std::string repeat(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Runs the operations to their end on a fresh terminal; the session stays
// for the checks.
struct DriverRun {
  explicit DriverRun(std::vector<std::string> operations, int columns = 80, int rows = 25,
                     StartOptions options = utf8())
      : term(columns, rows), operations_(std::move(operations)), options_(std::move(options)) {}
  // Starts, waits for the end, and tells whether it ended with status 0.
  bool to_the_end() {
    term.start(driver(operations_), options_);
    end = term.wait_exit();
    return end.exited_with(0);
  }
  PtySession term;
  pty_harness::ExitResult end;

 private:
  std::vector<std::string> operations_;
  StartOptions options_;
};

}  // namespace console::terminal_test
