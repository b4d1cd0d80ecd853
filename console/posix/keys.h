// Key presses out of the bytes a terminal sends.
//
// A terminal delivers characters and escape sequences, not key events. The
// KeyDecoder splits the byte stream into tokens and reports each token that
// is a key press once:
//
// - a character: one ASCII byte, a control byte (Enter, Tab, Backspace,
//   Ctrl+letter), or one whole UTF-8 character of two to four bytes; a byte
//   that cannot start or continue a UTF-8 character counts on its own;
// - the escape sequence of a cursor, editing or function key, parameters and
//   modifiers included: CSI (ESC [) with final A B C D E F H P Q R S Z ~ u or
//   the Linux console's ESC [ [ A..E, and every SS3 (ESC O) sequence;
// - Alt with a key: ESC followed by a character or by one of those sequences;
// - a lone Esc: an ESC that nothing follows (see flush()).
//
// Nothing else counts: the cursor position report that answers CSI 6 n
// (ESC [ row ; column R) while one is expected is handed over as a report,
// and other terminal reports (private CSI sequences such as ESC [ ? ... c,
// focus reports, SGR mouse reports ESC [ < ... M/m, and old-style mouse
// reports ESC [ M b x y, whose three bytes are taken whatever they are) are
// dropped.
//
// A position report and a key. The report ESC [ r ; c R has the form of F3
// with a modifier, ESC [ 1 ; m R (xterm: m from 2 to 16), whenever the
// cursor stands in row 1 and column m. The bytes cannot tell them apart: the
// decoder goes by the order of events instead. While a report is awaited
// (expect_position_report(), once per request sent) the next sequence of
// that form is the report; at any other time it is the key. A modified F3
// typed in the moment between a request and its answer is therefore taken
// for the report, and the real report that follows, no longer awaited,
// counts as a key press. The backend keeps that moment short by forgetting
// requests left unanswered for long (forget_position_reports()). A report
// with a row other than 1 never has a key's form.
//
// A token cut off at the end of the bytes fed is held until more bytes come;
// flush() ends it when the input has paused. The decoder is pure: no system
// call, no clock. Tests feed it byte strings.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "backend.h"

namespace console::posix {

// Key records follow the Windows conventions (key_codes.h), so that both
// backends record the same.

// Where the decoder's results go.
class KeyEvents {
 public:
  virtual void on_key(const KeyRecord& key) = 0;
  virtual void on_position_report(int row, int column) = 0;

 protected:
  ~KeyEvents() = default;
};

class KeyDecoder {
 public:
  // The longest token kept; a longer escape sequence counts as one key press
  // once this many bytes have come, and the rest of it is skipped: up to and
  // with its final byte, or up to the first byte that cannot belong to it
  // (which starts a token of its own), or up to the next flush(), whichever
  // comes first. A CSI sequence goes on with the bytes 0x20 to 0x3F, an SS3
  // sequence with digits and ';'.
  static constexpr int MAX_TOKEN = 48;

  // One more cursor position report is awaited: the next ESC [ r ; c R is
  // that report, not the key F3 with modifiers that shares its form.
  void expect_position_report() { ++reports_expected_; }
  // No report is awaited any more: every ESC [ 1 ; m R is F3 again.
  void forget_position_reports() { reports_expected_ = 0; }
  int reports_expected() const { return reports_expected_; }

  // Decodes bytes, reporting each complete token.
  void feed(std::string_view bytes, KeyEvents& out);
  // Whether an unfinished token is held (a lone ESC, a sequence or a UTF-8
  // character cut off).
  bool pending() const { return held_length_ > 0; }
  // The input has paused: what is held ends here, and so does the skip of an
  // over-long sequence; the next byte starts a new token. A lone ESC is the
  // Esc key; an unfinished sequence or character counts as one key press, an
  // unfinished mouse report as none.
  void flush(KeyEvents& out);

 private:
  // One token, parsed once: its kind, its length and what its bytes say
  // (keys.cpp).
  struct Token;
  // The token at the start of bytes; false when it is not complete yet. Where
  // the input has ended (a flush), every byte held is one token, cut off.
  static bool parse_token(const unsigned char* bytes, int length, bool input_ended, Token& token);
  // The key press (or report) a token stands for, if any.
  void emit(const Token& token, KeyEvents& out);
  enum class Skip { none, csi, ss3 };
  bool skip_takes(unsigned char byte);

  std::array<unsigned char, MAX_TOKEN> held_{};
  int held_length_ = 0;
  int reports_expected_ = 0;
  Skip skipping_ = Skip::none;
};

}  // namespace console::posix
