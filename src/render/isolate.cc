#include "render/isolate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include "base/io.h"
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

[[noreturn]] void run_child(int answer_fd, std::string_view request, const IsolationLimits& limits,
                            std::size_t program_bytes) {
  if (answer_fd != kAnswerFd) {
    ::dup2(answer_fd, kAnswerFd);
    ::close(answer_fd);
  }
  ::close_range(kAnswerFd + 1, ~0U, 0);
  set_limit(RLIMIT_CORE, 0, 0);
  set_limit(RLIMIT_CPU, static_cast<rlim_t>(limits.cpu_seconds),
            static_cast<rlim_t>(limits.cpu_seconds) + 1);
#ifndef __SANITIZE_ADDRESS__
  // The address sanitizer reserves terabytes of address space up front; under it only the
  // server's watch on the resident set keeps the child's memory in bounds.
  set_limit(RLIMIT_AS, program_bytes + limits.memory_bytes, program_bytes + limits.memory_bytes);
#endif
  std::set_new_handler([] { ::_exit(kExitOutOfMemory); });
  try {
    std::string problem;
    std::string a = answer(request, problem);
    std::string message = problem.empty() ? kAnswer + a : kProblem + problem;
    write_all(kAnswerFd, message);
  } catch (...) {
    ::_exit(kExitFault);
  }
  ::_exit(0);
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

std::string answer_isolated(std::string_view request, std::string& problem,
                            const IsolationLimits& limits) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return cap_answer(
        {"processes", "the render could not start: pipe: " + std::string(std::strerror(errno))});
  }
  const std::size_t program_bytes = statm_bytes(0, 0);
  const std::size_t resident_cap = statm_bytes(0, 1) + limits.memory_bytes;
  const auto deadline = std::chrono::steady_clock::now() + limits.wall;
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return cap_answer(
        {"processes", "the render could not start: fork: " + std::string(std::strerror(e))});
  }
  if (pid == 0) {
    ::close(fds[0]);
    run_child(fds[1], request, limits, program_bytes);
  }
  ::close(fds[1]);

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
