// Starting a quality system in a folder: the company folder's first history entry, holding the
// company settings named after the folder and the trust list with the starter as its admin.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "signing/registry.h"

namespace pexa {

inline constexpr const char* kStartMessage = "Start the quality system";

// Whether `folder` still needs starting: it is not the top of a repository's work tree, or that
// repository has no commit on HEAD. A bare repository is no company folder: "not_in_git_repo".
bool needs_start(const std::filesystem::path& folder);

// Makes `folder` a repository when it is not the top of one (a repository further up is left
// alone), writes ".pexa-company.json" (company name: the
// work tree's folder name, unless a company file there already names one) and ".pexa-signers.json"
// (this device's key alone, as "admin" under `name`), and commits both, signed, as the first commit
// of "main". Answers this device's entry. A repository that has a commit already is left as it is:
// the answer is then this device's released entry, if any. "not_in_git_repo" (bare repository),
// "invalid_path" (a file of the two is a symbolic link), "git_failed", "signing_failed", the device
// key's failures.
std::optional<SignerView> start_quality_system(const std::filesystem::path& folder, std::string_view name);

}  // namespace pexa
