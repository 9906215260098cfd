#pragma once

// What the fixed and the floating pane views share: the grid, the PTZ pane, the per-view
// data, the drag ghost and the frame sink, with the toolbar, menus, commands, mouse handling,
// host slots and teardown. UI thread only, except the frame sink (see PaneFrameSink.h).

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "HostCallbackSet.h"
#include "PTZPane.h"
#include "PaneDocument.h"
#include "interfaces/Mosavel.h"
#include "mosavel/DragWnd.h"
#include "mosavel/PaneFrameSink.h"
#include "mosavel/StreamLayoutComponent.h"
#include "verbalo/VerbaloManager.h"

class CMessageEvent;

inline constexpr uint32_t WM_STREAMVIEW_RESYNC = 0x0400 + 100;

// Toolbar buttons and menu command ranges of a pane.
enum : int {
  ID_STREAM_POPUP = 32891,
  ID_STREAM_EMBED = 32892,
  ID_STREAM_CLOSE = 32893,
  ID_STREAM_FULLSCREEN = 32894,
  ID_STREAM_SOUND = 32895,
  ID_STREAM_PTZ = 32896,
  ID_STREAM_RATIO = 32897,
  ID_STREAM_RESOLUTION = 32898,
  ID_STREAM_SINGLE = 32899,
  ID_STREAM_QUAD = 32900,
  ID_STREAM_SPLIT_9 = 32901,
  ID_STREAM_SPLIT_16 = 32902,
  ID_STREAM_SPLIT_25 = 32903,
  ID_STREAM_SPLIT_36 = 32904,
  ID_STREAM_SPLIT_49 = 32905,
  ID_STREAM_SPLIT_64 = 32906,
  ID_SOUND_CELL_FIRST = 33106,       // + cell
  ID_LAYOUT_RANGE_FIRST = 33006,     // 33006..34206 are layout and page commands
  ID_SINGLE_CELL_FIRST = 33206,      // + cell
  ID_LAYOUT_PAGE_FIRST = 33506,      // + 100 x (layout - 1) + page
  ID_LAYOUT_RANGE_LAST = 34206,
  ID_LABEL_DELETE_FIRST = 1224,      // + cell, up to 1256
  ID_LABEL_SWAP_FIRST = 6024,        // + entry, up to 6123
  ID_DEBUG_INFO = 99999,
};

// One entry of a pane menu (what the menus show, so that tests read them without a popup).
struct CPaneMenuEntry {
  int id = 0;
  QString text;
  bool checked = false;
  bool enabled = true;
  bool separator = false;
  QString submenuTitle;  // non-empty: a submenu of `submenu`
  std::vector<CPaneMenuEntry> submenu;
};

// One swap entry of an open label context menu.
struct CMenuOperateData_LabelChannel {
  GUID label{};
  GUID device{};
  int channel = -1;
  int source = -1;
  int target = -1;
};

// The per-view data.
class CPaneView_BaseData {
 public:
  CPaneView_BaseData();
  virtual ~CPaneView_BaseData();

  CVerbaloManager m_language;
  QString m_titleParts[3];
  IMOS_StreamOperate* m_operate = nullptr;
  IStreamLayout_OperateCallback* m_switch = nullptr;
  bool m_bufferMode = false;
  std::string m_bufferFolder;  // UTF-8
  QPointer<QWidget> m_parentWindow;
  int m_hoverCell = -1;
  int m_dragSourceCell = -1;
  std::vector<CMenuOperateData_LabelChannel> m_swapEntries;
  bool m_closing = false;
  CPaneHostCallbacks m_host;
};

// Pop-out rectangle: the frame's client rectangle (screen) moved by one icon size, kept on
// `screen` (the available geometry of the frame's screen, in virtual-desktop coordinates).
MOS_RECT PaneView_PopOutRect(const QRect& frame, int iconWidth, int iconHeight, const QRect& screen);

class CPaneView_Operate : public CStreamLayoutComponent,
                          public CPTZOperateManager,
                          public CPaneView_BaseData,
                          public CDragWndOperation {
 public:
  explicit CPaneView_Operate(EM_LayoutOP_PaneKind kind);
  ~CPaneView_Operate() override;

  EM_LayoutOP_PaneKind ViewKind() const { return m_viewKind; }
  // The window the host knows the pane by, and the widget that holds toolbar and cells.
  virtual QWidget* PaneWindow() = 0;
  virtual QWidget* CellHost() = 0;
  virtual CPaneDoc_Operate* Document() = 0;
  CStreamLayoutManager& Model() { return Document()->m_layout; }

  IDeviceOP_Stream_StreamCallback* Sink() { return &m_sink; }
  CPaneFrameSink& FrameSink() { return m_sink; }
  ICellViewerGrid& Grid() { return m_grid; }

  // ---- set-up ----
  void BuildToolBar();
  // After the builder filled the per-view data: language, sink and PTZ settings.
  void ApplyViewSettings();
  void InitialUpdate();
  void ArrangeNow(bool redraw);
  QString BuildTitle() const;
  void ApplyTitle();
  QString Text(const char* key) const;
  QString ToolbarText(const char* key) const;
  QString ChannelText(int number) const;
  QString ChannelRangeText(int first, int last) const;

  // ---- commands and menus ----
  void OnCommand(int id);
  void PostCommand(int id);
  std::vector<CPaneMenuEntry> SoundMenu();
  std::vector<CPaneMenuEntry> LayoutMenu(int button);
  // The label context menu of `cell`; empty when the cell shows no channel or the pane is no
  // label pane. Rebuilds the swap entries.
  std::vector<CPaneMenuEntry> LabelContextMenu(int cell);
  // Shows `entries` at the cursor and runs the chosen command.
  void RunMenu(const std::vector<CPaneMenuEntry>& entries);
  void RefreshPTZButton();
  // In the single-cell layout an open PTZ pane steers the camera of the cell now shown, or
  // closes when that cell shows none.
  void FollowSingleCell();

  // ---- host slots ----
  bool SetCell(int cell, const GUID* device, const char16_t* address, int port, int channel, int option);
  bool CloseCell(int cell);
  bool CloseAllCells();
  bool SwapCells(int a, int b);
  int ReleaseCellViewers(const GUID* device, int channel);
  int FindFreeCells(int wanted, int* cells, int capacity, int start, bool includeUsed);
  int Resync(bool hidden, uint16_t mediaFlags);
  bool SetTitlePart(int part, const char16_t* text, const char16_t* oldText, bool replace);
  int CellAt(const QPoint& hostPoint, int count);

  // ---- mouse (cell host coordinates) ----
  void OnMousePress(const QPoint& p);
  void OnMouseMove(const QPoint& p);
  void OnMouseRelease(const QPoint& p);
  void OnDoubleClick(const QPoint& p);
  void OnMouseLeave();
  bool OnContextMenu(const QPoint& p);

  // WM_STREAMVIEW_RESYNC and WM_STREAMVIEW_PTZ_CLOSED; false for other messages.
  bool HandleMessage(const CMessageEvent& message);

  // WM_DESTROY (and a floating pane's close): leaves the pane registry, unsubscribes the sink,
  // gives up what the cells hold, tears the grid down. Host slots fail on a torn-down pane.
  void Teardown();
  bool IsTornDown() const { return m_tornDown; }

  void SwapCellPositions(int a, int b) override;

  // Pop out (fixed) or embed (floating): the pane rebuilt as the other kind.
  virtual bool MoveToOtherKind() = 0;
  // Asks the host's pane template to close this pane.
  virtual void ClosePane() = 0;

 protected:
  bool RebuildAs(EM_LayoutOP_PaneKind kind, const MOS_RECT* rect);
  void InstallMouseFilter(QWidget* host);

 private:
  class GridAdapter : public ICellViewerGrid {
   public:
    explicit GridAdapter(CStreamLayoutComponent& c) : m_c(c) {}
    CCriticalSection& GridLock() override { return m_c.GridLock(); }
    IGlimper* GetCellViewer(int k) const override { return m_c.GetCellViewer(k); }
    void SetCellViewer(int k, IGlimper* viewer) override { m_c.SetCellViewer(k, viewer); }
    CCellSurface* GetCellSurfacePtr(int k) const override { return m_c.GetCellSurface(k).get(); }
    bool ExchangeCellPointers(int a, int b) override { return m_c.ExchangeCellPointers(a, b); }

   private:
    CStreamLayoutComponent& m_c;
  };
  class MouseFilter;
  class ToolbarSync;

  void OnSoundCell(int k);
  void OnLayoutCommand(int id);
  void OnPTZCommand();
  void OnLabelDelete(int k);
  void OnLabelSwap(int j);
  // Gives up on the device service what cell k holds (no lock held).
  void ReleaseHeld(int k);
  void SetHover(int cell);
  void EndCellDrag();
  CPTZCamera SingleCellCamera(bool* ok);

  EM_LayoutOP_PaneKind m_viewKind;
  GridAdapter m_grid{*this};
  CPaneFrameSink m_sink;
  QPointer<QObject> m_mouseFilter;
  QPointer<QObject> m_toolbarSync;
  bool m_tornDown = false;
};
