// The parsed form of a template: bodies of elements, pipelines, commands and operands.
// Built once by parse(); immutable afterwards and read by many executions at once.
// Every element keeps the byte position of its token in the whole template text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jr::tmpl {

using Pos = std::uint32_t;  // byte offset into the whole template text

// The nineteen predefined functions, in byte order of their names.
enum class FuncId : std::uint8_t {
  and_, call, eq, ge, gt, html, index, js, le, len, lt, ne, not_, or_, print, printf, println,
  slice, urlquery,
};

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
    variable,  // "$x" or "$" in `name`, with optional `keys`
    function,  // a predefined function name: `func`
    pipeline,  // "(" pipeline ")" in `pipe`, with optional `keys`
  };
  Kind kind = Kind::dot;
  Pos pos = 0;        // the element position execution errors report for this operand
  std::string text;   // the operand's canonical text: ".a.b", "$x.a", "\"s\"", "0x1F", "(.a).b"
  bool boolean = false;
  Number number;
  std::string str;    // string value; variable name with "$"
  FuncId func = FuncId::and_;
  std::unique_ptr<Pipeline> pipe;
  std::vector<Key> keys;

  Term();
  Term(Term&&) noexcept;
  Term& operator=(Term&&) noexcept;
  ~Term();
};

struct Command {
  Pos pos = 0;  // position of its first operand
  std::vector<Term> operands;
};

struct Pipeline {
  Pos pos = 0;
  bool is_assign = false;          // "=" rather than ":="
  std::vector<Key> declarations;   // variable names with "$", at their token positions
  std::vector<Command> commands;   // at least one
};

struct Node;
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
  Pos pos = 0;
  std::string text;
  std::string name;
  std::unique_ptr<Pipeline> pipe;
  Body body;
  Body else_body;
  bool has_else = false;
};

}  // namespace jr::tmpl
