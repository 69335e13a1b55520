// TLS for https targets: the client configuration (TLS 1.2 and 1.3 only, the system's trust
// store, "h2" then "http/1.1" offered) and the handshake that turns a TCP connection into a
// verified TLS stream.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "base/result.h"
#include "httpc/httpc.h"
#include "httpc/internal/conn.h"
#include "httpc/internal/watch.h"

struct ssl_ctx_st;

namespace jr::httpc {

class H2Pool;
class TlsSessions;

struct Httpc::Tls {
  Tls();
  ~Tls();
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;

  ssl_ctx_st* context;         // built once; only read by the handshakes
  std::unique_ptr<H2Pool> h2;  // the HTTP/2 connections in use, shared by concurrent exchanges
  // The last session each target gave, by host, port and server name, offered for resumption
  // on the next connection to the same target.
  std::unique_ptr<TlsSessions> sessions;
};

// Runs the TLS handshake over the dialed connection for host (the ASCII host name or an
// address): server name indication for names, the certificate chain and the name or address
// checked. A session that the same host, port and server name gave before is offered for
// resumption; without one, or when the target declines it, the handshake is a full one with
// verification. Errors: "tls: failed to verify certificate: x509: <reason>" or "tls: handshake
// failure: <reason>".
boost::asio::awaitable<Result<std::unique_ptr<Conn>>> tls_connect(const Httpc::Tls& tls,
                                                                  Dialed dialed,
                                                                  const std::string& host,
                                                                  Watch& watch);

}  // namespace jr::httpc
