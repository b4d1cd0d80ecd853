// The rule that tells another program's save half done from the file the
// reads found (found_keys.h): a table of files and found keys.
#include "found_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using updater::FoundKey;
using updater::holds_found_keys;

const std::string WHOLE =
    "[general]\r\nlanguage=english\r\n[compiler]\r\ncommand=\"fbc\"\r\nrunprototype=\"run\"\r\n[recent]"
    "\r\nfile1=a\r\n";
const std::vector<FoundKey> BOTH{{"compiler", "command"}, {"compiler", "runprototype"}};

struct FoundCase {
  const char* name;
  std::string file;
  std::vector<FoundKey> found;
  bool holds;
};

TEST(FoundKeys, AFileMissingAKeyTheReadsFoundIsTakenAsChanged) {
  const FoundCase cases[] = {
      {"WholeFile", WHOLE, BOTH, true},
      {"NothingFoundHoldsForAnyFile", "", {}, true},
      {"EmptyFile", "", BOTH, false},
      // A save in place cut before its [compiler] section.
      {"CutBeforeTheSection", WHOLE.substr(0, WHOLE.find("[compiler]")), BOTH, false},
      // Cut in the middle of the section: the second key is missing.
      {"CutAfterTheFirstKey", WHOLE.substr(0, WHOLE.find("runprototype")), BOTH, false},
      // Cut in the middle of a value: the value is there, shorter.
      {"CutInsideTheLastValue", WHOLE.substr(0, WHOLE.find("run\"") + 2), BOTH, true},
      {"KeyNowEmpty", "[compiler]\r\ncommand=\r\nrunprototype=x\r\n", BOTH, false},
      {"KeyMovedToAnotherSection", "[compiler]\r\ncommand=x\r\n[other]\r\nrunprototype=y\r\n", BOTH, false},
      // Found by the reader's own rules: letter case and white space of names.
      {"NamesInOtherLetterCase", "[ COMPILER ]\r\nCommand = x\r\nRUNPROTOTYPE=y\r\n", BOTH, true},
      {"OnlyTheFoundKeyCounts", "[compiler]\r\ncommand=x\r\n", {{"compiler", "command"}}, true},
  };
  for (const FoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(holds_found_keys(c.file, c.found), c.holds);
  }
}

}  // namespace
