// The editor's and reader's access to assets: choosing a file to store as an asset of the draft,
// and opening an asset with the system's default application through a private read-only copy.
#include <glib.h>

#include <cstdlib>
#include <filesystem>

#include "authoring/assets_ingest.h"
#include "base/error.h"
#include "commands/binding.h"
#include "commands/pool.h"
#include "platform/host.h"
#include "platform/runtime.h"
#include "signing/registry.h"
#include "store/assets.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {
namespace {

namespace fs = std::filesystem;

// Per-user and never the shared temporary folder, where another account could plant the copy's
// name first. XDG_CACHE_HOME is read on every call (glib remembers the first answer).
fs::path attachments_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  fs::path base =
      cache && *cache && fs::path(cache).is_absolute() ? fs::path(cache) : fs::path(g_get_user_cache_dir());
  return base / "com.brenvik.pexa" / "pexa-attachments";
}

// The display name of the signer the caller check established.
std::string caller_name(const Args& a) {
  if (const auto* signer = a.caller<Signer>()) return signer->name;
  if (const auto* view = a.caller<SignerView>()) return view->name;
  throw Rejection(RejectionCode::NoIdentity);
}

}  // namespace

PEXA_COMMANDS(bind_asset_commands) {
  b.command("ingest_asset", [](const Args& a) -> Answer {
    const fs::path repo = a.path("repoPath");
    const std::string author = caller_name(a);
    const auto choice = on_pool(ErrorKind::AssetInvalid, [] { return app::host().choose_file(); });
    if (!choice) return Json(nullptr);
    if (choice->empty() || !choice->is_absolute()) fail(ErrorKind::AssetInvalid, "not a local file");
    const fs::path& chosen = *choice;
    // Taken only once the person has chosen: the dialog must not keep other writers waiting.
    auto guard = lock_for_writing(repo);
    return on_pool(ErrorKind::AssetInvalid,
                   [&] { return Json(ingest_asset(RepositoryOnFirstUse(repo), chosen, author)); });
  });

  b.command("open_asset", [](const Args& a) -> Answer {
    const fs::path repo = a.path("repoPath");
    const std::string reference = a.text("reference");
    on_pool(ErrorKind::ReadFailed, [&] {
      const fs::path source = resolve_asset_path(RepositoryOnFirstUse(repo), reference);
      const fs::path folder = attachments_folder();
      ensure_private_folder(folder);
      const fs::path copy = place_read_only_copy(source, folder);
      // Scripts, launchers, web pages and unknown types are never started, only shown.
      const auto error = asset_may_launch(copy.filename().string()) ? app::host().open(copy.string())
                                                                    : app::host().reveal(copy);
      if (error) fail(ErrorKind::ReadFailed, *error);
    });
    return Json(nullptr);
  });
}

}  // namespace pexa::cmd
