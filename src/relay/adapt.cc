#include "relay/adapt.h"

#include <algorithm>
#include <charconv>

#include "log/log.h"
#include "template/exec/exec.h"
#include "json/value.h"

namespace jr::relay {

boost::asio::awaitable<Result<std::string>> adapt(http::Request& req, const tmpl::Template& tmpl,
                                                  log::Log& log, std::string_view& step) {
  step = "reading the request body";
  std::string body;
  // A declared length sizes the buffer once (never beyond the limit, whatever is declared).
  std::string_view declared = req.header.get("Content-Length");
  std::size_t expect = 0;
  auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), expect);
  if (ec == std::errc() && end == declared.data() + declared.size()) {
    body.reserve(std::min(expect, kMaxBodyBytes));
  }
  while (body.size() < kMaxBodyBytes) {
    auto piece = co_await req.read_body(kMaxBodyBytes - body.size());
    if (!piece.ok() || piece->empty()) break;
    body.append(*piece);
  }

  step = "decoding the body";
  auto doc = tmpl::decode(body);
  if (!doc) co_return std::move(doc).error();
  step = "rendering the template";
  std::string text;
  if (auto r = tmpl::execute(tmpl, doc->root(), text); !r) co_return std::move(r).error();

  step = "logging";
  log.line({body, " => ", text});
  co_return text;
}

}  // namespace jr::relay
