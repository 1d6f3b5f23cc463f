#include "platform/openssl_library.h"

#include <dlfcn.h>

#include <mutex>

#include <fmt/format.h>

namespace kelmo::net {
namespace {

OpenSslLibrary g_library{};
std::string g_error;

template <class F>
bool resolve(void* handle, const char* name, F& slot) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    g_error = fmt::format("OpenSSL lacks {}", name);
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

bool load() {
  void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  if (ssl == nullptr) {
    const char* why = dlerror();
    g_error = fmt::format("cannot load OpenSSL: {}", why ? why : "libssl.so.3 not found");
    return false;
  }
  OpenSslLibrary& l = g_library;
#define KELMO_RESOLVE(name) resolve(ssl, #name, l.name)
  return KELMO_RESOLVE(TLS_client_method) && KELMO_RESOLVE(SSL_CTX_new) && KELMO_RESOLVE(SSL_CTX_free) &&
         KELMO_RESOLVE(SSL_CTX_ctrl) && KELMO_RESOLVE(SSL_CTX_set_default_verify_paths) &&
         KELMO_RESOLVE(SSL_CTX_set_verify) && KELMO_RESOLVE(SSL_CTX_set_options) && KELMO_RESOLVE(SSL_new) &&
         KELMO_RESOLVE(SSL_free) && KELMO_RESOLVE(SSL_set_fd) && KELMO_RESOLVE(SSL_ctrl) &&
         KELMO_RESOLVE(SSL_set1_host) && KELMO_RESOLVE(SSL_get0_param) && KELMO_RESOLVE(SSL_connect) &&
         KELMO_RESOLVE(SSL_get_error) && KELMO_RESOLVE(SSL_get_verify_result) && KELMO_RESOLVE(SSL_read) &&
         KELMO_RESOLVE(SSL_write) && KELMO_RESOLVE(X509_VERIFY_PARAM_set1_ip_asc) &&
         KELMO_RESOLVE(X509_verify_cert_error_string) && KELMO_RESOLVE(ERR_get_error) &&
         KELMO_RESOLVE(ERR_peek_error) && KELMO_RESOLVE(ERR_clear_error) && KELMO_RESOLVE(ERR_error_string_n);
#undef KELMO_RESOLVE
}

}  // namespace

std::expected<const OpenSslLibrary*, std::string> load_openssl() {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] { loaded = load(); });
  if (!loaded) return std::unexpected(g_error);
  return &g_library;
}

const OpenSslLibrary& openssl() { return g_library; }

}  // namespace kelmo::net
