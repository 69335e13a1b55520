// Serving one accepted connection: requests read and answered one after another.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <exception>
#include <string_view>

#include "http/internal/date.h"
#include "http/server.h"

namespace jr::log {
class Log;
}

namespace jr::http {

// Logs what a boundary stopped: "! http: <what failed>: <the exception's text>". Never throws,
// so it can be called from any catch block.
void log_failure(log::Log& log, std::string_view what_failed, const std::exception_ptr& e) noexcept;

// Serves requests on socket until the caller or the reply ends the connection. Runs wholly on
// the socket's executor; never throws. A head that cannot be read for want of memory is
// answered with a fixed 400 and logged ("! http: out of memory reading the request head").
// dates: the loop's Date text, shared by its connections.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              const Handler& handler, log::Log& log,
                                              DateCache& dates);

}  // namespace jr::http
