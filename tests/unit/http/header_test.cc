#include "http/header.h"

#include <gtest/gtest.h>

namespace jr::http {
namespace {

TEST(CanonicalName, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-LENGTH", "Content-Length"},
      {"x-request-id", "X-Request-Id"},
      {"a--b", "A--B"},
      {"-x", "-X"},
      {"www-authenticate", "Www-Authenticate"},
      {"bad name", "bad name"},
      {"", ""},
      {"x_y", "X_y"},
      {"1abc", "1abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_name(c.in), c.want) << c.in;
}

TEST(HeaderMap, KeepsValueOrderAndSortsNames) {
  HeaderMap h;
  h.add("x-b", "1");
  h.add("X-A", "2");
  h.add("x-b", "3");
  ASSERT_EQ(h.fields().size(), 2u);
  EXPECT_EQ(h.fields()[0].name, "X-A");
  EXPECT_EQ(h.fields()[1].name, "X-B");
  EXPECT_EQ(*h.find("X-B"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(h.get("x-b"), "1");
  h.set("x-b", "9");
  EXPECT_EQ(*h.find("x-B"), (std::vector<std::string>{"9"}));
  h.erase("x-a");
  EXPECT_FALSE(h.contains("X-A"));
  EXPECT_EQ(h.get("missing"), "");
}

}  // namespace
}  // namespace jr::http
