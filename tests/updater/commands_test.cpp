// Escaping, checking and quoting of the compile and run commands, and the
// error reports.
#include "commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error_texts.h"
#include "updater_error.h"

namespace updater {
namespace {

// A placeholder between escape marks, as in the stored form: esc("<$fbc>") is \"<$fbc>\".
std::string esc(std::string_view token) { return "\\\"" + std::string(token) + "\\\""; }

// The lengths trace the two steps. Escaping puts a backslash and a double quote at both ends of a
// placeholder, four characters for each of the two, so 14 becomes 14 + 8 = 22; quote_value then
// adds one plain quote at each end, giving 24.
TEST(Commands, WorkedExampleCompileCommandOf14CharactersIsStoredAs24) {
  const std::string argument = "<$fbc> <$file>";
  ASSERT_EQ(argument.size(), 14u);

  const Rewritten rewritten = rewrite_compiler_command(argument);
  // An assertion rather than an expectation: a refused command comes back empty, so the
  // comparisons below would say nothing more about it.
  ASSERT_FALSE(rewritten.raised);
  EXPECT_EQ(rewritten.command, R"(\"<$fbc>\" \"<$file>\")");
  EXPECT_EQ(rewritten.command.size(), 22u);

  const std::string stored = quote_value(rewritten.command);
  EXPECT_EQ(stored, R"("\"<$fbc>\" \"<$file>\"")");
  EXPECT_EQ(stored.size(), 24u);
}

// The run command differs from the compile command in that its second placeholder, <$param>, is
// required but stays bare; only <$file> gains escaped quotes.
TEST(Commands, WorkedExampleRunCommand) {
  const Rewritten rewritten = rewrite_run_command("<$file> <$param>");
  ASSERT_FALSE(rewritten.raised);
  EXPECT_EQ(rewritten.command, esc("<$file>") + " <$param>");
  EXPECT_EQ(quote_value(rewritten.command), R"("\"<$file>\" <$param>")");
}

// One call of escape_placeholder and its expected result. The field text holds the whole command
// afterwards; where found is false it equals command, since a failed search must change nothing.
struct EscapeCase {
  const char* name;
  std::string command;
  std::string token;
  bool found;
  std::string text;
};

TEST(Commands, EscapePlaceholder) {
  // The search is for the exact bytes of the token, first match only, and does not notice quotes
  // already there, hence the second pair. The row with a NUL gives its length, 3 + 6 + 2 = 11,
  // because a string built from the bare literal would end at the NUL and lose the placeholder.
  const EscapeCase cases[] = {
      {"alone", "<$fbc>", "<$fbc>", true, esc("<$fbc>")},
      {"at the start", "<$fbc> -x", "<$fbc>", true, esc("<$fbc>") + " -x"},
      {"at the end", "fbc <$file>", "<$file>", true, "fbc " + esc("<$file>")},
      {"only the first of two", "<$file> <$file>", "<$file>", true, esc("<$file>") + " <$file>"},
      {"letter case counts", "<$FBC> <$file>", "<$fbc>", false, "<$FBC> <$file>"},
      {"missing", "fbc -g", "<$file>", false, "fbc -g"},
      {"token cut short", "<$fil", "<$file>", false, "<$fil"},
      {"empty command", "", "<$fbc>", false, ""},
      {"already escaped gets a second pair", esc("<$fbc>"), "<$fbc>", true, "\\\"" + esc("<$fbc>") + "\\\""},
      {"bytes around kept as they are", std::string("a\0\xC4<$fbc>\r\n", 11), "<$fbc>", true,
       std::string("a\0\xC4", 3) + esc("<$fbc>") + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Escaped escaped = escape_placeholder(c.command, c.token);
    EXPECT_EQ(escaped.found, c.found);
    EXPECT_EQ(escaped.text, c.text);
    if (c.found) {
      // The four added bytes are a backslash and a quote before the token and the same after it,
      // whatever stands around them.
      EXPECT_EQ(escaped.text.size(), c.command.size() + 4);
    }
  }
}

// Shared by the compile and run tables. Where raised is nullopt the command was accepted;
// otherwise command must be empty, so that a refusal hands back no half-rewritten text.
struct RewriteCase {
  const char* name;
  std::string argument;
  std::optional<UpdaterError> raised;
  std::string command;  // when accepted
};

TEST(Commands, RewriteCompilerCommand) {
  // The order of the steps shows in these rows. Quotes and backslashes as typed are escaped before
  // the placeholders get theirs: in the other order, the new \" marks would stand beside the
  // single backslashes of C:\FB\fbc.exe and make them ambiguous. Missing placeholders are reported
  // ahead of an ambiguous backslash, so the last row expects the compiler command error although
  // C:\new is ambiguous too.
  const RewriteCase cases[] = {
      {"fbc then file", "<$fbc> -g <$file>", std::nullopt, esc("<$fbc>") + " -g " + esc("<$file>")},
      {"written for the IDE, then escaped", R"("C:\FB\fbc.exe" <$fbc> -g "<$file>")", std::nullopt,
       R"(\"C:\\FB\\fbc.exe\" )" + esc("<$fbc>") + R"( -g \")" + esc("<$file>") + "\\\""},
      {"file before fbc, each escaped where it stands", "<$file> <$fbc>", std::nullopt,
       esc("<$file>") + " " + esc("<$fbc>")},
      {"each only once", "<$fbc><$fbc> <$file><$file>", std::nullopt,
       esc("<$fbc>") + "<$fbc> " + esc("<$file>") + "<$file>"},
      {"already escaped", esc("<$fbc>") + " " + esc("<$file>"), std::nullopt,
       "\\\"" + esc("<$fbc>") + "\\\" \\\"" + esc("<$file>") + "\\\""},
      {"fbc only", "<$fbc>", ERR_INVALID_COMPILER_CMD, ""},
      {"file only", "fbc <$file>", ERR_INVALID_COMPILER_CMD, ""},
      {"capitals", "<$FBC> <$FILE>", ERR_INVALID_COMPILER_CMD, ""},
      {"the option is no command", "/nopause", ERR_INVALID_COMPILER_CMD, ""},
      {"ambiguous backslash", R"(<$fbc> -i C:\new <$file>)", ERR_AMBIGUOUS_BACKSLASH, ""},
      {"a missing placeholder before an ambiguous backslash", R"(<$fbc> -i C:\new)", ERR_INVALID_COMPILER_CMD,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rewritten rewritten = rewrite_compiler_command(c.argument);
    EXPECT_EQ(rewritten.raised, c.raised);
    EXPECT_EQ(rewritten.command, c.command);
  }
}

TEST(Commands, RewriteRunCommand) {
  // Only <$param> is required here: a command without <$file> passes with nothing to escape, and
  // <$fbc> has no meaning. In C:\\run.bat the two backslashes count as a pair, so the r after them
  // is not taken for the \r of a single backslash. As with the compile command, the missing
  // placeholder is reported first.
  const RewriteCase cases[] = {
      {"file and param", "<$file> <$param>", std::nullopt, esc("<$file>") + " <$param>"},
      {"quotes written for the IDE", R"("<$file>" <$param>)", std::nullopt, R"(\"\"<$file>\"\" <$param>)"},
      {"param only, nothing escaped", R"(C:\\run.bat <$param>)", std::nullopt, R"(C:\\run.bat <$param>)"},
      {"single backslash doubled", R"(D:\bin\go.bat <$param>)", std::nullopt, R"(D:\\bin\\go.bat <$param>)"},
      {"param is never escaped", "<$param> <$file> <$param>", std::nullopt,
       "<$param> " + esc("<$file>") + " <$param>"},
      {"fbc is left alone", "<$fbc> <$param>", std::nullopt, "<$fbc> <$param>"},
      {"param missing", "<$file>", ERR_INVALID_RUN_CMD, ""},
      {"param in capitals", "<$file> <$PARAM>", ERR_INVALID_RUN_CMD, ""},
      {"ambiguous backslash", R"(<$file> <$param> \\server\share)", ERR_AMBIGUOUS_BACKSLASH, ""},
      {"param missing before an ambiguous backslash", R"(<$file> C:\tmp)", ERR_INVALID_RUN_CMD, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rewritten rewritten = rewrite_run_command(c.argument);
    EXPECT_EQ(rewritten.raised, c.raised);
    EXPECT_EQ(rewritten.command, c.command);
  }
}

// Each backslash and double quote of a command: what the IDE would make of
// it, and what the command must be stored as for the IDE to read what the
// user wrote (or nothing, where it can mean two things).
TEST(Commands, EscapeForIde) {
  const struct {
    const char* name;
    std::string command;
    std::optional<std::string> stored;
  } cases[] = {
      {"nothing to escape", "<$fbc> -w all <$file>", "<$fbc> -w all <$file>"},
      {"bytes outside ASCII as they are", "caf\xC3\xA9 \xC4", "caf\xC3\xA9 \xC4"},
      {"double backslash as it is", R"(-i C:\\inc)", R"(-i C:\\inc)"},
      {"escaped quotes as they are", R"(\"<$fbc>\" \"x\")", R"(\"<$fbc>\" \"x\")"},
      // A bare double quote can only mean one.
      {"bare quotes around a path with a double backslash", R"(-i "C:\\My Dir")", R"(-i \"C:\\My Dir\")"},
      {"bare quotes around a path with a single backslash", R"(-i "C:\My Dir")", R"(-i \"C:\\My Dir\")"},
      {"bare quote beside escaped ones", R"(say \"hi\" "x")", R"(say \"hi\" \"x\")"},
      {"bare quote after a double backslash", R"(\\")", R"(\\\")"},
      {"bare quote alone", "\"", R"(\")"},
      // A single backslash can only mean one, when the command holds no other
      // escape.
      {"single backslash in a path", R"(-i C:\inc)", R"(-i C:\\inc)"},
      {"single backslash at the end", R"(-p C:\)", R"(-p C:\\)"},
      {"single backslash before a placeholder", R"(C:\<$file>)", R"(C:\\<$file>)"},
      {"single backslashes inside and at the end", R"(C:\dir\)", R"(C:\\dir\\)"},
      {"capital N is no escape", R"(C:\New)", R"(C:\\New)"},
      // Ambiguous.
      {"single backslash before n", R"(C:\new)", std::nullopt},
      {"single backslash before t", R"(C:\tmp)", std::nullopt},
      {"single backslash before r", R"(C:\run)", std::nullopt},
      {"double backslash beside a single one", R"(\\server\share)", std::nullopt},
      {"double backslash then a single one", R"(a\\\b)", std::nullopt},
      {"escaped quote beside a single backslash", R"(\"C:\dir\" x)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the optionals checks both things at once: a refusal equals only nullopt, never an
    // empty command.
    EXPECT_EQ(escape_for_ide(c.command), c.stored);
  }
}

// The quotes are added without a look at the value: an empty one becomes two quotes, and one
// already quoted gets a second pair. Escaping what is inside must therefore come first, as the
// worked examples do.
TEST(Commands, QuoteValueAddsOneDoubleQuoteAtEachEnd) {
  EXPECT_EQ(quote_value(""), "\"\"");
  EXPECT_EQ(quote_value("\"a\""), "\"\"a\"\"");
}

TEST(ErrorReport, EachCodeAndTheGenericRow) {
  // Code 45 appears here without a process, so its report names none; the next test covers the
  // form that does. The last four rows have no text of their own and fall back to the number in
  // decimal, sign included.
  const struct {
    int code;
    std::string report;
  } cases[] = {
      {10, test_support::ERROR_10},
      {15, test_support::ERROR_15},
      {20, test_support::ERROR_20},
      {30, test_support::ERROR_30},
      {35, test_support::ERROR_35},
      {40, test_support::ERROR_40},
      {45,
       ".Error : FBIde is running\r\n         (close it, then run tarnwick again: it saves its settings on "
       "closing)"},
      {60, test_support::ERROR_60},
      {50, test_support::ERROR_50},
      {55, test_support::ERROR_55},
      {65, test_support::ERROR_65},
      {7, ".Error #7"},
      {0, ".Error #0"},
      {-3, ".Error #-3"},
      {123456, ".Error #123456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string report = error_report(static_cast<UpdaterError>(c.code));
    EXPECT_EQ(report, c.report);
    // No line wraps on a console of 80 columns.
    for (std::size_t at = 0, end = 0; at < report.size(); at = end + 2) {
      // The last line has no line end, so find gives npos; the minimum turns that into the end of
      // the report, and the step past it then ends the loop.
      end = std::min(report.find("\r\n", at), report.size());
      // Strictly less than 80: a line that fills the last column already moves the cursor on, and
      // its line end would leave an empty row.
      EXPECT_LT(end - at, 80u) << report.substr(at, end - at);
    }
  }
}

// Error 45 names the FBIde found on its first line, as long as that line
// stays within 79 columns; a longer path goes on a line of its own, whole.
TEST(ErrorReport, IdeRunningNamesTheProcessAndLaysOutItsPath) {
  // Follows the process and path in both layouts, so a path moved to its own line makes a report
  // of three lines instead of two.
  const std::string advice =
      "\r\n         (close it, then run tarnwick again: it saves its settings on closing)";
  const std::string start = ".Error : FBIde is running as process ";
  // ".Error : FBIde is running as process 1234: " is 43 columns: 36 are left.
  const std::string fits(36, 'p');
  struct Case {
    const char* name;
    unsigned long process_id;
    std::string program;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"a Windows path", 1234, R"(C:\FreeBASIC\FBIde\FBIde.exe)",
       start + R"(1234: C:\FreeBASIC\FBIde\FBIde.exe)" + advice},
      {"the line filled to column 79", 1234, fits, start + "1234: " + fits + advice},
      {"one column more", 1234, fits + "q", start + "1234:\r\n         " + fits + "q" + advice},
      {"the largest Windows process id", 4294967295UL, "/a", start + "4294967295: /a" + advice},
      {"a path longer than a line, written whole", 77, "/" + std::string(120, 'd') + "/fbide",
       start + "77:\r\n         /" + std::string(120, 'd') + "/fbide" + advice},
      {"control characters shown as ?", 5, "/x\ny\rz\x1b[2J\x7f\t/fbide",
       start +
           "5: /x?y?z?[2J?"
           "?/fbide" +
           advice},
      {"bytes of a UTF-8 name kept", 5, "/h\xc3\xa9/fbide", start + "5: /h\xc3\xa9/fbide" + advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This form of error_report takes the code together with the process found; the bare code used
    // above has no process to name.
    EXPECT_EQ(error_report(RaisedError{ERR_IDE_RUNNING, RunningIde{c.process_id, c.program}}), c.report);
  }
}

// The reports of two lines: each shorter than 80 columns, so that none wraps
// on a console of 80, the second indented by nine blanks.
TEST(ErrorReport, TwoLineReportsFitAnEightyColumnConsole) {
  for (const UpdaterError code :
       {ERR_GET_COMPILER_CMD, ERR_AMBIGUOUS_BACKSLASH, ERR_IDE_READS_ELSEWHERE, ERR_IDE_ENCODING}) {
    SCOPED_TRACE(code);
    const std::string report = error_report(code);
    const auto line_end = report.find("\r\n");
    // Must stop the test here: npos + 2 wraps round to 1, and the checks below would then measure
    // nearly the whole report as its second line.
    ASSERT_NE(line_end, std::string::npos);
    const std::string second = report.substr(line_end + 2);
    EXPECT_LT(line_end, 80u);
    EXPECT_LT(second.size(), 80u);
    // The tenth character must not be blank, which makes the indent exactly nine. Where the line
    // is shorter than the indent, starts_with fails first and the index is not used.
    EXPECT_TRUE(second.starts_with("         ") && second[9] != ' ') << second;
    // Rules out a third line and also a closing line end, which is left to whoever prints the
    // report.
    EXPECT_EQ(second.find_first_of("\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace updater
