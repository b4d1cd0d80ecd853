// Where the terminal's cursor stands: the requests and their answers.
//
// The terminal is asked with DSR 6 (ESC [ 6 n) and answers with a cursor
// position report (ESC [ row ; column R), which comes in among the keys on
// standard input; the KeyDecoder (keys.h) hands it over as a report only
// while one is awaited. Where the window size reads 0, the size is asked in
// the same write: the cursor saved, moved to the far corner, its position
// asked there and the cursor put back (SIZE_REQUEST); the answer to that one
// is where the far corner is, which is the size. backend.cpp lists the bytes
// with the rest.
//
// CursorReports keeps the protocol around them:
// - An exchange: ask() starts it and gives the requests to send; their
//   answers are awaited ANSWER_WAIT_MS at most (wait_left_ms()); and
//   end_exchange() gives what came within it. A terminal that answers at
//   once costs no more than its answer.
// - Answers come in the order of the requests: each one answers the oldest
//   request still without an answer. An answer to a position request older than the
//   latest one tells where the cursor stood before that one was sent, and is
//   dropped.
// - A position answer that comes after its exchange has ended, up to
//   LATE_ANSWER_MS after the request, is still where the cursor stood when it
//   was asked: take_late_position() gives it, once. A size answer counts only
//   within its exchange: the print area is fixed once it has ended.
// - The time for a late answer is bounded. A report of row 1 has the form
//   of a key (F3 with a modifier, keys.h), so it cannot be awaited for ever:
//   once LATE_ANSWER_MS have passed since the latest request,
//   forget_late_requests() forgets every request still without an answer,
//   and the decoder awaits no report any more; from then on that form is a
//   key.
// - At most UNANSWERED_REQUESTS requests are without an answer at once; an
//   exchange that would need more asks nothing.
//
// No system call and no clock: the caller passes the time (milliseconds of a
// monotonic clock), sends the bytes and reads the terminal. Tests feed it the
// decoder's reports at the times they choose.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "backend.h"
#include "keys.h"

namespace console::posix {

class CursorReports {
 public:
  // How long an exchange waits for its answers.
  static constexpr int ANSWER_WAIT_MS = 100;
  // How long after the latest request an answer is still taken as one.
  static constexpr int LATE_ANSWER_MS = 3000;
  // Requests without an answer that are remembered; beyond that none is sent.
  static constexpr int UNANSWERED_REQUESTS = 4;

  // DSR 6: where is the cursor?
  static constexpr std::string_view POSITION_REQUEST = "\x1b[6n";
  // DECSC, CUP to the far corner, DSR 6, DECRC: how large is the screen?
  static constexpr std::string_view SIZE_REQUEST =
      "\x1b"
      "7"
      "\x1b[9999;9999H\x1b[6n\x1b"
      "8";

  // What an exchange brought within its wait.
  struct Answers {
    std::optional<CellPosition> position;    // where the cursor stood
    std::optional<CellPosition> far_corner;  // the size: columns, rows
  };

  explicit CursorReports(KeyDecoder& decoder) : decoder_(decoder) {}
  CursorReports(const CursorReports&) = delete;
  CursorReports& operator=(const CursorReports&) = delete;

  // Starts an exchange at now_ms: the position request and, with with_size,
  // the size request after it, their answers awaited by the decoder from now
  // on. Returns the bytes to send, both requests in one piece; empty, asking
  // nothing and starting no exchange, where more than UNANSWERED_REQUESTS
  // requests would then be without an answer.
  std::string_view ask(bool with_size, long now_ms);
  // How long the exchange may still wait for answers at now_ms: 0 once every
  // request has its answer, the wait is over, or no exchange runs.
  int wait_left_ms(long now_ms) const;
  // Ends the exchange: what came within it. From now on a position answer is
  // a late one.
  Answers end_exchange();

  // An answer the decoder handed over (KeyEvents::on_position_report).
  void take_answer(int row, int column);
  // The answer to the latest position request, come after its exchange had
  // ended; given once.
  std::optional<CellPosition> take_late_position() { return std::exchange(late_position_, std::nullopt); }

  // Forgets every request without an answer, and has the decoder await no
  // report, once LATE_ANSWER_MS have passed at now_ms since the latest
  // request.
  void forget_late_requests(long now_ms);
  // Whether a request is without an answer: one may still come.
  bool awaiting() const { return unanswered_count_ > 0; }

 private:
  enum class Asked : unsigned char { position, size };
  struct Exchange {
    bool asks_size = false;
    Answers answers;
  };

  void await_answer(Asked asked);

  KeyDecoder& decoder_;
  std::array<Asked, UNANSWERED_REQUESTS> unanswered_{};  // requests without an answer, oldest first
  int unanswered_count_ = 0;
  int position_requests_ = 0;
  int position_answers_ = 0;
  long asked_at_ms_ = 0;
  std::optional<Exchange> exchange_;
  std::optional<CellPosition> late_position_;
};

}  // namespace console::posix
