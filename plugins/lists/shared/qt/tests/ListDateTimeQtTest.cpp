/*
 * Compares the list's date formatting with Qt's own. ListCtrl_DateTimeFormat supplies the pattern
 * and names of a locale, ListDateTime_Format writes a date with them, and QLocale::toString
 * renders the same pattern as the reference. The first test runs this over the locales Qt offers;
 * the others pin exact text for Finnish and US English.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include "lists/qt/ListDateTimeQt.h"

namespace {

// Uses the pattern from f, so a mismatch points to how the pattern is carried out, not to which
// pattern was chosen.
QString Expected(const QLocale& locale, const CListDateTimeFormat& f, int y, int mo, int d, int h, int mi, int s) {
  return locale.toString(QDateTime(QDate(y, mo, d), QTime(h, mi, s)), QString::fromStdString(f.pattern));
}

// Every locale Qt knows: midnight shows its time, and any time reads as the locale writes it
// with its short date and long time.
TEST(ListCtrlFormatDateTime, MidnightShowsItsTimeInEveryLocale) {
  const QList<QLocale> locales = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyCountry);
  // Guards against an empty or tiny locale list, with which the loop would prove little.
  ASSERT_GT(locales.size(), 100);
  int checked = 0;
  bool dotSeparator = false;
  for (const QLocale& locale : locales) {
    const CListDateTimeFormat f = ListCtrl_DateTimeFormat(locale);
    // Built from the locale directly and not from f, so the time part of the pattern is checked on
    // its own as well.
    const QString timePattern = QString::fromStdString(ListDateTime_DropTimeZone(locale.timeFormat(QLocale::LongFormat).toStdString()));
    if (timePattern.contains(QLatin1String("mm.ss"))) dotSeparator = true;
    const QString midnightTime = locale.toString(QTime(0, 0, 0), timePattern);
    const QString midnight = QString::fromStdString(ListDateTime_Format(COleDateTime(2026, 12, 19, 0, 0, 0), f));
    EXPECT_TRUE(midnight.contains(midnightTime))
        << locale.name().toStdString() << ": " << midnight.toStdString() << " / " << midnightTime.toStdString();
    EXPECT_EQ(midnight.toStdString(), Expected(locale, f, 2026, 12, 19, 0, 0, 0).toStdString())
        << locale.name().toStdString();
    // A one-digit month, day, minute and second show whether zeros are padded as the pattern asks,
    // and 14 hours tests the 12-hour clock.
    EXPECT_EQ(ListDateTime_Format(COleDateTime(2026, 3, 7, 14, 5, 9), f),
              Expected(locale, f, 2026, 3, 7, 14, 5, 9).toStdString())
        << locale.name().toStdString();
    ++checked;
  }
  EXPECT_TRUE(dotSeparator) << "no locale with '.' between minutes and seconds was checked";
  EXPECT_EQ(checked, locales.size());
}

TEST(ListCtrlFormatDateTime, DotSeparatedLocaleKeepsItsForm) {
  const QLocale finnish(QLocale::Finnish, QLocale::Finland);
  const CListDateTimeFormat f = ListCtrl_DateTimeFormat(finnish);
  const std::string midnight = ListDateTime_Format(COleDateTime(2026, 12, 19, 0, 0, 0), f);
  // Midnight in Finnish has a one-digit hour and dots between the parts; a colon would mean that
  // the locale's own form was lost.
  EXPECT_NE(midnight.find("0.00.00"), std::string::npos) << midnight;
  EXPECT_EQ(midnight.find(":"), std::string::npos) << midnight;
}

TEST(ListCtrlFormatDateTime, DefaultLocaleAndNonValidValues) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The US short date has a two-digit year, and midnight is 12 AM on its 12-hour clock. The zone
  // that belongs to the long time format has been dropped.
  EXPECT_EQ(ListCtrl_FormatDateTime(COleDateTime(2026, 12, 19, 0, 0, 0)), "12/19/26 12:00:00 AM");
  // A null date gives empty text, while an invalid one gives a fixed message.
  EXPECT_EQ(ListCtrl_FormatDateTime(COleDateTime(0.0, COleDateTime::null)), "");
  EXPECT_EQ(ListCtrl_FormatDateTime(COleDateTime(0.0, COleDateTime::invalid)), "Invalid DateTime");
  // The default locale is shared by the whole process, so US English must not carry over into
  // later tests.
  QLocale::setDefault(QLocale::c());
}

}  // namespace
