// Pipelines: piping into the next command, lazy and/or, nested pipelines, printing straight
// from print/printf/println.
#include "render.h"

namespace jr::tmpl::testing {
namespace {

// The piped value is appended after the written arguments: "x" | printf "%s-%s" "a" runs as printf
// "%s-%s" "a" "x" and gives a-x.
TEST(Pipeline, PipedValueIsTheLastArgument) {
  // A bar with nothing after it is accepted and changes nothing. The length 2 for println "a"
  // counts the line feed that println adds.
  expect_renders({
      {R"({{"x" | printf "%s-%s" "a"}})", "{}", "a-x"},
      {R"({{printf "%s" "a" | printf "[%s]"}})", "{}", "[a]"},
      {R"({{print "ab" | len}})", "{}", "2"},
      {"{{.a | print}}", R"({"a":1})", "1"},
      {"{{.a |}}", R"({"a":1})", "1"},
      {R"({{$x := printf "%d" 5}}{{$x}})", "{}", "5"},
      {R"({{$x := println "a"}}{{len $x}})", "{}", "2"},
      {"{{print (print (print 1))}}", "{}", "1"},
      {"{{(.a)}}", R"({"a":null})", "<no value>"},
      {"{{(.a).b.c}}", R"({"a":{"b":{"c":"deep"}}})", "deep"},
  });
}

// and gives its first false argument, or gives its last if none is false; or does the same with
// the first true one. A piped value counts as the last argument, so 0 | and 2 is and 2 0 and gives
// 0.
TEST(Pipeline, AndOrAreLazyAndReturnAnArgument) {
  // index .l 99 fails whenever it is evaluated, since the list is empty. A case that prints a
  // value therefore proves that the argument was skipped, and a case that wants the error proves
  // that it was reached.
  expect_renders({
      {R"({{and 1 "x"}})", "{}", "x"},
      {R"({{or 0 ""}})", "{}", ""},
      {"{{and .missing 1}}", "{}", "<no value>"},
      {"{{and .n 1}}", R"({"n":null})", "<no value>"},
      {R"({{or .name "anonymous"}})", "{}", "anonymous"},
      {R"({{or .name "anonymous"}})", R"({"name":"ann"})", "ann"},
      {"{{and 1 0 2}}", "{}", "0"},
      {"{{0 | or 0}}", "{}", "0"},
      {"{{0 | and 2}}", "{}", "0"},
      {"{{1 | and 0}}", "{}", "0"},
      {"{{0 | or}}", "{}", "0"},
      {"{{or .a (index .l 99)}}", R"({"a":1,"l":[]})", "1"},
      {"{{and 0 (index .l 99)}}", R"({"l":[]})", "0"},
      {"{{or .a (index .l 99)}}", R"({"a":0,"l":[]})",
       R"(template: :1:9: executing "" at <index .l 99>: error calling index: index out of range: 99)"},
      {"{{and 1 (index .l 99)}}", R"({"l":[]})",
       R"(template: :1:9: executing "" at <index .l 99>: error calling index: index out of range: 99)"},
  });
}

// A null passed as an argument still equals nil, and so does a missing key. JSON numbers arrive as
// float64, so the last case compares with 1.0 and not with the int literal 1.
TEST(Pipeline, ArgumentsKeepNullUntilABoundary) {
  expect_renders({
      {"{{eq .n nil}}", R"({"n":null})", "true"},
      {"{{eq .missing nil}}", "{}", "true"},
      {"{{if eq .n 1.0}}y{{else}}n{{end}}", R"({"n":1})", "y"},
  });
}

// Pipelines nested a few levels deep are evaluated directly, deeper ones on the explicit
// pipeline stack: both must agree on every value and error.
TEST(Pipeline, DeepNestingAgreesWithShallow) {
  // These are bare pipelines, to be wrapped in braces below. Their error wants leave out the
  // position, because the deep form moves it: index .l 99 starts at column 9 in the plain form and
  // at column 49 behind 40 parentheses.
  const Case cases[] = {
      {R"(and 1 "x")", "{}", "x"},
      {R"(or .a (index .l 99))", R"({"a":1,"l":[]})", "1"},
      {"or .a (index .l 99)", R"({"a":0,"l":[]})", "!error calling index: index out of range: 99"},
      {"0 | or 0", "{}", "0"},
      {"1 | and 0", "{}", "0"},
      {R"("x" | printf "%s-%s" "a")", "{}", "a-x"},
      {"1 | printf", "{}", "!wrong type for value; expected string; got int"},
      {"printf .a", R"({"a":1})", "!wrong type for value; expected string; got any"},
      {"printf (.a)", R"({"a":1})", "!wrong type for value; expected string; got float64"},
      {"1 | lt 1 2", "{}", "!wrong number of args for lt: want 2 got 3"},
      {"and len", "{}", "!wrong number of args for len: want 1 got 0"},
      {"len (print .a (print .b))", R"({"a":1,"b":"x"})", "2"},
      {"(.a).b", R"({"a":{"b":"c"}})", "c"},
      {".a | .b", R"({"a":1,"b":2})", "!b is not a method but has arguments"},
      {".n", R"({"n":null})", "<no value>"},
      {R"(index . "n")", R"({"n":null})", "<no value>"},
      {"eq .n nil", R"({"n":null})", "true"},
      {"slice .l 1 | len", R"({"l":[1,2,3]})", "2"},
  };
  for (const Case& c : cases) {
    const std::string plain = "{{" + std::string(c.tmpl) + "}}";
    std::string deep = "{{";
    // The 40 levels must stay above the depth up to which pipelines are evaluated directly.
    // Otherwise both forms would take the same path and the comparison would prove nothing.
    for (int i = 0; i < 40; ++i) deep += "(";
    deep += c.tmpl;
    for (int i = 0; i < 40; ++i) deep += ")";
    deep += "}}";
    expect_render({plain, c.json, c.want});
    expect_render({deep, c.json, c.want});
  }
}

// Strings that functions produce are dropped once no variable or dot can reach them; these
// reach them in every way there is (the sanitizer build catches a premature drop).
TEST(Pipeline, ProducedValuesLiveWhileReachable) {
  // The first case reads after the loop a string made in its last pass. In the with case the
  // strings "10" and "200" come and go, giving lengths 2 and 3, while dot must still hold "w" at
  // the end: 23w. The template case passes a produced string as the dot of another body, and the
  // break case leaves a loop right after producing one.
  expect_renders({
      {R"({{$s := ""}}{{range .}}{{$s = printf "%v" .}}{{end}}{{$s}})", "[1,2]", "2"},
      {R"({{range .}}{{$t := printf "<%v>" .}}{{if eq $t "<2>"}}{{$t}}{{end}}{{end}})", "[1,2,3]",
       "<2>"},
      {R"({{with printf "w"}}{{range $.l}}{{len (print .)}}{{end}}{{.}}{{end}})",
       R"({"l":[10,200]})", "23w"},
      {R"({{$a := print "x"}}{{if eq (print "y") "y"}}{{$a}}{{end}}{{$a}})", "{}", "xx"},
      {R"({{range $e := slice .l 1}}{{print $e}}{{end}})", R"({"l":[1,2,3]})", "23"},
      {R"({{define "t"}}{{len (print "ab")}}{{.}}{{end}}{{template "t" (printf "d")}})", "{}",
       "2d"},
      {R"({{range .}}{{if eq (print .) "b"}}{{break}}{{end}}{{print .}}{{end}})", R"(["a","b"])",
       "a"},
  });
}

}  // namespace
}  // namespace jr::tmpl::testing
