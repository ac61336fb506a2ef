// A company repository with one document released by one approver, as an export starts from.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "signing/keys.h"

namespace pexa::test {

struct ReleasedFixture {
  std::filesystem::path repo;
  std::filesystem::path doc;  // the released file in the work tree
  std::string doc_id;
  // The administrator "Root" listed after the approver when asked for, whose signed commits
  // change the trust list and settings after the release.
  std::optional<DeviceKey> admin;
};

struct ReleasedNames {
  std::string company = "Acme GmbH";
  std::string signer = "Ada Approver";
  bool with_admin = false;
};

// Creates the repository in `dir` (the company `names.company`, one approver `names.signer` whose
// device key lives in a fresh in-memory credential store), drafts "POL-001" with `body` and `files`
// (relative path → content, committed on the draft) and releases it as 1.0 on 2026-03-15.
ReleasedFixture make_released_document(const std::filesystem::path& dir, const std::string& body,
                                       const std::map<std::string, std::string>& files = {},
                                       const ReleasedNames& names = {});

}  // namespace pexa::test
