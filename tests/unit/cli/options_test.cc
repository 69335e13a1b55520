#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jr::cli {
namespace {

Result<Options> parse_args(std::vector<std::string_view> args) {
  args.insert(args.begin(), "jsonrelay");
  return parse(args);
}

TEST(Options, DefaultsWithoutArguments) {
  auto o = parse_args({});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->port, 28080);
  EXPECT_EQ(o->tmpl, "{{ . }}");
  EXPECT_EQ(o->target, "http://localhost:41912");
  // Even without an invocation name.
  std::vector<std::string_view> none;
  EXPECT_TRUE(parse(none).ok());
}

TEST(Options, Syntax) {
  struct Case {
    std::vector<std::string_view> args;
    std::int64_t port;
    std::string tmpl, target;
  } cases[] = {
      {{"-p", "8080"}, 8080, "{{ . }}", "http://localhost:41912"},
      {{"--p", "8080"}, 8080, "{{ . }}", "http://localhost:41912"},
      {{"-p=0x1F90"}, 8080, "{{ . }}", "http://localhost:41912"},
      {{"--p=010"}, 8, "{{ . }}", "http://localhost:41912"},
      {{"--t={{ .a }}", "-y", "http://x/"}, 28080, "{{ .a }}", "http://x/"},
      {{"-t", "-p"}, 28080, "-p", "http://localhost:41912"},  // the next argument is the value
      {{"-t", ""}, 28080, "", "http://localhost:41912"},
      {{"-t="}, 28080, "", "http://localhost:41912"},
      {{"-t=a=b"}, 28080, "a=b", "http://localhost:41912"},
      {{"-y="}, 28080, "{{ . }}", ""},
      {{"-p", "1", "-p", "2"}, 2, "{{ . }}", "http://localhost:41912"},  // last wins
      {{"-p", "8080", "extra", "-p", "9"}, 8080, "{{ . }}", "http://localhost:41912"},
      {{"-p", "1", "-", "-p", "9"}, 1, "{{ . }}", "http://localhost:41912"},
      {{"-p", "1", "--", "-p", "9"}, 1, "{{ . }}", "http://localhost:41912"},
      {{"-p", "1", "", "-p", "9"}, 1, "{{ . }}", "http://localhost:41912"},
      {{"--", "-x"}, 28080, "{{ . }}", "http://localhost:41912"},
      {{"-p", "-1"}, -1, "{{ . }}", "http://localhost:41912"},
      {{"-p", "70000"}, 70000, "{{ . }}", "http://localhost:41912"},
      {{"-t", "a\nb\x01\xff"}, 28080, "a\nb\x01\xff", "http://localhost:41912"},
  };
  for (const auto& c : cases) {
    auto o = parse_args(c.args);
    ASSERT_TRUE(o.ok()) << c.args[0] << ": " << o.error().text;
    EXPECT_EQ(o->port, c.port) << c.args[0];
    EXPECT_EQ(o->tmpl, c.tmpl) << c.args[0];
    EXPECT_EQ(o->target, c.target) << c.args[0];
  }
}

TEST(Options, Errors) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error;
  } cases[] = {
      {{"---p"}, "bad flag syntax: ---p"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--="}, "bad flag syntax: --="},
      {{"-="}, "bad flag syntax: -="},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-P", "1"}, "flag provided but not defined: -P"},
      {{"-port", "1"}, "flag provided but not defined: -port"},
      {{"-\x01\xff=v"}, "flag provided but not defined: -\x01\xff"},
      {{"-p"}, "flag needs an argument: -p"},
      {{"--t"}, "flag needs an argument: -t"},
      {{"-p", "1", "-y"}, "flag needs an argument: -y"},
      {{"-p", "08080"}, "invalid value \"08080\" for flag -p: parse error"},
      {{"-p="}, "invalid value \"\" for flag -p: parse error"},
      {{"--p", "a\"b\\\n\xff"}, "invalid value \"a\\\"b\\\\\\n\\xff\" for flag -p: parse error"},
      {{"-p", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -p: value out of range"},
      {{"-h"}, "flag: help requested"},
      {{"--help"}, "flag: help requested"},
      {{"--h=1"}, "flag: help requested"},
      {{"-help=x", "-x"}, "flag: help requested"},
      // The first error ends parsing.
      {{"-p", "x", "-q"}, "invalid value \"x\" for flag -p: parse error"},
      {{"-q", "-h"}, "flag provided but not defined: -q"},
  };
  for (const auto& c : cases) {
    auto o = parse_args(c.args);
    ASSERT_FALSE(o.ok()) << c.args[0];
    EXPECT_EQ(o.error().text, c.error) << c.args[0];
  }
}

constexpr std::string_view kUsageBody =
    "  -p int\n"
    "    \tport (default 28080)\n"
    "  -t string\n"
    "    \ttemplate (default \"{{ . }}\")\n"
    "  -y string\n"
    "    \ttarget (default \"http://localhost:41912\")\n";

TEST(Usage, SevenLinesWithQuotedDefaults) {
  EXPECT_EQ(usage("./jsonrelay"), "Usage of ./jsonrelay:\n" + std::string(kUsageBody));
  EXPECT_EQ(usage(""), "Usage:\n" + std::string(kUsageBody));
}

TEST(Usage, ErrorOutputLeadsWithTheErrorLineExceptForHelp) {
  EXPECT_EQ(error_output(Error{"flag provided but not defined: -x"}, "r"),
            "flag provided but not defined: -x\nUsage of r:\n" + std::string(kUsageBody));
  EXPECT_EQ(error_output(Error{std::string(kHelpRequested)}, "r"),
            "Usage of r:\n" + std::string(kUsageBody));
}

}  // namespace
}  // namespace jr::cli
