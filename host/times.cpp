/*
 * times.cpp -- FILETIME arithmetic, the DOS date and time conversions, the
 * local/UTC conversions in the host's time zone, and SetFileTime on a
 * descriptor.
 *
 * A FILETIME counts 100 ns ticks from 1601-01-01. Calendar fields are
 * converted with plain integer arithmetic on the proleptic Gregorian
 * calendar, so no time zone enters except in the two local/UTC calls.
 *
 * One deliberate difference from Windows: LocalFileTimeToFileTime here
 * applies the host's rules for the date converted (mktime), while Windows
 * applies the bias in force now. The two agree outside daylight-saving
 * transitions of the year; tests that compare times should use the same
 * mktime rule or run with TZ=UTC.
 */
#include "host_state.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

enum : long long {
    TICKS_PER_SECOND = 10000000LL,
    TICKS_PER_MILLISECOND = 10000LL,
    SECONDS_PER_DAY = 86400LL,
    EPOCH_SECONDS_FROM_1601 = 11644473600LL, /* 1601-01-01 to 1970-01-01 */
};

struct TimeFields {
    long long year;
    int month, day, hour, minute, second, millisecond;
};

/* ---------------------------------------------------------- calendar */

static long long FloorDivide(long long a, long long b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

/* Days from 1970-01-01 to the given date; month 1..12. Counts in 400-year
   eras, starting each year at March 1 so that February ends the year. */
static long long DaysFromCivil(long long year, int month, int day)
{
    year -= month <= 2;
    long long era = FloorDivide(year, 400);
    long long yearOfEra = year - era * 400;
    long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

static void CivilFromDays(long long days, TimeFields *fields)
{
    days += 719468;
    long long era = FloorDivide(days, 146097);
    long long dayOfEra = days - era * 146097;
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    long long shiftedMonth = (5 * dayOfYear + 2) / 153;
    fields->day = (int)(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    fields->month = (int)(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    fields->year = yearOfEra + era * 400 + (fields->month <= 2);
}

static bool IsLeapYear(long long year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static bool AreValidFields(const TimeFields &fields)
{
    static const int DAYS_IN_MONTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (fields.year < 1601 || fields.year > 30827 || fields.month < 1 || fields.month > 12)
        return false;
    int monthDays =
        DAYS_IN_MONTH[fields.month - 1] + (fields.month == 2 && IsLeapYear(fields.year));
    return fields.day >= 1 && fields.day <= monthDays && fields.hour >= 0 && fields.hour < 24 &&
           fields.minute >= 0 && fields.minute < 60 && fields.second >= 0 && fields.second < 60 &&
           fields.millisecond >= 0 && fields.millisecond < 1000;
}

/* ------------------------------------------------------------ ticks */

static long long TicksOf(const FILETIME *time)
{
    return (long long)(((unsigned long long)time->dwHighDateTime << 32) | time->dwLowDateTime);
}

static void StoreTicks(long long ticks, FILETIME *time_out)
{
    time_out->dwLowDateTime = (DWORD)(unsigned long long)ticks;
    time_out->dwHighDateTime = (DWORD)((unsigned long long)ticks >> 32);
}

static long long TicksFromFields(const TimeFields &fields)
{
    long long days =
        DaysFromCivil(fields.year, fields.month, fields.day) - DaysFromCivil(1601, 1, 1);
    long long seconds =
        days * SECONDS_PER_DAY + fields.hour * 3600LL + fields.minute * 60LL + fields.second;
    return seconds * TICKS_PER_SECOND + fields.millisecond * TICKS_PER_MILLISECOND;
}

static void FieldsFromTicks(long long ticks, TimeFields *fields)
{
    long long seconds = ticks / TICKS_PER_SECOND;
    long long secondOfDay = seconds % SECONDS_PER_DAY;
    CivilFromDays(seconds / SECONDS_PER_DAY + DaysFromCivil(1601, 1, 1), fields);
    fields->hour = (int)(secondOfDay / 3600);
    fields->minute = (int)(secondOfDay / 60 % 60);
    fields->second = (int)(secondOfDay % 60);
    fields->millisecond = (int)(ticks % TICKS_PER_SECOND / TICKS_PER_MILLISECOND);
}

/* --------------------------------------------------------- DOS times */

/* DOS date: bits 15-9 years since 1980, 8-5 month, 4-0 day.
   DOS time: bits 15-11 hour, 10-5 minute, 4-0 seconds / 2. */
BOOL WINAPI DosDateTimeToFileTime(WORD dosDate, WORD dosTime, LPFILETIME time_out)
{
    TimeFields fields = {1980 + (dosDate >> 9),
                         (dosDate >> 5) & 15,
                         dosDate & 31,
                         dosTime >> 11,
                         (dosTime >> 5) & 63,
                         (dosTime & 31) * 2,
                         0};
    if (!AreValidFields(fields)) {
        HostState.lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    StoreTicks(TicksFromFields(fields), time_out);
    return TRUE;
}

BOOL WINAPI FileTimeToDosDateTime(const FILETIME *time, WORD *dosDate_out, WORD *dosTime_out)
{
    TimeFields fields;
    FieldsFromTicks(TicksOf(time), &fields);
    if (fields.year < 1980 || fields.year > 2107) {
        HostState.lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    *dosDate_out = (WORD)(((fields.year - 1980) << 9) | (fields.month << 5) | fields.day);
    *dosTime_out = (WORD)((fields.hour << 11) | (fields.minute << 5) | (fields.second / 2));
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME *time, LPSYSTEMTIME fields_out)
{
    long long ticks = TicksOf(time);
    if (ticks < 0) {
        HostState.lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    TimeFields fields;
    FieldsFromTicks(ticks, &fields);
    long long days = ticks / TICKS_PER_SECOND / SECONDS_PER_DAY;
    *fields_out = SYSTEMTIME{(WORD)fields.year,       (WORD)fields.month,
                             (WORD)((days + 1) % 7), /* 1601-01-01 was a Monday */
                             (WORD)fields.day,        (WORD)fields.hour,
                             (WORD)fields.minute,     (WORD)fields.second,
                             (WORD)fields.millisecond};
    return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME *source, LPFILETIME time_out)
{
    TimeFields fields = {source->wYear,   source->wMonth,  source->wDay,         source->wHour,
                         source->wMinute, source->wSecond, source->wMilliseconds};
    if (!AreValidFields(fields)) {
        HostState.lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    StoreTicks(TicksFromFields(fields), time_out);
    return TRUE;
}

/* -------------------------------------------------------- local time */

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME *local, LPFILETIME utc_out)
{
    long long ticks = TicksOf(local);
    TimeFields fields;
    FieldsFromTicks(ticks, &fields);
    struct tm broken = {};
    broken.tm_year = (int)(fields.year - 1900);
    broken.tm_mon = fields.month - 1;
    broken.tm_mday = fields.day;
    broken.tm_hour = fields.hour;
    broken.tm_min = fields.minute;
    broken.tm_sec = fields.second;
    broken.tm_isdst = -1; /* the host's rules for that date decide */
    errno = 0;
    time_t seconds = mktime(&broken);
    if (seconds == (time_t)-1 && errno != 0) {
        HostState.lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    long long below = ticks % TICKS_PER_SECOND;
    StoreTicks(((long long)seconds + EPOCH_SECONDS_FROM_1601) * TICKS_PER_SECOND + below, utc_out);
    return TRUE;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME *utc, LPFILETIME local_out)
{
    long long ticks = TicksOf(utc);
    time_t seconds = (time_t)(ticks / TICKS_PER_SECOND - EPOCH_SECONDS_FROM_1601);
    struct tm broken;
    if (localtime_r(&seconds, &broken) == nullptr) {
        HostState.lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    StoreTicks(ticks + (long long)broken.tm_gmtoff * TICKS_PER_SECOND, local_out);
    return TRUE;
}

/* ------------------------------------------------------ SetFileTime */

static struct timespec TimespecOf(const FILETIME *time)
{
    struct timespec result;
    if (time == nullptr) {
        result.tv_sec = 0;
        result.tv_nsec = UTIME_OMIT;
        return result;
    }
    long long sinceEpoch = TicksOf(time) - EPOCH_SECONDS_FROM_1601 * TICKS_PER_SECOND;
    result.tv_sec = (time_t)FloorDivide(sinceEpoch, TICKS_PER_SECOND);
    result.tv_nsec = (long)((sinceEpoch - (long long)result.tv_sec * TICKS_PER_SECOND) * 100);
    return result;
}

/* The handle is an HFILE spelt as a HANDLE. The creation time has no host
   counterpart and is ignored. */
BOOL WINAPI SetFileTime(HANDLE file, const FILETIME *, const FILETIME *access,
                        const FILETIME *write)
{
    HOST_COUNT_CALL();
    int fd = (int)(INT_PTR)file;
    if (!HostWriteGathered(fd)) /* written later, they would move the time */
        return FALSE;
    struct timespec times[2] = {TimespecOf(access), TimespecOf(write)};
    if (fd < 3 || futimens(fd, times) != 0) {
        HostState.lastError = 6; /* ERROR_INVALID_HANDLE */
        return FALSE;
    }
    return TRUE;
}
