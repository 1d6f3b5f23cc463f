/*
 * Starts a child process with a hand-built environment, collects its output through pipes and
 * reports how it ended. run_in, run_unprivileged and run_limited fill in RunOptions and leave the
 * work to run_kelmo; the last two make a wrapper tool the binary and put KELMO_BINARY in front of
 * kelmo's own arguments. least_memory searches over run_with_memory, which is run_limited with two
 * fixed kinds of limit. TempDir gives these runs a working directory that lasts as long as the
 * object.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/probe.h"

#ifndef KELMO_BINARY
#define KELMO_BINARY "kelmo"
#endif

namespace kelmo::testing {

RunResult run_kelmo(const std::vector<std::string>& args, const RunOptions& opts) {
  std::string binary = opts.binary.empty() ? std::string(KELMO_BINARY) : opts.binary;
  std::vector<std::string> env_strings;
  const char* path = std::getenv("PATH");
  env_strings.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  env_strings.push_back("HOME=/tmp");
  for (const auto& [name, value] : opts.env) {
    std::string prefix = name + "=";
    // Drops an earlier entry of the same name, so the child sees one value and the last one given
    // wins. The "=" in the prefix keeps PATH from matching a name that merely starts with it.
    std::erase_if(env_strings, [&](const std::string& e) { return e.starts_with(prefix); });
    env_strings.push_back(prefix + value);
  }
  // These pointers borrow from env_strings, so they are taken only once that vector has stopped
  // growing; the same holds for argv below.
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{binary};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec removes the child's spare pipe ends, while the dup2 copies on 0, 1 and 2 lack
  // the flag and survive. Otherwise the child would hold the write end of its own stdin and never
  // see it end.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe");
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(opts.stdout_fd >= 0 ? opts.stdout_fd : out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The directory changes before execve, so a relative binary path is resolved against opts.cwd.
    // _exit leaves the stdio buffers and exit handlers inherited from the test process alone.
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must give up its copies of the child's ends, or the reads below would never reach
  // end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!opts.stdin_data.empty()) {
    [[maybe_unused]] ssize_t n = write(in_pipe[1], opts.stdin_data.data(), opts.stdin_data.size());
  }
  close(in_pipe[1]);
  RunResult result;
  // Both streams are drained together: reading one to its end first could block forever once the
  // child had filled the other pipe.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  if (opts.stdout_fd >= 0) {
    close(fds[0].fd);
    // poll skips negative descriptors, which is how a finished or unused stream leaves the set.
    fds[0].fd = -1;
    --open_count;
  }
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hangup without data also sets revents, and the read then returns 0 and closes the
      // stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult run_in(const TempDir& dir, const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>> env) {
  RunOptions opts;
  opts.cwd = dir.path();
  opts.env = std::move(env);
  return run_kelmo(args, opts);
}

bool can_run_unprivileged() { return no_setpriv().empty(); }

RunResult run_unprivileged(const TempDir& dir, const std::vector<std::string>& args) {
  RunOptions opts;
  opts.cwd = dir.path();
  // Check can_run_unprivileged() first: with an empty path here run_kelmo would start kelmo itself
  // with setpriv's options.
  opts.binary = find_program("setpriv");
  std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups", KELMO_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  return run_kelmo(words, opts);
}

bool can_limit() { return access("/usr/bin/prlimit", X_OK) == 0; }

RunResult run_limited(const TempDir& dir, const std::vector<std::string>& limits,
                      const std::vector<std::string>& args) {
  RunOptions opts;
  opts.cwd = dir.path();
  opts.binary = "/usr/bin/prlimit";
  std::vector<std::string> words = limits;
  words.push_back(KELMO_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  return run_kelmo(words, opts);
}

std::string why_no_memory_limit() {
#ifdef __SANITIZE_ADDRESS__
  return "AddressSanitizer cannot run under a small address-space limit";
#else
  return can_limit() ? std::string() : std::string("needs prlimit");
#endif
}

RunResult run_with_memory(const TempDir& dir, std::uint64_t bytes, const std::vector<std::string>& args) {
  return run_limited(dir, {"--as=" + std::to_string(bytes), "--stack=8388608"}, args);
}

std::uint64_t least_memory(const TempDir& dir, const std::vector<std::string>& args) {
  constexpr std::uint64_t kStep = 64 << 10;
  // In steps: `low` is too little, `high` enough.
  std::uint64_t low = 0;
  // 1 GiB is 16384 steps, so after this first run the search takes 14 more, starting at step 8192
  // (512 MiB). It relies on success being monotonic: a size that is enough stays enough when
  // raised. Every nonzero exit code counts as too little memory.
  std::uint64_t high = (1u << 30) / kStep;
  if (run_with_memory(dir, high * kStep, args).code != 0) return 0;
  while (high - low > 1) {
    std::uint64_t mid = (low + high) / 2;
    if (run_with_memory(dir, mid * kStep, args).code == 0) {
      high = mid;
    } else {
      low = mid;
    }
  }
  return high * kStep;
}

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so templ then holds the real name.
  std::string templ = "/tmp/kelmo-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore rights a test took away, so everything can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A directory gets its rights back before the iterator's next increment descends into it.
    // Symlinks are left out because is_directory and permissions follow them, which could change a
    // directory outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kelmo::testing
