// Pipelines, commands and operands. Parenthesized pipelines nest on an explicit stack of
// frames rather than by recursion.
#include <utility>

#include "template/parse/literal.h"
#include "template/parse/parser.h"
#include "text/text.h"

namespace jr::tmpl::detail {
namespace {

bool starts_operand(Tok t) {
  switch (t) {
    case Tok::boolean:
    case Tok::char_const:
    case Tok::complex:
    case Tok::kw_dot:
    case Tok::field:
    case Tok::identifier:
    case Tok::number:
    case Tok::kw_nil:
    case Tok::raw_string:
    case Tok::string:
    case Tok::variable:
    case Tok::left_paren:
      return true;
    default:
      return false;
  }
}

std::string_view key_name(std::string_view field) { return field.substr(1); }

}  // namespace

bool Parser::use_variable(std::string_view name) {
  for (const std::string& v : vars_) {
    if (v == name) return true;
  }
  return fail("undefined variable " + text::quote(name));
}

// An optional declaration "$x :=" or "$x =" at the start of a pipeline; in a range also
// "$i, $e :=".
bool Parser::declarations(Pipeline& pipe, std::string_view context) {
  for (;;) {
    Token v = peek_non_space();
    if (v.type != Tok::variable) return true;
    next();
    Token after = peek();
    Token following = peek_non_space();
    if (following.type == Tok::assign || following.type == Tok::declare) {
      pipe.is_assign = following.type == Tok::assign;
      next_non_space();
      pipe.declarations.push_back(Key{std::string(v.val), v.pos});
      vars_.emplace_back(v.val);
      return true;
    }
    if (following.type == Tok::punct && following.val == ",") {
      next_non_space();
      pipe.declarations.push_back(Key{std::string(v.val), v.pos});
      vars_.emplace_back(v.val);
      if (context == "range" && pipe.declarations.size() < 2) {
        switch (peek_non_space().type) {
          case Tok::variable:
          case Tok::right_delim:
          case Tok::right_paren:
            continue;  // the second variable of a range
          default:
            return fail("range can only initialize variables");
        }
      }
      return fail("too many declarations in " + std::string(context));
    }
    if (after.type == Tok::space) {
      backup3(v, after);
    } else {
      backup2(v);
    }
    return true;
  }
}

// A term that is not a parenthesized pipeline; is_term is false (and the token pushed back)
// when t starts no term.
bool Parser::leaf_term(const Token& t, Term& term, bool& is_term) {
  is_term = true;
  term.pos = t.pos;
  term.text = std::string(t.val);
  switch (t.type) {
    case Tok::identifier: {
      std::optional<FuncId> f = find_function(t.val);
      if (!f) return fail("function " + text::quote(t.val) + " not defined");
      term.kind = Term::Kind::function;
      term.func = *f;
      term.str = term.text;
      return true;
    }
    case Tok::kw_dot:
      term.kind = Term::Kind::dot;
      return true;
    case Tok::kw_nil:
      term.kind = Term::Kind::nil;
      return true;
    case Tok::variable:
      if (!use_variable(t.val)) return false;
      term.kind = Term::Kind::variable;
      term.str = term.text;
      return true;
    case Tok::field:
      term.kind = Term::Kind::field;
      term.keys.push_back(Key{std::string(key_name(t.val)), t.pos, keys_++});
      return true;
    case Tok::boolean:
      term.kind = Term::Kind::boolean;
      term.boolean = t.val == "true";
      return true;
    case Tok::char_const:
    case Tok::complex:
    case Tok::number: {
      NumberForm form = t.type == Tok::char_const ? NumberForm::character
                        : t.type == Tok::complex  ? NumberForm::complex
                                                  : NumberForm::plain;
      Result<Number> n = read_number(t.val, form);
      if (!n) return fail(n.error().text);
      term.kind = Term::Kind::number;
      term.number = *n;
      return true;
    }
    case Tok::string:
    case Tok::raw_string: {
      Result<std::string> s = read_string(t.val);
      if (!s) return fail(s.error().text);
      term.kind = Term::Kind::string;
      term.str = std::move(*s);
      return true;
    }
    default:
      backup();
      is_term = false;
      return true;
  }
}

// Fields directly after a term: they extend the keys of a field or variable and apply to the
// result of a function or parenthesized pipeline.
bool Parser::keys_after(Term& term) {
  if (peek().type != Tok::field) return true;
  Pos chain_pos = peek().pos;
  std::vector<Key> keys;
  std::string suffix;
  while (peek().type == Tok::field) {
    Token k = next();
    keys.push_back(Key{std::string(key_name(k.val)), k.pos, keys_++});
    suffix += k.val;
  }
  switch (term.kind) {
    case Term::Kind::boolean:
    case Term::Kind::string:
    case Term::Kind::number:
    case Term::Kind::nil:
    case Term::Kind::dot:
      return fail("unexpected . after term " + text::quote(term.text));
    default:
      break;
  }
  term.pos = chain_pos;
  for (Key& k : keys) term.keys.push_back(std::move(k));
  if (term.kind != Term::Kind::pipeline) term.text += suffix;
  return true;
}

bool Parser::check_pipeline(const Pipeline& pipe, std::string_view context) {
  if (pipe.commands.empty()) return fail("missing value for " + std::string(context));
  for (std::size_t i = 1; i < pipe.commands.size(); ++i) {
    switch (pipe.commands[i].operands[0].kind) {
      case Term::Kind::boolean:
      case Term::Kind::dot:
      case Term::Kind::nil:
      case Term::Kind::number:
      case Term::Kind::string:
        return fail("non executable command in pipeline stage " + std::to_string(i + 1));
      default:
        break;
    }
  }
  return true;
}

// A pipeline ending at a token of type `end` (consumed), or nullptr after an error.
std::unique_ptr<Pipeline> Parser::pipeline(std::string_view context, Tok end) {
  PipeState st;
  st.stack.push_back(PipeFrame{std::make_unique<Pipeline>(), context, end, {}});
  PipeStep step = PipeStep::start;
  for (;;) {
    switch (step) {
      case PipeStep::start: {
        PipeFrame& f = st.stack.back();
        f.pipe->pos = peek_non_space().pos;
        step = declarations(*f.pipe, f.context) ? PipeStep::commands : PipeStep::error;
        break;
      }
      case PipeStep::commands:
        step = pipe_command(st);
        break;
      case PipeStep::operand:
        step = pipe_operand(st);
        break;
      case PipeStep::after_operand:
        step = pipe_after_operand(st);
        break;
      case PipeStep::done:
        return std::move(st.stack.back().pipe);
      case PipeStep::error:
        return nullptr;
    }
  }
}

// Between commands: the end of the open pipeline, or the start of its next command.
Parser::PipeStep Parser::pipe_command(PipeState& st) {
  PipeFrame& f = st.stack.back();
  Token t = next_non_space();
  if (t.type == f.end) {
    if (!check_pipeline(*f.pipe, f.context)) return PipeStep::error;
    if (st.stack.size() == 1) return PipeStep::done;
    // A parenthesized pipeline is complete: it is a term of the enclosing command.
    st.term = Term();
    st.term.kind = Term::Kind::pipeline;
    st.term.pos = f.pipe->pos;
    st.term.pipe = std::move(f.pipe);
    st.have_term = true;
    st.stack.pop_back();
    return PipeStep::after_operand;
  }
  if (!starts_operand(t.type)) {
    unexpected(t, f.context);
    return PipeStep::error;
  }
  backup();
  f.command = Command();
  f.command.pos = peek_non_space().pos;
  return PipeStep::operand;
}

// An operand of the current command: a leaf term, or a "(" opening a nested pipeline.
Parser::PipeStep Parser::pipe_operand(PipeState& st) {
  peek_non_space();
  Token t = next_non_space();
  if (t.type == Tok::left_paren) {
    st.stack.push_back(
        PipeFrame{std::make_unique<Pipeline>(), "parenthesized pipeline", Tok::right_paren, {}});
    return PipeStep::start;
  }
  st.term = Term();
  if (!leaf_term(t, st.term, st.have_term)) return PipeStep::error;
  return PipeStep::after_operand;
}

// After an operand: its keys, then a space before the next operand, or the end of the command.
Parser::PipeStep Parser::pipe_after_operand(PipeState& st) {
  PipeFrame& f = st.stack.back();
  if (st.have_term) {
    if (!keys_after(st.term)) return PipeStep::error;
    f.command.operands.push_back(std::move(st.term));
    st.have_term = false;
  }
  Token t = next();
  switch (t.type) {
    case Tok::space:
      return PipeStep::operand;
    case Tok::right_delim:
    case Tok::right_paren:
      backup();
      break;
    case Tok::pipe:
      break;
    default:
      unexpected(t, "operand");
      return PipeStep::error;
  }
  if (f.command.operands.empty()) {
    fail("empty command");
    return PipeStep::error;
  }
  f.pipe->commands.push_back(std::move(f.command));
  return PipeStep::commands;
}

}  // namespace jr::tmpl::detail
