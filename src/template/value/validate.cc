/*
 * Checks that a text is one complete JSON value and, in the same pass, gathers the counts from
 * which the builder later sizes its arrays. A loop skips white space, looks at the next byte and
 * lets the current state choose what may stand there; strings, numbers and literals are consumed
 * whole by their own methods. Nested lists and objects live on an explicit stack, not in
 * recursion. The first violation ends the pass with a message naming the offending byte, or with
 * the end-of-input error.
 */
#include "template/value/validate.h"

#include "template/value/scan.h"
#include "template/value/value.h"

namespace jr::tmpl::detail {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

Error syntax_error(unsigned char b, std::string_view context) {
  std::string text = "invalid character '";
  append_offending(text, b);
  text += "' ";
  text += context;
  return Error{std::move(text)};
}

Error end_of_input() { return Error{"unexpected end of JSON input"}; }

// The byte at p, or the space that the end-of-input rule feeds after the last byte.
unsigned char at(const char* p, const char* e) {
  // A literal or number cut short meets that space as its offending byte: "tru" fails with invalid
  // character ' ' in literal true (expecting 'e').
  return p < e ? static_cast<unsigned char>(*p) : ' ';
}

// Where the machine stands between tokens.
enum class State : std::uint8_t {
  value,                 // a value must begin
  first_item_or_end,     // just after "["
  first_member_or_end,   // just after "{"
  key,                   // after "," in an object
  colon,                 // after an object key
  after_value,           // after a complete value
};

// The validator proper. Tokens are checked in tight loops; the state between tokens and the
// stack of open levels carry what a byte-at-a-time machine would hold.
class Validator {
 public:
  Validator(std::string_view in, Shape& shape)
      : p_(in.data()), e_(in.data() + in.size()), shape_(shape) {}

  Result<void> run() {
    State state = State::value;
    for (;;) {
      p_ = skip_space(p_, e_);
      // Blank input fails here too, as the state is still value, and so does an unclosed level, as
      // the stack is not empty.
      if (p_ == e_) {
        // The fed space is whitespace in every state between tokens.
        if (state == State::after_value && stack_.empty()) return {};
        return end_of_input();
      }
      char c = *p_;
      switch (state) {
        case State::first_item_or_end:
          if (c == ']') {
            ++p_;
            stack_.pop_back();
            state = State::after_value;
            break;
          }
          // Counted before value() runs, as an opening bracket there pushes a new level and the
          // count would go to the child.
          count_item();
          [[fallthrough]];
        case State::value:
          if (auto r = value(c, state); !r) return r;
          break;
        case State::first_member_or_end:
          if (c == '}') {
            ++p_;
            stack_.pop_back();
            state = State::after_value;
            break;
          }
          [[fallthrough]];
        // Unlike the state above, this one takes no "}", so {"a":1,} is refused.
        case State::key:
          if (c != '"') return syntax_error(c, "looking for beginning of object key string");
          count_item();
          if (auto r = string(); !r) return r;
          state = State::colon;
          break;
        case State::colon:
          if (c != ':') return syntax_error(c, "after object key");
          ++p_;
          state = State::value;
          break;
        case State::after_value:
          if (stack_.empty()) return syntax_error(c, "after top-level value");
          if (top_is_object()) {
            if (c == ',') {
              state = State::key;
            } else if (c == '}') {
              stack_.pop_back();
            } else {
              return syntax_error(c, "after object key:value pair");
            }
          } else {
            if (c == ',') {
              // The comma already counts the item it announces; if none follows, the value state
              // fails, as in [1,].
              count_item();
              state = State::value;
            } else if (c == ']') {
              stack_.pop_back();
            } else {
              return syntax_error(c, "after array element");
            }
          }
          // Steps over the comma or the bracket. After a bracket the state stays after_value,
          // because the closed container is itself a finished value of its parent.
          ++p_;
          break;
      }
    }
  }

 private:
  // With the top bit taken, 31 bits remain for the index, so indices must stay below 2^31.
  static constexpr std::uint32_t kObjectBit = 1u << 31;

  bool top_is_object() const { return (stack_.back() & kObjectBit) != 0; }

  // Needs an open level; run() gets here only from states inside a list or object.
  void count_item() {
    std::uint32_t top = stack_.back();
    ++shape_.counts[top & ~kObjectBit];
    ++((top & kObjectBit) ? shape_.members : shape_.list_items);
  }

  // A value beginning with c at p_; on success the state becomes the one after it.
  Result<void> value(char c, State& state) {
    switch (c) {
      case '[':
      case '{': {
        // Tested before the push, so at most kMaxNestingDepth levels are open at once.
        if (stack_.size() == kMaxNestingDepth) return syntax_error(c, "exceeded max depth");
        // Entries are made in the order the brackets open, which is the order the builder takes
        // them in: [[1],{}] gives counts 2, 1, 0. The builder starts at entry 0, so shape must
        // come in without counts.
        auto index = static_cast<std::uint32_t>(shape_.counts.size());
        shape_.counts.push_back(0);
        stack_.push_back(c == '{' ? index | kObjectBit : index);
        ++p_;
        state = c == '{' ? State::first_member_or_end : State::first_item_or_end;
        return {};
      }
      case '"':
        state = State::after_value;
        return string();
      case 't':
        state = State::after_value;
        return literal("rue", "in literal true (expecting '");
      case 'f':
        state = State::after_value;
        return literal("alse", "in literal false (expecting '");
      case 'n':
        state = State::after_value;
        return literal("ull", "in literal null (expecting '");
      default:
        if (c == '-' || is_digit(c)) {
          state = State::after_value;
          return number();
        }
        return syntax_error(c, "looking for beginning of value");
    }
  }

  // The rest of a literal after its first letter.
  Result<void> literal(std::string_view rest, std::string_view context) {
    ++p_;
    for (char want : rest) {
      unsigned char b = at(p_, e_);
      if (b != static_cast<unsigned char>(want)) {
        std::string ctx(context);
        ctx += want;
        ctx += "')";
        return syntax_error(b, ctx);
      }
      ++p_;
    }
    return {};
  }

  Result<void> number() {
    if (*p_ == '-') {
      ++p_;
      // Once this check has passed, p_ stands on a digit, so the read below stays inside the text
      // even when the minus was the last byte.
      unsigned char b = at(p_, e_);
      if (!is_digit(static_cast<char>(b))) return syntax_error(b, "in numeric literal");
    }
    // A leading zero stands alone: in 01 the number ends after the 0, and the next round of run()
    // refuses the 1.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < e_ && is_digit(*p_)) ++p_;
    }
    if (p_ < e_ && *p_ == '.') {
      ++p_;
      unsigned char b = at(p_, e_);
      if (!is_digit(static_cast<char>(b))) {
        return syntax_error(b, "after decimal point in numeric literal");
      }
      while (p_ < e_ && is_digit(*p_)) ++p_;
    }
    if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < e_ && (*p_ == '+' || *p_ == '-')) ++p_;
      unsigned char b = at(p_, e_);
      if (!is_digit(static_cast<char>(b))) return syntax_error(b, "in exponent of numeric literal");
      while (p_ < e_ && is_digit(*p_)) ++p_;
    }
    return {};
  }

  // A string from its opening quote at p_ through its closing quote.
  Result<void> string() {
    const char* start = ++p_;
    bool escaped = false;
    for (;;) {
      std::uint64_t high = 0;
      p_ = skip_plain(p_, e_, high);
      if (p_ == e_) return end_of_input();  // the fed space belongs to the string
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) return syntax_error(c, "in string literal");
      // A backslash.
      escaped = true;
      ++p_;
      unsigned char b = at(p_, e_);
      switch (b) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          // Stepping over the escaped byte keeps an escaped quote from ending the string.
          ++p_;
          break;
        case 'u':
          ++p_;
          // Any four hex digits pass; surrogates are not paired here.
          for (int i = 0; i < 4; ++i) {
            unsigned char h = at(p_, e_);
            if (!is_hex(static_cast<char>(h))) {
              return syntax_error(h, "in \\u hexadecimal character escape");
            }
            ++p_;
          }
          break;
        default:
          return syntax_error(b, "in string escape code");
      }
    }
    // Measured between the quotes with escapes as written, so "a\n" adds 3; a string without a
    // backslash adds nothing.
    if (escaped) shape_.escaped_bytes += static_cast<std::size_t>(p_ - start);
    ++p_;
    return {};
  }

  const char* p_;
  const char* e_;
  Shape& shape_;
  // Open levels: the index of the level's entry in shape_.counts, kObjectBit for objects.
  std::vector<std::uint32_t> stack_;
};

}  // namespace

void append_offending(std::string& out, unsigned char b) {
  switch (b) {
    // The message puts the byte between single quotes, so a quote is escaped as well.
    case '\'': out += "\\'"; return;
    case '\\': out += "\\\\"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  // Control bytes show as two hex digits: 0x1F becomes \x1f.
  if (b < 0x20 || b == 0x7F) {
    out += "\\x";
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  } else if ((b >= 0x80 && b <= 0xA0) || b == 0xAD) {
    out += "\\u00";
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  } else if (b < 0x80) {
    out += static_cast<char>(b);
  } else {
    // The Latin-1 character of that number, in UTF-8.
    out += static_cast<char>(0xC0 | (b >> 6));
    // The low six bits go here: 0xE9 gives 0xC3, then 0xA9.
    out += static_cast<char>(0x80 | (b & 0x3F));
  }
}

Result<void> validate(std::string_view in, Shape& shape) { return Validator(in, shape).run(); }

}  // namespace jr::tmpl::detail
