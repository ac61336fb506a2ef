// Verifying a document's release from the repository's own content. Read only; needs no caller
// identity.
#include <filesystem>

#include "commands/binding.h"
#include "commands/document_path.h"
#include "signing/verify.h"
#include "store/document_file.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_verification_commands) {
  // The repository is opened once, for the path check and the verification alike.
  b.command("verify_document", [](const Args& a) -> Answer {
    const std::filesystem::path doc = a.path("path");
    const OpenedRepository repo(lookup_start(doc));
    document_in(repo, doc);
    DocumentFile file = read_document_file(doc);
    if (!file.meta.doc_id) return Json(VerificationResult{});
    return Json(verify_document(repo, file));
  });
}

}  // namespace pexa::cmd
