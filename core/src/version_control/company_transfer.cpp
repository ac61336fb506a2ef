/*
 * Forwards the fetch, the packing of references and the folder push to the functions that do them,
 * and turns the fetch's result into the plain structs its callers hold.
 */
#include "version_control/company_transfer.h"

#include "version_control/fetch.h"
#include "version_control/libgit2.h"
#include "version_control/local_transfer.h"

namespace pexa::remote_detail {

CompanyFetch fetch_from_company(git::RepositoryRef repo, const Credential& credential) {
  FetchResult fetched = fetch_company(repo, credential);
  CompanyFetch out;
  out.kept.reserve(fetched.kept.size());
  // The braces fill KeptTag by position, so name, local and remote must keep the order of its
  // fields; the name is moved because `fetched` is dropped afterwards.
  for (KeptReference& k : fetched.kept) out.kept.push_back({std::move(k.name), k.local, k.remote});
  out.advertised = std::move(fetched.advertised);
  out.refused.reserve(fetched.refused.size());
  for (IncomingRefusal& r : fetched.refused)
    out.refused.push_back({std::move(r.ref), r.tip, r.commit, r.object, std::move(r.check), r.size,
                           std::move(r.entry), std::move(r.author)});
  return out;
}

void pack_loose_references(git::RepositoryRef repo) { pack_loose_refs(repo); }

std::vector<std::string> push_to_folder(git::RepositoryRef repo, const std::filesystem::path& folder,
                                        const std::vector<std::string>& refspecs) {
  return local_push(repo, folder, refspecs);
}

}  // namespace pexa::remote_detail
