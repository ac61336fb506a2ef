// The answers a binding file composes from several results of core and the settings file, each
// described here once (its writers and the interface's type follow from the table).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "authoring/draft_list.h"
#include "base/json_fields.h"
#include "store/repository.h"

namespace pexa::cmd {

// open_repository: the released documents, the local drafts and the checked-out branch (null when
// none is). Ten thousand summaries go straight to text through the table, no object tree first.
struct RepositoryView {
  SummaryList documents;
  std::vector<DraftSummary> drafts;
  std::optional<std::string> current_branch;
};
constexpr auto describe(json::Type<RepositoryView>) {
  using V = RepositoryView;
  return json::record<V>("RepositoryView", json::field("documents", &V::documents),
                         json::field("drafts", &V::drafts),
                         json::field("current_branch", &V::current_branch));
}

// remote_status: the company remote's address with any credential in it redacted, and what the
// settings file remembers of the stored credential.
struct RemoteStatus {
  std::optional<std::string> url;
  bool credential_set = false;
  std::optional<std::string> username;
};
constexpr auto describe(json::Type<RemoteStatus>) {
  using S = RemoteStatus;
  return json::record<S>("RemoteStatus", json::field("url", &S::url),
                         json::field("credential_set", &S::credential_set),
                         json::field("username", &S::username));
}

// export_pdf: the file written and the characters printed as the replacement mark, which the
// interface names once saved.
struct ExportAnswer {
  std::string path;
  std::vector<std::string> missing_characters;
};
constexpr auto describe(json::Type<ExportAnswer>) {
  using A = ExportAnswer;
  return json::record<A>("ExportAnswer", json::field("path", &A::path),
                         json::field("missing_characters", &A::missing_characters));
}

}  // namespace pexa::cmd
