// The rendering step of a request: its JSON body through the parsed template.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cli/options.h"
#include "http/server.h"
#include "template/parse/parse.h"

namespace jr::log {
class Log;
}

namespace jr::relay {

// The most body bytes read from a request; the rest is never read by the handler.
using cli::kMaxBodyBytes;

// Reads at most kMaxBodyBytes of the request's body (a failed read just ends it there),
// decodes them as one JSON document, executes tmpl on it into a fresh text, writes the log line
// "BODY => TEXT" (both raw) and returns the text. Returns the decoder's or the template's error
// unchanged; nothing is logged then. step is set to what adapt is doing ("reading the request
// body", "decoding the body", "rendering the template", "logging"), for the caller's text of a
// failure that throws.
boost::asio::awaitable<Result<std::string>> adapt(http::Request& req, const tmpl::Template& tmpl,
                                                  log::Log& log, std::string_view& step);

}  // namespace jr::relay
