// SSH signatures (the SSHSIG format of OpenSSH) over SHA-512 of the signed bytes, in the three
// namespaces the system uses, as PEM armour with 70-character lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "signing/keys.h"

namespace pexa {

inline constexpr std::string_view kGitNamespace = "git";
inline constexpr std::string_view kApprovalNamespace = "pexa.approval.v1";
inline constexpr std::string_view kReleaseNamespace = "pexa.release.v1";

// The armour of a signature of `message` in `ns` with `key`, ending with a line feed after the
// closing line; byte-identical to `ssh-keygen -Y sign -n <ns>` with the same key (Ed25519 is
// deterministic). "signing_failed" on failure.
std::string sshsig_sign(const DeviceKey& key, std::string_view ns, std::string_view message);

// The public key named inside a signature armour; nullopt when the armour does not read.
std::optional<PublicKey> sshsig_public_key(std::string_view armour);

// True when `armour` is a well-formed signature in exactly namespace `ns` over `message`, made by
// the key it names, and that key has the same key data as `public_key_line`. Never throws.
bool sshsig_verify(std::string_view armour, std::string_view ns, std::string_view message,
                   std::string_view public_key_line);
// The same against an already read key.
bool sshsig_verify(std::string_view armour, std::string_view ns, std::string_view message,
                   const PublicKey& signer);

}  // namespace pexa
