#include "render/template_place.h"

#include <gtest/gtest.h>

#include <string>

#include "json/value.h"
#include "template/exec/exec.h"
#include "template/parse/parse.h"

namespace jr::render {
namespace {

// The engine's error is placed at the byte that its text names: the line of a parse error,
// the line and column of an execution error, counted over the whole text.
TEST(TemplatePlace, ErrorsArePlacedWhereTheirTextsSay) {
  struct Case {
    std::string_view tmpl;
    std::string_view doc;   // empty: the template does not parse
    std::string_view text;  // the error's text, which must not change
    std::size_t line;
    std::size_t column;
  };
  const Case cases[] = {
      // Parse errors: the token at which the error was found.
      {"{{.a | 1}}", "", "template: :1: non executable command in pipeline stage 2", 1, 8},
      {"ok\n{{if .a}}", "", "template: :2: unexpected EOF", 2, 9},
      {"{{.a", "", "template: :1: unclosed action", 1, 4},
      {"{{.a\n", "", "template: :2: unclosed action started at :1", 2, 0},
      {"a\n  {{foo}}", "", "template: :2: function \"foo\" not defined", 2, 4},
      {"{{$x=1}}", "", "template: :1: bad character U+003D '='", 1, 2},
      {"{{define \"x\"}}a{{end}}\n{{define \"x\"}}b{{end}}", "",
       "template: :2: template: multiple definition of template \"x\"", 2, 20},
      // Execution errors: the element they name.
      {"{\n\t\"host\": \"{{.alert.host.name}}\"\n}", R"({"alert":{"host":"web-01"}})",
       "template: :2:18: executing \"\" at <.alert.host.name>: can't evaluate field name in "
       "type any",
       2, 18},
      {"{{template \"x\"}}", "{}",
       "template: :1:11: executing \"\" at <{{template \"x\"}}>: template \"x\" not defined", 1,
       11},
      {"x\n{{.head_commit.message}}", R"({"head_commit":null})",
       "template: :2:14: executing \"\" at <.head_commit.message>: nil pointer evaluating "
       "any.message",
       2, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tmpl));
    auto t = tmpl::parse("", c.tmpl);
    Error error;
    if (c.doc.empty()) {
      ASSERT_FALSE(t);
      error = t.error();
    } else {
      ASSERT_TRUE(t) << t.error().text;
      auto doc = json::decode(c.doc);
      ASSERT_TRUE(doc);
      std::string out;
      auto r = tmpl::execute(*t, doc->root(), out);
      ASSERT_FALSE(r);
      error = r.error();
    }
    EXPECT_EQ(error.text, c.text);
    ASSERT_TRUE(error.at);
    TemplatePlace p = template_place(c.tmpl, *error.at);
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(p.column, c.column);
  }
}

TEST(TemplatePlace, CountsLinesAndColumnsInBytes) {
  EXPECT_EQ(template_place("", 0).line, 1u);
  TemplatePlace p = template_place("é\nab\n", 4);  // the "b"
  EXPECT_EQ(p.line, 2u);
  EXPECT_EQ(p.column, 1u);
  p = template_place("ab\n", 3);  // the end, after a final line feed
  EXPECT_EQ(p.line, 2u);
  EXPECT_EQ(p.column, 0u);
}

}  // namespace
}  // namespace jr::render
