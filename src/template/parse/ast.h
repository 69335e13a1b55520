// The parsed form of a template: bodies of elements, pipelines, commands and operands.
// Built once by parse(); immutable afterwards and read by many executions at once.
// Every element keeps the byte position of its token in the whole template text.
//
// Nesting has no limit (parentheses and structures may nest 100,000 deep and more), so the
// destructors of Term and Node free nested pipelines and bodies with explicit work lists
// instead of recursion; moving is shallow.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jr::tmpl {

using Pos = std::uint32_t;  // byte offset into the whole template text

// The nineteen predefined functions, in byte order of their names.
// clang-format off
enum class FuncId : std::uint8_t {
  and_, call, eq, ge, gt, html, index, js, le, len, lt, ne, not_, or_, print, printf, println,
  slice, urlquery,
};
// clang-format on

// A number literal and the value it has at run time.
struct Number {
  enum class Kind : std::uint8_t {
    integer,   // `i`
    floating,  // `f`
    complex,   // `f` real part, `imag` imaginary part
    too_big,   // reads only as an unsigned 64-bit integer: "%s overflows int" when executed
  };
  Kind kind = Kind::integer;
  std::int64_t i = 0;
  double f = 0;
  double imag = 0;
};

struct Pipeline;

// A key applied after a term: ".b" in ".a.b", "$x.b", "(.a).b".
struct Key {
  std::string name;  // without the dot
  Pos pos = 0;
  // The keys of a parse are numbered in order; execution keeps, by this number, where in an
  // object the key was found last, as a guess for the next lookup.
  std::uint32_t slot = 0;
};

// One operand of a command.
struct Term {
  enum class Kind : std::uint8_t {
    dot,       // "."
    nil,       // "nil"
    boolean,   // `boolean`
    number,    // `number`
    string,    // string or raw string literal: `str` is the value after escapes
    field,     // ".a.b": `keys` holds a and b (at least one)
    variable,  // "$x" or "$" in `str`, with optional `keys`
    function,  // a predefined function name: `func`
    pipeline,  // "(" pipeline ")" in `pipe`, with optional `keys`
  };
  Kind kind = Kind::dot;
  // The element position execution errors report for this operand: its own token; with keys
  // after it (several keys for a field) the first key after the term (".b" in ".a.b",
  // ".a" in "$x.a" and "(.x).a"); for a pipeline without keys the first token inside "(".
  Pos pos = 0;
  // The operand's canonical text: ".a.b", "$x.a", "\"s\"", "`r`", "0x1F", "'a'", "len.a".
  // Empty for kind pipeline: its text holds the whole nested pipeline, so storing it in every
  // level of deep nesting would cost quadratic memory; text_of(term) (parse.h) builds the
  // text of any term, "(.a | len).b" for a pipeline.
  std::string text;
  bool boolean = false;
  Number number;
  std::string str;  // string value; variable name with "$"; function name
  FuncId func = FuncId::and_;
  std::unique_ptr<Pipeline> pipe;
  std::vector<Key> keys;  // keys after the term; for kind field all its keys (at least one)

  Term();
  Term(Term&&) noexcept;
  Term& operator=(Term&&) noexcept;
  ~Term();
};

struct Command {
  Pos pos = 0;  // position of its first token (the "(" of a leading parenthesized pipeline)
  std::vector<Term> operands;
};

struct Pipeline {
  Pos pos = 0;                    // first token after the keyword, "{{" or "(", spaces skipped
  bool is_assign = false;         // "=" rather than ":="
  std::vector<Key> declarations;  // variable names with "$", at their token positions
  std::vector<Command> commands;  // at least one
};

struct Node;
struct NamedTemplate;
using Body = std::vector<Node>;

struct Node {
  enum class Kind : std::uint8_t {
    text,       // `text`, written verbatim
    action,     // print action: `pipe`
    if_,        // `pipe`, `body`, `else_body` ("else if" is an else body holding one if_)
    with,       // `pipe`, `body`, `else_body`
    range,      // `pipe` (at most two declarations), `body`, `else_body`
    template_,  // invocation of `name` with optional `pipe`; pos is the name token's
    break_,
    continue_,
  };
  Kind kind = Kind::text;
  // text: its first byte; action: its first token after "{{" and spaces; if_, with, range:
  // the position of their pipeline; template_: the name token; break_, continue_: the keyword.
  Pos pos = 0;
  std::string text;
  std::string name;  // template_: the name after escapes
  // template_: the template of that name once parsing ends, or nullptr when none is defined.
  // Points into the Template that holds this node.
  const NamedTemplate* target = nullptr;
  // action: its only operand when the pipeline is one field or variable operand and declares
  // nothing ("{{.a.b}}", "{{$x}}"), else nullptr. Set when parsing ends; points into `pipe`.
  const Term* plain = nullptr;
  std::unique_ptr<Pipeline> pipe;
  Body body;
  Body else_body;
  bool has_else = false;

  Node() = default;
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;
  ~Node();
};

}  // namespace jr::tmpl
