#include "http/header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

std::vector<std::string> all(HeaderMap::Values values) { return {values.begin(), values.end()}; }

// Name and values of every field, in the order fields() gives them.
std::vector<std::pair<std::string, std::vector<std::string>>> listed(const HeaderMap& h) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& field : h.fields()) out.emplace_back(field.name, all(field.values));
  return out;
}

TEST(HeaderMap, KeepsValueOrderAndSortsNames) {
  HeaderMap h;
  h.add("x-b", "1");
  h.add("X-A", "2");
  h.add("x-b", "3");
  using Listed = decltype(listed(h));
  EXPECT_EQ(listed(h), (Listed{{"X-A", {"2"}}, {"X-B", {"1", "3"}}}));
  EXPECT_EQ(h.get("x-b"), "1");
  h.set("x-b", "9");
  EXPECT_EQ(all(h.find("x-B")), (std::vector<std::string>{"9"}));
  h.erase("x-a");
  EXPECT_FALSE(h.contains("X-A"));
  EXPECT_EQ(h.get("missing"), "");
  EXPECT_TRUE(h.find("missing").empty());
  // A value handed out by the map can be added back while the buffer grows.
  for (int i = 0; i < 100; ++i) h.add("X-C", h.get("X-B"));
  EXPECT_EQ(h.find("X-C").size(), 100u);
  EXPECT_EQ(h.get("X-C"), "9");
  // No head can carry a name with ':', so none is stored; a value keeps its ':', and its line
  // breaks become the spaces every head writes for them.
  h.add("a:b", "1");
  h.set("X-D", "a:b\r\nc");
  EXPECT_EQ(listed(h).size(), 3u);
  EXPECT_EQ(h.get("X-D"), "a:b  c");
}

// A head's fields in arrival order: sorted by name once, the values of a name in arrival
// order, empty values kept, names canonical.
TEST(HeaderMap, BuilderSortsOnceKeepingValueOrder) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> in;
    std::vector<std::pair<std::string, std::vector<std::string>>> want;
  } cases[] = {
      {{}, {}},
      {{{"a", "1"}, {"A", "2"}, {"a", ""}}, {{"A", {"1", "2", ""}}}},
      {{{"x-b", "1"}, {"X-A", "2"}, {"x-b", "3"}, {"x-a", "4"}, {"C", ""}},
       {{"C", {""}}, {"X-A", {"2", "4"}}, {"X-B", {"1", "3"}}}},
      {{{"b", "1"}, {"b", "2"}, {"a", "3"}}, {{"A", {"3"}}, {"B", {"1", "2"}}}},
      // One long run in order with others before, inside and after it.
      {{{"x", "1"},
        {"a", "1"},
        {"a", "2"},
        {"a", "3"},
        {"a", "4"},
        {"a", "5"},
        {"a", "6"},
        {"a", "7"},
        {"b", "1"},
        {"a", "8"},
        {"c", "1"},
        {"a", "9"}},
       {{"A", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        {"B", {"1"}},
        {"C", {"1"}},
        {"X", {"1"}}}},
  };
  for (const auto& c : cases) {
    HeaderMap::Builder b(8, 1);  // too small a guess only costs a reallocation
    for (const auto& [name, value] : c.in) b.add(name, value);
    HeaderMap h = std::move(b).finish();
    EXPECT_EQ(listed(h), c.want);
    EXPECT_EQ(h.empty(), c.want.empty());
    // A map built so takes later changes like any other.
    h.add("b", "x");
    EXPECT_EQ(all(h.find("B")).back(), "x");
  }
}

// Many fields in no order, under a few names or many, names that share their first bytes or
// differ only in length or letter case: sorted by name, the values of each in arrival order.
TEST(HeaderMap, BuilderSortsManyFieldsInNoOrder) {
  const std::vector<std::string> names = {
      "abce", "a",        "A",        "ab",        "abc",          "abcd",          "abc-d",
      "b",    "x-long-1", "X-LONG-2", "x-long-10", "content-type", "Content-Length"};
  for (std::size_t kinds : {std::size_t{2}, std::size_t{6}, names.size()}) {
    for (std::size_t n : {std::size_t{33}, std::size_t{200}, std::size_t{1000}}) {
      HeaderMap::Builder b(n * 16, n);
      std::map<std::string, std::vector<std::string>> want;
      std::uint32_t r = 12345;
      for (std::size_t i = 0; i < n; ++i) {
        r = r * 1103515245 + 12345;  // the names in a scrambled order
        const std::string& name = names[(r >> 16) % kinds];
        std::string value = std::to_string(i);
        b.add(name, value);
        want[canonical_name(name)].push_back(value);
      }
      HeaderMap h = std::move(b).finish();
      EXPECT_EQ(listed(h), (decltype(listed(h))(want.begin(), want.end())))
          << n << " fields of " << kinds << " names";
    }
  }
}

// A map keeps the offsets of its first fields in itself: copies and moves of maps on both
// sides of that size hold the same fields, and the one moved from is empty.
TEST(HeaderMap, CopiesAndMovesAroundTheInPlaceSize) {
  for (int n : {0, 1, 15, 16, 17, 40}) {
    HeaderMap h;
    for (int i = 0; i < n; ++i) h.add("X-" + std::to_string(i % 7), std::to_string(i));
    const auto want = listed(h);
    HeaderMap copy = h;
    EXPECT_EQ(listed(copy), want) << n;
    HeaderMap moved = std::move(copy);
    EXPECT_EQ(listed(moved), want) << n;
    EXPECT_TRUE(copy.empty()) << n;  // NOLINT(bugprone-use-after-move): moved-from state
    HeaderMap assigned;
    assigned.add("Y", "1");
    assigned = moved;
    EXPECT_EQ(listed(assigned), want) << n;
    assigned = std::move(moved);
    EXPECT_EQ(listed(assigned), want) << n;
    // Lookups work on every copy, present and absent names alike.
    EXPECT_EQ(assigned.contains("x-0"), n > 0) << n;
    EXPECT_FALSE(assigned.contains("X-7")) << n;
  }
}

}  // namespace
}  // namespace jr::http
