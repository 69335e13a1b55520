// jsonrelay-render --serve: the playground, a page served from this program on which a
// template is written and tried over a sample document with the relay's own engine, and the
// JSON API behind it (POST /render, see playground.h; GET /examples, the cookbook's recipes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace jr::render {

struct ServeAddress {
  std::string address = "127.0.0.1";  // an IP address; the default reaches this machine only
  std::int64_t port = 0;
};

// Reads "[ADDRESS:]PORT": "8090", "127.0.0.1:8090", "0.0.0.0:8090", "[::1]:8090". The port
// is decimal, 0 to 65535 (0: any free port). Errors name the text: "--serve: 'x' is not
// [ADDRESS:]PORT".
Result<ServeAddress> parse_serve_address(std::string_view text);

// Serves the playground until the process is ended. Says where on standard error once the
// port is bound ("serving the playground on http://127.0.0.1:8090/ ..."); returns only with
// the error that ended serving (a port that cannot be bound, say).
Result<void> serve_playground(const ServeAddress& where);

}  // namespace jr::render
