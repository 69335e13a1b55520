// The compiled program against the tree walk (expect_render runs both): the jumps of nested
// structures, frames only where variables need dropping, loop exits from inside branches,
// calls and returns, the direct print calls and their fallbacks, and the key hints shared by
// executions on documents of different shapes.
#include <string>

#include "render.h"

namespace jr::tmpl::testing {
namespace {

TEST(Program, BranchesAndJumps) {
  expect_renders({
      // Texts around and between structures, and empty branches.
      {"a{{/* c */}}b{{if .t}}{{end}}c{{if .f}}x{{else}}{{end}}d", R"({"t":1,"f":0})", "abcd"},
      {"{{if .t}}1{{else if .u}}2{{else}}3{{end}}|{{with .o}}{{.k}}{{else}}none{{end}}",
       R"({"u":1,"o":{"k":"v"}})", "2|v"},
      {"{{with .o}}{{with .p}}{{.}}{{end}}-{{.p}}{{end}}/{{.z}}", R"({"o":{"p":"q"},"z":9})",
       "q-q/9"},
      {"{{range .l}}{{if .}}[{{.}}]{{else}}_{{end}}{{end}}", R"({"l":[1,0,2]})", "[1]_[2]"},
      {"{{range .l}}x{{else}}empty{{end}}{{range .m}}y{{end}}.", R"({"l":[],"m":{}})", "empty."},
      {"{{range .l}}{{range .}}{{.}}{{end}};{{end}}", R"({"l":[[1,2],[],[3]]})", "12;;3;"},
  });
}

TEST(Program, VariableScopes) {
  expect_renders({
      // A branch's own variable is gone after it, the outer one shows again.
      {"{{$x := 1}}{{if .a}}{{$x := 2}}{{$x}}{{end}}{{$x}}", R"({"a":true})", "21"},
      {"{{$x := 1}}{{if .a}}{{else}}{{$x := 3}}{{$x}}{{end}}{{$x}}", R"({})", "31"},
      {"{{$x := 1}}{{with .a}}{{$x := .}}{{$x}}{{end}}{{$x}}", R"({"a":"w"})", "w1"},
      // Assignment reaches the outer variable from any branch and iteration.
      {"{{$x := 0}}{{range .l}}{{if .}}{{$x = .}}{{end}}{{end}}{{$x}}", R"({"l":[4,0,5,0]})", "5"},
      {"{{range $i, $e := .l}}{{$i}}{{$e}}{{else}}{{$e}}{{end}}", R"({"l":[7]})", "07"},
      {"{{range $e := .l}}{{$e}}{{else}}<{{$e}}>{{end}}", R"({"l":[]})", "<[]>"},
      {"{{if $v := .a}}{{$v}}{{else}}-{{$v}}{{end}}{{$v := 8}}{{$v}}", R"({"a":0})", "-08"},
  });
}

TEST(Program, BreakAndContinueLeaveBranches) {
  expect_renders({
      {R"({{range .l}}{{if eq . "c"}}{{break}}{{end}}{{.}}{{end}}!)", R"({"l":["a","b","c","d"]})",
       "ab!"},
      {R"({{range .l}}{{with $y := .}}{{if eq $y "b"}}{{continue}}{{end}}{{$y}}{{end}},{{end}})",
       R"({"l":["a","b","c"]})", "a,c,"},
      {R"({{range $a := .l}}{{range .}}{{if not .}}{{break}}{{end}}{{.}}{{end}}{{len $a}};{{end}})",
       R"({"l":[[1,0,9],[2]]})", "13;21;"},
      {"{{$n := 0}}{{range .l}}{{$n = .}}{{if .}}{{continue}}{{end}}{{break}}{{end}}{{$n}}",
       R"({"l":[1,1,0,1]})", "0"},
      // The body's last text is not written for an iteration that continues or breaks.
      {"{{range .l}}<{{if .}}{{continue}}{{end}}x>{{end}}.", R"({"l":[1,0,1]})", "<<x><."},
      {"{{range .l}}<{{if .}}{{break}}{{end}}x>{{end}}.", R"({"l":[0,1,0]})", "<x><."},
      {"{{range .l}}{{end}}{{range .l}}a{{end}}{{range .e}}b{{else}}c{{end}}d",
       R"({"l":[1,2],"e":[]})", "aacd"},
  });
}

TEST(Program, CallsAndReturns) {
  expect_renders({
      {R"({{define "t"}}<{{.}}>{{end}}{{template "t" .a}}{{template "t" .b}}{{template "t"}})",
       R"({"a":1,"b":"x"})", "<1><x><<no value>>"},
      {R"({{define "r"}}{{if .}}{{len .}}{{template "r" slice . 1}}{{end}}{{end}}{{template "r" .s}})",
       R"({"s":"abc"})", "321"},
      {R"({{define "v"}}{{$}}{{$x := 2}}{{$x}}{{end}}{{$x := 1}}{{template "v" 5}}{{$x}})", "{}",
       "521"},
      {R"({{range .l}}{{template "e" .}}{{end}}{{define "e"}}({{.n}}){{end}})",
       R"({"l":[{"n":1},{"n":2}]})", "(1)(2)"},
      {R"({{template "missing" .}})", "{}",
       R"(template: :1:11: executing "" at <{{template "missing" .}}>: template "missing" not defined)"},
      {R"(a{{block "b" .}}[{{.}}]{{end}}z)", R"(3)", "a[3]z"},
      // The value of a call read from its resolved place: a variable and its keys, a loop's
      // variable, a missing key, one shadowed after the call was laid out, and a key on a
      // value that has none, which the general way reports.
      {R"({{define "t"}}<{{.}}>{{end}}{{$o := .o}}{{template "t" $o.k}}{{template "t" $o.no}})"
       R"({{range $i, $e := .l}}{{template "t" $e}}{{template "t" $i}}{{end}})",
       R"({"o":{"k":"v"},"l":[true]})", "<v><<no value>><true><0>"},
      {R"({{define "t"}}<{{.}}>{{end}}{{$x := 1}}{{with .w}}{{$x := 2}}{{template "t" $x}}{{end}}{{template "t" $x}})",
       R"({"w":1})", "<2><1>"},
      {R"({{define "t"}}{{end}}{{$s := "str"}}{{template "t" $s.k}})", "{}",
       "!can't evaluate field k in type string"},
  });
}

TEST(Program, DirectPrintCallsAndTheirFallbacks) {
  expect_renders({
      {R"({{printf "%s=%d %.2f %q" .k .n .f .s}})", R"({"k":"a","n":3,"f":1.005,"s":"q\""})",
       R"(a=%!d(float64=3) 1.00 "q\"")"},
      {R"({{printf "%v|%v" .missing $}})", R"({"a":1})", "<nil>|map[a:1]"},
      {R"({{print .a 1 2 "s" .b}}{{println .a}})", R"({"a":"x","b":2})", "x1 2s2x\n"},
      {R"({{len .l}}{{len .o}}{{len .s}})", R"({"l":[1,2],"o":{"a":1},"s":"héllo"})", "216"},
      {R"({{len .n}})", R"({"n":3})", "!error calling len: len of type float64"},
      {R"({{len .missing}})", R"({})", "!error calling len: len of untyped nil"},
      {R"({{printf .n}})", R"({"n":3})", "!wrong type for value; expected string; got any"},
      {R"({{printf}})", R"({})", "!wrong number of args for printf: want at least 1 got 0"},
      {R"({{printf "%s" .a.b}})", R"({"a":5})", "!can't evaluate field b in type any"},
      {R"({{printf "%s" $.x}})", R"(null)", "%!s(<nil>)"},
      {R"({{print .}})", R"(null)", "<nil>"},
  });
}

// Formats split at compile time write what the format language writes, for every kind of
// argument; formats outside the split forms and argument counts that do not match take the
// general way.
TEST(Program, PlannedFormats) {
  expect_renders({
      {R"({{printf "%d%% of %s: %v, %v, %q, %x" .n .s .n .s .s .s}})", R"({"n":7,"s":"ab"})",
       R"(%!d(float64=7)% of ab: 7, ab, "ab", 6162)"},
      {R"({{printf "[%.2f|%.0f|%.1f|%.3f|%.2f]" .a .b 2.25 .big .neg}})",
       R"({"a":1024,"b":2.5,"big":1e20,"neg":-0.001})",
       "[1024.00|2|2.2|100000000000000000000.000|-0.00]"},
      {R"({{printf "%.2f %.2f %.2f %d" .s .t .m 3}})", R"({"s":"x","t":true})",
       "%!f(string=x) %!f(bool=true) %!f(<nil>) 3"},
      {R"({{printf "%s %s" .a}}|{{printf "%s" .a .b}}|{{printf "%5.2f" .a}})", R"({"a":"x","b":1})",
       "x %!s(MISSING)|x%!(EXTRA float64=1)|%!f(string=    x)"},
      {R"({{printf "%" .a}}|{{printf "100%%"}}|{{printf "%.2"}})", R"({"a":1})",
       "%!(NOVERB)%!(EXTRA float64=1)|100%|%!(NOVERB)"},
  });
}

// Operands resolved at compile time: variables at their places through branches, loops,
// calls and shadowing, and keys meeting nulls, scalars and missing members.
TEST(Program, ResolvedOperands) {
  expect_renders({
      {R"({{range $k, $v := .m}}{{$k}}={{$v}};{{end}}{{range $e := .l}}{{$e.n}}{{end}})",
       R"({"m":{"b":2,"a":"x"},"l":[{"n":1},{"n":null},{}]})", "a=x;b=2;1<no value><no value>"},
      {R"({{$x := .a}}{{range .l}}{{$x := .}}{{if $x}}{{$x}}{{end}}{{end}}{{$x}}{{$}})",
       R"({"a":"o","l":[0,"i"]})", "iomap[a:o l:[0 i]]"},
      {R"({{define "t"}}{{$}}{{$.k}}{{end}}{{$y := 1}}{{template "t" .o}}{{$y}})",
       R"({"o":{"k":"v"}})", "map[k:v]v1"},
      {R"({{.a.b.c}}|{{.a.x}}|{{.n}}|{{.t}}|{{.l}})",
       R"({"a":{"b":{"c":"deep"}},"n":1.5,"t":true,"l":[1]})", "deep|<no value>|1.5|true|[1]"},
      // Booleans and numbers printed straight from the document, at the edges of the whole
      // numbers that print as plain digits.
      {R"({{.t}} {{.f}} {{.z}} {{.nz}} {{.m}} {{.big}} {{.neg}} {{.half}} {{.e}})",
       R"({"t":true,"f":false,"z":0,"nz":-0.0,"m":999999,"big":1000000,"neg":-999999,)"
       R"("half":-0.5,"e":1e21})",
       "true false 0 -0 999999 1e+06 -999999 -0.5 1e+21"},
      {R"({{.a.b}})", R"({"a":null})", "!nil pointer evaluating any.b"},
      {R"({{.a.b}})", R"({"a":3})", "!can't evaluate field b in type any"},
      {R"({{range .a.b}}{{.}}{{end}}|{{if .a.c}}y{{else}}n{{end}})", R"({"a":{"b":[1,2]}})",
       "12|n"},
      {R"({{range $i, $e := .s}}{{end}})", R"({"s":"str"})", "!range can't iterate over str"},
      {R"({{if .a.b}}{{end}})", R"({"a":null})", "!nil pointer evaluating any.b"},
      // Conditions on a field or variable: every kind of value, missing keys, nulls, and
      // variables holding values of their own.
      {R"({{range $i, $e := .l}}{{if $e.v}}T{{else}}F{{end}}{{if $i}}i{{end}}{{if .v}}.{{end}};{{end}})"
       R"({{$s := ""}}{{if $s}}s{{end}}{{if .none.deeper}}n{{end}}{{if .o}}o{{end}})",
       R"({"l":[{"v":true},{"v":false},{"v":0},{"v":0.5},{"v":""},{"v":"x"},{"v":[]},)"
       R"({"v":[0]},{"v":{}},{"v":{"a":1}},{"v":null},{}],"o":{"k":1}})",
       "T.;Fi;Fi;Ti.;Fi;Ti.;Fi;Ti.;Fi;Ti.;Fi;Fi;o"},
      {R"({{if .a.b}}{{end}})", R"({"a":"s"})", "!can't evaluate field b in type any"},
      // Comparisons with a literal: strings right away, keys of a loop, anything else the
      // general way.
      {R"({{if eq .s "a"}}1{{end}}{{if ne .s "a"}}2{{end}}{{range $k, $v := .m}}{{if eq $k "y"}}{{$v}}{{end}}{{end}})",
       R"({"s":"a","m":{"x":1,"y":2}})", "12"},
      {R"({{if eq .missing "a"}}1{{else}}0{{end}})", R"({})", "0"},
      {R"({{if eq .n "a"}}1{{end}})", R"({"n":1})",
       "!error calling eq: incompatible types for comparison"},
  });
}

// Outputs many times the size of the execution's own buffer, appended to a string that
// already holds text: short texts, long texts and values, and formats written straight to the
// string, all in order, the same both ways.
TEST(Program, LongOutputsKeepTheirOrder) {
  const std::string long_text(700, 'L');
  std::string doc = R"({"l":[)";
  std::string want = "head:";
  for (int i = 0; i < 400; ++i) {
    const bool is_long = i % 7 == 0;
    doc += (i ? "," : "") + ("{\"n\":" + std::to_string(i)) +
           ",\"long\":" + (is_long ? "true" : "false") + ",\"s\":\"" + std::string(i % 10, 'x') +
           "\"}";
    want += std::to_string(i) + "-" + (is_long ? long_text : "s") + "[    " +
            std::to_string(i % 10) + "]";
  }
  doc += "]}";
  auto t = parse("", "{{range .l}}{{.n}}-{{if .long}}" + long_text +
                         "{{else}}s{{end}}{{printf \"[%5d]\" (len .s)}}{{end}}");
  ASSERT_TRUE(t) << t.error().text;
  auto d = json::decode(doc);
  ASSERT_TRUE(d) << d.error().text;
  std::string out = "head:";
  ASSERT_TRUE(execute(*t, d->root(), out));
  EXPECT_EQ(out, want);
  std::string walked = "head:";
  ASSERT_TRUE(execute_by_walking(*t, d->root(), walked));
  EXPECT_EQ(walked, want);
}

// Executions share where each key was found last: documents of other shapes, and objects
// of one list with their keys in different places, still find every key.
TEST(Program, KeyHintsFollowChangingShapes) {
  auto t = parse("", "{{range .l}}{{.id}}:{{.name}};{{end}}{{.z}}");
  ASSERT_TRUE(t);
  const char* docs[] = {
      R"({"l":[{"a":1,"b":2,"c":3,"id":1,"name":"x"},{"id":2,"name":"y","zz":0,"zzz":1}],"z":"!"})",
      R"({"l":[{"id":3,"name":"w","p":1,"q":2},{"name":"v","p":1,"q":2,"r":3}],"z":"?"})",
      R"({"l":[{"id":1,"name":"x","a":1,"b":2,"c":3}],"a":1,"b":2,"c":3,"y":4,"z":"."})",
  };
  const char* want[] = {"1:x;2:y;!", "3:w;<no value>:v;?", "1:x;."};
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i) {
      auto d = json::decode(docs[i]);
      ASSERT_TRUE(d);
      std::string out;
      ASSERT_TRUE(execute(*t, d->root(), out));
      EXPECT_EQ(out, want[i]) << "document " << i << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace jr::tmpl::testing
