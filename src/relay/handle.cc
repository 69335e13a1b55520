#include "relay/handle.h"

#include <new>

#include "relay/adapt.h"
#include "relay/forward.h"

namespace jr::relay {
namespace {

// The steps of handle(); step names what the request is doing, for the text of a failure that
// brings no error of its own (running out of memory).
boost::asio::awaitable<Result<void>> run(http::ResponseWriter& w, http::Request& req,
                                         const Shared& shared, std::string_view& step) {
  auto text = co_await adapt(req, shared.tmpl, shared.log, step);
  if (!text) co_return std::move(text).error();

  step = "forwarding";
  auto answer = co_await forward(shared.client, shared.target, req.method, req.header,
                                 std::move(*text), req.cancel);
  if (!answer) co_return std::move(answer).error();
  std::unique_ptr<httpc::AnswerBody> body = std::move(answer->body);  // closed when handle returns

  step = "relaying the answer";
  // The reply starts with no fields of its own: it takes the answer's as they are.
  w.header() = std::move(answer->header);
  w.write_status(answer->status);

  while (body) {
    auto piece = co_await body->read();
    if (!piece.ok()) {
      w.cut();  // the caller must not take the part for the whole
      co_return Error{answer_error(req.method, shared.target, piece.error().text)};
    }
    if (piece->empty()) break;
    // A caller that has gone is told nothing more.
    if (!(co_await w.write_relayed(*piece)).ok()) break;
  }
  co_return Result<void>();
}

}  // namespace

boost::asio::awaitable<Result<void>> handle(http::ResponseWriter& w, http::Request& req,
                                            const Shared& shared) {
  std::string_view step = "reading the request body";
  try {
    co_return co_await run(w, req, shared, step);
  } catch (const std::bad_alloc&) {
  }
  co_return Error{std::string(step) + ": out of memory"};
}

}  // namespace jr::relay
