// The function table and the dispatch of calls.
#include <array>
#include <exception>

#include "template/funcs/builtins.h"
#include "template/funcs/funcs.h"

namespace jr::tmpl {
namespace {

constexpr std::size_t kFunctionCount = static_cast<std::size_t>(FuncId::urlquery) + 1;

// Arities in FuncId order: and call eq ge gt html index js le len lt ne not or print printf
// println slice urlquery.
constexpr std::array<FuncArity, kFunctionCount> kArity = {{
    {1, false}, {1, false}, {1, false}, {2, true},  {2, true},  {0, false}, {1, false},
    {0, false}, {2, true},  {1, true},  {2, true},  {2, true},  {1, true},  {1, false},
    {0, false}, {1, false}, {0, false}, {1, false}, {0, false},
}};

Result<Operand> boolean(Result<bool> r) {
  if (!r) return std::move(r).error();
  return Operand::boolean(*r);
}

Result<Operand> negated(Result<bool> r) {
  if (!r) return std::move(r).error();
  return Operand::boolean(!*r);
}

// and/or without laziness, for callers that already evaluated every argument: the first
// argument that decides, else the last.
Operand first_deciding(std::span<const Operand> args, bool stop_at) {
  for (const Operand& a : args.first(args.size() - 1)) {
    if (truth(a) == stop_at) return a;
  }
  return args.back();
}

Result<Operand> text_result(std::string s, Scratch& scratch) {
  return Operand::string(scratch.keep(std::move(s)));
}

Result<Operand> dispatch(FuncId id, std::span<const Operand> args, Scratch& scratch) {
  using detail::Escaper;
  switch (id) {
    case FuncId::and_:
      return first_deciding(args, false);
    case FuncId::or_:
      return first_deciding(args, true);
    case FuncId::not_:
      return Operand::boolean(!truth(args[0]));
    case FuncId::eq:
      return boolean(detail::eq(args));
    case FuncId::ne:
      return negated(detail::eq(args));
    case FuncId::lt:
      return boolean(detail::lt(args[0], args[1]));
    case FuncId::le:
      return boolean(detail::le(args[0], args[1]));
    case FuncId::gt:
      return negated(detail::le(args[0], args[1]));
    case FuncId::ge:
      return negated(detail::lt(args[0], args[1]));
    case FuncId::len:
      return detail::len(args[0]);
    case FuncId::index:
      return detail::index(args);
    case FuncId::slice:
      return detail::slice(args, scratch);
    case FuncId::call:
      return detail::call(args);
    case FuncId::print: {
      std::string s;
      print_args(s, args);
      return text_result(std::move(s), scratch);
    }
    case FuncId::println: {
      std::string s;
      println_args(s, args);
      return text_result(std::move(s), scratch);
    }
    case FuncId::printf: {
      if (args[0].is_absent()) return Error{"invalid value; expected string"};
      if (!args[0].is_string()) {
        return Error{"wrong type for value; expected string; got " +
                     std::string(type_name(args[0]))};
      }
      std::string s;
      format(s, args[0].string_value(), args.subspan(1));
      return text_result(std::move(s), scratch);
    }
    case FuncId::html:
      return detail::escape(Escaper::html, args, scratch);
    case FuncId::js:
      return detail::escape(Escaper::js, args, scratch);
    case FuncId::urlquery:
      return detail::escape(Escaper::urlquery, args, scratch);
  }
  return Error{"unknown function"};
}

}  // namespace

FuncArity function_arity(FuncId id) {
  const auto k = static_cast<std::size_t>(id);
  return k < kArity.size() ? kArity[k] : FuncArity{0, false};
}

Result<Operand> call_function(FuncId id, std::span<const Operand> args, Scratch& scratch) {
  // The count is the caller's to check; a short list here must still not reach past its end.
  const FuncArity arity = function_arity(id);
  if (args.size() < static_cast<std::size_t>(arity.count) ||
      (arity.exact && args.size() != static_cast<std::size_t>(arity.count))) {
    return Error{"wrong number of args"};
  }
  // A fault inside a function (running out of memory, say) becomes its error, never the end
  // of the process.
  try {
    return dispatch(id, args, scratch);
  } catch (const std::exception& e) {
    return Error{e.what()};
  } catch (...) {
    return Error{"unexpected fault"};
  }
}

}  // namespace jr::tmpl
