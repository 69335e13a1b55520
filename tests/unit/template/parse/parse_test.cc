/*
 * Parses one small template and checks the text of its middle node.
 */
#include "template/parse/parse.h"

#include <gtest/gtest.h>

namespace jr::tmpl {
namespace {

TEST(Parse, Smoke) {
  auto t = parse("", "a{{.b.c}}d");
  ASSERT_TRUE(t.ok()) << t.error().text;
  EXPECT_EQ(text_of(t->main().body[1]), "{{.b.c}}");
}

}  // namespace
}  // namespace jr::tmpl
