// The Linux and the Windows build read a preference file the same way: each
// fixture file is read through this build's PreferenceFile::read_value and
// through the Windows build's (read_values.exe under Wine, whose
// GetPrivateProfileStringA is the reference), and every query must give the
// same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Names must differ, since all the files go into one folder and known differences are looked up by
// name. A fixture with a zero byte needs the s suffix, as zero_byte.ini has: a plain literal
// converts to std::string only up to its first zero byte, which would cut the file short at "ab".
std::vector<Fixture> fixtures() {
  using namespace std::string_literals;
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
  };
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

// First writes each fixture and reads it with this build, collecting the same queries as text;
// then a single Wine run answers them all. The vectors expected, what and known grow together, one
// entry per query, and the answers are matched to them by position alone.
TEST(WindowsReads, SameValuesAsThisBuild) {
  TempFolder folder;
  std::string queries;
  std::vector<std::string> expected;  // hexadecimal, as read_values writes it
  std::vector<std::string> what;
  std::vector<const KnownDifference*> known;
  for (const auto& f : fixtures()) {
    const auto path = folder.path() / f.name;
    // An empty string still creates a file of no bytes, whereas nullopt creates none. The
    // temporary stream closes at the end of the statement, so the bytes are written out before
    // either build reads them.
    if (f.bytes) std::ofstream(path, std::ios::binary) << *f.bytes;
    for (const auto& q : f.queries) {
      // A new object for each query, so no answer depends on an object used for an earlier one.
      updater::PreferenceFile file(path.string());
      const std::string value = file.read_value(q.section, q.key);
      expected.push_back(hex(value));
      what.push_back(f.name + " [" + q.section + "] " + q.key + ": this build reads " + printable(value));
      known.push_back(known_difference(f.name, q));
      queries += windows_path(path) + "\t" + q.section + "\t" + q.key + "\n";
    }
  }

  RunOptions options;
  options.folder = folder.path();
  options.input = queries;
  const Outcome outcome = run_under_wine(TARNWICK_READ_VALUES, {}, options);
  // Stops the test here, as the output of a failed run cannot be matched to the queries.
  ASSERT_TRUE(outcome.exited_with(0)) << outcome.describe() << "\n" << outcome.err;
  std::istringstream lines(outcome.out);
  std::vector<std::string> windows;
  for (std::string line; std::getline(lines, line);) {
    // getline removes only the LF of a CR LF line end; a CR left behind would make the comparison
    // with expected fail. Empty lines are kept, since they stand for empty values.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    windows.push_back(line);
  }
  // Must be fatal: the loop below indexes windows by the size of expected, and a missing line
  // would shift the later answers onto the wrong queries.
  ASSERT_EQ(windows.size(), expected.size()) << outcome.out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (const KnownDifference* d = known[i]) {
      // Only the Windows value can fail the test here. This build's value is compared just to
      // choose the wording printed, so the test still passes once the two agree.
      EXPECT_EQ(windows[i], hex(d->windows_value)) << what[i];
      std::printf("%s: %s; Windows reads %s: %s\n",
                  windows[i] != expected[i] ? "known difference" : "known difference, now gone",
                  what[i].c_str(), printable(d->windows_value).c_str(), d->why.c_str());
    } else {
      EXPECT_EQ(windows[i], expected[i]) << what[i] << "; Windows reads hexadecimal " << windows[i];
    }
  }
}

}  // namespace
}  // namespace windows_tests
