// Opening a company repository and moving between the released line and local drafts. Neither
// checks the caller: they change no document.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "authoring/draft_list.h"
#include "authoring/drafts.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json_util.h"
#include "commands/answers.h"
#include "commands/binding.h"
#include "commands/pool.h"
#include "platform/host.h"
#include "shell/settings.h"
#include "store/repository.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/released_branch.h"

namespace pexa::cmd {
namespace {

namespace fs = std::filesystem;

// The interface returns to the released view with "main"; a company whose released line is
// "master" must land there instead of failing.
std::string local_branch_for(git::RepositoryRef repo, const std::string& branch) {
  if (branch != "main") return branch;
  return find_released_branch(repo).value_or(branch);
}

void switch_to(const OpenedRepository& repo, const std::string& branch) {
  switch_to_branch(repo, local_branch_for(repo.handle(), branch));
}

// Where no repository opens, there is no released line to choose and the switch reports the failure.
void switch_to(const fs::path& path, const std::string& branch) {
  switch_to_branch(OpenedRepository(path, ErrorKind::GitFailed), branch);
}

}  // namespace

PEXA_COMMANDS(bind_repository_commands) {
  b.command("open_repository", [](const Args& a) -> Answer {
    const fs::path path = a.path("path");
    // Opened once for the whole answer; a folder outside any repository is "not_in_git_repo".
    const OpenedRepository repo(path);
    SummaryList documents = released_summaries(repo);
    std::vector<DraftSummary> drafts = list_drafts(repo);
    std::optional<std::string> branch = discover(repo.handle()).branch;

    try {
      // The resolved work-tree root, never the given path: a committed link given as the path
      // would otherwise open its target, wherever it points, to the local-file scheme.
      app::host().allow_folder(fs::canonical(repo.root()));
    } catch (...) {
      // Images simply do not show; the repository is still open.
    }
    const std::string remembered = utf8_lossy(path.string());
    (void)app::update_config([&](app::AppConfig& c) { c.repo_path = remembered; });

    // Written straight as text: ten thousand summaries are not worth an object tree first.
    const RepositoryView answer{std::move(documents), std::move(drafts), std::move(branch)};
    JsonText view;
    // The room covers the reply's wrapper too, so wrapping it moves the text within this buffer.
    view.text.reserve(answer.documents.size() * 640 + answer.drafts.size() * 320 + 64);
    json::TextWriter w(view.text);
    json::write_json(w, answer);
    return view;
  });

  b.command("switch_branch", writes("path", [](const Args& a, const auto& repo) -> Answer {
              switch_to(repo, a.text("branch"));
              return Json(nullptr);
            }));
}

}  // namespace pexa::cmd
