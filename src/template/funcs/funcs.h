// The predefined functions and the printf format language.
//
// Execution evaluates arguments, checks counts and the string parameter of printf, runs the
// lazy `and`/`or` itself, and frames errors; this component does the rest.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "template/exec/operand.h"
#include "template/parse/ast.h"

namespace jr::tmpl {

struct FuncArity {
  int count;  // exact arity when `exact`, otherwise the minimum
  bool exact;
};
FuncArity function_arity(FuncId id);

// Runs a function other than and/or on its evaluated arguments (the piped value last).
// Precondition: the count satisfies function_arity(); for printf args[0] is a string.
// On failure returns the function's own message ("index out of range: 5"), unframed.
// Results may point into scratch, the arguments or the document.
Result<Operand> call_function(FuncId id, std::span<const Operand> args, Scratch& scratch);

// Appends what a print action writes for v: "<no value>" for absent, printed forms otherwise.
void print_operand(std::string& out, const Operand& v);

// printf: appends format applied to args. Never fails: misuse writes its notation inline
// ("%!d(float64=3)", "%!d(MISSING)", "%!(EXTRA int=2)", ...). Widths and precisions are
// bounded while scanning, so one directive writes at most about ten million padding bytes.
// Allocates nothing but the growth of `out`.
void format(std::string& out, std::string_view format, std::span<const Operand> args);
// print and println: append the arguments joined by their spacing rules (print: a space
// between two adjacent non-strings; println: always, and a final newline); null and absent
// print "<nil>".
void print_args(std::string& out, std::span<const Operand> args);
void println_args(std::string& out, std::span<const Operand> args);

}  // namespace jr::tmpl
