#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "foundation/Locks.h"
#include "glimp/Glimp.h"
#include "mosavel/AdvStatic.h"
#include "mosavel/CellGrid.h"
#include "mosavel/DumpDataManager.h"
#include "toolbar/AdvMFCToolBar.h"

// What a viewer pane shows: the pane toolbar on top, 32 cell windows below it and the cell
// viewer of each cell. The pane views derive from it beside QWidget.
//
// The grid lock guards the cell-window and viewer pointers; the frame sink takes it on device
// threads while it looks up, creates and feeds a viewer, so no host callback may run under it.
// Cell windows themselves are touched only on the UI thread.
class CStreamLayoutComponent : public CDumpDataManager {
 public:
  static constexpr int kCells = kCellGridCells;

  CStreamLayoutComponent();
  ~CStreamLayoutComponent() override;
  CStreamLayoutComponent(const CStreamLayoutComponent&) = delete;
  CStreamLayoutComponent& operator=(const CStreamLayoutComponent&) = delete;

  // The pane toolbar as a child of `parent`; releases on it outside its buttons feed the
  // overlay switch.
  CAdvMFCToolBar* CreateToolBar(QWidget* parent);
  CAdvMFCToolBar* GetToolBar() const { return m_toolbar.data(); }

  // 32 visible cell windows at (1, 1, 1, 1) in `parent`.
  void CreateCellWindows(QWidget* parent);

  virtual void SwapCellPositions(int a, int b);
  virtual void ArrangeCells(QWidget* view, int layout, int start);
  virtual int GetCellFromPoint(QWidget* parent, int x, int y, int count);

  void RefreshSwappedViewers(int a, int b);
  void ResizeViewers();
  void SelectCell(int k);
  void ReleaseViewers();
  // A button release on `window` at `point` (its own coordinates). True when it completed the
  // overlay switch sequence.
  bool OnToolbarMouseUp(QObject* window, Qt::MouseButton button, const QPoint& point);

  // ---- under the grid lock ----
  CCriticalSection& GridLock() { return m_gridLock; }
  CAdvStatic* GetCellWindow(int k) const;
  IGlimper* GetCellViewer(int k) const;
  // Cell k's surface: what a viewer for cell k draws on. Safe on any thread under the grid
  // lock; the surface outlives the window for as long as someone holds it.
  std::shared_ptr<CCellSurface> GetCellSurface(int k) const;
  // Stores (or clears with null) cell k's viewer; the component releases it later.
  void SetCellViewer(int k, IGlimper* viewer);
  // Exchanges the window and viewer pointers of two cells (a cell swap), both in 0..31.
  bool ExchangeCellPointers(int a, int b);

  // Gives every cell window the three message texts (with their width counts) and clears
  // their show flags; the pane then picks each cell's message with ShowCellMessage.
  void SetCellMessageTexts(const QString& notAvailable, const QString& available, const QString& connection);
  void ShowCellMessage(int k, int message);

  void SetIcon(const QIcon& icon) { m_icon = icon; }

 private:
  class ToolbarWatcher;

  static bool ValidCell(int k) { return k >= 0 && k < kCells; }
  void SetOverlayOnAllViewers(bool on);

  QPointer<CAdvMFCToolBar> m_toolbar;
  // Owned by the toolbar, which may go before the component (a view whose QWidget base is
  // destroyed first takes its children with it).
  QPointer<QObject> m_watcher;
  CCriticalSection m_gridLock;
  QPointer<CAdvStatic> m_cellObjects[kCells];
  CAdvStatic* m_cellWindows[kCells] = {};
  std::shared_ptr<CCellSurface> m_surfaces[kCells];  // follows m_cellWindows
  IGlimper* m_viewers[kCells] = {};
  std::optional<QIcon> m_icon;
};
