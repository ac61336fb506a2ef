// Fetch from and push to a company remote that is a folder on this computer or a shared drive.
// libgit2's local transport packs whole trees for every fetch; here the remote folder is opened as a
// repository and only the objects the other side lacks are copied, by libgit2's pack builder on a
// walk of the new commits down to the commits the receiving side already has, written as one pack. No
// reference moves until the receiver holds every object its new tips reach. Packs are
// consolidated so repeated syncs leave no growing pile.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "version_control/handles.h"
#include "version_control/intake.h"
#include "version_control/libgit2.h"

namespace pexa::remote_detail {

// The folder of the remote when its address names a repository on this computer (a plain path or
// a "file://" address that opens as a repository); nullopt for any network address.
std::optional<std::filesystem::path> local_remote_folder(git_remote* remote);

// Throws `kind` unless `repo` holds every object that `tips` reach beyond its own branch tips (as
// git's connectivity check after a receive): the check to pass before references move onto them.
// It reads the commits no branch tip reaches, their trees, and the trees of the commits they stand
// on (whose objects are known to be here), never the trees of the other branch tips.
void check_received(git_repository* repo, const std::vector<git_oid>& tips, ErrorKind kind,
                    std::string_view operation);

// A local reference a fetch without "+" left as it was, because the remote names another object.
struct KeptReference {
  std::string name;  // full name, "refs/tags/release/POL-001/1.0"
  git_oid local;
  git_oid remote;
};

// Fetches the references matching one refspec ("+refs/heads/*:refs/remotes/origin/*") from the
// repository in `folder`, deleting matching local references the remote lacks when `prune` is
// set. A refspec with "+" replaces what differs; one without only creates what is missing and
// answers the references it kept. "remote_damaged" when the remote lacks an object its references
// reach, "foreign_lock" when another program holds a reference's lock; other failures are
// those of remote_failed for "fetch".
// Before anything is copied, the intake checks judge what each reference would bring, reading the
// remote's objects (blobs by their headers only): a refused reference stays where it was and is
// appended to `refused`, and nothing of what only it reaches is copied.
std::vector<KeptReference> local_fetch(git_repository* repo, const std::filesystem::path& folder,
                                       std::string_view refspec, bool prune,
                                       std::vector<IncomingRefusal>* refused = nullptr);

// Copies into `repo` what it lacks of the objects `tips` reach in the repository in `folder`, as
// one pack, and checks that it holds all of it (no reference moves): a clone's receive from a
// folder, whose references the caller writes. libgit2's own local transport would pack what every
// reference of the folder reaches, whatever the clone asked for. Errors as those of local_fetch.
void copy_from_folder(git_repository* repo, const std::filesystem::path& folder,
                      const std::vector<git_oid>& tips);

// The objects the fetched references `wanted` (local name → id) would move onto: those of the
// references missing here, and with `force` those that differ.
std::vector<git_oid> fetched_tips(git_repository* repo, const std::map<std::string, git_oid>& wanted,
                                  bool force);

// Of `wanted` (local name → id), the references missing here; those `glob` lists here with
// another object are appended to `kept`. One listing, not a lookup per name. Failures are those of
// remote_failed for "fetch".
std::map<std::string, git_oid> missing_here(git_repository* repo,
                                            const std::map<std::string, git_oid>& wanted,
                                            const std::string& glob, std::vector<KeptReference>& kept);

// Moves the local references onto `wanted` (local name → id) once check_received passed for their
// tips: with `force` what differs is replaced, without it only what is missing is created and the
// others are answered. With a `prune_prefix` ("refs/remotes/origin/") the direct references under
// it that `wanted` lacks are deleted. "foreign_lock" when another program holds a reference's
// lock; other failures are those of remote_failed for "fetch".
std::vector<KeptReference> move_fetched(git_repository* repo, const std::map<std::string, git_oid>& wanted,
                                        bool force, const std::string& prune_prefix, const char* reflog);

// Every reference of the repository in `folder` with its object id, HEAD included when it
// resolves. Failures are those of remote_failed for "list".
std::map<std::string, git::Id> local_remote_refs(const std::filesystem::path& folder);

// Pushes "name:name" refspecs (and ":name" deletions) to the repository in `folder`: a branch moves
// only forward and a tag is only created, checked against the remote's value at the moment of the
// update. Answers the full names the remote side refused. Whole failures are those of
// remote_failed for "push".
std::vector<std::string> local_push(git_repository* repo, const std::filesystem::path& folder,
                                    const std::vector<std::string>& refspecs);

// Replaces the branch `name` in the repository in `folder` with `id`, only while it still names
// `expected`: false (nothing moved) when it names anything else. "remote_forbids_replace" when
// the folder refuses to replace it as git's receiving side would: its configuration sets
// receive.denyNonFastForwards and `id` does not descend from `expected`, or a work tree there has
// the branch checked out. Other failures are those of remote_failed for "push".
bool local_replace(git_repository* repo, const std::filesystem::path& folder, const std::string& name,
                   const git_oid& id, const git_oid& expected);

// Merges the packs of the repository's object store into fewer once they pile up, leaving the
// largest pack as it is; failures leave the store as it was. The pack it writes is noted in the
// journal of `journal` (this computer's repository, also when `repo` is a folder remote).
void consolidate_packs(git_repository* repo, git_repository* journal);

// Moves the references into the packed-references file once more than a few lie as files of their
// own: a company with thousands of release tags would otherwise pay a file per tag on every
// listing. The packed-references file and every loose file it drops are written under git's own
// ".lock" files: "foreign_lock" when another program holds the packed file's lock,
// "git_failed" when it cannot be written; failures leave the references as they are.
void pack_loose_refs(git_repository* repo);

// The references of a packed-references file: full name → (object, the object a tag peels to when
// it is another one).
using PackedRefs = std::map<std::string, std::pair<git_oid, std::optional<git_oid>>>;
// The file's text as git writes it: sorted, with every tag's peeled object.
std::string packed_refs_text(const PackedRefs& refs);
// Writes `refs` as the packed-references file under git's lock protocol, replacing what it held.
// "foreign_lock" when another program holds its lock, "git_failed" when it cannot be written.
void write_packed_refs(git_repository* repo, const PackedRefs& refs);

}  // namespace pexa::remote_detail
