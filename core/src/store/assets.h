// Content-addressed assets: files under "assets/" at the root of the work tree, each named by the
// SHA-256 of its bytes, referenced from bodies as "assets/<name>" with an optional "#hint".
// This file holds the read side: the path rule, the references of a body, reading, resolving and
// checking assets. Every read resolves links and stays inside the work tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct cmark_node;

namespace pexa {

class OpenedRepository;
class RepositoryOnFirstUse;

// The path part of a reference: everything before its first "#".
std::string_view asset_path_part(std::string_view reference);

// Exactly two components, both plain names, the first "assets". Repeated "/", a trailing "/" and
// "." components after the first are ignored; a leading "/" or "./", any "..", a third component,
// another case of "assets" and a NUL byte are not clean.
bool is_clean_asset_path(std::string_view path_part);

// The clean path parts that the links and images of a Markdown body point to (reference links
// resolved), in order of first appearance, without repeats. Raw HTML and code are not looked into.
std::vector<std::string> referenced_assets(std::string_view body);
// The same for a body already parsed by parse_body (the tree is only read).
std::vector<std::string> referenced_assets(cmark_node* tree);

// The whole content of the referenced asset below the work-tree root.
// "invalid_path": the path part is not clean, or the file resolves to a place outside the work
// tree (a link under assets/ that leads out). "read_failed": missing, not a regular file, unreadable.
std::vector<std::uint8_t> read_asset(const OpenedRepository& repo, std::string_view reference);

// The location (work-tree root joined with the path part) of an existing asset; a link to a regular
// file inside the work tree counts. "invalid_path" (not clean, or resolves outside the work tree),
// "not_in_git_repo" (no repository, or a bare one), "read_failed" (not an existing regular file).
// The repository is opened only once the reference is clean, so an unclean one is always
// "invalid_path".
std::filesystem::path resolve_asset_path(const RepositoryOnFirstUse& at, std::string_view reference);

// Whether every content-addressed asset the body references (and `extra`, when given, which must
// itself be a clean path) is present with the content its name states. Names that are not 64 hex
// digits and an extension are not checked. Fails only for a bare repository ("not_in_git_repo").
bool verify_referenced_assets(const OpenedRepository& repo, std::string_view body,
                              const std::optional<std::string>& extra);
// The same for the references `referenced` (as referenced_assets lists them).
bool verify_referenced_assets(const OpenedRepository& repo, std::vector<std::string> referenced,
                              const std::optional<std::string>& extra);

}  // namespace pexa
