// Repositories named by a path, for tests that call core operations the way a command does: the
// command opens its repository once and hands it down.
#pragma once

#include <filesystem>

#include "signing/verify.h"
#include "store/document_file.h"
#include "version_control/opened_repository.h"

namespace pexa::test {

// A repository opened where the operation first needs it, for one call that takes one: the
// operation's own checks before that step still come first.
class FirstUse {
 public:
  explicit FirstUse(const std::filesystem::path& path) : at_(path) {}
  operator RepositoryOnFirstUse&() { return at_; }

 private:
  RepositoryOnFirstUse at_;
};

// The verification of the document at `doc` as the verification command makes it: the file read
// first, its repository opened only when the head names a document.
inline VerificationResult verify_file(const std::filesystem::path& doc) {
  DocumentFile file = read_document_file(doc);
  if (!file.meta.doc_id) return VerificationResult{};
  return verify_document(OpenedRepository(doc), file);
}

}  // namespace pexa::test
