// printf throughput (directives per second) on six mixes of directives, in the same run as
// snprintf and the fmt library doing the equivalent formatting. After the runs a table prints
// each peer's speed relative to ours.
//
// The peers cannot always say the same thing: C has no shortest float digits (%.17g stands
// in) and no quoting (a plain "%s" between quotes stands in for %q); fmt quotes with {:?}.
//
// Counter allocs_per_directive: heap allocations per directive once the output buffer has
// grown (the goal is none).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "template/funcs/funcs.h"

namespace {

// Counts heap allocations while `on`.
struct AllocCounter {
  // The benchmarks assign {true, 0} just before their timed loops, which also clears what the
  // previous one counted.
  bool on = false;
  std::size_t count = 0;
};
AllocCounter g_allocs;

// Counts calls, not bytes. Memory that a library takes straight from malloc does not pass through
// here. A zero size becomes 1, because malloc(0) may return null, which would look like a failure.
void* counted_alloc(std::size_t n) {
  if (g_allocs.on) ++g_allocs.count;
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

// Replacing the global operators makes the whole program's new expressions countable. The deletes
// must use free, as the memory comes from malloc, and they leave the count alone.
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using jr::tmpl::Operand;

// The timed loops walk the records with i++ % kRecords, so iteration 64 starts again at record 0.
constexpr std::size_t kRecords = 64;

// Values that vary from record to record, so branch predictors see real data.
struct Record {
  long long a, b, c, d, e;
  double x, y, z, w;
  std::string s1, s2, s3;
};

// Built once, on first use, from a fixed seed, so ours and both peers format the same values in
// the same order. Reordering the draws from rng below changes the data, and with it the
// comparability with earlier results.
const std::vector<Record>& records() {
  static const std::vector<Record> rs = [] {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<long long> small(0, 99999);
    std::uniform_int_distribution<long long> wide(-2000000000, 2000000000);
    std::uniform_real_distribution<double> unit(-1000, 1000);
    // Three of the words give a quoting directive something to do or decide: one has double
    // quotes, one a newline, one a two-byte UTF-8 letter. The count must stay in step with the % 8
    // below.
    const char* words[] = {"alpha",  "bravo \"b\"", "charlie", "d\xc3\xa9lta",
                           "echo\n", "foxtrot",     "golf",    "hotel"};
    std::vector<Record> out;
    for (std::size_t i = 0; i < kRecords; ++i) {
      Record r;
      r.a = wide(rng);
      r.b = small(rng);
      r.c = small(rng);
      r.d = small(rng);
      r.e = wide(rng);
      r.x = unit(rng);
      // The scales spread the magnitudes: x lies within 1000 of zero, y within 1, z within 1e8. A
      // draw of 500 would give y = 0.5 or z = 5e7.
      r.y = unit(rng) * 1e-3;
      r.z = unit(rng) * 1e5;
      // An integer divided by 100, so at most two decimals: 12345 becomes 123.45.
      r.w = static_cast<double>(small(rng)) / 100;
      r.s1 = words[rng() % 8];
      r.s2 = words[rng() % 8];
      r.s3 = words[rng() % 8];
      out.push_back(std::move(r));
    }
    return out;
  }();
  return rs;
}

// The values index kMixNames, kDirectives and the formats in our_case, so a new mix needs an entry
// in each, in the same position, and a case in the three switches. kMixCount must stay last.
enum Mix { kInts, kFloatsShortest, kFloatsPrecision, kQuoted, kPadded, kMixed, kMixCount };
const char* const kMixNames[] = {"ints",   "floats_shortest", "floats_precision",
                                 "quoted", "padded",          "mixed"};
// Conversions per format string, which turn iterations into directives. They must match the
// formats: "%q %q" counts 2, and literal text such as "|" counts nothing.
const int kDirectives[] = {5, 3, 4, 2, 4, 5};

struct OurCase {
  const char* format;
  // Prepared before timing, so building the operands costs the timed loop nothing.
  std::vector<std::vector<Operand>> args;  // per record
};

OurCase our_case(int mix) {
  OurCase c;
  const char* const formats[] = {
      "%d %5d %-8x %08d %+d|",  "%v %v %v",
      "%.2f %10.3e %.4g %8.1f", "%q %q",
      "%10s|%-10s|%.3s|%6d",    "id=%d name=%q score=%.2f ratio=%v tag=%-8s|",
  };
  c.format = formats[mix];
  for (const Record& r : records()) {
    using O = Operand;
    switch (mix) {
      case kInts:
        c.args.push_back(
            {O::integer(r.a), O::integer(r.b), O::integer(r.c), O::integer(r.d), O::integer(r.e)});
        break;
      case kFloatsShortest:
        c.args.push_back({O::floating(r.x), O::floating(r.y), O::floating(r.z)});
        break;
      case kFloatsPrecision:
        c.args.push_back({O::floating(r.x), O::floating(r.y), O::floating(r.z), O::floating(r.w)});
        break;
      case kQuoted:
        c.args.push_back({O::string(r.s1), O::string(r.s2)});
        break;
      case kPadded:
        c.args.push_back({O::string(r.s1), O::string(r.s2), O::string(r.s3), O::integer(r.b)});
        break;
      // Takes kMixed, the one mix without a case of its own; the peers' switches do the same.
      default:
        c.args.push_back({O::integer(r.b), O::string(r.s1), O::floating(r.w), O::floating(r.x),
                          O::string(r.s3)});
        break;
    }
  }
  return c;
}

// Scales by the directives in one iteration: 1000 iterations of the ints mix are 5000 directives,
// so 10 allocations would show as 0.002.
void finish(benchmark::State& state, int mix, std::size_t allocs) {
  const auto directives = static_cast<double>(state.iterations()) * kDirectives[mix];
  state.SetItemsProcessed(static_cast<std::int64_t>(directives));
  state.counters["allocs_per_directive"] = static_cast<double>(allocs) / directives;
  state.SetLabel(kMixNames[mix]);
}

void BM_Ours(benchmark::State& state) {
  const int mix = static_cast<int>(state.range(0));
  // The operands and the output's 4096 bytes are allocated before g_allocs is switched on, so
  // neither shows in the counter.
  const OurCase c = our_case(mix);
  std::string out;
  out.reserve(4096);
  std::size_t i = 0;
  g_allocs = {true, 0};
  for (auto _ : state) {
    // Empties the string but keeps its capacity, so later rounds reuse the same buffer.
    out.clear();
    jr::tmpl::format(out, c.format, c.args[i++ % kRecords]);
    benchmark::DoNotOptimize(out.data());
  }
  // Switched off before finish, whose counters and label may allocate themselves.
  g_allocs.on = false;
  finish(state, mix, g_allocs.count);
}

void BM_Snprintf(benchmark::State& state) {
  const int mix = static_cast<int>(state.range(0));
  const auto& rs = records();
  char buf[4096];
  std::size_t i = 0;
  g_allocs = {true, 0};
  for (auto _ : state) {
    const Record& r = rs[i++ % kRecords];
    // Each mix is a separate call with its own argument types, so the choice is made inside the
    // timed loop.
    switch (mix) {
      case kInts:
        // %llx takes an unsigned argument. The cast keeps the value, as r.c is drawn from 0 to
        // 99999.
        std::snprintf(buf, sizeof buf, "%lld %5lld %-8llx %08lld %+lld|", r.a, r.b,
                      static_cast<unsigned long long>(r.c), r.d, r.e);
        break;
      case kFloatsShortest:
        std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g", r.x, r.y, r.z);
        break;
      case kFloatsPrecision:
        std::snprintf(buf, sizeof buf, "%.2f %10.3e %.4g %8.1f", r.x, r.y, r.z, r.w);
        break;
      case kQuoted:
        std::snprintf(buf, sizeof buf, "\"%s\" \"%s\"", r.s1.c_str(), r.s2.c_str());
        break;
      case kPadded:
        std::snprintf(buf, sizeof buf, "%10s|%-10s|%.3s|%6lld", r.s1.c_str(), r.s2.c_str(),
                      r.s3.c_str(), r.b);
        break;
      default:
        std::snprintf(buf, sizeof buf, "id=%lld name=\"%s\" score=%.2f ratio=%.17g tag=%-8s|", r.b,
                      r.s1.c_str(), r.w, r.x, r.s3.c_str());
        break;
    }
    benchmark::DoNotOptimize(buf);
  }
  g_allocs.on = false;
  finish(state, mix, g_allocs.count);
}

void BM_Fmt(benchmark::State& state) {
  const int mix = static_cast<int>(state.range(0));
  const auto& rs = records();
  fmt::memory_buffer buf;
  // Grows the buffer past its inline storage before counting starts.
  buf.reserve(4096);
  std::size_t i = 0;
  g_allocs = {true, 0};
  for (auto _ : state) {
    const Record& r = rs[i++ % kRecords];
    buf.clear();
    auto out = std::back_inserter(buf);
    switch (mix) {
      case kInts:
        // fmt aligns numbers to the right by default, so < is needed to match %-8x.
        fmt::format_to(out, "{} {:5} {:<8x} {:08} {:+}|", r.a, r.b, r.c, r.d, r.e);
        break;
      case kFloatsShortest:
        fmt::format_to(out, "{} {} {}", r.x, r.y, r.z);
        break;
      case kFloatsPrecision:
        fmt::format_to(out, "{:.2f} {:10.3e} {:.4g} {:8.1f}", r.x, r.y, r.z, r.w);
        break;
      case kQuoted:
        fmt::format_to(out, "{:?} {:?}", r.s1, r.s2);
        break;
      case kPadded:
        // Strings are the other way round: fmt aligns them left, so > is needed to match %10s.
        fmt::format_to(out, "{:>10}|{:<10}|{:.3}|{:6}", r.s1, r.s2, r.s3, r.b);
        break;
      default:
        fmt::format_to(out, "id={} name={:?} score={:.2f} ratio={} tag={:<8}|", r.b, r.s1, r.w, r.x,
                       r.s3);
        break;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  g_allocs.on = false;
  finish(state, mix, g_allocs.count);
}

// DenseRange includes its upper bound, hence the - 1. The range value is the Mix.
BENCHMARK(BM_Ours)->DenseRange(0, kMixCount - 1);
BENCHMARK(BM_Snprintf)->DenseRange(0, kMixCount - 1);
BENCHMARK(BM_Fmt)->DenseRange(0, kMixCount - 1);

// Prints, after the usual output, each mix's directives per second and the peers' speed
// relative to ours (above 1: we are faster). With repetitions, each one's best run counts.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Failed runs have no usable time, and aggregates such as mean or stddev are not runs.
      if (r.error_occurred || r.iterations == 0 || r.run_type != Run::RT_Iteration) continue;
      // The run's argument text is the plain range value, such as "3" for kQuoted.
      const int mix = std::stoi(r.run_name.args);
      const double seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
      // A new entry starts at 0, so the first rate always replaces it.
      double& best = rate_[mix][r.run_name.function_name];
      // Millions of directives per second: an ints iteration of 100 ns gives 5 / 1e-7 / 1e6 = 50.
      best = std::max(best, kDirectives[mix] / seconds / 1e6);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-18s %12s %12s %12s %12s %12s\n", "mix", "ours M/s", "snprintf", "fmt",
                "ours/snprintf", "ours/fmt");
    for (auto& [mix, by] : rate_) {
      // A benchmark left out by a filter gets a 0 entry here. The ratios below test for that
      // instead of dividing by zero.
      const double ours = by["BM_Ours"];
      const double c = by["BM_Snprintf"];
      const double f = by["BM_Fmt"];
      std::printf("%-18s %12.1f %12.1f %12.1f %12.2f %12.2f\n", kMixNames[mix], ours, c, f,
                  c > 0 ? ours / c : 0.0, f > 0 ? ours / f : 0.0);
    }
  }

 private:
  // Keyed by mix, then by function name. The ordered map prints the rows in the order of Mix.
  std::map<int, std::map<std::string, double>> rate_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // Calls ReportRuns as results come in and Finalize at the end, which prints the table.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
