// Runs a program under ptrace and counts the system calls it makes by kind, so that a later run
// of the same program can be killed with SIGKILL (or have something done to its world) right
// before or right after the n-th call of one kind: a point that lands between any two steps of the
// program, however fast they are.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrune::testing {

// The calls that change files or move data, and every call at all.
enum class callKind { receive, write, openCreate, rename, unlink, fsync, any };
inline constexpr std::array<callKind, 7> kCallKinds = {
    callKind::receive, callKind::write, callKind::openCreate, callKind::rename,
    callKind::unlink,  callKind::fsync, callKind::any};
std::string_view callKindName(callKind k);

struct tracePoint {
  callKind kind = callKind::any;
  int64_t occurrence = 1;  // counted from 1 over all threads of the program
  bool afterCall = false;  // false: the call never runs; true: it has returned
};

// One call as the tracer saw it at its entry.
struct tracedCall {
  callKind kind = callKind::any;
  int64_t occurrence = 0;  // among the calls of its kind (among all calls for `any`)
  std::string name;        // "rename", "write", ...; "other" for calls of kind `any`
  std::string subject;     // its path arguments, or the file behind its first argument
};

struct tracedRun {
  std::array<int64_t, kCallKinds.size()> counts{};  // calls made, by kind
  std::vector<tracedCall> calls;                    // every call, when asked for
  std::optional<tracedCall> atPoint;                // the call the point named, once reached
  // When calls are recorded: where in `calls` the first call stands that entered after the point's
  // action ran, the point's own call for a point before it. For a point after a call, the calls
  // that other threads entered while that call ran are before this place: they ran before the
  // action.
  std::optional<size_t> actedIndex;
  bool killed = false;  // SIGKILL ended the program there
  int exitCode = -1;    // when the program ended by itself
  std::string failure;  // set when tracing itself failed

  int64_t count(callKind k) const { return counts[static_cast<size_t>(k)]; }
};

// Whether this process may trace its children at all; the reason when not.
std::optional<std::string> tracingUnavailable();

struct traceOptions {
  std::optional<tracePoint> point;
  // Runs at the point while the program waits, which then goes on; without it the point kills.
  std::function<void()> atPoint;
  bool recordCalls = false;  // note every call in tracedRun::calls

  static traceOptions recording() {
    traceOptions o;
    o.recordCalls = true;
    return o;
  }
  static traceOptions killingAt(const tracePoint& p) {
    traceOptions o;
    o.point = p;
    return o;
  }
};

// Runs `argv` (argv[0] a path) to its end, or until it is killed at the point. Safe to call from
// several threads at once: each traces only its own child. The traced program's output goes to
// /dev/null, and its leak checking is off, since LeakSanitizer cannot work under a tracer.
tracedRun traceProgram(const std::vector<std::string>& argv, const traceOptions& options = {});

// Runs `argv` untraced to its end; its exit code, or -1 when a signal ended it.
int runProgram(const std::vector<std::string>& argv);

}  // namespace ostrune::testing
