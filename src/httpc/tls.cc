#include "httpc/internal/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/socket.h"
#include "httpc/internal/h2.h"

namespace jr::httpc {
namespace asio = boost::asio;
using asio::ip::tcp;
namespace {

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// The protocols offered in negotiation, in order of preference.
constexpr unsigned char kAlpn[] = "\x02h2\x08http/1.1";
// The TLS 1.3 suites offered, in order of preference.
constexpr const char* kCipherSuites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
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

  // A reference to the session held for key, or null; the caller frees it. A session past
  // the lifetime its target gave it is dropped, not offered.
  SSL_SESSION* get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return nullptr;
    SSL_SESSION* session = it->second;
    if (std::time(nullptr) - SSL_SESSION_get_time(session) >= SSL_SESSION_get_timeout(session)) {
      SSL_SESSION_free(session);
      sessions_.erase(it);
      return nullptr;
    }
    SSL_SESSION_up_ref(session);
    return session;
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

// The SSL object's slot for its SessionKey, made once for the process.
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

// The socket under a TLS connection as OpenSSL sees it. Reads go straight to the non-blocking
// socket (nothing available: "retry"); what OpenSSL writes is gathered in `out` and sent by the
// connection, so the last handshake message leaves together with the first request bytes.
struct Wire {
  int fd = -1;
  std::string out;
  // Bytes went out since the last wait for the socket (or are about to: the first handshake
  // message), so their answer cannot be there yet: the next read is a "retry" without asking
  // the socket. Every retry is followed by such a wait, which sees bytes already there too.
  bool sent = true;
  bool eof = false;  // the peer closed the connection
  int error = 0;     // the errno of a failed read
};

int wire_write(BIO* bio, const char* data, int len) {
  static_cast<Wire*>(BIO_get_data(bio))->out.append(data, static_cast<std::size_t>(len));
  return len;
}

int wire_read(BIO* bio, char* data, int len) {
  auto* wire = static_cast<Wire*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (wire->sent) {
    wire->sent = false;
    BIO_set_retry_read(bio);
    return -1;
  }
  for (;;) {
    ssize_t n = ::recv(wire->fd, data, static_cast<std::size_t>(len), 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      wire->eof = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(bio);
      return -1;
    }
    wire->error = errno;
    return -1;
  }
}

long wire_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

// The BIO method of Wire, made once for the process and never changed.
const BIO_METHOD* wire_method() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "jsonrelay socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, wire_write);
    BIO_meth_set_read(m, wire_read);
    BIO_meth_set_ctrl(m, wire_ctrl);
    return m;
  }();
  return method;
}

// The cause OpenSSL gives for a failed call that SSL_get_error classed as err, in the form of
// an error code: the peer's close (eof), a socket error, or OpenSSL's own reason.
boost::system::error_code failure(const Wire& wire, int err) {
  if (wire.eof) return asio::error::eof;
  if (unsigned long code = ERR_get_error(); code != 0) {
    return {static_cast<int>(code), asio::error::get_ssl_category()};
  }
  if (err == SSL_ERROR_SYSCALL && wire.error != 0) {
    return {wire.error, boost::system::system_category()};
  }
  return asio::error::eof;
}

// Plaintext gathered into one record before it is sealed, and ciphertext gathered before it is
// sent.
constexpr std::size_t kRecordBytes = 16 << 10;
constexpr std::size_t kSendBytes = 64 << 10;

class TlsConn final : public Conn {
 public:
  TlsConn(tcp::socket socket, tcp::endpoint remote)
      : socket_(std::move(socket)), remote_(std::move(remote)), ssl_(nullptr, SSL_free) {
    wire_.fd = socket_.native_handle();
  }
  ~TlsConn() override {
    close();
    ssl_.reset();  // before the wire and key it points at
  }

  // Makes the SSL object over the socket; false when OpenSSL cannot.
  bool init(SSL_CTX* context) {
    ssl_.reset(SSL_new(context));
    if (!ssl_) return false;
    BIO* bio = BIO_new(wire_method());
    if (bio == nullptr) return false;
    BIO_set_data(bio, &wire_);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_.get(), bio, bio);
    SSL_set_connect_state(ssl_.get());
    return true;
  }
  SSL* ssl() { return ssl_.get(); }
  void set_key(std::unique_ptr<SessionKey> key) {
    key_ = std::move(key);
    if (session_key_slot() >= 0) SSL_set_ex_data(ssl_.get(), session_key_slot(), key_.get());
  }
  const SessionKey& key() const { return *key_; }
  // New sessions of a failed handshake are not filed.
  void drop_key() {
    if (session_key_slot() >= 0) SSL_set_ex_data(ssl_.get(), session_key_slot(), nullptr);
  }

  // The handshake; its final message waits in the wire for the first write.
  asio::awaitable<boost::system::error_code> handshake() {
    for (;;) {
      ERR_clear_error();
      int rc = SSL_do_handshake(ssl_.get());
      if (rc == 1) co_return boost::system::error_code{};
      int err = SSL_get_error(ssl_.get(), rc);
      if (err != SSL_ERROR_WANT_READ) {
        auto ec = failure(wire_, err);
        co_return ec;
      }
      if (!wire_.out.empty()) {
        if (auto ec = co_await send_out(); ec) co_return ec;
      }
      auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kUse);
      wire_.sent = false;
      if (ec) co_return ec;
    }
  }

  asio::awaitable<Result<std::size_t>> read_some(std::span<char> into) override {
    for (;;) {
      ERR_clear_error();
      std::size_t n = 0;
      int rc = SSL_read_ex(ssl_.get(), into.data(), into.size(), &n);
      if (rc == 1) co_return n;
      int err = SSL_get_error(ssl_.get(), rc);
      if (!wire_.out.empty()) {
        if (auto ec = co_await send_out(); ec) co_return read_error(ec);
      }
      if (err == SSL_ERROR_ZERO_RETURN) co_return std::size_t{0};
      if (err != SSL_ERROR_WANT_READ) {
        // A peer that closes without close_notify ends the stream too; framing tells a cut body.
        auto ec = failure(wire_, err);
        if (ec == asio::error::eof) co_return std::size_t{0};
        co_return read_error(ec);
      }
      auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kUse);
      wire_.sent = false;
      if (ec) co_return read_error(ec);
    }
  }

  // The pieces go out sealed in records of up to kRecordBytes, small pieces sharing one.
  asio::awaitable<Result<void>> write(std::span<const asio::const_buffer> pieces) override {
    for (const auto& piece : pieces) {
      std::string_view rest(static_cast<const char*>(piece.data()), piece.size());
      while (!rest.empty()) {
        if (plain_.empty() && rest.size() >= kRecordBytes) {
          if (!seal(rest.substr(0, kRecordBytes))) co_return write_error(failure(wire_, 0));
          rest.remove_prefix(kRecordBytes);
        } else {
          std::size_t n = std::min(rest.size(), kRecordBytes - plain_.size());
          plain_.append(rest.substr(0, n));
          rest.remove_prefix(n);
          if (plain_.size() == kRecordBytes && !seal_plain())
            co_return write_error(failure(wire_, 0));
        }
        if (wire_.out.size() >= kSendBytes) {
          if (auto ec = co_await send_out(); ec) co_return write_error(ec);
        }
      }
    }
    if (!plain_.empty() && !seal_plain()) co_return write_error(failure(wire_, 0));
    if (auto ec = co_await send_out(); ec) co_return write_error(ec);
    co_return Result<void>{};
  }

  // The connection ends without a close_notify (the answer's framing tells whether it was
  // whole); marked as shut down, it leaves its session resumable, as it was verified.
  void close() override {
    if (ssl_) SSL_set_shutdown(ssl_.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  std::string_view protocol() const override {
    const unsigned char* proto = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(ssl_.get(), &proto, &len);
    if (proto == nullptr) return {};
    return {reinterpret_cast<const char*>(proto), len};
  }

 private:
  bool seal(std::string_view plain) {
    std::size_t written = 0;
    ERR_clear_error();
    return SSL_write_ex(ssl_.get(), plain.data(), plain.size(), &written) == 1;
  }
  bool seal_plain() {
    bool ok = seal(plain_);
    plain_.clear();
    return ok;
  }

  // Sends what OpenSSL wrote. A reader and a writer may both send (an HTTP/2 connection reads
  // while it writes): the one whose send is under way also sends what the other added.
  asio::awaitable<boost::system::error_code> send_out() {
    while (!wire_.out.empty() && !sending_) {
      sending_ = true;
      std::swap(wire_.out, in_flight_);
      auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(in_flight_), kUse);
      in_flight_.clear();
      sending_ = false;
      wire_.sent = true;
      if (ec) co_return ec;
    }
    co_return boost::system::error_code{};
  }

  std::string endpoints() const { return endpoints_text(socket_, remote_); }
  Error read_error(const boost::system::error_code& ec) const {
    return Error{"read tcp " + endpoints() + ": " + http::errno_text(ec)};
  }
  Error write_error(const boost::system::error_code& ec) const {
    return Error{"write tcp " + endpoints() + ": " + http::errno_text(ec)};
  }

  tcp::socket socket_;
  tcp::endpoint remote_;
  Wire wire_;
  std::unique_ptr<SessionKey> key_;
  std::unique_ptr<SSL, void (*)(SSL*)> ssl_;  // declared last: freed first
  std::string plain_;
  std::string in_flight_;
  bool sending_ = false;
};

// The reason OpenSSL gives for a failed handshake.
std::string handshake_reason(const boost::system::error_code& ec) {
  if (ec == asio::error::eof) return "EOF";
  if (ec.category() == asio::error::get_ssl_category()) {
    const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    if (reason != nullptr) return reason;
  }
  return http::errno_text(ec);
}

}  // namespace

Httpc::Tls::Tls()
    : context(SSL_CTX_new(TLS_client_method())),
      h2(std::make_unique<H2Pool>()),
      sessions(std::make_unique<TlsSessions>()) {
  SSL_CTX* ctx = context;
  if (ctx == nullptr) return;  // every handshake then fails
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // TLS 1.3 suites with AES-128 and SHA-256 first: the hash of every key derivation and of
  // the transcript is the one processors compute fastest, and each resumed handshake is
  // mostly those.
  SSL_CTX_set_ciphersuites(ctx, kCipherSuites);
  // The operating system's trust store: OpenSSL's default certificate file and directory,
  // loaded once for every handshake.
  SSL_CTX_set_default_verify_paths(ctx);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn - 1);
  // Records are read as far as they have arrived, not header and body apart.
  SSL_CTX_set_read_ahead(ctx, 1);
  // Sessions are kept by target (TlsSessions), not in OpenSSL's own cache.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, on_new_session);
}

Httpc::Tls::~Tls() { SSL_CTX_free(context); }

asio::awaitable<Result<std::unique_ptr<Conn>>> tls_connect(const Httpc::Tls& tls, Dialed dialed,
                                                           const std::string& host, Watch& watch) {
  // The handshake and HTTP/2 write small pieces that must not wait for acknowledgements.
  boost::system::error_code nodelay_ec;
  dialed.socket.set_option(tcp::no_delay(true), nodelay_ec);
  auto conn = std::make_unique<TlsConn>(std::move(dialed.socket), dialed.remote);
  if (tls.context == nullptr || !conn->init(tls.context)) {
    co_return Error{"tls: handshake failure: " + handshake_reason(failure(Wire{}, 0))};
  }
  SSL* ssl_handle = conn->ssl();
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
  conn->set_key(std::make_unique<SessionKey>(SessionKey{
      tls.sessions.get(),
      host + '\n' + std::to_string(dialed.remote.port()) + '\n' + (is_address ? "" : host)}));
  if (SSL_SESSION* held = tls.sessions->get(conn->key().key)) {
    SSL_set_session(ssl_handle, held);
    SSL_SESSION_free(held);
  }
  boost::system::error_code ec;
  {
    OnFire on_fire(watch, [&conn] { conn->close(); });
    ec = co_await conn->handshake();
  }
  if (ec) {
    conn->drop_key();
    tls.sessions->forget(conn->key().key);
    long verify = SSL_get_verify_result(ssl_handle);
    if (verify != X509_V_OK) {
      co_return Error{std::string("tls: failed to verify certificate: x509: ") +
                      X509_verify_cert_error_string(verify)};
    }
    co_return Error{"tls: handshake failure: " + handshake_reason(ec)};
  }
  co_return std::unique_ptr<Conn>(std::move(conn));
}

}  // namespace jr::httpc
