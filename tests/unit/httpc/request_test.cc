/*
 * Checks three small decisions made while building a request: the Host value taken from a URL, the
 * spelling of the method as an operation word, and whether a body is sent.
 */
#include "httpc/internal/request.h"

#include <gtest/gtest.h>

namespace jr::httpc {
namespace {

TEST(HttpcRequest, HostHeader) {
  struct Case {
    std::string url, want;
  };
  // An empty port loses its colon, but an explicit 443 stays even for https. The zone after %25 is
  // dropped, and ASCII letters keep their case.
  const std::vector<Case> cases = {
      {"http://Example.COM:8080/x", "Example.COM:8080"},
      {"http://example.com:/x", "example.com"},
      {"http://[fe80::1%25eth0]:8080/", "[fe80::1]:8080"},
      {"http://[::1]/", "[::1]"},
      {"http://bücher.example/", "xn--bcher-kva.example"},
      {"https://b%C3%BCcher.example:443", "xn--bcher-kva.example:443"},
  };
  for (const auto& c : cases) {
    auto u = url::parse(c.url);
    ASSERT_TRUE(u) << c.url;
    auto h = host_header(*u);
    ASSERT_TRUE(h) << c.url << ": " << h.error().text;
    EXPECT_EQ(*h, c.want) << c.url;
  }
}

TEST(HttpcRequest, OpWord) {
  // The first letter stays as it is and the rest become lower case.
  EXPECT_EQ(op_word("POST"), "Post");
  EXPECT_EQ(op_word("get"), "get");
  EXPECT_EQ(op_word("M-SEARCH"), "M-search");
  EXPECT_EQ(op_word("X"), "X");
}

TEST(HttpcRequest, BodyOnlyWhenTheMethodNeedsIt) {
  for (std::string m : {"GET", "HEAD", "DELETE", "OPTIONS", "PROPFIND", "SEARCH"}) {
    EXPECT_FALSE(sends_body(m, "")) << m;
    EXPECT_TRUE(sends_body(m, "x")) << m;
  }
  // Methods compare by exact case, so "get" and "Delete" count as unknown ones, which send even an
  // empty body.
  for (std::string m : {"POST", "PUT", "PATCH", "get", "Delete", "BREW"}) {
    EXPECT_TRUE(sends_body(m, "")) << m;
  }
}

}  // namespace
}  // namespace jr::httpc
