// The predefined functions, one entry point each; call_function dispatches to them.
// Each returns its own message on failure, unframed.
#pragma once

#include <span>
#include <string>

#include "base/result.h"
#include "template/exec/operand.h"

namespace jr::tmpl::detail {

// Comparisons. eq compares args[0] with each further argument; the others take two.
Result<bool> eq(std::span<const Operand> args);
Result<bool> lt(const Operand& a, const Operand& b);
Result<bool> le(const Operand& a, const Operand& b);

// Access.
Result<Operand> len(const Operand& x);
Result<Operand> index(std::span<const Operand> args);
Result<Operand> slice(std::span<const Operand> args, Scratch& scratch);
Result<Operand> call(std::span<const Operand> args);

// Escapers: the joined arguments, escaped; the text itself when nothing needs escaping.
enum class Escaper { html, js, urlquery };
Operand escape(Escaper e, std::span<const Operand> args, Scratch& scratch);

}  // namespace jr::tmpl::detail
