// Character classes of HTTP/1.1 messages (the ASCII ones are in text/ascii.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace jr::http {

// A token character: letters, digits and !#$%&'*+-.^_`|~.
bool is_token_char(char c);
// A non-empty run of token characters.
bool is_token(std::string_view s);
// A field value: no control characters but horizontal tab (obs-text 0x80-0xFF allowed).
bool valid_field_value(std::string_view s);
// A Host value: the characters of a host, an IP literal and a port.
bool valid_host(std::string_view s);
// s without surrounding spaces and tabs.
std::string_view trim(std::string_view s);
// A Content-Length value: one or more decimal digits, at most 2^63 - 1; nothing else (no sign,
// blanks or list) is a length.
std::optional<std::uint64_t> parse_content_length(std::string_view s);

}  // namespace jr::http
