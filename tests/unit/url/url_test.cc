#include "url/url.h"

#include <gtest/gtest.h>

#include <string>

namespace jr::url {
namespace {

Url must_parse(std::string_view text) {
  auto u = parse(text);
  EXPECT_TRUE(u.ok()) << text << ": " << (u.ok() ? "" : u.error().text);
  return u.ok() ? *u : Url{};
}

TEST(Parse, SplitsIntoParts) {
  Url u = must_parse("HTTP://us%65r:p%40ss@Example.com:8080/a%20b/c?x=1&y=%zz#fr%41g");
  EXPECT_EQ(u.scheme, "http");
  EXPECT_EQ(u.user, "user");
  EXPECT_EQ(u.password, "p@ss");
  EXPECT_EQ(u.host, "Example.com:8080");
  EXPECT_EQ(u.hostname(), "Example.com");
  EXPECT_EQ(u.port(), "8080");
  EXPECT_EQ(u.path, "/a b/c");
  EXPECT_EQ(u.escaped_path(), "/a%20b/c");
  EXPECT_EQ(u.raw_query, "x=1&y=%zz");
  EXPECT_FALSE(u.force_query);
  EXPECT_EQ(u.fragment, "frAg");
  EXPECT_EQ(u.raw_fragment, "fr%41g");
  EXPECT_EQ(u.opaque, "");
}

TEST(Parse, AcceptsEveryReferenceTheGrammarAllows) {
  struct Case {
    std::string_view text;
    std::string scheme, opaque, host, path, raw_query;
    bool force_query;
  } cases[] = {
      {"", "", "", "", "", "", false},
      {"http://localhost:41912", "http", "", "localhost:41912", "", "", false},
      {"/just/a/path", "", "", "", "/just/a/path", "", false},
      {"relative/path", "", "", "", "relative/path", "", false},
      {"./a:b", "", "", "", "./a:b", "", false},
      {"a/b:c", "", "", "", "a/b:c", "", false},
      {"//host/p", "", "", "host", "/p", "", false},
      {"mailto:joe@example.com", "mailto", "joe@example.com", "", "", "", false},
      {"ftp+x-y.z:rest", "ftp+x-y.z", "rest", "", "", "", false},
      {"http://h/p?", "http", "", "h", "/p", "", true},
      {"http://h/p?a?b", "http", "", "h", "/p", "a?b", false},
      {"http://h?q=<\"> %", "http", "", "h", "", "q=<\"> %", false},
      {"http://[::1]:80/", "http", "", "[::1]:80", "/", "", false},
      {"http://[fe80::1%25en0]:8080/", "http", "", "[fe80::1%en0]:8080", "/", "", false},
      {"http://h:/", "http", "", "h:", "/", "", false},
      {"http://%C3%A9.example/", "http", "", "\xC3\xA9.example", "/", "", false},
      {"http://\xC3\xA9.example/", "http", "", "\xC3\xA9.example", "/", "", false},
      {"http:///p", "http", "", "", "/p", "", false},
      {"http://h/\xff", "http", "", "h", "/\xff", "", false},
      {"?only=query", "", "", "", "", "only=query", false},
  };
  for (const auto& c : cases) {
    Url u = must_parse(c.text);
    EXPECT_EQ(u.scheme, c.scheme) << c.text;
    EXPECT_EQ(u.opaque, c.opaque) << c.text;
    EXPECT_EQ(u.host, c.host) << c.text;
    EXPECT_EQ(u.path, c.path) << c.text;
    EXPECT_EQ(u.raw_query, c.raw_query) << c.text;
    EXPECT_EQ(u.force_query, c.force_query) << c.text;
  }
}

TEST(Parse, RejectsWithReason) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {":", R"(parse ":": missing protocol scheme)"},
      {"http://h/\x01", R"(parse "http://h/\x01": invalid control character in URL)"},
      {"http://h/\x7f?q", R"(parse "http://h/\x7f?q": invalid control character in URL)"},
      {"http://h/?q\n", R"(parse "http://h/?q\n": invalid control character in URL)"},
      {"http://h/#f\t", R"(parse "http://h/#f\t": invalid control character in URL)"},
      {"a b:c", R"(parse "a b:c": first path segment in URL cannot contain colon)"},
      {"1http://x", R"(parse "1http://x": first path segment in URL cannot contain colon)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://h:8o/", R"(parse "http://h:8o/": invalid port ":8o" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1]:x/", R"(parse "http://[::1]:x/": invalid port ":x" after host)"},
      {"http://h:-1", R"(parse "http://h:-1": invalid port ":-1" after host)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://a\"b/", R"(parse "http://a\"b/": invalid character "\"" in host name)"},
      {"http://a{b/", R"(parse "http://a{b/": invalid character "{" in host name)"},
      {"http://a%zzb/", R"(parse "http://a%zzb/": invalid URL escape "%zz")"},
      {"http://a%4", R"(parse "http://a%4": invalid URL escape "%4")"},
      {"http://a%41/", R"(parse "http://a%41/": invalid URL escape "%41")"},
      {"http://h/a%g0", R"(parse "http://h/a%g0": invalid URL escape "%g0")"},
      {"http://h/a%", R"(parse "http://h/a%": invalid URL escape "%")"},
      {"http://h/#a%zz", R"(parse "http://h/#a%zz": invalid URL escape "%zz")"},
      {"http://u%zz@h/", R"(parse "http://u%zz@h/": invalid URL escape "%zz")"},
      {"http://u{@h/", R"(parse "http://u{@h/": invalid userinfo)"},
      {"http://u v@h/", R"(parse "http://u v@h/": invalid userinfo)"},
      // Only the part before the first "#" is shown unless the fault is in the fragment.
      {":foo#frag", R"(parse ":foo": missing protocol scheme)"},
      {"http://h/%zz#f", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/\x01#\x02", R"(parse "http://h/\x01": invalid control character in URL)"},
      {"http://h/#ok#%zz", R"(parse "http://h/#ok#%zz": invalid URL escape "%zz")"},
      // Non-UTF-8 bytes are quoted with escapes.
      {"\xff:x", R"(parse "\xff:x": first path segment in URL cannot contain colon)"},
  };
  for (const auto& c : cases) {
    auto u = parse(c.text);
    ASSERT_FALSE(u.ok()) << c.text;
    EXPECT_EQ(u.error().text, c.error) << c.text;
  }
}

TEST(Parse, UserInformation) {
  Url u = must_parse("http://@h/");
  EXPECT_EQ(u.user, "");
  EXPECT_EQ(u.password, std::nullopt);
  u = must_parse("http://:pw@h/");
  EXPECT_EQ(u.user, "");
  EXPECT_EQ(u.password, "pw");
  u = must_parse("http://a@b:c:d@h/");  // the host starts after the last "@"
  EXPECT_EQ(u.user, "a@b");
  EXPECT_EQ(u.password, "c:d");
  EXPECT_EQ(u.host, "h");
  u = must_parse("http://h/");
  EXPECT_EQ(u.user, std::nullopt);
}

TEST(Url, HostnameAndPort) {
  struct Case {
    std::string_view text, hostname, port;
  } cases[] = {
      {"http://h", "h", ""},
      {"http://h:80", "h", "80"},
      {"http://h:", "h", ""},
      {"http://[::1]", "::1", ""},
      {"http://[::1]:443", "::1", "443"},
      {"http://[fe80::1%25lo]:1", "fe80::1%lo", "1"},
      {"http://u:p@h:9", "h", "9"},
  };
  for (const auto& c : cases) {
    Url u = must_parse(c.text);
    EXPECT_EQ(u.hostname(), c.hostname) << c.text;
    EXPECT_EQ(u.port(), c.port) << c.text;
  }
}

TEST(Url, RequestTarget) {
  struct Case {
    std::string_view text, target;
  } cases[] = {
      {"http://localhost:41912", "/"},
      {"http://h/a%2Fb c", "/a%2Fb%20c"},
      {"http://h/%7e!$&'()*+,;=:@", "/%7e!$&'()*+,;=:@"},  // as written
      {"http://h/\xC3\xA9", "/%C3%A9"},
      {"http://h/p?", "/p?"},
      {"http://h?", "/?"},
      {"http://h/p?a=1 2", "/p?a=1 2"},
      {"http://h/p#frag", "/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(must_parse(c.text).request_target(), c.target) << c.text;
}

TEST(Url, SerialisesAndParsesBackEqual) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"", ""},
      {"http://localhost:41912", "http://localhost:41912"},
      {"HTTP://H/P", "http://H/P"},
      {"http://u:p@h:1/a%20b?q#f", "http://u:p@h:1/a%20b?q#f"},
      {"http://u%3A:p%3a@h/", "http://u%3A:p%3A@h/"},
      {"http://@h", "http://@h"},
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/a%2fb c\xC3", "http://h/a%2fb%20c%C3"},
      {"http://h/%41", "http://h/%41"},
      {"http://h/p?", "http://h/p?"},
      {"http://h/p#", "http://h/p"},
      {"http://h/#a b", "http://h/#a%20b"},
      {"http://h/#a%2f{", "http://h/#a%2f%7B"},
      {"http://h/#a%23b", "http://h/#a%23b"},
      {"http://[fe80::1%25en0]:8/", "http://[fe80::1%25en0]:8/"},
      {"http://%C3%A9/", "http://\xC3\xA9/"},
      {"mailto:x?y", "mailto:x?y"},
      {"http:///p", "http:///p"},  // an empty authority stays written
      {"http:/p", "http:/p"},
      {"///p", "///p"},
      {"////p", "////p"},
      {"a/b", "a/b"},
      {"?q", "?q"},
  };
  for (const auto& c : cases) {
    Url u = must_parse(c.text);
    EXPECT_EQ(u.string(), c.want) << c.text;
    EXPECT_EQ(must_parse(u.string()), u) << c.text;
  }
}

TEST(Url, RedactedHidesOnlyThePassword) {
  EXPECT_EQ(must_parse("http://u:secret@h/p").redacted(), "http://u:***@h/p");
  EXPECT_EQ(must_parse("http://u:@h/p").redacted(), "http://u:***@h/p");
  EXPECT_EQ(must_parse("http://u@h/p").redacted(), "http://u@h/p");
  EXPECT_EQ(must_parse("http://h/p").redacted(), "http://h/p");
}

TEST(Url, SerialisesBuiltValues) {
  Url u;
  u.path = "a:b";  // would read back as a scheme without the "./"
  EXPECT_EQ(u.string(), "./a:b");
  u = Url{};
  u.scheme = "http";
  u.host = "h";
  u.path = "p";
  EXPECT_EQ(u.string(), "http://h/p");
  u.raw_path = "%70";  // stale raw_path is ignored when it no longer matches the path
  u.path = "q";
  EXPECT_EQ(u.escaped_path(), "q");
}

TEST(Url, ResolvesReferences) {
  // The examples of generic URI syntax for the base "http://a/b/c/d;p?q".
  Url base = must_parse("http://a/b/c/d;p?q");
  struct Case {
    std::string_view ref, want;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"https://x.example:8443/new?z", "https://x.example:8443/new?z"},
      {"//u:p@other/x/../y", "http://u:p@other/y"},
      {"a%2Fb/../c", "http://a/b/c/c"},
      {"/sp ace", "http://a/sp%20ace"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base.resolve(must_parse(c.ref)).string(), c.want) << c.ref;
  }
  // Against a base without a path, a relative reference becomes rooted.
  EXPECT_EQ(must_parse("http://h").resolve(must_parse("x")).string(), "http://h/x");
  // The base's user information is kept for references without an authority.
  EXPECT_EQ(must_parse("http://u:p@h/a").resolve(must_parse("b")).redacted(), "http://u:***@h/b");
}

}  // namespace
}  // namespace jr::url
