/*
 * Checks the template lexer by writing its token stream as one line of text and comparing that
 * with the expected line. A helper pulls tokens from a lexer until eof or the first error, and the
 * case tables run through it for ordinary actions, for trim markers and comments, and for errors.
 * Token positions and line numbers do not appear in that text, so a last test drives the lexer
 * directly to check them.
 */
#include "template/parse/lex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jr::tmpl::detail {
namespace {

// Gives the short word that expected texts use for a token type. Types not listed share "keyword",
// so a test tells them apart only by the token's value, as in "keyword:if".
const char* name_of(Tok t) {
  switch (t) {
    case Tok::error:
      return "error";
    case Tok::eof:
      return "eof";
    case Tok::text:
      return "text";
    case Tok::left_delim:
      return "{{";
    case Tok::right_delim:
      return "}}";
    case Tok::space:
      return "space";
    case Tok::boolean:
      return "bool";
    case Tok::char_const:
      return "char";
    case Tok::complex:
      return "complex";
    case Tok::number:
      return "number";
    case Tok::string:
      return "string";
    case Tok::raw_string:
      return "raw";
    case Tok::field:
      return "field";
    case Tok::identifier:
      return "ident";
    case Tok::variable:
      return "var";
    case Tok::declare:
      return ":=";
    case Tok::assign:
      return "=";
    case Tok::pipe:
      return "|";
    case Tok::left_paren:
      return "(";
    case Tok::right_paren:
      return ")";
    case Tok::punct:
      return "punct";
    default:
      return "keyword";
  }
}

// The tokens of text as "type:val" words, ending at eof or at the first error.
std::string tokens(std::string_view text) {
  Lexer lex(text);
  std::string out;
  for (;;) {
    Token t = lex.next();
    if (!out.empty()) out += ' ';
    out += name_of(t.type);
    // The end returns before the colon is added, so it shows as a bare "eof"; an expected text
    // ending that way also proves that no error came first.
    if (t.type == Tok::eof) return out;
    out += ':';
    out += t.val;
    // An error's value is its message, so it is added before returning. Nothing is read past an
    // error.
    if (t.type == Tok::error) return out;
  }
}

// The member tokens is the expected line; tokens(c.text) in the loops still calls the function
// above.
struct Case {
  const char* text;
  const char* tokens;
};

// Each word is the type, a colon and the value, which makes operators look doubled: ":=" gives
// ":=::=" and "|" gives "|:|". A chain such as .a.b comes out as one field token per key, and a
// run of spaces and line feeds as a single space token holding that exact text.
TEST(Lex, TokensOfActions) {
  const Case cases[] = {
      {"", "eof"},
      {"plain }} text", "text:plain }} text eof"},
      {"{{.a.b $x $ . \"s\" `r` 'c'}}",
       "{{:{{ field:.a field:.b space:  var:$x space:  var:$ space:  keyword:. space:  "
       "string:\"s\" space:  raw:`r` space:  char:'c' }}:}} eof"},
      {"{{1.5 1+2i -3 .5 0x1p-2i}}",
       "{{:{{ number:1.5 space:  complex:1+2i space:  number:-3 space:  number:.5 space:  "
       "number:0x1p-2i }}:}} eof"},
      {"{{$x:=1}}", "{{:{{ var:$x :=::= number:1 }}:}} eof"},
      {"{{$x = (len .a) | not}}",
       "{{:{{ var:$x space:  =:= space:  (:( ident:len space:  field:.a ):) space:  |:| "
       "space:  ident:not }}:}} eof"},
      {"{{true false nil if range break continue define else end template with block}}",
       "{{:{{ bool:true space:  bool:false space:  keyword:nil space:  keyword:if space:  "
       "keyword:range space:  keyword:break space:  keyword:continue space:  keyword:define "
       "space:  keyword:else space:  keyword:end space:  keyword:template space:  "
       "keyword:with space:  keyword:block }}:}} eof"},
      // Keywords are lower case only; Unicode letters and digits make identifiers.
      {"{{If héllo _x٣}}", "{{:{{ ident:If space:  ident:héllo space:  ident:_x٣ }}:}} eof"},
      {"{{, ; # ~}}", "{{:{{ punct:, space:  punct:; space:  punct:# space:  punct:~ }}:}} eof"},
      // Line feeds are spaces inside an action; a string may hold "}}".
      {"{{\n.a\r\n|\tlen\n}}",
       "{{:{{ space:\n field:.a space:\r\n |:| space:\t ident:len "
       "space:\n }}:}} eof"},
      {"{{\"}}\"}}", "{{:{{ string:\"}}\" }}:}} eof"},
      {"{{`a\nb`}}", "{{:{{ raw:`a\nb` }}:}} eof"},
      // Terminators after identifiers, fields and variables.
      {"{{$x.a(.b)}}", "{{:{{ var:$x field:.a (:( field:.b ):) }}:}} eof"},
      {"{{.a,$b:=.c|d}}", "{{:{{ field:.a punct:, var:$b :=::= field:.c |:| ident:d }}:}} eof"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.tokens) << c.text;
}

// A dash is a trim marker only with a space beside it: "{{-3}}" holds the number -3 and keeps the
// text before it whole, while "{{- 3}}" trims that text and holds 3. A comment gives no tokens,
// not even its delimiters, yet its markers still trim the text around it.
TEST(Lex, TrimMarkersAndComments) {
  const Case cases[] = {
      {"a \t\r\n{{- 1 -}} \n b", "text:a {{:{{ number:1 }}:}} text:b eof"},
      {"a {{-3}}", "text:a  {{:{{ number:-3 }}:}} eof"},
      {"a {{- 3}}", "text:a {{:{{ number:3 }}:}} eof"},
      {"x\n\n{{- .a}}", "text:x {{:{{ field:.a }}:}} eof"},
      // Trimming leaves no text, so no text token at all.
      {"{{1 -}}  \n  {{- 2}}", "{{:{{ number:1 }}:}} {{:{{ number:2 }}:}} eof"},
      // One space before "-}}" belongs to the marker; more make a space token.
      {"{{.a  -}}  x", "{{:{{ field:.a space:  }}:}} text:x eof"},
      {"{{/* note */}}", "eof"},
      {"a {{- /* a\n}} {{ */ -}} b", "text:a text:b eof"},
      {"a {{- /* a */}} b", "text:a text: b eof"},
      {"a\n{{/**/ -}}\nb", "text:a\n text:b eof"},
      {"{{/*a*/}}{{/*b*/}}c", "text:c eof"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.tokens) << c.text;
}

// The tokens before the error are part of the expected line, so each case also fixes where lexing
// stops. In "{{$x=1}}" no var token appears: the character after a variable, field or identifier
// is checked before the token is handed out. A byte that is not valid UTF-8 is reported as U+FFFD.
TEST(Lex, Errors) {
  const Case cases[] = {
      {"{{.a", "{{:{{ field:.a error:unclosed action"},
      {"{{", "{{:{{ error:unclosed action"},
      {"{{/* a", "error:unclosed comment"},
      {"{{/* a */ }}", "error:comment ends before closing delimiter"},
      {"{{/* a */-}}", "error:comment ends before closing delimiter"},
      {"{{(.a}}", "{{:{{ (:( field:.a error:unclosed left paren"},
      {"{{.a)}}", "{{:{{ field:.a error:unexpected right paren"},
      {"{{\x01}}", "{{:{{ error:unrecognized character in action: U+0001"},
      {"{{\xff}}", "{{:{{ error:unrecognized character in action: U+FFFD '\xEF\xBF\xBD'"},
      {"{{€}}", "{{:{{ error:unrecognized character in action: U+20AC '€'"},
      {"{{$x=1}}", "{{:{{ error:bad character U+003D '='"},
      {"{{.content-type}}", "{{:{{ error:bad character U+002D '-'"},
      {"{{len=}}", "{{:{{ error:bad character U+003D '='"},
      {"{{.a-}}", "{{:{{ error:bad character U+002D '-'"},
      {"{{:a}}", "{{:{{ error:expected :="},
      {"{{3-}}", "{{:{{ error:bad number syntax: \"3-\""},
      {"{{1a}}", "{{:{{ error:bad number syntax: \"1a\""},
      {"{{0b2}}", "{{:{{ error:bad number syntax: \"0b2\""},
      {"{{1+2}}", "{{:{{ error:bad number syntax: \"1+2\""},
      {"{{1+2x}}", "{{:{{ error:bad number syntax: \"1+2x\""},
      {"{{1é}}", "{{:{{ error:bad number syntax: \"1é\""},
      {"{{\"abc}}", "{{:{{ error:unterminated quoted string"},
      {"{{\"a\nb\"}}", "{{:{{ error:unterminated quoted string"},
      {"{{\"a\\", "{{:{{ error:unterminated quoted string"},
      {"{{`abc}}", "{{:{{ error:unterminated raw quoted string"},
      {"{{'a}}", "{{:{{ error:unterminated character constant"},
      {"{{'\n'}}", "{{:{{ error:unterminated character constant"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.tokens) << c.text;
}

TEST(Lex, LinesAndPositions) {
  // Offsets count from 0: the text "a" and its line feed take 0 and 1, "{{" starts at 2, the space
  // at 4, ".b" at 5, the two line feeds at 7 and 'c' at 9.
  Lexer lex("a\n{{ .b\n\n'c'}}\nd");
  std::vector<std::pair<Pos, int>> got;
  for (Token t = lex.next(); t.type != Tok::eof; t = lex.next()) got.emplace_back(t.pos, t.line);
  Token eof = lex.next();
  std::vector<std::pair<Pos, int>> want = {{0, 1}, {2, 2}, {4, 2},  {5, 2},
                                           {7, 2}, {9, 4}, {12, 4}, {14, 4}};
  EXPECT_EQ(got, want);
  // The loop has already consumed one eof, so this also checks that asking again still gives a
  // token with the last line.
  EXPECT_EQ(eof.line, 5);
}

}  // namespace
}  // namespace jr::tmpl::detail
