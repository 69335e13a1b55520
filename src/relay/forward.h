// Forwarding the rendered text to the target and getting its answer back.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/cancel.h"
#include "http/header.h"
#include "httpc/httpc.h"
#include "url/url.h"

namespace jr::relay {

// The text of a failed read of the answer's body, framed as the client frames its errors:
// "Post \"http://...\": unexpected EOF".
std::string answer_error(std::string_view method, const httpc::Target& target,
                         std::string_view cause);

// Sends body with the inbound method and headers (but Content-Length) to target through the
// client, following redirects, within the overall time limit, abandoning the exchange when
// cancel is raised. Errors carry the client's texts ("Post \"http://...\": ...").
boost::asio::awaitable<Result<httpc::Answer>> forward(
    const httpc::Httpc& client, const httpc::Target& target, std::string_view method,
    const http::HeaderMap& header, std::string body, const http::CancelSignal& cancel);

}  // namespace jr::relay
