// Test helper: parse a template, decode a document, execute, and compare with a case's want.
// Every case also runs by walking the parsed tree, which must give the same output or error.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/value.h"
#include "template/exec/exec.h"
#include "template/parse/parse.h"

namespace jr::tmpl::testing {

// want is the expected output, or "template: ..." for the whole expected error text, or "!"
// and the expected message that ends the error (after the location and element frame).
struct Case {
  std::string_view tmpl;
  std::string_view json;
  std::string_view want;
};

inline void expect_render(const Case& c) {
  SCOPED_TRACE(::testing::Message() << "template " << c.tmpl << " on " << c.json);
  auto t = parse("", c.tmpl);
  ASSERT_TRUE(t) << t.error().text;
  auto d = json::decode(c.json);
  ASSERT_TRUE(d) << d.error().text;
  std::string out;
  auto r = execute(*t, d->root(), out);
  std::string walked;
  auto w = execute_by_walking(*t, d->root(), walked);
  EXPECT_EQ(r.ok(), w.ok()) << "walking the tree: " << (w ? walked : w.error().text);
  if (r && w) {
    EXPECT_EQ(out, walked);
  } else if (!r && !w) {
    EXPECT_EQ(r.error().text, w.error().text);
  }
  if (c.want.starts_with("template: ")) {
    ASSERT_FALSE(r) << "rendered " << out;
    EXPECT_EQ(r.error().text, c.want);
  } else if (c.want.starts_with("!")) {
    ASSERT_FALSE(r) << "rendered " << out;
    const std::string tail = ">: " + std::string(c.want.substr(1));
    EXPECT_TRUE(r.error().text.ends_with(tail)) << r.error().text;
  } else {
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(out, c.want);
  }
}

inline void expect_renders(std::initializer_list<Case> cases) {
  for (const Case& c : cases) expect_render(c);
}

}  // namespace jr::tmpl::testing
