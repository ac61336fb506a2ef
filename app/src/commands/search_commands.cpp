// Document search over the released documents, the drafts and the standard's clauses. Read only;
// needs no caller identity.
#include <string>

#include "base/parallel.h"
#include "commands/binding.h"
#include "compliance/search.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {
namespace {

// An answer this large came from thousands of hits, made and freed on the search's workers.
constexpr std::size_t kLargeAnswerBytes = 1 << 20;

}  // namespace

PEXA_COMMANDS(bind_search_commands) {
  b.command("search_documents", [](const Args& a) -> Answer {
    // Written straight as text, as the document list is: a broad query hits thousands of documents.
    JsonText answer;
    answer.text = pexa::search_answer(RepositoryOnFirstUse(a.path("repoPath")), a.text("query"),
                                      a.opt_text("locale").value_or("en"));
    if (answer.text.size() >= kLargeAnswerBytes) release_free_memory();
    return answer;
  });
}

}  // namespace pexa::cmd
