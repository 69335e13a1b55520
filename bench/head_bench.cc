// CPU time of parsing the heads that cost most per byte: 1 MiB request heads of tiny fields
// (the server's head limit), in the shapes a hostile caller sends, and an answer head just
// under the client's 10 MiB limit. Counters: fields parsed, and bytes per second.
#include <benchmark/benchmark.h>

#include <string>
#include <variant>

#include "http/internal/request_head.h"
#include "httpc/internal/response_parser.h"

namespace {

// A request head of about 1 MiB: the request line and Host, then the lines (each taken in
// turn) to fill it, then the tail.
std::string request_head(std::initializer_list<std::string_view> lines, std::string_view tail) {
  std::string head = "POST / HTTP/1.1\r\nHost: x\r\n";
  while (head.size() + tail.size() + 64 < (1 << 20)) {
    for (auto line : lines) head += line;
  }
  head += tail;
  head += "\r\n";
  return head;
}

void parse_request(benchmark::State& state, const std::string& head) {
  std::size_t fields = 0;
  for (auto _ : state) {
    auto r = jr::http::parse_head(head);
    if (!std::holds_alternative<jr::http::RequestHead>(r)) {
      state.SkipWithError("refused");
      return;
    }
    fields = 0;
    for (const auto& f : std::get<jr::http::RequestHead>(r).header.fields())
      fields += f.values.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["fields"] = static_cast<double>(fields);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}

void BM_RequestHead_AB(benchmark::State& state) {
  static const std::string head = request_head({"A: b\r\n"}, "Content-Length: 2\r\n");
  parse_request(state, head);
}
void BM_RequestHead_AEmpty(benchmark::State& state) {
  static const std::string head = request_head({"A:\r\n"}, "Content-Length: 2\r\n");
  parse_request(state, head);
}
void BM_RequestHead_AB_Expect(benchmark::State& state) {
  static const std::string head =
      request_head({"A: b\r\n"}, "Expect: 100-continue\r\nContent-Length: 2\r\n");
  parse_request(state, head);
}
// Names in turn, so that the fields are in no order at all.
void BM_RequestHead_Alternating(benchmark::State& state) {
  static const std::string head = request_head({"B: b\r\n", "A: b\r\n"}, "Content-Length: 2\r\n");
  parse_request(state, head);
}

void BM_AnswerHead_10MiB(benchmark::State& state) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  while (head.size() + 64 < jr::httpc::kMaxAnswerHeadBytes) head += "X: y\r\n";
  head += "Content-Length: 2\r\n\r\nok";
  for (auto _ : state) {
    jr::httpc::ResponseParser p(false);
    p.append(head);
    auto r = p.parse_head();
    if (!r || !*r) {
      state.SkipWithError("refused");
      return;
    }
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}

BENCHMARK(BM_RequestHead_AB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestHead_AEmpty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestHead_AB_Expect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestHead_Alternating)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerHead_10MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
