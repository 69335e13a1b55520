// Lexer of template text: splits the text into text runs and the tokens of actions.
// Private to the parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "template/parse/ast.h"

namespace jr::tmpl::detail {

enum class Tok : std::uint8_t {
  error,  // a lexical error; `val` is the message
  eof,
  text,         // text outside actions, after trimming
  left_delim,   // "{{" (a left trim marker belongs to it)
  right_delim,  // "}}" (a right trim marker belongs to it)
  space,        // a run of space characters inside an action
  boolean,      // true, false
  char_const,   // 'x'
  complex,      // 1+2i
  number,
  string,      // "..."
  raw_string,  // `...`
  field,       // .name
  identifier,
  variable,  // $ or $name
  declare,   // :=
  assign,    // =
  pipe,      // |
  left_paren,
  right_paren,
  punct,  // any other printable ASCII character
  // Keywords, written "<name>" in messages.
  kw_block,
  kw_break,
  kw_continue,
  kw_dot,
  kw_define,
  kw_else,
  kw_end,
  kw_if,
  kw_nil,
  kw_range,
  kw_template,
  kw_with,
};

inline bool is_keyword(Tok t) { return t >= Tok::kw_block; }

struct Token {
  Tok type = Tok::eof;
  Pos pos = 0;
  int line = 1;          // line of the token's first byte
  std::string_view val;  // the token's bytes; for Tok::error the message
};

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Produces the tokens of one template text in order, on demand. After an error every call
// returns the same error token; after the end of the text, eof tokens.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : in_(text) {}
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  Token next();

 private:
  enum class State : std::uint8_t { text, left_delim, inside };

  Token lex_text(bool& produced);
  Token lex_left_delim(bool& produced);
  Token lex_inside(bool& produced);
  Token lex_space(bool& produced);
  Token lex_comment(bool& produced);
  Token lex_field_or_variable(Tok type);
  Token lex_identifier();
  Token lex_number();
  Token lex_quoted(char quote, const char* unterminated);
  Token lex_raw();

  bool scan_number();
  // Moves past the letters, digits and underscores of a name; the error token when the name is
  // followed by a character that cannot end it.
  std::optional<Token> scan_name();
  bool accept(std::string_view set);
  void accept_run(std::string_view set);
  bool at_terminator() const;
  // Whether pos_ is at "}}" or at its trim form " -}}" (then `trim` is set).
  bool at_right_delim(bool& trim) const;
  char32_t peek_rune() const;  // 0 at the end

  Token emit(Tok type);  // the token [start_, pos_), then start_ = pos_
  Token error(std::string message);
  int line_at(std::size_t pos);

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  State state_ = State::text;
  int paren_depth_ = 0;
  bool failed_ = false;
  Token error_token_;
  std::string error_message_;
  // Line counting cursor: line_ is the line of byte line_pos_.
  std::size_t line_pos_ = 0;
  int line_ = 1;
};

}  // namespace jr::tmpl::detail
