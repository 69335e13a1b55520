// Status reason phrases and the fixed replies the server sends for requests it refuses.
#pragma once

#include <string>
#include <string_view>

#include "http/internal/request_head.h"

namespace jr::http {

// The reason phrase of a status code ("Not Found"), or "" for a code without one.
std::string_view reason_phrase(int code);

// The complete reply (head and body) to a refused head. For 417 the reply goes through the
// ordinary reply framing instead (it carries a Date), so this is never called with it.
std::string refusal_reply(HeadError e);
// The text, and the fixed reply, for a request whose head could not be read for want of memory.
inline constexpr std::string_view kHeadOutOfMemory = "out of memory reading the request head";
std::string out_of_memory_reply();

}  // namespace jr::http
