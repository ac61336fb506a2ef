// The export commands: the diagram texts the page renders before an export, the export itself,
// which asks where to save first, then checks, assembles and compiles on the blocking pool, writes
// the file and opens it, and the two that open that file or its folder again afterwards.
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "authoring/assets_ingest.h"
#include "base/error.h"
#include "base/files.h"
#include "commands/answers.h"
#include "commands/binding.h"
#include "commands/document_path.h"
#include "commands/pool.h"
#include "export/document_export.h"
#include "export/engine.h"
#include "export/strings.h"
#include "platform/host.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {
namespace {

namespace fs = std::filesystem;

// Writes `bytes` to `target` through a new file beside it that is renamed over the target once it
// is complete: a failed write leaves no half-written PDF and keeps an existing file intact. The
// folder is the person's, so the new file takes a name of its own; every failure is the export's.
void write_replacing(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
  try {
    replace_file_durably(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                         ErrorKind::ExportFailed, 0666, TempName::Unique);
  } catch (const CoreError& e) {
    if (e.kind() == ErrorKind::ExportFailed) throw;
    fail(ErrorKind::ExportFailed, e.detail());
  }
}

// The file the last successful export of this process wrote. The page never names a path to open:
// it can only ask for this one again, so a page that was taken over opens nothing else.
std::mutex exported_mutex;
std::optional<fs::path> exported_file;

fs::path last_exported() {
  std::lock_guard lock(exported_mutex);
  if (!exported_file) fail(ErrorKind::ExportFailed, "nothing exported");
  return *exported_file;
}

// Opened with the default application only for a name the allow-list accepts; else shown.
std::optional<std::string> open_exported(const fs::path& file) {
  if (asset_may_launch(file.filename().native())) return app::host().open(utf8_lossy(file.native()));
  return app::host().reveal(file);
}

}  // namespace

PEXA_COMMANDS(bind_export_commands) {
  b.record("ExportStrings", [](const Json& v) -> std::any { return export_strings_from_json(v); });

  // Like the body reader, the diagram reader knows one failure, whatever the path names: the
  // file cannot be read for the page.
  b.command("diagram_sources", [](const Args& a) -> Answer {
    fs::path doc;
    try {
      doc = checked_document_path(a.path("docPath"));
    } catch (const CoreError& e) {
      fail(ErrorKind::ReadFailed, e.what());
    }
    return Json(diagram_sources(doc));
  });

  b.command("export_pdf", [](const Args& a) -> Answer {
    const fs::path doc = a.path("docPath");
    const ExportStrings strings = *a.record<ExportStrings>("strings");
    const std::vector<std::string> diagrams = a.text_list("diagrams");
    const std::string file_name = a.text("fileName");

    const auto chosen = on_pool(ErrorKind::ExportFailed, [&] {
      return app::host().save_file(file_name, {"PDF", {"pdf"}});
    });
    if (!chosen) return Json(nullptr);
    if (chosen->empty() || !chosen->is_absolute() || !chosen->has_filename())
      fail(ErrorKind::ExportFailed, "not a local file");
    const fs::path& target = *chosen;

    std::vector<std::string> missing;
    std::vector<std::uint8_t> pdf;
    try {
      pdf = on_pool(ErrorKind::ExportFailed,
                    [&] { return export_pdf(RepositoryOnFirstUse(doc), doc, strings, diagrams, &missing); });
    } catch (const CoreError& e) {
      // A cause a person can act on travels as the detail: "export_failed:memory".
      if (const auto cause = export_failure_cause(e)) throw Rejection(ErrorKind::ExportFailed, *cause);
      throw;
    }
    write_replacing(target, pdf);
    {
      std::lock_guard lock(exported_mutex);
      exported_file = target;
    }
    (void)open_exported(target);

    return Json(ExportAnswer{utf8_lossy(target.native()), std::move(missing)});
  });

  b.command("open_exported_pdf", [](const Args&) -> Answer {
    const fs::path file = last_exported();
    on_pool(ErrorKind::ExportFailed, [&] {
      if (auto error = open_exported(file)) fail(ErrorKind::ExportFailed, *error);
    });
    return Json(nullptr);
  });

  b.command("show_exported_folder", [](const Args&) -> Answer {
    const fs::path folder = last_exported().parent_path();
    on_pool(ErrorKind::ExportFailed, [&] {
      if (auto error = app::host().open(utf8_lossy(folder.native()))) fail(ErrorKind::ExportFailed, *error);
    });
    return Json(nullptr);
  });
}

}  // namespace pexa::cmd
