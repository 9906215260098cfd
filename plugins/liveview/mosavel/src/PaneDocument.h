#pragma once

// The documents of the viewer panes: the layout model and what the pane is (kind, type,
// identity, time), plus its title. The view owns its document.

#include <QObject>
#include <QString>

#include <functional>

#include "foundation/DateTime.h"
#include "foundation/Guid.h"
#include "interfaces/ViewerTypes.h"
#include "mosavel/StreamLayoutManager.h"

class CPaneDoc_Operate {
 public:
  CPaneDoc_Operate();
  virtual ~CPaneDoc_Operate() = default;
  CPaneDoc_Operate(const CPaneDoc_Operate&) = delete;
  CPaneDoc_Operate& operator=(const CPaneDoc_Operate&) = delete;

  void SetTitle(const QString& title);
  QString GetTitle() const { return m_title; }
  // Told the new title (the pane shows it as its caption).
  void SetTitleSink(std::function<void(const QString&)> sink) { m_titleSink = std::move(sink); }

  CStreamLayoutManager m_layout;
  EM_LayoutOP_PaneKind m_kind{};
  EM_LayoutOP_PaneType m_type{};
  GUID m_identity{};
  COleDateTime m_time;

 private:
  QString m_title;
  std::function<void(const QString&)> m_titleSink;
};

class CFixedStreamDoc : public QObject, public CPaneDoc_Operate {
  Q_OBJECT
 public:
  CFixedStreamDoc() = default;
};

class CFloatingStreamDoc : public QObject, public CPaneDoc_Operate {
  Q_OBJECT
 public:
  CFloatingStreamDoc() = default;
};

// The time rule of FindPane and IsPaneTime: equal statuses; two valid times closer than half a
// second; two null times; invalid times never.
bool PaneTime_Matches(const COleDateTime& own, double time, int status);
