/*
 * Writes the error text and then a symbolised stack of the calling thread to standard error, and
 * exits at once. The header goes out before any stack work, so the reason is already written if
 * building the trace goes wrong.
 */
#include "base/fatal.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/io.h"

namespace jr {
namespace {

constexpr int kStderr = 2;
constexpr int kExitStatus = 2;
constexpr int kMaxFrames = 64;

// Turns one backtrace_symbols() entry, "binary(mangled+0x1f) [0x5555]", into
// "demangled+0x1f\n\tbinary [0x5555]". Entries without a symbol are kept as they are.
std::string readable_frame(std::string_view entry) {
  std::size_t open = entry.find('(');
  // Searching from the parenthesis skips a '+' in the binary's path. For "app(_Z3foov+0x1f)
  // [0x5555]", open is 3 and plus is 11, so the seven characters between them are the name.
  std::size_t plus = entry.find('+', open == std::string_view::npos ? 0 : open);
  std::size_t close = entry.find(')', plus == std::string_view::npos ? 0 : plus);
  if (open == std::string_view::npos || plus == std::string_view::npos ||
      close == std::string_view::npos || plus == open + 1) {
    return std::string(entry) + "\n";
  }
  std::string mangled(entry.substr(open + 1, plus - open - 1));
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  // Names that are not C++ manglings, such as main, fail to demangle and are printed unchanged.
  std::string out = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  out += entry.substr(plus, close - plus);
  out += "\n\t";
  out += entry.substr(0, open);
  out += entry.substr(close + 1);
  out += '\n';
  return out;
}

}  // namespace

std::string fatal_header(const Error& error) { return "panic: " + error.text + "\n\n"; }

void fatal(const Error& error) {
  write_all(kStderr, fatal_header(error));
  void* frames[kMaxFrames];
  int count = ::backtrace(frames, kMaxFrames);
  std::string trace = "thread " + std::to_string(::gettid()) + " [running]:\n";
  if (char** symbols = ::backtrace_symbols(frames, count)) {
    for (int i = 0; i < count; ++i) {
      trace += '#';
      trace += std::to_string(i);
      trace += ' ';
      trace += readable_frame(symbols[i]);
    }
    // backtrace_symbols allocates the array and its strings as one block, so the strings must not
    // be freed separately.
    std::free(symbols);
    write_all(kStderr, trace);
  } else {
    // Out of memory: the raw frames still go out.
    write_all(kStderr, trace);
    ::backtrace_symbols_fd(frames, count, kStderr);
  }
  ::_exit(kExitStatus);
}

}  // namespace jr
