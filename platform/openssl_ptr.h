// Owning pointers for the OpenSSL objects the code-signature layer uses, so
// every one is freed on every path.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace quillpost::platform {

struct OpensslDeleter {
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

using BioPtr = std::unique_ptr<BIO, OpensslDeleter>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpensslDeleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpensslDeleter>;
using X509Ptr = std::unique_ptr<X509, OpensslDeleter>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpensslDeleter>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpensslDeleter>;
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, OpensslDeleter>;
// A stack that owns its certificates.
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OpensslDeleter>;

}  // namespace quillpost::platform
