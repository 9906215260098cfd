#include "PaneDocument.h"

#include <cmath>

CPaneDoc_Operate::CPaneDoc_Operate() : m_time(COleDateTime::FromUnixTime(0)) {}

void CPaneDoc_Operate::SetTitle(const QString& title) {
  m_title = title;
  if (m_titleSink) m_titleSink(title);
}

bool PaneTime_Matches(const COleDateTime& own, double time, int status) {
  if (static_cast<int>(own.GetStatus()) != status) return false;
  // Half a second in days; DATE values near today carry about 1e-11 days of rounding, so a
  // time given exactly half a second away must not slip under the bound.
  if (status == COleDateTime::valid) return std::fabs(own.m_dt - time) < 5.787037037037037e-6 - 1e-10;
  return status == COleDateTime::null;
}
