#include "support/governance_fixture.h"

#include "signing/commits.h"
#include "support/git_fixture.h"
#include "support/opened.h"

namespace pexa::test {

std::string commit_signed(const std::filesystem::path& repo, const std::map<std::string, std::string>& files,
                          const std::string& message, std::string_view signer, const DeviceKey& key) {
  for (const auto& [name, text] : files) {
    write_file(repo / name, text);
    commit_file_if_changed(OpenedRepository(repo, ErrorKind::GitFailed), name, message, signer, key);
  }
  return git(repo, "rev-parse HEAD");
}

}  // namespace pexa::test
