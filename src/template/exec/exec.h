// Executing a parsed template on a document value.
#pragma once

#include <string>

#include "base/result.h"
#include "template/parse/parse.h"
#include "json/value.h"

namespace jr::tmpl {

inline constexpr int kMaxTemplateDepth = 100000;  // nested template invocations

// Executes the main template of tmpl with data as dot and "$", appending to out. On failure
// returns the error framed "template: :LINE:COL: executing \"NAME\" at <ELEMENT>: MESSAGE";
// out then holds partial output that the caller discards. Safe to call from many threads at
// once on one Template; never exhausts the thread's stack, whatever the template and data.
Result<void> execute(const Template& tmpl, const Value& data, std::string& out);

// execute() by walking the parsed tree instead of running the compiled program: the same
// output and errors, more slowly. For checks that the two agree.
Result<void> execute_by_walking(const Template& tmpl, const Value& data, std::string& out);

}  // namespace jr::tmpl
