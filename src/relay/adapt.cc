#include "relay/adapt.h"

#include <algorithm>
#include <cstdint>

#include "http/chars.h"
#include "json/value.h"
#include "log/log.h"
#include "template/exec/exec.h"

namespace jr::relay {

boost::asio::awaitable<Result<std::string>> adapt(http::Request& req, const tmpl::Template& tmpl,
                                                  log::Log& log, std::string_view& step) {
  step = "reading the request body";
  std::string body;
  // A declared length sizes the buffer once (never beyond the limit, whatever is declared).
  if (auto declared = http::parse_content_length(req.header.get("Content-Length"))) {
    body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*declared, kMaxBodyBytes)));
  }
  while (body.size() < kMaxBodyBytes) {
    auto piece = co_await req.read_body(kMaxBodyBytes - body.size());
    if (!piece.ok() || piece->empty()) break;
    body.append(*piece);
  }

  step = "decoding the body";
  auto doc = json::decode(body);
  if (!doc) co_return std::move(doc).error();
  step = "rendering the template";
  std::string text;
  if (auto r = tmpl::execute(tmpl, doc->root(), text); !r) co_return std::move(r).error();

  step = "logging";
  log.line({body, " => ", text});
  co_return text;
}

}  // namespace jr::relay
