#include "render/show_line.h"

#include <gtest/gtest.h>

namespace jr::render {
namespace {

TEST(LineAt, FindsTheLineOfAnOffset) {
  std::string_view text = "ab\ncd\n\nef";
  struct Case {
    std::size_t offset, number, begin, end;
  };
  const Case cases[] = {
      {0, 1, 0, 2}, {2, 1, 0, 2},  // the line feed belongs to the line it ends
      {3, 2, 3, 5}, {6, 3, 6, 6}, {7, 4, 7, 9}, {9, 4, 7, 9}, {99, 4, 7, 9},
  };
  for (const Case& c : cases) {
    Line l = line_at(text, c.offset);
    EXPECT_EQ(l.number, c.number) << c.offset;
    EXPECT_EQ(l.begin, c.begin) << c.offset;
    EXPECT_EQ(l.end, c.end) << c.offset;
  }
  // The end of a text that ends in a line feed is on the line that feed ends.
  Line l = line_at("{\n  \"a\": 1,\n", 12);
  EXPECT_EQ(l.number, 2u);
  EXPECT_EQ(l.begin, 2u);
  EXPECT_EQ(line_at("", 0).number, 1u);
}

TEST(LineNumber, CountsLineFeeds) {
  std::string_view text = "ab\ncd\n";
  auto l = line_number(text, 2);
  ASSERT_TRUE(l);
  EXPECT_EQ(text.substr(l->begin, l->end - l->begin), "cd");
  l = line_number(text, 3);  // the empty line after the last line feed
  ASSERT_TRUE(l);
  EXPECT_EQ(l->begin, 6u);
  EXPECT_EQ(l->end, 6u);
  EXPECT_FALSE(line_number(text, 4));
  EXPECT_FALSE(line_number(text, 0));
}

TEST(ShowLine, PutsTheCaretUnderTheColumn) {
  std::string_view text = "x\n\t\"é\": {{.a.b}}\n";
  Line l = line_at(text, 2);
  EXPECT_EQ(show_line(text, l, 9),
            "    2 | \t\"é\": {{.a.b}}\n"
            "      | \t       ^\n");  // the tab stays a tab; "é" counts one column
  EXPECT_EQ(show_line(text, l), "    2 | \t\"é\": {{.a.b}}\n");
  EXPECT_EQ(show_line("a\rb", line_at("a\rb", 0), 3), "    1 | a b\n      |    ^\n");
  Line wide{123456, 0, 1};
  EXPECT_EQ(show_line("z", wide, 0), "123456 | z\n       | ^\n");
}

TEST(ShowLine, CutsLongLinesAroundTheColumn) {
  std::string text(1000, 'a');
  text[500] = 'X';
  std::string shown = show_line(text, line_at(text, 500), 500);
  std::string first = shown.substr(0, shown.find('\n'));
  std::string second = shown.substr(shown.find('\n') + 1);
  EXPECT_TRUE(first.starts_with("    1 | ...a"));
  EXPECT_TRUE(first.ends_with("a..."));
  EXPECT_EQ(first.size(), 8 + 3 + kShownBytes + 3);
  EXPECT_EQ(first.find('X'), second.find('^'));
  // A cut never splits a character.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "é";
  std::string cut = show_line(wide, line_at(wide, 0), 201);
  EXPECT_EQ(cut.find("\xc3..."), std::string::npos);
  EXPECT_EQ(cut.find("...\xa9"), std::string::npos);
}

}  // namespace
}  // namespace jr::render
