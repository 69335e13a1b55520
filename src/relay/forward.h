// Forwarding the rendered text to the target and getting its answer back.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/cancel.h"
#include "http/header.h"
#include "url/url.h"

namespace jr::relay {

// The body of a target's answer, read as it arrives. Destroying it closes the connection.
class AnswerBody {
 public:
  virtual ~AnswerBody() = default;
  // The next piece of the body; an empty piece at the end. An error (a broken connection, the
  // time limit, corrupt gzip) ends the body: the caller sends what it has and stops.
  virtual boost::asio::awaitable<Result<std::string_view>> read() = 0;
};

struct Answer {
  int status = 0;
  http::HeaderMap header;  // canonical names; framing fields consumed
  std::unique_ptr<AnswerBody> body;
};

class Httpc;  // the shared outbound client (httpc.h)

// The text of a failed read of the answer's body, framed as the client frames its errors:
// "Post \"http://...\": unexpected EOF".
std::string answer_error(std::string_view method, const url::Url& target, std::string_view cause);

// Sends body with the inbound method and headers (but Content-Length) to target through the
// client, following redirects, within the overall time limit, abandoning the exchange when
// cancel is raised. Errors carry the client's texts ("Post \"http://...\": ...").
boost::asio::awaitable<Result<Answer>> forward(const Httpc& client, const url::Url& target,
                                               std::string_view method,
                                               const http::HeaderMap& header, std::string body,
                                               const http::CancelSignal& cancel);

}  // namespace jr::relay
