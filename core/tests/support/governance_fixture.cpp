/*
 * Makes commits for tests in two ways: through a work tree, file by file, or directly in the
 * object database from a given tree and parents. The second way builds the commit text first,
 * signs exactly those bytes and stores text and signature together. No reference points at the
 * result, so the returned id is the caller's handle on it.
 */
#include "support/governance_fixture.h"

#include <memory>
#include <stdexcept>

#include "signing/commits.h"
#include "signing/device_key.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"

namespace pexa::test {

std::string commit_signed(const std::filesystem::path& repo, const std::map<std::string, std::string>& files,
                          const std::string& message, std::string_view signer, const DeviceKey& key) {
  // Files are committed in the sorted order of the map, not in the order a test lists them.
  for (const auto& [name, text] : files) {
    write_file(repo / name, text);
    commit_file_if_changed(OpenedRepository(repo, ErrorKind::GitFailed), name, message, signer, key);
  }
  return git(repo, "rev-parse HEAD");
}

git_oid write_tree_commit(git_repository* repo, const git_tree* tree, const std::vector<git_oid>& parents,
                          const std::string& message, const std::string& name, std::int64_t time,
                          const DeviceKey* key) {
  const auto ok = [](int rc, const char* what) {
    if (rc < 0) throw std::runtime_error(what);
  };
  // pointers borrows the commits that held owns, so held must live until the commit text is built.
  std::vector<git::Commit> held;
  std::vector<const git_commit*> pointers;
  for (const git_oid& p : parents) {
    held.push_back(git::lookup_commit(repo, p, "parent"));
    pointers.push_back(held.back().get());
  }
  git_signature* raw_who = nullptr;
  ok(git_signature_new(&raw_who, name.c_str(), "x@example.com", time, 0), "who");
  std::unique_ptr<git_signature, decltype(&git_signature_free)> who(raw_who, git_signature_free);
  git_buf text = GIT_BUF_INIT;
  ok(git_commit_create_buffer(&text, repo, who.get(), who.get(), nullptr, message.c_str(), tree,
                              pointers.size(), pointers.data()),
     "commit text");
  const std::string commit_text(text.ptr, text.size);
  git_buf_dispose(&text);
  std::string armour;
  if (key) {
    armour = sign_commit_with(*key, commit_text);
    // A final line break would add an empty continuation line to the gpgsig header.
    if (!armour.empty() && armour.back() == '\n') armour.pop_back();
  }
  git_oid id;
  ok(git_commit_create_with_signature(&id, repo, commit_text.c_str(), key ? armour.c_str() : nullptr,
                                      key ? "gpgsig" : nullptr),
     "commit");
  return id;
}

}  // namespace pexa::test
