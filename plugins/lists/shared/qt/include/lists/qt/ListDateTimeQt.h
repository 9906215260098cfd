#pragma once

#include <QLocale>
#include <QString>

#include "foundation/DateTime.h"
#include "lists/ListDateTime.h"

// The locale's default date and time form as an explicit pattern: its short date and its long
// time (seconds included), without the time zone, with the locale's names and digits.
CListDateTimeFormat ListCtrl_DateTimeFormat(const QLocale& locale);

// The text of a date-time cell in the default locale.
QString ListCtrl_FormatDateTime(const COleDateTime& value);
