// The public JSON parsing corpus: every y_ file decodes, every n_ file is rejected with one of
// our texts, and every i_ file does what our rules say, as recorded in the table below.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "json/value.h"

namespace jr::json {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(JR_TESTDATA_DIR) / "json-conformance" / "test_parsing";
const std::string kFFFD = "\xEF\xBF\xBD";

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The outcome of decoding: "ok: " and the printed form, or "error: " and the text.
std::string outcome(std::string_view body) {
  auto doc = decode(body);
  if (!doc) return "error: " + doc.error().text;
  std::string out = "ok: ";
  print(out, doc->root());
  return out;
}

bool is_our_rejection(const std::string& text) {
  return text.starts_with("invalid character '") || text == "unexpected end of JSON input" ||
         text.starts_with("json: cannot unmarshal number ");
}

// What our rules make of each implementation-defined file.
const std::map<std::string, std::string>& implementation_defined() {
  static const auto* table = new std::map<std::string, std::string>{
      // Numbers: underflow gives zero, beyond the double range is the range error, big
      // integers lose precision.
      {"i_number_double_huge_neg_exp.json", "ok: [0]"},
      {"i_number_real_underflow.json", "ok: [0]"},
      {"i_number_huge_exp.json", "error: json: cannot unmarshal number 0.4e" + std::string(2, '0') +
                                     "66" + std::string(116, '9') + "6" + std::string(7, '9') +
                                     "006 into a value of type float64"},
      {"i_number_neg_int_huge_exp.json",
       "error: json: cannot unmarshal number -1e+9999 into a value of type float64"},
      {"i_number_pos_double_huge_exp.json",
       "error: json: cannot unmarshal number 1.5e+9999 into a value of type float64"},
      {"i_number_real_neg_overflow.json",
       "error: json: cannot unmarshal number -123123e100000 into a value of type float64"},
      {"i_number_real_pos_overflow.json",
       "error: json: cannot unmarshal number 123123e100000 into a value of type float64"},
      {"i_number_too_big_neg_int.json", "ok: [-1.2312312312312312e+29]"},
      {"i_number_too_big_pos_int.json", "ok: [1e+20]"},
      {"i_number_very_big_negative_int.json", "ok: [-2.374623746732769e+47]"},
      // Surrogate escapes: a pair combines, anything else in the range is U+FFFD.
      {"i_object_key_lone_2nd_surrogate.json", "ok: map[" + kFFFD + ":0]"},
      {"i_string_1st_surrogate_but_2nd_missing.json", "ok: [" + kFFFD + "]"},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", "ok: [" + kFFFD + "\xE1\x88\xB4]"},
      {"i_string_incomplete_surrogate_and_escape_valid.json", "ok: [" + kFFFD + "\n]"},
      {"i_string_incomplete_surrogate_pair.json", "ok: [" + kFFFD + "a]"},
      {"i_string_incomplete_surrogates_escape_valid.json", "ok: [" + kFFFD + kFFFD + "\n]"},
      {"i_string_invalid_lonely_surrogate.json", "ok: [" + kFFFD + "]"},
      {"i_string_invalid_surrogate.json", "ok: [" + kFFFD + "abc]"},
      {"i_string_inverted_surrogates_U+1D11E.json", "ok: [" + kFFFD + kFFFD + "]"},
      {"i_string_lone_second_surrogate.json", "ok: [" + kFFFD + "]"},
      // Raw invalid UTF-8: one U+FFFD per byte that does not begin a valid sequence.
      {"i_string_UTF-8_invalid_sequence.json", "ok: [\xE6\x97\xA5\xD1\x88" + kFFFD + "]"},
      {"i_string_UTF8_surrogate_U+D800.json", "ok: [" + kFFFD + kFFFD + kFFFD + "]"},
      {"i_string_invalid_utf-8.json", "ok: [" + kFFFD + "]"},
      {"i_string_iso_latin_1.json", "ok: [" + kFFFD + "]"},
      {"i_string_lone_utf8_continuation_byte.json", "ok: [" + kFFFD + "]"},
      {"i_string_not_in_unicode_range.json", "ok: [" + kFFFD + kFFFD + kFFFD + kFFFD + "]"},
      {"i_string_overlong_sequence_2_bytes.json", "ok: [" + kFFFD + kFFFD + "]"},
      {"i_string_overlong_sequence_6_bytes.json",
       "ok: [" + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + "]"},
      {"i_string_overlong_sequence_6_bytes_null.json",
       "ok: [" + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + kFFFD + "]"},
      {"i_string_truncated-utf-8.json", "ok: [" + kFFFD + kFFFD + "]"},
      // Other encodings and byte order marks are bytes outside the grammar.
      {"i_string_UTF-16LE_with_BOM.json",
       "error: invalid character '\xC3\xBF' looking for beginning of value"},
      {"i_string_utf16BE_no_BOM.json",
       "error: invalid character '\\x00' looking for beginning of value"},
      {"i_string_utf16LE_no_BOM.json",
       "error: invalid character '\\x00' looking for beginning of value"},
      {"i_structure_UTF-8_BOM_empty_object.json",
       "error: invalid character '\xC3\xAF' looking for beginning of value"},
      // Within the nesting limit.
      {"i_structure_500_nested_arrays.json",
       "ok: " + std::string(500, '[') + std::string(500, ']')},
  };
  return *table;
}

// The corpus is part of the repository (tests/data/json-conformance); without it the tests
// fail rather than pass over nothing.
class Conformance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_directory(kCorpus))
        << "no JSON conformance corpus at " << kCorpus
        << ": it belongs to the checkout; restore it with git checkout -- tests/data";
  }
};

TEST_F(Conformance, EveryFileOfTheCorpus) {
  std::size_t implementation_defined_seen = 0;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    std::string name = entry.path().filename().string();
    std::string got = outcome(read_file(entry.path()));
    SCOPED_TRACE(name);
    switch (name[0]) {
      case 'y':
        EXPECT_TRUE(got.starts_with("ok: ")) << got;
        break;
      case 'n':
        ASSERT_TRUE(got.starts_with("error: ")) << got;
        EXPECT_TRUE(is_our_rejection(got.substr(7))) << got;
        break;
      case 'i': {
        auto it = implementation_defined().find(name);
        ASSERT_NE(it, implementation_defined().end()) << "not in the table: " << got;
        EXPECT_EQ(got, it->second);
        ++implementation_defined_seen;
        break;
      }
      default:
        break;  // the licence and readme
    }
  }
  EXPECT_EQ(implementation_defined_seen, implementation_defined().size());
}

// A few corpus files whose exact texts show the contexts at work.
TEST_F(Conformance, SelectedRejectionTexts) {
  struct Case {
    const char* file;
    const char* text;
  } cases[] = {
      {"n_structure_100000_opening_arrays.json", "invalid character '[' exceeded max depth"},
      {"n_single_space.json", "unexpected end of JSON input"},
      {"n_structure_UTF8_BOM_no_data.json",
       "invalid character '\xC3\xAF' looking for beginning of value"},
      {"n_number_0.3e+.json", "invalid character ']' in exponent of numeric literal"},
      {"n_object_trailing_comma.json",
       "invalid character '}' looking for beginning of object key string"},
      {"n_string_unescaped_tab.json", "invalid character '\\t' in string literal"},
      {"n_incomplete_true.json", "invalid character ']' in literal true (expecting 'e')"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_file(kCorpus / c.file)), std::string("error: ") + c.text) << c.file;
  }
}

}  // namespace
}  // namespace jr::json
