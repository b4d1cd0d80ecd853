// The updater's run on the recording backend (tests/support/recording_backend.h),
// in this process, on real preference files: the bytes it sends, the screen
// it leaves and the looks and sleeps of its final wait, exactly, on a virtual
// clock. The same table as the end-to-end tests (e2e_cases.h), which run the
// built program.
#include "run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core.h"
#include "e2e_cases.h"
#include "preference_file.h"
#include "recording_backend.h"

namespace updater::e2e {
namespace {

using console::testing::RecordingBackend;

// A key arrives this long after the start; a run that waits looks for it
// every 50 ms until then.
constexpr long KEY_AT_MS = 1000;

// The schedule of a wait that starts at 0 and ends at a key at ended_at: a
// look, then a sleep of 50 ms and a look until the key is seen.
std::vector<std::string> wait_until(long ended_at) {
  std::vector<std::string> schedule{"look"};
  for (long at = 0; at < ended_at; at += console::POLL_STEP_MS)
    schedule.insert(schedule.end(), {"sleep 50", "look"});
  return schedule;
}

// Runs the updater with args on backend for the preference file ini_path,
// read and written at prefs_path.
void run_on(RecordingBackend& backend, const std::vector<std::string>& args, const std::string& ini_path,
            const std::string& prefs_path) {
  std::vector<std::string> argv_text{"tarnwick"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  console::Console console{backend};
  PreferenceFile prefs(prefs_path);
  run(Arguments(argv), ini_path, prefs, console);
}

class RunOnRecordingBackend : public ::testing::TestWithParam<Case> {};

// Output that is not a console: the bytes pass through as they are written.
TEST_P(RunOnRecordingBackend, BytesFileAndFinalWait) {
  const Case& c = GetParam();
  TempFolder folder;
  c.set_up(folder.path());
  const std::string ini_path = (folder.path() / INI_NAME).string();
  RecordingBackend backend;
  backend.console_output = false;
  backend.key_at(KEY_AT_MS);

  run_on(backend, c.args, ini_path, ini_path);

  EXPECT_EQ(backend.written, header(ini_path) + c.screen);
  EXPECT_EQ(read_file(folder.path() / INI_NAME), c.expected_ini());
  EXPECT_EQ(backend.schedule(), c.waits ? wait_until(KEY_AT_MS) : std::vector<std::string>{});
  EXPECT_EQ(backend.now_ms, c.waits ? KEY_AT_MS : 0);
}

// A file size limit is a limit of the whole process: the cases that need one
// run only as the built program (e2e_test.cpp, pty_test.cpp).
std::vector<Case> cases_in_process() {
  std::vector<Case> in_process;
  for (auto& c : cases())
    if (!c.size_limited) in_process.push_back(std::move(c));
  return in_process;
}

INSTANTIATE_TEST_SUITE_P(Cases, RunOnRecordingBackend, ::testing::ValuesIn(cases_in_process()), case_name);

// A console: the print area cleared, the header and the reports in its
// cells, the cursor hidden below the last line, the wait ended by the key.
TEST(RunOnRecordingBackendConsole, ScreenCursorAndWait) {
  TempFolder folder;
  std::ofstream(folder.path() / INI_NAME, std::ios::binary) << STORED;
  const std::string ini_path = (folder.path() / INI_NAME).string();
  RecordingBackend backend(80, 25);
  backend.cursor = {25, 40};  // where earlier output left it
  backend.key_at(KEY_AT_MS);

  run_on(backend, BOTH_ARGS, ini_path, ini_path);

  const std::vector<std::string> screen = rows_after_both(ini_path);
  ASSERT_LE(ini_path.size() + 20, 80u) << "the temporary folder's path wraps its line";
  for (int row = 1; row <= backend.rows(); ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const std::size_t i = static_cast<std::size_t>(row - 1);
    std::string expected = i < screen.size() ? screen[i] : "";
    expected.resize(80, ' ');
    EXPECT_EQ(backend.row(row), expected);
  }
  EXPECT_EQ(backend.cursor, (console::CellPosition{17, 1}));
  EXPECT_FALSE(backend.cursor_visible);
  EXPECT_EQ(backend.written, "");
  // Cleared once, before anything is placed; the cursor hidden before the
  // first glyph.
  ASSERT_GE(backend.log.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(backend.log.begin(), backend.log.begin() + 3),
            (std::vector<std::string>{"open", "clear 25", "hide"}));
  EXPECT_EQ(backend.schedule(), wait_until(KEY_AT_MS));
  EXPECT_EQ(read_file(folder.path() / INI_NAME), BOTH_STORED);
}

// The file the IDE reads is another copy: the header names both, and the run
// reads and writes the copy.
TEST(RunOnRecordingBackendConsole, AnotherCopyIsNamedAndWritten) {
  TempFolder folder;
  const std::string ini_path = (folder.path() / INI_NAME).string();
  const std::string copy_path = (folder.path() / "copy.ini").string();
  std::ofstream(copy_path, std::ios::binary) << STORED;
  RecordingBackend backend;
  backend.console_output = false;

  run_on(backend, {"<$fbc> -w all <$file>", "/nopause"}, ini_path, copy_path);

  EXPECT_EQ(backend.written,
            header(ini_path) + lines({".FBIde reads its settings from : '" + copy_path + "'"}) + SHOWN +
                lines({wished_compiler(R"(\"<$fbc>\" -w all \"<$file>\")") + UPDATED, NO_RUN, RESTART}));
  EXPECT_EQ(read_file(copy_path), prefs(R"("\"<$fbc>\" -w all \"<$file>\"")", STORED_RUN));
  EXPECT_EQ(read_file(ini_path), std::nullopt);
  EXPECT_EQ(backend.schedule(), std::vector<std::string>{});
}

// The console closed during the final wait ends it at the next look; closed
// before the run, it ends the wait at its first look.
TEST(RunOnRecordingBackendConsole, ClosedConsoleEndsTheWait) {
  for (const long closed_at : {0L, 230L}) {
    SCOPED_TRACE("closed at " + std::to_string(closed_at));
    TempFolder folder;
    std::ofstream(folder.path() / INI_NAME, std::ios::binary) << STORED;
    const std::string ini_path = (folder.path() / INI_NAME).string();
    RecordingBackend backend;
    backend.close_at(closed_at);

    run_on(backend, {}, ini_path, ini_path);

    EXPECT_EQ(backend.schedule(), wait_until(closed_at == 0 ? 0 : 250));
  }
}

}  // namespace
}  // namespace updater::e2e
