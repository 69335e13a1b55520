// One HTTP/1.1 request and its answer over a fresh connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "http/header.h"
#include "httpc/answer.h"
#include "httpc/httpc.h"
#include "httpc/internal/conn.h"
#include "httpc/internal/watch.h"
#include "url/url.h"

namespace jr::httpc {

// Writes the request (head and, when has_body, the chunked body) and reads the answer head.
// The answer's body reads from conn as the caller asks for it, decompressing gzip when the
// client asked for it, and closes conn at its end, on its first error or when destroyed. Error
// texts are the underlying causes; the caller frames them and accounts for the watch.
boost::asio::awaitable<Result<Answer>> exchange_h1(std::unique_ptr<Conn> conn,
                                                   std::string_view method, const Target& t,
                                                   const http::HeaderMap& header,
                                                   std::string_view body,
                                                   std::shared_ptr<Watch> watch);

// The cause of a failed body read, given the watch: the caller's cancellation or the time
// limit take the place of the network's own text.
std::string body_error(const Watch& watch, std::string cause);

}  // namespace jr::httpc
