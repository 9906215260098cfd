#pragma once

// The floating viewer pane: a dock widget that floats in its own window and owns its
// document. It never auto-hides, offers no docking menu, and a double click on its caption
// does nothing.

#include <QDockWidget>

#include <memory>

#include "PaneView.h"

// Control ids of floating panes, 4352 to 4607; -1 when all are taken. UI thread only.
int FloatingPane_TakeId();
void FloatingPane_FreeId(int id);

class CFloatingStreamBaseView : public QDockWidget {
  Q_OBJECT

 public:
  explicit CFloatingStreamBaseView(QWidget* parent = nullptr);
  ~CFloatingStreamBaseView() override;
  CFloatingStreamDoc& Doc() { return *m_doc; }

 protected:
  bool event(QEvent* e) override;

 private:
  std::unique_ptr<CFloatingStreamDoc> m_doc;
};

class CFloatingStreamView : public CFloatingStreamBaseView, public CPaneView_Operate {
  Q_OBJECT

 public:
  CFloatingStreamView();
  ~CFloatingStreamView() override;

  // Makes the pane window under `parent` with `rect` (screen) and floats it there.
  bool Create(QWidget* parent, PFN_FloatingPane_Created created, const MOS_RECT& rect);
  int ControlId() const { return m_id; }

  QWidget* PaneWindow() override { return this; }
  QWidget* CellHost() override { return m_content; }
  CPaneDoc_Operate* Document() override { return &Doc(); }

  bool MoveToOtherKind() override;
  void ClosePane() override;

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  QWidget* m_content = nullptr;
  int m_id = -1;
};
