#include "platform/linux/folder_picker.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "platform/linux/programs.hpp"

extern char** environ;

namespace kx::platform {

namespace {

// More than any path; the rest of a runaway output is read and dropped so the child
// never blocks on a full pipe.
constexpr std::size_t kMaxOutput = 64 * 1024;

bool envSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs the program (no shell, looked up on PATH) with standard input and error on
// /dev/null, an empty signal mask and default signal handlers like every program the
// host starts, and collects its standard output until it ends.
std::expected<Outcome, std::string> runCapturing(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    return std::unexpected(std::string("could not start ") + argv[0]);
  }

  Outcome out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.output.size() < kMaxOutput) out.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return out;  // status stays -1: an abnormal end
  }
  if (WIFEXITED(status)) out.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) out.status = 128 + WTERMSIG(status);
  return out;
}

std::string absoluteOrEmpty(const std::string& start) {
  if (start.empty()) return {};
  std::error_code ec;
  std::string abs = std::filesystem::absolute(start, ec).string();
  return !ec && !abs.empty() && abs.front() == '/' ? abs : std::string();
}

}  // namespace

std::vector<std::string> folderPickerArgs(PickerKind kind, const std::string& program, const std::string& start) {
  const std::string from = absoluteOrEmpty(start);
  if (kind == PickerKind::zenity) {
    std::vector<std::string> argv{program, "--file-selection", "--directory",
                                  std::string("--title=") + kFolderPickerTitle};
    // The trailing separator opens the dialog inside the folder instead of on its name.
    if (!from.empty()) argv.push_back("--filename=" + (from.back() == '/' ? from : from + "/"));
    return argv;
  }
  std::vector<std::string> argv{program, "--getexistingdirectory"};
  if (!from.empty()) argv.push_back(from);  // absolute, so never read as an option
  argv.push_back("--title");
  argv.push_back(kFolderPickerTitle);
  return argv;
}

std::expected<std::string, std::string> folderFromPicker(int status, const std::string& output) {
  if (status == 1) return std::string();  // cancelled or closed
  if (status != 0) return std::unexpected(std::string("folder dialog failed"));
  std::string folder = output;
  if (!folder.empty() && folder.back() == '\n') folder.pop_back();
  if (!folder.empty() && folder.back() == '\r') folder.pop_back();
  if (folder.empty()) return std::unexpected(std::string("no folder"));
  if (folder.front() != '/') return std::unexpected(std::string("that place is not a folder on this PC"));
  return folder;
}

FolderPicker findFolderPicker() {
  if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY")) return {};
  PickerKind kind = PickerKind::zenity;
  std::string program = findProgram("zenity");
  if (program.empty()) {
    kind = PickerKind::kdialog;
    program = findProgram("kdialog");
  }
  if (program.empty()) return {};
  return [kind, program](const std::string& start) -> std::expected<std::string, std::string> {
    auto ran = runCapturing(folderPickerArgs(kind, program, start));
    if (!ran) return std::unexpected(std::string("folder dialog unavailable"));
    return folderFromPicker(ran->status, ran->output);
  };
}

}  // namespace kx::platform
