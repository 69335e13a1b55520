// The fatal stop: the only way the process ends by itself.
#pragma once

#include <string>

#include "base/result.h"

namespace jr {

// Writes "panic: ", the error's text and a newline to standard error, then an empty line and a
// trace of the calling thread's call stack, and ends the process with exit status 2 without
// running destructors or exit handlers (other threads may still be serving).
[[noreturn]] void fatal(const Error& error);

// The first two lines that fatal() writes: "panic: TEXT\n\n".
std::string fatal_header(const Error& error);

}  // namespace jr
