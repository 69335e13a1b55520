/*
 * Checks how the parser reads the pipelines inside actions, which errors it reports and what tree
 * it builds. Most cases are tables that send a template through a helper and compare the text it
 * gives back, which is either the template in canonical form or the error message. Other tests
 * call the parser themselves to look at positions, keys and operands in the tree, since the
 * canonical text does not show these. The last one checks the lookup from function names to ids
 * and back.
 */
#include <gtest/gtest.h>

#include "template/parse/parse.h"
#include "test_util.h"

namespace jr::tmpl {
namespace {

using testing::Case;
using testing::reparse;

// Canonical form has one space between operands and none inside the delimiters; literals keep
// their spelling, so 0x1F stays 0x1F. A trailing "|" is dropped. Stages count from one, and each
// stage after the first must start with something that can take the piped value: a function,
// field, variable or parenthesized pipeline. A literal or a plain dot cannot, so "{{len | . | 1}}"
// fails at stage 2 before the 1 is looked at.
TEST(Pipeline, ValidPipelinesInCanonicalForm) {
  const Case cases[] = {
      {"", ""},
      {"{{ . }}", "{{.}}"},
      {"{{  $x  :=  .a.b  |  printf  \"%d\"  ( 1 )  }}", "{{$x := .a.b | printf \"%d\" (1)}}"},
      {"{{$x := 1}}{{$x = 2}}", "{{$x := 1}}{{$x = 2}}"},
      {"{{$x = 1}}", "{{$x = 1}}"},  // an undeclared assignment fails only when executed
      {"{{.a |}}", "{{.a}}"},
      {"{{(.a |)}}", "{{(.a)}}"},
      {"{{(.a).b (1) | printf \"%d\" $}}", "{{(.a).b (1) | printf \"%d\" $}}"},
      {"{{((1 | len) .a).b.c}}", "{{((1 | len) .a).b.c}}"},
      {"{{len.a}}", "{{len.a}}"},
      {"{{$.a $ $x.y}}", "error"},  // $x undeclared
      {"{{`r` 'c' 0x1F 1+2i 1e3 true false nil}}", "{{`r` 'c' 0x1F 1+2i 1e3 true false nil}}"},
      {"{{\"a\\tb\"}}", "{{\"a\\tb\"}}"},
      {"{{($x := 1)}}{{$x}}", "{{($x := 1)}}{{$x}}"},
      {"{{len | . | 1}}", "template: :1: non executable command in pipeline stage 2"},
      {"{{len | len | nil}}", "template: :1: non executable command in pipeline stage 3"},
      {"{{len | true}}", "template: :1: non executable command in pipeline stage 2"},
      {"{{len | 'a'}}", "template: :1: non executable command in pipeline stage 2"},
      {"{{len | `x`}}", "template: :1: non executable command in pipeline stage 2"},
      {"{{len | (1) | $ | .a | len}}", "{{len | (1) | $ | .a | len}}"},
      {"{{.a | 1}}", "template: :1: non executable command in pipeline stage 2"},
      {"{{(len | 1)}}", "template: :1: non executable command in pipeline stage 2"},
  };
  for (const Case& c : cases) {
    std::string got = reparse(c.text);
    // For "error" only the start of the message is checked, which still fixes the line as 1.
    if (std::string_view(c.want) == "error") {
      EXPECT_TRUE(got.starts_with("template: :1: ")) << c.text << " => " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

// The end of each message names what was being read: "command" where an operand should start,
// "operand" after one was read, or "parenthesized pipeline". Declarations are recognized only at
// the start of a pipeline, so in "{{(1 $a, $b := 1)}}" $a is an ordinary operand and is undefined,
// and a later stage cannot declare. When a lexical error is found on a later line than its action
// began, the message gives both lines; an unterminated raw string or comment is reported at the
// line where it starts.
TEST(Pipeline, GrammarErrors) {
  const Case cases[] = {
      {"{{}}", "template: :1: missing value for command"},
      {"{{ -}}", "template: :1: missing value for command"},
      {"{{()}}", "template: :1: missing value for parenthesized pipeline"},
      {"{{foo}}", "template: :1: function \"foo\" not defined"},
      {"{{If}}", "template: :1: function \"If\" not defined"},
      {"{{len (foo)}}", "template: :1: function \"foo\" not defined"},
      {"{{$x}}", "template: :1: undefined variable \"$x\""},
      {"{{$x.a}}", "template: :1: undefined variable \"$x\""},
      {"{{..a}}", "template: :1: unexpected . after term \".\""},
      {"{{\"s\".a}}", "template: :1: unexpected . after term \"\\\"s\\\"\""},
      {"{{true.a}}", "template: :1: unexpected . after term \"true\""},
      {"{{nil.a}}", "template: :1: unexpected . after term \"nil\""},
      {"{{'a'.b}}", "template: :1: unexpected . after term \"'a'\""},
      {"{{$a, $b := 1}}", "template: :1: too many declarations in command"},
      {"{{(1 $a, $b := 1)}}", "template: :1: undefined variable \"$a\""},
      {"{{($a, $b := 1)}}", "template: :1: too many declarations in parenthesized pipeline"},
      {"{{ /* note */ }}", "template: :1: unexpected \"/\" in command"},
      {"{{.a | | .b}}", "template: :1: unexpected \"|\" in command"},
      {"{{| .a}}", "template: :1: unexpected \"|\" in command"},
      {"{{.a ,}}", "template: :1: unexpected \",\" in operand"},
      {"{{.a, .b}}", "template: :1: unexpected \",\" in operand"},
      {"{{.a := 1}}", "template: :1: unexpected \":=\" in operand"},
      {"{{$x := 1 = 2}}", "template: :1: unexpected \"=\" in operand"},
      {"{{$y := 1}}{{$x := 1 | $y := 2}}", "template: :1: unexpected \":=\" in operand"},
      {"{{len end}}", "template: :1: unexpected <end> in operand"},
      {"{{.a | if}}", "template: :1: unexpected <if> in command"},
      {"{{(else)}}", "template: :1: unexpected <else> in parenthesized pipeline"},
      {"{{(| 1)}}", "template: :1: unexpected \"|\" in parenthesized pipeline"},
      {"{{define \"a\"}}{{end}}{{if 1}}{{define}}{{end}}",
       "template: :1: unexpected <define> in command"},
      // Lexical errors reach the parser as their own messages.
      {"{{.a", "template: :1: unclosed action"},
      {"{{.a\n", "template: :2: unclosed action started at :1"},
      {"{{.a\n\"abc", "template: :2: unterminated quoted string in action started at :1"},
      {"{{.a\n(1}}", "template: :2: unclosed left paren in action started at :1"},
      {"{{ .a\n\n$x=1}}", "template: :3: bad character U+003D '=' in action started at :1"},
      {"{{\"abc}}", "template: :1: unterminated quoted string"},
      {"{{`abc\n\n", "template: :1: unterminated raw quoted string"},
      {"{{/*\nabc", "template: :1: unclosed comment"},
      {"x\n{{/* a */ x}}", "template: :2: comment ends before closing delimiter"},
      {"{{/* a */ }}", "template: :1: comment ends before closing delimiter"},
      {"{{3-}}", "template: :1: bad number syntax: \"3-\""},
      {"{{1)}}", "template: :1: unexpected right paren"},
      // Literal values that do not read.
      {"{{99999999999999999999}}", "template: :1: integer overflow: \"99999999999999999999\""},
      {"{{08}}", "template: :1: integer overflow: \"08\""},
      {"{{0x}}", "template: :1: illegal number syntax: \"0x\""},
      {"{{'ab'}}", "template: :1: malformed character constant: 'ab'"},
      {"{{''}}", "template: :1: invalid syntax"},
      {"{{\"\\q\"}}", "template: :1: invalid syntax"},
      {"{{\"\\'\"}}", "template: :1: invalid syntax"},
      // An operand is read before the next token, so its error comes first.
      {"{{.", "template: :1: illegal number syntax: \".\""},
      {"{{$x", "template: :1: undefined variable \"$x\""},
  };
  for (const Case& c : cases) EXPECT_EQ(reparse(c.text), c.want) << c.text;
}

// The limit of ten is tested in bytes but cut in characters. The token "abcdefgh" with its quotes
// is exactly ten bytes and is shown whole. A longer one keeps its quote and nine more characters:
// nine two-byte é, or nine invalid bytes, each of which counts as one character and is written as
// an escape. Keywords and the dot stand in angle brackets instead of quotes.
TEST(Pipeline, ErrorLinesAndTokenQuoting) {
  const Case cases[] = {
      {"\n{{foo}}", "template: :2: function \"foo\" not defined"},
      {"a\nb\n{{.a | 1}}\n", "template: :3: non executable command in pipeline stage 2"},
      {"{{.a\n| 1}}", "template: :2: non executable command in pipeline stage 2"},
      // Longer than ten bytes: ten characters and "...".
      {"{{define \"a\" \"abcdefghijklmnop\"}}",
       "template: :1: unexpected \"\\\"abcdefghi\"... in define clause"},
      {"{{define \"a\" \"abcdefgh\"}}",
       "template: :1: unexpected \"\\\"abcdefgh\\\"\" in define clause"},
      {"{{define \"a\" \"ééééééééééé\"}}",
       "template: :1: unexpected \"\\\"ééééééééé\"... in define clause"},
      {"{{define \"a\" \"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\"}}",
       "template: :1: unexpected \"\\\"\\xff\\xfe\\xfd\\xfc\\xfb\\xfa\\xf9\\xf8\\xf7\"... in "
       "define clause"},
      {"{{define \"a\" .}}", "template: :1: unexpected <.> in define clause"},
      {"{{define \"a\" nil}}", "template: :1: unexpected <nil> in define clause"},
  };
  for (const Case& c : cases) EXPECT_EQ(reparse(c.text), c.want) << c.text;
}

// Positions and texts of operands, as execution errors report them.
TEST(Pipeline, OperandPositionsAndTexts) {
  struct OperandCase {
    const char* text;
    std::size_t operand;  // in the first command of the last action
    Term::Kind kind;
    // Byte offset in the template. When keys follow the first part of a term, it is the offset of
    // the first key that follows, not of the term's start or its last key: in "{{ .a.b.c}}" the
    // term starts at 3, but .b at 5 is the position. A parenthesized pipeline without keys has the
    // position of its content, so "{{( .x | len )}}" gives 4 and not 2.
    Pos pos;
    const char* element;
  };
  const OperandCase cases[] = {
      {"{{.a}}", 0, Term::Kind::field, 2, ".a"},
      {"{{.a.b}}", 0, Term::Kind::field, 4, ".a.b"},
      {"{{ .a.b.c}}", 0, Term::Kind::field, 5, ".a.b.c"},
      {"{{$x := .}}{{$x.a.b}}", 0, Term::Kind::variable, 15, "$x.a.b"},
      {"{{$}}", 0, Term::Kind::variable, 2, "$"},
      {"{{$.a}}", 0, Term::Kind::variable, 3, "$.a"},
      {"{{(.x).a}}", 0, Term::Kind::pipeline, 6, "(.x).a"},
      {"{{( .x | len )}}", 0, Term::Kind::pipeline, 4, "(.x | len)"},
      {"{{len.a}}", 0, Term::Kind::function, 5, "len.a"},
      {"{{len 1 \"s\"}}", 2, Term::Kind::string, 8, "\"s\""},
      {"{{print `r`}}", 1, Term::Kind::string, 8, "`r`"},
      {"{{print 0x1F}}", 1, Term::Kind::number, 8, "0x1F"},
      {"{{print 'a'}}", 1, Term::Kind::number, 8, "'a'"},
      {"{{print nil}}", 1, Term::Kind::nil, 8, "nil"},
      {"{{print .}}", 1, Term::Kind::dot, 8, "."},
      {"{{print true}}", 1, Term::Kind::boolean, 8, "true"},
  };
  for (const OperandCase& c : cases) {
    Result<Template> t = parse("", c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().text;
    // The last node is taken because the $x case needs an earlier action to declare the variable.
    const Node& action = t->main().body.back();
    // This must hold before the pipeline is followed below, as other kinds of node need not have
    // one.
    ASSERT_EQ(action.kind, Node::Kind::action);
    const Term& term = action.pipe->commands[0].operands.at(c.operand);
    EXPECT_EQ(term.kind, c.kind) << c.text;
    EXPECT_EQ(term.pos, c.pos) << c.text;
    EXPECT_EQ(text_of(term), c.element) << c.text;
  }
}

// One template covers a declaration, a chained field, a piped function and a parenthesized operand
// with a key. That it parses also shows that $x may be used in the very pipeline that declares it.
TEST(Pipeline, FieldsOfTheTree) {
  Result<Template> t = parse("", "{{ $x := .a.b | printf \"%d\" (1).c $x}}");
  ASSERT_TRUE(t.ok()) << t.error().text;
  const Node& action = t->main().body.at(0);
  // The action starts at its first token after the space, offset 3, and not at the delimiter.
  EXPECT_EQ(action.pos, 3u);
  const Pipeline& p = *action.pipe;
  EXPECT_EQ(p.pos, 3u);
  EXPECT_FALSE(p.is_assign);
  ASSERT_EQ(p.declarations.size(), 1u);
  EXPECT_EQ(p.declarations[0].name, "$x");
  EXPECT_EQ(p.declarations[0].pos, 3u);
  // The sizes are asserted rather than expected, because the elements are indexed right after.
  ASSERT_EQ(p.commands.size(), 2u);
  const Command& first = p.commands[0];
  EXPECT_EQ(first.pos, 9u);
  ASSERT_EQ(first.operands.size(), 1u);
  const Term& field = first.operands[0];
  ASSERT_EQ(field.keys.size(), 2u);
  // Key names come without the dot, while their positions are those of the dot: .a is at 9 and .b
  // at 11.
  EXPECT_EQ(field.keys[0].name, "a");
  EXPECT_EQ(field.keys[0].pos, 9u);
  EXPECT_EQ(field.keys[1].name, "b");
  EXPECT_EQ(field.keys[1].pos, 11u);
  const Command& second = p.commands[1];
  EXPECT_EQ(second.pos, 16u);
  ASSERT_EQ(second.operands.size(), 4u);
  EXPECT_EQ(second.operands[0].kind, Term::Kind::function);
  EXPECT_EQ(second.operands[0].func, FuncId::printf);
  // The value is stored unquoted here; the quotes in text_of below show that the source spelling
  // is available as well.
  EXPECT_EQ(second.operands[1].str, "%d");
  const Term& chain = second.operands[2];
  EXPECT_EQ(chain.kind, Term::Kind::pipeline);
  EXPECT_EQ(chain.pos, 31u);  // ".c"
  ASSERT_EQ(chain.keys.size(), 1u);
  EXPECT_EQ(chain.keys[0].name, "c");
  ASSERT_TRUE(chain.pipe);
  // The inner pipeline starts at the 1, offset 29, after the parenthesis at 28, while the term
  // around it takes the position of ".c".
  EXPECT_EQ(chain.pipe->pos, 29u);
  EXPECT_EQ(chain.pipe->commands[0].operands[0].number.i, 1);
  EXPECT_EQ(second.operands[3].kind, Term::Kind::variable);
  // A variable's name keeps its "$".
  EXPECT_EQ(second.operands[3].str, "$x");
  EXPECT_TRUE(second.operands[3].keys.empty());
  EXPECT_EQ(text_of(p), "$x := .a.b | printf \"%d\" (1).c $x");
  // A command's text covers its own stage only, without the declaration or the stages before it.
  EXPECT_EQ(text_of(second), "printf \"%d\" (1).c $x");
}

// Each name must survive the trip to an id and back, so two names sharing one id would fail.
// Lookup is exact: "Print" with a capital is unknown, "break" is a keyword and not a function, and
// an empty name finds nothing.
TEST(Pipeline, Functions) {
  const char* names[] = {"and",   "call",   "eq",      "ge",    "gt",      "html", "index",
                         "js",    "le",     "len",     "lt",    "ne",      "not",  "or",
                         "print", "printf", "println", "slice", "urlquery"};
  for (std::string_view n : names) {
    std::optional<FuncId> f = find_function(n);
    ASSERT_TRUE(f.has_value()) << n;
    EXPECT_EQ(function_name(*f), n);
  }
  EXPECT_FALSE(find_function("break").has_value());
  EXPECT_FALSE(find_function("Print").has_value());
  EXPECT_FALSE(find_function("").has_value());
}

}  // namespace
}  // namespace jr::tmpl
