#include "render/json_problem.h"

#include "json/value.h"

namespace jr::render {
namespace {

constexpr std::string_view kEndOfInput = "unexpected end of JSON input";
constexpr std::string_view kSyntaxPrefix = "invalid character '";
constexpr std::string_view kRangePrefix = "json: cannot unmarshal number ";

bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The decoder reports the offending byte only by its value, so the offset is found by
// bisection: text[0, k) followed by a byte that the grammar allows nowhere fails with the
// error of the whole text exactly when k is past the offending byte, and with an error about
// the added byte otherwise. The added byte must differ from the one the error names.
std::size_t syntax_offset(std::string_view text, std::string_view error) {
  char sentinel = error.starts_with(std::string(kSyntaxPrefix) + "\\x01'") ? '\x02' : '\x01';
  auto fails_alike = [&](std::size_t k) {
    std::string probe(text.substr(0, k));
    probe += sentinel;
    auto r = tmpl::decode(probe);
    return !r && r.error().text == error;
  };
  if (!fails_alike(text.size())) return text.size();  // the error names the fed space
  std::size_t lo = 0, hi = text.size();  // fails_alike(hi) holds; find the least such k
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (fails_alike(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo == 0 ? 0 : lo - 1;
}

// A range error means the text is valid JSON, so strings can be skipped by their quotes; the
// first number token written as the error names it is the one meant.
std::size_t number_offset(std::string_view text, std::string_view error) {
  std::string_view rest = error.substr(kRangePrefix.size());
  std::string_view number = rest.substr(0, rest.find(' '));
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (text.substr(i).starts_with(number) && (i == 0 || !is_number_byte(text[i - 1])) &&
               (i + number.size() == text.size() || !is_number_byte(text[i + number.size()]))) {
      return i;
    }
  }
  return 0;
}

}  // namespace

std::optional<JsonProblem> find_json_problem(std::string_view text) {
  auto r = tmpl::decode(text);
  if (r) return std::nullopt;
  std::string error = r.error().text;
  std::size_t offset = 0;
  if (error == kEndOfInput) {
    offset = text.size();
  } else if (error.starts_with(kSyntaxPrefix)) {
    offset = syntax_offset(text, error);
  } else if (error.starts_with(kRangePrefix)) {
    offset = number_offset(text, error);
  }
  return JsonProblem{std::move(error), offset};
}

}  // namespace jr::render
