// TXT records of a DNS name, read through a fresh resolver per call (no answer is kept).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexa::accounts {

// One text per TXT record of `name` (its character-strings joined, invalid UTF-8 replaced by
// U+FFFD), in answer order. The name is asked as it stands, never under a search domain of this
// computer. nullopt for every failure: a name that does not parse, no such name, no TXT record,
// a resolver that cannot be set up or does not answer. Blocks the calling thread.
std::optional<std::vector<std::string>> lookup_txt(std::string_view name);

}  // namespace pexa::accounts
