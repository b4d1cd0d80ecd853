// The updater's terminal closed under it (tests/support/pty_harness.h): while
// it is still at its work, before any look for keys, and during its final
// wait; as a real hang-up (the line closed for good) or as SIGHUP alone (the
// terminal kept, so that its mode can be checked); with SIGHUP as the kernel
// leaves it or ignored by the parent (nohup). In every case the run is not
// cut short: the file is written, the run ends at its final wait, status 0.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e_cases.h"
#include "pty_harness.h"
#include "pty_run.h"

namespace updater::e2e {
namespace {

using pty_harness::PtySession;
using pty_harness::StartOptions;
using namespace std::chrono_literals;

TEST(HangUp, TheRunGoesOnToItsEndAndStatusZero) {
  for (const bool in_the_wait : {false, true}) {
    for (const bool real : {true, false}) {
      for (const bool ignored : {false, true}) {
        SCOPED_TRACE(std::string(in_the_wait ? "in the final wait" : "at its work, before any look") +
                     (real ? ", real hang-up" : ", SIGHUP") + (ignored ? ", ignored by the parent" : ""));
        TempFolder folder;
        std::ofstream(folder.path() / INI_NAME, std::ios::binary) << STORED;
        PtySession term(80, 25);
        StartOptions options{.env = {"LC_ALL=C.UTF-8"}};
        // A terminal on a slow link: the run is still waiting for where the
        // cursor is, at its first screen operation, when the line goes.
        if (!in_the_wait) options.answer_delay = 5000ms;
        term.start(command_line(TARNWICK_E2E, folder.path(), BOTH_ARGS, std::nullopt,
                                ignored ? "trap '' HUP; " : ""),
                   options);
        if (in_the_wait) {
          ASSERT_TRUE(term.wait_for_text(RESTART)) << term.screen_text();
        } else {
          ASSERT_TRUE(term.wait_until([&] { return term.position_requests() > 0; }));
        }
        if (real) {
          term.hang_up();
        } else {
          term.send_signal(SIGHUP);
        }
        const auto end = term.wait_exit();
        EXPECT_TRUE(end.exited_with(0)) << end.describe() << "\n" << term.stderr_text();
        EXPECT_EQ(read_file(folder.path() / INI_NAME), BOTH_STORED);
        if (!real) {
          EXPECT_TRUE(term.wait_for_text(RESTART)) << term.screen_text();  // written to its end
          EXPECT_EQ(PtySession::stty_g(term.terminal_mode()), PtySession::stty_g(term.mode_at_start()));
        }
      }
    }
  }
}

}  // namespace
}  // namespace updater::e2e
