// The first input byte picks the options (HEAD request, gzip decoding) and seeds the split;
// the rest is what the target sends. The whole input at once and the same input in random
// pieces must give the same head, body and error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "httpc/internal/gzip.h"
#include "httpc/internal/response_parser.h"

namespace {

struct Outcome {
  int status = 0;
  std::string header;
  std::string body;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

// Bodies beyond this are not compared further (a small input can declare a huge gzip body).
constexpr std::size_t kMaxBody = 1 << 20;

Outcome run(std::string_view in, bool head_request, bool gunzip, std::mt19937* split) {
  jr::httpc::ResponseParser p(head_request);
  std::optional<jr::httpc::GzipDecoder> gz;
  if (gunzip) gz.emplace();
  Outcome out;
  bool head = false;
  std::size_t at = 0;
  auto take = [&](std::string_view data) -> bool {
    if (!gz) {
      out.body += data;
      return true;
    }
    gz->input(data);
    for (;;) {
      auto piece = gz->next();
      if (!piece) {
        out.error = piece.error().text;
        return false;
      }
      if (piece->empty()) return true;
      out.body += *piece;
      if (out.body.size() > kMaxBody) return false;
    }
  };
  for (;;) {
    if (!head) {
      auto r = p.parse_head();
      if (!r) {
        out.error = r.error().text;
        return out;
      }
      if (*r) {
        head = true;
        out.status = p.head().status;
        for (const auto& f : p.head().header.fields()) {
          for (std::string_view v : f.values) {
            out.header += f.name;
            out.header += ": ";
            out.header += v;
            out.header += '\n';
          }
        }
      }
    }
    const bool eof = at >= in.size();
    if (head) {
      for (;;) {
        auto piece = eof ? p.at_eof() : p.body();
        if (!piece) {
          out.error = piece.error().text;
          return out;
        }
        if (!piece->data.empty()) {
          if (!take(piece->data) || out.body.size() > kMaxBody) return out;
          continue;
        }
        if (piece->done) {
          if (gz) {
            if (auto end = gz->finish(); !end) out.error = end.error().text;
          }
          return out;
        }
        break;
      }
    }
    if (eof) {
      if (!head) out.error = p.at_eof().error().text;
      return out;
    }
    std::size_t n = in.size() - at;
    if (split != nullptr) n = std::min<std::size_t>(n, 1 + (*split)() % 64);
    p.append(in.substr(at, n));
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool head_request = data[0] & 1;
  const bool gunzip = data[0] & 2;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  Outcome whole = run(in, head_request, gunzip, nullptr);
  std::mt19937 rng(data[0]);
  Outcome pieces = run(in, head_request, gunzip, &rng);
  // Capped bodies stop at a piece boundary, so compare only uncapped runs fully.
  if (whole.body.size() <= kMaxBody && pieces.body.size() <= kMaxBody && !(whole == pieces)) {
    std::abort();
  }
  return 0;
}
