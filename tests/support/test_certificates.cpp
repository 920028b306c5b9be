/*
 * Generates P-256 keys and X.509 certificates in memory with OpenSSL and writes them out as PEM
 * files. The constructor makes a self-signed authority first, then a server and a client
 * certificate signed by it; issueServer() signs more with the same authority, whose key stays in
 * memory and is not written to disk. makeCertificate() does the work for all of them, and
 * writePem() is the common way to disk. Failures surface as exceptions, and the directory is
 * removed even when the constructor fails halfway.
 */
#include "support/test_certificates.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace halvane::testing {

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

[[noreturn]] void throwTlsError(std::string_view what) {
  char text[256];
  // Takes the oldest entry off this thread's OpenSSL error queue, which is usually the root cause.
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  throw std::runtime_error(fmt::format("test certificates: {}: {}", what, text));
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) throwTlsError("key generation");
  return key;
}

// Adds one extension from its textual form. The context names both certificates because "hash" is
// computed from the subject's public key and "keyid" is read from the issuer's subject key
// identifier; the key must therefore be set on the certificate before this is called.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) throwTlsError(fmt::format("extension {}", value));
  // X509_add_ext stores a copy, so the extension is still ours to free.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for the key, signed by the issuer (itself when null).
Cert makeCertificate(EVP_PKEY* key, std::string_view commonName, X509* issuer, EVP_PKEY* issuerKey,
                     const std::vector<std::pair<int, std::string>>& extensions) {
  Cert cert(X509_new());
  if (!cert) throwTlsError("X509_new");
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  std::uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  // The shift leaves at most 63 bits, so the serial fits in eight DER bytes without a leading zero
  // byte.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial >> 1);
  // Valid from an hour ago until 172800 seconds (two days) from now; the hour back absorbs small
  // clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  std::string cn(commonName);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                 0) != 1) {
    throwTlsError("subject name");
  }
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  for (const auto& [nid, value] : extensions) {
    addExtension(cert.get(), issuer ? issuer : cert.get(), nid, value);
  }
  // Signing comes last because the signature covers all the fields set above. X509_sign returns
  // the signature's size, and 0 on failure.
  if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) {
    throwTlsError("signing");
  }
  return cert;
}

// Opens the file, lets the callback write to it and expects 1 back, as the PEM_write functions
// return on success.
template <class Write>
void writePem(const std::string& path, Write write) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error("test certificates: cannot create " + path);
  int written = write(file);
  // fclose stands first in the test so that the file is closed even when the write failed, and so
  // that an error in the final flush is noticed.
  if (std::fclose(file) != 0 || written != 1) throwTlsError("writing " + path);
}

void writeCertificate(const std::string& path, X509* cert) {
  writePem(path, [cert](std::FILE* file) { return PEM_write_X509(file, cert); });
}

void writeKey(const std::string& path, EVP_PKEY* key) {
  writePem(path, [key](std::FILE* file) {
    return PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names)
    text += (text.empty() ? "" : ",") + name;
  return text;
}

}  // namespace

// Defined here so that the header needs no OpenSSL types. `issued` counts the server certificates
// and numbers their files.
struct TestCertificates::Authority {
  Key key;
  Cert cert;
  int issued = 0;
};

TestCertificates::TestCertificates() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = fmt::format("{}/halvane-tls-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("test certificates: cannot make a directory from " + pattern);
  }
  directory_ = pattern;
  // The destructor does not run for an object whose constructor throws, so the directory has to be
  // removed here.
  try {
    auto authority = std::make_unique<Authority>();
    authority->key = newKey();
    // With no issuer the certificate names and signs itself. Its subject key identifier is what
    // the "keyid" extension of the later certificates refers to.
    authority->cert = makeCertificate(authority->key.get(), "Halvane Test CA", nullptr, nullptr,
                                      {{NID_basic_constraints, "critical,CA:TRUE"},
                                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                       {NID_subject_key_identifier, "hash"}});
    caFile_ = directory_ + "/ca.crt";
    writeCertificate(caFile_, authority->cert.get());
    caDirectory_ = directory_ + "/ca.d";
    std::filesystem::create_directory(caDirectory_);
    // OpenSSL looks for the subject hash as eight hex digits plus a counter: hash 0x1a2b3c is
    // stored as 001a2b3c.0.
    writeCertificate(
        fmt::format("{}/{:08x}.0", caDirectory_, X509_subject_name_hash(authority->cert.get())),
        authority->cert.get());
    // Must be in place before issueServer(), which signs through authority_.
    authority_ = std::move(authority);

    server_ = issueServer("127.0.0.1", {"IP:127.0.0.1", "DNS:localhost"});
    Key clientKey = newKey();
    Cert clientCert = makeCertificate(clientKey.get(), "halvane-test-client",
                                      authority_->cert.get(), authority_->key.get(),
                                      {{NID_basic_constraints, "CA:FALSE"},
                                       {NID_key_usage, "critical,digitalSignature"},
                                       {NID_ext_key_usage, "clientAuth"},
                                       {NID_authority_key_identifier, "keyid"}});
    client_ = {directory_ + "/client.crt", directory_ + "/client.key"};
    writeCertificate(client_.certFile, clientCert.get());
    writeKey(client_.keyFile, clientKey.get());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    throw;
  }
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

CertificateFiles TestCertificates::issueServer(std::string_view name,
                                               const std::vector<std::string>& altNames) {
  Key key = newKey();
  Cert cert = makeCertificate(key.get(), name, authority_->cert.get(), authority_->key.get(),
                              {{NID_basic_constraints, "CA:FALSE"},
                               {NID_key_usage, "critical,digitalSignature"},
                               {NID_ext_key_usage, "serverAuth"},
                               {NID_subject_alt_name, joined(altNames)},
                               {NID_authority_key_identifier, "keyid"}});
  // The constructor's own call takes number 1, so the first certificate a test asks for is
  // server-2.crt with server-2.key.
  int serial = ++authority_->issued;
  CertificateFiles files{fmt::format("{}/server-{}.crt", directory_, serial),
                         fmt::format("{}/server-{}.key", directory_, serial)};
  writeCertificate(files.certFile, cert.get());
  writeKey(files.keyFile, key.get());
  return files;
}

}  // namespace halvane::testing
