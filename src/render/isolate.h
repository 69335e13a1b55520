// Running one playground render in a child process of its own, so that no template or
// document can take the server down with it: the child has a CPU-time limit and an
// address-space limit, the server reads its answer through a pipe up to a size, watches its
// memory and its run time, and kills it at a cap. The engine itself needs no limits for this.
// The child is this program started afresh (fork, then exec): a forked copy of the threaded
// server could find a lock (the allocator's, say) held for ever by a thread it does not have.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace jr::render {

struct IsolationLimits {
  int cpu_seconds = 3;                                // CPU time of the render
  std::size_t memory_bytes = std::size_t{512} << 20;  // memory beyond what the server holds
  std::chrono::milliseconds wall{30000};              // run time, for a render that waits instead
  std::size_t answer_bytes = std::size_t{128} << 20;  // room for an escaped 16 MiB output
};

// The answer of answer(request) (playground.h) computed in a child process, or the answer
// naming the cap that ended the child. problem is set, and the result empty, when the request
// is not a render request.
std::string answer_isolated(std::string_view request, std::string& problem,
                            const IsolationLimits& limits = {});

// The first argument that makes jsonrelay-render a render's child, and the child's side: with
// the CPU seconds and the memory bytes as the next two arguments, it sets its limits, reads
// the request on standard input and writes its answer to descriptor 3.
inline constexpr std::string_view kChildArgument = "--isolated-render-child";
[[noreturn]] void run_isolated_child(std::span<const std::string_view> args);

}  // namespace jr::render
