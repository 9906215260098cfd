#pragma once

#include <QDockWidget>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

#include "interfaces/HostCallbacks.h"
#include "lists/qt/ListPaneSupport.h"
#include "toolbar/AdvMFCToolBar.h"
#include "verbalo/VerbaloManager.h"

class CAdvListCtrl;
class QAction;

// What the three list panes have in common: the pane's language texts, its toolbar of
// registered commands, message boxes through a prompt, the row moves and the viewer opening.
// UI thread only.
class CListPane : public QDockWidget {
  Q_OBJECT

 public:
  // What a play command hands to the host.
  struct PlayRequest {
    EM_LayoutOP_PaneType type = PANE_TYPE_DEVICE;
    GUID identity{};
    COleDateTime time{0.0};
    CStreamRequestData request;
  };

  CListPane(const char* languageFile, const char* captionKey);
  ~CListPane() override;

  QString Text(const char* key) const;
  QString Caption() const { return Text(m_captionKey); }

  void SetPrompt(IListPrompt* prompt) { m_prompt = prompt != nullptr ? prompt : &ListPrompt_MessageBox(); }
  CAdvMFCToolBar* GetToolbar() const { return m_toolbar; }
  // The registered enabled state of a command (the button follows it).
  bool IsCommandEnabled(int command) const;

  void StoreViewerCallbacks(PFN_Viewer_CanOpen canOpen, PFN_Viewer_Open open) {
    m_canOpen = canOpen;
    m_open = open;
  }

 protected:
  // Toolbar building: a button per command with its text (toolbar-text flag), registered with
  // that text as tooltip and the given state.
  // Its cursors of kinds 2, 3 and 4 come from the three cursor resources.
  CAdvMFCToolBar* CreateToolbar(QWidget* parent, int cursor2 = 134, int cursor3 = 135, int cursor4 = 136);
  // `image` names the button's image in the program's image set (null: none).
  QAction* AddCommand(int command, const char* textKey, bool enabled, const char* image);
  void EnableCommand(int command, bool enabled);
  // A registered command of the toolbar was triggered.
  virtual void OnToolbarCommand(int command) = 0;

  // The row moves of a list: first, previous, next, last.
  void MoveRow(CAdvListCtrl* list, int how);
  // The enabled states of the four moves for row `row` of `count` rows.
  void UpdateMoves(int first, int prev, int next, int last, int row, int count);

  // Asks the host: can the pane be opened (its message shown with `iconCaption` when not), then
  // opens it with the one request. `list` is disabled meanwhile.
  void OpenViewer(const PlayRequest& play, QWidget* list);

  // Shows the one-item row menu at the cursor.
  void ExecRowMenu(int command, const QString& text, bool enabled, QWidget* list);

  void ShowMessage(const QString& text, IListPrompt::Icon icon);

  CVerbaloManager m_texts;
  PFN_Viewer_CanOpen m_canOpen = nullptr;
  PFN_Viewer_Open m_open = nullptr;
  IListPrompt* m_prompt;

 private:
  const char* m_captionKey;
  CAdvMFCToolBar* m_toolbar = nullptr;
};

// The client area of a pane: lays its children out on every resize and draws a one-pixel
// frame in the button-shadow colour around the framed child.
class CListPaneBody : public QWidget {
 public:
  explicit CListPaneBody(std::function<void()> layout) : m_layout(std::move(layout)) {}
  void SetFramed(QWidget* framed) { m_framed = framed; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> m_layout;
  QWidget* m_framed = nullptr;
};

// The row menu's text: the menu text, a blank when it is not empty, then the row's time cell
// in square brackets.
QString ListPane_RowMenuText(const QString& menuText, const QString& timeCell);
