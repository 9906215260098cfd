/*
 * Paints the node images and toolbar icons in code instead of loading them. Arbolin_NodeImage
 * picks a draw function by index and runs it on a transparent 16-pixel canvas; Arbolin_ToolbarIcon
 * puts such an image on a 24-pixel canvas and prints a mark over its lower right part. The draw
 * functions use fixed coordinates made for the 16-pixel size.
 */
#include "arbolin/ArbolinImages.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QPixmap Canvas(int size) {
  QPixmap pixmap(size, size);
  // A new QPixmap has undefined contents, so it is cleared before anything is painted on it.
  pixmap.fill(Qt::transparent);
  return pixmap;
}

void DrawRecorder(QPainter& p) {
  p.setPen(QColor(40, 40, 40));
  p.setBrush(QColor(110, 110, 120));
  p.drawRect(1, 5, 13, 7);
  p.setBrush(QColor(80, 220, 80));
  p.drawRect(3, 8, 2, 1);
  p.drawRect(6, 8, 2, 1);
}

void DrawCross(QPainter& p) {
  p.setPen(QPen(QColor(210, 30, 30), 2.5));
  p.drawLine(3, 3, 12, 12);
  p.drawLine(12, 3, 3, 12);
}

void DrawArrows(QPainter& p) {
  p.setPen(QPen(QColor(30, 80, 210), 2));
  // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. The arcs
  // cover 30 to 180 and 210 to 360 degrees; the short lines below sit at the two gaps of 30
  // degrees.
  p.drawArc(3, 3, 10, 10, 30 * 16, 150 * 16);
  p.drawArc(3, 3, 10, 10, 210 * 16, 150 * 16);
  p.drawLine(12, 4, 13, 7);
  p.drawLine(3, 11, 2, 8);
}

void DrawTick(QPainter& p) {
  p.setPen(QPen(QColor(20, 160, 40), 2.5));
  p.drawLine(2, 8, 6, 12);
  p.drawLine(6, 12, 13, 3);
}

void DrawCamera(QPainter& p) {
  p.setPen(QColor(30, 30, 30));
  p.setBrush(QColor(70, 90, 140));
  p.drawRect(1, 5, 10, 6);
  QPainterPath lens;
  lens.moveTo(11, 7);
  lens.lineTo(15, 5);
  lens.lineTo(15, 11);
  lens.lineTo(11, 9);
  lens.closeSubpath();
  p.drawPath(lens);
}

void DrawFolder(QPainter& p) {
  p.setPen(QColor(150, 110, 20));
  p.setBrush(QColor(240, 200, 80));
  p.drawRect(1, 4, 14, 10);
  p.drawRect(1, 2, 6, 2);
}

void DrawMonitors(QPainter& p) {
  p.setPen(QColor(30, 30, 30));
  p.setBrush(QColor(120, 170, 230));
  p.drawRect(0, 3, 7, 6);
  p.drawRect(8, 3, 7, 6);
  p.drawLine(3, 9, 3, 12);
  p.drawLine(11, 9, 11, 12);
}

}  // namespace

QPixmap Arbolin_NodeImage(int index) {
  using Draw = void (*)(QPainter&);
  // Indexed by image number, so the order has to follow the TREEIMAGE_ values. A missing entry
  // would still compile and leave a null pointer to be called.
  static constexpr Draw kDraw[TREEIMAGE_COUNT] = {DrawRecorder, DrawCross,  DrawArrows,  DrawTick,
                                                  DrawCamera,   DrawFolder, DrawMonitors};
  // An index outside the table, such as the -1 a tree item starts with, gives a null pixmap.
  if (index < 0 || index >= TREEIMAGE_COUNT) return QPixmap();
  QPixmap pixmap = Canvas(16);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  kDraw[index](painter);
  return pixmap;
}

QIcon Arbolin_ToolbarIcon(int commandId) {
  // Each button shows the node image of what it works on, with a mark for what it does.
  int base = TREEIMAGE_RECORDER;
  QString mark;
  switch (commandId) {
    case 32792: case 32812: mark = QStringLiteral("-"); break;
    case 32793: case 32813: mark = QStringLiteral("+"); break;
    case 32794: case 32814: mark = QStringLiteral("+"); break;
    case 32795: mark = QStringLiteral("*"); break;
    case 32796: case 32815: case 32817: mark = QStringLiteral("x"); break;
    case 32797: case 32816: case 32818: mark = QStringLiteral("X"); break;
    case 32798: mark = QStringLiteral("i"); break;
    case 32800: case 32819: mark = QStringLiteral(">"); break;
    case 32801: mark = QStringLiteral("L"); break;
    case 32820: mark = QStringLiteral("~"); break;
    default: break;
  }
  // Ids below 32811 keep the recorder. For the mark "x", 32796 shows it on the recorder, 32815 on
  // the folder and 32817 on the camera. An id unknown to the switch still gets an image, without a
  // mark.
  if (commandId >= 32811) base = (commandId == 32817 || commandId == 32818 || commandId == 32820)
                                     ? TREEIMAGE_CAMERA
                                     : TREEIMAGE_FOLDER;
  QPixmap pixmap = Canvas(24);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawPixmap(0, 0, Arbolin_NodeImage(base));
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(12);
  painter.setFont(font);
  painter.setPen(QColor(20, 20, 20));
  // The box spans pixels 10 to 23 and the image 0 to 15, so they overlap; drawing the mark last
  // keeps it on top.
  painter.drawText(QRect(10, 10, 14, 14), Qt::AlignCenter, mark);
  return QIcon(pixmap);
}
