// Looking back and finding: document search, the released versions of a document, one released
// version opened read-only, what a draft changes against its released copy, and every release of
// the repository. All read only and need no caller identity.
#include <string>

#include "authoring/history.h"
#include "authoring/review.h"
#include "base/parallel.h"
#include "commands/binding.h"
#include "commands/document_path.h"
#include "compliance/search.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {
namespace {

// An answer this large came from thousands of hits, made and freed on the search's workers.
constexpr std::size_t kLargeAnswerBytes = 1 << 20;

}  // namespace

PEXA_COMMANDS(bind_history_commands) {
  b.command("search_documents", [](const Args& a) -> Answer {
    // Written straight as text, as the document list is: a broad query hits thousands of documents.
    JsonText answer;
    answer.text =
        pexa::search_answer(RepositoryOnFirstUse(a.path("repoPath")), a.text("query"),
                            a.opt_text("locale").value_or("en"));
    if (answer.text.size() >= kLargeAnswerBytes) release_free_memory();
    return answer;
  });

  b.command("version_history", [](const Args& a) -> Answer {
    return Json(pexa::version_history(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed), a.text("docId")));
  });

  b.command("open_released_version", [](const Args& a) -> Answer {
    return Json(pexa::released_version_document(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed),
                                                a.text("docId"), a.text("version")));
  });

  b.command("diff_document", [](const Args& a) -> Answer {
    // The document's checks answer before the repository's.
    const auto doc = document_in(a.path("repoPath"), a.path("docPath"));
    return Json(pexa::diff_against_released(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed), doc));
  });

  b.command("release_activity",
            [](const Args& a) -> Answer { return Json(pexa::release_activity(OpenedRepository(a.path("repoPath")))); });
}

}  // namespace pexa::cmd
