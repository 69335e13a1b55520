/*
 * Builds the message for a JSON syntax error: the offending byte in quotes, then what was being
 * read when it turned up. Validator::run() calls syntax_error() only after check() has failed, and
 * sets the error's position itself.
 */
#include "json/internal/syntax_error.h"

#include "text/text.h"

namespace jr::json::detail {
namespace {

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
    // syntax_error() deals with both of these before it would call here, so they need no phrase.
    case Context::end_of_input:
    case Context::literal:
      break;
  }
  return "";
}

}  // namespace

Error syntax_error(unsigned char b, Context context, std::string_view word, char expected) {
  // Tested first because b is then just the space fed after the last byte, which is not in the
  // input and must not be quoted.
  if (context == Context::end_of_input) return Error{"unexpected end of JSON input"};
  std::string text = "invalid character '";
  append_offending(text, b);
  text += "' ";
  // Only this case uses word and expected: for the input "trux" the text is "invalid character 'x'
  // in literal true (expecting 'e')".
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
  // The byte as the Latin-1 character of its number.
  text::append_escaped(out, b, '\'');
}

}  // namespace jr::json::detail
