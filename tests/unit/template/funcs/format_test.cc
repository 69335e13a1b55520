// Scanning formats: flags, argument indexes, "*" widths and precisions, the number bounds and
// the notations for misuse.
#include "support.h"

namespace jr::tmpl::testing {
namespace {

TEST(Format, ScansDirectivesAndArguments) {
  const Doc& d = doc();
  expect_formats({
      {"plain text", {}, "plain text"},
      {"", {}, ""},
      {"100%%", {}, "100%"},
      {"%5%", {}, "%"},
      {"%d", {d["n"]}, "%!d(float64=3)"},
      {"%v", {d["n"]}, "3"},
      {"%.0f", {d["n"]}, "3"},
      {"%5.2f", {d["pi"]}, " 3.14"},
      {"%d %d", {I(1)}, "1 %!d(MISSING)"},
      {"%v", {}, "%!v(MISSING)"},
      {"%d", {I(1), I(2)}, "1%!(EXTRA int=2)"},
      {"x",
       {I(1), S("a"), d["null"], Absent(), d["list"], d["t"]},
       "x%!(EXTRA int=1, string=a, <nil>, <nil>, []any=[1 2], bool=true)"},
      {"abc%", {}, "abc%!(NOVERB)"},
      {"%", {}, "%!(NOVERB)"},
      {"%-+", {I(1)}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"a\xff"
       "b%d\xfe",
       {I(1)},
       "a\xff"
       "b1\xfe"},
      {"%!", {I(1)}, "%!!(int=1)"},
      {"%\xc3\xa9", {I(1)}, "%!\xc3\xa9(int=1)"},
      {"%\xff", {I(1)}, "%!\xef\xbf\xbd(int=1)"},
      {"%5.", {I(1)}, "%!.(int=    1)"},
  });
}

TEST(Format, FlagsCombine) {
  expect_formats({
      {"%05d", {I(-42)}, "-0042"},
      {"%-05d", {I(42)}, "42   "},
      {"%0-5d", {I(42)}, "42   "},
      {"%+ d", {I(5)}, "+5"},
      {"% d", {I(5)}, " 5"},
      {"%#+x", {I(255)}, "+0xff"},
  });
}

TEST(Format, ArgumentIndexes) {
  expect_formats({
      {"%[2]d %[1]d", {I(1), I(2)}, "2 1"},
      {"%[2]d", {I(1), I(2), I(3)}, "2"},  // reordered: no EXTRA
      {"%[1]d%d", {I(1), I(2)}, "12"},
      {"%[3]d", {I(1), I(2)}, "%!d(BADINDEX)"},
      {"%[0]d", {I(1)}, "%!d(BADINDEX)"},
      {"%[x]d", {I(1)}, "%!d(BADINDEX)"},
      {"%[1x]d", {I(1)}, "%!d(BADINDEX)"},
      {"%[]d", {I(1)}, "%!d(BADINDEX)"},
      {"%[1]5d", {I(1)}, "%!d(BADINDEX)"},
      {"%[1].2f", {F(1)}, "%!f(BADINDEX)"},
      {"%.[1]2f", {F(1)}, "1.00"},
      {"%[2]*[1]d", {I(12), I(5)}, "   12"},
      {"%[2]*.[1]*[3]f", {I(2), I(6), F(3.14159)}, "  3.14"},
      {"%3.[2]d", {I(1), I(2)}, "  2"},
      {"%[1", {I(1)}, "%!(NOVERB)"},
      {"%[1]", {I(1)}, "%!(NOVERB)"},
      {"%[9][1]d", {I(1)}, "%![(BADINDEX)1]d"},  // a read index is not followed by another
      {"%[x][1]d", {I(1)}, "%!d(BADINDEX)"},
      {"%[99999999]d", {I(1)}, "%!d(BADINDEX)"},
      {"%[2]d %d", {I(1), I(2)}, "2 %!d(MISSING)"},
  });
}

TEST(Format, StarWidthAndPrecision) {
  const Doc& d = doc();
  expect_formats({
      {"%*d", {I(5), I(42)}, "   42"},
      {"%-*d", {I(5), I(42)}, "42   "},
      {"%*d", {I(-5), I(42)}, "42   "},
      {"%0*d", {I(-5), I(42)}, "42   "},
      {"%*d", {U8(4), I(42)}, "  42"},
      {"%*d", {F(5.0), I(42)}, "%!(BADWIDTH)42"},
      {"%*d", {d["five"], I(42)}, "%!(BADWIDTH)42"},
      {"%*d", {S("5"), I(42)}, "%!(BADWIDTH)42"},
      {"%*d", {I(1000001), I(42)}, "%!(BADWIDTH)42"},
      {"%*d", {I(-1000001), I(42)}, "%!(BADWIDTH)42"},
      {"%*d", {}, "%!(BADWIDTH)%!d(MISSING)"},
      {"%.*f", {I(-1), F(2.5)}, "%!(BADPREC)2.500000"},
      {"%.*f", {I(2), F(2.5)}, "2.50"},
      {"%.*d", {U8(3), I(7)}, "007"},
      {"%.*f", {I(1000001), F(1)}, "%!(BADPREC)1.000000"},
      {"%.*s", {S("x"), S("abc")}, "%!(BADPREC)abc"},
      {"%.f", {F(2.5)}, "2"},
      {"%.d", {I(0)}, ""},
  });
}

TEST(Format, NumberBoundsKeepPaddingFinite) {
  // Seven digits are always read whole; a value beyond 1,000,000 before another digit is
  // rejected and the scan ends the format.
  EXPECT_EQ(fmt("%1000000d", {I(1)}).size(), 1000000u);
  EXPECT_EQ(fmt("%1000001d", {I(1)}).size(), 1000001u);
  EXPECT_EQ(fmt("%10000000d", {I(1)}).size(), 10000000u);
  EXPECT_EQ(fmt("%100000000d|", {I(1)}), "%!(NOVERB)%!(EXTRA int=1)");
  EXPECT_EQ(fmt("%.100000000f", {F(1)}), "%!(NOVERB)%!(EXTRA float64=1)");
  EXPECT_EQ(fmt("%99999999999999999999d", {I(1)}), "%!(NOVERB)%!(EXTRA int=1)");
  EXPECT_EQ(fmt("%*d", {I(1000000), I(1)}).size(), 1000000u);
  const std::string big = fmt("%.1000000f", {F(1)});
  EXPECT_EQ(big.size(), 1000002u);
  EXPECT_EQ(big.substr(0, 4), "1.00");
}

// Formats can come from request data; however many "[" a format holds, the scan for the
// matching "]" reads it once (this would take hours if every "[" searched to the end).
TEST(Format, ManyOpenBracketsScanInLinearTime) {
  std::string f;
  for (int k = 0; k < 500000; ++k) f += "%[";
  // Each "%[%" is a directive whose "[" is skipped alone and whose verb is "%".
  const std::string out = fmt(f, {I(1)});
  EXPECT_EQ(out.size(), 500000u);
  EXPECT_EQ(out.substr(out.size() - 4), "%[%[");
  std::string g;
  for (int k = 0; k < 200000; ++k) g += "%[x]v";
  const std::string bad = fmt(g, {I(1)});
  EXPECT_EQ(bad.size(), 200000u * 13);
  EXPECT_EQ(bad.substr(0, 26), "%!v(BADINDEX)%!v(BADINDEX)");
}

TEST(Format, PaddingCountsCharacters) {
  expect_formats({
      {"%6s|", {S("h\xc3\xa9llo")}, " h\xc3\xa9llo|"},
      {"%-6s|", {S("h\xc3\xa9llo")}, "h\xc3\xa9llo |"},
      {"%3s", {S("\xff")}, "  \xff"},
      {"%3s", {S("\xe2\x82")}, " \xe2\x82"},  // a cut sequence is one character per byte
      {"%4c|", {I(0x1F600)}, "   \xf0\x9f\x98\x80|"},
  });
}

}  // namespace
}  // namespace jr::tmpl::testing
