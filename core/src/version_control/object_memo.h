// What a reader learnt from one object of a repository, kept for the life of the process. An
// object's id is the hash of its bytes, so what was read from it never changes: a list that is read
// again and again (the drafts on every opening of a company) reads only what is new since. Keyed by
// the repository's shared git folder, the object and a name the reader gives (a file name in a
// tree); answered only while the repository still holds the object. Bounded, emptied whole when
// full; safe across threads.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "version_control/git.h"

namespace pexa::git {

// The shared git folder a memo entry belongs to; whether the repository holds the object.
std::string memo_folder(git_repository* repo);
bool repository_holds(git_repository* repo, const git_oid& object);

template <class Value>
class ObjectMemo {
 public:
  explicit ObjectMemo(std::size_t limit) : limit_(limit) {}

  std::optional<Value> find(git_repository* repo, const git_oid& object, const std::string& name = {}) {
    std::optional<Value> out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto at = values_.find(key(repo, object, name));
      if (at != values_.end()) out = at->second;
    }
    if (out && !repository_holds(repo, object)) return std::nullopt;
    return out;
  }

  void keep(git_repository* repo, const git_oid& object, const std::string& name, Value value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (values_.size() >= limit_) values_.clear();
    values_.insert_or_assign(key(repo, object, name), std::move(value));
  }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;

  static Key key(git_repository* repo, const git_oid& object, const std::string& name) {
    return {memo_folder(repo), oid_hex(object), name};
  }

  std::size_t limit_;
  std::mutex mutex_;
  std::map<Key, Value> values_;
};

}  // namespace pexa::git
