// Bytes from a terminal into key presses (keys.h).
#include "keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace console::posix {
namespace {

// Logs "key VK CHAR MODS" or "report ROW,COLUMN" per event, numbers in hex.
struct Log final : KeyEvents {
  std::vector<std::string> events;
  // Hexadecimal without a prefix, so Enter (13, 13, no modifiers) reads "key d d 0".
  void on_key(const KeyRecord& k) override {
    char text[48];
    std::snprintf(text, sizeof text, "key %x %x %x", k.virtual_key, k.character, k.control_keys);
    events.emplace_back(text);
  }
  // Written in decimal, unlike the fields of a key: "\x1b[12;40R" gives "report 12,40".
  void on_position_report(int row, int column) override {
    events.push_back("report " + std::to_string(row) + "," + std::to_string(column));
  }
  // Counts the key events alone; position reports in the log are left out.
  int keys() const {
    int n = 0;
    for (const auto& e : events) n += e.starts_with("key");
    return n;
  }
};

struct Case {
  const char* name;
  std::string bytes;
  // Settles what "\x1b[1;2R" means: the awaited cursor position, or F3 with Shift when no report
  // is awaited.
  bool report_expected;
  std::vector<std::string> events;  // after feeding the bytes and a flush
};

class Decoding : public ::testing::TestWithParam<Case> {};

// Modifiers add up in the last field. In "\x1b[1;8F" the parameter 8 less 1 is 7, which stands for
// Shift, Alt and Ctrl together, so the End key is logged with hex 10 + 2 + 8 = 1a.
TEST_P(Decoding, GivesTheEventsOfTheTable) {
  const Case& c = GetParam();
  KeyDecoder decoder;
  if (c.report_expected) decoder.expect_position_report();
  Log log;
  decoder.feed(c.bytes, log);
  // Without the flush, input that could still grow, such as a lone escape or half a UTF-8
  // character, would stay held and give no event.
  decoder.flush(log);
  EXPECT_EQ(log.events, c.events);
}

// Alt 2, Ctrl 8, Shift 10 (Windows' dwControlKeyState).
const Case CASES[] = {
    {"letter", "a", false, {"key 41 61 0"}},
    {"capital", "A", false, {"key 41 41 10"}},
    {"enter", "\r", false, {"key d d 0"}},
    {"backspace", "\x7f", false, {"key 8 7f 0"}},
    {"ctrl_a", "\x01", false, {"key 41 1 8"}},
    {"two_letters", "ab", false, {"key 41 61 0", "key 42 62 0"}},
    {"utf8_two_bytes", "\xc3\xa9", false, {"key 0 82 0"}},         // é is 0x82 in code page 437
    {"utf8_three_bytes", "\xe2\x94\x80", false, {"key 0 c4 0"}},   // U+2500 is 0xC4
    {"utf8_not_in_cp437", "\xe2\x82\xac", false, {"key 0 3f 0"}},  // the euro sign: '?'
    {"utf8_four_bytes", "\xf0\x9f\x98\x80", false, {"key 0 3f 0"}},
    {"stray_continuation_byte", "\x80", false, {"key 0 80 0"}},
    {"lead_byte_then_ascii",
     "\xc3"
     "a",
     false,
     {"key 0 c3 0", "key 41 61 0"}},
    {"lone_escape", "\x1b", false, {"key 1b 1b 0"}},
    {"escape_escape", "\x1b\x1b", false, {"key 1b 1b 2"}},
    {"alt_x", "\x1bx", false, {"key 58 78 2"}},
    {"alt_utf8", "\x1b\xc3\xa9", false, {"key 0 82 2"}},
    {"up", "\x1b[A", false, {"key 26 0 0"}},
    {"down_right_left", "\x1b[B\x1b[C\x1b[D", false, {"key 28 0 0", "key 27 0 0", "key 25 0 0"}},
    {"ctrl_up", "\x1b[1;5A", false, {"key 26 0 8"}},
    {"shift_alt_ctrl_end", "\x1b[1;8F", false, {"key 23 0 1a"}},
    {"home_ss3", "\x1bOH", false, {"key 24 0 0"}},
    {"f1_ss3", "\x1bOP", false, {"key 70 0 0"}},
    {"f5", "\x1b[15~", false, {"key 74 0 0"}},
    {"f12", "\x1b[24~", false, {"key 7b 0 0"}},
    {"shift_f5", "\x1b[15;2~", false, {"key 74 0 10"}},
    {"insert_delete", "\x1b[2~\x1b[3~", false, {"key 2d 0 0", "key 2e 0 0"}},
    {"page_up_down", "\x1b[5~\x1b[6~", false, {"key 21 0 0", "key 22 0 0"}},
    {"linux_console_f1", "\x1b[[A", false, {"key 70 0 0"}},
    {"keypad_5", "\x1b[E", false, {"key c 0 0"}},
    {"shift_tab", "\x1b[Z", false, {"key 9 0 10"}},
    {"csi_u", "\x1b[97;5u", false, {"key 41 61 8"}},
    {"alt_up_rxvt", "\x1b\x1b[A", false, {"key 26 0 2"}},
    {"keypad_enter_application", "\x1bOM", false, {"key d 0 0"}},
    {"f3_with_modifier_when_no_report_is_expected", "\x1b[1;2R", false, {"key 72 0 10"}},
    {"position_report", "\x1b[12;40R", true, {"report 12,40"}},
    {"keys_around_the_report", "a\x1b[3;1Rb", true, {"key 41 61 0", "report 3,1", "key 42 62 0"}},
    {"escape_just_before_the_report", "\x1b\x1b[3;1R", true, {"key 1b 1b 0", "report 3,1"}},
    {"only_the_first_report_is_awaited", "\x1b[3;1R\x1b[1;2R", true, {"report 3,1", "key 72 0 10"}},
    {"private_report_dropped", "\x1b[?1;2c", false, {}},
    {"focus_report_dropped", "\x1b[I\x1b[O", false, {}},
    {"mouse_report_dropped", "\x1b[<0;3;4M", false, {}},
    {"old_style_mouse_report_takes_three_bytes_whatever_they_are", "\x1b[M\x1b[Aq", false, {"key 51 71 0"}},
    {"old_style_mouse_report_cut_off_is_no_key", "\x1b[M ", false, {}},
    {"cut_off_csi_counts_once", "\x1b[1;5", false, {"key 0 0 0"}},
    {"alt_bracket", "\x1b[", false, {"key 0 5b 2"}},
    {"cut_off_utf8_counts_once", "\xe2\x94", false, {"key 0 e2 0"}},
    {"control_byte_ends_a_sequence", "\x1b[1\x01", false, {"key 0 0 0", "key 41 1 8"}},
};

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(KeyDecoder, Decoding, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, SequenceSplitAcrossFeedsCountsOnce) {
  KeyDecoder decoder;
  Log log;
  decoder.feed("\x1b", log);
  EXPECT_TRUE(decoder.pending());
  EXPECT_EQ(log.keys(), 0);
  // Still unfinished, so still no key. Only the final B completes it: the down arrow (28), with
  // parameter 5 for Ctrl (8).
  decoder.feed("[1;", log);
  EXPECT_EQ(log.keys(), 0);
  decoder.feed("5B", log);
  EXPECT_FALSE(decoder.pending());
  EXPECT_EQ(log.events, (std::vector<std::string>{"key 28 0 8"}));
}

TEST(KeyDecoder, ReportSplitAcrossFeedsIsNoKey) {
  KeyDecoder decoder;
  decoder.expect_position_report();
  Log log;
  // One byte per feed, so the decoder has to keep its state at every possible split.
  for (char c : std::string("\x1b[24;80R")) decoder.feed(std::string(1, c), log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"report 24,80"}));
  // The report used up the one expectation; a further one would be read as a key.
  EXPECT_EQ(decoder.reports_expected(), 0);
}

TEST(KeyDecoder, LoneEscapeWaitsForTheFlush) {
  KeyDecoder decoder;
  Log log;
  // An escape may be the key itself or the start of a sequence. The decoder cannot tell until more
  // bytes come or a flush says that none will.
  decoder.feed("\x1b", log);
  EXPECT_EQ(log.keys(), 0);
  decoder.flush(log);
  EXPECT_EQ(log.events, (std::vector<std::string>{"key 1b 1b 0"}));
  EXPECT_FALSE(decoder.pending());
}

// Every button byte, pressed and released (button 3 is the release), with
// coordinates of every kind: no key, and the key after them counts.
TEST(KeyDecoder, OldStyleMouseReportsAreNoKeys) {
  for (int button = 0; button < 256; ++button) {
    SCOPED_TRACE(button);
    // 0x1b and 0x00 as coordinates would be an escape and a control key if the decoder did not
    // take the three bytes after "\x1b[M" blindly.
    for (const unsigned char where : {0x21, 0x7f, 0xff, 0x1b, 0x00}) {
      KeyDecoder decoder;
      Log log;
      // The lead is followed by three raw bytes: the button, then the same value as column and
      // row. Appending single chars keeps a zero byte, which would end a C string.
      const std::string report = std::string("\x1b[M") + static_cast<char>(button) +
                                 static_cast<char>(where) + static_cast<char>(where);
      // Sent twice in a row, so the first report must end at exactly its sixth byte for the second
      // to be recognised.
      decoder.feed(report + report, log);
      decoder.flush(log);
      EXPECT_EQ(log.keys(), 0);
      // Shows that no skipping is left over: the very next byte is a key again.
      decoder.feed("k", log);
      EXPECT_EQ(log.events, (std::vector<std::string>{"key 4b 6b 0"}));
    }
  }
}

// An unfinished sequence too long to hold counts once; its skip ends where
// its own kind of sequence ends, or at the flush of a pause, and what comes
// after counts again.
TEST(KeyDecoder, OverLongUnfinishedSequences) {
  struct Case {
    const char* name;
    std::string sequence;  // fed without an end
    // A flush ends the skip, so "1;x" after it gives three keys. Without one, "1;5~" still belongs
    // to the long sequence up to its final "~", and only the x after it counts.
    bool pause;            // a flush before the rest
    std::string rest;
    std::vector<std::string> events_of_rest;
  };
  // With the two bytes of "\x1b[" or "\x1bO" this makes 48 bytes. The Alt case has one more escape
  // and drops a digit to keep the same length.
  const std::string params(46, '1');
  const Case cases[] = {
      {"csi, a pause, a space", "\x1b[" + params, true, " ", {"key 20 20 0"}},
      {"ss3, a pause, a space", "\x1bO" + params, true, " ", {"key 20 20 0"}},
      {"csi, a pause, digits and a letter",
       "\x1b[" + params,
       true,
       "1;x",
       {"key 31 31 0", "key 0 3b 0", "key 58 78 0"}},
      {"csi without a pause: the rest is its own", "\x1b[" + params, false, "1;5~x", {"key 58 78 0"}},
      {"csi without a pause: a control byte ends it",
       "\x1b[" + params,
       false,
       "1\rx",
       {"key d d 0", "key 58 78 0"}},
      {"ss3 without a pause ends at its first byte not a digit or ';'",
       "\x1bO" + params,
       false,
       "; x",
       {"key 20 20 0", "key 58 78 0"}},
      {"ss3 without a pause: its final is dropped", "\x1bO" + params, false, "Px", {"key 58 78 0"}},
      {"alt csi", "\x1b\x1b[" + params.substr(1), true, " ", {"key 20 20 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    Log log;
    decoder.feed(c.sequence, log);
    // No flush has happened yet, so the length alone made the decoder give up and report the key.
    EXPECT_EQ(log.keys(), 1);  // the held bytes, once
    if (c.pause) decoder.flush(log);
    // Holds without a pause too: a decoder that is only skipping the rest of a sequence keeps no
    // bytes and is not pending.
    EXPECT_FALSE(decoder.pending());
    // A log of its own, so that the key already counted for the long sequence does not mix with
    // the events of the rest.
    Log after;
    decoder.feed(c.rest, after);
    decoder.flush(after);
    EXPECT_EQ(after.events, c.events_of_rest);
  }
}

TEST(KeyDecoder, OverLongSequenceCountsOnce) {
  KeyDecoder decoder;
  Log log;
  // The key is reported while the digits are still coming in; the remaining digits and the final
  // "~" are skipped and add nothing, nor does the flush.
  decoder.feed("\x1b[" + std::string(200, '1') + "~", log);
  decoder.flush(log);
  EXPECT_EQ(log.keys(), 1);
  // What is typed after it counts again.
  Log after;
  decoder.feed("x", after);
  EXPECT_EQ(after.events, (std::vector<std::string>{"key 58 78 0"}));
}

}  // namespace
}  // namespace console::posix
