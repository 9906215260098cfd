/*
 * Turns a Qt locale into the plain-string tables that ListDateTime_Format works with, then formats
 * a date with them.
 */
#include "lists/qt/ListDateTimeQt.h"

CListDateTimeFormat ListCtrl_DateTimeFormat(const QLocale& locale) {
  CListDateTimeFormat f;
  const QString pattern = locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') +
                          locale.timeFormat(QLocale::LongFormat);
  f.pattern = ListDateTime_DropTimeZone(pattern.toStdString());
  // Qt counts months from 1 and the array from 0, so monthLong[0] is January. Days shift the same
  // way, and as Qt's day 1 is Monday, dayLong[0] is Monday.
  for (int m = 1; m <= 12; ++m) {
    f.monthLong[m - 1] = locale.monthName(m, QLocale::LongFormat).toStdString();
    f.monthShort[m - 1] = locale.monthName(m, QLocale::ShortFormat).toStdString();
  }
  for (int d = 1; d <= 7; ++d) {
    f.dayLong[d - 1] = locale.dayName(d, QLocale::LongFormat).toStdString();
    f.dayShort[d - 1] = locale.dayName(d, QLocale::ShortFormat).toStdString();
  }
  f.am = locale.amText().toUpper().toStdString();
  f.pm = locale.pmText().toUpper().toStdString();
  f.amNatural = locale.amText().toStdString();
  f.pmNatural = locale.pmText().toStdString();
  f.amLower = locale.amText().toLower().toStdString();
  f.pmLower = locale.pmText().toLower().toStdString();
  for (int i = 0; i < 10; ++i) f.digits[i] = locale.toString(i).toStdString();
  return f;
}

QString ListCtrl_FormatDateTime(const COleDateTime& value) {
  // The tables are built anew on this call, so a change made with QLocale::setDefault shows in the
  // next value formatted.
  return QString::fromStdString(ListDateTime_Format(value, ListCtrl_DateTimeFormat(QLocale())));
}
