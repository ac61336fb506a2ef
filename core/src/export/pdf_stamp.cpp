// The creator stamp of an exported file, done by the PDF module (pdf_module.h) so that libqpdf is
// loaded only when the first file is stamped.
#include <string>

#include "base/error.h"
#include "base/module_loader.h"
#include "base/pdf_module.h"
#include "export/engine.h"

namespace pexa {

namespace {

PexaPdfStampCreator pdf_entry() {
  static ModuleEntry<PexaPdfStampCreator> module(PDF_MODULE_FILE, PDF_MODULE_ENTRY);
  const PexaPdfStampCreator entry = module.get();
  if (!entry) fail(ErrorKind::ExportFailed, "pdf metadata: PDF library unavailable: " + module.why());
  return entry;
}

}  // namespace

std::vector<std::uint8_t> stamp_creator(std::span<const std::uint8_t> pdf) {
  const std::string creator = std::string("pexa ") + PEXA_VERSION;
  const PexaPdfStampCreator entry = pdf_entry();
  std::vector<std::uint8_t> stamped;
  PexaPdfResult result{&stamped, {}};
  if (entry(pdf.data(), pdf.size(), creator.c_str(), &result) != 0) {
    result.error[sizeof result.error - 1] = '\0';
    fail(ErrorKind::ExportFailed, std::string("pdf metadata: ") + result.error);
  }
  return stamped;
}

}  // namespace pexa
