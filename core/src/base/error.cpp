#include "base/error.h"

#include <array>

namespace pexa {
namespace {
constexpr std::array<std::string_view, kErrorKindCount> kCodes = {
    "not_in_git_repo",
    "read_failed",
    "invalid_path",
    "frontmatter_invalid",
    "git_failed",
    "key_storage_failed",
    "signing_failed",
    "release_invalid",
    "not_a_draft",
    "draft_exists",
    "no_remote",
    "remote_auth",
    "remote_unreachable",
    "remote_push_failed",
    "template_not_found",
    "guidance_remains",
    "closure_without_effectiveness",
    "comment_invalid",
    "not_on_released_branch",
    "not_released",
    "release_unverified",
    "export_failed",
    "asset_too_large",
    "asset_invalid",
    "asset_missing",
    "attestation_invalid",
    "cannot_approve",
    "approvals_missing",
    "key_revoked",
    "not_in_force",
    "retire_reason_required",
    "repository_busy",
};
}  // namespace

std::string_view error_code(ErrorKind kind) noexcept {
  auto i = static_cast<std::size_t>(kind);
  return i < kCodes.size() ? kCodes[i] : std::string_view("git_failed");
}

CoreError::CoreError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

const char* CoreError::what() const noexcept { return error_code(kind_).data(); }

}  // namespace pexa
