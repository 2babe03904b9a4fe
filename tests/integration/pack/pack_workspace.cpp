#include "pack_fixture.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "pack/commands.h"
#include "pack/keys.h"
#include "support/test_jars.h"

extern char** environ;

namespace ostrune::testing {

std::string writeModJar(const std::string& dir, std::string_view name, std::string_view label) {
  const std::string path = dir + "/" + std::string(name);
  writeJar(path, modJarEntries(label));
  return path;
}

std::string writeCompanionJar(const std::string& dir) {
  const std::string path = dir + "/ostrune_background_updater.jar";
  std::vector<jarEntry> entries = modJarEntries("companion");
  entries.push_back(
      {"com/ostrune/backgroundupdater/BackgroundUpdaterMain.class", "\xCA\xFE\xBA\xBE"});
  writeJar(path, entries);
  return path;
}

void packWorkspace::SetUp() {
  ASSERT_TRUE(pack::generateKeyPair(dir / "key"));
  std::filesystem::create_directory(dir / "mods");
  alpha = writeModJar(dir / "mods", "alpha.jar", "alpha");
  beta = writeModJar(dir / "mods", "beta.jar", "beta");
  companion = writeCompanionJar(dir / "mods");
}

toolRun runPackBinary(const std::vector<std::string>& args) {
  tempDir scratch;
  const std::string outPath = scratch / "stdout";
  const std::string errPath = scratch / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> argv = {OSTRUNE_PACK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (std::string& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outPath), readFile(errPath)};
}

toolRun runPackOnTerminal(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {OSTRUNE_PACK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (std::string& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  toolRun run;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(terminal, buf, sizeof(buf));
    if (n > 0) {
      run.out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed its side
    }
  }
  close(terminal);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

toolRun runPackInProcess(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = pack::runPackTool(args, out, err);
  return {code, out.str(), err.str()};
}

}  // namespace ostrune::testing
