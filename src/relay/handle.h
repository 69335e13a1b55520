// Handling one request: render it, forward the text, relay the target's answer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "http/server.h"
#include "httpc/httpc.h"
#include "template/parse/parse.h"
#include "url/url.h"

namespace jr::log {
class Log;
}

namespace jr::relay {

// What every request shares: made at start-up, never changed.
struct Shared {
  const tmpl::Template& tmpl;
  const httpc::Target& target;  // prepared once from the target URL
  const httpc::Httpc& client;
  log::Log& log;
};

// Renders the request (adapt), forwards the text to the target and relays the answer: its
// header fields, its status and its body as it arrives. Returns the error of rendering or
// forwarding, before anything was written to w; the error of reading the answer's body
// ("Post \"URL\": unexpected EOF"), after cutting the reply (w.cut()); and, when memory runs out, "STEP: out of memory" naming the step ("reading the request
// body", "decoding the body", "rendering the template", "logging", "forwarding", "relaying the
// answer"). A caller that goes away during the copy only ends it. The answer's body is closed
// on every path.
boost::asio::awaitable<Result<void>> handle(http::ResponseWriter& w, http::Request& req,
                                            const Shared& shared);

}  // namespace jr::relay
