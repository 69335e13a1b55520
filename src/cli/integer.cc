#include "cli/integer.h"

#include <limits>

#include "text/ascii.h"

namespace jr::cli::detail {

Result<std::int64_t> parse_int(std::string_view s) {
  const Error syntax{"parse error"};
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax;

  unsigned base = 10;
  bool prefixed = false;       // any base prefix, the lone "0" of octal included
  bool letter_prefix = false;  // "0x", "0o" or "0b": digits must follow
  if (s[0] == '0' && s.size() > 1) {
    prefixed = true;
    letter_prefix = true;
    switch (s[1]) {
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'b':
      case 'B':
        base = 2;
        break;
      default:
        base = 8;
        letter_prefix = false;
        break;
    }
    s.remove_prefix(letter_prefix ? 2 : 1);
  }

  // The magnitude limit: 2^63 for a negative value, 2^63 - 1 otherwise.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  bool overflow = false;
  bool digits = false;
  // Whether an underscore may come next: after a digit, or right after a base prefix.
  bool underscore_ok = prefixed;
  bool last_underscore = false;
  for (char c : s) {
    if (c == '_') {
      if (!underscore_ok) return syntax;
      underscore_ok = false;
      last_underscore = true;
      continue;
    }
    const int value = text::digit_value(c);
    if (value < 0 || static_cast<unsigned>(value) >= base) return syntax;
    const auto d = static_cast<unsigned>(value);
    digits = true;
    underscore_ok = true;
    last_underscore = false;
    if (!overflow) {
      if (magnitude > (limit - d) / base) {
        overflow = true;
      } else {
        magnitude = magnitude * base + d;
      }
    }
  }
  // "0x", "0o" and "0b" need digits; the "0" of an octal prefix is itself a digit.
  if (last_underscore || (letter_prefix && !digits)) return syntax;
  if (overflow) return Error{"value out of range"};
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace jr::cli::detail
