// The company settings commands, and starting a quality system in a folder. The three changes run
// after the table's admin check; the settings argument is read by the company reader before any check, so a
// value that breaks the reading rules never reaches the caller check or the core.
#include <stdexcept>
#include <string>

#include "authoring/governance.h"
#include "authoring/start.h"
#include "base/error.h"
#include "commands/binding.h"
#include "commands/pool.h"
#include "company/company.h"
#include "shell/settings.h"
#include "signing/believed.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_company_commands) {
  // The core reader's what() is only the code; the argument text wants its diagnostic.
  b.record("CompanySettings", [](const Json& v) -> std::any {
    try {
      return company_from_json(v);
    } catch (const CoreError& e) {
      throw std::runtime_error(e.detail().empty() ? std::string(e.code()) : e.detail());
    }
  });

  b.command("read_company", [](const Args& a) -> Answer {
    return company_to_json(read_company_released(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed)));
  });

  // A folder that holds no quality system yet becomes one; this device's key is its first admin.
  b.command("start_quality_system", writes("path", [](const Args& a) -> Answer {
              std::optional<SignerView> me = start_quality_system(a.path("path"), a.text("name"));
              if (!me) return Json(nullptr);
              (void)app::update_config([&](app::AppConfig& c) { c.device_public_key = me->public_key; });
              return Json(*me);
            }));

  b.command("save_company", writes("repoPath", [](const Args& a) -> Answer {
              governance::save_company_from_screen(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed),
                                                   *a.record<CompanySettings>("settings"));
              return Json(nullptr);
            }));

  b.command("set_exclusion", writes("repoPath", [](const Args& a) -> Answer {
              governance::set_exclusion(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed),
                                        a.text("clause"), a.text("justification"), a.text("decidedOn"));
              return Json(nullptr);
            }));

  b.command("clear_exclusion", writes("repoPath", [](const Args& a) -> Answer {
              governance::clear_exclusion(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed),
                                          a.text("clause"));
              return Json(nullptr);
            }));
}

}  // namespace pexa::cmd
