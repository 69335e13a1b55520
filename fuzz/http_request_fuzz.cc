// The first input byte seeds the split and the body piece size; the rest is what a caller
// sends. Reading it all at once and in random pieces must give the same transcript: every
// head (all its fields), every body byte, every end, refusal and framing error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "http/internal/request_reader.h"

namespace {

void describe(std::string& out, const jr::http::RequestHead& h) {
  out += "<head " + h.method + " " + h.target + " " + std::to_string(h.major) + "." +
         std::to_string(h.minor) + " host=" + h.host +
         " body=" + std::to_string(static_cast<int>(h.body)) + "/" + std::to_string(h.length) +
         (h.wants_close ? " close" : "") + (h.wants_keep_alive ? " keep" : "") +
         (h.expect_continue ? " continue" : "") + (h.ambiguous_framing ? " ambiguous" : "");
  for (const auto& f : h.header.fields()) {
    for (std::string_view v : f.values) {
      out += '\n';
      out += f.name;
      out += ": ";
      out += v;
    }
  }
  out += ">";
}

// Feeds in to a reader in pieces (all at once when rng is null) and returns the transcript.
std::string transcript(std::string_view in, std::mt19937* rng, std::size_t body_max) {
  jr::http::RequestReader r;
  std::string out;
  std::size_t pos = 0;
  bool in_body = false;
  auto feed = [&] {
    if (pos == in.size()) return false;
    std::size_t want = rng ? 1 + (*rng)() % 64 : in.size();
    auto room = r.prepare(want);
    std::size_t n = std::min(room.size(), in.size() - pos);
    if (n == 0) return false;
    std::memcpy(room.data(), in.data() + pos, n);
    r.commit(n);
    pos += n;
    return true;
  };
  while (true) {
    if (!in_body) {
      auto h = r.next_head();
      if (std::holds_alternative<jr::http::RequestReader::NeedMore>(h)) {
        if (!feed()) return out + "<eof>";
        continue;
      }
      if (auto* e = std::get_if<jr::http::HeadError>(&h)) {
        return out + "<refused " + std::to_string(static_cast<int>(*e)) + ">";
      }
      describe(out, std::get<jr::http::RequestHead>(h));
      in_body = true;
    }
    std::size_t max = rng ? 1 + (*rng)() % body_max : 1 << 20;
    auto p = r.read_body(max);
    switch (p.status) {
      case jr::http::RequestReader::BodyStatus::data:
        if (p.data.size() > max) std::abort();
        out.append(p.data);
        break;
      case jr::http::RequestReader::BodyStatus::end:
        out += "<end>";
        in_body = false;
        break;
      case jr::http::RequestReader::BodyStatus::error:
        return out + "<error>";
      case jr::http::RequestReader::BodyStatus::need_more:
        if (!feed()) return out + "<eof in body>";
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string whole = transcript(in, nullptr, 1);
  std::mt19937 rng(data[0]);
  std::string pieces = transcript(in, &rng, 1 + data[0] % 32);
  if (whole != pieces) std::abort();
  return 0;
}
