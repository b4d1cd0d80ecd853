// A signal that ends the process, sent while the write's new file has a
// name (a named new file from its creation, an unnamed one from just before
// its rename): it waits until the file is renamed or removed and then ends
// the writer, so that no copy is left; sent while an unnamed new file has no
// name yet, it ends the writer at once, and nothing is left either. Each
// signal is sent at exactly such a moment, from the write's own calls
// (FileCalls), so that every run shows it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <set>
#include <string>
#include <vector>

#include "ini_text.h"
#include "write_fixture.h"

namespace {

using namespace preference_testing;

// Every signal whose default action ends the process and that comes from
// outside it (the terminal, kill, timers).
const std::vector<int> ENDING_SIGNALS = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM, SIGUSR1,
                                         SIGUSR2, SIGPIPE, SIGPROF, SIGVTALRM, SIGXCPU};

int signal_sent = 0;

// The new file's flush, with the signal sent first.
int fsync_signalled_on_the_file(int fd) {
  if (!is_folder(fd)) ::raise(signal_sent);
  return ::fsync(fd);
}
// The rename, with the signal sent first; then done, or failing.
int rename_signalled(int dir_fd, const char* from, const char* to, bool replace) {
  ::raise(signal_sent);
  return FileCalls::system().rename(dir_fd, from, to, replace);
}
int rename_signalled_then_failing(int, const char*, const char*, bool) {
  ::raise(signal_sent);
  errno = EIO;
  return -1;
}

struct Moment {
  const char* name;
  bool named_from_the_start;  // a file system without unnamed files
  int (*fsync)(int);
  int (*rename)(int, const char*, const char*, bool);
  bool stored;  // the rename is made before the signal ends the writer
};
const Moment MOMENTS[] = {
    {"named_new_file_flushed", true, fsync_signalled_on_the_file, nullptr, true},
    {"named_new_file_renamed", true, ::fsync, rename_signalled, true},
    {"named_new_file_whose_rename_fails", true, ::fsync, rename_signalled_then_failing, false},
    {"unnamed_new_file_renamed", false, ::fsync, rename_signalled, true},
    {"unnamed_new_file_whose_rename_fails", false, ::fsync, rename_signalled_then_failing, false},
    // No name yet: nothing to wait for.
    {"unnamed_new_file_flushed_before_it_has_a_name", false, fsync_signalled_on_the_file, nullptr, false},
};

// Each signal at each moment: the writer ends by that signal, the file is the
// new one when the rename was made and the old one otherwise, whole, and no
// other name is left in the folder.
TEST(PreferenceWriteSignals, EndingSignalWhileTheNewFileHasANameLeavesNoCopy) {
  const std::string old_text = settings_of_size(COPIED_SIZE);
  const std::string new_text = *updater::ini_edit(old_text, "compiler", "command", "\"new\"");
  for (const Moment& m : MOMENTS) {
    for (const int sig : ENDING_SIGNALS) {
      SCOPED_TRACE(std::string(m.name) + ", " + ::sigabbrev_np(sig));
      TempFolder dir;
      const std::string path = dir.file("prefs.ini");
      write_file(path, old_text);
      FileCalls calls = calls_with(m.fsync, m.rename);
      if (m.named_from_the_start) calls.open_unnamed = no_unnamed_files;
      const int status = run_in_child([&] {
        const rlimit no_core{0, 0};  // SIGQUIT and SIGXCPU dump one
        ::setrlimit(RLIMIT_CORE, &no_core);
        signal_sent = sig;
        updater::posix::write_file_value(path, "compiler", "command", "\"new\"", calls);
        return false;  // not reached: the signal ends the writer
      });
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
      EXPECT_TRUE(read_file(path) == (m.stored ? new_text : old_text));
      EXPECT_EQ(dir.names(), std::set<std::string>{"prefs.ini"});
    }
  }
}

}  // namespace
