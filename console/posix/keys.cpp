#include "keys.h"

#include <cstring>

#include "cp437.h"
#include "utf8_lead.h"

namespace console::posix {
namespace {

constexpr unsigned char ESC = 0x1B;

bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

bool is_final(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// The numbers of a CSI parameter string ("1;5", "?25"), at most four.
struct Parameters {
  int values[4] = {0, 0, 0, 0};
  int count = 0;
};

Parameters parse_parameters(const unsigned char* p, int n) {
  Parameters out;
  if (n == 0) return out;
  out.count = 1;
  for (int i = 0; i < n; ++i) {
    if (p[i] >= '0' && p[i] <= '9') {
      if (out.count <= 4 && out.values[out.count - 1] < 100000) {
        out.values[out.count - 1] = out.values[out.count - 1] * 10 + (p[i] - '0');
      }
    } else if (p[i] == ';') {
      ++out.count;
    }  // ':' sub-parameters and the like are skipped
  }
  if (out.count > 4) out.count = 4;
  return out;
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
std::uint32_t modifiers_from(int parameter) {
  if (parameter < 2) return 0;
  const int bits = parameter - 1;
  std::uint32_t out = 0;
  if (bits & 1) out |= control_key::SHIFT;
  if (bits & (2 | 8)) out |= control_key::LEFT_ALT;
  if (bits & 4) out |= control_key::LEFT_CTRL;
  return out;
}

// The key of CSI n ~ (VT220 editing and function keys).
std::uint16_t tilde_key(int n) {
  switch (n) {
    case 1:
    case 7:
      return vk::HOME;
    case 2:
      return vk::INSERT;
    case 3:
      return vk::DELETE_;
    case 4:
    case 8:
      return vk::END;
    case 5:
      return vk::PRIOR;
    case 6:
      return vk::NEXT;
    default:
      break;
  }
  // F1..F5 are 11..15, F6..F10 17..21, F11..F20 23..26, 28, 29, 31..34.
  static constexpr int FUNCTION_CODES[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                           23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 20; ++i)
    if (FUNCTION_CODES[i] == n) return static_cast<std::uint16_t>(vk::F1 + i);
  return 0;
}

// The key of a final byte shared by CSI and SS3 (cursor keys, Home, End,
// keypad 5, F1..F4); 0 when the final names no such key.
std::uint16_t final_key(unsigned char final) {
  switch (final) {
    case 'A':
      return vk::UP;
    case 'B':
      return vk::DOWN;
    case 'C':
      return vk::RIGHT;
    case 'D':
      return vk::LEFT;
    case 'E':
    case 'G':
      return vk::CLEAR;
    case 'F':
      return vk::END;
    case 'H':
      return vk::HOME;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return static_cast<std::uint16_t>(vk::F1 + (final - 'P'));
    default:
      return 0;
  }
}

// The record of a character key, from its code point; `raw` when the byte
// was not UTF-8 (a single-byte terminal: the byte is the character).
KeyRecord character_key(char32_t c, bool raw) {
  KeyRecord key;
  if (c < 0x80) {
    key.character = static_cast<std::uint8_t>(c);
    if (c >= 'a' && c <= 'z') {
      key.virtual_key = static_cast<std::uint16_t>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      key.virtual_key = static_cast<std::uint16_t>(c);
      key.control_keys = control_key::SHIFT;
    } else if (c >= '0' && c <= '9') {
      key.virtual_key = static_cast<std::uint16_t>(c);
    } else if (c == ' ') {
      key.virtual_key = vk::SPACE;
    } else if (c == '\r' || c == '\n') {
      key.virtual_key = vk::RETURN;
    } else if (c == '\t') {
      key.virtual_key = vk::TAB;
    } else if (c == 0x7F || c == 0x08) {
      key.virtual_key = vk::BACK;
    } else if (c == 0) {  // Ctrl+Space
      key.virtual_key = vk::SPACE;
      key.control_keys = control_key::LEFT_CTRL;
    } else if (c < 0x20) {  // Ctrl+letter and its neighbours
      key.virtual_key = static_cast<std::uint16_t>('A' + c - 1);
      key.control_keys = control_key::LEFT_CTRL;
    }
  } else if (raw) {
    key.character = static_cast<std::uint8_t>(c);
  } else {
    const unsigned char byte = cp437_from_code_point(c);
    key.character = byte != 0 ? byte : static_cast<std::uint8_t>('?');
  }
  return key;
}

}  // namespace

struct KeyDecoder::Token {
  enum class Kind : unsigned char {
    character,       // one character
    escape,          // the Esc key: ESC that nothing follows
    csi,             // ESC [ parameters intermediates final
    ss3,             // ESC O parameters final
    linux_function,  // ESC [ [ final: the Linux console's F1..F5
    old_mouse,       // ESC [ M b x y: an old-style mouse report
  };
  Kind kind = Kind::character;
  int length = 0;    // bytes the token takes
  bool alt = false;  // after an ESC of its own: Alt with the key
  // A character: its code point; `raw` when its byte starts or makes no
  // whole UTF-8 character (the byte is the character then).
  char32_t code_point = 0;
  bool raw = false;
  // A sequence: its parts. `final` is 0 where it ended without one: cut off,
  // or ended by a byte that cannot continue it.
  bool private_marker = false;  // the parameters begin with one of < = > ?
  bool intermediates = false;
  Parameters parameters;
  unsigned char final = 0;
};

// Token rules, by the first bytes:
//   not ESC        a character (UTF-8 of 1 to 4 bytes)
//   ESC            a lone Esc, unless more follows
//   ESC [ ...      CSI: parameter bytes 0x30-0x3F, intermediates 0x20-0x2F,
//                  a final 0x40-0x7E; ESC [ [ x on the Linux console;
//                  ESC [ M b x y, a mouse report (X10, mode 1000): three
//                  bytes of any value after the M
//   ESC O ...      SS3: digits or ';', then a final
//   ESC ESC [|O .. Alt with a CSI or SS3 key (rxvt)
//   ESC ESC        Alt+Esc
//   ESC char       Alt with a character
// A sequence that ends right after its introducer (ESC [ or ESC O and
// nothing that can continue it) is Alt with the introducer's character.
bool KeyDecoder::parse_token(const unsigned char* b, int n, bool input_ended, Token& token) {
  using Kind = Token::Kind;
  token = Token{};
  // Whether the token is whole; a token that is not ends where the input
  // ended, or else waits for more bytes.
  auto ends_at = [&](int length) {
    token.length = length;
    return true;
  };
  auto cut_off = [&] { return input_ended && ends_at(n); };

  auto character_at = [&](int start) {
    token.kind = Kind::character;
    const int length = common::utf8_length(b[start]);
    for (int i = 1; i < length; ++i) {
      if (start + i >= n) {
        token.code_point = b[start];
        token.raw = true;
        return cut_off();
      }
      if (!is_continuation(b[start + i])) {  // a stray lead byte
        token.code_point = b[start];
        token.raw = true;
        return ends_at(start + 1);
      }
    }
    if (length == 1) {
      token.code_point = b[start];
      token.raw = b[start] >= 0x80;
    } else {
      token.code_point = b[start] & (0x7F >> length);
      for (int i = 1; i < length; ++i) token.code_point = (token.code_point << 6) | (b[start + i] & 0x3F);
    }
    return ends_at(start + length);
  };

  auto sequence_at = [&](int start) {  // b[start] is ESC, b[start + 1] '[' or 'O'
    const unsigned char introducer = b[start + 1];
    const int body = start + 2;
    auto introducer_alone = [&](int length) {  // Alt with '[' or 'O'
      token.kind = Kind::character;
      token.alt = true;
      token.code_point = introducer;
      return ends_at(length);
    };
    if (body >= n) return input_ended ? introducer_alone(n) : false;
    int i = body;
    if (introducer == '[') {
      if (b[i] == '[') {
        token.kind = Kind::linux_function;
        if (i + 1 >= n) return cut_off();
        token.final = is_final(b[i + 1]) ? b[i + 1] : 0;
        return ends_at(i + 2);
      }
      if (b[i] == 'M') {  // and three bytes of any value
        token.kind = Kind::old_mouse;
        return i + 3 < n ? ends_at(i + 4) : cut_off();
      }
      token.kind = Kind::csi;
      token.private_marker = b[i] >= 0x3C && b[i] <= 0x3F;
      while (i < n && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
      token.parameters = parse_parameters(b + body, i - body);
      token.intermediates = i < n && b[i] >= 0x20 && b[i] <= 0x2F;
      while (i < n && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
    } else {
      token.kind = Kind::ss3;
      while (i < n && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) ++i;
      token.parameters = parse_parameters(b + body, i - body);
    }
    if (i >= n) return cut_off();
    // A byte that cannot continue the sequence ends it and starts a token
    // of its own.
    if (is_final(b[i])) {
      token.final = b[i];
      return ends_at(i + 1);
    }
    return i == body ? introducer_alone(i) : ends_at(i);
  };

  if (b[0] != ESC) return character_at(0);
  if (n == 1) {
    token.kind = Kind::escape;
    return cut_off();
  }
  if (b[1] == '[' || b[1] == 'O') return sequence_at(0);
  token.alt = true;
  if (b[1] == ESC) {
    if (n == 2 || (b[2] != '[' && b[2] != 'O')) {  // Alt+Esc
      token.kind = Kind::escape;
      return n == 2 ? cut_off() : ends_at(2);
    }
    const bool whole = sequence_at(1);
    token.alt = true;
    return whole;
  }
  return character_at(1);
}

void KeyDecoder::emit(const Token& t, KeyEvents& out) {
  using Kind = Token::Kind;
  const std::uint32_t alt = t.alt ? control_key::LEFT_ALT : 0;
  const Parameters& p = t.parameters;
  KeyRecord key;
  key.control_keys = alt;
  switch (t.kind) {
    case Kind::character:
      key = character_key(t.code_point, t.raw);
      key.control_keys |= alt;
      break;
    case Kind::escape:
      key = KeyRecord{vk::ESCAPE, 0, ESC, alt};
      break;
    case Kind::old_mouse:  // whole or cut off: no key
      return;
    case Kind::linux_function:  // ESC [ [ A..E
      if (t.final >= 'A' && t.final <= 'E')
        key.virtual_key = static_cast<std::uint16_t>(vk::F1 + (t.final - 'A'));
      break;
    case Kind::ss3:  // F1..F4, cursor keys and the keypad in application mode
      key.virtual_key = t.final == 'M' ? vk::RETURN : final_key(t.final);
      if (t.final >= 'j' && t.final <= 'y') key.character = static_cast<std::uint8_t>(t.final - 'j' + '*');
      if (p.count > 0) key.control_keys |= modifiers_from(p.values[p.count - 1]);
      break;
    case Kind::csi:
      if (t.final == 'R' && !t.private_marker && !t.intermediates && p.count == 2 && reports_expected_ > 0) {
        // The answer to CSI 6 n. An ESC before it was a lone Esc typed just then.
        --reports_expected_;
        if (t.alt) out.on_key(KeyRecord{vk::ESCAPE, 0, ESC, 0});
        out.on_position_report(p.values[0], p.values[1]);
        return;
      }
      if (t.final == 0) break;  // cut off: still one key press
      if (t.private_marker || !std::strchr("ABCDEFGHPQRSZ~u", t.final)) return;  // a report, not a key
      if (t.final == '~') {
        key.virtual_key = tilde_key(p.values[0]);
        if (p.count >= 2) key.control_keys |= modifiers_from(p.values[1]);
      } else if (t.final == 'u') {  // CSI code ; modifiers u: a character with modifiers
        key = character_key(static_cast<char32_t>(p.values[0]), false);
        key.control_keys |= alt;
        if (p.count >= 2) key.control_keys |= modifiers_from(p.values[1]);
      } else if (t.final == 'Z') {  // Shift+Tab
        key.virtual_key = vk::TAB;
        key.control_keys |= control_key::SHIFT;
      } else {
        key.virtual_key = final_key(t.final);
        if (p.count >= 2) key.control_keys |= modifiers_from(p.values[1]);
      }
      break;
  }
  out.on_key(key);
}

// Whether `byte` continues the over-long sequence being skipped; a byte that
// does not ends the skip, and is dropped when it is the sequence's final.
bool KeyDecoder::skip_takes(unsigned char byte) {
  const bool continues =
      skipping_ == Skip::csi ? byte >= 0x20 && byte <= 0x3F : (byte >= '0' && byte <= '9') || byte == ';';
  if (continues) return true;
  skipping_ = Skip::none;
  return is_final(byte);
}

void KeyDecoder::feed(std::string_view bytes, KeyEvents& out) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (skipping_ != Skip::none && skip_takes(byte)) continue;
    held_[held_length_++] = byte;
    Token token;
    while (held_length_ > 0) {
      if (!parse_token(held_.data(), held_length_, false, token)) {
        if (held_length_ == MAX_TOKEN) {
          // An over-long sequence: one key press, and the rest of it, up to
          // where its own kind of sequence ends, skipped.
          parse_token(held_.data(), held_length_, true, token);
          flush(out);
          skipping_ = token.kind == Token::Kind::ss3 ? Skip::ss3 : Skip::csi;
        }
        break;
      }
      emit(token, out);
      std::memmove(held_.data(), held_.data() + token.length,
                   static_cast<size_t>(held_length_ - token.length));
      held_length_ -= token.length;
    }
  }
}

void KeyDecoder::flush(KeyEvents& out) {
  skipping_ = Skip::none;  // the input paused: whatever comes next starts afresh
  if (held_length_ == 0) return;
  Token token;
  parse_token(held_.data(), held_length_, true, token);
  held_length_ = 0;
  emit(token, out);
}

}  // namespace console::posix
