#include "relay/forward.h"

#include "httpc/httpc.h"

namespace jr::relay {

std::string answer_error(std::string_view method, const httpc::Target& target,
                         std::string_view cause) {
  return httpc::frame_error(method, target.shown, cause);
}

boost::asio::awaitable<Result<httpc::Answer>> forward(
    const httpc::Httpc& client, const httpc::Target& target, std::string_view method,
    const http::HeaderMap& header, std::string body, const http::CancelSignal& cancel) {
  // The caller's headers go out as they are: the client writes Content-Length (and the other
  // framing fields) itself and never copies them.
  httpc::Httpc::Request req{.method = std::string(method),
                            .target = &target,
                            .header = &header,
                            .body = std::move(body),
                            .cancel = cancel};
  co_return co_await client.send(std::move(req));
}

}  // namespace jr::relay
