// Handling one request: render it, forward the text, relay the target's answer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "http/server.h"
#include "relay/httpc.h"
#include "template/parse/parse.h"
#include "url/url.h"

namespace jr::log {
class Log;
}

namespace jr::relay {

// What every request shares: made at start-up, never changed.
struct Shared {
  const tmpl::Template& tmpl;
  const url::Url& target;
  const Httpc& client;
  log::Log& log;
};

// Renders the request (adapt), forwards the text to the target and relays the answer: its
// header fields, its status and its body as it arrives. Returns the error of rendering or
// forwarding, before anything was written to w; once the answer is there it cannot fail (a
// broken copy only shortens the body). The answer's body is closed on every path.
boost::asio::awaitable<Result<void>> handle(http::ResponseWriter& w, http::Request& req,
                                            const Shared& shared);

}  // namespace jr::relay
