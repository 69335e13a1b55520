#include "relay/forward.h"

#include "httpc/httpc.h"
#include "httpc/internal/request.h"

namespace jr::relay {

std::string answer_error(std::string_view method, const url::Url& target, std::string_view cause) {
  return frame_error(method, target.redacted(), cause);
}

boost::asio::awaitable<Result<Answer>> forward(const Httpc& client, const url::Url& target,
                                               std::string_view method,
                                               const http::HeaderMap& header, std::string body,
                                               const http::CancelSignal& cancel) {
  // The target goes out as its serialised form reads, parsed afresh for every request.
  auto u = url::parse(target.string());
  if (!u) co_return std::move(u).error();

  Httpc::Request req{.method = std::string(method),
                     .url = std::move(*u),
                     .header = {},
                     .body = std::move(body),
                     .cancel = cancel};
  for (const auto& field : header.fields()) {
    std::string lower = field.name;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "content-length" || field.values.empty()) continue;
    req.header.set(field.name, field.values.front());
    for (std::size_t i = 1; i < field.values.size(); ++i)
      req.header.add(field.name, field.values[i]);
  }
  co_return co_await client.send(std::move(req));
}

}  // namespace jr::relay
