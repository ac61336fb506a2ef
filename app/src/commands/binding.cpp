/*
 * Collects the bind functions that registrars hand in during static initialization and replays
 * them on a binder, then gives handlers typed reads of the decoded arguments. A binder sees just
 * the entries registered before it is applied. The accessors read one shared JSON object and
 * convert on each call; a required key that is missing counts as a programming error, while an
 * optional one becomes nullopt.
 */
#include "commands/binding.h"

#include <mutex>
#include <stdexcept>

#include "base/json_util.h"

namespace pexa::cmd {
namespace {

std::vector<Registration>& registered() {
  // Built on the first call, because registrars in other source files run in no fixed order and
  // may come before this file's own globals.
  static std::vector<Registration> all;
  return all;
}

// The reference points into `values`, so it must not outlive the Args it came from.
const Json& present(const Json& values, std::string_view key) {
  auto it = values.find(key);
  if (it == values.end()) throw std::logic_error("argument " + std::string(key) + " was not decoded");
  return *it;
}

}  // namespace

std::string invalid_type_text(const Json& v, std::string_view expected) {
  return json::invalid_type_text(v, expected);
}

Registrar::Registrar(void (*fn)(Binder&), std::string_view file) { registered().push_back({fn, file}); }

void apply_registrations(Binder& binder) {
  for (const Registration& r : registered()) r.bind(binder);
}

const std::vector<Registration>& registrations() { return registered(); }

// Absent and null keys are never stored by the dispatcher, so an optional accessor answers
// nullopt exactly when the page left the key out or sent null.
std::string Args::text(std::string_view key) const { return present(values, key).get<std::string>(); }

std::optional<std::string> Args::opt_text(std::string_view key) const {
  auto it = values.find(key);
  if (it == values.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::filesystem::path Args::path(std::string_view key) const {
  // get_ref borrows the stored string without a copy and throws if the value is not a string.
  return std::filesystem::path(present(values, key).get_ref<const std::string&>());
}

std::optional<std::filesystem::path> Args::opt_path(std::string_view key) const {
  auto it = values.find(key);
  if (it == values.end() || it->is_null()) return std::nullopt;
  return std::filesystem::path(it->get_ref<const std::string&>());
}

std::int64_t Args::integer(std::string_view key) const { return present(values, key).get<std::int64_t>(); }

std::optional<std::int64_t> Args::opt_integer(std::string_view key) const {
  auto it = values.find(key);
  if (it == values.end() || it->is_null()) return std::nullopt;
  return it->get<std::int64_t>();
}

bool Args::boolean(std::string_view key) const { return present(values, key).get<bool>(); }

std::vector<std::string> Args::text_list(std::string_view key) const {
  return present(values, key).get<std::vector<std::string>>();
}

std::vector<std::filesystem::path> Args::path_list(std::string_view key) const {
  std::vector<std::filesystem::path> out;
  for (const Json& item : present(values, key)) out.emplace_back(item.get_ref<const std::string&>());
  return out;
}

const Json& Args::raw(std::string_view key) const {
  // Static, so the reference returned for an absent key stays valid after the call.
  static const Json kNull = nullptr;
  auto it = values.find(key);
  return it == values.end() ? kNull : *it;
}

}  // namespace pexa::cmd
