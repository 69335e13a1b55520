// execute() as a whole: printed forms, error framing, partial output, the invocation depth
// limit and inputs nested far deeper than any native call stack would allow.
#include <string>

#include "render.h"

namespace jr::tmpl::testing {
namespace {

TEST(Print, PrintedForms) {
  // A null prints as <no value> when it is the whole result, but as <nil> inside a list or map.
  // Map keys come out sorted, so b before a in the document still prints a first. Indexing a
  // string gives the byte's number, 98 for the b in "abc". Text outside actions is copied byte for
  // byte, even \xff, which is not valid UTF-8.
  expect_renders({
      {"{{ . }}", R"({"b":2,"a":1})", "map[a:1 b:2]"},
      {"{{ . }}", "null", "<no value>"},
      {"{{.}}", "[1,null]", "[1 <nil>]"},
      {"{{.}}", R"("hello")", "hello"},
      {"{{.}}", "12.50", "12.5"},
      {"{{.}}", "1000000", "1e+06"},
      {"{{.}}", "-0", "-0"},
      {"{{.}}", "true", "true"},
      {"{{.}}", R"("<b>&amp;")", "<b>&amp;"},
      {"{{.a}}", R"({"a":{"x":null,"y":[]}})", "map[x:<nil> y:[]]"},
      {R"({{index "abc" 1}})", "{}", "98"},
      {"{{len .}}", "[1,2]", "2"},
      {"{{2i}}", "{}", "(0+2i)"},
      {"{{-1.5}}", "{}", "-1.5"},
      {"a}}b{{\"{{\"}}", "{}", "a}}b{{"},
      {"", "{}", ""},
      {"plain\ntext \xff", "{}", "plain\ntext \xff"},
      {"{{$x := 1}}{{if $y := 2}}{{end}}", "{}", ""},
  });
}

TEST(Error, LocationNameAndElement) {
  // Lines count from 1 and columns from 0, in bytes. In bc{{.x.y}} the failing .y starts at column
  // 6, and that is the place named, not the start of .x.y. With nested calls the innermost failing
  // one is named: <len .a>, not the printf around it.
  expect_renders({
      {"a\nbc{{.x.y}}", R"({"x":1})",
       R"(template: :2:6: executing "" at <.x.y>: can't evaluate field y in type any)"},
      {"{{define \"t\"}}\n{{.a.b}}{{end}}{{template \"t\" .}}", R"({"a":1})",
       R"(template: :2:4: executing "t" at <.a.b>: can't evaluate field b in type any)"},
      {"{{.a | len}}", R"({"a":1})",
       R"(template: :1:7: executing "" at <len>: error calling len: len of type float64)"},
      {"{{ printf \"%d\" (len .a) | len }}", R"({"a":1})",
       R"(template: :1:16: executing "" at <len .a>: error calling len: len of type float64)"},
  });
}

// .x is a number, so .x.y fails after "a" was written. Output is not rolled back, so a caller that
// gets an error has to treat out as incomplete.
TEST(Error, StopsAtOnceKeepingEarlierOutput) {
  auto t = parse("", "a{{.x.y}}b{{.z}}");
  ASSERT_TRUE(t);
  auto d = json::decode(R"({"x":1,"z":2})");
  ASSERT_TRUE(d);
  std::string out;
  EXPECT_FALSE(execute(*t, d->root(), out));
  EXPECT_EQ(out, "a");
}

// Renders tmpl over doc, expecting the error want; returns the output written before it.
std::string render_failing(const std::string& tmpl, const std::string& doc,
                           const std::string& want) {
  auto t = parse("", tmpl);
  EXPECT_TRUE(t) << t.error().text;
  // ASSERT macros return without a value and cannot be used in a function that returns a string.
  // The explicit return keeps the dereference below from running on a failed parse.
  if (!t) return {};
  auto d = json::decode(doc);
  EXPECT_TRUE(d) << d.error().text;
  if (!d) return {};
  std::string out;
  auto r = execute(*t, d->root(), out);
  EXPECT_FALSE(r);
  if (!r) {
    EXPECT_EQ(r.error().text, want);
  }
  return out;
}

// Each body writes its x before it invokes the next, so the output's length counts the invocations
// that started. Number 100001 is refused.
TEST(Depth, UnboundedSelfInvocationStopsAtTheLimit) {
  // Every active invocation wrote one "x": exactly kMaxTemplateDepth of them were running.
  const std::string out = render_failing(
      R"({{define "r"}}x{{template "r"}}{{end}}{{template "r"}})", "{}",
      R"(template: :1:26: executing "r" at <{{template "r"}}>: exceeded maximum template depth (100000))");
  EXPECT_EQ(out.size(), static_cast<std::size_t>(kMaxTemplateDepth));
  // The main template invoking itself: the main body runs at depth 0, so one more "x".
  const std::string main_out = render_failing(
      R"(x{{template "" .}})", "{}",
      R"(template: :1:12: executing "" at <{{template "" .}}>: exceeded maximum template depth (100000))");
  EXPECT_EQ(main_out.size(), static_cast<std::size_t>(kMaxTemplateDepth) + 1);
}

// .x.y would fail too, since x is a number. The error names the unknown template instead, so the
// name is looked up before the argument is evaluated.
TEST(Depth, LookupComesBeforeThePipeline) {
  render_failing(
      R"({{define "r"}}{{template "r"}}{{end}}{{template "q" .x.y}})", R"({"x":1})",
      R"(template: :1:48: executing "" at <{{template "q" .x.y}}>: template "q" not defined)");
}

// nested(2, "(", "1", ")") gives ((1)). The depth must not be negative: in the reserve it is
// converted to an unsigned size and would become huge.
std::string nested(int depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string s;
  s.reserve(depth * (open.size() + close.size()) + inner.size());
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(Depth, DeepDocumentsAndRecursionBelowTheLimit) {
  // A recursive template over a document nested to the decoder's limit.
  const int levels = static_cast<int>(json::kMaxNestingDepth) - 1;
  // The innermost object takes the one level that was left free, so the document is exactly as
  // deep as the decoder allows. Each "c" yields one dot, and the recursion ends at {"v":1}, where
  // .c is missing and with skips its body.
  const std::string doc = nested(levels, R"({"c":)", R"({"v":1})", "}");
  auto t =
      parse("", R"({{define "r"}}{{with .c}}.{{template "r" .}}{{end}}{{end}}{{template "r" .}})");
  ASSERT_TRUE(t);
  auto d = json::decode(doc);
  ASSERT_TRUE(d) << d.error().text;
  std::string out;
  auto r = execute(*t, d->root(), out);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(out, std::string(levels, '.'));

  // Printing and ranging over deep lists.
  const std::string list = nested(levels, "[", "", "]");
  auto d2 = json::decode(list);
  ASSERT_TRUE(d2);
  auto t2 = parse("", "{{.}}");
  ASSERT_TRUE(t2);
  out.clear();
  ASSERT_TRUE(execute(*t2, d2->root(), out));
  // Only the innermost list is empty and each other one has a single element, so there are no
  // separators and the printed form equals the JSON text.
  EXPECT_EQ(out, list);
}

TEST(Depth, DeeplyNestedStructuresAndParentheses) {
  constexpr int kLevels = 100000;
  struct Deep {
    std::string tmpl;
    std::string want;
  };
  // Blocks and parentheses do not count as template invocations, so these depths do not run into
  // that limit. The list has a single element, which makes each range run its body once and leaves
  // one y; two elements would double the output at each level. It is reached through $ because dot
  // is the element inside the loop. In the last case .x is missing, and each .b on the absent
  // value is absent again.
  const Deep cases[] = {
      {nested(kLevels, "{{if true}}", "x", "{{end}}"), "x"},
      {nested(kLevels, "{{with .}}", "{{.a}}", "{{end}}"), "1"},
      {nested(kLevels, "{{range $.l}}", "y", "{{end}}"), "y"},
      {"{{" + nested(kLevels, "(", "1", ")") + "}}", "1"},
      {"{{" + nested(kLevels, "(print ", "2", ")") + "}}", "2"},
      {"{{" + nested(kLevels, "(", ".x", ").b") + "}}", "<no value>"},
  };
  auto d = json::decode(R"({"a":1,"l":[0]})");
  ASSERT_TRUE(d);
  for (const Deep& c : cases) {
    auto t = parse("", c.tmpl);
    ASSERT_TRUE(t) << t.error().text;
    std::string out;
    auto r = execute(*t, d->root(), out);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace jr::tmpl::testing
