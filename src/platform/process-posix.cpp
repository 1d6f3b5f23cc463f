// posix_spawnp reports a failed exec as its own result, so "not found" comes
// back as ENOENT without a fork-and-report pipe. Every descriptor is opened
// close-on-exec: children started by other threads at the same time inherit
// none of ours.
#include "platform/process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/unique_fd.h"

extern char** environ;

namespace kelmo::process {
namespace {

struct Pipe {
  io::UniqueFd read;
  io::UniqueFd write;
};

std::expected<Pipe, io::IoError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(io::IoError::last_os());
  return Pipe{io::UniqueFd(fds[0]), io::UniqueFd(fds[1])};
}

// Reads both pipes until both report end of file.
std::expected<void, io::IoError> drain(io::UniqueFd& out_fd, io::UniqueFd& err_fd, std::string& out, std::string& err) {
  char buf[16384];
  pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io::IoError::last_os());
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(io::IoError::last_os());
      }
      if (n == 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
        continue;
      }
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  return {};
}

std::expected<int, io::IoError> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(io::IoError::last_os());
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

}  // namespace

std::expected<Finished, io::IoError> run_captured(std::string_view program, const std::vector<std::string>& args) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());

  SpawnActions actions;
  if (!actions.ok()) return std::unexpected(io::IoError::os(ENOMEM));
  int rc = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), 2);
  if (rc != 0) return std::unexpected(io::IoError::os(rc));

  std::string name(program);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(name.data());
  std::vector<std::string> words = args;  // argv wants mutable strings
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  rc = ::posix_spawnp(&pid, name.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(io::IoError::os(rc));

  // Only the child keeps the write ends, so end of file means it closed them.
  out_pipe->write.reset();
  err_pipe->write.reset();
  Finished finished;
  auto drained = drain(out_pipe->read, err_pipe->read, finished.out, finished.err);
  if (!drained) {
    // Closing our ends lets a child blocked on a full pipe end before we wait.
    out_pipe->read.reset();
    err_pipe->read.reset();
  }
  auto code = wait_for(pid);
  if (!drained) return std::unexpected(drained.error());
  if (!code) return std::unexpected(code.error());
  finished.code = *code;
  return finished;
}

}  // namespace kelmo::process
