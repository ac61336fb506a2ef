// The joined company's folder: whether the join reuses the one that is there.
#pragma once

#include <filesystem>
#include <string>

namespace pexa::accounts {

// Whether `destination` is this very company's clone (a work-tree root whose "origin" is exactly
// `url`), which the join reuses instead of cloning again: false when nothing is there, a
// rejection "join_folder_exists" when something else is. A clone cut short never leaves
// `destination` half made (the clone moves into place whole), so what is there is whole.
bool company_folder_reusable(const std::filesystem::path& destination, const std::string& url);

// Whether `folder` itself (not a repository around it) is a work-tree root; links are not followed.
bool is_work_tree_root(const std::filesystem::path& folder);

}  // namespace pexa::accounts
