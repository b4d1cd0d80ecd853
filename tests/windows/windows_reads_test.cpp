// The Linux and the Windows build read and write a preference file the same
// way. Reads: each fixture file, and each file of the read table
// (ini_cases.h), is read through this build's PreferenceFile::read_value and
// through the Windows build's (read_values.exe under Wine, whose
// GetPrivateProfileStringA is the reference), and every query must give the
// same bytes. Writes: each file of the write table is written by both builds,
// and each build either stores the value and leaves every other value as both
// builds read it, or refuses and leaves the file as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ini_cases.h"
#include "preference_file.h"
#include "wine_run.h"

namespace windows_tests {
namespace {

// Neither field may hold a tab or a line feed, because the test joins them with tabs into one
// input line per query. An empty section is allowed and gives two tabs in a row.
struct Query {
  std::string section;
  std::string key;
};

struct Fixture {
  std::string name;                  // file name in the temporary folder
  std::optional<std::string> bytes;  // nullopt: no such file
  std::vector<Query> queries;
};

// Asked of each fixture except quotes.ini, which has its own list. Where a file lacks one of the
// keys, the result for an absent key is compared as well.
const std::vector<Query> COMPILER_KEYS = {{"compiler", "command"}, {"compiler", "runprototype"}};

// Takes its argument by value and puts the two common queries in front of the extra ones, so
// plain.ini with three extras is asked five queries.
std::vector<Query> with_compiler_keys(std::vector<Query> more) {
  more.insert(more.begin(), COMPILER_KEYS.begin(), COMPILER_KEYS.end());
  return more;
}

using namespace std::string_literals;

std::vector<Fixture> fixtures() {
  return {
      {"plain.ini",
       "; FBIde\r\n[general]\r\ncommand=not this one\r\n[compiler]\r\ncommand=fbc <$file>\r\n"
       "runprototype=\"<$file>\" <$param>\r\nautosave=1\r\n",
       with_compiler_keys({{"compiler", "missing"}, {"general", "command"}, {"nosection", "command"}})},
      {"missing.ini", std::nullopt, COMPILER_KEYS},
      {"empty.ini", "", COMPILER_KEYS},
      {"white_space.ini", "  [ compiler ]  \r\n  command  =   fbc   -w  \r\n\trunprototype\t=\trun\t\r\n",
       COMPILER_KEYS},
      {"quotes.ini",
       "[q]\r\ndouble=\"a b\"\r\nsingle='a b'\r\nmixed=\"a b'\r\nopen=\"a b\r\nclose=a b\"\r\n"
       "inner=a \"b\" c\r\nempty=\"\"\r\nspaced=  \"  a  \"  \r\ntwice=\"\"x\"\"\r\n"
       "stored=\"\\\"<$fbc>\\\" \\\"<$file>\\\"\"\r\nlone=\"\r\n",
       {{"q", "double"},
        {"q", "single"},
        {"q", "mixed"},
        {"q", "open"},
        {"q", "close"},
        {"q", "inner"},
        {"q", "empty"},
        {"q", "spaced"},
        {"q", "twice"},
        {"q", "stored"},
        {"q", "lone"}}},
      {"letter_case.ini", "[Compiler]\r\nCOMMAND=upper\r\nRunPrototype=mixed\r\n",
       with_compiler_keys({{"COMPILER", "Command"}})},
      {"comments.ini",
       ";[compiler]\r\n[compiler]\r\n;command=commented\r\n  ; runprototype=also\r\ncommand=real\r\n"
       "# hash=1\r\n",
       with_compiler_keys({{"compiler", "# hash"}, {"compiler", ";command"}})},
      {"duplicates.ini",
       "[compiler]\r\ncommand=first\r\ncommand=second\r\n[other]\r\nx=1\r\n[compiler]\r\ncommand=third\r\n"
       "runprototype=in the second section\r\n",
       COMPILER_KEYS},
      {"lf.ini", "[compiler]\ncommand=lf only\nrunprototype=r\n", COMPILER_KEYS},
      {"no_final_line_end.ini", "[compiler]\r\nrunprototype=r\r\ncommand=last", COMPILER_KEYS},
      {"equals.ini", "[compiler]\r\ncommand=a=b=c\r\nrun prototype=with a blank\r\n =no name\r\n",
       with_compiler_keys({{"compiler", "run prototype"}})},
      {"long.ini",
       "[compiler]\r\ncommand=" + std::string(300, 'c') + "\r\nrunprototype=" + std::string(254, 'r') +
           "\r\n",
       COMPILER_KEYS},
      {"before_section.ini", "command=orphan\r\n[compiler]\r\nrunprototype=r\r\n", COMPILER_KEYS},
      {"no_bracket.ini", "[general]\r\n[compiler\r\ncommand=open section\r\n",
       with_compiler_keys({{"general", "command"}})},
      {"trailing_text.ini", "[compiler] ; note\r\ncommand=after note\r\n", COMPILER_KEYS},
      {"no_equals.ini", "[compiler]\r\ncommand\r\nrunprototype =   \r\n", COMPILER_KEYS},
      {"tabs_inside.ini", "[compiler]\r\ncommand=a\tb  c\r\n", COMPILER_KEYS},
      {"byte_order_mark.ini", "\xEF\xBB\xBF[compiler]\r\ncommand=after the mark\r\nrunprototype=r\r\n",
       COMPILER_KEYS},
      {"section_in_value.ini", "[compiler]\r\ncommand=[x]\r\n[ compiler ]\r\nrunprototype=r\r\n",
       COMPILER_KEYS},
      {"blank_names.ini", "[]\r\n=empty key\r\n[compiler]\r\n  =\r\ncommand= \"\" \r\n", COMPILER_KEYS},
      {"lone_cr.ini", "[compiler]\rcommand=after a CR\rrunprototype=r\r\n", COMPILER_KEYS},
      {"before_any_section.ini", "command=orphan\r\n[compiler]\r\nrunprototype=r\r\n",
       with_compiler_keys({{"", "command"}})},
      {"zero_byte.ini", "[compiler]\r\ncommand=ab\0cd\r\nrunprototype=r\0\r\n"s, COMPILER_KEYS},
      {"brackets.ini", "[comp]iler]\r\ncommand=x\r\n[compiler]\r\nrunprototype=r\r\n",
       with_compiler_keys({{"comp]iler", "command"}, {"comp", "command"}})},
      {"high_bytes.ini", "[compiler]\r\ncommand=\xC4\xE9\xFF rule\r\nrunprototype=\x80\x9F\r\n",
       COMPILER_KEYS},
      // A section line with an empty name: no read reaches it, nor the keys
      // under it; it ends the section before.
      {"empty_section_lines.ini",
       "top=1\r\n[]\r\nk=1\r\n[general]\r\nx=1\r\n[ ]\r\ny=2\r\n[compiler]\r\ncommand=a\r\n[\0x]\r\n"
       "runprototype=r\r\n"s,
       with_compiler_keys({{"", "top"}, {"", "k"}, {" ", "k"}, {"general", "x"}, {"general", "y"}})},
      // A zero byte ends a name or value after the white space around it is
      // removed: white space before it stays.
      {"zero_byte_after_white_space.ini",
       "[compiler]\r\ncommand \0= \"wrong\"\r\ncommand=right\r\nrunprototype= r \0 x\r\n[e]\r\n"
       "font \0= Courier\r\nfont=Arial\r\nab\0 = 1\r\nq=\"a\" \0\r\n[ s \0]\r\nk=1\r\n[s\0 ]\r\nk=2\r\n"s,
       with_compiler_keys({{"e", "font"}, {"e", "font "}, {"e", "ab"}, {"e", "q"}, {"s", "k"}})},
      // Ctrl+Z is white space: at the ends of lines, names and values.
      {"ctrl_z.ini",
       "\032[compiler]\032\r\n\032command\032=\032 fbc \032\r\nrunprototype=a\032 b\032\r\n\032\r\n[\032 e "
       "\032]\r\n k\032=1\r\n",
       with_compiler_keys({{"e", "k"}, {"compiler", "\032"}})},
  };
}

// Each file of the read table, with its query.
std::vector<Fixture> read_table_fixtures() {
  std::vector<Fixture> out;
  for (const preference_testing::ReadCase& c : preference_testing::read_cases())
    out.push_back({std::string("table_") + c.name + ".ini", c.file, {{c.section, c.key}}});
  return out;
}

// Where this build's read rules and Wine's GetPrivateProfileStringA are known
// to disagree: what Wine reads, and why. The Windows value is held to what is
// given here; this build's value is shown beside it, and may become the same.
struct KnownDifference {
  // Must equal a Fixture::name exactly, or the entry is not applied.
  std::string file;
  Query query;
  // The raw bytes of the value; the test converts them to hexadecimal itself before comparing.
  std::string windows_value;
  std::string why;
};

const std::vector<KnownDifference> KNOWN_DIFFERENCES = {
    {"comments.ini",
     {"compiler", ";command"},
     "commented",
     "a key whose name begins with \";\" is found on a comment line"},
};

// File, section and key are compared exactly, letter case included. The pointer returned leads
// into KNOWN_DIFFERENCES, which is never changed, so the test can keep it; null means both builds
// must agree.
const KnownDifference* known_difference(const std::string& file, const Query& q) {
  for (const auto& d : KNOWN_DIFFERENCES)
    if (d.file == file && d.query.section == q.section && d.query.key == q.key) return &d;
  return nullptr;
}

// Two lower-case digits per byte, so "ab" becomes "6162". Zero bytes, line ends and high bytes
// thus fit on one line of text, and an empty value becomes an empty line.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned because a negative char would index digits out of range; 0xC4
  // gives 12 and 4, hence "c4".
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// For messages only; comparisons use hex(). A tab shows as \x09, and the backslash itself is
// escaped as \x5c so that it cannot be confused with the start of an escape.
std::string printable(const std::string& bytes) {
  std::string out = "\"";
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
  }
  return out + "\"";
}

// read_values.exe under Wine on the input lines (read_values.cpp): its output
// lines, without their line ends.
std::vector<std::string> windows_answers(const TempFolder& folder, const std::string& input) {
  RunOptions options;
  options.folder = folder.path();
  options.input = input;
  const Outcome outcome = run_under_wine(TARNWICK_READ_VALUES, {}, options);
  EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe() << "\n" << outcome.err;
  std::istringstream lines(outcome.out);
  std::vector<std::string> answers;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    answers.push_back(line);
  }
  return answers;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The input line of read_values that reads q from the file at path.
std::string read_line(const std::filesystem::path& path, const Query& q) {
  return windows_path(path) + "\t" + q.section + "\t" + q.key + "\n";
}

TEST(WindowsReads, SameValuesAsThisBuild) {
  TempFolder folder;
  std::string queries;
  std::vector<std::string> expected;  // hexadecimal, as read_values writes it
  std::vector<std::string> what;
  std::vector<const KnownDifference*> known;
  std::vector<Fixture> all = fixtures();
  for (Fixture& f : read_table_fixtures()) all.push_back(std::move(f));
  for (const auto& f : all) {
    const auto path = folder.path() / f.name;
    if (f.bytes) std::ofstream(path, std::ios::binary) << *f.bytes;
    for (const auto& q : f.queries) {
      updater::PreferenceFile file(path.string());
      const std::string value = file.read_value(q.section, q.key);
      expected.push_back(hex(value));
      what.push_back(f.name + " [" + printable(q.section) + "] " + printable(q.key) + ": this build reads " +
                     printable(value));
      known.push_back(known_difference(f.name, q));
      queries += read_line(path, q);
    }
  }

  const std::vector<std::string> windows = windows_answers(folder, queries);
  ASSERT_EQ(windows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (const KnownDifference* d = known[i]) {
      EXPECT_EQ(windows[i], hex(d->windows_value)) << what[i];
      std::printf("%s: %s; Windows reads %s: %s\n",
                  windows[i] != expected[i] ? "known difference" : "known difference, now gone",
                  what[i].c_str(), printable(d->windows_value).c_str(), d->why.c_str());
    } else {
      EXPECT_EQ(windows[i], expected[i]) << what[i] << "; Windows reads hexadecimal " << windows[i];
    }
  }
}

// One file of the write table, into which both builds write the compile
// command; the other values of the file; and, where the Windows build refuses
// the write, why: its profile write would change one of those other values,
// as the reads see them, or as FBIde reads them (preference_file.h). Where
// this build, which changes only the bytes of the value, refuses too, why:
// FBIde would not read the value where it is written.
struct WriteCase {
  std::string name;
  std::string bytes;
  std::vector<Query> others;
  std::string windows_refuses;  // empty: the Windows build stores the value
  std::string linux_refuses{};  // empty: this build stores it
};

const Query WRITTEN{"compiler", "command"};
const std::string VALUE = "\"b\"";
const std::string VALUE_READ = "b";

std::vector<WriteCase> write_cases() {
  return {
      {"empty_section_lines_without_keys",
       "[general]\r\nx=1\r\n[]\r\n[ ]\r\n[compiler]\r\ncommand=a\r\n[] ; end\r\n",
       {{"general", "x"}, {"", "x"}},
       ""},
      {"empty_section_line_whose_key_the_section_before_has",
       "[general]\r\nx=1\r\n[]\r\nx=2\r\n[compiler]\r\ncommand=a\r\n",
       {{"general", "x"}},
       "its write leaves out the line [], so that FBIde, which reads the last x of a section, would read "
       "x=2 in [general]"},
      {"empty_section_line_with_a_key_of_its_own",
       "[general]\r\nx=1\r\n[]\r\ny=2\r\n[compiler]\r\ncommand=a\r\n",
       {{"general", "x"}, {"general", "y"}},
       "its write leaves out the line [], so that y=2 joins [general]"},
      {"ctrl_z_around_names_and_values",
       "\032[compiler]\032\r\n\032command\032=\032 "
       "a\032\r\nrunprototype=r\032\r\n\032\r\n[e]\r\n\032k=1\032\r\n",
       {{"compiler", "runprototype"}, {"e", "k"}},
       "FBIde takes a Ctrl+Z for no white space: it reads no section [compiler] there",
       "FBIde takes a Ctrl+Z for no white space: it reads no section [compiler] there"},
      {"zero_byte_after_a_name",
       "[compiler]\r\ncommand=a\r\n[e]\r\nab\0 = 1\r\n"s,
       {{"e", "ab"}},
       "its write drops the NUL, after which FBIde reads nothing, and FBIde would read a new key ab"},
      {"zero_byte_after_white_space_in_a_name",
       "[compiler]\r\ncommand=a\r\n[e]\r\nfont \0= Courier\r\nfont=Arial\r\n"s,
       {{"e", "font"}},
       "its write gives the key named \"font \" the line \"font =Courier\", which is read as font"},
      {"zero_byte_after_white_space_in_a_value",
       "[compiler]\r\ncommand=a\r\n[e]\r\nv= a \0 b\r\n"s,
       {{"e", "v"}},
       "its write gives the value \"a \" the line \"v=a \", which is read as \"a\""},
      {"zero_byte_after_white_space_in_the_key_written",
       "[compiler]\r\ncommand \0= a\r\nrunprototype=r\r\n"s,
       {{"compiler", "runprototype"}},
       "its write gives the key named \"command \" the line \"command =a\", which is read as command before "
       "the line it adds",
       "FBIde reads nothing after the NUL, and so no command there"},
  };
}

// The files of each write case: as it was, as this build wrote it, as the
// Windows build wrote it.
constexpr const char* VERSIONS[] = {"before", "linux", "windows"};
constexpr int BEFORE = 0, LINUX = 1, WINDOWS = 2;

TEST(WindowsWrites, StoreAndKeepTheOtherValuesOrRefuseAndKeepTheFile) {
  TempFolder folder;
  const std::vector<WriteCase> cases = write_cases();
  const auto path = [&](int version, const WriteCase& c) {
    return folder.path() / (std::string(VERSIONS[version]) + "_" + c.name + ".ini");
  };
  std::string writes;
  std::vector<bool> linux_stored;
  for (const WriteCase& c : cases) {
    for (int version : {BEFORE, LINUX, WINDOWS}) std::ofstream(path(version, c), std::ios::binary) << c.bytes;
    linux_stored.push_back(
        updater::PreferenceFile(path(LINUX, c).string()).write_value(WRITTEN.section, WRITTEN.key, VALUE));
    writes += windows_path(path(WINDOWS, c)) + "\t" + WRITTEN.section + "\t" + WRITTEN.key + "\t" +
              hex(VALUE) + "\n";
  }
  const std::vector<std::string> windows_writes = windows_answers(folder, writes);
  ASSERT_EQ(windows_writes.size(), cases.size());

  // Every value of every file, before and after each build's write, read by
  // both builds: the value written first, then the others.
  std::string reads;
  std::vector<std::string> linux_reads;
  for (const WriteCase& c : cases) {
    for (int version : {BEFORE, LINUX, WINDOWS}) {
      std::vector<Query> queries = c.others;
      queries.insert(queries.begin(), WRITTEN);
      for (const Query& q : queries) {
        linux_reads.push_back(
            hex(updater::PreferenceFile(path(version, c).string()).read_value(q.section, q.key)));
        reads += read_line(path(version, c), q);
      }
    }
  }
  const std::vector<std::string> windows_reads = windows_answers(folder, reads);
  ASSERT_EQ(windows_reads.size(), linux_reads.size());

  std::size_t at = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const WriteCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const bool windows_stores = c.windows_refuses.empty();
    const bool linux_stores = c.linux_refuses.empty();
    EXPECT_EQ(linux_stored[i], linux_stores) << (linux_stores ? "this build refused" : "this build stored");
    if (!linux_stores) {
      EXPECT_EQ(file_bytes(path(LINUX, c)), c.bytes) << "this build refused and changed the file";
      std::printf("refused by this build: %s: %s\n", c.name.c_str(), c.linux_refuses.c_str());
    }
    EXPECT_EQ(windows_writes[i], windows_stores ? "stored" : "failed written_as_expected 13");
    if (!windows_stores) {
      EXPECT_EQ(file_bytes(path(WINDOWS, c)), c.bytes) << "the Windows build refused and changed the file";
      std::printf("refused by the Windows build: %s: %s\n", c.name.c_str(), c.windows_refuses.c_str());
    }
    const std::size_t count = 1 + c.others.size();
    const auto read = [&](int version, std::size_t query) { return at + version * count + query; };
    for (int version : {BEFORE, LINUX, WINDOWS}) {
      SCOPED_TRACE(VERSIONS[version]);
      for (std::size_t q = 0; q < count; ++q) {
        EXPECT_EQ(windows_reads[read(version, q)], linux_reads[read(version, q)])
            << "the builds read apart, query " << q;
      }
      if (version == BEFORE) continue;
      const bool stored = version == LINUX ? linux_stores : windows_stores;
      EXPECT_EQ(linux_reads[read(version, 0)], stored ? hex(VALUE_READ) : linux_reads[read(BEFORE, 0)])
          << "the value written";
      for (std::size_t q = 1; q < count; ++q) {
        EXPECT_EQ(linux_reads[read(version, q)], linux_reads[read(BEFORE, q)])
            << "another value changed: " << printable(c.others[q - 1].section) << " "
            << printable(c.others[q - 1].key);
      }
    }
    at += 3 * count;
  }
}

}  // namespace
}  // namespace windows_tests
