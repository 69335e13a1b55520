// Elements, control structures, definitions and the table of named templates. Open
// structures live on the explicit stack frames_, never on the call stack.
#include <utility>

#include "template/parse/literal.h"
#include "template/parse/parser.h"
#include "text/text.h"

namespace jr::tmpl::detail {
namespace {

// The returned text goes into error messages and also steers parsing: declarations() allows two
// variables only when the context equals "range".
std::string_view context_of(Node::Kind kind) {
  switch (kind) {
    case Node::Kind::if_:
      return "if";
    case Node::Kind::with:
      return "with";
    default:
      return "range";
  }
}

// A body is empty when it holds nothing but text made of space characters.
bool is_empty(const Body& body) {
  // A body with no nodes counts as empty too, while a single action or structure node makes it
  // non-empty, whatever it would print.
  for (const Node& n : body) {
    if (n.kind != Node::Kind::text) return false;
    for (char c : n.text) {
      if (!is_space(c)) return false;
    }
  }
  return true;
}

}  // namespace

// Pushed-back tokens sit in token_ with the next one to deliver at index peek_count_ - 1, so they
// come out from the highest index down. The lexer is asked only when none is pending, and the
// delivered token stays in its place so that backup() can expose it again.
Token Parser::next() {
  if (peek_count_ > 0) {
    --peek_count_;
  } else {
    token_[0] = lex_.next();
  }
  return token_[peek_count_];
}

Token Parser::peek() {
  if (peek_count_ > 0) return token_[peek_count_ - 1];
  peek_count_ = 1;
  token_[0] = lex_.next();
  return token_[0];
}

// Returns the token that next() delivered last, which is still at token_[peek_count_]. It must
// follow a next(), with nothing stored in between.
void Parser::backup() { ++peek_count_; }

// Pushes back two tokens: t1 comes out first, then token_[0]. The caller must have read t1 earlier
// and token_[0] must still hold the later token, since only t1 is stored here.
void Parser::backup2(const Token& t1) {
  token_[1] = t1;
  peek_count_ = 2;
}

// Pushes back three tokens, delivered as t2, t1, token_[0]. For "$x .a", declarations() hands back
// the variable, the space and the field, so that the space still separates the operands.
void Parser::backup3(const Token& t2, const Token& t1) {
  token_[1] = t1;
  token_[2] = t2;
  peek_count_ = 3;
}

Token Parser::next_non_space() {
  Token t;
  do {
    t = next();
  } while (t.type == Tok::space);
  return t;
}

// The spaces skipped here are gone for good, as only the token after them is pushed back. Code
// that needs a space as a separator must call next() or peek() instead.
Token Parser::peek_non_space() {
  Token t = next_non_space();
  backup();
  return t;
}

// Line and position come from token_[0], the latest token from the lexer. After a lookahead this
// may lie beyond the token the message is about.
bool Parser::fail(std::string_view message) {
  error_.text = "template: " + name_ + ":" + std::to_string(token_[0].line) + ": ";
  error_.text += message;
  error_.at = token_[0].pos;
  return false;
}

// "unexpected TOKEN in CONTEXT"; a lexical error is reported as its own message.
bool Parser::unexpected(const Token& t, std::string_view context) {
  if (t.type == Tok::error) {
    std::string message(t.val);
    if (action_line_ != 0 && action_line_ != t.line) {
      std::string where = name_ + ":" + std::to_string(action_line_);
      message += message.ends_with(" action") ? " started at " : " in action started at ";
      message += where;
    }
    return fail(message);
  }
  std::string message = "unexpected ";
  if (t.type == Tok::eof) {
    message += "EOF";
  } else if (is_keyword(t.type)) {
    message += "<";
    message += t.val;
    message += ">";
  } else if (t.val.size() > 10) {
    // The first ten characters, an invalid byte counting as one.
    std::size_t n = 0;
    // Each step advances by the width of one decoded character, so the cut falls between
    // characters; ten ASCII characters give n = 10.
    for (int i = 0; i < 10; ++i) n += text::decode_utf8(t.val.substr(n)).width;
    text::append_quoted(message, t.val.substr(0, n));
    message += "...";
  } else {
    text::append_quoted(message, t.val);
  }
  message += " in ";
  message += context;
  return fail(message);
}

// The reference points into the top frame, so it must be used before frames_ is pushed to or
// popped.
Body& Parser::body() {
  Frame& f = frames_.back();
  return f.in_else ? f.node.else_body : f.node.body;
}

bool Parser::run(std::map<std::string, NamedTemplate, std::less<>>& templates) {
  templates_ = &templates;
  frames_.emplace_back();
  for (;;) {
    if (frames_.size() == 1) {
      // Top level of the main template: the only place where a definition may start.
      Token p = peek();
      if (p.type == Tok::eof) break;
      if (p.type == Tok::left_delim) {
        // Two tokens of lookahead tell a definition from other actions. Inside an open structure
        // this test is not made, so a define keyword there reaches pipeline(), which refuses it.
        Token delim = next();
        if (next_non_space().type == Tok::kw_define) {
          if (!begin_definition(delim)) return false;
          continue;
        }
        backup2(delim);
      }
    } else if (peek_non_space().type == Tok::eof) {
      return fail("unexpected EOF");
    }
    if (!text_or_action()) return false;
  }
  Body main = std::move(frames_.back().node.body);
  frames_.clear();
  // The main body is entered last, after every definition. If it is blank, a definition of the
  // same name keeps its place; if neither is empty, the parse fails.
  return add_template(name_, std::move(main));
}

bool Parser::text_or_action() {
  Token t = next_non_space();
  switch (t.type) {
    case Tok::text: {
      Node n;
      n.kind = Node::Kind::text;
      n.pos = t.pos;
      n.text = std::string(t.val);
      body().push_back(std::move(n));
      return true;
    }
    case Tok::left_delim: {
      // Set only while the tokens up to "}}" are read, so that unexpected() can name the start of
      // an action spanning lines.
      action_line_ = t.line;
      bool ok = action();
      action_line_ = 0;
      return ok;
    }
    default:
      return unexpected(t, "input");
  }
}

bool Parser::action() {
  Token t = next_non_space();
  switch (t.type) {
    case Tok::kw_block:
      return block_control();
    case Tok::kw_break:
      return break_control(t, "{{break}}", Node::Kind::break_);
    case Tok::kw_continue:
      return break_control(t, "{{continue}}", Node::Kind::continue_);
    case Tok::kw_else:
      return else_control();
    case Tok::kw_end:
      return end_control();
    case Tok::kw_if:
      return open_control(Node::Kind::if_, false);
    case Tok::kw_range:
      return open_control(Node::Kind::range, false);
    case Tok::kw_template:
      return template_control();
    case Tok::kw_with:
      return open_control(Node::Kind::with, false);
    default:
      break;
  }
  // The token read was no keyword handled above, so it is the first of the pipeline and also gives
  // the node its position.
  backup();
  Token first = peek();
  // Variables declared here stay in vars_ after the action, until the enclosing structure or
  // definition closes.
  std::unique_ptr<Pipeline> pipe = pipeline("command", Tok::right_delim);
  if (!pipe) return false;
  Node n;
  n.kind = Node::Kind::action;
  n.pos = first.pos;
  n.pipe = std::move(pipe);
  body().push_back(std::move(n));
  return true;
}

bool Parser::template_name(const Token& t, std::string_view context, std::string& name) {
  if (t.type != Tok::string && t.type != Tok::raw_string) return unexpected(t, context);
  Result<std::string> s = read_string(t.val);
  if (!s) return fail(s.error().text);
  name = std::move(*s);
  return true;
}

// After "{{define": the name and "}}"; the body follows as a template of its own.
bool Parser::begin_definition(const Token& delim) {
  constexpr std::string_view kContext = "define clause";
  action_line_ = delim.line;
  Frame f;
  f.kind = Frame::Kind::define;
  Token name = next_non_space();
  if (!template_name(name, kContext, f.name)) return false;
  Token t = next_non_space();
  if (t.type != Tok::right_delim) return unexpected(t, kContext);
  action_line_ = 0;
  // The body starts with "$" alone and no enclosing range; end_control() puts the saved scope
  // back.
  f.outer_vars = std::exchange(vars_, {"$"});
  f.outer_range_depth = std::exchange(range_depth_, 0);
  frames_.push_back(std::move(f));
  return true;
}

// After "{{block": name and pipeline; the body follows as a template of its own.
bool Parser::block_control() {
  constexpr std::string_view kContext = "block clause";
  Frame f;
  f.kind = Frame::Kind::block;
  Token name = next_non_space();
  if (!template_name(name, kContext, f.name)) return false;
  f.name_pos = name.pos;
  // Parsed before the scope is swapped, because the value is evaluated for the enclosing template
  // and may use its variables. It waits in the frame until end_control() moves it into the
  // invocation node.
  f.node.pipe = pipeline(kContext, Tok::right_delim);
  if (!f.node.pipe) return false;
  f.outer_vars = std::exchange(vars_, {"$"});
  f.outer_range_depth = std::exchange(range_depth_, 0);
  frames_.push_back(std::move(f));
  return true;
}

bool Parser::template_control() {
  constexpr std::string_view kContext = "template clause";
  Node n;
  n.kind = Node::Kind::template_;
  Token name = next_non_space();
  if (!template_name(name, kContext, n.name)) return false;
  n.pos = name.pos;
  // With "}}" right after the name, pipe stays null: the invocation passes no value.
  if (next_non_space().type != Tok::right_delim) {
    backup();
    n.pipe = pipeline(kContext, Tok::right_delim);
    if (!n.pipe) return false;
  }
  body().push_back(std::move(n));
  return true;
}

bool Parser::break_control(const Token& keyword, std::string_view context, Node::Kind kind) {
  Token t = next_non_space();
  if (t.type != Tok::right_delim) return unexpected(t, context);
  // The else branch of a range does not count, so "{{range .a}}{{else}}{{break}}{{end}}" fails
  // unless another range encloses it.
  if (range_depth_ == 0) {
    return fail(std::string(context) + " outside {{range}}");
  }
  Node n;
  n.kind = kind;
  n.pos = keyword.pos;
  body().push_back(std::move(n));
  return true;
}

// "{{if", "{{with", "{{range" and the pipeline; the body follows.
bool Parser::open_control(Node::Kind kind, bool chained) {
  Frame f;
  f.kind = Frame::Kind::structure;
  f.chained = chained;
  // Taken before the pipeline, so variables declared in the header are dropped too. For "{{range
  // $i, $e := .a}}" at top level the mark is 1, vars_ grows to 3 and the end cuts it back to 1.
  f.vars_mark = vars_.size();
  f.node.kind = kind;
  f.node.pipe = pipeline(context_of(kind), Tok::right_delim);
  if (!f.node.pipe) return false;
  f.node.pos = f.node.pipe->pos;
  if (kind == Node::Kind::range) ++range_depth_;
  frames_.push_back(std::move(f));
  return true;
}

bool Parser::else_control() {
  // "{{else if": the if keyword stays pending and opens an if nested in the else branch.
  bool else_if = peek_non_space().type == Tok::kw_if;
  if (!else_if) {
    Token t = next_non_space();
    if (t.type != Tok::right_delim) return unexpected(t, "else");
  }
  Frame& f = frames_.back();
  switch (f.kind) {
    case Frame::Kind::main:
      return fail("unexpected {{else}}");
    case Frame::Kind::define:
      return fail("unexpected {{else}} in define clause");
    case Frame::Kind::block:
      return fail("unexpected {{else}} in block clause");
    case Frame::Kind::structure:
      break;
  }
  if (f.in_else) return fail("expected end; found {{else}}");
  // The loop's main branch ends here, so end_control() must not lower the depth again for this
  // range.
  if (f.node.kind == Node::Kind::range) --range_depth_;
  f.in_else = true;
  f.node.has_else = true;
  // Only an if takes the pending keyword. After a with or range it is left in the stream, and
  // text_or_action() then rejects it as unexpected in input.
  if (f.node.kind == Node::Kind::if_ && peek().type == Tok::kw_if) {
    next();
    return open_control(Node::Kind::if_, true);
  }
  return true;
}

// "{{end}}": closes the innermost frame, and with it every "else if" chained to it.
bool Parser::end_control() {
  Token t = next_non_space();
  if (t.type != Tok::right_delim) return unexpected(t, "end");
  // In "{{if .a}}1{{else if .b}}2{{else if .c}}3{{end}}" three frames are open; the single end
  // closes the .c and .b ones, both chained, and stops after the .a one.
  for (;;) {
    Frame& f = frames_.back();
    switch (f.kind) {
      case Frame::Kind::main:
        return fail("unexpected {{end}}");
      case Frame::Kind::define:
      case Frame::Kind::block: {
        // Moved out before the pop, which destroys the frame f refers to. With the frame gone and
        // the scope restored, body() below means the enclosing template's body.
        Frame done = std::move(f);
        frames_.pop_back();
        vars_ = std::move(done.outer_vars);
        range_depth_ = done.outer_range_depth;
        if (!add_template(done.name, std::move(done.node.body))) return false;
        if (done.kind == Frame::Kind::block) {
          Node n;
          n.kind = Node::Kind::template_;
          n.pos = done.name_pos;
          n.name = std::move(done.name);
          n.pipe = std::move(done.node.pipe);
          body().push_back(std::move(n));
        }
        return true;
      }
      case Frame::Kind::structure: {
        if (f.node.kind == Node::Kind::range && !f.in_else) --range_depth_;
        vars_.resize(f.vars_mark);
        bool chained = f.chained;
        Node n = std::move(f.node);
        frames_.pop_back();
        // For a chained if, this is the else branch of the if that the next turn closes.
        body().push_back(std::move(n));
        if (!chained) return true;
        break;
      }
    }
  }
}

// Enters a template into the table. Of two bodies for one name an empty one gives way to the
// other; two non-empty ones are an error.
bool Parser::add_template(std::string name, Body body) {
  auto it = templates_->find(name);
  if (it == templates_->end()) {
    templates_->emplace(name, NamedTemplate{name, std::move(body)});
    return true;
  }
  if (is_empty(it->second.body)) {
    // Also taken when both bodies are empty, so the later one stays.
    it->second.body = std::move(body);
    return true;
  }
  if (!is_empty(body)) {
    return fail("template: multiple definition of template " + text::quote(name));
  }
  return true;
}

}  // namespace jr::tmpl::detail
