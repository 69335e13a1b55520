#include "httpc/internal/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <vector>

#include "httpc/internal/h2.h"

namespace jr::relay {
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
namespace {

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// The protocols offered in negotiation, in order of preference.
constexpr unsigned char kAlpn[] = "\x02h2\x08http/1.1";

class TlsConn final : public Conn {
 public:
  TlsConn(std::unique_ptr<ssl::stream<tcp::socket>> s, tcp::endpoint remote)
      : stream_(std::move(s)), remote_(remote) {
    const unsigned char* proto = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(stream_->native_handle(), &proto, &len);
    if (proto != nullptr) protocol_.assign(reinterpret_cast<const char*>(proto), len);
  }
  ~TlsConn() override { close(); }

  asio::awaitable<Result<std::size_t>> read_some(std::span<char> into) override {
    auto [ec, n] = co_await stream_->async_read_some(asio::buffer(into.data(), into.size()), kUse);
    // A peer that closes without close_notify ends the stream too; framing tells a cut body.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) co_return std::size_t{0};
    if (ec) co_return Error{"read tcp " + endpoints() + ": " + errno_text(ec)};
    co_return n;
  }

  asio::awaitable<Result<void>> write(std::span<const asio::const_buffer> pieces) override {
    std::vector<asio::const_buffer> buffers(pieces.begin(), pieces.end());
    auto [ec, n] = co_await asio::async_write(*stream_, buffers, kUse);
    if (ec) co_return Error{"write tcp " + endpoints() + ": " + errno_text(ec)};
    co_return Result<void>{};
  }

  void close() override {
    boost::system::error_code ignored;
    stream_->lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_->lowest_layer().close(ignored);
  }

  std::string_view protocol() const override { return protocol_; }

 private:
  std::string endpoints() const { return endpoints_text(stream_->next_layer(), remote_); }

  std::unique_ptr<ssl::stream<tcp::socket>> stream_;
  tcp::endpoint remote_;
  std::string protocol_;
};

// The reason OpenSSL gives for a failed handshake.
std::string handshake_reason(const boost::system::error_code& ec) {
  if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return "EOF";
  if (ec.category() == asio::error::get_ssl_category()) {
    const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    if (reason != nullptr) return reason;
  }
  return errno_text(ec);
}

}  // namespace

Httpc::Tls::Tls() : context(ssl::context::tls_client), h2(std::make_unique<H2Pool>()) {
  SSL_CTX* ctx = context.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // The operating system's trust store: OpenSSL's default certificate file and directory.
  SSL_CTX_set_default_verify_paths(ctx);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn - 1);
}

Httpc::Tls::~Tls() = default;

asio::awaitable<Result<std::unique_ptr<Conn>>> tls_connect(const Httpc::Tls& tls,
                                                           Dialed dialed,
                                                           const std::string& host, Watch& watch) {
  // The handshake and HTTP/2 write small pieces that must not wait for acknowledgements.
  boost::system::error_code nodelay_ec;
  dialed.socket.set_option(tcp::no_delay(true), nodelay_ec);
  // The context is only read here; OpenSSL allows that from many threads at once.
  auto stream = std::make_unique<ssl::stream<tcp::socket>>(std::move(dialed.socket),
                                                           const_cast<ssl::context&>(tls.context));
  SSL* ssl_handle = stream->native_handle();
  boost::system::error_code addr_ec;
  asio::ip::make_address(host, addr_ec);
  const bool is_address = !addr_ec;
  if (!is_address) {
    SSL_set_tlsext_host_name(ssl_handle, host.c_str());
    SSL_set1_host(ssl_handle, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), host.c_str());
  }
  boost::system::error_code ec;
  {
    OnFire on_fire(watch, [&stream] {
      boost::system::error_code ignored;
      stream->lowest_layer().close(ignored);
    });
    std::tie(ec) = co_await stream->async_handshake(ssl::stream_base::client, kUse);
  }
  if (ec) {
    long verify = SSL_get_verify_result(ssl_handle);
    if (verify != X509_V_OK) {
      co_return Error{std::string("tls: failed to verify certificate: x509: ") +
                      X509_verify_cert_error_string(verify)};
    }
    co_return Error{"tls: handshake failure: " + handshake_reason(ec)};
  }
  co_return std::unique_ptr<Conn>(
      std::make_unique<TlsConn>(std::move(stream), dialed.remote));
}

}  // namespace jr::relay
