// Runs a program as on a file system that lacks a feature: a seccomp filter
// answers the calls that would use it with EOPNOTSUPP, as such a file system
// does, and lets everything else through.
//   refuse tmpfile|fallocate[,...] PROGRAM [ARG...]
// tmpfile: every open with O_TMPFILE; fallocate: every fallocate.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

namespace {

constexpr sock_filter kAllow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
constexpr sock_filter kRefuse = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP);
constexpr sock_filter kLoadNr = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
// O_TMPFILE without O_DIRECTORY: the bit only it sets.
constexpr unsigned kTmpfileBit = O_TMPFILE & ~O_DIRECTORY;

// Refuses the call `nr` when its flags argument (the low half, little-endian)
// has the O_TMPFILE bit. That call is decided here either way; any other goes
// on to the next check with its number still loaded.
void refuse_tmpfile(std::vector<sock_filter>& f, unsigned nr, unsigned flags_arg) {
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 4));
  f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * flags_arg)));
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpfileBit, 0, 1));
  f.push_back(kRefuse);
  f.push_back(kAllow);
}

void refuse_call(std::vector<sock_filter>& f, unsigned nr) {
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
  f.push_back(kRefuse);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: refuse tmpfile|fallocate[,...] PROGRAM [ARG...]\n");
    return 2;
  }
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      kAllow,
      kLoadNr,
  };
  std::string_view features = argv[1];
  if (features.find("fallocate") != std::string_view::npos) refuse_call(filter, SYS_fallocate);
  if (features.find("tmpfile") != std::string_view::npos) {
#ifdef SYS_open
    refuse_tmpfile(filter, SYS_open, 1);  // open(path, flags, mode)
#endif
    refuse_tmpfile(filter, SYS_openat, 2);  // openat(dir, path, flags, mode)
  }
  filter.push_back(kAllow);
  sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("refuse: seccomp");
    return 126;
  }
  ::execv(argv[2], argv + 2);
  std::perror("refuse: exec");
  return 127;
}
