// ASCII character classes and letter case, for the protocol texts in which only the ASCII
// letters have a case (header names and tokens, URL schemes, host names) and for the digits of
// numbers, escapes and chunk sizes. A byte above 0x7F is neither a letter nor a digit, and case
// folding leaves it as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jr::text {

constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_letter(char c) { return is_ascii_upper(c) || is_ascii_lower(c); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }

// c's value as a digit of a base up to 36 ("0"-"9", then "a"-"z" or "A"-"Z" for 10-35), or -1.
constexpr int digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (is_ascii_lower(c)) return c - 'a' + 10;
  if (is_ascii_upper(c)) return c - 'A' + 10;
  return -1;
}
// c's value as a hexadecimal digit (either case), or -1.
constexpr int hex_value(char c) {
  int v = digit_value(c);
  return v < 16 ? v : -1;
}
constexpr bool is_hex_digit(char c) { return hex_value(c) >= 0; }

// The hexadecimal digits by value, in lower and in upper case.
inline constexpr char kHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Appends v in hexadecimal with at least min_digits digits (1 to 16; leading zeros fill up).
inline void append_hex(std::string& out, std::uint64_t v, int min_digits = 1, bool upper = false) {
  const char* digits = upper ? kUpperHexDigits : kHexDigits;
  int n = min_digits;
  while (n < 16 && (v >> (n * 4)) != 0) ++n;
  for (int shift = (n - 1) * 4; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xF];
}

// The unreserved characters of a URI (letters, digits and "-._~") and its sub-delimiters
// ("!$&'()*+,;="): what a host name or a path segment may hold unescaped.
constexpr bool is_uri_unreserved(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
constexpr bool is_uri_sub_delim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// c in lower (upper) case when it is an ASCII letter; any other byte as it is.
constexpr char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c + 32) : c; }
constexpr char ascii_upper(char c) { return is_ascii_lower(c) ? static_cast<char>(c - 32) : c; }

// s with its ASCII letters in lower case.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Whether a and b are the same text when ASCII letter case is ignored ("Chunked", "chunked").
constexpr bool equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace jr::text
