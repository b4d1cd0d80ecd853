#include "posix_keys.h"

#include <cstring>

#include "cp437.h"

namespace console::posix {
namespace {

constexpr unsigned char ESC = 0x1B;

bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Bytes of the UTF-8 character that `lead` starts; 1 for ASCII and for a byte
// that cannot start one.
int utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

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

KeyRecord decode_character(const unsigned char* t, int n) {
  const int length = utf8_length(t[0]);
  if (length == 1 || n < length) return character_key(t[0], t[0] >= 0x80);
  char32_t c = t[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) c = (c << 6) | (t[i] & 0x3F);
  return character_key(c, false);
}

}  // namespace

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
KeyDecoder::Result KeyDecoder::parse_token(const unsigned char* b, int n) const {
  auto character_at = [&](int start) -> Result {
    const int length = utf8_length(b[start]);
    for (int i = 1; i < length; ++i) {
      if (start + i >= n) return {Parse::incomplete, 0};
      if (!is_continuation(b[start + i])) return {Parse::complete, start + 1};  // a stray lead byte
    }
    return {Parse::complete, start + length};
  };
  auto sequence_at = [&](int start) -> Result {  // b[start] is ESC, b[start + 1] '[' or 'O'
    int i = start + 2;
    if (i >= n) return {Parse::incomplete, 0};
    if (b[start + 1] == '[') {
      if (b[i] == '[') return i + 1 < n ? Result{Parse::complete, i + 2} : Result{Parse::incomplete, 0};
      // ESC [ M and three bytes of any value: an old-style mouse report.
      if (b[i] == 'M') return i + 3 < n ? Result{Parse::complete, i + 4} : Result{Parse::incomplete, 0};
      while (i < n && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
      while (i < n && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
    } else {
      while (i < n && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) ++i;
    }
    if (i >= n) return {Parse::incomplete, 0};
    // A byte that cannot continue the sequence ends it and starts a token
    // of its own.
    return {Parse::complete, is_final(b[i]) ? i + 1 : i};
  };

  if (b[0] != ESC) return character_at(0);
  if (n == 1) return {Parse::incomplete, 0};
  if (b[1] == '[' || b[1] == 'O') return sequence_at(0);
  if (b[1] == ESC) {
    if (n == 2) return {Parse::incomplete, 0};
    if (b[2] == '[' || b[2] == 'O') return sequence_at(1);
    return {Parse::complete, 2};
  }
  return character_at(1);
}

void KeyDecoder::emit(const unsigned char* t, int n, KeyEvents& out) {
  std::uint32_t alt = 0;
  if (t[0] == ESC && n >= 2 && t[1] == ESC) {
    if (n == 2) {
      out.on_key(KeyRecord{vk::ESCAPE, 0, ESC, control_key::LEFT_ALT});
      return;
    }
    alt = control_key::LEFT_ALT;
    ++t;
    --n;
  }
  if (t[0] != ESC) {
    out.on_key(decode_character(t, n));
    return;
  }
  if (n == 1) {  // the lone Esc
    KeyRecord key{vk::ESCAPE, 0, ESC, alt};
    out.on_key(key);
    return;
  }
  if ((t[1] != '[' && t[1] != 'O') || n == 2) {  // Alt with a character
    KeyRecord key = decode_character(t + 1, n - 1);
    key.control_keys |= control_key::LEFT_ALT;
    out.on_key(key);
    return;
  }

  const unsigned char final = is_final(t[n - 1]) ? t[n - 1] : 0;  // 0: cut off
  KeyRecord key;
  key.control_keys = alt;
  if (t[1] == 'O') {  // SS3: F1..F4, cursor keys and the keypad in application mode
    const Parameters p = parse_parameters(t + 2, final ? n - 3 : n - 2);
    key.virtual_key = final == 'M' ? vk::RETURN : final_key(final);
    if (final >= 'j' && final <= 'y') key.character = static_cast<std::uint8_t>(final - 'j' + '*');
    if (p.count > 0) key.control_keys |= modifiers_from(p.values[p.count - 1]);
    out.on_key(key);
    return;
  }

  if (t[2] == 'M') return;  // a mouse report, whole or cut off: no key
  if (t[2] == '[') {        // the Linux console's F1..F5: ESC [ [ A..E
    if (final >= 'A' && final <= 'E') key.virtual_key = static_cast<std::uint16_t>(vk::F1 + (final - 'A'));
    out.on_key(key);
    return;
  }
  // CSI: [private marker] parameters [intermediates] final.
  const bool private_marker = t[2] >= 0x3C && t[2] <= 0x3F;
  int parameters_end = 2;
  while (parameters_end < n && t[parameters_end] >= 0x30 && t[parameters_end] <= 0x3F) ++parameters_end;
  const bool intermediates = parameters_end < n && t[parameters_end] >= 0x20 && t[parameters_end] <= 0x2F;
  const Parameters p = parse_parameters(t + 2, parameters_end - 2);

  if (final == 'R' && !private_marker && !intermediates && p.count == 2 && reports_expected_ > 0) {
    // The answer to CSI 6 n. An ESC before it was a lone Esc typed just then.
    --reports_expected_;
    if (alt) out.on_key(KeyRecord{vk::ESCAPE, 0, ESC, 0});
    out.on_position_report(p.values[0], p.values[1]);
    return;
  }
  if (final == 0) {  // cut off: still one key press
    out.on_key(key);
    return;
  }
  if (private_marker || !std::strchr("ABCDEFGHPQRSZ~u", final)) return;  // a report, not a key

  if (final == '~') {
    key.virtual_key = tilde_key(p.values[0]);
    if (p.count >= 2) key.control_keys |= modifiers_from(p.values[1]);
  } else if (final == 'u') {  // CSI code ; modifiers u: a character with modifiers
    key = character_key(static_cast<char32_t>(p.values[0]), false);
    key.control_keys |= alt;
    if (p.count >= 2) key.control_keys |= modifiers_from(p.values[1]);
  } else if (final == 'Z') {  // Shift+Tab
    key.virtual_key = vk::TAB;
    key.control_keys |= control_key::SHIFT;
  } else {
    key.virtual_key = final_key(final);
    if (p.count >= 2) key.control_keys |= modifiers_from(p.values[1]);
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
    while (held_length_ > 0) {
      const Result r = parse_token(held_.data(), held_length_);
      if (r.parse == Parse::incomplete) {
        if (held_length_ == MAX_TOKEN) {
          // An over-long sequence: one key press, and the rest of it, up to
          // where its own kind of sequence ends, skipped.
          const unsigned char introducer = held_[1] == ESC ? held_[2] : held_[1];
          flush(out);
          skipping_ = introducer == 'O' ? Skip::ss3 : Skip::csi;
        }
        break;
      }
      emit(held_.data(), r.length, out);
      std::memmove(held_.data(), held_.data() + r.length, static_cast<size_t>(held_length_ - r.length));
      held_length_ -= r.length;
    }
  }
}

void KeyDecoder::flush(KeyEvents& out) {
  skipping_ = Skip::none;  // the input paused: whatever comes next starts afresh
  if (held_length_ == 0) return;
  const int length = held_length_;
  held_length_ = 0;
  emit(held_.data(), length, out);
}

}  // namespace console::posix
