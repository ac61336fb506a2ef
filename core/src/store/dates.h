// The back end's only two date computations, on the proleptic Gregorian calendar in UTC. Dates
// are "YYYY-MM-DD" texts (year at least four digits, a negative year as "-001"); pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pexa {

// The UTC calendar date of an instant in Unix seconds. Defined for every 64-bit value.
std::string utc_date_of_epoch(std::int64_t seconds);

// `date` moved by `months` (negative moves back), its day clamped to the target month's length.
// nullopt when the date text is not accepted or the resulting year leaves the signed 32-bit range.
std::optional<std::string> shift_months(std::string_view date, std::int64_t months);

}  // namespace pexa
