// SPDX-License-Identifier: MIT
//
// What FBIde reads back after a run, the judge of both builds: the shared
// end-to-end cases (tests/updater/e2e_cases.h) and a generated corpus run on
// the Linux build and on the Windows build under Wine, and the file read
// before and after each run by ide_read, which reads it with wxWidgets'
// wxFileConfig as the IDE does.
//
// Every run either stores nothing, leaving the file's bytes as they were, or
// leaves a file from which the IDE reads each command stored as the user
// meant it, and every other entry as it read it before the run. The user's
// meaning is the argument under the usage line's convention: \\ stands for a
// backslash, \" for a double quote, and any other backslash or double quote
// for itself; its characters are UTF-8 for the Linux build and code page 1252
// for the Windows build (the arguments a Windows user types); each
// placeholder between double quotes, as the IDE expands them ("<$fbc>" -w all
// "<$file>"). A command whose bytes are no text in its build's encoding has
// no meaning, and is not stored. Where the stored form makes the IDE read
// something else on purpose, the table of notes below says what it reads and
// why.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <random>
#include <set>
#include <stdexcept>

#include "child_process.h"
#include "e2e_cases.h"
#include "printed.h"
#include "utf8.h"
#ifdef TARNWICK_E2E_EXE
#include "wine_run.h"
#endif

namespace updater::e2e {
namespace {

using ide_reader::printed;

using Entries = std::map<std::string, std::string>;  // "/compiler/command" -> value as the IDE reads it

// The file at path as ide_read prints it: one "name=value" per line, values
// with ide_read's escapes, which are compared as they stand.
Entries ide_reads(const std::filesystem::path& path) {
  const test_support::Captured read = test_support::run_captured({IDE_READ, path.string()});
  if (!WIFEXITED(read.wait_status) || WEXITSTATUS(read.wait_status) != 0)
    throw std::runtime_error(std::string(IDE_READ) + " failed on " + path.string() + ": " + read.err);
  const std::string& out = read.out;
  Entries entries;
  for (std::size_t at = 0; at < out.size();) {
    const auto end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    const auto equals = line.find('=');
    if (equals != std::string::npos) entries[line.substr(0, equals)] = line.substr(equals + 1);
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return entries;
}

enum class Build { Linux, Windows };

// The character of one byte of code page 1252, in UTF-8 (its five unused
// bytes stand for the C1 controls of the same number, as Wine maps them).
std::string cp1252_character(unsigned char byte) {
  static const char16_t HIGH[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  return test_support::utf8(byte >= 0x80 && byte < 0xA0 ? HIGH[byte - 0x80] : byte);
}

// bytes read as code page 1252, in UTF-8: for the Windows build, which Wine
// gives them back as the bytes.
std::string for_wine(std::string_view bytes) {
  std::string out;
  for (const char b : bytes) out += cp1252_character(static_cast<unsigned char>(b));
  return out;
}

// file with LF line ends.
std::string with_lf(std::string file) {
  for (std::size_t at; (at = file.find("\r\n")) != std::string::npos;) file.erase(at, 1);
  return file;
}

// True when bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (n == 0 || i + n > bytes.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    const auto d = static_cast<unsigned char>(bytes[i + 1 < bytes.size() ? i + 1 : i]);
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
        (c == 0xF4 && d > 0x8F))
      return false;
    i += n;
  }
  return true;
}

// What the user means by argument, as ide_read prints it (see the top), or
// nothing when it is no text. The arguments of either build are given here
// as UTF-8: the Linux build's as they reach it, the Windows build's as Wine
// is given them (it hands the program the same text in code page 1252).
std::optional<std::string> meant(std::string_view argument,
                                 std::initializer_list<std::string_view> placeholders) {
  if (!is_utf8(argument)) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] == '\\' && i + 1 < argument.size() && (argument[i + 1] == '\\' || argument[i + 1] == '"'))
      ++i;
    text += argument[i];
  }
  for (const auto placeholder : placeholders) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + placeholder.size() + 2)) {
      text.insert(at + placeholder.size(), 1, '"');
      text.insert(at, 1, '"');
    }
  }
  return printed(text);
}

// Whether a run's output reports the command of that "Wished ... cmd" line
// stored: the line ends with the success text.
bool reports_stored(std::string_view output, std::string_view wished) {
  const auto at = output.find(wished);
  if (at == std::string::npos) return false;
  const auto end = output.find("\r\n", at);
  return end != std::string::npos && end >= at + UPDATED.size() &&
         output.compare(end - UPDATED.size(), UPDATED.size(), UPDATED) == 0;
}

// Cases where the IDE reads something else than the user meant, on purpose.
struct Note {
  std::optional<std::string> command{};       // what the IDE reads as the compile command
  std::optional<std::string> runprototype{};  // and as the run command
  std::string why{};
};
const std::map<std::string, Note> NOTES = {
    {"PlaceholdersTwiceOnlyFirstEscaped",
     {.command = R"("<$fbc>" <$fbc> "<$file>" <$file>)",
      .runprototype = R"("<$file>" <$file> <$param>)",
      .why = "only the first occurrence of a placeholder is escaped: the IDE expands the others without "
             "quotes"}},
};

// One run to judge: the file before it, the arguments as the build is given
// them (for the Windows build, UTF-8 text that Wine turns into code page
// 1252).
struct IdeRun {
  std::string name;
  std::optional<std::string> ini;
  std::vector<std::string> args;
  std::vector<std::string> other_files{};
};

// Runs r on build in a fresh folder and judges what the IDE reads after it.
void judge(const IdeRun& r, Build build) {
  SCOPED_TRACE(r.name);
  TempFolder folder;
  const auto ini = folder.path() / INI_NAME;
  if (r.ini) std::ofstream(ini, std::ios::binary) << *r.ini;
  for (const auto& name : r.other_files) std::ofstream(folder.path() / name).flush();
  const Entries before = r.ini ? ide_reads(ini) : Entries{};

  std::string output;
  if (build == Build::Linux) {
    std::vector<std::string> argv{TARNWICK_E2E};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    test_support::ProgramSetup setup;
    setup.folder = folder.path();
    const test_support::Captured run = test_support::run_captured(argv, setup);
    ASSERT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0)
        << "wait status " << run.wait_status;
    output = run.out;
  } else {
#ifdef TARNWICK_E2E_EXE
    ::setenv("LC_ALL", "C.UTF-8", 1);  // Wine converts the arguments from the locale's encoding
    windows_tests::RunOptions options;
    options.folder = folder.path();
    const auto outcome = windows_tests::run_under_wine(TARNWICK_E2E_EXE, r.args, options);
    ASSERT_TRUE(outcome.exited_with(0)) << outcome.describe();
    output = outcome.out;
#else
    GTEST_SKIP() << "the Windows tests are off in this build (TARNWICK_WINDOWS_TESTS)";
#endif
  }
  if (!r.ini) return;

  const bool compiler_stored = reports_stored(output, ".Wished compiler cmd : '");
  const bool run_stored = reports_stored(output, ".Wished run cmd : '");
  if (!compiler_stored) {
    EXPECT_EQ(read_file(ini), r.ini) << "nothing stored, but the file changed\n" << output;
    return;
  }
  const Entries after = ide_reads(ini);
  Entries expected = before;
  const auto note = NOTES.find(r.name);
  const auto reads = [&](const std::string& key, const std::string& argument,
                         std::initializer_list<std::string_view> placeholders,
                         const std::optional<std::string> Note::*noted) {
    std::optional<std::string> text = meant(argument, placeholders);
    if (note != NOTES.end() && note->second.*noted) text = printed(*(note->second.*noted));
    ASSERT_TRUE(text) << "a command that means no text was stored\n" << output;
    expected["/compiler/" + key] = expected[key] = *text;
  };
  reads("command", r.args.at(0), {"<$fbc>", "<$file>"}, &Note::command);
  if (run_stored) reads("runprototype", r.args.at(1), {"<$file>"}, &Note::runprototype);
  EXPECT_EQ(after, expected) << output << (note != NOTES.end() ? "noted: " + note->second.why : "");
}

// --- The end-to-end cases -----------------------------------------------------------

IdeRun run_of(const Case& c, Build build) {
  return {c.name, c.ini, build == Build::Windows && c.windows_args ? *c.windows_args : c.args, c.other_files};
}

class IdeReads : public ::testing::TestWithParam<Case> {};
TEST_P(IdeReads, Linux) {
  if (GetParam().size_limited)
    GTEST_SKIP() << "a write that fails stores nothing new: the end-to-end tests check it";
  judge(run_of(GetParam(), Build::Linux), Build::Linux);
}
TEST_P(IdeReads, Windows) {
  if (GetParam().size_limited)
    GTEST_SKIP() << "a write that fails stores nothing new: the end-to-end tests check it";
  if (GetParam().linux_only) GTEST_SKIP() << GetParam().linux_only;
  judge(run_of(GetParam(), Build::Windows), Build::Windows);
}

INSTANTIATE_TEST_SUITE_P(Cases, IdeReads, ::testing::ValuesIn(cases()), case_name);

// Every note names a case of the table.
TEST(IdeReadsNotes, NameCasesOfTheTable) {
  std::set<std::string> names;
  for (const auto& c : cases()) names.insert(c.name);
  for (const auto& [name, note] : NOTES) EXPECT_TRUE(names.count(name)) << name;
}

// --- The generated corpus ----------------------------------------------------------------

// CORPUS_BATCHES batches of CORPUS_BATCH runs, from a fixed seed: commands of
// quotes, backslash runs, placeholders and bytes 80 to FF, into files of the
// forms the reader and the profile functions read apart. 1000 runs per build,
// each file form some 70 times: a batch on the Windows build takes a few
// seconds under Wine, and the batches run in parallel.
constexpr int CORPUS_BATCHES = 40;
constexpr int CORPUS_BATCH = 25;
constexpr std::uint32_t CORPUS_SEED = 21;

// The files: the stored form, and the forms that make a difference.
std::vector<std::pair<std::string, std::string>> corpus_files() {
  const std::string stored = STORED;
  return {
      {"plain", stored},
      {"lf", with_lf(stored)},
      {"bom", "\xEF\xBB\xBF" + stored},
      {"utf8_entry", stored + lines({"[user]", "name=J\xC3\xBCrgen"})},
      {"latin1_entry", stored + lines({"[user]", "name=J\xFCrgen"})},
      {"bom_utf8_entry", "\xEF\xBB\xBF" + stored + lines({"[user]", "name=J\xC3\xBCrgen"})},
      {"later_command_key", stored + lines({"[Compiler]", "command=old"})},
      {"later_runprototype_key", prefs(STORED_COMMAND, STORED_RUN + "\r\nrunprototype=old <$param>")},
      {"later_section_without_keys", stored + lines({"[COMPILER]", "autosave=0"})},
      {"blank_bracket_section",
       lines({"[ compiler ]", "command=" + STORED_COMMAND, "runprototype=" + STORED_RUN})},
      {"blank_bracket_then_section", lines({"[ compiler ]", "command=x", "runprototype=y", "[compiler]",
                                            "command=" + STORED_COMMAND, "runprototype=" + STORED_RUN})},
      {"hash_comment",
       lines({"[compiler]", "#command=x", "command=" + STORED_COMMAND, "runprototype=" + STORED_RUN})},
      {"nul_after", stored + std::string("\0[x]\r\nk=1\r\n", 11)},
      {"space_after_another_value", stored + lines({"[user]", "name=J "})},
  };
}

// A command of pieces drawn at random, its placeholders in it.
std::string corpus_command(std::mt19937& random, bool compile) {
  static const std::vector<std::string> PIECES = {
      " ",    " ",    "-w",   "all",      "C:",  "My Dir", "\"", "\\", "\\\\", "\\\\\\",
      "\\\"", "n",    "t",    "inc",      "out", "/",      "<",  ">",  "x",    "\xE9",
      "\xFC", "\x80", "\x81", "\xC3\xBC", "=",   "[",      "]",  ";",  "'"};
  std::string command = compile ? "<$fbc>" : "<$file>";
  std::uniform_int_distribution<std::size_t> piece(0, PIECES.size() - 1), count(0, 6);
  const auto add = [&] {
    for (std::size_t n = count(random); n > 0; --n) command += PIECES[piece(random)];
  };
  add();
  command += compile ? " <$file>" : " <$param>";
  add();
  return command;
}

std::vector<IdeRun> corpus_batch(int batch) {
  std::mt19937 random(CORPUS_SEED + static_cast<std::uint32_t>(batch));
  const auto files = corpus_files();
  std::uniform_int_distribution<std::size_t> file(0, files.size() - 1);
  std::vector<IdeRun> runs;
  for (int i = 0; i < CORPUS_BATCH; ++i) {
    const auto& [form, ini] = files[file(random)];
    runs.push_back({"batch " + std::to_string(batch) + " run " + std::to_string(i) + " (" + form + ")",
                    ini,
                    {corpus_command(random, true), corpus_command(random, false), "/nopause"}});
  }
  return runs;
}

class IdeReadsCorpus : public ::testing::TestWithParam<int> {};
TEST_P(IdeReadsCorpus, Linux) {
  for (const IdeRun& r : corpus_batch(GetParam())) judge(r, Build::Linux);
}
TEST_P(IdeReadsCorpus, Windows) {
  for (IdeRun r : corpus_batch(GetParam())) {
    for (std::size_t i = 0; i < 2; ++i) r.args[i] = for_wine(r.args[i]);
    judge(r, Build::Windows);
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, IdeReadsCorpus, ::testing::Range(0, CORPUS_BATCHES));

}  // namespace
}  // namespace updater::e2e
