/*
 * Converts between UTF-8 bytes and code points, classifies code points with utf8proc and writes
 * quoted, escaped text. Quoting a string walks it with decode_utf8 and hands each character to
 * append_escaped, which asks is_print whether to write it as UTF-8 or as an escape. An invalid
 * sequence consumes one byte, so the loops over non-empty text move forward whatever the input.
 */
#include "text/text.h"

#include <utf8proc.h>

#include "text/ascii.h"

namespace jr::text {

// The quote and backslash are tested first because both are printable and would otherwise be
// written bare, ending the quoted text early or starting a false escape.
void append_escaped(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii_only ? (r < 0x80 && is_print(r)) : is_print(r)) {
    append_utf8(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    append_hex(out, r, 2);
  } else if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) {
    out += "\\ufffd";
  } else if (r < 0x10000) {
    out += "\\u";
    append_hex(out, r, 4);
  } else {
    out += "\\U";
    append_hex(out, r, 8);
  }
}

Decoded decode_utf8(std::string_view s) {
  // Width 0 would stall a loop that advances by the width, so callers test for empty input first.
  if (s.empty()) return {kReplacementChar, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t r;
  char32_t min;
  // C0 and C1 are left out because they could only start overlong forms of ASCII; lead bytes above
  // F4 would exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacementChar, 1};
  }
  if (s.size() <= need) {
    // Truncated: still invalid byte by byte, but check continuation bytes present.
    if (s.size() < need + 1) return {kReplacementChar, 1};
  }
  // Each continuation byte adds six bits: E2 82 AC starts with r = 0x2, becomes 0x82, then 0x20AC,
  // with width 3. The length check above keeps s[i] in range.
  for (std::size_t i = 1; i <= need; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kReplacementChar, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms the lead byte lets through: E0 80 80 gives 0, below 0x800.
  // ED A0 80 gives 0xD800, a surrogate.
  if (r < min || r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) return {kReplacementChar, 1};
  return {r, need + 1};
}

void append_utf8(std::string& out, char32_t r) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool valid_utf8(std::string_view s) {
  while (!s.empty()) {
    auto d = decode_utf8(s);
    // A genuine U+FFFD in the text decodes with width 3, so width 1 marks an invalid byte.
    if (d.rune == kReplacementChar && d.width == 1 &&
        !(s.size() >= 3 && s.substr(0, 3) == "\xEF\xBF\xBD")) {
      return false;
    }
    s.remove_prefix(d.width);
  }
  return true;
}

bool is_letter(char32_t r) {
  if (r < 0x80) return is_ascii_letter(static_cast<char>(r));
  if (r > kMaxRune) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool is_digit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  if (r > kMaxRune) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}

bool is_print(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > kMaxRune) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void append_quoted(std::string& out, std::string_view s, bool ascii_only) {
  out += '"';
  while (!s.empty()) {
    auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
      append_escaped(out, b0, '"', ascii_only);
      s.remove_prefix(1);
      continue;
    }
    auto d = decode_utf8(s);
    // ASCII was handled above, so width 1 can only mean an invalid byte. The byte itself is
    // written, FF as \xff, so that different bad bytes stay distinguishable.
    if (d.width == 1) {  // a byte that begins no valid sequence
      out += "\\x";
      append_hex(out, b0, 2);
    } else {
      append_escaped(out, d.rune, '"', ascii_only);
    }
    s.remove_prefix(d.width);
  }
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

void append_quoted_rune(std::string& out, char32_t r, bool ascii_only) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
  out += '\'';
  append_escaped(out, r, '\'', ascii_only);
  out += '\'';
}

void append_unicode_name(std::string& out, char32_t r) {
  out += "U+";
  append_hex(out, r, 4, /*upper=*/true);
  if (is_print(r)) {
    out += " '";
    append_utf8(out, r);
    out += '\'';
  }
}

}  // namespace jr::text
