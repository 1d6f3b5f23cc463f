// OpenSSL, loaded the first time a TLS connection is needed. The ip command's
// services are plain HTTP, so most runs never load it, and the program does not
// pay for mapping and relocating libssl and libcrypto at every start.
#pragma once

#include <expected>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace kelmo::net {

/// The functions the TLS layer calls, resolved from libssl and libcrypto.
/// OpenSSL's own macros (SSL_set_tlsext_host_name, SSL_CTX_set_min_proto_version)
/// expand to the ctrl functions below, so they work through this table too.
struct OpenSslLibrary {
  const SSL_METHOD* (*TLS_client_method)();
  SSL_CTX* (*SSL_CTX_new)(const SSL_METHOD*);
  void (*SSL_CTX_free)(SSL_CTX*);
  long (*SSL_CTX_ctrl)(SSL_CTX*, int, long, void*);
  int (*SSL_CTX_set_default_verify_paths)(SSL_CTX*);
  void (*SSL_CTX_set_verify)(SSL_CTX*, int, SSL_verify_cb);
  uint64_t (*SSL_CTX_set_options)(SSL_CTX*, uint64_t);
  SSL* (*SSL_new)(SSL_CTX*);
  void (*SSL_free)(SSL*);
  int (*SSL_set_fd)(SSL*, int);
  long (*SSL_ctrl)(SSL*, int, long, void*);
  int (*SSL_set1_host)(SSL*, const char*);
  X509_VERIFY_PARAM* (*SSL_get0_param)(SSL*);
  int (*SSL_connect)(SSL*);
  int (*SSL_get_error)(const SSL*, int);
  long (*SSL_get_verify_result)(const SSL*);
  int (*SSL_read)(SSL*, void*, int);
  int (*SSL_write)(SSL*, const void*, int);
  int (*X509_VERIFY_PARAM_set1_ip_asc)(X509_VERIFY_PARAM*, const char*);
  const char* (*X509_verify_cert_error_string)(long);
  unsigned long (*ERR_get_error)();
  unsigned long (*ERR_peek_error)();
  void (*ERR_clear_error)();
  void (*ERR_error_string_n)(unsigned long, char*, size_t);
};

/// Loads the library once per process; the reason when it cannot be loaded.
[[nodiscard]] std::expected<const OpenSslLibrary*, std::string> load_openssl();
/// The loaded library; only after load_openssl() has succeeded.
const OpenSslLibrary& openssl();

}  // namespace kelmo::net
