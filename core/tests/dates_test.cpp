/*
 * Checks the calendar helpers against fixed tables, against the ends of the 64-bit range and
 * against a second calendar written out here. It covers turning epoch seconds into a UTC date,
 * moving a date by a number of months, and telling the mere shape of a date from a real calendar
 * day. Years run through zero into negative numbers and past 9999, so an expected text can be
 * longer than ten characters. A refused month shift is an empty optional, and the accepted and
 * refused tables together fix which spellings count as a date.
 */
#include "store/dates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

namespace pexa {
namespace {

// Negative seconds must round down to the day they fall in, not toward zero: -1 and -86400 both
// belong to 1969-12-31, while -86401 is the last second of 1969-12-30. Years are padded to four
// characters with the sign included, so year -1 prints as -001.
TEST(UtcDateOfEpoch, Table) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01"},
      {86399, "1970-01-01"},
      {86400, "1970-01-02"},
      {-1, "1969-12-31"},
      {-86400, "1969-12-31"},
      {-86401, "1969-12-30"},
      {951782400, "2000-02-29"},
      {951868800, "2000-03-01"},
      {1709164800, "2024-02-29"},
      {-62135596800, "0001-01-01"},
      {-62135683200, "0000-12-31"},
      {-62167219200, "0000-01-01"},
      {-62167305600, "-001-12-31"},
      {253402300800, "10000-01-01"},
      {-62198755200, "-001-01-01"},
  };
  for (const auto& [seconds, date] : cases) EXPECT_EQ(utc_date_of_epoch(seconds), date) << seconds;
}

TEST(UtcDateOfEpoch, ExtremesHaveAResult) {
  // Every 64-bit value has a date; the extremes must neither overflow nor crash.
  const std::string lo = utc_date_of_epoch(std::numeric_limits<std::int64_t>::min());
  const std::string hi = utc_date_of_epoch(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(lo, "-292277022657-01-27");
  EXPECT_EQ(hi, "292277026596-12-04");
}

TEST(UtcDateOfEpoch, AgreesWithADayByDayWalk) {
  // An independent calendar: count days forward and backward from 1970-01-01 for 800 years.
  auto length = [](std::int64_t y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The walk crosses both kinds of century year: 1900 divides by 100 but not by 400 and gets 28
    // days in February, while 2000 gets 29.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
  };
  auto text = [](std::int64_t y, int m, int d) {
    char buf[64];
    if (y < 0) {
      std::snprintf(buf, sizeof buf, "-%03lld-%02d-%02d", static_cast<long long>(-y), m, d);
    } else {
      std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(y), m, d);
    }
    return std::string(buf);
  };
  std::int64_t y = 1970;
  int m = 1, d = 1;
  for (std::int64_t day = 0; day < 400 * 366; ++day) {
    // Asking at noon, 43200 seconds into the day, means the time of day has to be dropped; the
    // backward walk asks at midnight, the first second of each day.
    ASSERT_EQ(utc_date_of_epoch(day * 86400 + 43200), text(y, m, d));
    if (++d > length(y, m)) d = 1, m = m == 12 ? (++y, 1) : m + 1;
  }
  y = 1970, m = 1, d = 1;
  for (std::int64_t day = 0; day > -800 * 366; --day) {
    ASSERT_EQ(utc_date_of_epoch(day * 86400), text(y, m, d));
    // The month, and with it the year, must move back before the length is looked up: stepping
    // back from March 1 needs the last day of February in that year.
    if (--d == 0) {
      m = m == 1 ? (--y, 12) : m - 1;
      d = length(y, m);
    }
  }
}

TEST(ShiftMonths, Table) {
  struct Case {
    const char* date;
    std::int64_t months;
    const char* want;
  };
  // The day is cut down to the length of the target month, even for a shift of zero, so 2023-02-31
  // becomes 2023-02-28. Months are counted across years: 2024-01 less 13 is 2024 * 12 - 13 =
  // 24275, which is year 2022 with remainder 11, December. Leading zeros and a plus sign are
  // accepted in the input; the output is padded again.
  const Case cases[] = {
      {"2024-01-31", 1, "2024-02-29"},
      {"2023-01-31", 1, "2023-02-28"},
      {"1900-01-31", 1, "1900-02-28"},
      {"2000-01-31", 1, "2000-02-29"},
      {"2024-03-31", -1, "2024-02-29"},
      {"2024-01-15", -13, "2022-12-15"},
      {"2024-05-20", 12, "2025-05-20"},
      {"2024-12-05", 1, "2025-01-05"},
      {"0000-01-10", -1, "-001-12-10"},
      {"2024-1-5", 0, "2024-01-05"},
      {"+2024-+1-05", 0, "2024-01-05"},
      {"2023-02-31", 0, "2023-02-28"},
      {"99-07-04", 0, "0099-07-04"},
      {"0001-01-01", -24, "-001-01-01"},
      {"9999-12-31", 1, "10000-01-31"},
      {"0000-03-01", -1200, "-100-03-01"},
      {"2024-02-29", -48, "2020-02-29"},
      {"0002024-000012-0031", 2, "2025-02-28"},
      {"2147483647-12-31", 0, "2147483647-12-31"},
  };
  for (const auto& c : cases) {
    const auto got = shift_months(c.date, c.months);
    ASSERT_TRUE(got.has_value()) << c.date << " " << c.months;
    EXPECT_EQ(*got, c.want) << c.date << " " << c.months;
  }
}

TEST(ShiftMonths, Refused) {
  // A minus sign is refused in the input although a result may have a negative year. The result's
  // year must fit 32 signed bits, so one month after 2147483647-12 has no answer.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"2024-13-01", 0},
      {"2024-00-01", 0},
      {"2024-01-00", 0},
      {"2024-01-32", 0},
      {"2024-01", 0},
      {"2024-01-", 0},
      {"2024--01-05", 0},
      {"-2024-01-05", 0},
      {"2024-01-05T10:00", 0},
      {"2024-01-05-07", 0},
      {" 2024-01-05", 0},
      {"2024-01-05 ", 0},
      {"", 0},
      {"2024-+-05", 0},
      {"2024-01-4294967296", 0},
      {"2147483647-12-01", 1},
      {"0000-01-01", -(2147483648LL * 12) - 1},
      {"9223372036854775807-12-31", 0},
      {"9223372036854775808-01-01", 0},
  };
  for (const auto& [date, months] : cases) {
    EXPECT_EQ(shift_months(date, months), std::nullopt) << '"' << date << "\" " << months;
  }
}

// In the first case 768614336404564651 * 12 is 9223372036854775812, five more than the largest
// 64-bit value. Adding the smallest one leaves 4, which is the fifth month of year zero.
TEST(ShiftMonths, ExtremeCountsStayExact) {
  // A year whose month count exceeds 64 bits on the way may still land in range.
  EXPECT_EQ(shift_months("768614336404564651-01-01", std::numeric_limits<std::int64_t>::min()),
            std::optional<std::string>("0000-05-01"));
  EXPECT_EQ(shift_months("0000-01-01", -(2147483648LL * 12)),
            std::optional<std::string>("-2147483648-01-01"));
  EXPECT_EQ(shift_months("2024-01-01", std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

}  // namespace
TEST(PlainDate, ShapeAndCalendarDay) {
  struct Case {
    const char* text;
    bool shape, day;
  };
  // The shape asks for ASCII digits in a 4-2-2 layout and nothing around them, so month 13 still
  // has it. Being a plain date needs the shape and also a day that exists in that month and year.
  const Case cases[] = {
      {"2024-02-29", true, true},    {"2023-02-29", true, false},      {"1900-02-29", true, false},
      {"2000-02-29", true, true},    {"2024-04-31", true, false},      {"2024-12-31", true, true},
      {"2024-13-01", true, false},   {"2024-00-10", true, false},      {"2024-01-00", true, false},
      {"0000-01-01", true, true},    {"2024-1-05", false, false},      {"+024-01-05", false, false},
      {"2024-01-05 ", false, false}, {"２０２４-01-05", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_date_shape(c.text), c.shape) << c.text;
    EXPECT_EQ(is_plain_date(c.text), c.day) << c.text;
  }
}

}  // namespace pexa
