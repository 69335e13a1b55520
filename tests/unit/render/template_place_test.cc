#include "render/template_place.h"

#include <gtest/gtest.h>

namespace jr::render {
namespace {

TEST(TemplatePlace, ReadsExecutionAndParseErrors) {
  auto p = template_place("template: :3:12: executing \"\" at <.a.b>: nil pointer evaluating x.b");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->line, 3u);
  EXPECT_EQ(p->column, 12u);

  p = template_place("template: :2: unclosed action started at :1");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->line, 2u);
  EXPECT_FALSE(p->column);

  p = template_place("template: :1: template: multiple definition of template \"x\"");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->line, 1u);
  EXPECT_FALSE(p->column);
}

TEST(TemplatePlace, NothingForOtherTexts) {
  for (std::string_view s : {"unexpected end of JSON input",
                             "invalid character 'x' looking for beginning of value",
                             "template: x:1: named", "template: :: odd", "template: :1:2 no"}) {
    EXPECT_FALSE(template_place(s)) << s;
  }
}

}  // namespace
}  // namespace jr::render
