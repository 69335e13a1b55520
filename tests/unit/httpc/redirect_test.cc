/*
 * Checks the rules for following a redirect: which answers are followed, which method the next
 * request uses, and which headers go along. The credential fields depend on how the two hosts
 * relate, and Referer on the previous URL and on both schemes.
 */
#include "httpc/internal/redirect.h"

#include <gtest/gtest.h>

namespace jr::httpc {
namespace {

// The text must be a valid URL, since the result is dereferenced unchecked.
url::Url parse(std::string_view s) { return *url::parse(s); }

TEST(HttpcRedirect, FollowedAnswers) {
  http::HeaderMap with;
  with.add("Location", "/x");
  http::HeaderMap empty_location;
  empty_location.add("Location", "");
  for (int status : {301, 302, 303}) {
    EXPECT_TRUE(follows(status, with)) << status;
    EXPECT_FALSE(follows(status, {})) << status;
    EXPECT_FALSE(follows(status, empty_location)) << status;
  }
  // 307 and 308 are not followed even with a Location.
  for (int status : {300, 304, 305, 307, 308, 200}) EXPECT_FALSE(follows(status, with)) << status;
  // Only HEAD survives a redirect; the other methods here become GET in capitals.
  EXPECT_EQ(redirect_method("POST"), "GET");
  EXPECT_EQ(redirect_method("get"), "GET");
  EXPECT_EQ(redirect_method("GET"), "GET");
  EXPECT_EQ(redirect_method("HEAD"), "HEAD");
}

TEST(HttpcRedirect, CarriedHeaders) {
  http::HeaderMap first;
  for (auto name : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2", "X-Other"}) {
    first.add(name, "v");
  }
  struct Case {
    std::string prev, next;
    bool sensitive;       // the four credential fields are carried
    std::string referer;  // "" for none, "*" for not checked here
  };
  // Credentials go along to the same host, whatever the port, and to its subdomains, but not from
  // a subdomain up to its parent. xa.example merely ends in the same letters, so it gets none.
  // Referer loses the user name, password and fragment, and is left out from https to http,
  // although the credentials are still carried there.
  const std::vector<Case> cases = {
      {"http://u:p@a.example/x#f", "http://a.example:8080/y", true, "http://a.example/x"},
      {"http://a.example/", "http://sub.a.example/", true, "http://a.example/"},
      {"http://sub.a.example/", "http://a.example/", false, "http://sub.a.example/"},
      {"http://a.example/", "http://xa.example/", false, "http://a.example/"},
      {"https://a.example/", "http://a.example/", true, ""},
      {"http://a.example/", "https://a.example/", true, "http://a.example/"},
      // Host names compare in their ASCII form.
      {"http://bücher.example/", "http://sub.xn--bcher-kva.example/", true, "*"},
  };
  for (const auto& c : cases) {
    http::HeaderMap h = redirect_header(first, parse(c.prev), parse(c.next));
    EXPECT_EQ(h.contains("Authorization"), c.sensitive) << c.prev << " -> " << c.next;
    EXPECT_EQ(h.contains("Cookie"), c.sensitive) << c.prev << " -> " << c.next;
    EXPECT_EQ(h.contains("Cookie2"), c.sensitive) << c.prev << " -> " << c.next;
    EXPECT_EQ(h.contains("Www-Authenticate"), c.sensitive) << c.prev << " -> " << c.next;
    EXPECT_TRUE(h.contains("X-Other"));
    if (c.referer != "*") {
      EXPECT_EQ(std::string(h.get("Referer")), c.referer) << c.prev << " -> " << c.next;
    }
  }
  // The caller's own Referer is carried on every hop.
  first.add("Referer", "mine");
  // From https to http no Referer would be made from the URL, so this value can only come from the
  // caller.
  EXPECT_EQ(redirect_header(first, parse("https://a/"), parse("http://b/")).get("Referer"), "mine");
}

}  // namespace
}  // namespace jr::httpc
