// UTC through <chrono>: the civil date of a moment, without the C library's time zone code.
#include <cstdio>

#include "host_kit.h"

namespace qvx::host {

UtcFields UtcOf(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    const auto ms = time_point_cast<milliseconds>(moment);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{ms - day};
    UtcFields utc;
    utc.year = static_cast<int>(date.year());
    utc.month = static_cast<unsigned>(date.month());
    utc.day = static_cast<unsigned>(date.day());
    utc.hour = static_cast<unsigned>(time.hours().count());
    utc.minute = static_cast<unsigned>(time.minutes().count());
    utc.second = static_cast<unsigned>(time.seconds().count());
    utc.millisecond = static_cast<unsigned>(time.subseconds().count());
    return utc;
}

UtcFields UtcOfUnixNs(uint64_t unixNs) {
    const std::chrono::sys_time<std::chrono::milliseconds> moment{
        std::chrono::milliseconds(static_cast<int64_t>(unixNs / 1000000u))};
    return UtcOf(moment);
}

std::string UtcText(const UtcFields& utc) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u UTC", utc.year, utc.month,
                  utc.day, utc.hour, utc.minute, utc.second);
    return text;
}

std::string UtcCompact(const UtcFields& utc) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02u-%02u%02u%02u", utc.year, utc.month, utc.day,
                  utc.hour, utc.minute, utc.second);
    return text;
}

std::string UtcNowText() { return UtcText(UtcOf(std::chrono::system_clock::now())); }

}  // namespace qvx::host
