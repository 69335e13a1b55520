// Single operands: key access and its type names, literals, variables, the absent value at
// command boundaries, printf's string parameter and argument counts.
#include "render.h"

namespace jr::tmpl::testing {
namespace {

// A missing key gives an absent value, and a key of an absent value is absent too, so .x.y prints
// <no value> when there is no x. A key that is present but null is different: .x.y then fails with
// a nil pointer error.
TEST(KeyAccess, ReceiversAndTypeNames) {
  // Errors call a value "any" when it was reached through a key or handed out by range, whatever
  // it holds. Its own kind appears for the document and after an assignment, parentheses or with.
  // The column is that of the failing key's dot: 16 for .b in {{$x := .a}}{{$x.b}}.
  expect_renders({
      {"{{.x}}", R"({"a":1})", "<no value>"},
      {"{{.x}}", R"({"x":null})", "<no value>"},
      {"{{.x.y}}", R"({"a":1})", "<no value>"},
      {"{{.a.b.c}}", R"({"a":{}})", "<no value>"},
      {"{{.a.b}}", R"({"a":{"b":[1,"x"]}})", "[1 x]"},
      {"{{$.a}}", R"({"a":3})", "3"},
      {"{{.x}}", "null", "<no value>"},
      {"{{.x.y}}", R"({"x":null})",
       R"(template: :1:4: executing "" at <.x.y>: nil pointer evaluating any.y)"},
      {"{{.x.y}}", R"({"x":"s"})",
       R"(template: :1:4: executing "" at <.x.y>: can't evaluate field y in type any)"},
      {"{{.a.x}}", R"({"a":[1]})", "!can't evaluate field x in type any"},
      // The document itself is named by its own kind.
      {"{{.x}}", "[1]",
       R"(template: :1:2: executing "" at <.x>: can't evaluate field x in type []any)"},
      {"{{.x}}", R"("s")", "!can't evaluate field x in type string"},
      {"{{.x}}", "1", "!can't evaluate field x in type float64"},
      {"{{.x}}", "true", "!can't evaluate field x in type bool"},
      {"{{(1).b}}", "{}", "!can't evaluate field b in type int"},
      // A command boundary names the value by its own kind from then on.
      {"{{$x := .a}}{{$x.b}}", R"({"a":"s"})",
       R"(template: :1:16: executing "" at <$x.b>: can't evaluate field b in type string)"},
      {"{{(.a).b}}", R"({"a":"s"})",
       R"(template: :1:6: executing "" at <(.a).b>: can't evaluate field b in type string)"},
      {"{{with .a}}{{.x}}{{end}}", R"({"a":"s"})", "!can't evaluate field x in type string"},
      // range hands out elements without a boundary.
      {"{{range .}}{{.x}}{{end}}", R"(["s"])", "!can't evaluate field x in type any"},
      {"{{range $e := .}}{{$e.x}}{{end}}", "[null]",
       R"(template: :1:21: executing "" at <$e.x>: nil pointer evaluating any.x)"},
  });
}

// Once a null is the result of a command it counts as absent, so (.n).x prints <no value> where
// .n.x would be a nil pointer error.
TEST(KeyAccess, NullBecomesAbsentAtCommandBoundaries) {
  // range passes a null element on unchanged, as the nil pointer error for $e.x in the test above
  // shows. Here it is the action {{.}} that turns it into an absent value.
  expect_renders({
      {"{{(.n).x}}", R"({"n":null})", "<no value>"},
      {"{{$v := .n}}{{$v.x}}", R"({"n":null})", "<no value>"},
      {"{{$v := .n}}{{$v}}", R"({"n":null})", "<no value>"},
      {"{{index . \"n\"}}", R"({"n":null})", "<no value>"},
      {"{{range .}}{{.}}{{end}}", "[null]", "<no value>"},
  });
}

// Only functions take arguments, and a piped value counts as one: .a | .b fails at .b just as .a 1
// fails at .a. Keys have a message of their own, while dot, variables, literals and parentheses
// share the other.
TEST(Command, OperandsAfterANonFunction) {
  // The receiver is checked before the arguments. In .x.y 1 a missing x gives <no value> despite
  // the extra operand, and an x of 1 gives the error about field y, not the one about arguments.
  expect_renders({
      {"{{.a 1}}", R"({"a":1})",
       R"(template: :1:2: executing "" at <.a>: a is not a method but has arguments)"},
      {"{{.a | .b}}", R"({"a":1,"b":2})",
       R"(template: :1:7: executing "" at <.b>: b is not a method but has arguments)"},
      {"{{.x.y 1}}", "{}", "<no value>"},
      {"{{.x.y 1}}", R"({"x":1})", "!can't evaluate field y in type any"},
      {"{{. 1}}", "{}",
       R"(template: :1:2: executing "" at <.>: can't give argument to non-function .)"},
      {"{{$x := 1}}{{$x 2}}", "{}", "!can't give argument to non-function $x"},
      {"{{.a | $}}", "{}", "!can't give argument to non-function $"},
      {"{{(1) 2}}", "{}",
       R"(template: :1:3: executing "" at <(1)>: can't give argument to non-function (1))"},
      {"{{1 2}}", "{}", "!can't give argument to non-function 1"},
      {R"({{"s" 2}})", "{}", R"(!can't give argument to non-function "s")"},
      {"{{nil}}", "{}", R"(template: :1:2: executing "" at <nil>: nil is not a command)"},
  });
}

// Integers must fit a signed 64-bit int. The lowest value, -9223372036854775808, still prints,
// while 18446744073709551615 parses and fails only when it is evaluated, both as a command and as
// an argument.
TEST(Literal, Values) {
  // A leading zero means octal, so 017 is 1*8+7 = 15, and 0x1p4 is 1*2^4 = 16. A character
  // constant prints as its number, 97 for 'a'. Double quotes turn \t into a tab, while back quotes
  // keep the backslash and the n as two characters.
  expect_renders({
      {"{{1e3}}", "{}", "1000"},
      {"{{0x10}}", "{}", "16"},
      {"{{017}}", "{}", "15"},
      {"{{'a'}}", "{}", "97"},
      {"{{1+2i}}", "{}", "(1+2i)"},
      {"{{-7}}", "{}", "-7"},
      {"{{-9223372036854775808}}", "{}", "-9223372036854775808"},
      {"{{1.5}}", "{}", "1.5"},
      {"{{0.00001}}", "{}", "1e-05"},
      {"{{0x1p4}}", "{}", "16"},
      {"{{1_000}}", "{}", "1000"},
      {"{{true}}", "{}", "true"},
      {R"({{"a\tb"}})", "{}", "a\tb"},
      {"{{`r\\n`}}", "{}", "r\\n"},
      {"{{18446744073709551615}}", "{}",
       R"(template: :1:2: executing "" at <18446744073709551615>: 18446744073709551615 overflows int)"},
      {"{{print 18446744073709551615}}", "{}",
       R"(template: :1:8: executing "" at <18446744073709551615>: 18446744073709551615 overflows int)"},
  });
}

// := declares a variable, also over one of the same name, and = needs one that exists. An
// assignment to an undeclared name passes the parser and fails in execution, with the error placed
// at the value: column 7 in {{$x = 1}}.
TEST(Variable, DeclareAssignShadow) {
  // $y keeps the value that $x had when it was declared, so changing $x to "b" afterwards prints
  // ab and not bb. $ is there without a declaration and holds the document.
  expect_renders({
      {"{{$x := 1}}{{$x}}", "{}", "1"},
      {"{{$x := 1}}{{$x = 2}}{{$x}}", "{}", "2"},
      {"{{$x := 1}}{{$x := 2}}{{$x}}", "{}", "2"},
      {R"({{$x := "a"}}{{$y := $x}}{{$x = "b"}}{{$y}}{{$x}})", "{}", "ab"},
      {"{{$}}", R"({"a":1})", "map[a:1]"},
      {"{{$}}", "null", "<no value>"},
      {"{{$x = 1}}", "{}", R"(template: :1:7: executing "" at <1>: undefined variable: $x)"},
  });
}

// printf needs a string as its first argument. A literal of another kind is reported by its source
// text, as in "found 1", but the same literal arriving through a pipe is reported by its type, as
// in "got int".
TEST(StringParameter, PrintfFormat) {
  // A null .n has the wrong type, while a missing .m is an invalid value, so the two messages
  // differ. Parentheses change the type that is named: .a holding 1 is "any", and (.a) is float64.
  expect_renders({
      {R"({{printf "%d-%s" 1 "a"}})", "{}", "1-a"},
      {"{{printf .s}}", R"({"s":"hi"})", "hi"},
      {"{{.s | printf}}", R"({"s":"hi"})", "hi"},
      {"{{printf $}}", R"("x")", "x"},
      {"{{printf (print 1)}}", "{}", "1"},
      {"{{printf 1}}", "{}", R"(template: :1:9: executing "" at <1>: expected string; found 1)"},
      {"{{printf true}}", "{}", "!expected string; found true"},
      {"{{printf 'a'}}", "{}", "!expected string; found 'a'"},
      {"{{printf nil}}", "{}",
       R"(template: :1:9: executing "" at <nil>: cannot assign nil to string)"},
      {"{{printf .m}}", "{}",
       R"(template: :1:9: executing "" at <.m>: invalid value; expected string)"},
      {"{{printf .n}}", R"({"n":null})", "!wrong type for value; expected string; got any"},
      {"{{printf .a}}", R"({"a":1})", "!wrong type for value; expected string; got any"},
      {"{{printf (.a)}}", R"({"a":1})", "!wrong type for value; expected string; got float64"},
      {"{{1 | printf}}", "{}", "!wrong type for value; expected string; got int"},
      {"{{.m | printf}}", "{}", "!invalid value; expected string"},
  });
}

// A wrong argument count is found before the function runs and has no "error calling" prefix. That
// prefix marks errors from the function itself, such as an index past the end of a list.
TEST(FunctionCall, CountsAndWrappedErrors) {
  // Piped values are counted, so 1 | lt 1 2 has three arguments. In .l | index 5 the list comes
  // last and 5 becomes the item to be indexed, hence "can't index item of type int". In and len
  // the inner len is a call without arguments, and its error is the one reported.
  expect_renders({
      {"{{.x | len}}", R"({"x":"abc"})", "3"},
      {"{{len}}", "{}",
       R"(template: :1:2: executing "" at <len>: wrong number of args for len: want 1 got 0)"},
      {"{{lt 1}}", "{}", "!wrong number of args for lt: want 2 got 1"},
      {"{{1 | lt 1 2}}", "{}",
       R"(template: :1:6: executing "" at <lt>: wrong number of args for lt: want 2 got 3)"},
      {"{{and}}", "{}", "!wrong number of args for and: want at least 1 got 0"},
      {"{{printf}}", "{}", "!wrong number of args for printf: want at least 1 got 0"},
      {"{{and len}}", "{}",
       R"(template: :1:6: executing "" at <len>: wrong number of args for len: want 1 got 0)"},
      {"{{index .l 5}}", R"({"l":[1]})",
       R"(template: :1:2: executing "" at <index .l 5>: error calling index: index out of range: 5)"},
      {"{{.l | index 5}}", R"({"l":[1]})",
       R"(template: :1:7: executing "" at <index 5>: error calling index: can't index item of type int)"},
  });
}

}  // namespace
}  // namespace jr::tmpl::testing
