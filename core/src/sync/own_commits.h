// A released line that left the company remote's only by this device's own changes of its
// trust-list entry (a join, an attested e-mail, a set-up made while offline) is made again on top
// of the remote's line, so such changes never keep "main" diverged.
#pragma once

#include <functional>

#include "version_control/opened_objects.h"
#include "version_control/opened_repository.h"

namespace pexa {

class OpenedRepository;

// When every commit of `local` since its merge base with `remote` has one parent, is signed by this
// device's key (signing_key()) and changes only ".pexa-signers.json", and there only this device's
// own entry the way the program's own writers do (adding it, attaching an attested e-mail, taking
// the role the believed list gave it, leaving the others as they or their believed forms stood),
// writes each again on `remote`'s list, signed with this device's key, leaves out those that change
// nothing there, and moves refs/heads/main to the last one (to `remote` when none is left).
// `check_out(from, to)` brings the work tree from the local tip's tree to the new one before main
// moves. Answers whether main moved; false changes nothing.
bool remake_own_trust_list_commits(
    const OpenedRepository& repo, const git::Id& local, const git::Id& remote,
    const std::function<void(const OpenedTree& from, const OpenedTree& to)>& check_out);

}  // namespace pexa
