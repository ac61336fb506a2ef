// The back end's calendar, the proleptic Gregorian one in UTC: which days exist, the date of an
// instant and a date moved by months. Dates are "YYYY-MM-DD" texts (year at least four digits, a
// negative year as "-001"); pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pexa {

bool is_leap_year(std::int64_t year) noexcept;
// The number of days of `month` (1 to 12) in `year`.
unsigned days_in_month(std::int64_t year, unsigned month) noexcept;
// Whether `month` and `day` name a day that exists in `year`.
bool is_calendar_day(std::int64_t year, std::uint64_t month, std::uint64_t day) noexcept;

// An optional "+" and a non-empty run of ASCII digits, at most `max`, as a date part holds it.
std::optional<std::uint64_t> date_number(std::string_view text, std::uint64_t max) noexcept;

// Four ASCII digits, "-", two digits, "-", two digits; not checked as a calendar day.
bool has_date_shape(std::string_view text) noexcept;
// That shape and a day that exists.
bool is_plain_date(std::string_view text) noexcept;

// The UTC calendar date of an instant in Unix seconds. Defined for every 64-bit value.
std::string utc_date_of_epoch(std::int64_t seconds);

// `date` moved by `months` (negative moves back), its day clamped to the target month's length.
// nullopt when the date text is not accepted or the resulting year leaves the signed 32-bit range.
std::optional<std::string> shift_months(std::string_view date, std::int64_t months);

}  // namespace pexa
