// String verbs: plain text, quoted text and hexadecimal bytes.
#include "template/funcs/verbs.h"
#include "text/text.h"

namespace jr::tmpl::detail {
namespace {

// Whether s reads the same between backquotes: valid UTF-8 without control characters other
// than tab, without DEL, backquote or the invisible U+FEFF.
bool can_backquote(std::string_view s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      if ((c < ' ' && c != '\t') || c == '`' || c == 0x7F) return false;
      s.remove_prefix(1);
      continue;
    }
    const text::Decoded d = text::decode_utf8(s);
    if (d.width == 1 || d.rune == 0xFEFF) return false;
    s.remove_prefix(d.width);
  }
  return true;
}

void fmt_quoted(std::string& out, std::string_view s, const Spec& spec) {
  s = truncate_chars(s, spec);
  const std::size_t start = out.size();
  if (spec.sharp && can_backquote(s)) {
    out += '`';
    out += s;
    out += '`';
  } else {
    text::append_quoted(out, s, spec.plus);
  }
  pad_field(out, start, spec, true);
}

void fmt_hex_bytes(std::string& out, std::string_view s, bool upper, const Spec& spec) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::size_t n = s.size();
  if (spec.has_prec && static_cast<std::size_t>(spec.prec) < n) n = static_cast<std::size_t>(spec.prec);
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (spec.space && i > 0) out += ' ';
    if (spec.sharp && (i == 0 || spec.space)) {
      out += '0';
      out += upper ? 'X' : 'x';
    }
    const auto c = static_cast<unsigned char>(s[i]);
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  pad_field(out, start, spec, true);
}

}  // namespace

void fmt_string(std::string& out, std::string_view s, char32_t verb, const Spec& spec) {
  switch (verb) {
    case 'q':
      fmt_quoted(out, s, spec);
      return;
    case 'x':
    case 'X':
      fmt_hex_bytes(out, s, verb == 'X', spec);
      return;
    case 'v':
      if (spec.sharp_v) {
        Spec plain = spec;  // double quotes, non-ASCII kept
        plain.sharp = false;
        plain.plus = false;
        fmt_quoted(out, s, plain);
        return;
      }
      [[fallthrough]];
    default:  // s
      append_padded(out, truncate_chars(s, spec), spec);
      return;
  }
}

}  // namespace jr::tmpl::detail
