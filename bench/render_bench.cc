// Renders per second and output bytes per second of the template engine on realistic
// webhook-reshaping cases (bench/peers/render/*.tmpl over *.json), then the same cases in
// Jinja2 and Handlebars (bench/peers/render-peers), and the ratios between them.
//
//   build/bench/bench/render_bench [--benchmark_filter=...] [--peer_seconds=N] [--no_peers]
//
// The allocs_per_render counter counts heap allocations during one render into an output
// string whose capacity is already there: it stays 0 when nothing but the output allocates.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "json/value.h"
#include "template/exec/exec.h"
#include "template/parse/parse.h"

namespace {

// Never reset: readers take the difference of two loads. Relaxed order is enough, as the number
// guards no other data.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// The default operator new[] calls this one, so array allocations are counted as well. The same
// holds for the default operator delete[], which ends up in free.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Each name is the stem of a .json and a .tmpl file, part of the benchmark names, and the case
// name expected in the peers' output.
const char* const kCases[] = {"chat", "push", "metrics"};

// Ends the program if the file cannot be opened, as no case can do without its files. An empty
// file gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "render_bench: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Case {
  std::string body;
  jr::tmpl::Template tmpl;
  jr::json::Document doc;
};

// Parses the template and decodes the body once, outside the timing. The benchmarks therefore
// measure execution alone. A failure in either prints the error and exits.
Case load(const std::string& name) {
  const std::string dir = std::string(JR_BENCH_PEERS_DIR) + "/render/";
  std::string body = read_file(dir + name + ".json");
  auto tmpl = jr::tmpl::parse("", read_file(dir + name + ".tmpl"));
  if (!tmpl) {
    std::fprintf(stderr, "render_bench: %s: %s\n", name.c_str(), tmpl.error().text.c_str());
    std::exit(1);
  }
  auto doc = jr::json::decode(body);
  if (!doc) {
    std::fprintf(stderr, "render_bench: %s: %s\n", name.c_str(), doc.error().text.c_str());
    std::exit(1);
  }
  return Case{std::move(body), std::move(*tmpl), std::move(*doc)};
}

void render_into_reused_output(benchmark::State& state, const Case* c) {
  std::string out;
  // This untimed render grows the output to its full size and catches a case that fails, so the
  // loop starts with the capacity it needs.
  if (!jr::tmpl::execute(c->tmpl, c->doc.root(), out)) {
    state.SkipWithError("render failed");
    return;
  }
  const std::size_t bytes = out.size();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    out.clear();
    // Loading right before and after execute keeps allocations of the benchmark library out of the
    // sum.
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    auto r = jr::tmpl::execute(c->tmpl, c->doc.root(), out);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  // kAvgIterations divides by the iteration count: 3000 allocations in 1000 renders show as 3.
  state.counters["allocs_per_render"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// As a relay request does it: a fresh, empty output for every render.
void render_into_fresh_output(benchmark::State& state, const Case* c) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Declared inside the loop, so growing the string and freeing it are part of the measured
    // time.
    std::string out;
    auto r = jr::tmpl::execute(c->tmpl, c->doc.root(), out);
    benchmark::DoNotOptimize(r);
    bytes = out.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// Keeps the CPU time per render of every reused-output run for the comparison table.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string name = r.benchmark_name();
      // CPU time per render, in the run's time unit.
      const double t = r.GetAdjustedCPUTime();
      // The multiplier is the number of time units in a second: at 2000 ns a render, 1e9 / 2000
      // gives 500000. With repetitions, a later run overwrites an earlier one.
      if (t > 0) renders_per_second[name] = benchmark::GetTimeUnitMultiplier(r.time_unit) / t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Keyed by full benchmark name. The render_fresh runs land here too, but main looks up just the
  // render/ names.
  std::map<std::string, double> renders_per_second;
};

// The zeros stand for a peer that gave no result.
struct PeerResult {
  double renders_per_second = 0;
  long bytes = 0;
};

// Runs the peer drivers; "<peer> <case> <renders/s> <bytes>" per line.
std::map<std::string, PeerResult> run_peers(const std::string& seconds) {
  std::map<std::string, PeerResult> results;
  const std::string cmd = std::string("'") + JR_BENCH_PEERS_DIR + "/render-peers' '" +
                          JR_BENCH_NODE_DIR + "' " + seconds;
  FILE* p = popen(cmd.c_str(), "r");
  // Without the drivers the map stays empty, and the table shows zeros for the peers.
  if (!p) return results;
  // One byte more than the %63s below reads, for the terminating null.
  char peer[64], name[64];
  double rate = 0;
  long bytes = 0;
  // Stops at end of output or at the first line that does not fit. The line "jinja2 chat 1200 512"
  // is stored under "jinja2/chat" as {1200, 512}.
  while (std::fscanf(p, "%63s %63s %lf %ld", peer, name, &rate, &bytes) == 4) {
    results[std::string(peer) + "/" + name] = {rate, bytes};
  }
  pclose(p);
  return results;
}

}  // namespace

int main(int argc, char** argv) {
  std::string peer_seconds = "1";
  bool peers = true;
  // The program's own flags are taken out here, so the benchmark library does not see them. The
  // program name stays first, as Initialize expects.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--peer_seconds=", 0) == 0) {
      // 15 is the length of "--peer_seconds=".
      peer_seconds = a.substr(15);
    } else if (a == "--no_peers") {
      peers = false;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());

  std::map<std::string, Case> cases;
  std::map<std::string, std::size_t> out_bytes;
  for (const char* name : kCases) {
    // The benchmarks keep a pointer to the Case. A std::map does not move its elements when others
    // are added, where a growing vector would leave those pointers dangling.
    Case& c = cases.emplace(name, load(name)).first->second;
    std::string out;
    // Renders once before anything is timed, to stop early on a broken case and to note the output
    // size for the table.
    if (!jr::tmpl::execute(c.tmpl, c.doc.root(), out)) {
      std::fprintf(stderr, "render_bench: %s does not render\n", name);
      return 1;
    }
    out_bytes[name] = out.size();
    benchmark::RegisterBenchmark((std::string("render/") + name).c_str(), render_into_reused_output,
                                 &c);
    benchmark::RegisterBenchmark((std::string("render_fresh/") + name).c_str(),
                                 render_into_fresh_output, &c);
  }
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (!peers) return 0;

  // Started after our own runs have ended, so the two do not compete for the processor.
  const auto peer = run_peers(peer_seconds);
  std::printf("\n%-8s %14s %14s %9s %14s %9s %s\n", "case", "ours/s", "jinja2/s", "x jinja2",
              "handlebars/s", "x hbs", "output bytes (ours/jinja2/hbs)");
  for (const char* name : kCases) {
    const auto it = reporter.renders_per_second.find(std::string("render/") + name);
    // A case that --benchmark_filter left out, or whose run failed, gets no row.
    if (it == reporter.renders_per_second.end()) continue;
    const double ours = it->second;
    const PeerResult j = peer.count(std::string("jinja2/") + name)
                             ? peer.at(std::string("jinja2/") + name)
                             : PeerResult{};
    const PeerResult h = peer.count(std::string("handlebars/") + name)
                             ? peer.at(std::string("handlebars/") + name)
                             : PeerResult{};
    // A missing peer gives a ratio of 0 rather than a division by zero. The three sizes show
    // whether the engines produced comparable output.
    std::printf("%-8s %14.0f %14.0f %9.1f %14.0f %9.1f %zu/%ld/%ld\n", name, ours,
                j.renders_per_second, j.renders_per_second > 0 ? ours / j.renders_per_second : 0,
                h.renders_per_second, h.renders_per_second > 0 ? ours / h.renders_per_second : 0,
                out_bytes[name], j.bytes, h.bytes);
  }
  // Printed for the reader to compare; the exit status does not depend on it.
  std::printf("goal: at least 100 x jinja2 and 10 x handlebars on every case\n");
  return 0;
}
