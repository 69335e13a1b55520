#include "relay/handle.h"

#include "relay/adapt.h"
#include "relay/forward.h"

namespace jr::relay {

boost::asio::awaitable<Result<void>> handle(http::ResponseWriter& w, http::Request& req,
                                            const Shared& shared) {
  auto text = co_await adapt(req, shared.tmpl, shared.log);
  if (!text) co_return std::move(text).error();

  auto answer = co_await forward(shared.client, shared.target, req.method, req.header,
                                 std::move(*text), req.cancel);
  if (!answer) co_return std::move(answer).error();
  std::unique_ptr<AnswerBody> body = std::move(answer->body);  // closed when handle returns

  for (const auto& field : answer->header.fields()) {
    if (field.values.empty()) continue;
    w.header().set(field.name, field.values.front());
    for (std::size_t i = 1; i < field.values.size(); ++i) w.header().add(field.name, field.values[i]);
  }
  w.write_status(answer->status);

  while (body) {
    auto piece = co_await body->read();
    if (!piece.ok() || piece->empty()) break;
    if (!(co_await w.write_relayed(*piece)).ok()) break;
  }
  co_return Result<void>();
}

}  // namespace jr::relay
