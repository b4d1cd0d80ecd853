/*
 * Pairs cursor position reports with their requests by order alone, since a report does not say
 * which request it answers. ask() queues requests, and take_answer() removes the oldest and files
 * its answer in the running exchange or, after end_exchange(), in late_position_.
 */
#include "cursor_reports.h"

#include <algorithm>

namespace console::posix {
namespace {

// Both requests in the one write of an exchange that asks the size.
constexpr std::string_view POSITION_AND_SIZE_REQUESTS =
    "\x1b[6n"
    "\x1b"
    "7"
    "\x1b[9999;9999H\x1b[6n\x1b"
    "8";
static_assert(POSITION_AND_SIZE_REQUESTS.substr(0, CursorReports::POSITION_REQUEST.size()) ==
                  CursorReports::POSITION_REQUEST &&
              POSITION_AND_SIZE_REQUESTS.substr(CursorReports::POSITION_REQUEST.size()) ==
                  CursorReports::SIZE_REQUEST);

}  // namespace

std::string_view CursorReports::ask(bool with_size, long now_ms) {
  const int requests = with_size ? 2 : 1;
  // Checked before anything changes, so a refusal leaves the state as it was: with 3 unanswered, a
  // size exchange (3 + 2 > 4) is refused.
  if (unanswered_count_ + requests > UNANSWERED_REQUESTS) return {};
  exchange_ = Exchange{with_size, {}};
  asked_at_ms_ = now_ms;
  ++position_requests_;
  await_answer(Asked::position);
  if (!with_size) return POSITION_REQUEST;
  await_answer(Asked::size);
  return POSITION_AND_SIZE_REQUESTS;
}

void CursorReports::await_answer(Asked asked) {
  // One expected report per queued entry keeps the decoder in step with the queue.
  unanswered_[unanswered_count_++] = asked;
  decoder_.expect_position_report();
}

int CursorReports::wait_left_ms(long now_ms) const {
  if (!exchange_ || unanswered_count_ == 0) return 0;
  // Asked at 1000, this gives 70 at 1030 and 0 at 1150.
  return static_cast<int>(std::max(0L, asked_at_ms_ + ANSWER_WAIT_MS - now_ms));
}

CursorReports::Answers CursorReports::end_exchange() {
  Answers answers = exchange_ ? exchange_->answers : Answers{};
  exchange_.reset();
  return answers;
}

void CursorReports::take_answer(int row, int column) {
  if (unanswered_count_ == 0) return;
  // The oldest request without an answer is the one answered.
  const Asked asked = unanswered_[0];
  std::move(unanswered_.begin() + 1, unanswered_.begin() + unanswered_count_, unanswered_.begin());
  --unanswered_count_;
  // Stale answers are counted too: after two requests the first answer makes 1 and is dropped, the
  // second makes 2 and counts.
  if (asked == Asked::position && ++position_answers_ != position_requests_) return;  // a newer one was sent
  const CellPosition at{row, column};
  if (asked == Asked::size) {
    if (exchange_ && exchange_->asks_size && row >= 1 && column >= 1) exchange_->answers.far_corner = at;
  } else if (exchange_) {
    exchange_->answers.position = at;
  } else {
    late_position_ = at;
  }
}

void CursorReports::forget_late_requests(long now_ms) {
  if (unanswered_count_ == 0 || now_ms - asked_at_ms_ < LATE_ANSWER_MS) return;
  unanswered_count_ = 0;
  // Counts the forgotten requests as answered; otherwise the count would lag and later position
  // answers would be dropped.
  position_answers_ = position_requests_;
  decoder_.forget_position_reports();
}

}  // namespace console::posix
