// The shell's own commands: the application version, the stored interface language and the
// repository opened last. They touch nothing but the settings file.
#include <cstdio>
#include <string>
#include <string_view>

#include "commands/binding.h"
#include "shell/settings.h"

namespace pexa::cmd {
namespace {

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// The shape of a language tag ("de", "en-GB", "zh-Hant-TW"): ASCII letters, digits and "-", at
// most 35 characters. The interface only ever sends one; anything else has no business in the
// settings file (an over-long text once made the whole file unreadable).
bool is_language_tag(std::string_view text) {
  if (text.size() > 35) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

PEXA_COMMANDS(bind_app_commands) {
  b.command("core_version", [](const Args&) -> Answer { return Json(PEXA_VERSION); });

  b.command("app_locale", [](const Args&) -> Answer { return text_or_null(app::read_config().locale); });

  // Stored as given once it has the shape of a language tag (no check against the interface's
  // languages): the interface already switched and ignores a failed write, so the text of the
  // failure is all the caller gets.
  b.command("set_app_locale", [](const Args& a) -> Answer {
    std::string locale = a.text("locale");
    if (!is_language_tag(locale)) throw Rejection(RejectionCode::InvalidArguments, "not a language tag");
    // The system's own text stays in the log: the interface shows a text of its own catalogue.
    if (auto error = app::update_config([&](app::AppConfig& c) { c.locale = locale; })) {
      std::fputs(("[pexa] settings: the interface language was not saved: " + *error + "\n").c_str(), stderr);
      throw Rejection(RejectionCode::SettingsWriteFailed);
    }
    return Json(nullptr);
  });

  b.command("connected_repo",
            [](const Args&) -> Answer { return text_or_null(app::read_config().repo_path); });
}

}  // namespace pexa::cmd
