#include "json/internal/validate.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "json/internal/levels.h"
#include "json/internal/scan.h"
#include "json/internal/syntax_error.h"
#include "json/value.h"
#include "text/ascii.h"

namespace jr::json::detail {
namespace {

// The validator. Its states are the labels of check(): between tokens the machine stands at one
// of them, and each token is checked by a tight loop that stops at the first byte it does not
// take. At the end of input, the byte each check sees is the space of the end-of-input rule.
class Validator {
 public:
  Validator(std::string_view in, Shape& shape)
      : begin_(in.data()), p_(in.data()), e_(in.data() + in.size()), shape_(shape) {}

  Result<void> run() {
    bool ok = check();
    shape_.list_items = list_items_;
    shape_.members = members_;
    shape_.escaped_bytes = escaped_bytes_;
    shape_.max_depth = max_depth_;
    shape_.max_pending_items = max_pending_items_;
    shape_.max_pending_members = max_pending_members_;
    if (ok) return {};
    Error e = syntax_error(at(where_), context_, literal_, expected_);
    e.at = static_cast<std::size_t>(where_ - begin_);
    return e;
  }

 private:
  // The byte at p, or the space fed after the last byte.
  unsigned char at(const char* p) const { return p < e_ ? static_cast<unsigned char>(*p) : ' '; }

  // Validation stops at the byte at `where` (the fed space when that is the end).
  bool fail(const char* where, Context context) {
    where_ = where;
    context_ = context;
    return false;
  }
  bool fail_end() { return fail(e_, Context::end_of_input); }

  bool push(bool object) {
    if (!levels_.push(object ? 1 : 0)) return false;
    max_depth_ = std::max(max_depth_, levels_.depth());
    return true;
  }

  // Counts an element or member of the innermost level.
  void add_element() {
    levels_.top() += 2;
    ++list_items_;
    ++pending_items_;
  }
  void add_member() {
    levels_.top() += 2;
    ++members_;
    ++pending_members_;
  }

  // Closes the innermost level. The pending counts peak just before a level closes.
  void pop() {
    std::uint32_t level = levels_.pop();
    if (level & 1) {
      max_pending_members_ = std::max(max_pending_members_, pending_members_);
      pending_members_ -= level >> 1;
    } else {
      max_pending_items_ = std::max(max_pending_items_, pending_items_);
      pending_items_ -= level >> 1;
    }
  }
  bool top_is_object() const { return levels_.top() & 1; }

  // One state machine over the bytes, the states jumping to each other: it stays whole so that
  // they read together.
  bool check() {  // NOLINT(readability-function-size)
    const char* p = p_;
    bool ok = false;

  value:
    p = skip_space(p, e_);
    if (p == e_) goto end_of_input;
    switch (*p) {
      case '{':
        if (!push(true)) {
          fail(p, Context::max_depth);
          goto done;
        }
        p = skip_space(p + 1, e_);
        if (p == e_) goto end_of_input;
        if (*p == '}') {
          ++p;
          pop();
          goto after_value;
        }
        goto key;
      case '[':
        if (!push(false)) {
          fail(p, Context::max_depth);
          goto done;
        }
        p = skip_space(p + 1, e_);
        if (p == e_) goto end_of_input;
        if (*p == ']') {
          ++p;
          pop();
          goto after_value;
        }
        add_element();
        goto value;
      case '"':
        if (!string(p)) goto done;
        goto after_value;
      case 't':
        if (!literal(p, "true")) goto done;
        goto after_value;
      case 'f':
        if (!literal(p, "false")) goto done;
        goto after_value;
      case 'n':
        if (!literal(p, "null")) goto done;
        goto after_value;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!number(p)) goto done;
        goto after_value;
      default:
        fail(p, Context::begin_value);
        goto done;
    }

  key_after_comma:
    p = skip_space(p, e_);
    if (p == e_) goto end_of_input;
  key:
    if (*p != '"') {
      fail(p, Context::begin_key);
      goto done;
    }
    add_member();
    if (!string(p)) goto done;
    p = skip_space(p, e_);
    if (p == e_) goto end_of_input;
    if (*p != ':') {
      fail(p, Context::after_key);
      goto done;
    }
    ++p;
    goto value;

  after_value:
    p = skip_space(p, e_);
    if (levels_.depth() == 0) {
      if (p == e_) {
        ok = true;
      } else {
        fail(p, Context::after_top);
      }
      goto done;
    }
    if (p == e_) goto end_of_input;
    if (top_is_object()) {
      if (*p == ',') {
        ++p;
        goto key_after_comma;
      }
      if (*p == '}') {
        ++p;
        pop();
        goto after_value;
      }
      fail(p, Context::after_member);
      goto done;
    }
    if (*p == ',') {
      ++p;
      add_element();
      goto value;
    }
    if (*p == ']') {
      ++p;
      pop();
      goto after_value;
    }
    fail(p, Context::after_element);
    goto done;

  end_of_input:
    // The fed space is whitespace here, and the value is not complete.
    fail_end();
  done:
    return ok;
  }

  // The rest of a literal whose first letter is at p.
  bool literal(const char*& p, std::string_view word) {
    ++p;
    for (std::size_t i = 1; i < word.size(); ++i, ++p) {
      if (at(p) != static_cast<unsigned char>(word[i])) {
        literal_ = word;
        expected_ = word[i];
        return fail(p, Context::literal);
      }
    }
    return true;
  }

  bool number(const char*& p) {
    p += *p == '-';  // without a branch: signs vary at random in real data
    if (e_ - p > 16) {
      // The common case, from one window of 16 bytes: digits, maybe a point and digits, and
      // no exponent, all ending inside the window.
      std::uint32_t non_digits = non_digit_mask16(p);
      if (non_digits & 1) return fail(p, Context::in_number);
      int end = *p == '0' ? 1 : std::countr_zero(non_digits);
      if (end < 15 && p[end] == '.') {
        int fraction = std::countr_zero(non_digits >> (end + 1));
        if (fraction == 0) return fail(p + end + 1, Context::after_point);
        end += 1 + fraction;
      }
      if (end < 16 && p[end] != '.' && (p[end] | 0x20) != 'e') {
        p += end;
        return true;
      }
    }
    return number_rest(p);
  }

  // A number from its first digit at p, byte by byte.
  bool number_rest(const char*& p) {
    unsigned char first = at(p);
    if (!is_digit(static_cast<char>(first))) return fail(p, Context::in_number);
    const char* digits_end = skip_digits(p, e_);
    // A leading zero ends the integer part; a digit after it is then met after the value.
    p = first == '0' ? p + 1 : digits_end;
    if (p < e_ && *p == '.') {
      ++p;
      if (!is_digit(static_cast<char>(at(p)))) return fail(p, Context::after_point);
      p = skip_digits(p, e_);
    }
    if (p < e_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < e_ && (*p == '+' || *p == '-')) ++p;
      if (!is_digit(static_cast<char>(at(p)))) return fail(p, Context::in_exponent);
      p = skip_digits(p, e_);
    }
    return true;
  }

  // A string from its opening quote at p through its closing quote.
  bool string(const char*& p) {
    const char* start = ++p;
    bool escaped = false;
    for (;;) {
      std::uint64_t high = 0;
      unsigned char c = 0;
      p = skip_plain(p, e_, high, c);
      if (p == e_) return fail_end();  // the fed space belongs to the string
      if (c == '"') break;
      if (c < 0x20) return fail(p, Context::in_string);
      // A backslash.
      escaped = true;
      ++p;
      unsigned char b = at(p);
      if (is_single_escape(static_cast<char>(b))) {
        ++p;
      } else if (b == 'u') {
        ++p;
        for (int i = 0; i < 4; ++i, ++p) {
          if (!text::is_hex_digit(static_cast<char>(at(p)))) return fail(p, Context::in_hex_escape);
        }
      } else {
        return fail(p, Context::in_escape);
      }
    }
    if (escaped) escaped_bytes_ += static_cast<std::size_t>(p - start);
    ++p;
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* e_;
  Shape& shape_;
  // Open levels: twice the number of items so far, plus one for an object.
  Levels levels_;
  std::size_t max_depth_ = 0;
  std::size_t list_items_ = 0;
  std::size_t members_ = 0;
  std::size_t escaped_bytes_ = 0;
  std::size_t pending_items_ = 0;    // elements of all open lists
  std::size_t pending_members_ = 0;  // members of all open objects
  std::size_t max_pending_items_ = 0;
  std::size_t max_pending_members_ = 0;
  // The failure.
  const char* where_ = nullptr;
  Context context_ = Context::end_of_input;
  std::string_view literal_;
  char expected_ = 0;
};

}  // namespace

Result<void> validate(std::string_view in, Shape& shape) { return Validator(in, shape).run(); }

}  // namespace jr::json::detail
