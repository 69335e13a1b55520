#include "httpc/internal/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/socket.h"
#include "httpc/internal/h2.h"

namespace jr::httpc {
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
namespace {

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// The protocols offered in negotiation, in order of preference.
constexpr unsigned char kAlpn[] = "\x02h2\x08http/1.1";
// The most targets whose sessions are kept (redirects can name others than the configured one).
constexpr std::size_t kMaxSessions = 64;

}  // namespace

// Sessions by target key. OpenSSL hands a new session over whenever the target sends one
// (after the handshake for TLS 1.3, in it for TLS 1.2); the last one is kept.
class TlsSessions {
 public:
  ~TlsSessions() {
    for (auto& [key, session] : sessions_) SSL_SESSION_free(session);
  }

  // A reference to the session held for key, or null; the caller frees it.
  SSL_SESSION* get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return nullptr;
    SSL_SESSION_up_ref(it->second);
    return it->second;
  }

  // Takes over the caller's reference to session.
  void put(const std::string& key, SSL_SESSION* session) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(key);
    if (it != sessions_.end()) {
      SSL_SESSION_free(it->second);
      it->second = session;
      return;
    }
    if (sessions_.size() >= kMaxSessions) {
      SSL_SESSION_free(sessions_.begin()->second);
      sessions_.erase(sessions_.begin());
    }
    sessions_.emplace(key, session);
  }

  void forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return;
    SSL_SESSION_free(it->second);
    sessions_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, SSL_SESSION*> sessions_;
};

namespace {

// What a connection's new sessions are filed under; the connection's SSL object points at it.
struct SessionKey {
  TlsSessions* sessions;
  std::string key;
};

// The SSL object's slot for its SessionKey, made once for the process (the application slots
// of SSL objects and contexts belong to Asio).
int session_key_slot() {
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

int on_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* key = static_cast<SessionKey*>(SSL_get_ex_data(ssl, session_key_slot()));
  if (key == nullptr) return 0;
  key->sessions->put(key->key, session);
  return 1;  // the reference is kept
}

class TlsConn final : public Conn {
 public:
  TlsConn(std::unique_ptr<SessionKey> key, std::unique_ptr<ssl::stream<tcp::socket>> s,
          tcp::endpoint remote)
      : key_(std::move(key)), stream_(std::move(s)), remote_(std::move(remote)) {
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
    if (ec) co_return Error{"read tcp " + endpoints() + ": " + http::errno_text(ec)};
    co_return n;
  }

  asio::awaitable<Result<void>> write(std::span<const asio::const_buffer> pieces) override {
    std::vector<asio::const_buffer> buffers(pieces.begin(), pieces.end());
    auto [ec, n] = co_await asio::async_write(*stream_, buffers, kUse);
    if (ec) co_return Error{"write tcp " + endpoints() + ": " + http::errno_text(ec)};
    co_return Result<void>{};
  }

  // The connection ends without a close_notify (the answer's framing tells whether it was
  // whole); marked as shut down, it leaves its session resumable, as it was verified.
  void close() override {
    SSL_set_shutdown(stream_->native_handle(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    boost::system::error_code ignored;
    stream_->lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_->lowest_layer().close(ignored);
  }

  std::string_view protocol() const override { return protocol_; }

 private:
  std::string endpoints() const { return endpoints_text(stream_->next_layer(), remote_); }

  std::unique_ptr<SessionKey> key_;  // outlives the stream, whose SSL object points at it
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
  return http::errno_text(ec);
}

}  // namespace

Httpc::Tls::Tls()
    : context(ssl::context::tls_client),
      h2(std::make_unique<H2Pool>()),
      sessions(std::make_unique<TlsSessions>()) {
  SSL_CTX* ctx = context.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // The operating system's trust store: OpenSSL's default certificate file and directory.
  SSL_CTX_set_default_verify_paths(ctx);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn - 1);
  // Sessions are kept by target (TlsSessions), not in OpenSSL's own cache.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, on_new_session);
}

Httpc::Tls::~Tls() = default;

asio::awaitable<Result<std::unique_ptr<Conn>>> tls_connect(const Httpc::Tls& tls, Dialed dialed,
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
  // Host, port and server name: a session is never offered to another target.
  auto key = std::make_unique<SessionKey>(SessionKey{
      tls.sessions.get(),
      host + '\n' + std::to_string(dialed.remote.port()) + '\n' + (is_address ? "" : host)});
  if (session_key_slot() >= 0) SSL_set_ex_data(ssl_handle, session_key_slot(), key.get());
  if (SSL_SESSION* held = tls.sessions->get(key->key)) {
    SSL_set_session(ssl_handle, held);
    SSL_SESSION_free(held);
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
    if (session_key_slot() >= 0) SSL_set_ex_data(ssl_handle, session_key_slot(), nullptr);
    tls.sessions->forget(key->key);
    long verify = SSL_get_verify_result(ssl_handle);
    if (verify != X509_V_OK) {
      co_return Error{std::string("tls: failed to verify certificate: x509: ") +
                      X509_verify_cert_error_string(verify)};
    }
    co_return Error{"tls: handshake failure: " + handshake_reason(ec)};
  }
  co_return std::unique_ptr<Conn>(
      std::make_unique<TlsConn>(std::move(key), std::move(stream), dialed.remote));
}

}  // namespace jr::httpc
