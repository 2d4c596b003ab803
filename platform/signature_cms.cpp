// CMS signing and verification with libcrypto. The signer's certificate
// chain is deliberately not checked here (CMS_NO_SIGNER_CERT_VERIFY): the
// requirement builds and judges the chain against its own anchor.
#include "signature_cms.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace quillpost::platform {
namespace {

BioPtr MemoryBio(std::string_view bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::string LastOpensslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

std::vector<X509Ptr> CertificatesFromPem(std::string_view pem) {
  std::vector<X509Ptr> certificates;
  if (pem.empty() || pem.size() > INT32_MAX) return certificates;
  BioPtr bio = MemoryBio(pem);
  if (!bio) return certificates;
  while (X509Ptr certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)})
    certificates.push_back(std::move(certificate));
  // The loop ends on "no more PEM blocks", which is the one expected error.
  ERR_clear_error();
  return certificates;
}

std::optional<std::string> SignContent(std::string_view content, const SigningIdentity& identity,
                                       std::string* error) {
  BioPtr key_bio = MemoryBio(identity.key_pem);
  KeyPtr key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    *error = "cannot read the private key: " + LastOpensslError();
    return std::nullopt;
  }
  auto leaf = CertificatesFromPem(identity.certificate_pem);
  if (leaf.size() != 1) {
    *error = "the certificate file must hold exactly one certificate";
    return std::nullopt;
  }
  if (X509_check_private_key(leaf[0].get(), key.get()) != 1) {
    ERR_clear_error();
    *error = "the private key does not belong to the certificate";
    return std::nullopt;
  }
  auto chain = CertificatesFromPem(identity.chain_pem);
  if (chain.empty()) {
    *error = "the chain file holds no certificate";
    return std::nullopt;
  }
  X509StackPtr extra(sk_X509_new_null());
  if (!extra) {
    *error = "out of memory";
    return std::nullopt;
  }
  for (auto& certificate : chain) {
    if (!sk_X509_push(extra.get(), certificate.get())) {
      *error = "out of memory";
      return std::nullopt;
    }
    certificate.release();
  }
  BioPtr data = MemoryBio(content);
  CmsPtr cms(CMS_sign(leaf[0].get(), key.get(), extra.get(), data.get(),
                      CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
  if (!cms) {
    *error = "signing failed: " + LastOpensslError();
    return std::nullopt;
  }
  const int size = i2d_CMS_ContentInfo(cms.get(), nullptr);
  if (size <= 0) {
    *error = "cannot encode the signature: " + LastOpensslError();
    return std::nullopt;
  }
  std::string der(static_cast<size_t>(size), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_CMS_ContentInfo(cms.get(), &out) != size) {
    *error = "cannot encode the signature: " + LastOpensslError();
    return std::nullopt;
  }
  return der;
}

std::optional<CmsSigner> OpenSignedContent(std::string_view der, std::string_view content) {
  if (der.empty() || der.size() > INT32_MAX || content.size() > INT32_MAX) return std::nullopt;
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
  // Exactly one DER object: bytes after it would be unsigned padding.
  if (!cms || cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
      CMS_is_detached(cms.get()) != 1) {
    return std::nullopt;
  }
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
  if (!infos || sk_CMS_SignerInfo_num(infos) != 1) return std::nullopt;

  // CMS_verify copies a memory BIO and, in OpenSSL 3.0, leaks that copy
  // when the CMS names a digest it cannot set up; behind a buffering filter
  // the content is read in place and the BIO stays ours.
  BioPtr data(BIO_new(BIO_f_buffer()));
  BioPtr memory = MemoryBio(content);
  if (!data || !memory) return std::nullopt;
  BIO_push(data.get(), memory.release());
  if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr,
                 CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  // get0: the stack is ours to free, its certificates belong to the CMS.
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  X509* signer = signers && sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
  sk_X509_free(signers);
  if (!signer || X509_up_ref(signer) != 1) return std::nullopt;
  CmsSigner result;
  result.signer.reset(signer);
  X509StackPtr carried(CMS_get1_certs(cms.get()));
  if (carried) {
    while (sk_X509_num(carried.get()) > 0)
      result.certificates.emplace_back(sk_X509_shift(carried.get()));
  }
  return result;
}

}  // namespace quillpost::platform
