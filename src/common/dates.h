// Dates: every date of the plug-in is the local date of the OS layer's clock (which tests
// replace). Thread: any.
#ifndef MDLINK_SRC_COMMON_DATES_H
#define MDLINK_SRC_COMMON_DATES_H

#include "../os/os.h"

enum { kDateTextSize = 9 };  // "YYYYMMDD" and a NUL

// Writes the date of `t` as "YYYYMMDD" and a NUL (year, month and day taken modulo 10000,
// 100 and 100, so the text always has eight digits).
void FormatDate(char (&out)[kDateTextSize], const mdos::LocalTime& t);

// Today's local date as FormatDate writes it.
void FormatToday(char (&out)[kDateTextSize]);

// Today's local date as the number YYYYMMDD.
int TodayNumber();

// Resolves the date patterns of a writable name in place with today's local date, each
// pattern replaced wherever it stands, searching again from the start after each hit, in
// this order: "YYYYMMDD", "YYMMDD", "yymmdd", "MMDD", "mmdd", ".MDD" (the day after ".M"),
// ".M" (the month as one of 1-9, A-C). 0, or -1 (logged) for NULL.
int FormatFileName(char* name);

#endif  // MDLINK_SRC_COMMON_DATES_H
