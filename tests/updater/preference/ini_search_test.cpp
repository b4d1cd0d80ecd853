// The byte search for a section line (ini_read and ini_plan_edit find the
// section by its "[" instead of reading every line), on the files where such
// a search can go wrong: each case is read and written both ways, and both
// must give the expected bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ini_text.h"

namespace {

using namespace std::string_literals;
using updater::ini_plan_edit;
using updater::ini_read;
using updater::IniEdit;
using updater::detail::ini_plan_edit_line_by_line;
using updater::detail::ini_read_line_by_line;

// A file, what key "command" of section "compiler" reads as, and the file
// after "new" is written there.
struct SearchCase {
  std::string name;
  std::string file;
  std::string read;
  std::string written;
};

std::vector<SearchCase> search_cases() {
  return {
      // "[" where no section line starts.
      {"bracket_in_a_value", "[a]\nk=[compiler]\ncommand=1\n", "",
       "[a]\nk=[compiler]\ncommand=1\n[compiler]\ncommand=new\n"},
      {"bracket_in_a_value_before_the_section", "[a]\nk= [compiler]\n[compiler]\ncommand=1\n", "1",
       "[a]\nk= [compiler]\n[compiler]\ncommand=new\n"},
      {"bracket_in_a_comment", "; [compiler]\n[a]\n ;[compiler]\ncommand=0\n[compiler]\ncommand=2\n", "2",
       "; [compiler]\n[a]\n ;[compiler]\ncommand=0\n[compiler]\ncommand=new\n"},
      {"bracket_after_other_bytes", "x[compiler]\n][compiler]\n\0[compiler]\ncommand=1\n"s, "",
       "x[compiler]\n][compiler]\n\0[compiler]\ncommand=1\n[compiler]\ncommand=new\n"s},
      {"bracket_as_the_last_byte", "[a]\nk=1\n[", "", "[a]\nk=1\n[\n[compiler]\ncommand=new"},

      // Section lines the search must see.
      {"indented", " \t\v\f[compiler]\r\ncommand=1\r\n", "1", " \t\v\f[compiler]\r\ncommand=new\r\n"},
      {"indented_by_ctrl_z", "[a]\r\n\032 [compiler]\032\r\ncommand=1\r\n", "1",
       "[a]\r\n\032 [compiler]\032\r\ncommand=new\r\n"},
      {"ctrl_z_around_the_name", "[a]\n[\032compiler \032]\ncommand=1\n", "1",
       "[a]\n[\032compiler \032]\ncommand=new\n"},
      {"other_case_and_white_space_inside", "[a]\n[ CoMPILER\t]\ncommand=1\n", "1",
       "[a]\n[ CoMPILER\t]\ncommand=new\n"},
      {"rest_of_the_line_ignored", "[compiler] ; the compiler\ncommand=1\n", "1",
       "[compiler] ; the compiler\ncommand=new\n"},
      {"bracket_in_the_rest_of_the_line", "[compiler] ; [x]\ncommand=1\n", "",
       "[compiler] ; [x]\ncommand=1\n[compiler]\ncommand=new\n"},
      {"at_the_start_of_the_file", "[compiler]\ncommand=1", "1", "[compiler]\ncommand=new"},
      {"at_the_end_without_line_end", "[a]\nk=1\n[compiler]", "", "[a]\nk=1\n[compiler]\ncommand=new"},
      {"name_up_to_the_last_bracket", "[compiler]x]\ncommand=1\n[compiler]]\ncommand=2\n", "",
       "[compiler]x]\ncommand=1\n[compiler]]\ncommand=2\n[compiler]\ncommand=new\n"},
      {"longer_and_shorter_names", "[compilers]\ncommand=1\n[compile]\ncommand=2\n[compiler]\ncommand=3\n",
       "3", "[compilers]\ncommand=1\n[compile]\ncommand=2\n[compiler]\ncommand=new\n"},

      // A "[" at a line start without "]" on its line: a key line.
      {"missing_bracket", "[compiler\ncommand=1\n[compiler]\ncommand=2\n", "2",
       "[compiler\ncommand=1\n[compiler]\ncommand=new\n"},
      {"missing_bracket_only", "[compiler\ncommand=1\n", "",
       "[compiler\ncommand=1\n[compiler]\ncommand=new\n"},
      {"bracket_on_the_next_line", "[compiler\n]\ncommand=1\n", "",
       "[compiler\n]\ncommand=1\n[compiler]\ncommand=new\n"},
      {"bracket_after_a_lone_cr", "[compiler\r]\rcommand=1\r", "",
       "[compiler\r]\rcommand=1\r[compiler]\rcommand=new\r"},

      // Line ends.
      {"lone_cr_file", "[a]\rk=[compiler]\r  [compiler]\rcommand=x\r[b]\r", "x",
       "[a]\rk=[compiler]\r  [compiler]\rcommand=new\r[b]\r"},
      {"lf_only_file", "[a]\nk=1\n\n[compiler]\nx=1\n\n[b]\n", "",
       "[a]\nk=1\n\n[compiler]\nx=1\ncommand=new\n\n[b]\n"},
      {"crlf_before_the_section", "k=1\r\n[compiler]\r\ncommand=x\r\n", "x",
       "k=1\r\n[compiler]\r\ncommand=new\r\n"},
      {"lone_cr_before_lf_lines", "[a]\r[compiler]\n\ncommand=x\n", "x", "[a]\r[compiler]\n\ncommand=new\n"},
      {"key_added_after_a_lone_cr_header", "[compiler]\r\r\n[b]\r\n", "",
       "[compiler]\rcommand=new\r\r\n[b]\r\n"},

      // Byte order mark.
      {"byte_order_mark", "\xEF\xBB\xBF[compiler]\r\ncommand=x\r\n", "x",
       "\xEF\xBB\xBF[compiler]\r\ncommand=new\r\n"},
      {"byte_order_mark_and_white_space", "\xEF\xBB\xBF \t[compiler]\ncommand=x\n", "x",
       "\xEF\xBB\xBF \t[compiler]\ncommand=new\n"},
      {"part_of_a_byte_order_mark", "\xEF\xBB[compiler]\ncommand=x\n", "",
       "\xEF\xBB[compiler]\ncommand=x\n[compiler]\ncommand=new\n"},
      {"byte_order_mark_inside", "k=1\n\xEF\xBB\xBF[compiler]\ncommand=x\n", "",
       "k=1\n\xEF\xBB\xBF[compiler]\ncommand=x\n[compiler]\ncommand=new\n"},

      // Duplicates: the first section counts.
      {"duplicate_sections", "[compiler]\nx=1\n[COMPILER]\ncommand=2\n", "",
       "[compiler]\nx=1\ncommand=new\n[COMPILER]\ncommand=2\n"},
      {"empty_section_line_before", "[]\n[compiler]\ncommand=1\n[ ]\ncommand=2\n", "1",
       "[]\n[compiler]\ncommand=new\n[ ]\ncommand=2\n"},
      {"duplicate_after_a_decoy", "k=[compiler]\n[compiler]\n\n[compiler]\ncommand=2\n", "",
       "k=[compiler]\n[compiler]\ncommand=new\n\n[compiler]\ncommand=2\n"},

      // A zero byte ends the name.
      {"zero_byte_ends_the_name", "[compiler\0x]\ncommand=1\n"s, "1", "[compiler\0x]\ncommand=new\n"s},
      {"zero_byte_inside_the_name", "[comp\0iler]\ncommand=1\n[compiler]\ncommand=2\n"s, "2",
       "[comp\0iler]\ncommand=1\n[compiler]\ncommand=new\n"s},
      {"white_space_before_the_zero_byte", "[compiler \0]\ncommand=1\n[ compiler \0x]\ncommand=2\n"s, "",
       "[compiler \0]\ncommand=1\n[ compiler \0x]\ncommand=2\n[compiler]\ncommand=new\n"s},
      {"white_space_after_the_zero_byte", "[compiler\0 ]\ncommand=1\n"s, "1",
       "[compiler\0 ]\ncommand=new\n"s},
      {"zero_byte_first", "[\0compiler]\ncommand=1\n"s, "",
       "[\0compiler]\ncommand=1\n[compiler]\ncommand=new\n"s},

      // Keys and sections to add.
      {"key_added_before_blank_lines", "k=[x]\n[compiler]\r\nrun=1\r\n\r\n[b]\r\n", "",
       "k=[x]\n[compiler]\r\nrun=1\r\ncommand=new\n\r\n[b]\r\n"},
      {"key_added_after_the_header_at_the_end", "[a]\r\n[compiler]", "", "[a]\r\n[compiler]\r\ncommand=new"},
      {"section_added_to_a_file_of_decoys", "; [compiler]\r\nk=[compiler]\r\n", "",
       "; [compiler]\r\nk=[compiler]\r\n[compiler]\r\ncommand=new\r\n"},
      {"section_added_without_final_line_end", "[a]\nk=[compiler]", "",
       "[a]\nk=[compiler]\n[compiler]\ncommand=new"},
  };
}

// The offsets where the search's own pieces meet: the widths a byte search
// reads at a time and the pages of a file, each with its neighbours.
std::vector<std::size_t> boundaries() {
  std::vector<std::size_t> at;
  for (std::size_t b : {16u, 32u, 64u, 4096u, 65536u}) {
    for (std::size_t d = 0; d < 5; ++d) at.push_back(b + d - 2);
  }
  return at;
}

// Decoy lines (a "[" in a value and in a comment, a "[" without "]") up to
// exactly length bytes, ending with a line end.
std::string filler(std::size_t length, const std::string& line_end) {
  std::string text;
  const std::string decoys[] = {"k=[compiler]", "; [compiler]", "[compiler x", "x", ""};
  for (std::size_t i = 0; text.size() + 16 + line_end.size() < length; ++i) {
    text += decoys[i % 5] + line_end;
  }
  const std::size_t brackets = length - text.size() - 1 - line_end.size();
  text += ';';
  text.append(brackets, '[');
  text += line_end;
  return text;
}

// The section line, with its "[", its "]" or its line end on each side of
// each boundary, with each kind of line end.
std::vector<SearchCase> boundary_cases() {
  std::vector<SearchCase> cases;
  const std::string header = "[compiler]";
  const struct {
    const char* name;
    std::string bytes;
  } line_ends[] = {{"crlf", "\r\n"}, {"lf", "\n"}, {"cr", "\r"}};
  for (const auto& [line_end_name, line_end] : line_ends) {
    for (const std::size_t boundary : boundaries()) {
      const struct {
        const char* part;
        std::size_t offset;  // of that part in the header line
      } parts[] = {{"open", 0}, {"close", header.size() - 1}, {"line_end", header.size()}};
      for (const auto& part : parts) {
        const std::string before = filler(boundary - part.offset, line_end);
        const std::string after = std::string("command=old") + line_end + "[b]" + line_end;
        cases.push_back({std::string(part.part) + "_at_" + std::to_string(boundary) + "_" + line_end_name,
                         before + header + line_end + after, "old",
                         before + header + line_end + "command=new" + line_end + "[b]" + line_end});
      }
    }
  }
  return cases;
}

void expect_both_searches(const SearchCase& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(ini_read(c.file, "compiler", "command"), c.read);
  EXPECT_EQ(ini_read_line_by_line(c.file, "compiler", "command"), c.read);
  for (const auto& plan : {ini_plan_edit(c.file, "compiler", "command", "new"),
                           ini_plan_edit_line_by_line(c.file, "compiler", "command", "new")}) {
    ASSERT_TRUE(plan.has_value());
    const std::string written =
        c.file.substr(0, plan->offset) + plan->text + c.file.substr(plan->offset + plan->length);
    EXPECT_EQ(written, c.written);
  }
}

TEST(IniSearch, FindsTheSectionsTheLineRulesFind) {
  for (const SearchCase& c : search_cases()) expect_both_searches(c);
}

TEST(IniSearch, SectionLineAcrossBoundaries) {
  for (const SearchCase& c : boundary_cases()) expect_both_searches(c);
}

// Keys before any section (the empty name) and other keys of a section found
// by the search.
TEST(IniSearch, OtherSectionsAndKeys) {
  const std::string file = "top=1\r\n[a]\r\nk=[b]\r\n[b]\r\n; c\r\nx = 2\r\nkey\r\n\r\n[c]\r\n";
  const struct {
    const char* section;
    const char* key;
    const char* read;
  } cases[] = {{"", "top", "1"}, {" ", "top", "1"}, {"a", "k", "[b]"}, {"b", "x", "2"},
               {"b", "key", ""}, {"B", "k", ""},    {"c", "x", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini_read(file, c.section, c.key), c.read);
    EXPECT_EQ(ini_read_line_by_line(file, c.section, c.key), c.read);
    const auto fast = ini_plan_edit(file, c.section, c.key, "v");
    const auto plain = ini_plan_edit_line_by_line(file, c.section, c.key, "v");
    ASSERT_EQ(fast.has_value(), plain.has_value());
    if (!fast) continue;
    EXPECT_EQ(fast->offset, plain->offset);
    EXPECT_EQ(fast->length, plain->length);
    EXPECT_EQ(fast->text, plain->text);
  }
}

}  // namespace
