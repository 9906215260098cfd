#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <memory>

// The half-transparent white ghost that follows the pointer while a cell is dragged. A
// top-level tool window above all others that never takes the focus and lets every mouse
// event through.
class CDragWnd : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kOpacity = 127;  // of 255

  CDragWnd();
  // Places the ghost at `screenRect` (global coordinates). False when it cannot exist.
  bool Create(const QRect& screenRect);
  // Shows it without activating it, at its place and size, half transparent.
  void ShowGhost();

 protected:
  void paintEvent(QPaintEvent* e) override;
};

// The drag ghost of a pane view: armed by a press on a draggable cell, started once the pointer
// has moved past the drag threshold, ended by the view.
class CDragWndOperation {
 public:
  CDragWndOperation() = default;
  ~CDragWndOperation();

  void SetOwner(QWidget* owner) { m_owner = owner; }
  // A press on a cell of `cellSize` at `press` (owner coordinates): the ghost will be centred
  // on the pointer.
  void Arm(const QPoint& press, const QSize& cellSize);
  bool IsArmed() const { return m_armed; }
  // Pointer at `p` (owner coordinates) while the drag is armed.
  void OnMouseMove(const QPoint& p);
  // Hides and forgets the ghost and disarms the drag.
  void EndDrag();

  CDragWnd* GetGhost() const { return m_ghost.get(); }
  // Half-size of the rectangle around the press point inside which no drag starts.
  static QSize DragThreshold();

 private:
  bool m_armed = false;
  std::unique_ptr<CDragWnd> m_ghost;
  QPointer<QWidget> m_owner;
  QPoint m_press;
  QPoint m_offset;
  QSize m_size;
};
