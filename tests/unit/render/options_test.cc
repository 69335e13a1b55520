/*
 * Checks how parse_options turns an argument list into Options or into an error text. The tests
 * pass their arguments as a braced list, without a program name, through the small parse helper
 * and get a Result back. They look at whether it holds a value before they read a field or the
 * error. The tables cover spellings and usage errors, the other tests cover argument order and
 * early exits, and the last one checks the help text.
 */
#include "render/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace jr::render {
namespace {

// The vector is gone once the calling statement ends, but its views point at string literals,
// which last for the whole program. A result may therefore refer to the argument text, but not to
// the vector.
Result<Options> parse(std::vector<std::string_view> args) { return parse_options(args); }

TEST(ParseOptions, DefaultsReadTheDocumentFromStandardInput) {
  auto o = parse({});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->action, Options::Action::render);
  EXPECT_FALSE(o->template_text);
  EXPECT_FALSE(o->template_file);
  EXPECT_FALSE(o->document_file);
  EXPECT_FALSE(o->check || o->json || o->explain);
}

TEST(ParseOptions, TemplateValueSpellings) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view text;
  };
  const Case cases[] = {
      {{"-t", "{{.a}}"}, "{{.a}}"},
      {{"-t{{.a}}"}, "{{.a}}"},
      {{"--template", "{{.a}}"}, "{{.a}}"},
      {{"--template={{.a}}"}, "{{.a}}"},
      {{"--template="}, ""},
      {{"-t", ""}, ""},
      {{"-t", "-j"}, "-j"},  // a value may begin with a dash
      {{"-t", "--"}, "--"},
      {{"-jt", "x"}, "x"},  // bundled flags, the value-taking option last
      {{"-jtx"}, "x"},
      {{"-t", "a", "-t", "b"}, "b"},  // the last one counts
  };
  // The failure messages read args[0], so a case with an empty argument list cannot go into this
  // table.
  for (const Case& c : cases) {
    auto o = parse(c.args);
    ASSERT_TRUE(o) << c.args[0] << ": " << o.error().text;
    EXPECT_EQ(o->template_text.value_or("<none>"), c.text) << c.args[0];
  }
}

TEST(ParseOptions, FlagsOperandAndTheirOrder) {
  auto o = parse({"doc.json", "-cej"});
  // "-cej" also joins --check with --json, which is an error by itself, so this line leaves open
  // which of the two messages comes back.
  ASSERT_FALSE(o);  // --check with a document
  // Options are still recognized after an operand, and the operand keeps its place as the
  // document.
  o = parse({"doc.json", "-ej", "--template-file", "t.tmpl"});
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_TRUE(o->json);
  EXPECT_TRUE(o->explain);
  EXPECT_FALSE(o->check);
  EXPECT_EQ(o->template_file.value_or(""), "t.tmpl");
  EXPECT_EQ(o->document_file.value_or(""), "doc.json");

  o = parse({"-f", "t.tmpl", "--", "-j"});  // after "--" a dash begins an operand
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_FALSE(o->json);
  EXPECT_EQ(o->document_file.value_or(""), "-j");

  // A lone dash is an operand, not an option without a letter, and it is stored as it was written.
  o = parse({"-"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->document_file.value_or(""), "-");

  // With --check no document is read, so nothing else competes for standard input. The same "-f -"
  // without --check is a usage error.
  o = parse({"--check", "--explain", "-f", "-"});  // the template may come on stdin alone
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_TRUE(o->check);
}

TEST(ParseOptions, HelpAndVersionEndTheParsing) {
  // Parsing ends at --help, so the unknown option behind it is not reported. In the reverse order,
  // at the end of this test, the unknown option comes first and wins.
  auto o = parse({"-j", "--help", "--bogus"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->action, Options::Action::help);
  o = parse({"-h"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->action, Options::Action::help);
  // The first -t takes the second as its value, and V then ends the parsing inside the bundle.
  // That is why the operands x and y do not give the "extra operand" error.
  o = parse({"-t", "-t", "-jV", "x", "y"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->action, Options::Action::version);
  o = parse({"--bogus", "--help"});
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().text, "unrecognized option '--bogus'");
}

TEST(ParseOptions, UsageErrors) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error;
  };
  // The message for "--bogus=1" names the option without its value. "-f -" fails even without an
  // operand, because the document then comes from standard input by default.
  const Case cases[] = {
      {{"--bogus=1"}, "unrecognized option '--bogus'"},
      {{"--templat", "x"}, "unrecognized option '--templat'"},  // no abbreviations
      {{"-x"}, "invalid option -- 'x'"},
      {{"-jx"}, "invalid option -- 'x'"},
      {{"-t"}, "option requires an argument -- 't'"},
      {{"-jf"}, "option requires an argument -- 'f'"},
      {{"--template"}, "option '--template' requires an argument"},
      {{"--json=yes"}, "option '--json' doesn't allow an argument"},
      {{"a.json", "b.json"}, "extra operand 'b.json'"},
      {{"-t", "x", "-f", "y"}, "options -t and -f cannot be used together"},
      {{"-c", "a.json"}, "--check reads no document, but 'a.json' was given"},
      {{"-c", "-j"}, "options --check and --json cannot be used together"},
      {{"-f", "-"}, "standard input cannot hold both the template and the document"},
      {{"-f", "-", "-"}, "standard input cannot hold both the template and the document"},
  };
  for (const Case& c : cases) {
    auto o = parse(c.args);
    ASSERT_FALSE(o) << c.args[0];
    EXPECT_EQ(o.error().text, c.error);
  }
}

TEST(UsageText, NamesEveryOptionAndExitStatus) {
  std::string_view u = usage_text();
  EXPECT_TRUE(u.starts_with("Usage: jsonrelay-render [OPTION]... [FILE]\n"));
  for (std::string_view s : {"--template=TEXT", "--template-file=FILE", "--check", "--json",
                             "--explain", "--help", "--version", "Exit status:"}) {
    EXPECT_NE(u.find(s), std::string_view::npos) << s;
  }
  EXPECT_TRUE(u.ends_with("\n"));
}

}  // namespace
}  // namespace jr::render
