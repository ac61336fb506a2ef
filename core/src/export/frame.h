// The fixed frame around an exported body: the title block with the document's facts, the table of
// released versions and the verification annex that tells a reader how to check the signed
// release without this program. Every visible word comes from the head, the company settings,
// the release or the labels; each piece only appends markup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/history.h"
#include "company/company.h"
#include "export/strings.h"
#include "signing/records.h"
#include "store/document.h"

namespace pexa {

// Title, identification line, the grid of facts (when there is one) and the rule below.
void title_block(std::string& out, const DocumentMeta& meta, const CompanySettings& company,
                 const ExportStrings& strings);

// The revision table of the released versions (newest first); nothing for an empty list.
void revision_history(std::string& out, const ExportStrings& strings,
                      const std::vector<VersionEntry>& versions);

// A signer of the trust list as the annex's allowed_signers file names it.
struct AnnexSigner {
  std::string name;
  std::string key;          // the public-key line ("ssh-ed25519 AAAA…")
  std::string fingerprint;  // "SHA256:…"
  // The role the believed list gave it at the release ("approver", ...), printed beside the name
  // so that a good signature by a key that may not release is seen not to count; empty: none.
  std::string role = {};
};

// The principal under which ssh-keygen finds a signer: always the key's fingerprint, never the
// name, so no name ("Eve,Ada", "*", one person's name on two keys) can act as a pattern or as
// another principal. The name is printed beside it.
std::string annex_principal(std::string_view name, std::string_view fingerprint);

// The annex on its own page: release facts and the commands that verify the release, each step
// writing exactly the files the next one reads (the record without its line feed, its signature,
// an allowed_signers file of `signers`), then the signed history of the trust list and company
// settings up to the release, from `root_commit` (where this clone's trust begins) when given.
// The document is hashed as the release tag holds it (`file_path` in the tagged tree), so the PDF
// of an older release verifies after a newer one. Every git command reads the objects themselves
// (--no-replace-objects). Values in the commands are quoted for a POSIX shell, so pasted commands
// run as shown.
void annex(std::string& out, const ExportStrings& strings, const ReleaseFacts& facts,
           const std::vector<std::string>& approver_names, std::string_view release_tag,
           std::string_view file_path, const std::vector<AnnexSigner>& signers,
           std::string_view root_commit = {});

// "2024-05-17 09:04 UTC" for a Unix-seconds value (seconds dropped, earlier times counted down).
std::string annex_date_time(std::int64_t seconds);

// `value` as one word of a POSIX shell: single-quoted, a "'" written as '\''.
std::string shell_quoted(std::string_view value);

// The widest line of a command printed in the annex, in columns of its monospaced face: the block
// holds a few more, so a copied command never wraps.
inline constexpr std::size_t kCommandColumns = 80;

// Shell lines that set `variable` to `value`, each at most kCommandColumns wide: single-quoted
// pieces the shell joins (`k='AAAA'` then `k="$k"'BBBB'`), split only between characters.
std::string shell_assignment(std::string_view variable, std::string_view value);

}  // namespace pexa
