/*
 * Converts the texts of an update: an endpoint list into items, bare Base64 into PEM, a printed
 * certificate time into ticks. The functions are independent and share no state. Only the date
 * parser reports failure, with false and a message, and it then leaves `ticks` unchanged.
 */
#include "server/core/CdutText.h"

#include <cstring>
#include <ctime>

namespace Server {

std::vector<std::string> splitEndpoints(const std::string& list) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) items.push_back(list.substr(start, end - start));
        // For "a;;b", start goes 0, 2, 3, 5: the empty item at 2 is skipped, and 5 is past the
        // size of 4, which ends the loop.
        start = end + 1;
    }
    return items;
}

std::string toPemCertificate(const std::string& text) {
    if (text.find("-----BEGIN CERTIFICATE-----") != std::string::npos) return text;
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    // 100 characters give lines of 64 and 36; an empty text gives just the two markers.
    for (size_t at = 0; at < text.size(); at += 64) pem += text.substr(at, 64) + "\n";
    return pem + "-----END CERTIFICATE-----";
}

bool parseCertificateDate(const std::string& text, int64_t& ticks, std::string& error) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = {};
    int day = 0, hour = 0, minute = 0, second = 0, year = 0, used = 0;
    char zone[4] = {};
    // %n does not count towards the 7 conversions; comparing `used` with the size rejects trailing
    // text. A blank in the format matches several, so the padded day in "Jan  2" is read.
    if (std::sscanf(text.c_str(), "%3s %d %d:%d:%d %d %3s%n", month, &day, &hour, &minute, &second, &year, zone,
                    &used) != 7 ||
        static_cast<size_t>(used) != text.size() || std::strcmp(zone, "GMT") != 0) {
        error = "unexpected date format: [" + text + "]";
        return false;
    }
    int mon = -1;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(month, months[i]) == 0) mon = i;
    // Second 60 admits a leap second, which timegm carries over: 23:59:60 becomes midnight of the
    // next day.
    if (mon < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1601 || year > 9999 ||
        hour < 0 || minute < 0 || second < 0) {
        error = "date out of range: [" + text + "]";
        return false;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const int64_t seconds = static_cast<int64_t>(timegm(&tm));
    // Dates before 1970 come out negative. Year 9999 gives about 2.5e18, which still fits in 64
    // bits.
    ticks = seconds * 10'000'000;
    return true;
}

}  // namespace Server
