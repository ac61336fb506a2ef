// The typesetting engine: one confined Node child per process, started on first use, that turns
// Typst markup and in-memory files into a PDF/A-2b file. The child reads no file, font or network
// resource of this computer; the creator text it writes is replaced by the product's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "export/markup.h"

namespace pexa {

// Causes of an "export_failed" that a person can act on; the failure's detail starts with one of
// them and ":" (see export_failure_cause).
inline constexpr std::string_view kExportCauseMemory = "memory";        // more than the engine may use
inline constexpr std::string_view kExportCauseTime = "time";            // longer than the time limit
inline constexpr std::string_view kExportCauseNesting = "nesting";      // nested too deeply to typeset
inline constexpr std::string_view kExportCauseAsset = "asset_invalid";  // a picture too large to use

// Compiles `markup` (the main source "main.typ") with `files` under their relative paths (a
// later file with the same path replaces an earlier one; paths that are not clean relative paths
// are left out). Answers the PDF bytes with the product's creator text. A character that no font
// has is printed as U+FFFD and, when `missing` is given, listed there once. Fails with
// "export_failed"; its detail (the engine's messages joined with "; ", or why the engine could
// not answer, after the cause where one is known) is also written once to standard error. One
// request at a time per process. The engine runs under a memory limit and is ended after an
// export that left it large.
std::vector<std::uint8_t> compile_pdf(std::string_view markup, const std::vector<ExportFile>& files,
                                      std::vector<std::string>* missing = nullptr);

// The cause of an "export_failed" failure, when it has one of the causes above.
std::optional<std::string_view> export_failure_cause(const CoreError& error);

// The messages of the engine's diagnostics in its order, joined with "; ".
std::string join_diagnostics(const std::vector<std::string>& messages);

// Ends the engine if one runs: closes its input, waits up to one second, ends it by its pid,
// reaps it and removes its private folder. A later export starts a fresh one.
void stop_engine() noexcept;

// Removes the private folders ("pexa-engine-<pid>-…") in `temp` that engines of ended processes
// left (a killed program never removes its own); folders of running processes stay.
void remove_dead_engine_folders(const std::filesystem::path& temp) noexcept;

// Replaces the engine's creator text in the Info dictionary and the XMP metadata (creator tool
// and the history's software agent) with "pexa " and the version; the XMP stays unfiltered and
// the file identifier deterministic. "export_failed" for bytes that are no readable PDF.
std::vector<std::uint8_t> stamp_creator(std::span<const std::uint8_t> pdf);

#ifdef PEXA_TEST_BUILD
// How many engines this process has started.
int engine_starts_for_tests() noexcept;
// The pid of the running engine, or 0.
pid_t engine_pid_for_tests() noexcept;
// The script that later starts run instead of the engine's own (empty: the real one).
void set_engine_script_for_tests(const std::filesystem::path& script);
// How long later requests may take before the engine counts as hung (zero: the normal 120 s).
void set_engine_deadline_for_tests(std::chrono::milliseconds deadline);
// How long an engine whose input was closed may take to leave before it is killed (zero: the
// normal second).
void set_engine_grace_for_tests(std::chrono::milliseconds grace);
#endif

}  // namespace pexa
