// Naming the drafts a push left out, so the person learns which of their drafts did not reach the
// company remote and under which title the colleague's draft of that number stands there.
#include "store/document.h"
#include "version_control/branches.h"
#include "version_control/remote/sync.h"

namespace pexa {

std::vector<RefusedDraft> refused_drafts(git_repository* repo, const std::vector<std::string>& rejected) {
  std::vector<RefusedDraft> out;
  for (const std::string& name : rejected) {
    if (name.size() <= 4 || name.compare(0, 4, "wip/") != 0) continue;
    RefusedDraft d;
    d.doc_id = name.substr(4);
    if (std::optional<std::string> text = draft_content(repo, name, d.doc_id))
      d.title = meta_from_content(*text).title;
    if (std::optional<std::string> text = draft_content(repo, "origin/" + name, d.doc_id))
      d.remote_title = meta_from_content(*text).title;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace pexa
