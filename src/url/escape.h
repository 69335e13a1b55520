// Percent-escaping for the parts of a URL (private to the url component).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace jr::url::detail {

enum class Part {
  kHost,      // reg-name or IP literal: unreserved, sub-delims, ":", "[", "]", non-ASCII bytes
  kPath,      // unreserved, sub-delims, ":", "@", "/"
  kFragment,  // the path's set and "?"
  kUserinfo,  // a user name or password: unreserved and sub-delims
};

// True when the byte may appear unescaped in the part.
bool allowed(unsigned char c, Part part);

// Escapes every byte that is not allowed in the part as "%XX" (upper-case hex).
std::string escape(std::string_view s, Part part);

// Escapes the bytes of an already escaped text s that are not allowed in the part, keeping its
// "%XX" escapes: the written form of s made valid. s must hold only valid escapes.
std::string escape_invalid(std::string_view s, Part part);

// True when every byte of s is allowed in the part or starts a "%XX" escape.
bool valid_encoded(std::string_view s, Part part);

// Decodes "%XX" escapes. Errors (reason texts): "invalid URL escape \"%zz\"" for a "%" without
// two hex digits after it, or in a host for an escaped ASCII byte other than "%25"; in a host,
// "invalid character \"c\" in host name" for an ASCII byte that is not allowed there.
Result<std::string> unescape(std::string_view s, Part part);

}  // namespace jr::url::detail
