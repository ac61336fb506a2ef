// Generated company repositories for benchmarks: N controlled documents with realistic heads and
// 1–3 KB Markdown bodies at the root of the work tree, the trust list and company settings, all in
// one commit on "main". Generated once per shape and kept under the system's temporary folder.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "signing/verify.h"

namespace pexa::bench {

enum class Storage { Loose, Packed };

// The repository for `documents` documents, generated on first use (deterministic content).
// Packed storage repacks the objects as a clone would deliver them; it needs the git program.
std::filesystem::path company_repo(int documents, Storage storage);

// The documents of that repository in order: file name and text (head and body).
std::vector<std::pair<std::string, std::string>> company_documents(int documents);

// Writes the same repository (loose objects) into the empty or missing folder `root`.
void write_company_repo(const std::filesystem::path& root, int documents);

// The verification of the document at `doc` as the verification command makes it: the file read,
// then its repository opened.
VerificationResult verify_file(const std::filesystem::path& doc);

}  // namespace pexa::bench
