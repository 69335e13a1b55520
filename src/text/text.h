// UTF-8 and Unicode helpers shared by every component that quotes or classifies text:
// decoding, character classes, and the one double-quoted form used in every message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace jr::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
  char32_t rune;      // kReplacementChar for an invalid sequence
  std::size_t width;  // bytes consumed: 1 for an invalid sequence, 0 only for empty input
};

// Decodes the first UTF-8 sequence of s. Overlong forms, surrogates, code points above
// U+10FFFF and truncated sequences are invalid: {kReplacementChar, 1}.
Decoded decode_utf8(std::string_view s);
// Appends the UTF-8 encoding of r (surrogates and values above U+10FFFF as U+FFFD).
void append_utf8(std::string& out, char32_t r);
bool valid_utf8(std::string_view s);

// Unicode classes: letters (L*), decimal digits (Nd), and printable characters (letters,
// marks, numbers, punctuation, symbols, and U+0020 as the only printable space).
bool is_letter(char32_t r);
bool is_digit(char32_t r);
bool is_print(char32_t r);

// Appends s in double quotes with backslash escapes for the quote, backslash and every
// non-printable character (\a \b \f \n \r \t \v, \xNN for other bytes below 0x20, 0x7F and
// bytes of invalid UTF-8, \uNNNN and \UNNNNNNNN otherwise). With ascii_only, every character
// above 0x7E is escaped too.
void append_quoted(std::string& out, std::string_view s, bool ascii_only = false);
std::string quote(std::string_view s);

// Appends r in single quotes with the same escapes (a single quote escaped, not the double).
void append_quoted_rune(std::string& out, char32_t r, bool ascii_only = false);

// Appends r as it stands between quotes (without them) in the two forms above: quote and
// backslash escaped, printable characters as UTF-8, the rest as escapes.
void append_escaped(std::string& out, char32_t r, char quote, bool ascii_only = false);

// Appends "U+" and at least four upper-case hex digits, then, when r is printable, a space and
// r in single quotes: "U+003D '='".
void append_unicode_name(std::string& out, char32_t r);

}  // namespace jr::text
