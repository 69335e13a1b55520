#include "render/isolate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>

#include "base/io.h"
#include "render/options.h"
#include "render/playground.h"

namespace jr::render {
namespace {

// How the child ends when an allocation fails, and when anything else goes wrong.
constexpr int kExitOutOfMemory = 86;
constexpr int kExitFault = 87;
// What the child's answer starts with: an answer, or a problem with the request.
constexpr char kAnswer = 'A';
constexpr char kProblem = 'P';
// The child's answer arrives on this descriptor; every other one but 0, 1 and 2 is closed in
// the child, so it holds none of the server's connections open.
constexpr int kAnswerFd = 3;
constexpr int kWatchMilliseconds = 20;

// A field of /proc/PID/statm (0: total program size, 1: resident set) in bytes; 0 when it
// cannot be read.
std::size_t statm_bytes(pid_t pid, int field) {
  std::string path = pid == 0 ? "/proc/self/statm" : "/proc/" + std::to_string(pid) + "/statm";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  const char* p = buf;
  for (int i = 0; i < field; ++i) {
    p = std::strchr(p, ' ');
    if (!p) return 0;
    ++p;
  }
  return static_cast<std::size_t>(std::strtoull(p, nullptr, 10)) *
         static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void set_limit(int resource, rlim_t soft, rlim_t hard) {
  rlimit l{soft, hard};
  ::setrlimit(resource, &l);
}

// Puts fd at the descriptor number target, open across exec. Only system calls: it runs
// between fork and exec.
bool move_to(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// In the forked copy of the server: the request becomes standard input, the answer pipe
// descriptor 3, every other descriptor but 1 and 2 is closed, and the program starts afresh.
[[noreturn]] void start_child(int request_fd, int answer_fd, char* const argv[]) {
  if (!move_to(request_fd, 0) || !move_to(answer_fd, kAnswerFd)) ::_exit(kExitFault);
  ::close_range(kAnswerFd + 1, ~0U, 0);
  ::execv("/proc/self/exe", argv);
  ::_exit(kExitFault);
}

bool parse_count(std::string_view text, std::size_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

Cap cpu_cap(const IsolationLimits& limits) {
  return {"cpu", "the render used " + std::to_string(limits.cpu_seconds) +
                     " seconds of CPU time, its cap, and was stopped"};
}

Cap memory_cap(const IsolationLimits& limits) {
  return {"memory", "the render used more than " + std::to_string(limits.memory_bytes >> 20) +
                        " MiB of memory, its cap, and was stopped"};
}

}  // namespace

void run_isolated_child(std::span<const std::string_view> args) {
  std::size_t cpu_seconds = 0;
  std::size_t memory_bytes = 0;
  if (args.size() != 2 || !parse_count(args[0], cpu_seconds) ||
      !parse_count(args[1], memory_bytes)) {
    ::_exit(kExitFault);
  }
  set_limit(RLIMIT_CORE, 0, 0);
  set_limit(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1);
#ifndef __SANITIZE_ADDRESS__
  // The address sanitizer reserves terabytes of address space up front; under it only the
  // server's watch on the resident set keeps the child's memory in bounds.
  const std::size_t program_bytes = statm_bytes(0, 0);
  set_limit(RLIMIT_AS, program_bytes + memory_bytes, program_bytes + memory_bytes);
#endif
  std::set_new_handler([] { ::_exit(kExitOutOfMemory); });
  try {
    std::string request;
    if (read_all(0, request) != 0) ::_exit(kExitFault);
    std::string problem;
    std::string a = answer(request, problem);
    std::string message = problem.empty() ? kAnswer + a : kProblem + problem;
    write_all(kAnswerFd, message);
  } catch (...) {
    ::_exit(kExitFault);
  }
  ::_exit(0);
}

std::string answer_isolated(std::string_view request, std::string& problem,
                            const IsolationLimits& limits) {
  // The request waits in a memory file for the child to read as its standard input.
  int request_fd = ::memfd_create("jsonrelay-render request", MFD_CLOEXEC);
  if (request_fd < 0 || write_all(request_fd, request) != 0 ||
      ::lseek(request_fd, 0, SEEK_SET) != 0) {
    int e = errno;
    if (request_fd >= 0) ::close(request_fd);
    return cap_answer({"processes", "the render could not start: request file: " +
                                        std::string(std::strerror(e))});
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(request_fd);
    return cap_answer(
        {"processes", "the render could not start: pipe: " + std::string(std::strerror(e))});
  }
  std::string cpu = std::to_string(limits.cpu_seconds);
  std::string memory = std::to_string(limits.memory_bytes);
  std::string child_argument(kChildArgument);
  std::string name(kProgram);
  char* const argv[] = {name.data(), child_argument.data(), cpu.data(), memory.data(), nullptr};
  const std::size_t resident_cap = statm_bytes(0, 1) + limits.memory_bytes;
  const auto deadline = std::chrono::steady_clock::now() + limits.wall;
  pid_t pid = ::fork();
  if (pid == 0) start_child(request_fd, fds[1], argv);
  const int fork_error = errno;
  ::close(request_fd);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return cap_answer({"processes", "the render could not start: fork: " +
                                        std::string(std::strerror(fork_error))});
  }

  std::string got;
  std::optional<Cap> cap;
  char buf[65536];
  while (true) {
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, kWatchMilliseconds);
    if (ready > 0) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
      if (got.size() > limits.answer_bytes) {
        cap = Cap{"output", "the answer passed " + std::to_string(limits.answer_bytes >> 20) +
                                " MiB; the render was stopped"};
        break;
      }
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      cap = Cap{"time", "the render ran for " + std::to_string(limits.wall.count() / 1000) +
                            " seconds, its cap, and was stopped"};
      break;
    }
    if (statm_bytes(pid, 1) > resident_cap) {
      cap = memory_cap(limits);
      break;
    }
  }
  ::close(fds[0]);
  if (cap) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (cap) return cap_answer(*cap);
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    // At the soft CPU limit the child gets SIGXCPU, at the hard one SIGKILL.
    if (sig == SIGXCPU || sig == SIGKILL) return cap_answer(cpu_cap(limits));
    return cap_answer({"crash", "the render ended with signal " + std::to_string(sig) + " (" +
                                    std::string(::strsignal(sig)) + ")"});
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExitOutOfMemory) {
    return cap_answer(memory_cap(limits));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty()) {
    return cap_answer({"crash", "the render ended without an answer (exit status " +
                                    std::to_string(WEXITSTATUS(status)) + ")"});
  }
  if (got[0] == kProblem) {
    problem = got.substr(1);
    return {};
  }
  return got.substr(1);
}

}  // namespace jr::render
