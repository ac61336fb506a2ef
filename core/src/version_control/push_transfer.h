// Writing to the company remote "origin": its advertisement listed over a connection of its own,
// pushes of refspecs (only what the remote accepts moves; the references it refuses are answered),
// and a connection for a push opened ahead of it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "version_control/git.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace pexa {

class PushConnection;

// The references a push sends, as the transport that carries it lists the remote's tags.
struct TagsPushed {
  std::set<std::string> names;
};

// The remote "origin" of a repository, made from its stored address.
class Origin {
 public:
  // The repository's "origin"; nullopt when it has none.
  static std::optional<Origin> of(git_repository* repo);

  // The folder of the remote when its address names a repository on this computer; nullopt for
  // any network address.
  std::optional<std::filesystem::path> folder() const;
  // Every reference the remote advertises (full name → object), over a connection of its own; a
  // folder remote's references are read where they lie. Failures are those of remote_failed for
  // "connect" and "list".
  std::map<std::string, git::Id> references(const Credential& credential) const;
  // Pushes `refspecs` over the network, over `connected` when given; answers the short names of
  // the references the remote refused, and with `texts` the remote's own text of each refusal in
  // the same order. Failures are those of remote_failed for "push".
  std::vector<std::string> push(const std::vector<std::string>& refspecs, const Credential& credential,
                                PushConnection* connected = nullptr,
                                std::vector<std::string>* texts = nullptr) const;
  // Replaces the branch `name` on the remote with `id`, only while the remote still names
  // `expected` there; nothing else is sent. "remote_main_moved" when it names anything else by
  // the time the push negotiates, "remote_forbids_replace" when the remote refuses to replace the
  // branch (a protected branch, receive.denyNonFastForwards). Other failures are those of
  // remote_failed for "push".
  void replace_branch(git_repository* repo, const std::string& name, const git_oid& id,
                      const git_oid& expected, const Credential& credential) const;
  // Deletes the references `full_names` on the remote. Failures are those of remote_failed for
  // "push".
  void delete_references(const std::vector<std::string>& full_names, const Credential& credential) const;
  // The same, answering the failure's message instead of throwing (nullopt when it went through).
  std::optional<std::string> try_delete_references(const std::vector<std::string>& full_names,
                                                   const Credential& credential) const;

 private:
  explicit Origin(git::Remote remote) : remote_(std::move(remote)) {}
  git::Remote remote_;
  std::shared_ptr<TagsPushed> pushed_ = std::make_shared<TagsPushed>();
};

// A connection to "origin" for the push of a synchronisation, opened ahead of it on a repository
// opening of its own, so that the remote's answer to it (an advertisement of every reference)
// arrives while other work goes on. The push then goes over it; what it pushes is decided as
// without it. Made on one thread, it may be handed to another, never used by two at once. Errors
// as the push's connection: "no_remote", "key_storage_failed", "remote_auth", "remote_unreachable".
class PushConnection {
 public:
  explicit PushConnection(OpenedRepository repo);
  // The same with `credential`, before it is stored (a clone's own, while the clone is fetched).
  PushConnection(OpenedRepository repo, Credential credential);
  ~PushConnection();
  PushConnection(const PushConnection&) = delete;
  PushConnection& operator=(const PushConnection&) = delete;

 private:
  friend class Origin;
  Credential credential_;
  OpenedRepository repo_;
  std::shared_ptr<TagsPushed> pushed_ = std::make_shared<TagsPushed>();
  git::Remote remote_;
};

}  // namespace pexa
