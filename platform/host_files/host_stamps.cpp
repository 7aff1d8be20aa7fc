/*
 * Converts host times to DOS date and time words and back, in the local time zone. Single
 * conversions go through localtime_r and mktime, while LocalStamps remembers the shift of the last
 * hour it was asked about and does the calendar arithmetic itself. Both ways to a DOS stamp end in
 * PackDosStamp, so the same year limits hold for them.
 */
#include "platform/host_files/host_stamps.h"

#include "platform/dos/dos.h"

namespace plat {

dos::HostStamp HostStampOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_size),
          int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
          int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec,
          S_ISDIR(st.st_mode)};
}

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count to the year before, which puts the leap day at the end of the
  // counted year.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 gives era 4 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Rounds down for negative values too: second -1 lies in hour -1, where plain division would give
// 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// How far the local calendar time of t is from t itself.
bool Shift(time_t t, int64_t& shift) {
  tm lt{};
  // A leap second has no place in the arithmetic below, so it counts as a failure and the caller
  // takes the slow way.
  if (localtime_r(&t, &lt) == nullptr || lt.tm_sec > 59) return false;
  int64_t local = DaysFromCivil(int64_t{lt.tm_year} + 1900, lt.tm_mon + 1, lt.tm_mday) * 86400 + lt.tm_hour * 3600 +
                  lt.tm_min * 60 + lt.tm_sec;
  shift = local - t;
  return true;
}

}  // namespace

void PackDosStamp(int year, int month, int day, int hour, int minute, int second, uint16_t& date, uint16_t& time) {
  if (year < 1980) {  // DOS dates start in 1980
    date = dos::PackDosDate(1980, 1, 1);
    time = 0;
  } else if (year > 2107) {  // and the year field ends in 2107
    date = dos::PackDosDate(2107, 12, 31);
    time = dos::PackDosTime(23, 59, 58);
  } else {
    date = dos::PackDosDate(year, month, day);
    time = dos::PackDosTime(hour, minute, second);
  }
}

void DosStampOfHostTime(time_t when, uint16_t& date, uint16_t& time) {
  tm t{};
  localtime_r(&when, &t);
  PackDosStamp(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, date, time);
}

bool HostTimeOfDosStamp(uint16_t date, uint16_t time, time_t& when) {
  tm t{};
  t.tm_year = ((date >> 9) & 0x7F) + 80;
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 0x3F;
  t.tm_sec = (time & 0x1F) * 2;
  // Leaves it to mktime to find whether summer time holds at that date.
  t.tm_isdst = -1;
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday == 0) return false;
  when = mktime(&t);
  return when != static_cast<time_t>(-1);
}

void LocalStamps::Stamp(time_t mtime, uint16_t& date, uint16_t& time) {
  int64_t hour = FloorDiv(mtime, 3600);
  if (hour != hour_) {
    hour_ = hour;
    int64_t first = 0, last = 0;
    // Equal shifts at the first and last second of the hour let one shift serve all of it;
    // otherwise every stamp in this hour goes through localtime_r.
    steady_ = Shift(static_cast<time_t>(hour * 3600), first) && Shift(static_cast<time_t>(hour * 3600 + 3599), last) &&
              first == last;
    shift_ = first;
  }
  if (!steady_) {
    DosStampOfHostTime(mtime, date, time);
    return;
  }
  int64_t local = int64_t{mtime} + shift_;
  int64_t days = FloorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  int y = 0, m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  PackDosStamp(y, m, d, static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60),
               date, time);
}

}  // namespace plat
