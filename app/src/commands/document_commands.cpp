// The reader's commands: a document file as the reader shows it, the body alone, Markdown to safe
// HTML, and one released version opened read-only. A document path comes from the page, so it is
// read only when its real location lies inside the work tree of the repository that holds it.
#include <filesystem>
#include <optional>
#include <string>

#include "authoring/history.h"
#include "base/error.h"
#include "base/paths.h"
#include "commands/binding.h"
#include "commands/document_path.h"
#include "commands/pool.h"
#include "store/document.h"
#include "store/markdown.h"
#include "store/repository.h"
#include "version_control/git.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {
namespace {

namespace fs = std::filesystem;

Document open_document(const fs::path& path) {
  RepoInfo repo = discover(lookup_start(path));
  fs::path real = checked_document_path(path);
  std::string text = read_utf8_file(real);
  Document doc = from_content(text, std::string(), std::move(repo));
  fs::path name = path.filename();
  std::string file_name = name.string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(file_name))
    fail(ErrorKind::InvalidPath, "no file name");
  doc.file_name = std::move(file_name);
  return doc;
}

}  // namespace

PEXA_COMMANDS(bind_document_commands) {
  // The three reader commands run on the blocking pool: a large or hostile document may take long
  // to read or render, and the window must not wait for it.
  b.command("open_document", [](const Args& a) -> Answer {
    return on_pool(ErrorKind::ReadFailed, [&] { return Json(open_document(a.path("path"))); });
  });

  // The body's only failure is "read_failed": a path outside every work tree, or leading out of
  // one, is simply a body that cannot be read.
  b.command("read_body", [](const Args& a) -> Answer {
    try {
      return on_pool(ErrorKind::ReadFailed,
                     [&] { return Json(pexa::read_body(checked_document_path(a.path("path")))); });
    } catch (const CoreError& e) {
      if (e.kind() == ErrorKind::ReadFailed) throw;
      throw CoreError(ErrorKind::ReadFailed, e.detail());
    }
  });

  b.command("render_markdown", [](const Args& a) -> Answer {
    return on_pool(ErrorKind::ReadFailed, [&] { return Json(pexa::render_markdown(a.text("markdown"))); });
  });

  b.command("open_released_version", [](const Args& a) -> Answer {
    return Json(pexa::released_version_document(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed),
                                                a.text("docId"), a.text("version")));
  });
}

}  // namespace pexa::cmd
