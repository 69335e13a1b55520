// Transparent gzip decompression of an answer body: compressed pieces go in, the
// decompressed bytes come out in bounded pieces, so a small compressed answer cannot make the
// relay hold a large body.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "httpc/answer.h"

namespace jr::httpc {

// The most decompressed bytes handed out per piece.
inline constexpr std::size_t kGzipPieceBytes = 64 << 10;

class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Sets the next compressed input; the previous input must have been used up (next() gave
  // an empty piece). in must stay valid until then.
  void input(std::string_view in);
  // The next decompressed piece (valid until the next call), empty when the input is used up.
  // Several gzip members in a row decode as one body.
  Result<std::string_view> next();
  // The compressed body ended: "unexpected EOF" when it stopped inside a member.
  Result<void> finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The body raw as it decompresses: the one gzip-decoding answer body of HTTP/1.1 and HTTP/2.
// A decoding error ends it (and closes raw, so its connection).
std::unique_ptr<AnswerBody> gunzip_body(std::unique_ptr<AnswerBody> raw);

}  // namespace jr::httpc
