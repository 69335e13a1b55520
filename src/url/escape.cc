/*
 * Percent-encodes and decodes the parts of a URL, with allowed() as the single rule for which
 * bytes may stand unescaped in each part. Encoding and validation apply that rule to every part,
 * but unescape applies it only to hosts: elsewhere a raw disallowed byte is copied through, and
 * escape_invalid is what turns such text into a valid written form.
 */
#include "url/escape.h"

#include "text/ascii.h"
#include "text/text.h"

namespace jr::url::detail {
namespace {

// substr stops at the end of s, so a cut-off escape such as "%4" is quoted as far as it goes.
Error bad_escape(std::string_view s, std::size_t i) {
  std::string text = "invalid URL escape ";
  text::append_quoted(text, s.substr(i, 3));
  return Error{std::move(text)};
}

}  // namespace

bool allowed(unsigned char c, Part part) {
  const auto b = static_cast<char>(c);
  if (text::is_uri_unreserved(b) || text::is_uri_sub_delim(b)) return true;
  switch (part) {
    case Part::kHost:
      return c == ':' || c == '[' || c == ']' || c >= 0x80;
    case Part::kPath:
      return c == ':' || c == '@' || c == '/';
    case Part::kFragment:
      return c == ':' || c == '@' || c == '/' || c == '?';
    case Part::kUserinfo:
      return false;
  }
  return false;
}

namespace {

// For the path "a%20 b", keeping "%" gives "a%20%20b", while escaping it gives "a%2520%20b". The
// first suits text that is already escaped, the second decoded text.
std::string escape_except(std::string_view s, Part part, bool keep_percent) {
  std::string out;
  out.reserve(s.size());
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up; a negative char would
  // index outside the digit table.
  for (unsigned char c : s) {
    if (allowed(c, part) || (keep_percent && c == '%')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += text::kUpperHexDigits[c >> 4];
      out += text::kUpperHexDigits[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string escape(std::string_view s, Part part) { return escape_except(s, part, false); }

std::string escape_invalid(std::string_view s, Part part) { return escape_except(s, part, true); }

bool valid_encoded(std::string_view s, Part part) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: "%41" passes with 2 < 3, "%4" fails with 2 >= 2.
      if (i + 2 >= s.size()) return false;
      if (text::hex_value(s[i + 1]) < 0 || text::hex_value(s[i + 2]) < 0) return false;
      i += 2;
    } else if (!allowed(c, part)) {
      return false;
    }
  }
  return true;
}

Result<std::string> unescape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || text::hex_value(s[i + 1]) < 0 || text::hex_value(s[i + 2]) < 0) {
        return bad_escape(s, i);
      }
      int v = text::hex_value(s[i + 1]) * 16 + text::hex_value(s[i + 2]);
      // A host may carry escaped non-ASCII bytes (international names) and "%25" (the "%" that
      // introduces an IPv6 zone), never an escaped ASCII byte.
      if (part == Part::kHost && v < 0x80 && s.substr(i, 3) != "%25") return bad_escape(s, i);
      out += static_cast<char>(v);
      i += 2;
      continue;
    }
    if (part == Part::kHost && !allowed(c, part)) {
      std::string text = "invalid character ";
      text::append_quoted(text, s.substr(i, 1));
      text += " in host name";
      return Error{std::move(text)};
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace jr::url::detail
