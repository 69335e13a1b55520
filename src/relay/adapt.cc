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
  // A body that arrives whole in its first piece (the usual case: it came with the head) is
  // used where it lies: a piece stays valid until the next read, and none follows. Any other
  // is collected in owned.
  std::string owned;
  std::string_view body;
  auto declared = http::parse_content_length(req.header.get("Content-Length"));
  std::uint64_t expected = declared ? std::min<std::uint64_t>(*declared, kMaxBodyBytes) : 0;
  auto first = co_await req.read_body(kMaxBodyBytes);
  if (first.ok() && !first->empty() && declared && first->size() == expected) {
    body = *first;
  } else if (first.ok() && !first->empty()) {
    // A declared length sizes the buffer once (never beyond the limit, whatever is declared).
    owned.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(expected, first->size())));
    owned.append(*first);
    while (owned.size() < kMaxBodyBytes) {
      auto piece = co_await req.read_body(kMaxBodyBytes - owned.size());
      if (!piece.ok() || piece->empty()) break;
      owned.append(*piece);
    }
    body = owned;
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
