/*
 * Turns arbitrary bytes into a JSON string literal in one pass, copying multi-byte sequences whole
 * and handling ASCII byte by byte.
 */
#include "render/json_text.h"

#include "text/ascii.h"
#include "text/text.h"

namespace jr::render {

void append_json_string(std::string& out, std::string_view bytes) {
  out += '"';
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x80) {
      text::Decoded d = text::decode_utf8(bytes.substr(i));
      // The width tells two cases apart: a genuine U+FFFD in the input is three bytes long and is
      // copied, while a decoding failure consumes one byte.
      if (d.rune == text::kReplacementChar && d.width == 1) {
        out += "\\ufffd";
      } else {
        out.append(bytes.substr(i, d.width));
      }
      i += d.width;
      continue;
    }
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          // The high four bits, then the low four: byte 0x1f indexes digits 1 and 15.
          out += text::kHexDigits[b >> 4];
          out += text::kHexDigits[b & 15];
        } else {
          out += static_cast<char>(b);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace jr::render
