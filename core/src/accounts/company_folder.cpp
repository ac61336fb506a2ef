#include "accounts/company_folder.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/hash.h"
#include "signing/identity.h"

namespace pexa::accounts {

std::string company_folder_slug(std::string_view company_name) {
  const std::string lower = unicode_lower(company_name);
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(lower.data(), static_cast<int32_t>(lower.size())));
  icu::UnicodeString out;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    const bool keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
    if (keep) {
      out.append(c);
    } else {
      out.append(static_cast<UChar>('-'));
    }
  }
  std::string slug;
  out.toUTF8String(slug);
  const std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "company";
  slug = slug.substr(first, slug.find_last_not_of('-') - first + 1);
  if (slug.size() <= kMaxFolderNameBytes) return slug;
  // A file system takes at most 255 bytes in one name. Names that fit stay as they always were,
  // so the folders of companies joined earlier are still found; a longer one is cut at a
  // character boundary and takes a short hash of the whole name, so two long names never meet.
  const std::string suffix = "-" + hash_bytes(company_name).substr(0, 12);
  std::size_t cut = kMaxFolderNameBytes - suffix.size();
  while (cut > 0 && (static_cast<unsigned char>(slug[cut]) & 0xC0) == 0x80) --cut;
  return slug.substr(0, cut) + suffix;
}

}  // namespace pexa::accounts
