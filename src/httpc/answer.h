// A target's answer as the outbound client hands it over: status, header and the body read as
// it arrives.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "http/header.h"

namespace jr::httpc {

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

}  // namespace jr::httpc
