#pragma once

// The fixed viewer pane: the view inside a child frame of the main window, owning its
// document. Made by the host's pane template through the kind-1 factory.

#include <QWidget>

#include "PaneView.h"

class CFixedStreamView : public QWidget, public CPaneView_Operate {
  Q_OBJECT

 public:
  explicit CFixedStreamView(QWidget* parent = nullptr);
  ~CFixedStreamView() override;

  QWidget* PaneWindow() override { return this; }
  QWidget* CellHost() override { return this; }
  CPaneDoc_Operate* Document() override { return &m_doc; }
  CFixedStreamDoc& Doc() { return m_doc; }

  bool MoveToOtherKind() override;
  void ClosePane() override;

  // The pane template's factory.
  static QWidget* Create(QWidget* parent);

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  CFixedStreamDoc m_doc;
};
