// Two colleagues and their company remote for the synchronisation and push tests: a bare repository
// as "origin", the colleague's clone driven by the git command line, and this computer's clone
// connected with a stored credential and a device key that the trust list names as admin.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/credential_store.h"
#include "base/error.h"
#include "base/hash.h"
#include "signing/device_key.h"
#include "signing/records.h"
#include "signing/registry.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/http_git_server.h"
#include "sync/sync.h"
#include "version_control/libgit2.h"
#include "version_control/remote.h"

namespace pexa::test {

// The repository at `path` as the synchronisation's commands open it.
inline OpenedRepository opened(const std::filesystem::path& path) {
  return OpenedRepository(path, ErrorKind::GitFailed);
}

class CompanyRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    store = make_memory_credential_store();
    set_credential_store(store);
    reset_credential_cache_for_tests();
    reset_device_key_cache_for_tests();
    remote = dir / "remote.git";
    run("git init -q --bare -b main " + sh_quote(remote.string()));
    Signer me_admin;
    me_admin.name = "Me Admin";
    me_admin.role = Role::Admin;
    me_admin.public_key = device_public_key();
    colleague =
        make_repo_with_files(dir / "colleague", {{".pexa-signers.json", signers_pretty({me_admin})},
                                                 {"POL-001.md", "---\ndoc_id: POL-001\n---\nBody\n"}});
    git(colleague, "remote add origin " + sh_quote(remote.string()));
    git(colleague, "push -q origin main");
    git(dir.path(), "clone -q " + sh_quote(remote.string()) + " me");
    me = dir / "me";
    connect(me, remote.string(), "ann", "tok");
    allowed = dir / "allowed_signers";
    write_file(allowed, std::string(PEXA_NOREPLY_EMAIL) + " " + device_public_key() + "\n");
  }
  void TearDown() override {
    reset_credential_cache_for_tests();
    reset_device_key_cache_for_tests();
    set_credential_store(make_memory_credential_store());
  }

  // Moves the company remote below a folder that a smart-HTTP server then serves to "ann" with
  // `token`, and points the colleague's clone at its new place; answers the server.
  std::unique_ptr<HttpGitServer> serve_remote_over_http(const std::string& token) {
    std::filesystem::create_directories(dir / "srv");
    std::filesystem::rename(remote, dir / "srv" / "company.git");
    remote = dir / "srv" / "company.git";
    git(colleague, "remote set-url origin " + sh_quote(remote.string()));
    return std::make_unique<HttpGitServer>(dir / "srv", "ann", token);
  }

  std::string rev(const std::filesystem::path& repo, const std::string& name) {
    return git(repo, "rev-parse " + sh_quote(name));
  }
  bool has_ref(const std::filesystem::path& repo, const std::string& name) {
    return git_status(repo, "rev-parse --verify -q " + sh_quote(name)).status == 0;
  }

  // A release of `doc_id` tagged on the tip of `repo`'s main, recording `draft_head`, signed by
  // `key` (this device's key unless given).
  void release(const std::filesystem::path& repo, const std::string& doc_id, const std::string& version,
               const std::string& draft_head, const DeviceKey* key = nullptr) {
    DeviceKey mine;
    if (!key) {
      mine = device_key();
      key = &mine;
    }
    const std::string text = release_payload(doc_id, version, std::string(64, 'a'), "Me Admin", Role::Admin,
                                             std::time(nullptr), draft_head, {}, *key);
    write_file(dir / "tag-message", text);
    git(repo, "tag -a --cleanup=verbatim -F " + sh_quote((dir / "tag-message").string()) + " " +
                  sh_quote("release/" + doc_id + "/" + version) + " main");
  }

  // A release of POL-001 1.0 as this device signs it, over the work tree's file (main checked
  // out), tagged on main: it verifies. Answers the tag message.
  std::string verifiable_release(const std::filesystem::path& repo) {
    const std::string text =
        release_payload("POL-001", "1.0", hash_bytes(read_file(repo / "POL-001.md")), "Me Admin", Role::Admin,
                        std::time(nullptr), std::nullopt, {}, device_key());
    write_file(dir / "tag-message", text);
    git(repo, "tag -a --cleanup=verbatim -F " + sh_quote((dir / "tag-message").string()) +
                  " release/POL-001/1.0 main");
    return text;
  }

  // Runs git as a colleague would to judge our commits: SSH signatures against the allowed list.
  RunResult verify_commit(const std::filesystem::path& repo, const std::string& revision) {
    return run_status("cd " + sh_quote(repo.string()) +
                      " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c gpg.format=ssh -c "
                      "gpg.ssh.allowedSignersFile=" +
                      sh_quote(allowed.string()) + " verify-commit " + sh_quote(revision) + " 2>&1");
  }

  TempDir dir;
  std::shared_ptr<CredentialStore> store;
  std::filesystem::path remote, colleague, me, allowed;
};

}  // namespace pexa::test
