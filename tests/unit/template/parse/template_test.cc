/*
 * Checks parsed templates as a whole: line and column lookup, names, byte-exact text, canonical
 * text of single elements, reading from several threads, and very deep nesting. The nesting tests
 * build their input with `repeat` and `kDeep`, so that any step that recursed once per level would
 * exhaust the stack. They cover printing and destroying the tree as well as parsing it, because
 * the results are turned back into text and then go out of scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "template/parse/parse.h"
#include "test_util.h"

namespace jr::tmpl {
namespace {

using testing::text_of_body;

// Keep it even, since the structure test opens `kDeep / 2` pairs and closes them with `kDeep`
// ends, and above 8, since the block test looks up template `7` and expects a call to `8` in it.
constexpr int kDeep = 100000;  // nesting depth that recursion could not survive

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Template, LinesAndColumns) {
  Result<Template> t = parse("", "ab\n{{.x}}\n\ncd");
  ASSERT_TRUE(t.ok());
  struct Want {
    Pos pos;
    int line, column;
  };
  for (Want w : {Want{0, 1, 0}, Want{1, 1, 1}, Want{2, 1, 2}, Want{3, 2, 0}, Want{5, 2, 2},
                 Want{10, 3, 0}, Want{11, 4, 0}, Want{12, 4, 1}}) {
    EXPECT_EQ(t->line(w.pos), w.line) << w.pos;
    EXPECT_EQ(t->column(w.pos), w.column) << w.pos;
  }
}

TEST(Template, NamesAndLookup) {
  Result<Template> t = parse("", "main{{define \"a\"}}A{{end}}");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->name(), "");
  EXPECT_EQ(&t->main(), t->lookup(""));
  EXPECT_EQ(text_of_body(t->main().body), "main");
  ASSERT_NE(t->lookup("a"), nullptr);
  EXPECT_EQ(text_of_body(t->lookup("a")->body), "A");
  EXPECT_EQ(t->lookup("b"), nullptr);

  // Errors carry the template's name; the main template is the one of that name.
  Result<Template> named = parse("x", "{{define \"x\"}}X{{end}}  ");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(text_of_body(named->main().body), "X");
  EXPECT_EQ(named->lookup(""), nullptr);
  Result<Template> bad = parse("x", "\n{{foo}}");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "template: x:2: function \"foo\" not defined");

  // With nothing parsed, `main()` still gives an empty template to read, but no name is
  // registered, not even the empty one.
  Template none;
  EXPECT_TRUE(none.main().body.empty());
  EXPECT_EQ(none.lookup(""), nullptr);
}

TEST(Template, TextIsKeptByteForByte) {
  // Holds invalid UTF-8, a carriage return, a control byte, and a `}}` and a single `{` outside
  // any action. All of it must stay one text node, with nothing replaced or normalized.
  std::string text = "a\xff\xfe\r\n}} {\x01 \xed\xa0\x80";
  Result<Template> t = parse("", text);
  ASSERT_TRUE(t.ok());
  ASSERT_EQ(t->main().body.size(), 1u);
  EXPECT_EQ(t->main().body[0].text, text);

  Result<Template> big = parse("", std::string(8 << 20, 'x') + "{{.a}}");
  ASSERT_TRUE(big.ok());
  // The action opens right after the 8 MiB of text, and `.a` follows its two-byte delimiter.
  EXPECT_EQ(big->main().body[1].pos, Pos{8 << 20} + 2);
}

TEST(Template, DeepNestingParsesWithoutRecursion) {
  // Parentheses: each level a pipeline inside a term.
  std::string parens = "{{" + std::string(kDeep, '(') + "1" + std::string(kDeep, ')') + ".a}}";
  Result<Template> p = parse("", parens);
  ASSERT_TRUE(p.ok()) << p.error().text;
  EXPECT_EQ(text_of_body(p->main().body), parens);

  // Structures, and a long chain of else if.
  std::string ifs =
      repeat("{{if .}}{{range .}}", kDeep / 2) + "{{break}}" + repeat("{{end}}", kDeep);
  Result<Template> s = parse("", ifs);
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(text_of_body(s->main().body), ifs);
  std::string chain = "{{if 1}}" + repeat("a{{else if 2}}", kDeep) + "b{{end}}";
  // Only success is checked: the canonical form nests an `if` per `else if`, so it would not equal
  // the input. The single `{{end}}` has to close all the levels.
  Result<Template> c = parse("", chain);
  ASSERT_TRUE(c.ok()) << c.error().text;

  // Deep blocks, each a template of its own.
  std::string blocks;
  for (int i = 0; i < kDeep; ++i) blocks += "{{block \"" + std::to_string(i) + "\" .}}";
  blocks += repeat("{{end}}", kDeep);
  Result<Template> b = parse("", blocks);
  ASSERT_TRUE(b.ok()) << b.error().text;
  // Each block leaves a call in the body of the one around it, so template `7` consists of just
  // the call to `8`.
  EXPECT_EQ(text_of_body(b->lookup("7")->body), "{{template \"8\" .}}");
}

TEST(Template, DeepNestingErrors) {
  struct Deep {
    std::string text;
    const char* want;
  };
  // The faults appear at full depth, so the parser must also give up cleanly with all levels open.
  // In the range and block case the innermost block hides the ranges around it from `{{break}}`,
  // and that error comes before the missing ends are noticed.
  const Deep deep[] = {
      {"{{" + std::string(kDeep, '('), "template: :1: unclosed action"},
      {"{{" + std::string(kDeep, '(') + "1" + std::string(kDeep, ')') + ")}}",
       "template: :1: unexpected right paren"},
      {"{{" + std::string(kDeep, '(') + "1}}", "template: :1: unclosed left paren"},
      {"{{" + std::string(kDeep, '(') + std::string(kDeep, ')') + "}}",
       "template: :1: missing value for parenthesized pipeline"},
      {repeat("{{with .}}", kDeep), "template: :1: unexpected EOF"},
      {repeat("{{range .}}{{block \"b\" .}}", kDeep) + "{{break}}",
       "template: :1: {{break}} outside {{range}}"},
      {repeat("{{if .}}", kDeep) + repeat("{{end}}", kDeep + 1),
       "template: :1: unexpected {{end}}"},
  };
  for (const Deep& d : deep) {
    Result<Template> t = parse("", d.text);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().text, d.want);
  }
}

TEST(Template, CanonicalTextsOfElements) {
  Result<Template> t = parse("",
                             "{{ .a | len }}{{template \"x\" . }}{{range $i, $e := .}}"
                             "x{{else}}y{{end}}{{with 1}}{{end}}");
  ASSERT_TRUE(t.ok());
  const Body& body = t->main().body;
  // `text_of` works on a node, a pipeline or a single command; only the node form adds the
  // delimiters.
  EXPECT_EQ(text_of(body[0]), "{{.a | len}}");
  EXPECT_EQ(text_of(*body[0].pipe), ".a | len");
  EXPECT_EQ(text_of(body[0].pipe->commands[1]), "len");
  EXPECT_EQ(text_of(body[1]), "{{template \"x\" .}}");
  EXPECT_EQ(text_of(body[2]), "{{range $i, $e := .}}x{{else}}y{{end}}");
  EXPECT_EQ(text_of(body[3]), "{{with 1}}{{end}}");
}

TEST(Template, SharedAcrossThreads) {
  Result<Template> t = parse("", "{{define \"a\"}}{{.x | printf \"%d\"}}{{end}}{{template \"a\"}}");
  ASSERT_TRUE(t.ok());
  const Template& shared = *t;
  std::vector<std::thread> threads;
  // Sized before the first thread starts and never resized, so each thread can write to its own
  // element without a lock. The strings are read only after all threads are joined.
  std::vector<std::string> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&shared, &seen, i] {
      for (int k = 0; k < 1000; ++k) seen[i] = text_of_body(shared.lookup("a")->body);
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::string& s : seen) EXPECT_EQ(s, "{{.x | printf \"%d\"}}");
}

}  // namespace
}  // namespace jr::tmpl
