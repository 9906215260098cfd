#pragma once

// Qt side of the cell surface: the cell widget's fonts and metrics, the repaint hook and the
// painting of a snapshot. Used by the cell windows of the live view (UI thread only).

#include <QFont>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "glimp/CellSurface.h"

// "Arial", 8 points high and 4 points wide at the widget's resolution.
QFont CellSurface_OverlayFont(const QWidget& widget);

// Measures the overlay font and the widget's own font (messages) and stores both metrics.
void CellSurface_UpdateMetrics(CCellSurface& surface, const QWidget& widget);

// Client size, visibility and metrics of the widget in one call (resize, show, hide).
void CellSurface_UpdateFromWidget(CCellSurface& surface, const QWidget& widget);

// Cell windows are repainted for their surfaces at most once per this many milliseconds, all
// that asked in between together (a quarter of a 60 Hz refresh).
inline constexpr int kCellRepaintSpacingMs = 4;

// Sets the surface's repaint hook to an update() of the widget on the UI thread, gathered with
// those of the other cell windows (see kCellRepaintSpacingMs). Call
// surface.SetRepaintNotify(nullptr) before the widget goes.
void CellSurface_ConnectRepaint(CCellSurface& surface, QWidget* widget);

// Paints the snapshot into `client` (normally widget.rect()). Returns false when the
// snapshot holds no picture, so the widget paints its own idle content.
bool CellSurface_Paint(QPainter& painter, const CellSurfaceSnapshot& snapshot, const QRect& client,
                       const QFont& overlayFont, const QFont& messageFont);
