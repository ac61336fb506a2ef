// The import wizard's two commands: converting an outside file (the interface already made its
// Markdown and extracted its images) and adopting one as an attachment. Both run after the table's
// identity check, whose signer names the draft's author; the file and git work runs on the
// blocking pool.
#include <optional>
#include <string>
#include <vector>

#include "authoring/import.h"
#include "base/error.h"
#include "commands/binding.h"
#include "commands/import_commands.h"
#include "commands/pool.h"
#include "platform/runtime.h"
#include "signing/registry.h"
#include "signing/wire.h"

namespace pexa::cmd {
namespace {

std::string caller_name(const Args& a) {
  if (const auto* view = a.caller<SignerView>()) return view->name;
  if (const auto* signer = a.caller<Signer>()) return signer->name;
  throw Rejection(RejectionCode::NoIdentity);
}

// Canonical standard Base64 only: the strict decoder refuses foreign characters, line breaks and
// bad padding, and encoding back catches stray bits in the last character.
std::optional<std::vector<std::uint8_t>> decode_base64(const std::string& text) {
  const std::optional<std::string> bytes = signing::wire::base64_decode(text);
  if (!bytes || signing::wire::base64_encode(*bytes) != text) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

PEXA_COMMANDS(bind_import_document_commands) {
  b.command(
      "convert_document", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
        const std::string author = caller_name(a);
        std::vector<ImportImage> images;
        for (const ConvertImagePayload& payload : a.record_list<ConvertImagePayload>("images")) {
          std::optional<std::vector<std::uint8_t>> bytes = decode_base64(payload.base64);
          if (!bytes) fail(ErrorKind::AssetInvalid, "image is not Base64");
          images.push_back(ImportImage{payload.token, payload.ext, std::move(*bytes)});
        }
        return on_pool(ErrorKind::AssetInvalid, [&] {
          return Json(convert_document(RepositoryOnFirstUse(repo), a.text("docType"), a.text("title"), author,
                                       a.text("created"), a.path("source"), a.opt_text("legacyId"),
                                       a.opt_text("supersedes"), a.text("body"), a.text("hint"), images));
        });
      }));

  b.command("adopt_document", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              const std::string author = caller_name(a);
              return on_pool(ErrorKind::AssetInvalid, [&] {
                return Json(adopt_document(RepositoryOnFirstUse(repo), a.text("docType"), a.text("title"),
                                           author, a.text("created"), a.path("source"),
                                           a.opt_text("legacyId"), a.text("body")));
              });
            }));
}

}  // namespace pexa::cmd
