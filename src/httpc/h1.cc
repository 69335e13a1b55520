#include "httpc/internal/h1.h"
#include "text/ascii.h"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "httpc/internal/gzip.h"
#include "httpc/internal/request.h"
#include "httpc/internal/response_parser.h"

namespace jr::httpc {
namespace asio = boost::asio;
namespace {

class H1Body final : public AnswerBody {
 public:
  H1Body(std::unique_ptr<Conn> conn, ResponseParser parser, std::shared_ptr<Watch> watch)
      : conn_(std::move(conn)), parser_(std::move(parser)), watch_(std::move(watch)) {
    // The time limit and the caller's leaving end the exchange whether or not its body is
    // being read (a caller that stops reading holds up the copy, never the limit).
    watch_->on_fire([this] { conn_->close(); });
  }
  ~H1Body() override {
    watch_->on_fire({});
    conn_->close();
  }

  asio::awaitable<Result<std::string_view>> read() override {
    for (;;) {
      if (error_) co_return *error_;
      if (done_) co_return std::string_view();
      auto piece = eof_ ? parser_.at_eof() : parser_.body();
      if (!piece) co_return fail(std::move(piece).error().text);
      if (!piece->data.empty()) co_return piece->data;
      if (piece->done) {
        done_ = true;
        conn_->close();
        co_return std::string_view();
      }
      if (watch_->reason() != Watch::Reason::kNone) co_return fail("aborted");
      auto r = co_await conn_->read_some(parser_.room());
      if (!r) co_return fail(std::move(r).error().text);
      if (*r == 0) eof_ = true;
      parser_.commit(*r);
    }
  }

 private:
  Error fail(std::string cause) {
    conn_->close();
    error_ = Error{body_error(*watch_, std::move(cause))};
    return *error_;
  }

  std::unique_ptr<Conn> conn_;
  ResponseParser parser_;
  std::shared_ptr<Watch> watch_;
  bool eof_ = false;
  bool done_ = false;
  std::optional<Error> error_;
};

// Reads until the answer head is complete.
asio::awaitable<Result<void>> read_head(Conn& conn, ResponseParser& parser, Watch& watch) {
  for (;;) {
    auto done = parser.parse_head();
    if (!done) co_return std::move(done).error();
    if (*done) co_return Result<void>{};
    if (watch.reason() != Watch::Reason::kNone) co_return Error{"aborted"};
    auto n = co_await conn.read_some(parser.room());
    if (!n) co_return std::move(n).error();
    if (*n == 0) {
      auto eof = parser.at_eof();
      co_return std::move(eof).error();
    }
    parser.commit(*n);
  }
}

// The answer of a complete head, its body read from conn: an ordinary function, so that the
// answer is made on the stack and takes no room in the exchange's frame.
Answer make_answer(std::unique_ptr<Conn> conn, ResponseParser parser, std::shared_ptr<Watch> watch,
                   bool asked_gzip) {
  const bool gunzip =
      asked_gzip && text::equal_fold(parser.head().header.get("Content-Encoding"), "gzip");
  Answer answer;
  answer.status = parser.head().status;
  answer.header = parser.take_header();
  if (gunzip) {
    answer.header.erase("Content-Encoding");
    answer.header.erase("Content-Length");
  }
  answer.body = std::make_unique<H1Body>(std::move(conn), std::move(parser), std::move(watch));
  if (gunzip) answer.body = gunzip_body(std::move(answer.body));
  return answer;
}

}  // namespace

std::string body_error(const Watch& watch, std::string cause) {
  switch (watch.reason()) {
    case Watch::Reason::kCanceled:
      return "context canceled";
    case Watch::Reason::kDeadline:
      return "context deadline exceeded (Client.Timeout or context cancellation while reading "
             "body)";
    case Watch::Reason::kNone:
      break;
  }
  return cause;
}

asio::awaitable<Result<Answer>> exchange_h1(std::unique_ptr<Conn> conn, std::string_view method,
                                            const Target& t, const http::HeaderMap& header,
                                            std::string_view body, std::shared_ptr<Watch> watch) {
  const bool has_body = sends_body(method, body);
  auto head = build_head(method, t, header, has_body);

  // The whole request in one gathered write: head, then the body as a single chunk.
  std::string size_line = chunk_size_line(body.size());
  static constexpr std::string_view kEnd = "\r\n0\r\n\r\n";
  std::array<asio::const_buffer, 4> pieces{asio::buffer(head.text)};
  std::size_t count = 1;
  if (has_body) {
    if (body.empty()) {
      pieces[count++] = asio::buffer(kEnd.substr(2));
    } else {
      pieces[count++] = asio::buffer(size_line);
      pieces[count++] = asio::buffer(body);
      pieces[count++] = asio::buffer(kEnd);
    }
  }

  ResponseParser parser(method == "HEAD");
  {
    OnFire on_fire(*watch, [&conn] { conn->close(); });
    Result<void> wrote = co_await conn->write(std::span(pieces.data(), count));
    // A big head is not kept while the answer is awaited.
    std::string().swap(head.text);
    // A target may answer and close before it has read the whole request: its answer counts.
    Result<void> read = co_await read_head(*conn, parser, *watch);
    if (!read) co_return wrote ? std::move(read).error() : std::move(wrote).error();
  }

  co_return make_answer(std::move(conn), std::move(parser), std::move(watch), head.asked_gzip);
}

}  // namespace jr::httpc
