/*
 * Provides the HTTP peers of the tests: a socket server that plays back scripted bytes, a Python
 * server run as a child process, and a self-signed certificate for localhost. RawServer has one
 * accepting thread and one thread for each connection. They share the list of replies and the
 * recorded requests under a lock, and replies are handed out in the order requests arrive, across
 * all connections. The destructor raises an eventfd that the waits poll, then joins the threads
 * before it closes the shared descriptors.
 */
#include "support/http_fixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

extern char** environ;

#ifndef KELMO_PYTHON
#define KELMO_PYTHON "python3"
#endif
#ifndef KELMO_SOURCE_DIR
#define KELMO_SOURCE_DIR "."
#endif

namespace kelmo::testing {
namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
    // has gone into a false result instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits for `fd` to be readable or the server to stop (its stop descriptor
// becomes readable); true only for a readable `fd`, and stopping wins.
bool wait_readable(int fd, int stop_fd) {
  pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
  while (true) {
    int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    // A hang-up or error on `fd` also counts as readable, and the recv or accept that follows
    // finds out which it was.
    return rc > 0 && fds[0].revents == 0;
  }
}

// Waits `time` (forever when negative) or until the server stops; true when it stops.
bool stopped_within(int stop_fd, std::chrono::milliseconds time) {
  pollfd fd{stop_fd, POLLIN, 0};
  while (true) {
    int rc = ::poll(&fd, 1, time.count() < 0 ? -1 : static_cast<int>(time.count()));
    if (rc < 0 && errno == EINTR) continue;
    // Zero means the time ran out. A poll error counts as a stop, so the caller gives up.
    return rc != 0;
  }
}

}  // namespace

RawServer::RawServer(std::vector<RawReply> replies)
    : stop_fd_(::eventfd(0, EFD_CLOEXEC)), replies_(std::move(replies)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the kernel picks a free one, and getsockname reads it back for url().
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, when the descriptor and port are set. A client may connect even before the first
  // accept, since the socket is already listening.
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
  // Never read, the count stays above zero and wakes every wait at once.
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
  // The acceptor must end first: it is the one that adds to `threads_`, so after this join the
  // list no longer changes and can be walked without the lock.
  acceptor_.join();
  for (std::thread& t : threads_) t.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

std::string RawServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

void RawServer::accept_loop() {
  while (wait_readable(listen_fd_, stop_fd_)) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard guard(lock_);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Waits the gap before each byte, the first included. False means that the server is stopping or
// the client has gone; with nothing to trickle it returns true at once.
bool RawServer::trickle(int fd, const RawReply& reply) const {
  for (char byte : reply.trickle) {
    if (stopped_within(stop_fd_, reply.gap)) return false;
    if (!send_all(fd, std::string_view(&byte, 1))) return false;
  }
  return true;
}

// Answers requests on one connection until a reply asks to close, the replies run out, or either
// side ends. A request is taken to end at its blank line, and bytes after that are kept as the
// start of the next one.
void RawServer::serve(int fd) {
  std::string received;
  char buf[4096];
  while (true) {
    std::size_t end;
    while ((end = received.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(fd, stop_fd_)) {
        ::close(fd);
        return;
      }
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      received.append(buf, static_cast<std::size_t>(n));
    }
    RawReply reply;
    bool have_reply = false;
    {
      std::lock_guard guard(lock_);
      // Recorded before the reply is sent, so a client that has its answer finds its request in
      // requests(). The reply is copied here so that slow sending happens without the lock.
      requests_.push_back(received.substr(0, end + 4));
      if (next_reply_ < replies_.size()) {
        reply = replies_[next_reply_++];
        have_reply = true;
      }
    }
    received.erase(0, end + 4);
    // Out of replies: the request is recorded, but the connection ends without an answer.
    if (!have_reply) break;
    // Keeps the connection open and silent until the server stops, for a client that has to run
    // into its own timeout.
    if (reply.hang) {
      (void)stopped_within(stop_fd_, std::chrono::milliseconds(-1));
      break;
    }
    if (!send_all(fd, reply.bytes) || !trickle(fd, reply) || reply.close) break;
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read to the end before the socket goes (no reset on unread data).
  while (wait_readable(fd, stop_fd_) && ::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

// Both pipe ends are close-on-exec, and the child gets the write end only as its descriptor 1. The
// parent closes its own write end after the spawn; otherwise the read of the port line would never
// see the end of a child that died at the start.
PythonServer::PythonServer(const std::string& cert_file, const std::string& key_file) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string python = KELMO_PYTHON;
  std::string script = std::string(KELMO_SOURCE_DIR) + "/tests/support/http_server.py";
  std::vector<std::string> words = {python, script};
  if (!cert_file.empty()) {
    words.insert(words.end(), {"--cert", cert_file, "--key", key_file});
  }
  std::vector<char*> argv;
  // The pointers lead into `words`, which must not change from here until the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return;
  }
  pid_ = pid;
  // The first line is the port; a server that fails to start closes the pipe.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  if (!line.empty()) port_ = static_cast<std::uint16_t>(std::stoi(line));
}

PythonServer::~PythonServer() {
  // Without a child there is nothing to stop. Otherwise waitpid blocks until the child has ended,
  // so no zombie stays behind.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status;
  ::waitpid(pid_, &status, 0);
}

bool write_localhost_certificate(const std::string& cert_file, const std::string& key_file) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key != nullptr && cert != nullptr;
  if (ok) {
    // The field counts from zero, so 2 means version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago for clocks that differ slightly, and until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer and subject are the same and the key signs its own certificate, so a client can
    // accept it by trusting this one file.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const char* ext : {"subjectAltName=DNS:localhost", "basicConstraints=critical,CA:TRUE"}) {
      std::string text = ext;
      // Splits at the first equals sign, giving "basicConstraints" and "critical,CA:TRUE".
      std::size_t eq = text.find('=');
      X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
      // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
      ok = ok && e != nullptr && X509_add_ext(cert, e, -1) == 1;
      X509_EXTENSION_free(e);
    }
    // Signing comes last because the signature covers every field and extension set above.
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
  }
  if (ok) {
    FILE* c = std::fopen(cert_file.c_str(), "w");
    FILE* k = std::fopen(key_file.c_str(), "w");
    ok = c != nullptr && k != nullptr && PEM_write_X509(c, cert) == 1 &&
         PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (c != nullptr) std::fclose(c);
    if (k != nullptr) std::fclose(k);
  }
  // Both free functions accept null, so the failure paths end here as well.
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace kelmo::testing
