// The service's one HTTP handler, for every path and method.
#pragma once

#include "http/server.h"
#include "httpc/httpc.h"
#include "template/parse/parse.h"
#include "url/url.h"

namespace jr::log {
class Log;
}

namespace jr::relay {

// The handler: handle() each request; when it fails, log "! TEXT" and send the error reply
// (400, "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff", the text and a
// newline) in place of whatever was held back, unless the reply is out or cut already. The referenced objects must outlive the
// handler; they are shared read-only (the log serialises itself) by all requests.
http::Handler make_handler(const tmpl::Template& tmpl, const url::Url& target,
                           const httpc::Httpc& client, log::Log& log);

}  // namespace jr::relay
