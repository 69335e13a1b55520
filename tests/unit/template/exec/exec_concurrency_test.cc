// One parsed template executed from many threads at once: outputs stay exact and independent,
// also when the threads' documents differ in shape and when every thread runs into the
// invocation depth limit.
//
// Labelled "concurrency", so the ThreadSanitizer run picks it up:
//   make tsan        (cmake --preset tsan; cmake --build --preset tsan; ctest --preset tsan)
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "json/value.h"
#include "template/exec/exec.h"
#include "template/parse/parse.h"

namespace jr::tmpl {
namespace {

constexpr int kThreads = 8;

// Renders body i 300 times on thread i, all threads at once; how many renders failed or
// differed from wants[i].
int failed_renders(const Template& t, const std::vector<std::string>& bodies,
                   const std::vector<std::string>& wants) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      auto d = json::decode(bodies[i]);
      if (!d) {
        ++failures;
        return;
      }
      for (int n = 0; n < 300; ++n) {
        std::string out;
        if (!execute(t, d->root(), out) || out != wants[i]) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  return failures.load();
}

TEST(Concurrency, OneTemplateManyThreads) {
  auto t = parse("", R"({{define "item"}}{{.name}}={{printf "%.1f" .v}}{{end -}}
{{range $i, $e := .items}}{{if $i}}, {{end}}{{if $e.ok}}{{template "item" $e}}{{else}}-{{end}}{{end}}
{{with .meta}}{{.id}}{{end}} {{len .items}} {{or .missing "none"}})");
  ASSERT_TRUE(t) << t.error().text;
  // Each thread renders its own document with the shared template.
  std::vector<std::string> bodies, wants;
  for (int i = 0; i < kThreads; ++i) {
    bodies.push_back(
        R"({"items":[{"name":"a","v":1,"ok":true},{"name":"b","ok":false},{"name":"c","v":)" +
        std::to_string(i) + R"(,"ok":1}],"meta":{"id":"m)" + std::to_string(i) + R"("}})");
    wants.push_back("a=1.0, -, c=" + std::to_string(i) + ".0\nm" + std::to_string(i) + " 3 none");
  }
  EXPECT_EQ(failed_renders(*t, bodies, wants), 0);
}

// Executions share where each key was found last and how long the last output was: threads
// whose documents put the keys in other places, with outputs of other lengths, keep
// rewriting both, and every output stays exact.
TEST(Concurrency, SharedHintsUnderChangingShapes) {
  auto t = parse("", "{{range .l}}{{.k}}{{.name}};{{end}}{{.tail}}");
  ASSERT_TRUE(t) << t.error().text;
  std::vector<std::string> bodies, wants;
  for (int i = 0; i < kThreads; ++i) {
    // Members sort by key: i filler keys before "k" move it and "name" along.
    std::string item = "{";
    for (int f = 0; f < i; ++f) item += "\"a" + std::to_string(f) + "\":0,";
    item += "\"k\":" + std::to_string(i) + ",\"name\":\"n" + std::string(i, 'x') +
            "\",\"z1\":0,\"z2\":0}";
    bodies.push_back("{\"l\":[" + item + "," + item + "],\"tail\":\"" + std::string(i * 50, 't') +
                     "\"}");
    const std::string one = std::to_string(i) + "n" + std::string(i, 'x') + ";";
    wants.push_back(one + one + std::string(i * 50, 't'));
  }
  EXPECT_EQ(failed_renders(*t, bodies, wants), 0);
}

TEST(Concurrency, DepthLimitFromManyThreads) {
  auto t = parse("", R"({{define "r"}}{{template "r" .}}{{end}}{{template "r" .}})");
  ASSERT_TRUE(t);
  auto d = json::decode("{}");
  ASSERT_TRUE(d);
  const std::string want =
      R"(template: :1:25: executing "r" at <{{template "r" .}}>: exceeded maximum template depth (100000))";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      std::string out;
      auto r = execute(*t, d->root(), out);
      if (r || r.error().text != want) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace jr::tmpl
