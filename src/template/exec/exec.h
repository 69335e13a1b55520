// Executing a parsed template on a document value.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"
#include "template/exec/operand.h"
#include "template/parse/parse.h"

namespace jr::tmpl {

inline constexpr int kMaxTemplateDepth = 100000;  // nested template invocations

// Told of every print action as it runs: the action and the bytes [begin, end) of the output
// that it wrote (none for an action that declares or assigns a variable). For tools that say
// which action printed what; the relay passes none.
class PrintWatch {
 public:
  virtual void printed(const Node& action, std::size_t begin, std::size_t end) = 0;

 protected:
  ~PrintWatch() = default;
};

// Executes the main template of tmpl with data as dot and "$", appending to out. On failure
// returns the error framed "template: :LINE:COL: executing \"NAME\" at <ELEMENT>: MESSAGE"
// and placed (Error::at) at the element's byte in the template text, the one that LINE:COL
// name; out then holds partial output that the caller discards. Safe to call from many
// threads at once on one Template; never exhausts the thread's stack, whatever the template
// and data. A watch, when given, is told of each print action as the parsed tree is walked
// (see execute_by_walking); the compiled program that runs otherwise has no such hook.
Result<void> execute(const Template& tmpl, const Value& data, std::string& out,
                     PrintWatch* watch = nullptr);

// execute() by walking the parsed tree instead of running the compiled program: the same
// output and errors, more slowly. For checks that the two agree.
Result<void> execute_by_walking(const Template& tmpl, const Value& data, std::string& out);

}  // namespace jr::tmpl
