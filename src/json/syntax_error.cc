#include "json/internal/syntax_error.h"

namespace jr::json::detail {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string_view context_text(Context c) {
  switch (c) {
    case Context::begin_value:
      return "looking for beginning of value";
    case Context::begin_key:
      return "looking for beginning of object key string";
    case Context::after_key:
      return "after object key";
    case Context::after_member:
      return "after object key:value pair";
    case Context::after_element:
      return "after array element";
    case Context::after_top:
      return "after top-level value";
    case Context::in_string:
      return "in string literal";
    case Context::in_escape:
      return "in string escape code";
    case Context::in_hex_escape:
      return "in \\u hexadecimal character escape";
    case Context::in_number:
      return "in numeric literal";
    case Context::after_point:
      return "after decimal point in numeric literal";
    case Context::in_exponent:
      return "in exponent of numeric literal";
    case Context::max_depth:
      return "exceeded max depth";
    case Context::end_of_input:
    case Context::literal:
      break;
  }
  return "";
}

}  // namespace

Error syntax_error(unsigned char b, Context context, std::string_view word, char expected) {
  if (context == Context::end_of_input) return Error{"unexpected end of JSON input"};
  std::string text = "invalid character '";
  append_offending(text, b);
  text += "' ";
  if (context == Context::literal) {
    text += "in literal ";
    text += word;
    text += " (expecting '";
    text += expected;
    text += "')";
  } else {
    text += context_text(context);
  }
  return Error{std::move(text)};
}

void append_offending(std::string& out, unsigned char b) {
  switch (b) {
    case '\'':
      out += "\\'";
      return;
    case '\\':
      out += "\\\\";
      return;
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
  if (b < 0x20 || b == 0x7F) {
    out += "\\x";
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  } else if ((b >= 0x80 && b <= 0xA0) || b == 0xAD) {
    out += "\\u00";
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  } else if (b < 0x80) {
    out += static_cast<char>(b);
  } else {
    // The Latin-1 character of that number, in UTF-8.
    out += static_cast<char>(0xC0 | (b >> 6));
    out += static_cast<char>(0x80 | (b & 0x3F));
  }
}

}  // namespace jr::json::detail
