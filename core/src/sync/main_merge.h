// A released line that moved apart from the company remote's is merged in with a signed commit when
// the two sides changed different files and this side changed no governance file; when they changed
// the same file, the documents that collide are named and an administrator keeps the remote's line,
// taking this computer's text of each of them back as a draft.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "version_control/opened_repository.h"
#include "version_control/write_transaction.h"

namespace pexa::remote_detail {

struct MainMerge {
  bool merged = false;
  bool comments_only = false;           // this side changed nothing but comments
  std::vector<std::string> collisions;  // document ids (other files by path) changed on both sides
};

// Merges refs/remotes/origin/main into refs/heads/main (parents: local, remote) when the local side
// since their merge base changes no governance file and no file the remote side changed to another
// content, signed by this device when the trust list names its key. A side that changed only
// comments merges as the comment merge always did. The caller has decided that the remote's line
// may be taken. `head` is HEAD's branch; the work tree follows when main is checked out.
MainMerge merge_company_main(const OpenedRepository& repo, const std::optional<std::string>& head,
                             git::WriteTransaction& transaction);

}  // namespace pexa::remote_detail
