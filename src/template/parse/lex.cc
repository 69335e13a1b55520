/*
 * Cuts template text into tokens on demand: each call of next() runs the handler of the current
 * state until one of them makes a token. The state moves from text to the left delimiter, then
 * inside the action, and back to text after the right delimiter or a skipped comment. The bytes
 * from start_ to pos_ are the token being built; emit() hands them out as a view into the input,
 * so the input must outlive the tokens. The first error is stored and ends the scan for good.
 */
#include "template/parse/lex.h"

#include <algorithm>
#include <cstring>

#include "text/text.h"

namespace jr::tmpl::detail {
namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr std::size_t kTrimMarkerBytes = 2;  // "- " after "{{", " -" before "}}"

// The digit sets contain "_", so the scan takes underscores in any position; underscores_ok() in
// literal.cc checks where they stand.
constexpr std::string_view kDecimalDigits = "0123456789_";
constexpr std::string_view kHexDigits = "0123456789abcdefABCDEF_";
constexpr std::string_view kOctalDigits = "01234567_";
constexpr std::string_view kBinaryDigits = "01_";

// The space after "-" is required: "{{- 3}}" trims, while "{{-3}}" is an action holding the number
// -3.
bool has_left_trim_marker(std::string_view s) {
  return s.size() >= 2 && s[0] == '-' && is_space(s[1]);
}

bool has_right_trim_marker(std::string_view s) {
  return s.size() >= 2 && is_space(s[0]) && s[1] == '-';
}

std::size_t leading_spaces(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_space(s[n])) ++n;
  return n;
}

std::size_t trailing_spaces(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_space(s[s.size() - 1 - n])) ++n;
  return n;
}

bool is_alphanumeric(char32_t r) { return r == '_' || text::is_letter(r) || text::is_digit(r); }

struct Keyword {
  std::string_view word;
  Tok type;
};
constexpr Keyword kKeywords[] = {
    {"block", Tok::kw_block},
    {"break", Tok::kw_break},
    {"continue", Tok::kw_continue},
    {"define", Tok::kw_define},
    {"else", Tok::kw_else},
    {"end", Tok::kw_end},
    {"if", Tok::kw_if},
    {"nil", Tok::kw_nil},
    {"range", Tok::kw_range},
    {"template", Tok::kw_template},
    {"with", Tok::kw_with},
};

}  // namespace

int Lexer::line_at(std::size_t pos) {
  if (pos < line_pos_) {
    line_pos_ = 0;
    line_ = 1;
  }
  line_ += static_cast<int>(std::count(in_.begin() + line_pos_, in_.begin() + pos, '\n'));
  line_pos_ = pos;
  return line_;
}

Token Lexer::emit(Tok type) {
  // The line is taken at start_ before start_ moves, so a token spanning several lines carries the
  // line of its first byte.
  Token t{type, static_cast<Pos>(start_), line_at(start_), in_.substr(start_, pos_ - start_)};
  start_ = pos_;
  return t;
}

Token Lexer::error(std::string message) {
  failed_ = true;
  // The message goes into the member first, because the token only views it. The text of an error
  // token therefore lives as long as the lexer.
  error_message_ = std::move(message);
  error_token_ = Token{Tok::error, static_cast<Pos>(start_), line_at(start_), error_message_};
  return error_token_;
}

char32_t Lexer::peek_rune() const {
  if (pos_ >= in_.size()) return 0;
  return text::decode_utf8(in_.substr(pos_)).rune;
}

// Matches one byte and leaves pos_ alone on a mismatch, so optional parts can be tried in
// sequence. The sets passed here are ASCII, which keeps it from splitting a UTF-8 character.
bool Lexer::accept(std::string_view set) {
  if (pos_ < in_.size() && set.find(in_[pos_]) != std::string_view::npos) {
    ++pos_;
    return true;
  }
  return false;
}

void Lexer::accept_run(std::string_view set) {
  while (accept(set)) {
  }
}

// Only looks ahead: pos_ stays put, and the caller skips the marker and the delimiter. `trim` is
// written on both outcomes.
bool Lexer::at_right_delim(bool& trim) const {
  std::string_view rest = in_.substr(pos_);
  if (has_right_trim_marker(rest) && rest.substr(kTrimMarkerBytes).starts_with(kRightDelim)) {
    trim = true;
    return true;
  }
  trim = false;
  return rest.starts_with(kRightDelim);
}

// Whether the character at pos_ may end an identifier, field, variable or dot.
bool Lexer::at_terminator() const {
  // The end of the text counts as a terminator, so "{{.x" still yields the field; the following
  // call then reports the unclosed action.
  if (pos_ >= in_.size()) return true;
  char c = in_[pos_];
  if (is_space(c)) return true;
  switch (c) {
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(':
      return true;
    default:
      // A single "}" does not end a name, and neither does "=": "$x:=1" scans, but "$x=1" is a bad
      // character without a space before the "=".
      return in_.substr(pos_).starts_with(kRightDelim);
  }
}

Token Lexer::next() {
  if (failed_) return error_token_;
  // A handler may finish without a token, as after a comment or an empty text run. It has then
  // changed the state or the position, so another round makes progress.
  for (;;) {
    bool produced = false;
    Token t;
    switch (state_) {
      case State::text:
        t = lex_text(produced);
        break;
      case State::left_delim:
        t = lex_left_delim(produced);
        break;
      case State::inside:
        t = lex_inside(produced);
        break;
    }
    if (produced) return t;
  }
}

// Text up to the next "{{", without the trailing spaces that a left trim marker removes.
Token Lexer::lex_text(bool& produced) {
  produced = true;
  std::size_t x = in_.find(kLeftDelim, pos_);
  if (x == std::string_view::npos) {
    pos_ = in_.size();
    // The state stays at text with start_ at the end, so further calls come back here and return
    // eof again.
    if (pos_ > start_) return emit(Tok::text);
    return Token{Tok::eof, static_cast<Pos>(pos_), line_at(pos_), {}};
  }
  std::size_t end = x;
  if (has_left_trim_marker(in_.substr(x + kLeftDelim.size()))) {
    // The count stops at start_, so trimming cannot reach into bytes already consumed. In "ab  {{-
    // x}}" the delimiter is at 4, two spaces go, and the token is "ab".
    end -= trailing_spaces(in_.substr(start_, x - start_));
  }
  Token t{Tok::text, static_cast<Pos>(start_), 0, in_.substr(start_, end - start_)};
  state_ = State::left_delim;
  if (t.val.empty()) {
    // Both positions jump to the "{{" itself, past trimmed spaces, because lex_left_delim()
    // computes from start_.
    start_ = pos_ = x;
    produced = false;
    return t;
  }
  t.line = line_at(start_);
  start_ = pos_ = x;
  return t;
}

// At "{{": a comment, skipped whole, or the left delimiter of an action.
Token Lexer::lex_left_delim(bool& produced) {
  pos_ = start_ + kLeftDelim.size();
  std::size_t after_marker = has_left_trim_marker(in_.substr(pos_)) ? kTrimMarkerBytes : 0;
  if (in_.substr(pos_ + after_marker).starts_with(kLeftComment)) {
    pos_ += after_marker;
    start_ = pos_;
    return lex_comment(produced);
  }
  produced = true;
  pos_ = start_ + kLeftDelim.size();
  Token t = emit(Tok::left_delim);
  // The marker is skipped after the token is cut, so the token's bytes are just "{{". In "{{- x}}"
  // the token is bytes 0 to 2 and scanning resumes at 4, on "x".
  pos_ += after_marker;
  start_ = pos_;
  state_ = State::inside;
  // Parentheses must balance within one action, so the depth starts afresh at each one.
  paren_depth_ = 0;
  return t;
}

// At "/*": the comment runs to the first "*/", which must be followed by the right delimiter.
Token Lexer::lex_comment(bool& produced) {
  std::size_t x = in_.find(kRightComment, pos_ + kLeftComment.size());
  if (x == std::string_view::npos) {
    produced = true;
    return error("unclosed comment");
  }
  pos_ = x + kRightComment.size();
  bool trim = false;
  if (!at_right_delim(trim)) {
    produced = true;
    return error("comment ends before closing delimiter");
  }
  if (trim) pos_ += kTrimMarkerBytes;
  pos_ += kRightDelim.size();
  // Spaces after a trimming delimiter are dropped here, before lex_text() can see them. The left
  // marker needs no work, as lex_text() applied it to the preceding text.
  if (trim) pos_ += leading_spaces(in_.substr(pos_));
  start_ = pos_;
  state_ = State::text;
  produced = false;
  return Token{};
}

Token Lexer::lex_inside(bool& produced) {
  produced = true;
  bool trim = false;
  // This test must come first: " -}}" would otherwise begin as a space token, and "}}" as
  // punctuation.
  if (at_right_delim(trim)) {
    if (paren_depth_ != 0) return error("unclosed left paren");
    // Moving start_ along with pos_ keeps the " -" out of the token, whose bytes are just "}}".
    if (trim) start_ = pos_ += kTrimMarkerBytes;
    pos_ += kRightDelim.size();
    Token t = emit(Tok::right_delim);
    if (trim) pos_ += leading_spaces(in_.substr(pos_));
    start_ = pos_;
    state_ = State::text;
    return t;
  }
  if (pos_ >= in_.size()) return error("unclosed action");
  text::Decoded d = text::decode_utf8(in_.substr(pos_));
  char32_t r = d.rune;
  char c = in_[pos_];
  // The character is consumed up front. Handlers that scan their token from its first byte need
  // pos_ set back to start_ before the call.
  pos_ += d.width;
  if (is_space(c)) {
    pos_ = start_;
    return lex_space(produced);
  }
  switch (c) {
    case '=':
      return emit(Tok::assign);
    case ':':
      if (pos_ >= in_.size() || in_[pos_] != '=') {
        if (pos_ < in_.size()) pos_ += text::decode_utf8(in_.substr(pos_)).width;
        return error("expected :=");
      }
      ++pos_;
      return emit(Tok::declare);
    case '|':
      return emit(Tok::pipe);
    case '"':
      return lex_quoted('"', "unterminated quoted string");
    case '`':
      return lex_raw();
    case '$':
      return lex_field_or_variable(Tok::variable);
    case '\'':
      return lex_quoted('\'', "unterminated character constant");
    case '.':
      // A digit after the dot makes a number, as in ".5"; with ".x" or ".)" the dot starts a field
      // or stands alone.
      if (pos_ < in_.size() && (in_[pos_] < '0' || in_[pos_] > '9')) {
        return lex_field_or_variable(Tok::field);
      }
      pos_ = start_;
      return lex_number();
    case '+':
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
      pos_ = start_;
      return lex_number();
    case '(':
      ++paren_depth_;
      return emit(Tok::left_paren);
    case ')':
      // The depth drops before the test, so a ")" with no open "(" reaches -1 and fails at once.
      if (--paren_depth_ < 0) return error("unexpected right paren");
      return emit(Tok::right_paren);
    default:
      break;
  }
  // ASCII digits were taken by the switch, so this sees letters, "_" and digits of other scripts.
  if (is_alphanumeric(r)) {
    pos_ = start_;
    return lex_identifier();
  }
  if (r >= 0x21 && r <= 0x7E) return emit(Tok::punct);
  std::string message = "unrecognized character in action: ";
  text::append_unicode_name(message, r);
  return error(std::move(message));
}

// A run of spaces. A single space before "-}}" belongs to the trim marker and makes no token.
Token Lexer::lex_space(bool& produced) {
  std::size_t spaces = leading_spaces(in_.substr(pos_));
  pos_ += spaces;
  std::string_view last = in_.substr(pos_ - 1);
  if (has_right_trim_marker(last) && last.substr(kTrimMarkerBytes).starts_with(kRightDelim)) {
    // Gives the last space back so that at_right_delim() finds " -}}" next. With three spaces
    // before "-}}" the token holds two.
    --pos_;
    if (spaces == 1) {
      produced = false;
      return Token{};
    }
  }
  produced = true;
  return emit(Tok::space);
}

std::optional<Token> Lexer::scan_name() {
  char32_t r = 0;
  for (;;) {
    text::Decoded d = text::decode_utf8(in_.substr(pos_));
    r = d.rune;
    // A width of 0 is what stops the loop at the end of the text.
    if (d.width == 0 || !is_alphanumeric(r)) break;
    pos_ += d.width;
  }
  if (at_terminator()) return std::nullopt;
  std::string message = "bad character ";
  text::append_unicode_name(message, r);
  return error(std::move(message));
}

// After "." or "$": a field or variable name, or the dot or "$" alone.
Token Lexer::lex_field_or_variable(Tok type) {
  // "$" alone is still a variable, whereas "." alone becomes the dot keyword.
  if (at_terminator()) return emit(type == Tok::variable ? Tok::variable : Tok::kw_dot);
  if (auto bad = scan_name()) return *bad;
  return emit(type);
}

Token Lexer::lex_identifier() {
  if (auto bad = scan_name()) return *bad;
  std::string_view word = in_.substr(start_, pos_ - start_);
  // The whole word has been read by now, so "ended" stays an identifier although it begins with
  // "end".
  for (const Keyword& k : kKeywords) {
    if (word == k.word) return emit(k.type);
  }
  if (word == "true" || word == "false") return emit(Tok::boolean);
  return emit(Tok::identifier);
}

// A number, or a complex literal: a number directly followed by a signed number ending in "i".
Token Lexer::lex_number() {
  if (!scan_number()) {
    return error("bad number syntax: " + text::quote(in_.substr(start_, pos_ - start_)));
  }
  if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) {
    // In "1+2i" the first scan stops at "+" and this one takes "+2i". Without the final "i", as in
    // "1+2", the text is an error, not a sum.
    if (!scan_number() || in_[pos_ - 1] != 'i') {
      return error("bad number syntax: " + text::quote(in_.substr(start_, pos_ - start_)));
    }
    return emit(Tok::complex);
  }
  return emit(Tok::number);
}

// Consumes the longest number-like text; false when a letter, digit or "_" follows it (that
// character is consumed too, for the message).
bool Lexer::scan_number() {
  accept("+-");
  std::string_view digits = kDecimalDigits;
  if (accept("0")) {
    if (accept("xX")) {
      digits = kHexDigits;
    } else if (accept("oO")) {
      digits = kOctalDigits;
    } else if (accept("bB")) {
      digits = kBinaryDigits;
    }
  }
  // No digit is demanded at this point; parse_float() refuses text without one. A plain leading
  // "0" keeps the decimal set, so "017" is read whole.
  accept_run(digits);
  if (accept(".")) accept_run(digits);
  // In hexadecimal "e" is a digit, so only "p" starts an exponent there. "0x1e+2" thus stops at
  // "+", and lex_number() then expects an imaginary part.
  if (digits == kDecimalDigits && accept("eE")) {
    accept("+-");
    accept_run(kDecimalDigits);
  }
  if (digits == kHexDigits && accept("pP")) {
    accept("+-");
    accept_run(kDecimalDigits);
  }
  accept("i");
  if (pos_ < in_.size()) {
    text::Decoded d = text::decode_utf8(in_.substr(pos_));
    if (is_alphanumeric(d.rune)) {
      pos_ += d.width;
      return false;
    }
  }
  return true;
}

// A double-quoted string or character literal; the escapes are checked by the parser.
Token Lexer::lex_quoted(char quote, const char* unterminated) {
  for (;;) {
    if (pos_ >= in_.size()) return error(unterminated);
    char c = in_[pos_++];
    if (c == '\\') {
      if (pos_ >= in_.size() || in_[pos_] == '\n') return error(unterminated);
      // Skipping the escaped byte keeps \" from closing the string. A newline is refused even
      // after a backslash.
      ++pos_;
    } else if (c == '\n') {
      return error(unterminated);
    } else if (c == quote) {
      return emit(quote == '"' ? Tok::string : Tok::char_const);
    }
  }
}

Token Lexer::lex_raw() {
  // Backslashes mean nothing here and newlines are allowed, so the next backquote always closes
  // the string.
  std::size_t x = in_.find('`', pos_);
  if (x == std::string_view::npos) return error("unterminated raw quoted string");
  pos_ = x + 1;
  return emit(Tok::raw_string);
}

}  // namespace jr::tmpl::detail
