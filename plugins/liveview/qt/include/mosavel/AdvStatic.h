#pragma once

#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>

#include "glimp/CellSurface.h"
#include "mosavel/CellGrid.h"

// One cell window of a viewer pane. It owns the cell's surface: the viewer draws video into
// the surface from its threads and the window paints the surface's snapshot. Until a picture
// exists it paints a black cell with the first shown of its three messages centred on it.
class CAdvStatic : public QWidget {
  Q_OBJECT

 public:
  enum Message { MessageNotAvailable = 0, MessageAvailable = 1, MessageConnection = 2 };
  static constexpr int kMessages = 3;

  explicit CAdvStatic(QWidget* parent = nullptr);
  ~CAdvStatic() override;

  CCellSurface& Surface() { return *m_surface; }
  std::shared_ptr<CCellSurface> SharedSurface() const { return m_surface; }

  // Text and width count (in average character widths, for centring) of message `index`.
  void SetMessageText(int index, const QString& text, int widthCount);
  void SetMessageText(int index, const QString& text) { SetMessageText(index, text, MessageWidthCount(text)); }
  QString GetMessageText(int index) const;
  void SetShowFlag(int index, bool show);
  // Shows message `index` alone.
  void ShowMessage(int index);
  // The message a paint would draw (the first shown one), -1 none.
  int GetShownMessage() const;
  // Shows message `index` alone, over the picture too: the line goes onto the surface, centred
  // on the cell, and is centred again whenever the cell's size changes, until a frame or
  // another message replaces it.
  void ShowMessageOverPicture(int index);

  void SetHighlight(bool on);
  bool IsHighlighted() const { return m_highlighted; }

  void SetStoredRect(const CellRect& rect) { m_cellRect = rect; }
  CellRect GetStoredRect() const { return m_cellRect; }
  void MoveToStoredRect();
  QPoint GetCentre() const;

  // The width count of a message text: the non-zero bytes of its UTF-16 form.
  static int MessageWidthCount(const QString& text);

  static const QColor kMessageGrey;
  static const QColor kMessageGreen;
  static const QColor kFrameRed;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void DrawCentredText(QPainter& painter, const QRect& rect, const QString& text, int widthCount,
                       const QColor& colour);
  CellText CentredLine(const QString& text) const;

  std::shared_ptr<CCellSurface> m_surface;
  bool m_show[kMessages] = {};
  QString m_messages[kMessages];
  int m_widthCounts[kMessages] = {};
  bool m_highlighted = false;
  CellRect m_cellRect{1, 1, 0, 0};
  // The line ShowMessageOverPicture put on the surface (its text empty when none).
  CellText m_surfaceLine;
};
