/*
 * Builds signed commits and reads back which key signed one. Each writer flattens its message,
 * wraps the device key as a signing callback and works out which governance files must keep their
 * parent's content. It then hands all of this to the writers in version_control, which store the
 * commit. The permission value decides what is carried over, so an operation that passes None
 * leaves both governance files as the parent has them, whatever its tree says.
 */
#include "signing/commits.h"

#include "company/company.h"
#include "signing/believed.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "signing/sshsig.h"
#include "version_control/carried_commits.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace pexa {

std::string commit_message(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return one_line(text) + "\n";
}

// The key comes out of the signature itself, so a result proves only that the holder of that key
// signed this exact text. Whether the key belongs to a member is a separate question for the
// caller. A missing, unreadable or non-matching signature gives nullopt.
std::optional<PublicKey> commit_signer(const git::CommitSignature& signed_commit) {
  const std::string& armour = signed_commit.signature;
  std::optional<PublicKey> key = sshsig_public_key(armour);
  if (!key || !sshsig_verify(armour, kGitNamespace, signed_commit.signed_data, *key)) return std::nullopt;
  return key;
}

namespace {

// The governance files a commit may not change.
std::vector<const char*> carried_files(GovernanceFiles may) {
  // The list is the complement of the permission: TrustList yields only kCompanyFile, Company
  // yields only kSignersFile, None yields both and Both yields an empty list.
  std::vector<const char*> out;
  if (may == GovernanceFiles::Both) return out;
  if (may != GovernanceFiles::TrustList) out.push_back(kSignersFile);
  if (may != GovernanceFiles::Company) out.push_back(kCompanyFile);
  return out;
}

// What a commit that may change `may` takes from its first parent's tree; a name that tree holds
// twice gets the content believed at the parent, read through `opened` (the repository's opening,
// also when the commit is written through a staging opening made from it).
git::CarriedFiles carried(const OpenedRepository& opened, GovernanceFiles may) {
  // The callback keeps a reference to the opening, not a copy, so the result must not outlive it.
  // The callers here build it inside the call that uses it.
  return {carried_files(may), [&opened](const git::Id& commit, const char* name) {
            return believed::believed_file_text(opened, commit, name);
          }};
}

// Holds the key by reference, so the key must live until the commit is written.
git::CommitSigner signer(const DeviceKey& key) {
  return [&key](const std::string& text) { return sign_commit_with(key, text); };
}

// Expects a finished message: running commit_message here would flatten the trailer lines that
// write_signed_commit_with_trailers has already laid out.
git::Id write_signed_ids(const OpenedRepository& opened, const std::string& update_ref,
                         const git::Id& tree_id, const std::vector<git::Id>& parent_ids,
                         const std::string& msg, std::string_view signer_name, const DeviceKey& key,
                         const git::When* when, GovernanceFiles may) {
  return git::write_carrying_commit(opened, update_ref, tree_id, parent_ids, msg, signer_name, when,
                                    signer(key), carried(opened, may));
}

}  // namespace

git::Id write_signed_commit(const OpenedRepository& repo, const std::string& update_ref, const git::Id& tree,
                            const std::vector<git::Id>& parents, std::string_view message,
                            std::string_view signer_name, const DeviceKey& key, const git::When* when,
                            GovernanceFiles may) {
  return write_signed_ids(repo, update_ref, tree, parents, commit_message(message), signer_name, key, when,
                          may);
}

git::Id write_signed_commit_with_trailers(const OpenedRepository& repo, const std::string& update_ref,
                                          const git::Id& tree, const std::vector<git::Id>& parents,
                                          std::string_view subject, const std::vector<std::string>& trailers,
                                          std::string_view signer_name, const DeviceKey& key) {
  // Subject "Accept" with trailers "A: 1" and "B: 2" becomes "Accept", an empty line, "A: 1" and
  // "B: 2", each ended by a line feed. Every trailer goes through one_line, so a value holding a
  // line break cannot add a trailer of its own. Without trailers the empty line is left out too.
  std::string msg = commit_message(subject);
  if (!trailers.empty()) msg += "\n";
  for (const std::string& t : trailers) msg += one_line(t) + "\n";
  return write_signed_ids(repo, update_ref, tree, parents, msg, signer_name, key, nullptr,
                          GovernanceFiles::None);
}

git::Id commit_index_on_head(const OpenedRepository& repo, std::string_view message,
                             std::string_view signer_name, const DeviceKey& key, GovernanceFiles may) {
  return git::commit_index_carrying(repo, commit_message(message), signer_name, signer(key),
                                    carried(repo, may));
}

git::Id tree_with_governance_of(const OpenedRepository& repo, const git::Id& tree, const git::Id& commit) {
  // None puts both files on the carried list, so both come from the given commit.
  return git::tree_carrying(repo, tree, commit, carried(repo, GovernanceFiles::None));
}

// The path is compared exactly with the two file constants; any other spelling counts as an
// ordinary file, and then both governance files are carried over.
void commit_file_if_changed(const OpenedRepository& repo, std::string_view relative_path,
                            std::string_view message, std::string_view signer_name, const DeviceKey& key,
                            IndexUpdate index) {
  // The one file it stages is the one governance file it may change.
  const GovernanceFiles may = relative_path == kSignersFile   ? GovernanceFiles::TrustList
                              : relative_path == kCompanyFile ? GovernanceFiles::Company
                                                              : GovernanceFiles::None;
  git::commit_file_carrying(repo, relative_path, commit_message(message), signer_name, signer(key),
                            carried(repo, may), index == IndexUpdate::ByCheckout);
}

}  // namespace pexa
