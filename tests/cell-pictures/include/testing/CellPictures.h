#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// The visible cell windows of a pane in reading order (the page's cells in cell order).
inline std::vector<QWidget*> VisibleCells(QWidget* pane) {
  std::vector<QWidget*> cells;
  for (QWidget* w : pane->findChildren<QWidget*>()) {
    if (std::strcmp(w->metaObject()->className(), "CAdvStatic") == 0 && w->isVisible()) cells.push_back(w);
  }
  std::sort(cells.begin(), cells.end(), [](QWidget* a, QWidget* b) {
    const QPoint pa = a->mapTo(a->window(), QPoint(0, 0));
    const QPoint pb = b->mapTo(b->window(), QPoint(0, 0));
    return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
  });
  return cells;
}

// The channel whose picture an image shows, told by its hue (the simulator colours channel c
// with the hue c x 2.39996 rad): -1 while it shows no coloured picture.
inline int ChannelOfPicture(const QImage& source, int channels) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  std::vector<double> us;
  std::vector<double> vs;
  for (int y = 0; y < image.height(); y += 2) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); x += 2) {
      const double r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
      us.push_back(-0.169 * r - 0.331 * g + 0.5 * b);
      vs.push_back(0.5 * r - 0.419 * g - 0.081 * b);
    }
  }
  if (us.empty()) return -1;
  std::nth_element(us.begin(), us.begin() + static_cast<long>(us.size() / 2), us.end());
  std::nth_element(vs.begin(), vs.begin() + static_cast<long>(vs.size() / 2), vs.end());
  const double u = us[us.size() / 2];
  const double v = vs[vs.size() / 2];
  if (std::hypot(u, v) < 12) return -1;  // black, grey text: no picture yet
  const double angle = std::atan2(v, u);
  int best = -1;
  double bestDistance = 10;
  for (int c = 0; c < channels; ++c) {
    double d = std::fmod(std::fabs(angle - c * 2.39996), 2 * M_PI);
    d = std::min(d, 2 * M_PI - d);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return bestDistance < 0.28 ? best : -1;
}

// The channel whose picture a cell window shows.
inline int ChannelOfPicture(QWidget* cell, int channels) {
  return ChannelOfPicture(cell->grab().toImage(), channels);
}
