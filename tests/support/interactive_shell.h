// An interactive bash with job control on a PtySession: the shell a user
// types `tarnwick ... &` or `slidedemo &` into. It reads no start-up file, its
// prompt is "$ ", and it reports a job's change of state at once (set -b), so
// that "Done" and "Stopped" show without another line typed.
//
//   pty_harness::PtySession term;
//   InteractiveShell shell(term, folder);   // bash in folder, at its prompt
//   shell.type_line("prog arg &");
//   ASSERT_TRUE(term.wait_for_text("Done"));
//   EXPECT_TRUE(shell.left_alone_by_the_background_job());
//
// What bash reads from the terminal is what a user typed there, so an answer
// that a background job's question made the terminal send shows up at the
// prompt as typed text: reads_a_clean_line() catches it.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "pty_harness.h"

namespace test_support {

class InteractiveShell {
 public:
  InteractiveShell(pty_harness::PtySession& term, const std::filesystem::path& folder) : term_(term) {
    pty_harness::StartOptions options;
    options.env = {
        "PS1=$ ",         "PS2=> ",        "INPUTRC=/dev/null", "HISTFILE=/dev/null", "TERM=xterm-256color",
        "LC_ALL=C.UTF-8", "PROMPT_COMMAND"};
    // bash writes its prompt and what it echoes to standard error.
    options.stderr_to = pty_harness::Stream::terminal;
    term_.start({"/bin/sh", "-c", "cd \"$0\" && exec bash --norc --noprofile -o notify -i", folder.string()},
                options);
    started_ = term_.wait_for_text("$ ");
    at_the_prompt_ = pty_harness::PtySession::stty_g(term_.terminal_mode());
  }

  // Whether the shell came to its first prompt.
  bool started() const { return started_; }

  // Types a command line and Enter.
  void type_line(std::string_view line) { term_.type(std::string(line) + "\r"); }

  // Types `echo` with a word of its own and tells whether the shell ran
  // exactly that line: nothing else was waiting in its input (an answer to a
  // question a background job sent the terminal, keys no program took).
  bool reads_a_clean_line() {
    const std::string word = "clean" + std::to_string(++lines_);
    type_line("echo " + word);
    // The line shows after a prompt, or alone where the shell's report of a
    // job ended the prompt's row.
    return term_.wait_until([&] {
      for (int row = 1; row < term_.rows(); ++row) {
        const std::string line = term_.row_trimmed(row);
        if ((line == "$ echo " + word || line == "echo " + word) && term_.row_trimmed(row + 1) == word)
          return true;
      }
      return false;
    });
  }

  // Waits until a program has set the terminal to its key-reading mode, which
  // reads whatever is there at once (VMIN 0), unlike the shell's own line
  // editing (VMIN 1).
  bool wait_for_key_mode() {
    return term_.wait_until([&] { return term_.terminal_mode().c_cc[VMIN] == 0; });
  }

  // What a job in the background must leave as it found it: the terminal
  // asked nothing (its answer would reach the shell as typed text), its mode
  // as the shell keeps it at its prompt, nothing typed for the shell.
  ::testing::AssertionResult left_alone_by_the_background_job() {
    if (term_.position_requests() != 0)
      return ::testing::AssertionFailure() << term_.position_requests() << " cursor position requests";
    if (const std::string now = pty_harness::PtySession::stty_g(term_.terminal_mode()); now != at_the_prompt_)
      return ::testing::AssertionFailure() << "the mode " << now << " instead of " << at_the_prompt_;
    if (!reads_a_clean_line())
      return ::testing::AssertionFailure() << "more than typed:\n" << term_.screen_text();
    return ::testing::AssertionSuccess();
  }

  // The stopped job's `fg`, and the key that ends its wait: the job sets its
  // key mode, takes the key, gives the shell its mode back, and the shell
  // reads only what is typed after.
  ::testing::AssertionResult fg_and_a_key_end_the_wait() {
    type_line("fg");
    if (!wait_for_key_mode()) return ::testing::AssertionFailure() << "no key mode after fg";
    term_.type("x");
    if (!term_.wait_until(
            [&] { return pty_harness::PtySession::stty_g(term_.terminal_mode()) == at_the_prompt_; }))
      return ::testing::AssertionFailure() << "the mode was not given back";
    if (!reads_a_clean_line())
      return ::testing::AssertionFailure() << "more than typed:\n" << term_.screen_text();
    return ::testing::AssertionSuccess();
  }

 private:
  pty_harness::PtySession& term_;
  bool started_ = false;
  std::string at_the_prompt_;  // the terminal's mode while the shell reads a line
  int lines_ = 0;
};

}  // namespace test_support
