// The shell's own commands: the application version, the stored interface language and the
// repository opened last. They touch nothing but the settings file.
#include "commands/binding.h"
#include "shell/settings.h"

namespace pexa::cmd {
namespace {

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

PEXA_COMMANDS(bind_app_commands) {
  b.command("core_version", [](const Args&) -> Answer { return Json(PEXA_VERSION); });

  b.command("app_locale", [](const Args&) -> Answer { return text_or_null(app::read_config().locale); });

  // Stored as given: the interface already switched and ignores a failed write, so the text of
  // the failure is all the caller gets.
  b.command("set_app_locale", [](const Args& a) -> Answer {
    std::string locale = a.text("locale");
    if (auto error = app::update_config([&](app::AppConfig& c) { c.locale = locale; }))
      throw Rejection(*error);
    return Json(nullptr);
  });

  b.command("connected_repo",
            [](const Args&) -> Answer { return text_or_null(app::read_config().repo_path); });
}

}  // namespace pexa::cmd
