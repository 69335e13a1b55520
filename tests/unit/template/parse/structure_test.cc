/*
 * Checks how the parser treats control structures, variable scopes and named templates. Most tests
 * are tables that run each text through `reparse`, which gives the canonical text of the main
 * template or the error message, so one string comparison covers both success and failure. The
 * named template table and the position test call `parse` themselves, since they look at other
 * templates or at the node tree. Errors have the form `template: NAME:LINE: message`; the name is
 * empty here, hence the `template: :1:` prefix.
 */
#include <gtest/gtest.h>

#include "template/parse/parse.h"
#include "test_util.h"

namespace jr::tmpl {
namespace {

using testing::Case;
using testing::reparse;
using testing::text_of_body;

// Canonical form has no `else if`: the parser turns it into an `if` nested in the else body, with
// an `{{end}}` of its own. Thus `{{if 1}}{{else if 2}}{{else if 3}}c{{end}}`, closed by a single
// `{{end}}`, comes back with three. A block leaves only a `{{template}}` call where it stood,
// because its body becomes a separate template, and a raw string name comes back double-quoted,
// its tab written as `\t`. The last two cases show that a variable declared in an if body is still
// known in the else branch.
TEST(Structure, ControlFormsInCanonicalForm) {
  const Case cases[] = {
      {"{{if .a}}yes{{else}}no{{end}}", "{{if .a}}yes{{else}}no{{end}}"},
      {"{{if .a}}1{{else if .b}}2{{else}}3{{end}}",
       "{{if .a}}1{{else}}{{if .b}}2{{else}}3{{end}}{{end}}"},
      {"{{if 1}}{{else if 2}}{{else if 3}}c{{end}}",
       "{{if 1}}{{else}}{{if 2}}{{else}}{{if 3}}c{{end}}{{end}}{{end}}"},
      {"{{with $x := .a}}{{$x}}{{else}}none{{end}}", "{{with $x := .a}}{{$x}}{{else}}none{{end}}"},
      {"{{range $i, $e := .}}{{$i}}={{$e}}{{end}}", "{{range $i, $e := .}}{{$i}}={{$e}}{{end}}"},
      {"{{range $e = .}}{{end}}", "{{range $e = .}}{{end}}"},
      {"{{range .}}{{if 1}}{{break}}{{else}}{{continue}}{{end}}{{end}}",
       "{{range .}}{{if 1}}{{break}}{{else}}{{continue}}{{end}}{{end}}"},
      {"{{range .}}{{with 1}}{{if 2}}{{else if 3}}{{break}}{{end}}{{end}}{{end}}",
       "{{range .}}{{with 1}}{{if 2}}{{else}}{{if 3}}{{break}}{{end}}{{end}}{{end}}{{end}}"},
      {"{{template \"x\"}}", "{{template \"x\"}}"},
      {"{{template `a\tb` .a | len}}", "{{template \"a\\tb\" .a | len}}"},
      {"{{block \"b\" .}}x{{end}}", "{{template \"b\" .}}"},
      {"{{range .}}{{else}}empty{{end}}", "{{range .}}{{else}}empty{{end}}"},
      {"{{if $x := 1}}{{$x}}{{else}}{{$x}}{{end}}", "{{if $x := 1}}{{$x}}{{else}}{{$x}}{{end}}"},
      {"{{if .a}}{{$x := 1}}{{else}}{{$x}}{{end}}", "{{if .a}}{{$x := 1}}{{else}}{{$x}}{{end}}"},
      {"{{if .a}}{{$x := 1}}{{else if $x}}{{end}}",
       "{{if .a}}{{$x := 1}}{{else}}{{if $x}}{{end}}{{end}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(reparse(c.text), c.want) << c.text;
}

// Parsing stops at the first error, so many inputs are broken in more than one way and the
// expected message tells which check comes first: `{{if}}` also lacks its `{{end}}`, yet only the
// missing value is reported. When adding a case, keep everything before the intended fault valid,
// or an earlier check will answer instead.
TEST(Structure, ControlFormErrors) {
  // Some rules are easy to miss here. Only an `if` may continue with `else if`; `with` and `range`
  // refuse it. One `{{end}}` closes a whole else-if chain, so a second one is surplus. `{{break}}`
  // and `{{continue}}` need a range body around them: the else branch of a range does not count,
  // nor does a block inside a range, whose body is a template of its own. A `{{define}}` is
  // accepted at the top level only, not within an if, a block or another define.
  const Case cases[] = {
      {"{{if}}", "template: :1: missing value for if"},
      {"{{with}}", "template: :1: missing value for with"},
      {"{{range}}", "template: :1: missing value for range"},
      {"{{range $x := }}{{end}}", "template: :1: missing value for range"},
      {"{{block \"a\"}}{{end}}", "template: :1: missing value for block clause"},
      {"{{if else}}", "template: :1: unexpected <else> in if"},
      {"{{with end}}", "template: :1: unexpected <end> in with"},
      {"{{range | 1}}", "template: :1: unexpected \"|\" in range"},
      {"{{if 1}}{{else 1}}{{end}}", "template: :1: unexpected \"1\" in else"},
      {"{{with .a}}x{{else with .b}}y{{end}}", "template: :1: unexpected <with> in else"},
      {"{{with .a}}{{else if .b}}{{end}}", "template: :1: unexpected <if> in input"},
      {"{{range .}}{{else if .b}}{{end}}", "template: :1: unexpected <if> in input"},
      {"{{if 1}}{{end 1}}", "template: :1: unexpected \"1\" in end"},
      {"{{end}}", "template: :1: unexpected {{end}}"},
      {"{{else}}", "template: :1: unexpected {{else}}"},
      {"{{else if 1}}{{end}}", "template: :1: unexpected {{else}}"},
      {"{{if 1}}{{end}}{{end}}", "template: :1: unexpected {{end}}"},
      {"{{if 1}}{{else if 2}}{{end}}{{end}}", "template: :1: unexpected {{end}}"},
      {"{{if 1}}{{else}}{{else}}{{end}}", "template: :1: expected end; found {{else}}"},
      {"{{range .}}{{else}}{{else}}{{end}}", "template: :1: expected end; found {{else}}"},
      {"{{if 1}}{{else if 2}}{{else}}{{else}}{{end}}",
       "template: :1: expected end; found {{else}}"},
      {"{{if 1}}", "template: :1: unexpected EOF"},
      {"{{if 1}}{{else}}", "template: :1: unexpected EOF"},
      {"{{if 1}}{{else if 2}}", "template: :1: unexpected EOF"},
      {"{{define \"a\"}}", "template: :1: unexpected EOF"},
      {"{{block \"a\" .}}", "template: :1: unexpected EOF"},
      {"{{break}}", "template: :1: {{break}} outside {{range}}"},
      {"{{continue}}", "template: :1: {{continue}} outside {{range}}"},
      {"{{if 1}}{{break}}{{end}}", "template: :1: {{break}} outside {{range}}"},
      {"{{range .}}{{else}}{{break}}{{end}}", "template: :1: {{break}} outside {{range}}"},
      {"{{range .}}{{end}}{{continue}}", "template: :1: {{continue}} outside {{range}}"},
      {"{{range .}}{{block \"b\" .}}{{break}}{{end}}{{end}}",
       "template: :1: {{break}} outside {{range}}"},
      {"{{range .}}{{break 1}}{{end}}", "template: :1: unexpected \"1\" in {{break}}"},
      {"{{range .}}{{continue .a}}{{end}}", "template: :1: unexpected \".a\" in {{continue}}"},
      {"{{range $a, 1}}{{end}}", "template: :1: range can only initialize variables"},
      {"{{range $a, $b, $c := .}}{{end}}", "template: :1: too many declarations in range"},
      {"{{if $a, $b := .}}{{end}}", "template: :1: too many declarations in if"},
      {"{{with $a, $b := .}}{{end}}", "template: :1: too many declarations in with"},
      {"{{template 1}}", "template: :1: unexpected \"1\" in template clause"},
      {"{{template}}", "template: :1: unexpected \"}}\" in template clause"},
      {"{{template \"x\" | 1}}", "template: :1: unexpected \"|\" in template clause"},
      {"{{template \"\\q\"}}", "template: :1: invalid syntax"},
      {"{{block 1}}", "template: :1: unexpected \"1\" in block clause"},
      {"{{block \"a\" 1}}{{else}}{{end}}", "template: :1: unexpected {{else}} in block clause"},
      {"{{define 1}}", "template: :1: unexpected \"1\" in define clause"},
      {"{{define \"a\" .}}", "template: :1: unexpected <.> in define clause"},
      {"{{define \"\\q\"}}{{end}}", "template: :1: invalid syntax"},
      {"{{define \"a\"}}{{else}}{{end}}", "template: :1: unexpected {{else}} in define clause"},
      {"{{if 1}}{{define \"a\"}}{{end}}{{end}}", "template: :1: unexpected <define> in command"},
      {"{{define \"a\"}}{{define \"b\"}}{{end}}{{end}}",
       "template: :1: unexpected <define> in command"},
      {"{{block \"a\" .}}{{define \"b\"}}{{end}}{{end}}",
       "template: :1: unexpected <define> in command"},
  };
  for (const Case& c : cases) EXPECT_EQ(reparse(c.text), c.want) << c.text;
}

TEST(Structure, ErrorLines) {
  const Case cases[] = {
      {"{{if 1}}\n{{end}}\n{{end}}", "template: :3: unexpected {{end}}"},
      {"a\nb\n{{if 1}}", "template: :3: unexpected EOF"},
      {"{{if 1}}\n\n", "template: :3: unexpected EOF"},
      {"{{range .}}\n{{else}}\n{{break}}{{end}}", "template: :3: {{break}} outside {{range}}"},
      {"{{define \"a\"}}\n{{else}}{{end}}", "template: :2: unexpected {{else}} in define clause"},
      {"{{if 1}}{{else}}\n{{else}}{{end}}", "template: :2: expected end; found {{else}}"},
      {"{{if 1}}{{else if\n\"abc}}",
       "template: :2: unterminated quoted string in action "
       "started at :1"},
      {"{{define\n\"a\" .}}", "template: :2: unexpected <.> in define clause"},
  };
  for (const Case& c : cases) EXPECT_EQ(reparse(c.text), c.want) << c.text;
}

// Undefined variables are found while parsing, so nothing has to be executed here. A control
// structure opens a scope that holds the variables of its pipeline and of its bodies and closes at
// its `{{end}}`. The body of a define or block starts afresh with `$` alone: it can't see
// variables of the surrounding text, and its own don't leak out, while the outer ones are back
// after its `{{end}}`.
TEST(Structure, VariableScope) {
  // `ok` means only that the text parses; its canonical form isn't compared. A variable declared
  // in the pipeline of a `{{template}}` or `{{block}}` call belongs to the scope around the call,
  // so `{{block "b" $v := 1}}{{end}}{{$v}}` is accepted, unlike the same use after a `with`. A
  // plain assignment such as `{{$x = 1}}` also makes the name known to the parser.
  const Case cases[] = {
      {"{{$x := 1}}{{if 1}}{{$x}}{{end}}{{$x}}", "ok"},
      {"{{if $x := 1}}{{else}}{{end}}{{$x}}", "template: :1: undefined variable \"$x\""},
      {"{{if 1}}{{$y := 1}}{{end}}{{$y}}", "template: :1: undefined variable \"$y\""},
      {"{{with $x := 1}}{{end}}{{$x}}", "template: :1: undefined variable \"$x\""},
      {"{{range $i, $e := .}}{{$i}}{{$e}}{{else}}{{$i}}{{end}}", "ok"},
      {"{{range $i, $e := .}}{{end}}{{$i}}", "template: :1: undefined variable \"$i\""},
      {"{{if 1}}{{else if $z := 2}}{{$z}}{{end}}{{$z}}", "template: :1: undefined variable \"$z\""},
      {"{{$x := 1}}{{define \"d\"}}{{$x}}{{end}}", "template: :1: undefined variable \"$x\""},
      {"{{define \"x\"}}{{$y}}{{end}}", "template: :1: undefined variable \"$y\""},
      {"{{$y := 1}}{{define \"x\"}}{{$y}}{{end}}", "template: :1: undefined variable \"$y\""},
      {"{{define \"d\"}}{{$ | len}}{{$.a}}{{end}}", "ok"},
      {"{{$x := 1}}{{define \"d\"}}{{$v := 1}}{{end}}{{$x}}", "ok"},
      {"{{$x := 1}}{{define \"d\"}}{{$v := 1}}{{end}}{{$v}}",
       "template: :1: undefined variable \"$v\""},
      {"{{$x := 1}}{{block \"b\" $x}}{{$}}{{end}}{{$x}}", "ok"},
      {"{{$x := 1}}{{block \"b\" $x}}{{$x}}{{end}}", "template: :1: undefined variable \"$x\""},
      {"{{block \"b\" $v := 1}}{{end}}{{$v}}", "ok"},
      {"{{template \"x\" $v := 1}}{{$v}}", "ok"},
      {"{{$x = 1}}{{$x}}", "ok"},
      {"{{$x := $x}}", "ok"},  // declared before its pipeline is read; fails when executed
  };
  for (const Case& c : cases) {
    std::string got = reparse(c.text);
    // Both sides would be `const char*` without the `string_view`, and `==` would then compare
    // addresses instead of characters.
    if (std::string_view(c.want) == "ok") {
      // The prefix tells an error from canonical text, because `reparse` returns both as a plain
      // string. This holds as long as no `ok` case has a text that itself starts with `template:
      // :`.
      EXPECT_FALSE(got.starts_with("template: :")) << c.text << " => " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

// The table of named templates, with the rules for a name defined twice.
TEST(Structure, NamedTemplates) {
  // One lookup in the parsed result. An empty `name` selects the main template, since the texts
  // are parsed under the empty name.
  struct NamedCase {
    const char* text;
    const char* name;
    const char* body;  // canonical text of `name`, or the parse error
  };
  const NamedCase cases[] = {
      {"{{define \"t\"}}[{{.}}]{{end}}{{template \"t\" .a}}", "t", "[{{.}}]"},
      {"{{define \"t\"}}[{{.}}]{{end}}{{template \"t\" .a}}", "", "{{template \"t\" .a}}"},
      {"{{define `t`}}x{{end}}\n", "", "\n"},
      {"{{define \"t\"}}x{{end -}}\n", "", ""},
      {"{{block \"b\" .}}x{{end}}", "b", "x"},
      {"{{define \"x\"}}a{{end}}{{define \"x\"}}b{{end}}", "x",
       "template: :1: template: multiple definition of template \"x\""},
      {"{{define \"x\"}}a{{end}}\n{{define \"x\"}}b\n{{end}}", "x",
       "template: :3: template: multiple definition of template \"x\""},
      {"{{define \"x\"}} {{/* c */}}\n{{end}}{{define \"x\"}}b{{end}}", "x", "b"},
      {"{{define \"x\"}}b{{end}}{{define \"x\"}} \t {{end}}", "x", "b"},
      {"{{block \"b\" .}}x{{end}}{{define \"b\"}}y{{end}}", "b",
       "template: :1: template: multiple definition of template \"b\""},
      {"{{define \"b\"}}y{{end}}{{block \"b\" .}}x{{end}}", "b",
       "template: :1: template: multiple definition of template \"b\""},
      {"{{block \"b\" .}}{{end}}{{define \"b\"}}y{{end}}", "b", "y"},
      {"{{define \"b\"}}y{{end}}{{block \"b\" .}} {{end}}", "b", "y"},
      // The main template is a definition of the empty name made at the end of the text.
      {"{{define \"\"}}x{{end}}y", "",
       "template: :1: template: multiple definition of template \"\""},
      {"{{define \"\"}}x{{end}}\ny\n", "",
       "template: :3: template: multiple definition of template \"\""},
      {"{{define \"\"}}x{{end}} \n", "", "x"},
      {"{{define \"\"}} {{end}}y", "", "y"},
      {"{{define \"\"}}{{end}}", "", ""},
      // Any text counts as a body but space characters; a vertical tab is no space.
      {"{{define \"\"}}x{{end}}\v", "",
       "template: :1: template: multiple definition of template \"\""},
      {"{{define \"a\\u00e9\"}}x{{end}}", "a\xc3\xa9", "x"},
  };
  for (const NamedCase& c : cases) {
    Result<Template> t = parse("", c.text);
    // On failure `body` holds the expected message. A case that should fail but parses goes on to
    // the lookup and body checks below, where the message can't match.
    if (!t) {
      EXPECT_EQ(t.error().text, c.body) << c.text;
      continue;
    }
    const NamedTemplate* n = t->lookup(c.name);
    // `n` is dereferenced next, so a missing template has to end the test here.
    ASSERT_NE(n, nullptr) << c.text;
    EXPECT_EQ(n->name, c.name);
    EXPECT_EQ(text_of_body(n->body), c.body) << c.text;
  }
}

// Positions are byte offsets into the whole text, counted from 0. Which token a node points at
// depends on its kind: a template call points at the opening quote of its name, an if at the start
// of its pipeline, and a break at its keyword.
TEST(Structure, NodePositions) {
  Result<Template> t = parse("",
                             "{{template \"x\"}}{{if  .a}}{{else if .b}}{{end}}"
                             "{{range .}}{{break}}{{end}}{{block \"b\" .}}{{end}}");
  ASSERT_TRUE(t.ok()) << t.error().text;
  const Body& body = t->main().body;
  // The actions touch each other, so there are no text nodes between them and the indexes below
  // are those of the four top-level structures. The check also guards those indexes.
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(body[0].kind, Node::Kind::template_);
  // `{{template ` takes up bytes 0 to 10, which puts the quote at 11.
  EXPECT_EQ(body[0].pos, 11u);
  EXPECT_EQ(body[0].name, "x");
  // A call without an argument has no pipeline at all, rather than an empty one.
  EXPECT_FALSE(body[0].pipe);
  EXPECT_EQ(body[1].kind, Node::Kind::if_);
  // The first action is 16 bytes long, so this one opens at 16, `if` is at 18, and the two spaces
  // put `.a` at 22. The extra space shows that the offset refers to the source, not to the
  // canonical text.
  EXPECT_EQ(body[1].pos, 22u);
  EXPECT_TRUE(body[1].has_else);
  ASSERT_EQ(body[1].else_body.size(), 1u);
  EXPECT_EQ(body[1].else_body[0].kind, Node::Kind::if_);
  EXPECT_EQ(body[1].else_body[0].pos, 36u);
  // `has_else` belongs to each if separately: the outer one has the else branch that holds this
  // nested if, which has none itself.
  EXPECT_FALSE(body[1].else_body[0].has_else);
  EXPECT_EQ(body[2].kind, Node::Kind::range);
  ASSERT_EQ(body[2].body.size(), 1u);
  EXPECT_EQ(body[2].body[0].kind, Node::Kind::break_);
  EXPECT_EQ(body[2].body[0].pos, 60u);
  // The block appears as a template call with the dot as its pipeline; its body is stored under
  // the name `b` and not in this node.
  EXPECT_EQ(body[3].kind, Node::Kind::template_);
  EXPECT_EQ(body[3].pos, 82u);
  EXPECT_EQ(body[3].name, "b");
  ASSERT_TRUE(body[3].pipe);
}

}  // namespace
}  // namespace jr::tmpl
