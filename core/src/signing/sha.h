// Raw SHA-256 and SHA-512 digests (the hex digest text of the system is hash_bytes in hash.h).
#pragma once

#include <string>
#include <string_view>

namespace pexa::signing {

std::string sha256(std::string_view bytes);
std::string sha512(std::string_view bytes);

}  // namespace pexa::signing
