#include "syscall_tracer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace ostrune::testing {
namespace {

size_t slot(callKind k) { return static_cast<size_t>(k); }

// The kind of a call by its number and flags; `any` for calls of no other kind.
callKind kindOf(const __ptrace_syscall_info& info) {
  const auto& args = info.entry.args;
  switch (info.entry.nr) {
    case SYS_recvfrom:
    case SYS_recvmsg:
      return callKind::receive;
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
      return callKind::write;
    case SYS_open:
      return (args[1] & O_CREAT) ? callKind::openCreate : callKind::any;
    case SYS_openat:
      return (args[2] & O_CREAT) ? callKind::openCreate : callKind::any;
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
      return callKind::rename;
    case SYS_unlink:
    case SYS_unlinkat:
      return callKind::unlink;
    case SYS_fsync:
    case SYS_fdatasync:
      return callKind::fsync;
    default:
      return callKind::any;
  }
}

const char* callName(const __ptrace_syscall_info& info) {
  switch (info.entry.nr) {
    case SYS_recvfrom:
      return "recvfrom";
    case SYS_recvmsg:
      return "recvmsg";
    case SYS_write:
      return "write";
    case SYS_pwrite64:
      return "pwrite64";
    case SYS_writev:
      return "writev";
    case SYS_pwritev:
      return "pwritev";
    case SYS_open:
      return "open";
    case SYS_openat:
      return "openat";
    case SYS_rename:
      return "rename";
    case SYS_renameat:
      return "renameat";
    case SYS_renameat2:
      return "renameat2";
    case SYS_unlink:
      return "unlink";
    case SYS_unlinkat:
      return "unlinkat";
    case SYS_fsync:
      return "fsync";
    case SYS_fdatasync:
      return "fdatasync";
    default:
      return "other";
  }
}

// A NUL-terminated string in the stopped thread's memory.
std::string tracedString(pid_t tid, uint64_t address) {
  const std::string mem = "/proc/" + std::to_string(tid) + "/mem";
  const int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "?";
  char buf[4096];
  const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(address));
  ::close(fd);
  if (n <= 0) return "?";
  return std::string(buf, strnlen(buf, static_cast<size_t>(n)));
}

std::string descriptorPath(pid_t tid, uint64_t fd) {
  const std::string link = "/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd);
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "?";
}

// What the call was about: its path arguments, or the file behind its descriptor.
std::string subjectOf(pid_t tid, const __ptrace_syscall_info& info) {
  const auto& a = info.entry.args;
  switch (info.entry.nr) {
    case SYS_open:
    case SYS_unlink:
      return tracedString(tid, a[0]);
    case SYS_openat:
    case SYS_unlinkat:
      return tracedString(tid, a[1]);
    case SYS_rename:
      return tracedString(tid, a[0]) + " -> " + tracedString(tid, a[1]);
    case SYS_renameat:
    case SYS_renameat2:
      return tracedString(tid, a[1]) + " -> " + tracedString(tid, a[3]);
    default:
      return descriptorPath(tid, a[0]);
  }
}

std::vector<char*> argvOf(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// This process's environment with leak checking off, for a program that runs under a tracer.
std::vector<std::string> tracedEnvironment() {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  for (char** e = environ; *e; ++e) {
    const std::string_view var(*e);
    if (var.starts_with("ASAN_OPTIONS=")) {
      asan = std::string(var) + ":detect_leaks=0";
    } else {
      env.emplace_back(var);
    }
  }
  env.push_back(asan);
  return env;
}

bool syscallInfo(pid_t tid, __ptrace_syscall_info& info) {
  return ::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0;
}

}  // namespace

std::string_view callKindName(callKind k) {
  switch (k) {
    case callKind::receive:
      return "receive";
    case callKind::write:
      return "write";
    case callKind::openCreate:
      return "open-create";
    case callKind::rename:
      return "rename";
    case callKind::unlink:
      return "unlink";
    case callKind::fsync:
      return "fsync";
    case callKind::any:
      return "any call";
  }
  return "?";
}

std::optional<std::string> tracingUnavailable() {
  const tracedRun probe = traceProgram({"/bin/true"});
  if (!probe.failure.empty()) return probe.failure;
  if (probe.exitCode != 0 || probe.count(callKind::any) == 0) return "no calls seen in /bin/true";
  return std::nullopt;
}

tracedRun traceProgram(const std::vector<std::string>& argv, const traceOptions& options) {
  const std::optional<tracePoint>& point = options.point;
  tracedRun run;
  const std::vector<char*> args = argvOf(argv);
  const std::vector<std::string> envText = tracedEnvironment();
  const std::vector<char*> env = argvOf(envText);

  const pid_t pid = ::fork();
  if (pid < 0) {
    run.failure = std::string("fork: ") + std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    // Its errors are expected (a pass that sees the game start) or cut short by the kill.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    ::raise(SIGSTOP);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }

  int status = 0;
  if (::waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) {
    run.failure = WIFEXITED(status) && WEXITSTATUS(status) == 126 ? "ptrace(TRACEME) refused"
                                                                  : "child did not stop";
    return run;
  }
  const long ptraceOptions =
      PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, ptraceOptions) != 0) {
    run.failure = std::string("PTRACE_SETOPTIONS: ") + std::strerror(errno);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, __WALL);
    return run;
  }

  bool counting = false;      // from the exec on: the program's own calls
  std::set<pid_t> actOnExit;  // threads whose current call is the point
  bool killSent = false;
  // At the point: what the options ask for, the program stopped meanwhile.
  auto act = [&] {
    if (options.atPoint) {
      options.atPoint();
    } else {
      killSent = ::kill(pid, SIGKILL) == 0;
    }
  };
  pid_t tid = pid;
  int deliver = 0;
  for (;;) {
    if (tid > 0) ::ptrace(PTRACE_SYSCALL, tid, nullptr, deliver);
    deliver = 0;
    // Only this thread's own children: other threads may trace programs of their own.
    tid = ::waitpid(-1, &status, __WALL | __WNOTHREAD);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == pid) {
        if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
        run.killed = killSent && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        break;
      }
      tid = 0;  // a thread ended; nothing to resume
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int sig = WSTOPSIG(status);
    const int event = status >> 16;
    if (sig == SIGTRAP && event == PTRACE_EVENT_EXEC) {
      counting = true;
      continue;
    }
    if (sig == SIGTRAP && event != 0) continue;  // clone: the new thread is traced already
    if (sig != (SIGTRAP | 0x80)) {
      // A new thread's first stop, or a signal meant for the program.
      if (sig != SIGSTOP) deliver = sig;
      continue;
    }
    if (!counting || killSent) continue;

    __ptrace_syscall_info info{};
    if (!syscallInfo(tid, info)) continue;
    if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      if (actOnExit.erase(tid) > 0) {
        if (options.recordCalls) run.actedIndex = run.calls.size();
        act();
      }
      continue;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    const callKind k = kindOf(info);
    ++run.counts[slot(callKind::any)];
    if (k != callKind::any) ++run.counts[slot(k)];
    const bool hit = point && !run.atPoint && (point->kind == callKind::any || point->kind == k) &&
                     run.count(point->kind) == point->occurrence;
    if (!hit && !options.recordCalls) continue;
    const tracedCall call{k, run.count(k), callName(info), subjectOf(tid, info)};
    if (options.recordCalls) run.calls.push_back(call);
    if (!hit) continue;
    run.atPoint = call;
    if (point->afterCall) {
      actOnExit.insert(tid);
    } else {
      if (options.recordCalls) run.actedIndex = run.calls.size() - 1;
      act();
    }
  }
  return run;
}

int runProgram(const std::vector<std::string>& argv) {
  const std::vector<char*> args = argvOf(argv);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ostrune::testing
