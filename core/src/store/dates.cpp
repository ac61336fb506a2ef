/*
 * Does calendar arithmetic on plain integers and on date texts, without the system's time
 * functions. Instants are turned into days, then into year, month and day by division; month
 * shifts go through one running month count and clamp the day. Both end in the same text builder,
 * and the parsers share one bounded digit reader.
 */
#include "store/dates.h"

#include <limits>

namespace pexa {
namespace {

// C++ division rounds towards zero, which would put second -1 on day 0 (1970-01-01); rounding down
// gives day -1, the day before.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void push_two(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

std::string date_text(std::int64_t year, unsigned month, unsigned day) {
  std::string out;
  // The magnitude as unsigned, so the most negative year needs no special case.
  const std::uint64_t magnitude =
      year < 0 ? ~static_cast<std::uint64_t>(year) + 1 : static_cast<std::uint64_t>(year);
  std::string digits = std::to_string(magnitude);
  // The sign takes one of the four places: -1 becomes "-001", 5 becomes "0005", and 12345 stays as
  // it is.
  if (year < 0) {
    out += '-';
    if (digits.size() < 3) out.append(3 - digits.size(), '0');
  } else if (digits.size() < 4) {
    out.append(4 - digits.size(), '0');
  }
  out += digits;
  out += '-';
  push_two(out, month);
  out += '-';
  push_two(out, day);
  return out;
}

}  // namespace

bool is_leap_year(std::int64_t year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(std::int64_t year, unsigned month) noexcept {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table is indexed without a check, so month must be 1 to 12; is_calendar_day tests that
  // range before it calls.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool is_calendar_day(std::int64_t year, std::uint64_t month, std::uint64_t day) noexcept {
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, static_cast<unsigned>(month));
}

std::optional<std::uint64_t> date_number(std::string_view s, std::uint64_t max) noexcept {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so v cannot overflow or pass max: with max 99, v = 9 and d = 9
    // pass since (99 - 9) / 10 is 9. max must be at least 9, or max - d would wrap.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool has_date_shape(std::string_view text) noexcept {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

bool is_plain_date(std::string_view text) noexcept {
  if (!has_date_shape(text)) return false;
  const auto year = date_number(text.substr(0, 4), 9999);
  const auto month = date_number(text.substr(5, 2), 99);
  const auto day = date_number(text.substr(8, 2), 99);
  return year && month && day && is_calendar_day(static_cast<std::int64_t>(*year), *month, *day);
}

std::string utc_date_of_epoch(std::int64_t seconds) {
  // Days are counted from 1 March of year 0, which puts the leap day last in each counted year.
  // Second 0 gives day 719468, then era 4 and doe 135080.
  const std::int64_t days = floor_div(seconds, 86400) + 719468;
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t doe = days - era * 146097;
  // Takes the leap days out before dividing by 365: for doe 135080, (135080 - 92 + 3 - 0) / 365 =
  // 369, and doy becomes 306.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0: doy 306 gives mp 10, hence day 1 and month 1. January and
  // February belong to the next calendar year, so 1600 + 369 + 1 = 1970.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = era * 400 + yoe + (month <= 2 ? 1 : 0);
  return date_text(year, month, day);
}

std::optional<std::string> shift_months(std::string_view date, std::int64_t months) {
  const std::size_t first = date.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = date.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Looser than is_plain_date: "2024-1-5" is accepted, but a leading "-" leaves an empty year part
  // and is refused.
  const auto year = date_number(date.substr(0, first), kInt64Max);
  const auto month = date_number(date.substr(first + 1, second - first - 1), kInt64Max);
  const auto day = date_number(date.substr(second + 1), std::numeric_limits<std::uint32_t>::max());
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  // Exact arithmetic: a year near the 64-bit limit must not overflow on its way to being refused.
  const __int128 total = static_cast<__int128>(*year) * 12 + static_cast<__int128>(*month - 1) + months;
  __int128 new_year = total / 12;
  // Rounds down for negative totals: 0000-01 moved by -1 gives total -1, so year -1 and month
  // index 11, December.
  if (total % 12 < 0) --new_year;
  const auto month_index = static_cast<unsigned>(total - new_year * 12);
  if (new_year < std::numeric_limits<std::int32_t>::min() ||
      new_year > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  const auto y = static_cast<std::int64_t>(new_year);
  const unsigned new_month = month_index + 1;
  const unsigned length = days_in_month(y, new_month);
  // 2024-01-31 moved by one month becomes 2024-02-29. A day such as 31 February in the input is
  // clamped here too, even for a move by 0.
  const unsigned new_day = *day < length ? static_cast<unsigned>(*day) : length;
  return date_text(y, new_month, new_day);
}

}  // namespace pexa
