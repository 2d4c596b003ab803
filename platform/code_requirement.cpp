// The requirement language, limited to the clauses our signatures use:
//
//   requirement := clause ("and" clause)*
//   clause      := "anchor" "apple" "generic"
//                | "identifier" STRING
//                | "certificate" INDEX "[" "field." OID "]" "exists"
//                | "certificate" INDEX "[" "subject.OU" "]" "=" STRING
//   INDEX       := "leaf" | decimal number (1 = the leaf's issuer)
//
// Anything else fails to compile, so a typo can never weaken a check.
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509_vfy.h>

#include <cctype>

#include "code_requirement_state.h"

namespace quillpost::platform {
namespace {

using Clause = CodeRequirement::State::Clause;

// Longer certificate chains than this are neither issued nor asked about.
constexpr size_t kMaxCertificateIndex = 8;
// Counts the signer too. It bounds the walk in CarriedChain, which could otherwise circle forever
// between two certificates that each pass as the other's issuer.
constexpr size_t kMaxChainLength = 10;

// A string token's text is its value without the quotes and with escapes resolved.
struct Token {
  enum class Kind { kWord, kString, kOpen, kClose, kEquals };
  Kind kind;
  std::string text;
};

// Dots belong to words, so `field.1.2.3` and `subject.OU` each arrive as one token. The cast is
// needed because isalnum is undefined for negative char values.
bool IsWordCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

// Keywords are not recognised here; they stay plain words until ClauseParser compares them. Empty
// text gives an empty list, which the parser then refuses.
std::optional<std::vector<Token>> Tokenize(std::string_view text) {
  std::vector<Token> tokens;
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++at;
    } else if (c == '[' || c == ']' || c == '=') {
      tokens.push_back({c == '['   ? Token::Kind::kOpen
                        : c == ']' ? Token::Kind::kClose
                                   : Token::Kind::kEquals,
                        std::string(1, c)});
      ++at;
    } else if (c == '"') {
      std::string value;
      for (++at;; ++at) {
        if (at >= text.size()) return std::nullopt;
        if (text[at] == '"') break;
        // A backslash makes the next character literal, whatever it is: \" puts a quote in the
        // value and \n gives the letter n.
        if (text[at] == '\\') {
          if (++at >= text.size()) return std::nullopt;
        }
        value.push_back(text[at]);
      }
      ++at;
      tokens.push_back({Token::Kind::kString, std::move(value)});
    } else if (IsWordCharacter(c)) {
      size_t end = at;
      while (end < text.size() && IsWordCharacter(text[end])) ++end;
      tokens.push_back({Token::Kind::kWord, std::string(text.substr(at, end - at))});
      at = end;
    } else {
      return std::nullopt;
    }
  }
  return tokens;
}

// Walks the token list once, with `at_` as the cursor. Word and Next advance it only on a match,
// so a failed test for one keyword leaves the token for the next test. The list is held by
// reference and must outlive the parser.
class ClauseParser {
 public:
  explicit ClauseParser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  std::optional<std::vector<Clause>> Parse() {
    std::vector<Clause> clauses;
    // At least one clause is required, so empty text fails, and so does a trailing "and".
    do {
      auto clause = ParseClause();
      if (!clause) return std::nullopt;
      clauses.push_back(std::move(*clause));
    } while (Word("and"));
    // Tokens left over mean a clause was followed by something other than "and"; accepting them
    // would silently drop a condition.
    if (at_ != tokens_.size()) return std::nullopt;
    return clauses;
  }

 private:
  bool Word(std::string_view word) {
    if (at_ >= tokens_.size() || tokens_[at_].kind != Token::Kind::kWord ||
        tokens_[at_].text != word)
      return false;
    ++at_;
    return true;
  }

  const Token* Next(Token::Kind kind) {
    if (at_ >= tokens_.size() || tokens_[at_].kind != kind) return nullptr;
    return &tokens_[at_++];
  }

  // Two digits at most, so the sum cannot overflow. "0" means the leaf as well, "08" reads as 8,
  // and "9" or "12" is over the limit.
  static std::optional<size_t> CertificateIndex(const std::string& text) {
    if (text == "leaf") return 0;
    if (text.empty() || text.size() > 2) return std::nullopt;
    size_t index = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      index = index * 10 + static_cast<size_t>(c - '0');
    }
    if (index > kMaxCertificateIndex) return std::nullopt;
    return index;
  }

  // Dotted decimal only, so no name lookup can change what is meant.
  static Asn1ObjectPtr FieldObject(std::string_view oid) {
    if (oid.empty() || oid.size() > 128 || oid.front() == '.' || oid.back() == '.' ||
        oid.find("..") != std::string_view::npos)
      return nullptr;
    size_t dots = 0;
    for (char c : oid) {
      if (c == '.') {
        ++dots;
      } else if (c < '0' || c > '9') {
        return nullptr;
      }
    }
    if (dots < 1) return nullptr;
    // The flag 1 makes OpenSSL accept only the numerical form. It can still refuse text that
    // passed the checks above, such as "3.1" with its first number out of range; the error is then
    // cleared so it does not linger in the thread's queue.
    Asn1ObjectPtr object(OBJ_txt2obj(std::string(oid).c_str(), 1));
    if (!object) ERR_clear_error();
    return object;
  }

  // The first word settles the form; after that a mismatch fails the whole parse, with no attempt
  // at another form.
  std::optional<Clause> ParseClause() {
    if (Word("anchor")) {
      if (!Word("apple") || !Word("generic")) return std::nullopt;
      return Clause{Clause::Kind::kAnchor, 0, {}, nullptr};
    }
    if (Word("identifier")) {
      const Token* value = Next(Token::Kind::kString);
      if (!value) return std::nullopt;
      return Clause{Clause::Kind::kIdentifier, 0, value->text, nullptr};
    }
    if (!Word("certificate")) return std::nullopt;
    const Token* index_token = Next(Token::Kind::kWord);
    if (!index_token) return std::nullopt;
    auto index = CertificateIndex(index_token->text);
    const Token* key = nullptr;
    // Evaluated left to right, each Next consuming one token: `certificate 1 [field.1.2.3] exists`
    // leaves index 1, the key `field.1.2.3`, and the cursor on `exists`.
    if (!index || !Next(Token::Kind::kOpen) || !(key = Next(Token::Kind::kWord)) ||
        !Next(Token::Kind::kClose))
      return std::nullopt;
    constexpr std::string_view kFieldPrefix = "field.";
    if (key->text.rfind(kFieldPrefix, 0) == 0) {
      Asn1ObjectPtr field = FieldObject(std::string_view(key->text).substr(kFieldPrefix.size()));
      if (!field || !Word("exists")) return std::nullopt;
      return Clause{Clause::Kind::kCertificateField, *index, {}, std::move(field)};
    }
    if (key->text == "subject.OU") {
      const Token* value = nullptr;
      if (!Next(Token::Kind::kEquals) || !(value = Next(Token::Kind::kString))) return std::nullopt;
      return Clause{Clause::Kind::kCertificateSubjectUnit, *index, value->text, nullptr};
    }
    return std::nullopt;
  }

  const std::vector<Token>& tokens_;
  size_t at_ = 0;
};

// The chain from the signer to the configured anchor, when one verifies.
std::vector<X509*> AnchoredChain(const CodeRequirement::State& requirement, const CmsSigner& signer,
                                 X509StackPtr& owner) {
  if (requirement.anchors.empty()) return {};
  X509StorePtr store(X509_STORE_new());
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  // One flag carries a setup failure forward instead of an early return, so the stack is freed in
  // a single place.
  bool ready = store && context && untrusted;
  for (const auto& anchor : requirement.anchors)
    ready = ready && X509_STORE_add_cert(store.get(), anchor.get()) == 1;
  for (const auto& carried : signer.certificates)
    ready = ready && sk_X509_push(untrusted, carried.get()) > 0;
  // Carried certificates are offered only as links between signer and anchor; trust comes from the
  // store alone.
  ready =
      ready && X509_STORE_CTX_init(context.get(), store.get(), signer.signer.get(), untrusted) == 1;
  std::vector<X509*> chain;
  if (ready && X509_verify_cert(context.get()) == 1) {
    // The get1 call returns a chain with its own references, signer first. The caller's `owner`
    // holds them, so the raw pointers stay valid once the context is gone.
    owner.reset(X509_STORE_CTX_get1_chain(context.get()));
    for (int i = 0; owner && i < sk_X509_num(owner.get()); ++i)
      chain.push_back(sk_X509_value(owner.get(), i));
  }
  // The stack only borrowed the certificates.
  sk_X509_free(untrusted);
  ERR_clear_error();
  return chain;
}

// Without an anchor clause: the signer and then each issuer the signature
// carries, as far as they link.
std::vector<X509*> CarriedChain(const CmsSigner& signer) {
  // These pointers are borrowed from `signer` and must not outlive it.
  std::vector<X509*> chain{signer.signer.get()};
  while (chain.size() < kMaxChainLength) {
    X509* issuer = nullptr;
    for (const auto& candidate : signer.certificates) {
      // A self-signed certificate counts as its own issuer; skipping it ends the chain at the root
      // instead of repeating it up to the length limit.
      if (X509_cmp(candidate.get(), chain.back()) != 0 &&
          X509_check_issued(candidate.get(), chain.back()) == X509_V_OK) {
        issuer = candidate.get();
        break;
      }
    }
    if (!issuer) break;
    chain.push_back(issuer);
  }
  return chain;
}

bool HasUnit(X509* certificate, const std::string& unit) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  // A subject may name several units, and one match is enough. Passing the last index found
  // resumes the search after it; -1 starts at the beginning.
  for (int at = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1); at >= 0;
       at = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, at)) {
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    unsigned char* utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, data);
    // Units can be stored in different string types, so the comparison is made on UTF-8 and over
    // the full length. The size test comes first because a failed conversion gives a negative
    // size.
    const bool equal = size >= 0 && std::string_view(reinterpret_cast<char*>(utf8),
                                                     static_cast<size_t>(size)) == unit;
    OPENSSL_free(utf8);
    if (equal) return true;
  }
  return false;
}

}  // namespace

CodeRequirement::CodeRequirement(std::unique_ptr<State> state) : state_(std::move(state)) {}
CodeRequirement::CodeRequirement(CodeRequirement&&) noexcept = default;
CodeRequirement& CodeRequirement::operator=(CodeRequirement&&) noexcept = default;
// Defined where State is complete, since destroying the unique_ptr needs its full definition and
// the public header only declares it.
CodeRequirement::~CodeRequirement() = default;

std::optional<CodeRequirement> CodeRequirement::Compile(std::string_view text,
                                                        std::string_view anchor_pem) {
  auto tokens = Tokenize(text);
  if (!tokens) return std::nullopt;
  auto clauses = ClauseParser(*tokens).Parse();
  if (!clauses) return std::nullopt;
  auto state = std::make_unique<State>();
  state->clauses = std::move(*clauses);
  if (!anchor_pem.empty()) {
    state->anchors = CertificatesFromPem(anchor_pem);
    if (state->anchors.empty()) return std::nullopt;
  }
  return CodeRequirement(std::move(state));
}

// All certificate clauses are judged against one chain, so that choice comes first: an anchor
// clause anywhere makes every index refer to the verified chain, even in clauses written before
// it.
bool RequirementMet(const CodeRequirement::State& requirement, std::string_view identifier,
                    const CmsSigner& signer) {
  bool anchored = false;
  for (const auto& clause : requirement.clauses)
    anchored = anchored || clause.kind == Clause::Kind::kAnchor;
  X509StackPtr owner;
  const std::vector<X509*> chain =
      anchored ? AnchoredChain(requirement, signer, owner) : CarriedChain(signer);
  // CarriedChain holds at least the signer, so only an anchor clause that failed ends here.
  if (chain.empty()) return false;

  for (const auto& clause : requirement.clauses) {
    switch (clause.kind) {
      case Clause::Kind::kAnchor:
        break;  // met by building the chain above
      case Clause::Kind::kIdentifier:
        if (identifier != clause.text) return false;
        break;
      case Clause::Kind::kCertificateField:
        // An index past the chain's end fails the clause: a chain of two has no certificate 2.
        // Only the extension's presence counts, not its value.
        if (clause.certificate >= chain.size() ||
            X509_get_ext_by_OBJ(chain[clause.certificate], clause.field.get(), -1) < 0)
          return false;
        break;
      case Clause::Kind::kCertificateSubjectUnit:
        if (clause.certificate >= chain.size() || !HasUnit(chain[clause.certificate], clause.text))
          return false;
        break;
    }
  }
  return true;
}

}  // namespace quillpost::platform
