// The parser behind parse(): reads the tokens of one template text into bodies and fills the
// table of named templates. Private to the component.
//
// Neither pipelines nor structures are parsed by recursion: open parentheses live on an
// explicit stack of pipeline frames and open structures (if, with, range, define, block) on
// an explicit stack of structure frames, so nesting depth is bounded by memory alone.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "template/parse/ast.h"
#include "template/parse/lex.h"
#include "template/parse/parse.h"

namespace jr::tmpl::detail {

class Parser {
 public:
  Parser(std::string_view name, std::string_view text) : name_(name), lex_(text) {}

  // Parses the whole text into `templates`; false with error() set on the first error, placed
  // at the token at which it was found.
  bool run(std::map<std::string, NamedTemplate, std::less<>>& templates);
  const Error& error() const { return error_; }
  // How many keys the parse numbered (Key::slot runs below this).
  std::uint32_t key_count() const { return keys_; }

 private:
  // An open structure, definition or block, or the main template at the bottom.
  struct Frame {
    enum class Kind : std::uint8_t { main, define, block, structure };
    Kind kind = Kind::main;
    Node node;             // structure: the node under construction (kind, pipe, bodies)
    bool in_else = false;  // structure: filling the else branch
    bool chained = false;  // an if opened by "{{else if": closed by its parent's {{end}}
    std::size_t vars_mark = 0;
    // define and block: the name and the scope of the enclosing template, restored at the end.
    std::string name;
    Pos name_pos = 0;
    std::vector<std::string> outer_vars;
    int outer_range_depth = 0;
  };

  // Token stream with up to three tokens pushed back; token_[0] is the latest from the lexer.
  Token next();
  Token peek();
  void backup();
  void backup2(const Token& t1);
  void backup3(const Token& t2, const Token& t1);
  Token next_non_space();
  Token peek_non_space();

  // Errors: each sets error_ framed with the line of the latest token, placed at that token,
  // and returns false.
  bool fail(std::string_view message);
  bool unexpected(const Token& t, std::string_view context);

  // Elements and structures (structure.cc).
  bool text_or_action();
  bool action();
  bool begin_definition(const Token& delim);
  bool block_control();
  bool template_control();
  bool break_control(const Token& keyword, std::string_view context, Node::Kind kind);
  bool else_control();
  bool end_control();
  bool open_control(Node::Kind kind, bool chained);
  bool template_name(const Token& t, std::string_view context, std::string& name);
  bool add_template(std::string name, Body body);
  Body& body();

  // Pipelines (pipeline.cc). pipeline() keeps the open parenthesized pipelines on a stack and
  // moves between the steps below, each reading one part and naming the next.
  struct PipeFrame {
    std::unique_ptr<Pipeline> pipe;
    std::string_view context;
    Tok end;
    Command command;  // the command being read
  };
  struct PipeState {
    std::vector<PipeFrame> stack;  // the outermost pipeline first
    Term term;                     // the operand just read, while have_term
    bool have_term = false;
  };
  enum class PipeStep : std::uint8_t { start, commands, operand, after_operand, done, error };
  std::unique_ptr<Pipeline> pipeline(std::string_view context, Tok end);
  PipeStep pipe_command(PipeState& st);
  PipeStep pipe_operand(PipeState& st);
  PipeStep pipe_after_operand(PipeState& st);
  bool declarations(Pipeline& pipe, std::string_view context);
  bool leaf_term(const Token& t, Term& term, bool& is_term);
  bool keys_after(Term& term);
  bool check_pipeline(const Pipeline& pipe, std::string_view context);
  bool use_variable(std::string_view name);

  std::string name_;
  Lexer lex_;
  Token token_[3];
  int peek_count_ = 0;
  Error error_;
  int action_line_ = 0;  // line of the "{{" of the action being parsed, 0 between actions

  std::vector<std::string> vars_{"$"};  // variables in scope, innermost last
  int range_depth_ = 0;                 // ranges whose main branch encloses this point
  std::vector<Frame> frames_;
  std::map<std::string, NamedTemplate, std::less<>>* templates_ = nullptr;
  std::uint32_t keys_ = 0;  // the keys numbered so far (Key::slot)
};

}  // namespace jr::tmpl::detail
