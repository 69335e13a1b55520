// Character classes of HTTP/1.1 messages (the ASCII ones are in text/ascii.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "text/ascii.h"

namespace jr::http {

// A token character: letters, digits and !#$%&'*+-.^_`|~ (a table: it is asked for every
// byte of every header name).
inline constexpr auto kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = text::is_ascii_alnum(static_cast<char>(c));
  for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) t[c] = true;
  return t;
}();
inline bool is_token_char(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }
// A non-empty run of token characters.
bool is_token(std::string_view s);
// A field value: no control characters but horizontal tab (obs-text 0x80-0xFF allowed).
bool valid_field_value(std::string_view s);
// Reads the common header line at the start of rest in one pass over its bytes: a token, ":",
// blanks, visible bytes and blanks, "\r\n" or "\n". True with its name and trimmed value, rest
// moved past the line; false (rest unchanged) for any other line, which the reader's own line
// rules then judge. A head of many tiny fields is mostly such lines.
bool read_plain_field(std::string_view& rest, std::string_view& name, std::string_view& value);
// A Host value: the characters of a host, an IP literal and a port.
bool valid_host(std::string_view s);
// s without surrounding spaces and tabs.
std::string_view trim(std::string_view s);
// Whether the comma-separated list value holds element (not empty), blanks around the elements
// and ASCII letter case ignored: "close" is in "keep-alive, Close".
bool list_has(std::string_view value, std::string_view element);
// A Content-Length value: one or more decimal digits, at most 2^63 - 1; nothing else (no sign,
// blanks or list) is a length.
std::optional<std::uint64_t> parse_content_length(std::string_view s);

}  // namespace jr::http
