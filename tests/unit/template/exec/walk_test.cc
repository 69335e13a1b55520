// Control actions: truth, if/else if/else, with, range with its variables, break and continue,
// variable scope across branches and iterations, template invocation, block and recursion.
#include "render.h"

namespace jr::tmpl::testing {
namespace {

// The same condition gets documents that must count as false, then ones that must count as true,
// and last literals in place of the field.
TEST(If, Truth) {
  // A missing key and a null are false without an error, just like zero, negative zero, false and
  // the empty string, list and object.
  for (const char* doc : {R"({})", R"({"a":null})", R"({"a":0})", R"({"a":-0})", R"({"a":""})",
                          R"({"a":[]})", R"({"a":{}})", R"({"a":false})"}) {
    expect_render({"{{if .a}}yes{{else}}no{{end}}", doc, "no"});
  }
  // Contents are not looked into: [0] is true because it has one element, {"b":null} because it
  // has one key, and "0" because it has one character.
  for (const char* doc : {R"({"a":1})", R"({"a":-1})", R"({"a":"0"})", R"({"a":[0]})",
                          R"({"a":{"b":null}})", R"({"a":true})"}) {
    expect_render({"{{if .a}}yes{{else}}no{{end}}", doc, "yes"});
  }
  // Integer, float and imaginary literals follow the same zero rule. index "a" 0 yields the byte
  // 97, which is not zero and therefore true. A bare nil is not a false value but an error.
  expect_renders({
      {"{{if 0}}y{{else}}n{{end}}", "{}", "n"},
      {"{{if 1}}y{{else}}n{{end}}", "{}", "y"},
      {"{{if 0.0}}y{{else}}n{{end}}", "{}", "n"},
      {"{{if 0i}}y{{else}}n{{end}}", "{}", "n"},
      {"{{if 1i}}y{{else}}n{{end}}", "{}", "y"},
      {R"({{if ""}}y{{else}}n{{end}})", "{}", "n"},
      {R"({{if "a"}}y{{else}}n{{end}})", "{}", "y"},
      {R"({{if index "a" 0}}y{{else}}n{{end}})", "{}", "y"},
      {"{{if nil}}y{{end}}", "{}", "!nil is not a command"},
  });
}

TEST(If, ChainsAndVariables) {
  // A variable declared in the condition is visible in the else branch too, so {"a":0} prints [0].
  // Inside a branch := makes a new variable and leaves the outer 0 alone, while = changes the
  // outer one. The use of $x in the else branch parses, since a declaration stands earlier in the
  // text, and fails only when that branch runs. Error columns count from zero: 9 + 11 + 8
  // characters come before that action and two braces follow, which gives 30.
  expect_renders({
      {"{{if .a}}1{{else if .b}}2{{else}}3{{end}}", R"({"b":1})", "2"},
      {"{{if .a}}1{{else if .b}}2{{else}}3{{end}}", R"({})", "3"},
      {"{{if .a}}1{{else if .b}}2{{else}}3{{end}}", R"({"a":1,"b":1})", "1"},
      {"{{if .a}}1{{else if .b}}2{{else if .c}}3{{end}}", R"({"c":1})", "3"},
      {"{{if $x := .a}}{{$x}}{{else}}[{{$x}}]{{end}}", R"({"a":0})", "[0]"},
      {"{{if $x := .a}}{{$x}}{{else}}[{{$x}}]{{end}}", R"({"a":2})", "2"},
      {"{{if .a}}{{$x := 1}}{{else}}{{$x}}{{end}}", R"({"a":true})", ""},
      {"{{if .a}}{{$x := 1}}{{else}}{{$x}}{{end}}", R"({})",
       R"(template: :1:30: executing "" at <$x>: undefined variable: $x)"},
      {"{{$x := 0}}{{if true}}{{$x := 1}}{{end}}{{$x}}", "{}", "0"},
      {"{{$x := 0}}{{if true}}{{$x = 1}}{{end}}{{$x}}", "{}", "1"},
      {"{{$x := 0}}{{if false}}{{else}}{{$x = 2}}{{end}}{{$x}}", "{}", "2"},
  });
}

// Conditions comparing two strings read from the document, variables or literals, and the
// ones that are not both strings (a number, a missing key, a key on a string).
TEST(If, StringComparisons) {
  // A missing key compares as unequal to a string, but a number against a string is an error. With
  // several values on the right, eq is true if one of them matches, so "y" passes against "x" "y".
  // Under with, the dot becomes the result of the comparison, hence the printed true. A failed
  // comparison is reported at the start of the command, column 5, and a failed key at its own dot:
  // in .a.b that is column 10, although the message quotes the whole chain.
  expect_renders({
      {R"({{if eq .a "x"}}y{{else}}n{{end}})", R"({"a":"x"})", "y"},
      {R"({{if eq .a "x"}}y{{else}}n{{end}})", R"({"a":"xy"})", "n"},
      {R"({{if ne .a "x"}}y{{else}}n{{end}})", R"({"a":"x"})", "n"},
      {R"({{if ne .a "x"}}y{{else}}n{{end}})", R"({"a":""})", "y"},
      {R"({{if eq "x" .a.b}}y{{else}}n{{end}})", R"({"a":{"b":"x"}})", "y"},
      {R"({{if eq .a .b}}y{{else}}n{{end}})", R"({"a":"","b":""})", "y"},
      {R"({{range $k, $v := .}}{{if eq $k "b"}}{{$v}}{{end}}{{end}})", R"({"a":1,"b":2})", "2"},
      {R"({{range $e := .}}{{if eq $e.n "b"}}{{$e.v}}{{end}}{{end}})",
       R"([{"n":"a","v":1},{"n":"b","v":2}])", "2"},
      {R"({{with eq .a "s"}}{{.}}{{end}})", R"({"a":"s"})", "true"},
      {R"({{with ne .a "s"}}{{.}}{{else}}no{{end}})", R"({"a":"s"})", "no"},
      {R"({{if eq .a "1"}}y{{else}}n{{end}})", R"({"a":1})",
       R"(template: :1:5: executing "" at <eq .a "1">: error calling eq: incompatible types for comparison)"},
      {R"({{if eq .a "x"}}y{{else}}n{{end}})", R"({})", "n"},
      {R"({{if eq .a.b "x"}}y{{else}}n{{end}})", R"({"a":"s"})",
       R"(template: :1:10: executing "" at <.a.b>: can't evaluate field b in type any)"},
      {R"({{$x := 1}}{{if eq $x "x"}}y{{end}})", R"({})",
       R"(template: :1:16: executing "" at <eq $x "x">: error calling eq: incompatible types for comparison)"},
      {R"({{if eq .a "x" "y"}}y{{else}}n{{end}})", R"({"a":"y"})", "y"},
  });
}

TEST(With, DotAndElse) {
  // The dot changes only inside the body. The else branch still sees the outer one, so .b is found
  // there, and after the end .c is read from the root again. Assigning with = inside the body
  // reaches the outer $x, which ends as 5.
  expect_renders({
      {"{{with .a}}{{.}}{{else}}none{{end}}", "{}", "none"},
      {"{{with .a}}{{.}}{{else}}none{{end}}", R"({"a":"x"})", "x"},
      {"{{with .a}}{{else}}{{.b}}{{end}}", R"({"b":"B"})", "B"},
      {"{{with $x := .a}}{{$x}}{{.}}{{end}}", R"({"a":"q"})", "qq"},
      {"{{with .a}}{{.b}}{{end}}{{.c}}", R"({"a":{"b":1},"c":2})", "12"},
      {"{{$x := 0}}{{with 5}}{{$x = .}}{{end}}{{$x}}", "{}", "5"},
  });
}

TEST(Range, ListsObjectsAndEmptiness) {
  // Objects are visited in byte order of their keys, not in document order: B, a, aa, b, é. For
  // lists the first variable is the position, counted from 0. Null and a missing key behave like
  // an empty collection and lead to the else branch, whereas a number, a string or a boolean is an
  // error that prints the value. Within the loop $ still refers to the root, which is how $.b is
  // found from a list element.
  expect_renders({
      {"{{range .}}{{.}},{{end}}", R"([1,"a",null])", "1,a,<no value>,"},
      {"{{range .}}{{.}},{{end}}", R"({"b":2,"a":1})", "1,2,"},
      {"{{range .}}{{.}},{{end}}", "null", ""},
      {"{{range .}}{{.}},{{end}}", "{}", ""},
      {"{{range $k, $v := .}}{{$k}}={{$v}};{{end}}", R"({"b":2,"a":1})", "a=1;b=2;"},
      {"{{range $k, $v := .}}{{$k}}={{$v}};{{end}}", R"(["x","y"])", "0=x;1=y;"},
      {"{{range $k, $v := .}}{{$k}}{{end}}", R"({"b":1,"B":2,"a":3,"é":4,"aa":5})", "Baaabé"},
      {"{{range $i, $e := .}}{{if eq $i 1}}one{{end}}{{end}}", "[5,6]", "one"},
      {"{{range $e := .}}{{$e}}{{end}}", "[5,6]", "56"},
      {"{{range .}}{{else}}empty{{end}}", "[]", "empty"},
      {"{{range .x}}{{else}}empty{{end}}", "{}", "empty"},
      {"{{range .x}}{{else}}empty{{end}}", R"({"x":null})", "empty"},
      {"{{range .a}}{{$.b}}{{end}}{{.b}}", R"({"a":[1,2],"b":"B"})", "BBB"},
      {"{{range 3}}{{end}}", "{}",
       R"(template: :1:8: executing "" at <3>: range can't iterate over 3)"},
      {"{{range .}}{{end}}", R"("abc")",
       R"(template: :1:8: executing "" at <.>: range can't iterate over abc)"},
      {"{{range .a}}{{end}}", R"({"a":true})", "!range can't iterate over true"},
      {"{{range .a}}{{end}}", R"({"a":1.5})", "!range can't iterate over 1.5"},
  });
}

TEST(Range, VariablesInElseAndAssignForms) {
  // The loop's variables first receive the whole value of the pipeline and only then the position
  // and element of each iteration. With nothing to iterate over, that first value stays: the else
  // branch prints [] or map[], and the = form leaves [] in both outer variables, replacing their
  // 0. With elements the last iteration wins, giving 1-y. Assigning to an undeclared variable is
  // reported at the pipeline, column 13, and not at the variable.
  expect_renders({
      {"{{range $e := .}}x{{else}}{{$e}}{{end}}", "[]", "[]"},
      {"{{range $e := .}}x{{else}}{{$e}}{{end}}", "{}", "map[]"},
      {"{{range $i, $e := .a}}x{{else}}{{$i}}{{$e}}{{end}}", "{}", "<no value><no value>"},
      {"{{$n := 0}}{{range .}}{{$n = .}}{{end}}{{$n}}", "[4,5]", "5"},
      {"{{$e := 0}}{{range $e = .}}{{end}}{{$e}}", "[4,5]", "5"},
      {"{{$i := 0}}{{$e := 0}}{{range $i, $e = .}}{{end}}{{$i}}-{{$e}}", R"(["x","y"])", "1-y"},
      {"{{$i := 0}}{{$e := 0}}{{range $i, $e = .}}{{end}}{{$i}}-{{$e}}", "[]", "[]-[]"},
      {"{{range $e = .}}{{end}}", "[1]",
       R"(template: :1:13: executing "" at <.>: undefined variable: $e)"},
  });
}

TEST(Range, EachIterationStartsWithTheSameVariables) {
  // In the first case the outer $x becomes 1, then 2, and each inner 9 is dropped with its
  // iteration; if the inner one survived, the second assignment would go to it and the output
  // would be 1. The other cases leave an iteration early from inside a branch, where the variables
  // declared so far must be dropped as well while assignments to outer ones are kept.
  expect_renders({
      // Without a fresh scope per iteration, the second "=" would hit the inner $x.
      {"{{$x := 0}}{{range .}}{{$x = .}}{{$x := 9}}{{end}}{{$x}}", "[1,2]", "2"},
      {"{{range .}}{{$v := .}}{{if $v}}{{continue}}{{end}}[{{$v}}]{{end}}", "[0,1,0]", "[0][0]"},
      {"{{$x := 0}}{{range .}}{{if .}}{{$y := .}}{{$x = $y}}{{break}}{{end}}{{end}}{{$x}}",
       "[0,3,4]", "3"},
  });
}

TEST(Range, BreakAndContinue) {
  // Document numbers are float64, so they are compared with the float literal 2.0. Both actions
  // act on the innermost range, even from inside with or if: the inner break ends [1,2,3] after
  // the 1, and the outer loop still writes its semicolon and goes on to [4]. Text written before
  // the jump stays. A loop left by break in its first iteration does not run its else branch.
  expect_renders({
      {"{{range .}}{{if eq . 2.0}}{{break}}{{end}}{{.}}{{end}}", "[1,2,3]", "1"},
      {"{{range .}}{{if eq . 2.0}}{{continue}}{{end}}{{.}}{{end}}", "[1,2,3]", "13"},
      {"{{range .}}{{with .}}{{if eq . 2.0}}{{break}}{{end}}{{end}}{{.}}{{end}}", "[1,2,3]", "1"},
      {"{{range .}}{{range .}}{{if eq . 2.0}}{{break}}{{end}}{{.}}{{end}};{{end}}", "[[1,2,3],[4]]",
       "1;4;"},
      {"{{range .}}{{break}}{{else}}e{{end}}", "[1]", ""},
      {"{{range .}}a{{break}}b{{end}}", "[1,2]", "a"},
      {"{{range .}}a{{continue}}b{{end}}", "[1,2]", "aa"},
      {"{{range .}}{{.}}{{end}}{{range .}}{{break}}{{end}}.", "[1,2]", "12."},
  });
}

TEST(Template, Invocation) {
  // Inside a template both . and $ are the argument of the call, and without an argument the dot
  // prints as <no value>. A name that is not defined matters only when the call runs, so the one
  // under if false is harmless. The newline after a define is output unless the end action trims
  // it with a dash. Columns in errors count through the whole source even inside a defined
  // template: .a.b fails at 18, which is 14 characters of define, two braces and the offset of the
  // second dot.
  expect_renders({
      {R"({{define "t"}}[{{.}}]{{end}}{{template "t" .a}})", R"({"a":1})", "[1]"},
      {R"({{define "t"}}[{{.}}]{{end}}{{template "t"}})", R"({"a":1})", "[<no value>]"},
      {R"({{define "t"}}{{$}}{{end}}{{template "t" .a}})", R"({"a":"A"})", "A"},
      {"{{define \"t\"}}a{{end}}\n{{template \"t\"}}", "{}", "\na"},
      {"{{define \"t\"}}a{{end -}}\n{{template \"t\"}}", "{}", "a"},
      {R"({{if false}}{{template "nope"}}{{end}})", "{}", ""},
      {R"({{template "x"}})", "{}",
       R"(template: :1:11: executing "" at <{{template "x"}}>: template "x" not defined)"},
      {R"({{template "x" .a}})", "{}",
       R"(template: :1:11: executing "" at <{{template "x" .a}}>: template "x" not defined)"},
      // The caller's dot, variables and template name come back after the call.
      {R"({{define "t"}}{{.}}{{end}}{{with .a}}{{template "t" 5}}{{.}}{{end}})", R"({"a":"A"})",
       "5A"},
      {R"({{define "t"}}{{$x := 2}}{{$x}}{{end}}{{$x := 1}}{{template "t"}}{{$x}})", "{}", "21"},
      {R"({{define "t"}}{{end}}{{template "t"}}{{nil}})", "{}",
       R"(template: :1:39: executing "" at <nil>: nil is not a command)"},
      // Errors inside name the invoked template; the caller's variables are not visible.
      {R"({{define "t"}}{{.a.b}}{{end}}{{template "t" .}})", R"({"a":1})",
       R"(template: :1:18: executing "t" at <.a.b>: can't evaluate field b in type any)"},
      {R"({{define "t"}}{{if .}}{{$x := 1}}{{else}}{{$x}}{{end}}{{end}}{{$x := 7}}{{template "t" false}})",
       "{}", R"(template: :1:43: executing "t" at <$x>: undefined variable: $x)"},
      {R"({{define "a\"b"}}{{nil}}{{end}}{{template "a\"b"}})", "{}",
       R"(template: :1:19: executing "a\"b" at <nil>: nil is not a command)"},
  });
}

TEST(Template, BlockAndRecursion) {
  // A block runs the definition that holds once the whole source is parsed, so a define placed
  // after it still supplies the y. The recursive cases stop by themselves: with skips its body
  // once .c is missing, after printing 1, 2 and 3. The last one has no define and calls the
  // outermost template by the name expect_render parses it under.
  expect_renders({
      {R"({{block "b" .}}x{{end}})", "{}", "x"},
      {R"({{block "b" .a}}[{{.}}]{{end}})", R"({"a":1})", "[1]"},
      {R"({{block "b" .}}{{end}}{{define "b"}}y{{end}})", "{}", "y"},
      {R"({{define "r"}}{{.v}}{{with .c}}{{template "r" .}}{{end}}{{end}}{{template "r" .}})",
       R"({"v":1,"c":{"v":2,"c":{"v":3}}})", "123"},
      {R"({{.v}}{{with .c}}{{template "" .}}{{end}})", R"({"v":1,"c":{"v":2,"c":{"v":3}}})", "123"},
  });
}

}  // namespace
}  // namespace jr::tmpl::testing
