// Creating a document: the next id of its type, a head and first body from a starter template (or a
// bare heading), seeded on its own draft branch "wip/<id>" in one signed commit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "authoring/drafts.h"
#include "store/document.h"

namespace pexa {

class RepositoryOnFirstUse;

// The first body of a new document: the template's body with "{{title}}" filled in and
// "{{company}}" filled in only when the company name is not blank, or "# <title>\n" without a
// template. "template_not_found".
struct StartingBody {
  std::string body;
  std::vector<std::string> addresses;
};
StartingBody starting_body(const std::optional<std::string>& template_id, std::string_view locale,
                           std::string_view title, std::string_view company_name);

// Leaves HEAD on the new draft branch. Failures: the device key's, next_doc_id's ("invalid_path"
// for a type that is not 2 to 8 capital letters), "git_failed", "template_not_found", and those
// of seeding. Nothing is written before seeding.
// The repository is opened after the type and title are checked.
CreatedDocument create_document(const RepositoryOnFirstUse& repo, std::string_view doc_type,
                                std::string_view title, std::string_view author, std::string_view created,
                                const std::optional<std::string>& supersedes,
                                const std::optional<std::string>& template_id, std::string_view locale,
                                const std::optional<RecordFacts>& facts);

}  // namespace pexa
