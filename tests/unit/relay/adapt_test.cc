#include "relay/adapt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <string>

#include "log/log.h"

namespace jr::relay {
namespace {

// A body given in pieces of at most piece bytes, failing after fail_after bytes when set.
class StringBody : public http::BodySource {
 public:
  StringBody(std::string data, std::size_t piece, std::size_t fail_after = std::string::npos)
      : data_(std::move(data)), piece_(piece), fail_after_(fail_after) {}

  boost::asio::awaitable<Result<std::string_view>> read(std::size_t max) override {
    largest_ask_ = std::max(largest_ask_, max);
    if (pos_ >= fail_after_) co_return Error{"connection reset"};
    std::size_t n = std::min({max, piece_, data_.size() - pos_, fail_after_ - pos_});
    std::string_view out(data_.data() + pos_, n);
    pos_ += n;
    co_return out;
  }

  std::size_t pos_ = 0;
  std::size_t largest_ask_ = 0;

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t fail_after_;
};

struct Run {
  Result<std::string> text = Error{"not run"};
  std::string log;
};

Run run_adapt(StringBody& body, std::string_view tmpl_text) {
  auto tmpl = tmpl::parse("", tmpl_text);
  EXPECT_TRUE(tmpl.ok());
  std::FILE* f = std::tmpfile();
  log::Log log(fileno(f));
  http::Request req(body);
  boost::asio::io_context io;
  Run r;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        std::string_view step;
        r.text = co_await adapt(req, *tmpl, log, step);
      },
      boost::asio::detached);
  io.run();
  std::fflush(f);
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.log.append(buf, n);
  std::fclose(f);
  return r;
}

// The log line without its date and time.
std::string message(const std::string& line) { return line.size() > 20 ? line.substr(20) : line; }

TEST(Adapt, RendersAndLogsRaw) {
  StringBody body("{\"b\":2,\n\"a\":1}", 3);
  auto r = run_adapt(body, "{{ . }}");
  ASSERT_TRUE(r.text.ok());
  EXPECT_EQ(*r.text, "map[a:1 b:2]");
  EXPECT_EQ(message(r.log), "{\"b\":2,\n\"a\":1} => map[a:1 b:2]\n");
}

TEST(Adapt, ReadsAtMostOneMebibyte) {
  std::string doc = "\"" + std::string(kMaxBodyBytes - 2, 'a') + "\"";
  StringBody exact(doc + "   trailing bytes never read", 65536);
  auto r = run_adapt(exact, "{{ len . }}");
  ASSERT_TRUE(r.text.ok()) << r.text.error().text;
  EXPECT_EQ(*r.text, std::to_string(kMaxBodyBytes - 2));
  EXPECT_EQ(exact.pos_, kMaxBodyBytes);
  EXPECT_LE(exact.largest_ask_, kMaxBodyBytes);

  StringBody over(" " + doc, 65536);
  auto e = run_adapt(over, "{{ . }}");
  ASSERT_FALSE(e.text.ok());
  EXPECT_EQ(e.text.error().text, "unexpected end of JSON input");
  EXPECT_EQ(e.log, "");
}

TEST(Adapt, FailedReadEndsTheBody) {
  StringBody body("[1,2] and more", 2, 5);
  auto r = run_adapt(body, "{{ . }}");
  ASSERT_TRUE(r.text.ok());
  EXPECT_EQ(*r.text, "[1 2]");
}

TEST(Adapt, ExecutionErrorIsReturnedAndNothingLogged) {
  StringBody body("{}", 10);
  auto r = run_adapt(body, "{{ template \"x\" }}");
  ASSERT_FALSE(r.text.ok());
  EXPECT_EQ(r.text.error().text,
            "template: :1:12: executing \"\" at <{{template \"x\"}}>: template \"x\" not defined");
  EXPECT_EQ(r.log, "");
}

}  // namespace
}  // namespace jr::relay
