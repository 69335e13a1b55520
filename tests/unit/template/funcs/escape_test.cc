// html, js and urlquery: the escape tables, the joining of arguments with "<no value>", and
// no copy when nothing needs escaping.
#include "support.h"

namespace jr::tmpl::testing {
namespace {

// Runs the three escaping functions over tables of operands and exact output bytes, then checks
// how several arguments become one text. Arguments are joined first and the joined text is
// escaped, so separators and the text put in for null are escaped as well. The last test compares
// data pointers instead of text, to catch a needless copy.
TEST(Escape, Html) {
  // The wanted text of the NUL row is split in two literals because a hex escape takes every hex
  // digit after it, and b is one.
  expect_calls({
      {FuncId::html, {S("a<&'")}, "a&lt;&amp;&#39;"},
      {FuncId::html, {S("\">x")}, "&#34;&gt;x"},
      {FuncId::html,
       {S(std::string_view("a\0b", 3))},
       "a\xef\xbf\xbd"
       "b"},
      {FuncId::html, {S("\xc3\xa9\xff/=")}, "\xc3\xa9\xff/="},
  });
}

TEST(Escape, Js) {
  expect_calls({
      {FuncId::js, {S("'\n")}, "\\'\\u000A"},
      {FuncId::js, {S("\\\"")}, "\\\\\\\""},
      {FuncId::js, {S("<>&=")}, "\\u003C\\u003E\\u0026\\u003D"},
      {FuncId::js, {S("\x01\x1f\x7f ~")}, "\\u0001\\u001F\x7f ~"},
      {FuncId::js, {S("\xc3\xa9\xf0\x9f\x98\x80")}, "\xc3\xa9\xf0\x9f\x98\x80"},
      {FuncId::js, {S("\xc2\xa0\xe2\x80\xa8\xe2\x80\xa9")}, "\\u00A0\\u2028\\u2029"},
      {FuncId::js, {S("\xe2\x80\x8b\xef\xbb\xbf\xc2\xad")}, "\\u200B\\uFEFF\\u00AD"},
      {FuncId::js, {S("\xf3\xa0\x80\x81")}, "\\uE0001"},
      {FuncId::js, {S("a\xff\xe2\x82z")}, "a\xff\xe2\x82z"},  // invalid bytes pass
  });
}

TEST(Escape, UrlQuery) {
  expect_calls({
      {FuncId::urlquery, {S(" /")}, "+%2F"},
      {FuncId::urlquery, {S("\xc3\xa9")}, "%C3%A9"},
      {FuncId::urlquery, {S("aZ09-_.~")}, "aZ09-_.~"},
      {FuncId::urlquery, {S("a+b&c=d?#%\n")}, "a%2Bb%26c%3Dd%3F%23%25%0A"},
  });
}

// A space goes only between two neighbours that are both not strings: 1 and 2 give "1 2", but "a",
// 1, "b" give "a1b". In the urlquery row with an object and 1.5 that space then turns into a plus.
TEST(Escape, JoinsArgumentsWithNoValueForNil) {
  const Doc& d = doc();
  expect_calls({
      {FuncId::html, {Absent()}, "&lt;no value&gt;"},
      {FuncId::html, {d["null"]}, "&lt;no value&gt;"},
      {FuncId::html, {Absent(), I(1)}, "&lt;no value&gt;1"},  // the replacement is a string
      {FuncId::html, {I(1), I(2)}, "1 2"},
      {FuncId::html, {S("a"), I(1), S("b")}, "a1b"},
      {FuncId::html, {}, ""},
      {FuncId::urlquery, {}, ""},
      {FuncId::js, {d["list"]}, "[1 2]"},
      {FuncId::urlquery, {d["obj"], F(1.5)}, "map%5Ba%3A1%5D+1.5"},
      {FuncId::js, {S("'"), S("'")}, "\\'\\'"},
      {FuncId::html, {d["n"]}, "3"},
  });
}

TEST(Escape, ReturnsItsInputWhenNothingNeedsEscaping) {
  const std::string text = "plain \xc3\xa9 text";
  for (FuncId id : {FuncId::html, FuncId::js}) {
    Scratch scratch;
    const Operand args[] = {S(text)};
    Result<Operand> r = call_function(id, args, scratch);
    ASSERT_TRUE(r.ok());
    // Equal pointers show that the result views the caller's bytes; equal text alone would also
    // accept a copy.
    EXPECT_EQ(r->s.data(), text.data());
    EXPECT_EQ(r->s, text);
  }
  // urlquery needs its own input, since the spaces and the accented letter above would be escaped.
  const Doc& d = doc();
  Scratch scratch;
  const Operand args[] = {d["s"]};
  Result<Operand> r = call_function(FuncId::urlquery, args, scratch);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->s.data(), d["s"].doc.string().data());
}

}  // namespace
}  // namespace jr::tmpl::testing
