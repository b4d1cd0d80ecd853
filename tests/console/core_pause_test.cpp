// The pause and wait schedule, exactly, on a virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core.h"
#include "recording_backend.h"

namespace console {
namespace {

using testing::RecordingBackend;
using Schedule = std::vector<std::string>;

// From 100 ms up, a pause looks before each sleep while more than 50 ms remain, so 175 looks at 0,
// 50 and 100, then sleeps the last 25 without a look. The 99 ms pause sleeps in one piece and
// never looks; 0 and -5 do nothing.
TEST(CorePause, Schedules) {
  struct Case {
    int ms;
    Schedule schedule;
  };
  const Case cases[] = {
      {99, {"sleep 99"}},
      {100, {"look", "sleep 50", "sleep 50"}},
      {150, {"look", "sleep 50", "look", "sleep 50", "sleep 50"}},
      {175, {"look", "sleep 50", "look", "sleep 50", "look", "sleep 50", "sleep 25"}},
      {0, {}},
      {-5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    RecordingBackend backend;
    Console console{backend};
    backend.key_at(1000);  // arrives long after: no pause ends early
    console.pause_ms(c.ms);
    EXPECT_EQ(backend.schedule(), c.schedule);
  }
}

// The look at 0 takes the key, so the first pause uses no time and the second runs its full 100
// ms.
TEST(CorePause, KeyPendingBeforeThePauseEndsItAtOnceAndOnlyThatOne) {
  RecordingBackend backend;
  Console console{backend};
  backend.key_at(0);
  console.pause_ms(100);
  EXPECT_EQ(backend.schedule(), (Schedule{"look"}));
  console.pause_ms(100);
  EXPECT_EQ(backend.now_ms, 100);
}

TEST(CorePause, ShortPauseLeavesTheKeyForTheNextLook) {
  RecordingBackend backend;
  Console console{backend};
  backend.key_at(0);
  console.pause_ms(99);
  EXPECT_EQ(backend.now_ms, 99);
  // The 99 ms pause made no look, so the key is still there; this call takes it and the next finds
  // none.
  EXPECT_TRUE(console.key_pressed());
  EXPECT_FALSE(console.key_pressed());
}

TEST(CorePause, KeyBetweenLooksIsSeenByTheNextLook) {
  RecordingBackend backend;
  Console console{backend};
  backend.key_at(30);
  console.pause_ms(150);  // looks at 0 and 50: the second one sees it
  // The key at 30 does not cut the sleep short: the pause ends at 50.
  EXPECT_EQ(backend.schedule(), (Schedule{"look", "sleep 50", "look"}));
}

TEST(CoreWaitKey, LooksEveryFiftyMillisecondsUntilAKey) {
  RecordingBackend backend;
  Console console{backend};
  backend.key_at(120);
  console.wait_key();
  // Looks fall at 0, 50, 100 and 150, so the key at 120 is seen 30 ms late.
  EXPECT_EQ(backend.schedule(),
            (Schedule{"look", "sleep 50", "look", "sleep 50", "look", "sleep 50", "look"}));
  EXPECT_EQ(console.state().keys.size(), 1);
}

TEST(CoreWaitKey, MinusOneIsAWaitAndAKeyAlreadySeenDoesNotCount) {
  RecordingBackend backend;
  Console console{backend};
  backend.key_at(0);
  backend.key_at(60);
  EXPECT_TRUE(console.key_pressed());
  // Unlike the -5 above, -1 waits for a key. The key at 0 is already taken, so the looks at 0 and
  // 50 find nothing and the one at 100 sees the key from 60.
  console.pause_ms(-1);
  EXPECT_EQ(backend.now_ms, 100);
}

TEST(CoreWaitKey, ReturnsAtOnceWithoutAConsoleOnInput) {
  RecordingBackend backend;
  backend.console_input = false;
  Console console{backend};
  console.wait_key();
  // Neither a look nor a sleep: with no console on input, no key could end the wait.
  EXPECT_TRUE(backend.schedule().empty());
}

TEST(CoreWaitKey, CloseEndsTheWaitAndIsRecordedAsAltF4) {
  RecordingBackend backend;
  Console console{backend};
  backend.close_at(75);
  console.wait_key();
  EXPECT_EQ(backend.now_ms, 100);
  ASSERT_EQ(console.state().keys.size(), 1);
  EXPECT_EQ(console.state().keys.at(0), testing::CLOSE_KEY);
}

// The close is one key press, which a pause may use up; the console stays
// closed, so every wait after it still ends at its first look.
TEST(CoreWaitKey, EveryWaitAfterTheCloseEndsAtItsFirstLook) {
  RecordingBackend backend;
  Console console{backend};
  backend.close_at(30);
  console.pause_ms(150);  // its second look sees the close and ends it
  console.pause_ms(100);  // a pause after it lasts its length
  console.wait_key();
  console.wait_key();
  EXPECT_EQ(backend.schedule(),
            (Schedule{"look", "sleep 50", "look", "look", "sleep 50", "sleep 50", "look", "look"}));
  // The later waits end because the console is closed, without adding a second record for the
  // close.
  EXPECT_EQ(console.state().keys.size(), 1);
}

TEST(CoreKeys, CloseHandlerIsRegisteredOnceByTheFirstLook) {
  RecordingBackend backend;
  Console console{backend};
  console.pause_ms(99);
  // A pause under 100 ms makes no look, so nothing is registered yet.
  EXPECT_FALSE(console.state().close_handler_registered);
  console.key_pressed();
  console.key_pressed();
  EXPECT_EQ(std::count(backend.log.begin(), backend.log.end(), "watch close"), 1);
}

TEST(CoreKeys, FullQueueDropsTheOldest) {
  PendingKeyQueue queue;
  for (int i = 0; i < KEY_QUEUE_SLOTS + 10; ++i)
    queue.push(KeyRecord{static_cast<std::uint16_t>(i), 0, 0, 0});
  // The queue keeps one key fewer than KEY_QUEUE_SLOTS, so KEY_QUEUE_SLOTS + 10 pushes drop the
  // first 11, numbered 0 to 10, and 11 is the oldest left.
  ASSERT_EQ(queue.size(), KEY_QUEUE_SLOTS - 1);
  EXPECT_EQ(queue.at(0).virtual_key, 11);
  EXPECT_EQ(queue.at(queue.size() - 1).virtual_key, KEY_QUEUE_SLOTS + 9);
}

TEST(CoreBeep, OneToneOfTheSetPitchAndLength) {
  RecordingBackend backend;
  Console console{backend};
  console.beep();
  // A bell character in printed text sounds the same tone as beep().
  console.print_text("\a", false);
  EXPECT_EQ(backend.schedule(), (Schedule{"tone 1000 250", "tone 1000 250"}));
}

}  // namespace
}  // namespace console
