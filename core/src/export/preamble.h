// The page template: the block of Typst markup every exported file starts with. It sets the PDF's
// metadata, the text, paragraph and page style with running header, footer and optional
// watermark, and defines the `bq` and `todo` functions the body markup calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "export/markup.h"
#include "export/strings.h"
#include "store/document.h"

namespace pexa {

// Appends the template. The document date is the head's `approved_at` when it is a real calendar
// date with a year from 1 to 9999, else the UTC date of `signed_at` (the release's signing time):
// an archival PDF needs a valid date, and the engine refuses any other.
void preamble(std::string& out, const DocumentMeta& meta, std::string_view company_name,
              const ExportStrings& strings, std::int64_t signed_at);

// The watermark the template places on every page, as a drawing for the engine (its letters
// become outlines, so they stay out of the text a reader copies); nullopt without a watermark.
std::optional<ExportFile> watermark_drawing(const ExportStrings& strings);

}  // namespace pexa
