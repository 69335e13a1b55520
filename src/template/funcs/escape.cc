// html, js and urlquery: join the arguments, then escape the text.
#include <array>
#include <cstdint>

#include "template/funcs/builtins.h"
#include "template/funcs/funcs.h"
#include "text/ascii.h"
#include "text/text.h"

namespace jr::tmpl::detail {
namespace {

// Bytes that each escaper may have to rewrite; everything else passes unchanged.
constexpr std::array<bool, 256> special_bytes(Escaper e) {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    switch (e) {
      case Escaper::html:
        t[c] = c == 0 || c == '"' || c == '\'' || c == '&' || c == '<' || c == '>';
        break;
      case Escaper::js:
        t[c] = c < 0x20 || c >= 0x80 || c == '\\' || c == '\'' || c == '"' || c == '<' ||
               c == '>' || c == '&' || c == '=';
        break;
      case Escaper::urlquery:
        t[c] = !text::is_uri_unreserved(static_cast<char>(c));
        break;
    }
  }
  return t;
}

constexpr auto kHtmlSpecial = special_bytes(Escaper::html);
constexpr auto kJsSpecial = special_bytes(Escaper::js);
constexpr auto kUrlSpecial = special_bytes(Escaper::urlquery);

const std::array<bool, 256>& table(Escaper e) {
  switch (e) {
    case Escaper::html:
      return kHtmlSpecial;
    case Escaper::js:
      return kJsSpecial;
    case Escaper::urlquery:
      return kUrlSpecial;
  }
  return kUrlSpecial;
}

// The first position whose byte the escaper may rewrite, or s.size().
std::size_t first_special(std::string_view s, const std::array<bool, 256>& t) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (t[static_cast<unsigned char>(s[i])]) return i;
  }
  return s.size();
}

void escape_html(std::string& out, std::string_view s) {
  for (char ch : s) {
    switch (ch) {
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += ch;
        break;
    }
  }
}

void append_js_code(std::string& out, char32_t r) {
  out += "\\u";
  text::append_hex(out, r, 4, /*upper=*/true);
}

// The first position that js rewrites: an ASCII special or the start of a character at or
// above U+0080 that is not printable; s.size() when there is none.
std::size_t first_js_escape(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kJsSpecial[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) return i;
    const text::Decoded d = text::decode_utf8(s.substr(i));
    // A byte that begins no valid sequence decodes as U+FFFD, which is printable: kept.
    if (!text::is_print(d.rune)) return i;
    i += d.width;
  }
  return s.size();
}

void escape_js(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kJsSpecial[c]) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const text::Decoded d = text::decode_utf8(s.substr(i));
      if (text::is_print(d.rune)) {
        out += s.substr(i, d.width);
      } else {
        append_js_code(out, d.rune);
      }
      i += d.width;
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '<':
        out += "\\u003C";
        break;
      case '>':
        out += "\\u003E";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '=':
        out += "\\u003D";
        break;
      default:
        out += "\\u00";
        out += text::kUpperHexDigits[c >> 4];
        out += text::kUpperHexDigits[c & 0xF];
        break;
    }
    ++i;
  }
}

void escape_url(std::string& out, std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!kUrlSpecial[c]) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += text::kUpperHexDigits[c >> 4];
      out += text::kUpperHexDigits[c & 0xF];
    }
  }
}

}  // namespace

Operand escape(Escaper e, std::span<const Operand> args, Scratch& scratch) {
  std::string_view text;
  if (args.size() == 1 && args[0].is_string()) {
    text = args[0].string_value();
  } else {
    // Null and absent join as the string "<no value>", which also counts as a string for the
    // spacing rule of print.
    std::string joined;
    bool prev_string = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
      const bool is_nil = args[k].is_nil();
      const bool is_string = is_nil || args[k].is_string();
      if (k > 0 && !is_string && !prev_string) joined += ' ';
      if (is_nil) {
        joined += "<no value>";
      } else {
        print_args(joined, args.subspan(k, 1));
      }
      prev_string = is_string;
    }
    text = scratch.keep(std::move(joined));
  }
  const std::size_t first =
      e == Escaper::js ? first_js_escape(text) : first_special(text, table(e));
  if (first == text.size()) return Operand::string(text);
  std::string out(text.substr(0, first));
  out.reserve(text.size() + text.size() / 4 + 16);
  const std::string_view rest = text.substr(first);
  switch (e) {
    case Escaper::html:
      escape_html(out, rest);
      break;
    case Escaper::js:
      escape_js(out, rest);
      break;
    case Escaper::urlquery:
      escape_url(out, rest);
      break;
  }
  return Operand::string(scratch.keep(std::move(out)));
}

}  // namespace jr::tmpl::detail
