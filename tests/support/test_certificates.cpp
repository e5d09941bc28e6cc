/*
 * Builds a throwaway certificate authority and a server certificate that it signs, each on a fresh
 * P-256 key, and returns all of it as PEM text. The Owned wrapper frees each OpenSSL object on
 * every exit path and turns a null result into an exception, and check does the same for status
 * codes. make creates both certificates through fill and add_extension. write_ca saves the
 * authority's PEM for a client to trust, and server_context turns the stored server certificate
 * and key back into a TLS server context.
 */
#include "tovrin_testing/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace tovrin_testing {
namespace {

// Free is a template argument, so each alias releases its object with its own OpenSSL function;
// copying is deleted so no object is freed twice.
template <class T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  // Because the throw happens in the constructor, no destructor runs, so Free is never handed a
  // null pointer from here.
  explicit Owned(T* value) : p(value) {
    if (p == nullptr) throw std::runtime_error("OpenSSL could not make a test certificate");
  }
  ~Owned() { Free(p); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Certificate = Owned<X509, X509_free>;
using Bio = Owned<BIO, BIO_free_all>;

// Treats zero and negative results as failure; callers also pass bool tests, where false becomes 0
// and throws.
void check(int ok) {
  if (ok <= 0) throw std::runtime_error("OpenSSL could not make a test certificate");
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Passing the issuer lets values such as keyid:always look up the issuer's subject key
  // identifier; for the self-signed authority, issuer and subject are the same certificate.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) check(0);
  const int added = X509_add_ext(cert, extension, -1);
  // The extension is freed whether or not adding it succeeded, so nothing leaks before check can
  // throw.
  X509_EXTENSION_free(extension);
  check(added);
}

void fill(X509* cert, EVP_PKEY* key, const char* common_name) {
  // The value 2 selects X.509 version 3, the version that can carry extensions.
  check(X509_set_version(cert, 2));
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial));
  // Clearing the top bit keeps the 128-bit random serial positive once it is encoded as an ASN.1
  // INTEGER.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr);
  check(BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr);
  BN_free(number);
  // Validity starts one hour before now, so a fresh certificate is already valid, and ends 7 * 24
  // * 3600 = 604800 seconds after now.
  check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr);
  check(X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600) != nullptr);
  check(X509_set_pubkey(cert, key));
  check(X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0));
}

// The string copy must be made before bio is freed at return, because data points into the BIO's
// own buffer.
std::string pem_of(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.p, cert));
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.p, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem_of(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The key is written unencrypted: no cipher and no passphrase.
  check(PEM_write_bio_PrivateKey(bio.p, key, nullptr, nullptr, 0, nullptr, nullptr));
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.p, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// Order matters: the authority gets its subject key identifier and signature first, because the
// server certificate copies its issuer name and key identifier from ca and is signed with ca_key.
TestCertificates TestCertificates::make() {
  Key ca_key(EVP_EC_gen("P-256"));
  Certificate ca(X509_new());
  fill(ca.p, ca_key.p, "tovrin test authority");
  check(X509_set_issuer_name(ca.p, X509_get_subject_name(ca.p)));
  add_extension(ca.p, ca.p, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.p, ca.p, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.p, ca.p, NID_subject_key_identifier, "hash");
  check(X509_sign(ca.p, ca_key.p, EVP_sha256()));

  Key server_key(EVP_EC_gen("P-256"));
  Certificate server(X509_new());
  fill(server.p, server_key.p, "127.0.0.1");
  check(X509_set_issuer_name(server.p, X509_get_subject_name(ca.p)));
  add_extension(server.p, ca.p, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.p, ca.p, NID_key_usage, "critical,digitalSignature");
  add_extension(server.p, ca.p, NID_ext_key_usage, "serverAuth");
  add_extension(server.p, ca.p, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_extension(server.p, ca.p, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(server.p, ca_key.p, EVP_sha256()));

  // The authority's private key is dropped here, so nothing else can be signed with it later.
  return {pem_of(ca.p), pem_of(server.p), pem_of(server_key.p)};
}

void TestCertificates::write_ca(const std::filesystem::path& file) const {
  // Any failure to open or write the file goes unreported.
  std::ofstream(file, std::ios::binary) << ca_pem;
}

// The caller owns the returned context and frees it with SSL_CTX_free; if loading fails, the
// context is freed here and the exception is rethrown.
ssl_ctx_st* TestCertificates::server_context() const {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) throw std::runtime_error("OpenSSL could not make a TLS context");
  try {
    Bio cert_bio(BIO_new_mem_buf(server_certificate_pem.data(),
                                 static_cast<int>(server_certificate_pem.size())));
    Certificate cert(PEM_read_bio_X509(cert_bio.p, nullptr, nullptr, nullptr));
    Bio key_bio(BIO_new_mem_buf(server_key_pem.data(), static_cast<int>(server_key_pem.size())));
    Key key(PEM_read_bio_PrivateKey(key_bio.p, nullptr, nullptr, nullptr));
    check(SSL_CTX_use_certificate(context, cert.p));
    check(SSL_CTX_use_PrivateKey(context, key.p));
  } catch (...) {
    SSL_CTX_free(context);
    throw;
  }
  return context;
}

}  // namespace tovrin_testing
