#include "dates.h"

#include <cstring>

#include "log.h"

namespace {

void PutTwoDigits(char* out, unsigned value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// Replaces every occurrence of `pattern`, searching again from the start after each, with
// `length` characters of `with` placed at `at` within the pattern.
void ReplaceAll(char* name, const char* pattern, size_t at, const char* with, size_t length) {
    for (char* hit = strstr(name, pattern); hit != nullptr; hit = strstr(name, pattern))
        memcpy(hit + at, with, length);
}

}  // namespace

void FormatDate(char (&out)[kDateTextSize], const mdos::LocalTime& t) {
    // By hand rather than with a format: every stream turn and UDP text needs today.
    unsigned year = static_cast<unsigned>(t.year) % 10000u;
    PutTwoDigits(out, year / 100);
    PutTwoDigits(out + 2, year % 100);
    PutTwoDigits(out + 4, static_cast<unsigned>(t.month) % 100u);
    PutTwoDigits(out + 6, static_cast<unsigned>(t.day) % 100u);
    out[8] = '\0';
}

void FormatToday(char (&out)[kDateTextSize]) {
    FormatDate(out, mdos::GetLocalTime());
}

int TodayNumber() {
    mdos::LocalTime t = mdos::GetLocalTime();
    return t.year * 10000 + t.month * 100 + t.day;
}

int FormatFileName(char* name) {
    if (name == nullptr) {
        LOGMSG(kLevelError, "pFileName is NULL");
        return -1;
    }
    mdos::LocalTime t = mdos::GetLocalTime();
    char date[kDateTextSize];
    FormatDate(date, t);
    static const char kMonthLetters[] = "123456789ABC";
    const char month[1] = {kMonthLetters[(t.month >= 1 && t.month <= 12) ? t.month - 1 : 0]};
    ReplaceAll(name, "YYYYMMDD", 0, date, 8);
    ReplaceAll(name, "YYMMDD", 0, date + 2, 6);
    ReplaceAll(name, "yymmdd", 0, date + 2, 6);
    ReplaceAll(name, "MMDD", 0, date + 4, 4);
    ReplaceAll(name, "mmdd", 0, date + 4, 4);
    ReplaceAll(name, ".MDD", 2, date + 6, 2);
    ReplaceAll(name, ".M", 1, month, 1);
    return 0;
}
