// The pauses, the tone and the final wait of the slide, exactly, on a virtual
// clock that only sleeps and the tone advance; keys arrive at set times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core.h"
#include "recording_backend.h"
#include "slide.h"

namespace demo {
namespace {

using console::testing::RecordingBackend;

constexpr int STEPS = 20;

// When each part of the run happened, read from the backend's log.
struct Timeline {
  std::vector<long> pauses;  // length of the pause after each step
  long tone_at = -1;         // when the tone began
  int tones = 0;
  long wait_from = -1;               // when the tone ended and the final wait began
  long ended_at = -1;                // when the run returned
  std::vector<std::string> in_wait;  // the log entries of the final wait
};

Timeline timeline_of(const RecordingBackend& backend) {
  Timeline t;
  long now = 0;
  std::vector<long> step_at;
  for (const auto& entry : backend.log) {
    if (t.tones > 0) t.in_wait.push_back(entry);
    if (entry == "hide") {
      step_at.push_back(now);  // every step on a wide console begins by hiding the cursor
    } else if (entry.starts_with("sleep ")) {
      now += std::stol(entry.substr(6));
    } else if (entry.starts_with("tone ")) {
      EXPECT_EQ(entry, "tone 1000 250");
      ++t.tones;
      t.tone_at = now;
      now += 250;
      t.wait_from = now;
    }
  }
  step_at.push_back(t.tone_at);
  for (std::size_t i = 0; i + 1 < step_at.size(); ++i) t.pauses.push_back(step_at[i + 1] - step_at[i]);
  t.ended_at = now;
  return t;
}

struct KeyCase {
  const char* name;
  std::vector<long> keys;    // arrival times, ms from the start
  std::vector<int> skipped;  // steps (1 to 20) whose pause lasts 0 ms
  long wait_ends_at;         // when the final wait returns
  bool input_is_console = true;
  long close_at = -1;  // when the console is closed, if it is
};

// Every pause looks once, at its start: steps begin at multiples of 100 ms
// less the skipped pauses. A key that is never seen by a pause ends the wait
// at the wait's first look; a key at 5000 ends a wait that had to wait.
const KeyCase KEY_CASES[] = {
    {"no key: twenty full pauses, then the wait waits", {5000}, {}, 5000},
    {"one key in the middle of the slide skips the next pause only", {1020, 5000}, {12}, 5000},
    {"keys between two looks count once", {1010, 1040, 1090, 5000}, {12}, 5000},
    {"keys typed ahead skip the first pause only", {0, 0, 0, 5000}, {1}, 5000},
    {"a held key skips every second pause while it repeats",
     {500, 530, 560, 590, 620, 650, 680, 710, 740, 770, 800, 5000},
     {6, 8, 10, 12},
     5000},
    {"a key seen by the last pause's look is spent there: the wait still waits", {1900, 5000}, {20}, 5000},
    {"a key during the last pause ends the wait at once", {1950}, {}, 2250},
    {"a key during the tone ends the wait at once", {2100}, {}, 2250},
    {"a key just as the tone ends ends the wait at once", {2250}, {}, 2250},
    {"input not a console: no key is seen and the wait returns at once", {0, 1020, 5000}, {}, 2250, false},
    {"closed during the slide: the next pause uses up its key press, the wait still ends at once",
     {},
     {8},
     2150,
     true,
     620},
    {"closed during the tone: the wait ends at once", {}, {}, 2250, true, 2000},
};

TEST(SlideSchedule, KeysShortenPausesAndEndTheWait) {
  for (const auto& c : KEY_CASES) {
    SCOPED_TRACE(c.name);
    RecordingBackend backend;
    backend.console_input = c.input_is_console;
    for (const long at : c.keys) backend.key_at(at);
    if (c.close_at >= 0) backend.close_at(c.close_at);
    console::Console console{backend};

    run_slide(console);

    const Timeline t = timeline_of(backend);
    std::vector<long> expected_pauses(STEPS, STEP_PAUSE_MS);
    for (const int step : c.skipped) expected_pauses[step - 1] = 0;
    EXPECT_EQ(t.pauses, expected_pauses);
    EXPECT_EQ(t.tones, 1);
    EXPECT_EQ(t.tone_at, STEPS * STEP_PAUSE_MS - STEP_PAUSE_MS * static_cast<long>(c.skipped.size()));
    EXPECT_EQ(t.ended_at, c.wait_ends_at);

    // The wait only looks, and sleeps 50 ms between looks; nothing is
    // written after the tone.
    std::vector<std::string> wait;
    if (c.input_is_console) {
      for (long at = t.wait_from; at < c.wait_ends_at; at += 50) {
        wait.push_back("look");
        wait.push_back("sleep 50");
      }
      wait.push_back("look");
    }
    EXPECT_EQ(t.in_wait, wait);
  }
}

// Each pause is one look and two sleeps of 50 ms: the look at its start is the
// only moment a key can cut it short.
TEST(SlideSchedule, EachPauseLooksOnceAtItsStart) {
  RecordingBackend backend;
  console::Console console{backend};
  backend.close_at(3000);  // ends the final wait
  run_slide(console);

  std::vector<std::string> expected;
  for (int step = 0; step < STEPS; ++step) expected.insert(expected.end(), {"look", "sleep 50", "sleep 50"});
  expected.push_back("tone 1000 250");
  const auto schedule = backend.schedule();
  ASSERT_GE(schedule.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(schedule.begin(), schedule.begin() + expected.size()), expected);
  EXPECT_EQ(backend.now_ms, 3000);  // the close counts as a key press for the wait
}

}  // namespace
}  // namespace demo
