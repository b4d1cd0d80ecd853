// What each step does to the screen, call by call, on the recording backend's
// grid. The real terminal is shown by the pseudo-terminal tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core.h"
#include "recording_backend.h"
#include "slide.h"

namespace demo {
namespace {

using console::testing::RecordingBackend;

// Seventeen characters with the closing blank. Each step starts one column further left, so that
// blank wipes the "!" the step before left behind.
const std::string STEP_TEXT = "Detailled Oops ! ";

TEST(SlideScreen, EveryStepHidesTheCursorMovesOnItsRowAndWritesTheStepTextOnce) {
  RecordingBackend backend{80, 25};
  // 25 characters of prompt and 55 of filler make the full 80 columns; the cursor is set right
  // behind the prompt, at column 26.
  const std::string row7 = "$ prompt without line end" + std::string(55, '#');
  for (int r = 1; r <= 25; ++r) {
    backend.place_glyphs({r, 1}, r == 7 ? row7 : std::string(80, static_cast<char>('a' + r)));
  }
  backend.cursor = {7, 26};
  // The filling above goes through place_glyphs too, and its entries would otherwise be counted
  // among the slide's own "place" calls.
  backend.log.clear();
  backend.key_at(2100);  // during the tone: ends the final wait at its first look
  console::Console console{backend};

  run_slide(console);

  std::vector<std::string> screen_calls;
  for (const auto& entry : backend.log)
    if (entry == "hide" || entry == "show" || entry.starts_with("move") || entry.starts_with("place") ||
        entry.starts_with("scroll") || entry.starts_with("clear"))
      screen_calls.push_back(entry);
  std::vector<std::string> expected;
  // The cursor ends 17 columns right of each start: column 37 after the first step, 18 after the
  // last.
  for (int column = 20; column >= 1; --column) {
    const std::string at = "7," + std::to_string(column);
    expected.insert(expected.end(), {"hide", "move " + at, "place " + at + " " + STEP_TEXT,
                                     "move 7," + std::to_string(column + 17)});
  }
  EXPECT_EQ(screen_calls, expected);

  // Step 1 reaches furthest right, covering columns 20 to 36, so the old text survives from column
  // 37, which is index 36.
  EXPECT_EQ(backend.row(7), "Detailled Oops !" + std::string(20, ' ') + row7.substr(36));
  for (int r = 1; r <= 25; ++r) {
    if (r == 7) continue;
    EXPECT_EQ(backend.row(r), std::string(80, static_cast<char>('a' + r))) << "row " << r;
  }
  EXPECT_EQ(backend.cursor, (console::CellPosition{7, 18}));
  EXPECT_FALSE(backend.cursor_visible);
}

TEST(SlideScreen, OutputThatIsNotAConsoleGetsTheStepTextTwentyTimes) {
  RecordingBackend backend;
  backend.console_output = false;
  // With no console input the final wait returns at once, so no key has to be scheduled.
  backend.console_input = false;
  console::Console console{backend};
  run_slide(console);
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += STEP_TEXT;
  EXPECT_EQ(backend.written, expected);
}

}  // namespace
}  // namespace demo
