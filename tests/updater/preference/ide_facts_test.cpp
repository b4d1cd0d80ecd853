// An edit judged on the facts of the whole file (ide_file_facts) and the
// bytes it touches gives the verdict of both whole files read again
// (detail::ide_verdict_on_whole_texts): a table of files whose text an edit
// can change only by its own bytes, or not, then generated files of the
// bytes that decide it, then any splice of such bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ide_text.h"
#include "ini_text.h"

namespace {

using namespace std::string_literals;
using updater::ide_file_facts;
using updater::ide_verdict;
using updater::IdeVerdict;
using updater::ini_plan_edit;

const std::string BOM = "\xEF\xBB\xBF";

// Up to most of pieces, each picked by random, one after the other.
std::string some_of(const std::vector<std::string>& pieces, std::mt19937& random, int most) {
  std::string text;
  for (int n = static_cast<int>(random() % (most + 1)); n > 0; --n) text += pieces[random() % pieces.size()];
  return text;
}

// The verdict of storing value under key of [compiler] in file, both ways;
// value_text is what the value's bytes stand for (nothing: no text).
void expect_same_verdict(const std::string& file, std::string_view key, const std::string& value,
                         std::optional<std::string_view> value_text) {
  const std::optional<updater::IniEdit> edit = ini_plan_edit(file, "compiler", key, value);
  ASSERT_TRUE(edit);
  const updater::IdeFileFacts facts = ide_file_facts(file);
  EXPECT_EQ(ide_verdict(file, facts, *edit, "compiler", key, value, value_text),
            updater::detail::ide_verdict_on_whole_texts(file, *edit, "compiler", key, value, value_text))
      << testing::PrintToString(file) << " " << key << "=" << testing::PrintToString(value);
}

TEST(IdeFacts, AnEditJudgedOnTheFileFactsGivesTheVerdictOfTheWholeFiles) {
  const struct {
    const char* name;
    std::string file;
  } files[] = {
      {"ascii", "[compiler]\r\ncommand=\"old\"\r\nrunprototype=\"run\"\r\n"},
      {"utf8_before_and_after",
       "; \xC3\xA9t\xC3\xA9\r\n[compiler]\r\ncommand=\xE2\x82\xAC\r\n; \xF0\x9F\x98\x80\r\n"},
      {"utf8_in_the_value_replaced", "[compiler]\r\ncommand=\xC3\xA9\xE2\x82\xAC\r\n"},
      {"byte_order_mark", BOM + "[compiler]\r\ncommand=x\r\n; \xC3\xA9\r\n"},
      {"byte_order_mark_then_latin1_before", BOM + "; \xE9\r\n[compiler]\r\ncommand=x\r\n"},
      {"byte_order_mark_then_latin1_after", BOM + "[compiler]\r\ncommand=x\r\n; \xE9\r\n"},
      {"latin1_before_the_edit", "; caf\xE9\r\n[compiler]\r\ncommand=x\r\n"},
      {"latin1_after_the_edit", "[compiler]\r\ncommand=x\r\n; caf\xE9\r\n"},
      {"latin1_only_in_the_value_replaced", "[compiler]\r\ncommand=\xE9t\xE9\r\nrunprototype=r\r\n"},
      {"latin1_only_in_the_value_replaced_utf8_elsewhere",
       "[compiler]\r\ncommand=\xE9\r\nrunprototype=\xC3\xA9\r\n"},
      {"sequence_cut_at_the_value", "[compiler]\r\ncommand=\xE2\x82\r\n"},
      {"sequence_cut_at_the_end", "[compiler]\r\ncommand=x\r\n; \xE2\x82"},
      {"overlong_before", "; \xE0\x80\x80\r\n[compiler]\r\ncommand=x\r\n"},
      {"overlong_after", "[compiler]\r\ncommand=x\r\n; \xF0\x80\x80\x80\r\n"},
      {"nul_before", "; a\0b\r\n[compiler]\r\ncommand=x\r\n"s},
      {"nul_in_the_value_replaced", "[compiler]\r\ncommand=a\0b\r\nrunprototype=r\r\n"s},
      {"nul_after", "[compiler]\r\ncommand=x\r\n; \0\r\n"s},
      {"nul_in_the_replaced_and_after", "[compiler]\r\ncommand=\0\r\nz=\0\r\n"s},
      {"utf16_mark", "\xFF\xFE[compiler]\r\ncommand=x\r\n"},
      {"key_missing", "[compiler]\r\nother=\xC3\xA9\r\n"},
      {"section_missing_value_at_the_end", "[editor]\r\nfont=\xE9\r\n"},
      {"no_line_end", "[compiler]\r\ncommand=x"},
      {"short_file", "a"},
      {"empty_file", ""},
  };
  const struct {
    const char* name;
    std::string value;
    std::optional<std::string_view> text;
  } values[] = {
      {"ascii", "\"new\"", "\"new\""},
      {"utf8", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
      {"latin1", "\xE9", std::nullopt},
      {"cut_sequence", "\xE2\x82", std::nullopt},
      {"overlong", "\xE0\x80\x80", std::nullopt},
      // Bytes that stand for no text, judged as if they stood for some: the
      // text of the file after the edit decides.
      {"overlong_taken_as_text", "\xE0\x80\x80", "x"},
      {"empty", "", ""},
  };
  for (const auto& f : files) {
    for (const auto& v : values) {
      SCOPED_TRACE(std::string(f.name) + ", " + v.name);
      for (const std::string_view key : {"command", "runprototype"})
        expect_same_verdict(f.file, key, v.value, v.text);
    }
  }
}

// Files put together from pieces of the bytes that decide an edit's text
// (UTF-8 sequences whole and cut, latin1 bytes, overlong forms, NUL, a byte
// order mark, line ends) around the section and key: 3000 files, each
// judged for two values and two keys, well past every pairing of the
// pieces before, inside and after the edit (about 20 x 20 x 20 kinds).
TEST(IdeFacts, GeneratedFilesGiveTheVerdictOfTheWholeFiles) {
  const std::vector<std::string> pieces = {
      "a",
      " ",
      "\r\n",
      "\n",
      "\r",
      ";",
      "[",
      "]",
      "=",
      "\0"s,
      "\xC3\xA9",
      "\xC3",
      "\xA9",
      "\xE2\x82\xAC",
      "\xE2\x82",
      "\xF0\x9F\x98\x80",
      "\xE0\x80\x80",
      "\xE9",
      "\xFF",
      BOM,
  };
  std::mt19937 random(2024);
  const auto some = [&](int most) { return some_of(pieces, random, most); };
  for (int trial = 0; trial < 3000; ++trial) {
    const std::string file = (random() % 4 == 0 ? BOM : ""s) + some(4) +
                             "\r\n[compiler]\r\ncommand=" + some(3) + "\r\n" + some(4) +
                             "\r\nrunprototype=" + some(2) + "\r\n" + some(5);
    SCOPED_TRACE(trial);
    expect_same_verdict(file, "command", "\"new\"", "\"new\"");
    expect_same_verdict(file, "runprototype", "\xC3\xA9", "\xC3\xA9");
  }
}

// Any splice of generated bytes, at any place of a generated file, between
// whole characters or inside one: the texts before and after it found from
// the facts are those of both whole files, whatever the splice. 3000 splices
// of up to 3 pieces into files of up to 12 pieces.
TEST(IdeFacts, AnySpliceGivesTheVerdictOfTheWholeFiles) {
  const std::vector<std::string> pieces = {
      "a",
      "\r\n",
      "\0"s,
      "\xC3\xA9",
      "\xC3",
      "\xA9",
      "\xE2\x82\xAC",
      "\xE2\x82",
      "\xE0\x80\x80",
      "\xE9",
      BOM,
      "[compiler]\r\ncommand=",
  };
  std::mt19937 random(7);
  const auto some = [&](int most) { return some_of(pieces, random, most); };
  for (int trial = 0; trial < 3000; ++trial) {
    const std::string file = some(12);
    updater::IniEdit edit;
    edit.offset = random() % (file.size() + 1);
    edit.length = random() % (file.size() - edit.offset + 1);
    edit.text = some(3) + "v";
    SCOPED_TRACE(testing::PrintToString(file) + " at " + std::to_string(edit.offset) + "+" +
                 std::to_string(edit.length) + ": " + testing::PrintToString(edit.text));
    EXPECT_EQ(ide_verdict(file, ide_file_facts(file), edit, "compiler", "command", "v", "v"),
              updater::detail::ide_verdict_on_whole_texts(file, edit, "compiler", "command", "v", "v"));
  }
}

}  // namespace
