/*
 * Decompresses gzip piece by piece. GunzipBody wraps another AnswerBody: each compressed piece it
 * reads goes to GzipDecoder through input, and next is called until it returns an empty view,
 * before the wrapped body is read again. At the end, finish tells a complete stream from a
 * truncated one. Pieces are views into one output buffer, so each is valid only until the
 * following read.
 */
#include "httpc/internal/gzip.h"

#include <zlib.h>

#include <optional>

namespace jr::httpc {

struct GzipDecoder::State {
  z_stream z{};
  bool ready = false;      // inflateInit2 succeeded
  bool in_member = false;  // inside a gzip member (its header started, its end not seen)
  std::string_view in;
  std::string out;
  std::optional<Error> error;  // reported after the bytes decoded before it
};

GzipDecoder::GzipDecoder() : state_(std::make_unique<State>()) {
  // 16 + MAX_WBITS: a gzip wrapper, not zlib's own.
  state_->ready = inflateInit2(&state_->z, 16 + MAX_WBITS) == Z_OK;
  state_->out.resize(kGzipPieceBytes);
}

GzipDecoder::~GzipDecoder() {
  if (state_->ready) inflateEnd(&state_->z);
}

// Keeps a view, not a copy, and replaces what was left: the caller drains next first and keeps the
// bytes alive meanwhile.
void GzipDecoder::input(std::string_view in) { state_->in = in; }

Result<std::string_view> GzipDecoder::next() {
  State& s = *state_;
  if (!s.ready) return Error{"gzip: out of memory"};
  if (s.error) return *s.error;
  while (!s.in.empty()) {
    if (!s.in_member) {
      // A new member begins: either the first one or one following a finished member.
      if (inflateReset(&s.z) != Z_OK) return Error{"gzip: invalid header"};
      s.in_member = true;
    }
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.in.data()));
    // avail_in is narrower than size_t, so a huge input is capped here and the loop takes the
    // remainder in later rounds.
    s.z.avail_in = static_cast<uInt>(std::min<std::size_t>(s.in.size(), 1u << 30));
    s.z.next_out = reinterpret_cast<Bytef*>(s.out.data());
    s.z.avail_out = static_cast<uInt>(s.out.size());
    const std::size_t before = s.z.avail_in;
    int rc = inflate(&s.z, Z_NO_FLUSH);
    // With 500 bytes offered and 120 left in avail_in, 380 are dropped from the front.
    s.in.remove_prefix(before - s.z.avail_in);
    std::size_t produced = s.out.size() - s.z.avail_out;
    if (rc == Z_STREAM_END) {
      // Bytes left in the input now start a new member, so concatenated gzip files decode as one
      // stream.
      s.in_member = false;
    } else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
      std::string msg = s.z.msg != nullptr ? s.z.msg : "corrupt input";
      if (msg == "incorrect header check" || msg == "unknown compression method") {
        s.error = Error{"gzip: invalid header"};
      } else if (msg == "incorrect data check" || msg == "incorrect length check") {
        s.error = Error{"gzip: invalid checksum"};
      } else {
        s.error = Error{"gzip: " + msg};
      }
    } else if (rc == Z_MEM_ERROR) {
      s.error = Error{"gzip: out of memory"};
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      s.error = Error{"gzip: corrupt input"};
    }
    if (s.error) {
      // Bytes decoded before the fault go out first; the stored error is returned by the following
      // call.
      if (produced > 0) return std::string_view(s.out.data(), produced);
      return *s.error;
    }
    if (produced > 0) return std::string_view(s.out.data(), produced);
    // Nothing consumed and nothing produced: without this the loop would spin on the same input.
    if (before == s.z.avail_in && s.in_member) {
      s.error = Error{"gzip: corrupt input"};
      return *s.error;
    }
  }
  return std::string_view();
}

// An empty body never enters a member and passes.
Result<void> GzipDecoder::finish() const {
  if (state_->in_member) return Error{"unexpected EOF"};
  return {};
}

namespace {

class GunzipBody final : public AnswerBody {
 public:
  explicit GunzipBody(std::unique_ptr<AnswerBody> raw) : raw_(std::move(raw)) {}

  boost::asio::awaitable<Result<std::string_view>> read() override {
    for (;;) {
      if (error_) co_return *error_;
      if (pending_) {
        auto out = gzip_.next();
        if (!out) co_return fail(std::move(out).error());
        if (!out->empty()) co_return *out;
        pending_ = false;  // the compressed piece is used up: raw may be read again
      }
      if (!raw_) co_return std::string_view();
      auto piece = co_await raw_->read();
      if (!piece) co_return fail(std::move(piece).error());
      if (piece->empty()) {
        // Dropping raw_ closes the connection at once, and a later read finds it null and reports
        // the end again.
        raw_.reset();
        if (auto end = gzip_.finish(); !end) co_return fail(std::move(end).error());
        co_return std::string_view();
      }
      // The piece belongs to raw_, which is left alone until pending_ is false again.
      gzip_.input(*piece);
      pending_ = true;
    }
  }

 private:
  Error fail(Error e) {
    raw_.reset();
    error_ = std::move(e);
    return *error_;
  }

  std::unique_ptr<AnswerBody> raw_;
  GzipDecoder gzip_;
  bool pending_ = false;
  std::optional<Error> error_;
};

}  // namespace

std::unique_ptr<AnswerBody> gunzip_body(std::unique_ptr<AnswerBody> raw) {
  return std::make_unique<GunzipBody>(std::move(raw));
}

}  // namespace jr::httpc
