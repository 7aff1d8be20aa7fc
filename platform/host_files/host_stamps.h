// Host time stamps as the DOS dates and times of a directory listing, and
// back: local time, in steps of two seconds, within the years DOS can hold.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>

#include "platform/dos/dos.h"

namespace plat {

// Which host file a stat describes, and the state the checks around a
// copy compare.
dos::HostStamp HostStampOf(const struct stat& st);

// The DOS date and time of a local calendar moment, clamped to what a
// directory entry holds: before 1980 is 1980-01-01 00:00:00, after 2107 is
// 2107-12-31 23:59:58.
void PackDosStamp(int year, int month, int day, int hour, int minute, int second, uint16_t& date, uint16_t& time);

// The DOS date and time of a host time stamp, in local time.
void DosStampOfHostTime(time_t when, uint16_t& date, uint16_t& time);

// The host time of a DOS date and time taken as local time; false for a
// date that names no day.
bool HostTimeOfDosStamp(uint16_t date, uint16_t time, time_t& when);

// DosStampOfHostTime for many stamps at a time: within one hour the local
// time is the host time moved by one amount unless a clock change falls
// inside it; that amount is found once per hour through localtime_r, so a
// large listing costs few calls into the time zone code.
class LocalStamps {
 public:
  void Stamp(time_t mtime, uint16_t& date, uint16_t& time);

 private:
  int64_t hour_ = INT64_MIN;
  bool steady_ = false;
  int64_t shift_ = 0;
};

}  // namespace plat
