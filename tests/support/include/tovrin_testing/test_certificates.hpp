// A test certificate authority and a server certificate it signed, kept in memory as PEM, for the
// local HTTPS servers of the tests. Test support only.
#pragma once

#include <filesystem>
#include <string>

struct ssl_ctx_st;

namespace tovrin_testing {

// A certificate authority and a server certificate it signed (for 127.0.0.1 and localhost), made
// afresh with a new key: nothing outside the test trusts them.
struct TestCertificates {
  std::string ca_pem;
  std::string server_certificate_pem;
  std::string server_key_pem;

  static TestCertificates make();
  // Writes the authority's certificate for a client to trust.
  void write_ca(const std::filesystem::path& file) const;
  // A TLS server context presenting the server certificate and key; the caller frees it with
  // SSL_CTX_free.
  ssl_ctx_st* server_context() const;
};

}  // namespace tovrin_testing
