// Decoding throughput (MB/s) and memory on three generated documents, in the same run as
// RapidJSON's and simdjson's DOM parsers on the same bytes. After the runs a table prints each
// peer's speed relative to ours.
//
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true on a busy
// machine: the table takes each one's best run, in CPU time.
//
// Counters: peak_heap is the most heap (through operator new) held at once while decoding one
// document, the decoded document included; peak_per_input is that divided by the input size;
// arena is what our document keeps after decoding. For RapidJSON, pool is its memory pool.
//
// Throughput of large documents depends on how the allocator recycles memory between runs
// (fresh pages cost page faults); each parser here allocates as it would serving requests.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>

#include "json/value.h"

namespace {

// Heap accounting for the memory counters; off while timing.
struct HeapMeter {
  bool on = false;
  std::size_t now = 0;
  std::size_t peak = 0;
};
HeapMeter g_heap;

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  if (g_heap.on) {
    g_heap.now += malloc_usable_size(p);
    g_heap.peak = std::max(g_heap.peak, g_heap.now);
  }
  return p;
}

void counted_free(void* p) {
  if (!p) return;
  if (g_heap.on) g_heap.now -= std::min(g_heap.now, malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

// ---- Generated documents -------------------------------------------------------------------

class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}
  int num(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  std::string word() {
    static const char* kWords[] = {"alpha", "bravo", "charlie", "delta",  "echo", "foxtrot",
                                   "golf",  "hotel", "india",   "juliet", "kilo", "lima"};
    return kWords[num(0, 11)];
  }
  std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + word();
    return s;
  }
  std::string fixed(double d, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, d);
    return buf;
  }

 private:
  std::mt19937 rng_;
};

// A webhook delivery of about 1 KB: nested objects, short strings, a few numbers and flags.
std::string webhook() {
  return R"({"action":"opened","number":1347,"pull_request":{"url":"https://api.example.com/repos/octo/hello/pulls/1347","id":1,"state":"open","locked":false,"title":"Amazing new feature","user":{"login":"octocat","id":583231,"avatar_url":"https://avatars.example.com/u/583231?v=4","type":"User","site_admin":false},"body":"Please pull these awesome changes in!\nThey fix \"everything\".","created_at":"2026-01-26T19:01:12Z","updated_at":"2026-01-26T19:01:12Z","merged_at":null,"labels":[{"id":208045946,"name":"bug","color":"f29513","default":true},{"id":208045947,"name":"enhancement","color":"84b6eb","default":false}],"head":{"label":"octo:feature","ref":"feature","sha":"6dcb09b5b57875f334f61aebed695e2e4193db5e"},"base":{"label":"octo:main","ref":"main","sha":"9049f1265b7d61be4a8904a9a27120d2064dab3b"},"additions":103,"deletions":21,"changed_files":5,"mergeable":null,"ratio":0.8325},"repository":{"id":1296269,"full_name":"octo/hello","private":false,"stargazers_count":80,"watchers_count":80,"score":4.75,"topics":["json","relay","templates"]},"sender":{"login":"octocat","id":583231}})";
}

// About 64 KB of records: strings with some escapes and non-ASCII text, integers, decimals,
// flags, nulls, small lists and nested objects.
std::string mixed() {
  Gen g(1);
  std::string s = "{\"generated\":\"2026-12-21T09:00:00Z\",\"records\":[";
  for (int i = 0; s.size() < 64 * 1024 - 400; ++i) {
    if (i) s += ',';
    s += "{\"id\":" + std::to_string(100000 + i * 37) + ",\"name\":\"" + g.words(2) +
         "\",\"email\":\"" + g.word() + "." + g.word() +
         "@example.com\",\"active\":" + (g.num(0, 1) ? "true" : "false") +
         ",\"balance\":" + g.fixed(g.real(0, 10000), 2) +
         ",\"score\":" + g.fixed(g.real(-1, 1), 6) + ",\"note\":" +
         (i % 5 == 0 ? std::string("null")
                     : "\"" + g.words(6) + (i % 7 ? "" : "\\n\\t\\\"q\\\"") +
                           (i % 11 ? "" : " caf\u00e9 \u65e5\u672c") + "\"") +
         ",\"tags\":[\"" + g.word() + "\",\"" + g.word() +
         "\"],\"geo\":{\"lat\":" + g.fixed(g.real(-90, 90), 5) +
         ",\"lon\":" + g.fixed(g.real(-180, 180), 5) + "}}";
  }
  s += "]}";
  return s;
}

// About 1 MiB, mostly numbers in lists: polygons of coordinate pairs, as map data has them.
std::string array_heavy() {
  Gen g(2);
  std::string s = "{\"type\":\"FeatureCollection\",\"features\":[";
  for (int f = 0; s.size() < (1 << 20) - 4096; ++f) {
    if (f) s += ',';
    s += "{\"type\":\"Feature\",\"properties\":{\"name\":\"" + g.words(2) +
         "\",\"population\":" + std::to_string(g.num(1000, 9000000)) +
         "},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[";
    double lon = g.real(-180, 180), lat = g.real(-80, 80);
    for (int p = 0; p < 200; ++p) {
      if (p) s += ',';
      s += "[" + g.fixed(lon + g.real(-1, 1), 7) + "," + g.fixed(lat + g.real(-1, 1), 7) + "]";
    }
    s += "]]}}";
  }
  s += "]}";
  return s;
}

const std::string& document(int which) {
  static const std::string docs[] = {webhook(), mixed(), array_heavy()};
  return docs[which];
}

const char* kDocNames[] = {"webhook_1KB", "mixed_64KB", "arrays_1MiB"};

template <class F>
void measure_heap(benchmark::State& state, std::size_t input, F decode_once) {
  g_heap = {true, 0, 0};
  decode_once();
  g_heap.on = false;
  state.counters["peak_heap"] = static_cast<double>(g_heap.peak);
  state.counters["peak_per_input"] = static_cast<double>(g_heap.peak) / static_cast<double>(input);
}

// ---- Benchmarks ----------------------------------------------------------------------------

void BM_jsonrelay(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  std::size_t arena = 0;
  for (auto _ : state) {
    auto d = jr::json::decode(doc);
    if (!d) {
      state.SkipWithError(d.error().text.c_str());
      break;
    }
    arena = d->arena_bytes();
    benchmark::DoNotOptimize(d->root());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["arena"] = static_cast<double>(arena);
  measure_heap(state, doc.size(), [&] { auto d = jr::json::decode(doc); });
  state.SetLabel(kDocNames[state.range(0)]);
}

void BM_rapidjson(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(doc.data(), doc.size());
    if (d.HasParseError()) {
      state.SkipWithError("rapidjson parse error");
      break;
    }
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  // RapidJSON allocates with malloc directly, out of the heap meter's sight: its memory pool's
  // capacity stands in (its parse stack is not counted).
  rapidjson::Document d;
  d.Parse(doc.data(), doc.size());
  state.counters["pool"] = static_cast<double>(d.GetAllocator().Capacity());
  state.counters["pool_per_input"] =
      static_cast<double>(d.GetAllocator().Capacity()) / static_cast<double>(doc.size());
  state.SetLabel(kDocNames[state.range(0)]);
}

// Full-precision number conversion, as ours always is.
void BM_rapidjson_fullprec(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse<rapidjson::kParseFullPrecisionFlag>(doc.data(), doc.size());
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.SetLabel(kDocNames[state.range(0)]);
}

// simdjson's parser is reused across documents, as simdjson intends; its padded copy of the
// input is made once, outside the timing.
void BM_simdjson(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  simdjson::padded_string padded(doc);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson parse error");
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  measure_heap(state, doc.size(), [&] {
    simdjson::dom::parser fresh;
    simdjson::dom::element root;
    if (fresh.parse(padded).get(root) != simdjson::SUCCESS)
      state.SkipWithError("simdjson parse error");
  });
  state.SetLabel(kDocNames[state.range(0)]);
}

BENCHMARK(BM_jsonrelay)->DenseRange(0, 2);
BENCHMARK(BM_rapidjson)->DenseRange(0, 2);
BENCHMARK(BM_rapidjson_fullprec)->DenseRange(0, 2);
BENCHMARK(BM_simdjson)->DenseRange(0, 2);

// The console output, then a table of every peer's throughput relative to ours.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.iterations == 0 || r.run_type != Run::RT_Iteration) continue;
      std::string name = r.run_name.function_name;
      int doc = std::stoi(r.run_name.args);
      // CPU time: on a shared machine, time the thread spent waiting for a core is not the
      // parser's. With repetitions, the best run: the least disturbed by other load.
      double seconds = r.cpu_accumulated_time / static_cast<double>(r.iterations);
      double& best = mbps_[doc][name];
      best = std::max(best, static_cast<double>(document(doc).size()) / seconds / 1e6);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-14s %12s %12s %12s %12s %10s %10s %10s\n", "document", "ours MB/s",
                "rapidjson", "rj fullprec", "simdjson", "ours/rj", "ours/rjfp", "ours/simd");
    for (auto& [doc, by] : mbps_) {
      double ours = by["BM_jsonrelay"];
      std::printf("%-14s %12.1f %12.1f %12.1f %12.1f %10.2f %10.2f %10.2f\n", kDocNames[doc], ours,
                  by["BM_rapidjson"], by["BM_rapidjson_fullprec"], by["BM_simdjson"],
                  ours / by["BM_rapidjson"], ours / by["BM_rapidjson_fullprec"],
                  ours / by["BM_simdjson"]);
    }
  }

 private:
  std::map<int, std::map<std::string, double>> mbps_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
