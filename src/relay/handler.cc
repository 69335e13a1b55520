#include "relay/handler.h"

#include <memory>

#include "log/log.h"
#include "relay/handle.h"

namespace jr::relay {
namespace {

boost::asio::awaitable<void> serve_request(Shared shared, http::Request& req,
                                           http::ResponseWriter& w) {
  auto r = co_await handle(w, req, shared);
  if (r) co_return;
  const std::string& text = r.error().text;
  shared.log.line({"! ", text});
  if (!w.abandon()) co_return;  // the reply is under way: the caller sees it cut
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.write_status(400);
  (void)co_await w.write(text + "\n");  // a caller that has gone just misses it
}

}  // namespace

http::Handler make_handler(const tmpl::Template& tmpl, const url::Url& target,
                           const httpc::Httpc& client, log::Log& log) {
  // The target is prepared once here, for all requests.
  auto prepared = std::make_shared<const httpc::Target>(target);
  return [prepared, shared = Shared{tmpl, *prepared, client, log}](
             http::Request& req, http::ResponseWriter& w) { return serve_request(shared, req, w); };
}

}  // namespace jr::relay
