// The cursor position requests and their answers (cursor_reports.h): bytes
// from a terminal, fed through the key decoder at the times a script gives,
// and what the protocol makes of them.
#include "cursor_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace console::posix {
namespace {

std::string pos(const CellPosition& at) { return std::to_string(at.row) + "," + std::to_string(at.column); }

// Bytes with ESC shown as "^[".
std::string shown(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += c == '\x1b' ? std::string("^[") : std::string(1, c);
  return out;
}

// What the backend does with the decoder's findings: reports to the
// protocol, keys logged ("key VK CHAR MODS", numbers in hex, as in
// keys_test.cpp).
struct Terminal final : KeyEvents {
  KeyDecoder decoder;
  CursorReports reports{decoder};
  std::vector<std::string> log;
  void on_key(const KeyRecord& k) override {
    char text[48];
    std::snprintf(text, sizeof text, "key %x %x %x", k.virtual_key, k.character, k.control_keys);
    log.emplace_back(text);
  }
  void on_position_report(int row, int column) override { reports.take_answer(row, column); }
};

enum class Op {
  ask,       // ask for the position: logs "sent BYTES" ("sent nothing") and "wait MS"
  ask_size,  // the same, with the size request
  wait,      // logs "wait MS": how long the exchange may still wait
  end,       // ends the exchange: logs "position R,C", "corner R,C" or "no answer"
  feed,      // the terminal sends bytes; logs the keys and "late R,C"
};

struct Step {
  long at_ms;
  Op op;
  std::string bytes = {};  // for feed
};

// Runs the steps as the backend does: every ask and every read first closes
// forgets the requests past the time for a late answer, every read ends with a flush (the input has paused)
// and takes a late answer.
std::vector<std::string> run(const std::vector<Step>& steps) {
  Terminal t;
  for (const Step& step : steps) {
    switch (step.op) {
      case Op::ask:
      case Op::ask_size: {
        t.reports.forget_late_requests(step.at_ms);
        const std::string_view sent = t.reports.ask(step.op == Op::ask_size, step.at_ms);
        t.log.push_back("sent " + (sent.empty() ? std::string("nothing") : shown(sent)));
        t.log.push_back("wait " + std::to_string(t.reports.wait_left_ms(step.at_ms)));
        break;
      }
      case Op::wait:
        t.log.push_back("wait " + std::to_string(t.reports.wait_left_ms(step.at_ms)));
        break;
      case Op::end: {
        const CursorReports::Answers answers = t.reports.end_exchange();
        if (answers.position) t.log.push_back("position " + pos(*answers.position));
        if (answers.far_corner) t.log.push_back("corner " + pos(*answers.far_corner));
        if (!answers.position && !answers.far_corner) t.log.push_back("no answer");
        break;
      }
      case Op::feed:
        t.reports.forget_late_requests(step.at_ms);
        t.decoder.feed(step.bytes, t);
        t.decoder.flush(t);
        if (const auto late = t.reports.take_late_position()) t.log.push_back("late " + pos(*late));
        break;
    }
  }
  return t.log;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> log;
};

class Exchanges : public ::testing::TestWithParam<Case> {};

TEST_P(Exchanges, GoAsTheTableSays) { EXPECT_EQ(run(GetParam().steps), GetParam().log); }

const std::string ASKED = "sent ^[[6n";
const std::string ASKED_WITH_SIZE = "sent ^[[6n^[7^[[9999;9999H^[[6n^[8";
const std::string F3_WITH_SHIFT = "key 72 0 10";  // ESC [ 1 ; 2 R as a key

const Case CASES[] = {
    {"answered_at_once",
     {{0, Op::ask}, {5, Op::feed, "\x1b[12;40R"}, {5, Op::wait}, {5, Op::end}},
     {ASKED, "wait 100", "wait 0", "position 12,40"}},
    {"size_asked_in_the_same_write",
     {{0, Op::ask_size}, {5, Op::feed, "\x1b[12;40R\x1b[50;132R"}, {5, Op::wait}, {5, Op::end}},
     {ASKED_WITH_SIZE, "wait 100", "wait 0", "position 12,40", "corner 50,132"}},
    {"keys_around_the_answer_stay_keys",
     {{0, Op::ask}, {5, Op::feed, "a\x1b[3;1Rb"}, {5, Op::end}},
     {ASKED, "wait 100", "key 41 61 0", "key 42 62 0", "position 3,1"}},
    {"the_wait_runs_out_without_an_answer",
     {{0, Op::ask}, {60, Op::wait}, {100, Op::wait}, {100, Op::end}},
     {ASKED, "wait 100", "wait 40", "wait 0", "no answer"}},
    {"an_answer_after_the_wait_is_late_and_taken_once",
     {{0, Op::ask}, {100, Op::end}, {1000, Op::feed, "\x1b[7;9R"}, {1100, Op::feed, "x"}},
     {ASKED, "wait 100", "no answer", "late 7,9", "key 58 78 0"}},
    {"a_late_answer_of_row_1_just_in_time",
     {{0, Op::ask}, {100, Op::end}, {2999, Op::feed, "\x1b[1;2R"}},
     {ASKED, "wait 100", "no answer", "late 1,2"}},
    {"past_the_time_for_a_late_answer_its_form_is_a_key",
     {{0, Op::ask}, {100, Op::end}, {3000, Op::feed, "\x1b[1;2R"}},
     {ASKED, "wait 100", "no answer", F3_WITH_SHIFT}},
    {"the_time_for_a_late_answer_runs_from_the_latest_request",
     {{0, Op::ask}, {100, Op::end}, {2000, Op::ask}, {2100, Op::end}, {4000, Op::feed, "\x1b[5;5R\x1b[1;2R"}},
     {ASKED, "wait 100", "no answer", ASKED, "wait 100", "no answer", "late 1,2"}},
    {"an_answer_to_an_older_request_is_dropped",
     {{0, Op::ask},
      {100, Op::end},
      {200, Op::ask},
      {210, Op::feed, "\x1b[5;5R"},
      {210, Op::wait},
      {215, Op::feed, "\x1b[8;8R"},
      {215, Op::wait},
      {215, Op::end}},
     {ASKED, "wait 100", "no answer", ASKED, "wait 100", "wait 90", "wait 0", "position 8,8"}},
    {"an_answer_to_an_older_request_alone_is_no_answer",
     {{0, Op::ask},
      {100, Op::end},
      {200, Op::ask},
      {210, Op::feed, "\x1b[5;5R"},
      {300, Op::end},
      {400, Op::feed, "\x1b[8;8R"}},
     {ASKED, "wait 100", "no answer", ASKED, "wait 100", "no answer", "late 8,8"}},
    {"a_size_answer_after_its_exchange_counts_for_nothing",
     {{0, Op::ask_size}, {5, Op::feed, "\x1b[12;40R"}, {100, Op::end}, {500, Op::feed, "\x1b[50;132R"}},
     {ASKED_WITH_SIZE, "wait 100", "position 12,40"}},
    {"a_size_answer_in_a_later_exchange_counts_for_nothing",
     {{0, Op::ask_size},
      {5, Op::feed, "\x1b[12;40R"},
      {100, Op::end},
      {200, Op::ask},
      {210, Op::feed, "\x1b[50;132R\x1b[9;9R"},
      {210, Op::end}},
     {ASKED_WITH_SIZE, "wait 100", "position 12,40", ASKED, "wait 100", "position 9,9"}},
    {"a_size_answer_of_row_0_is_no_size",
     {{0, Op::ask_size}, {5, Op::feed, "\x1b[12;40R\x1b[0;0R"}, {5, Op::end}},
     {ASKED_WITH_SIZE, "wait 100", "position 12,40"}},
    {"too_many_unanswered_requests_ask_nothing_until_they_are_forgotten",
     {{0, Op::ask_size},
      {100, Op::end},
      {200, Op::ask},
      {300, Op::end},
      {400, Op::ask_size},
      {410, Op::ask},
      {420, Op::end},
      {500, Op::ask},
      {3410, Op::ask}},
     {ASKED_WITH_SIZE, "wait 100", "no answer", ASKED, "wait 100", "no answer", "sent nothing", "wait 0",
      ASKED, "wait 100", "no answer", "sent nothing", "wait 0", ASKED, "wait 100"}},
    {"the_form_of_the_answer_is_a_key_when_nothing_was_asked", {{0, Op::feed, "\x1b[1;2R"}}, {F3_WITH_SHIFT}},
};

INSTANTIATE_TEST_SUITE_P(CursorReports, Exchanges, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace console::posix
