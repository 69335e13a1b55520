// The verb table by kind: booleans, T and p, null, lists and objects element by element and
// the source-literal form.
#include "support.h"

namespace jr::tmpl::testing {
namespace {

// Checks how each kind of value answers each verb, mostly through tables of a format, its
// arguments and the exact text wanted. Values come from the shared document or from literals, so
// both sources of a boolean or string are seen to print alike. The later tests call the formatter
// directly where a table will not do: for nesting thousands deep, for the full cross of verbs and
// kinds, and for addresses that change from run to run.
TEST(FmtArg, BooleansAndTypeNames) {
  const Doc& d = doc();
  expect_formats({
      {"%t %v %t", {B(true), B(false), d["t"]}, "true false true"},
      {"%5t|%-6v|%05t|%.1t", {B(true), B(false), B(true), B(true)}, " true|false |0true|true"},
      {"%d", {B(true)}, "%!d(bool=true)"},
      {"%T %T %T %T %T",
       {d["n"], I(1), U8(1), F(1), C(1, 1)},
       "float64 int uint8 float64 complex128"},
      {"%T %T %T %T", {S("x"), d["s"], B(true), d["t"]}, "string string bool bool"},
      {"%T %T %T", {d["list"], d["obj"], d["null"]}, "[]any map[string]any <nil>"},
      {"%T", {Absent()}, "<nil>"},
      {"%10T|%-5T|%.2T|%05T", {I(1), I(1), I(1), I(1)}, "       int|int  |in|00int"},
  });
}

// Width pads the null text but precision does not cut it: %.2v still prints all five characters,
// whereas %.2T above shortens int to in. A bad verb on null prints no type name and no equals
// sign.
TEST(FmtArg, Null) {
  const Doc& d = doc();
  expect_formats({
      {"%v %v", {d["null"], Absent()}, "<nil> <nil>"},
      {"%7v|%-7v|%.2v", {d["null"], Absent(), Absent()}, "  <nil>|<nil>  |<nil>"},
      {"%#v", {d["null"]}, "<nil>"},
      {"%d %s %p", {d["null"], Absent(), Absent()}, "%!d(<nil>) %!s(<nil>) %!p(<nil>)"},
  });
}

// Verb, width and precision go to the elements, not to the whole: %5v of [1 2] pads each number to
// five columns inside the brackets. Object keys get the verb too, so %d reports the key a as a bad
// string argument.
TEST(FmtArg, ListsAndObjectsElementByElement) {
  const Doc& d = doc();
  expect_formats({
      {"%v %s", {d["list"], d["strs"]}, "[1 2] [a b]"},
      {"%d", {d["list"]}, "[%!d(float64=1) %!d(float64=2)]"},
      {"%q %x", {d["strs"], d["strs"]}, "[\"a\" \"b\"] [61 62]"},
      {"%5v", {d["list"]}, "[    1     2]"},
      {"%.1f", {d["list"]}, "[1.0 2.0]"},
      {"%v", {d["mixed"]}, "[1 x <nil> true]"},
      {"%5v", {d["mixed"]}, "[    1     x <nil>  true]"},  // a null element is not padded
      {"%d", {d["mixed"]}, "[%!d(float64=1) %!d(string=x) <nil> %!d(bool=true)]"},
      {"%v %v %v", {d["nested"], d["elist"], d["eobj"]}, "[[1] map[b:y]] [] map[]"},
      {"%s", {d["obj"]}, "map[a:%!s(float64=1)]"},
      {"%q", {d["obj"]}, "map[\"a\":%!q(float64=1)]"},
      {"%d", {d["obj"]}, "map[%!d(string=a):%!d(float64=1)]"},
      {"%v", {d["obj2"]}, "map[a:map[x:<nil>] b:[1 2]]"},
  });
}

TEST(FmtArg, WholeDocumentPrintsAsItsPrintedForm) {
  const Doc& d = doc();
  std::string printed;
  json::print(printed, d.root().doc);
  EXPECT_EQ(fmt("%v", {d.root()}), printed);
  EXPECT_EQ(fmt("%s", {d["obj2"]}), "map[a:map[x:<nil>] b:[%!s(float64=1) %!s(float64=2)]]");
}

// Null is any(nil) inside a list or object but <nil> on its own, as the Null test has it.
TEST(FmtArg, SourceLiteralForm) {
  const Doc& d = doc();
  expect_formats({
      {"%#v", {d["mixed"]}, "[]any{1, \"x\", any(nil), true}"},
      {"%#v",
       {d["obj2"]},
       "map[string]any{\"a\":map[string]any{\"x\":any(nil)}, \"b\":[]any{1, 2}}"},
      {"%#v %#v", {d["elist"], d["eobj"]}, "[]any{} map[string]any{}"},
      {"%#v %#v %#v", {S("a\n"), B(true), F(1e6)}, "\"a\\n\" true 1e+06"},
      {"%#v %#v", {I(98), U8(98)}, "98 0x62"},
      {"%#4v", {d["list"]}, "[]any{   1,    2}"},
  });
}

// A formatter that called itself once per level could run out of stack on these 10000 levels.
TEST(FmtArg, DeeplyNestedDocumentsFormatWithoutRecursion) {
  std::string json;
  // Even levels open a list and odd ones an object; the closing loop counts down from 9999 so that
  // every bracket meets its own partner.
  for (int k = 0; k < 10000; ++k) json += k % 2 ? "{\"k\":" : "[";
  json += "1";
  for (int k = 9999; k >= 0; --k) json += k % 2 ? "}" : "]";
  const Doc deep(json);
  std::string printed;
  json::print(printed, deep.root().doc);
  EXPECT_EQ(fmt("%v", {deep.root()}), printed);
  const std::string quoted = fmt("%q", {deep.root()});
  // Nine characters cover the first list, the first object and its quoted key.
  EXPECT_EQ(quoted.substr(0, 9), "[map[\"k\":");
  EXPECT_NE(fmt("%#v", {deep.root()}).find("[]any{map[string]any{\"k\":[]any{"), std::string::npos);
}

// Every verb against every kind: the bad-verb notation appears exactly where the verb table
// has no row for the kind.
TEST(FmtArg, VerbTableByKind) {
  const Doc& d = doc();
  struct Kind {
    const char* name;
    Operand value;
    // A verb missing here must print the bad-verb notation, so a new row in the verb table needs
    // its letter added.
    std::string valid;  // verbs with a row for this kind, T included
  };
  const Kind kinds[] = {
      {"bool", B(true), "Ttv"},
      {"int", I(65), "TvdboOxXcqU"},
      {"uint8", U8(65), "TvdboOxXcqU"},
      {"float64", d["pi"], "TvbeEfFgGxX"},
      {"complex128", C(1, 2), "TvbeEfFgGxX"},
      {"string", d["s"], "TvsqxX"},
  };
  std::string verbs;
  for (char c = '!'; c <= '~'; ++c) {
    // Leaves out what a format reads as flags, width, precision, argument index or star, and the
    // percent sign, which would make a literal %.
    if (std::string_view("%+-# 0123456789[.*").find(c) == std::string_view::npos) verbs += c;
  }
  for (const Kind& k : kinds) {
    for (char v : verbs) {
      const std::string out = fmt(std::string("%") + v, {k.value});
      const std::string bad = std::string("%!") + v + "(" + k.name + "=";
      // Only the start is compared, for example "%!d(bool=", so the value's own text need not be
      // predicted. An output shorter than that simply differs.
      const bool is_bad = out.compare(0, bad.size(), bad) == 0;
      // Checks both directions: a valid verb reported as bad fails, and so does a bad verb that
      // prints normally.
      EXPECT_EQ(is_bad, k.valid.find(v) == std::string::npos) << k.name << " %" << v << " " << out;
    }
  }
  for (char v : verbs) {
    const std::string out = fmt(std::string("%") + v, {d["null"]});
    const bool valid = v == 'v' || v == 'T';
    EXPECT_EQ(out, valid ? "<nil>" : std::string("%!") + v + "(<nil>)") << v;
    // These two describe the list or object as a whole, by type name or address, so the bracket
    // checks below do not apply.
    if (v == 'T' || v == 'p') continue;
    // Lists and objects take every other verb element by element.
    const std::string list = fmt(std::string("%") + v, {d["list"]});
    // Holds for bad verbs as well, since the notation then appears inside the brackets, once per
    // element.
    EXPECT_EQ(list.front(), '[') << v;
    EXPECT_EQ(fmt(std::string("%") + v, {d["obj"]}).substr(0, 4), "map[") << v;
  }
}

TEST(FmtArg, PointersOfListsAndObjects) {
  const Doc& d = doc();
  for (const char* key : {"list", "obj"}) {
    const std::string p = fmt("%p", {d[key]});
    // The address itself is unpredictable, so only its form is checked: 0x and at least one
    // lowercase hex digit.
    ASSERT_GE(p.size(), 3u) << p;
    EXPECT_EQ(p.substr(0, 2), "0x");
    EXPECT_EQ(p.find_first_not_of("0123456789abcdef", 2), std::string::npos) << p;
    EXPECT_EQ(fmt("%p", {d[key]}), p);  // the same storage, the same text
  }
  // Two different lists have different storage, so a constant text would fail here.
  EXPECT_NE(fmt("%p", {d["list"]}), fmt("%p", {d["strs"]}));
  EXPECT_EQ(fmt("%p", {d["n"]}), "%!p(float64=3)");
}

}  // namespace
}  // namespace jr::tmpl::testing
