// The Windows build of the updater end to end under Wine, on the cases of the
// Linux end-to-end tests (tests/updater/e2e_cases.h): a test copy of
// tarnwick.exe whose preference file is ".\prefs_win32.ini" (the profile
// functions look for a name without a folder in the Windows folder, so the
// working folder is named), run in a fresh temporary folder per case with its
// output redirected. The whole output and the file after the run must be the
// same bytes as on Linux, apart from the path in the header and what the
// table below names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string_view>

#include "e2e_cases.h"
#include "wine_run.h"

namespace updater::e2e {
namespace {

const std::string WINDOWS_FBIDEINI = ".\\prefs_win32.ini";

// A case as the Windows build under Wine runs it.
struct WindowsCase {
  Case c;
  std::string output;              // the whole output
  std::optional<std::string> ini;  // the file after the run
  // Whether another program holds the file open during the run, sharing it
  // for reading only: the reads work, the writes fail.
  bool file_held = false;
};

// Wine's WritePrivateProfileStringA rewrites the whole file and leaves out its
// blank lines.
std::string without_blank_lines(std::string_view file) {
  std::string out;
  while (!file.empty()) {
    const auto end = file.find('\n');
    const auto line = file.substr(0, end == std::string_view::npos ? file.size() : end + 1);
    if (line != "\r\n" && line != "\n") out += line;
    file.remove_prefix(line.size());
  }
  return out;
}

// text with each UTF-8 character of U+0080 to U+00FF as the one byte of code
// page 1252 (ISO-8859-1 there): the Windows build prints what it is given, and
// what it reads, in the ANSI code page.
std::string in_code_page_1252(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if ((c == 0xC2 || c == 0xC3) && next >= 0x80 && next <= 0xBF) {
      out += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

WindowsCase windows_case(const Case& c) {
  WindowsCase w{c, c.expected_output(), c.expected_ini()};
  if (c.windows_args) {
    w.c.args = *c.windows_args;
    w.output = in_code_page_1252(w.output);
  }
  const std::string linux_line = ".FBIde ini file : '" + INI_NAME + "'";
  w.output.replace(w.output.find(linux_line), linux_line.size(),
                   ".FBIde ini file : '" + WINDOWS_FBIDEINI + "'");
  if (c.ini_after) w.ini = without_blank_lines(*c.ini_after);
  // A file size limit does not make Wine's profile write fail: it reports
  // success and leaves the file cut short. The failures are brought about
  // otherwise.
  if (c.size_limited) {
    w.c.size_limited = false;
    if (c.name == "Error40RunCommandWriteFails") {
      // Only the second write fails: for a line break in the run command,
      // which the write refuses before the call.
      w.c.args[1] = "<$file> <$param>\n-debug";
      const std::string shown = wished_run(R"(\"<$file>\" <$param> -debug)");
      w.output.replace(w.output.find(shown), shown.size(), wished_run("\\\"<$file>\\\" <$param>\n-debug"));
    } else {
      w.file_held = true;
    }
  }
  return w;
}

class WindowsEndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(WindowsEndToEnd, OutputAndPreferenceFile) {
  if (GetParam().linux_only) GTEST_SKIP() << GetParam().linux_only;
  // Wine converts the arguments from the locale's encoding: UTF-8.
  ::setenv("LC_ALL", "C.UTF-8", 1);
  const WindowsCase w = windows_case(GetParam());
  TempFolder folder;
  w.c.set_up(folder.path());
  const auto files_before = file_names(folder.path());

  std::optional<windows_tests::WineProcess> holder;
  if (w.file_held) {
    holder.emplace(TARNWICK_HOLD_FILE_EXE, std::vector<std::string>{INI_NAME}, folder.path());
    ASSERT_TRUE(holder->wait_for_line("held")) << holder->finish().err;
  }
  windows_tests::RunOptions options;
  options.folder = folder.path();
  const auto outcome = windows_tests::run_under_wine(TARNWICK_E2E_EXE, w.c.args, options);
  if (holder) {
    EXPECT_TRUE(holder->finish().exited_with(0));
  }

  EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
  EXPECT_EQ(outcome.out, w.output);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(read_file(folder.path() / INI_NAME), w.ini);
  EXPECT_EQ(file_names(folder.path()), files_before) << "files left behind or lost";
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsEndToEnd, ::testing::ValuesIn(cases()), case_name);

// The start-up code expands wildcards in tarnwick's arguments: args_echo is
// linked with the same setting and shows what a program is given.
TEST(WindowsArguments, WildcardsAreExpandedQuotesRemoved) {
  TempFolder folder;
  for (const char* name : {"b.bas", "a.bas", "c.txt"}) std::ofstream(folder.path() / name).flush();
  windows_tests::RunOptions options;
  options.folder = folder.path();
  const auto outcome = windows_tests::run_under_wine(
      TARNWICK_ARGS_ECHO_EXE, {"*.bas", "x?.txt", "<$fbc> <$file>", "c.*", "say \"hi\"", ""}, options);
  ASSERT_TRUE(outcome.exited_with(0)) << outcome.describe() << "\n" << outcome.err;
  EXPECT_EQ(outcome.out, lines({"a.bas", "b.bas", "x?.txt", "<$fbc> <$file>", "c.txt", "say \"hi\"", ""}));
}

}  // namespace
}  // namespace updater::e2e
