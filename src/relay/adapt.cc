#include "relay/adapt.h"

#include "log/log.h"
#include "template/exec/exec.h"
#include "template/value/value.h"

namespace jr::relay {

boost::asio::awaitable<Result<std::string>> adapt(http::Request& req, const tmpl::Template& tmpl,
                                                  log::Log& log) {
  std::string body;
  while (body.size() < kMaxBodyBytes) {
    auto piece = co_await req.read_body(kMaxBodyBytes - body.size());
    if (!piece.ok() || piece->empty()) break;
    body.append(*piece);
  }

  auto doc = tmpl::decode(body);
  if (!doc) co_return std::move(doc).error();
  std::string text;
  if (auto r = tmpl::execute(tmpl, doc->root(), text); !r) co_return std::move(r).error();

  std::string line;
  line.reserve(body.size() + 4 + text.size());
  line.append(body).append(" => ").append(text);
  log.line(line);
  co_return text;
}

}  // namespace jr::relay
