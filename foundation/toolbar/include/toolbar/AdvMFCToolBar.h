#pragma once

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QString>
#include <QToolBar>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What a toolbar control record is.
enum EM_AdvMFCToolBar_ControlKind : int {
  CONTROLKIND_ENTRY = 0,   // a registered entry
  CONTROLKIND_ADD = 1,     // request: register a command
  CONTROLKIND_ENABLE = 4,  // request: change a command's enabled state
};

// One queued request or registered entry.
struct CAdvMFCToolBar_ControlData {
  int kind = CONTROLKIND_ENTRY;
  int flag = 0;  // 1: the entry supplies tooltip text and enabled state
  int commandId = -1;
  int state = 1;  // non-zero: enabled
  QString text;   // tooltip text
};

// The toolbar posts this to itself to apply the queued requests on the UI thread.
inline constexpr int WM_ADVTOOLBAR_UPDATECONTROLS = 0x0401;

// The toolbar of the main window and of every pane. Each QAction carries its command id as
// data. Commands are registered with a tooltip text and an enabled state; registrations and
// state changes may come from any thread, are queued under a lock and applied on the UI
// thread. A registered state wins over whatever else enables or disables the action.
class CAdvMFCToolBar : public QToolBar {
  Q_OBJECT

 public:
  static constexpr int kTooltipMaxChars = 79;
  static constexpr int kCursorSlots = 4;
  static const QEvent::Type UpdateControlsEvent;

  explicit CAdvMFCToolBar(QWidget* parent = nullptr);
  ~CAdvMFCToolBar() override;

  // ---- any thread ----
  void AddControlData(int commandId, int state, const QString& text);
  void EnableControl(int commandId, int state);

  // ---- UI thread ----
  // Adds a button for the command (the action's data is the id) and returns it.
  QAction* AddCommandButton(int commandId, const QIcon& icon = QIcon(), const QString& text = QString());
  // Index among the toolbar's actions (separators count), -1 when absent.
  int CommandToIndex(int commandId) const;
  // The command id of the button at `index`; -1 for a separator, a plain action or no button.
  int GetButtonCommand(int index) const;
  QAction* FindCommandAction(int commandId) const;

  const CAdvMFCToolBar_ControlData* FindControlData(int commandId) const;
  const CAdvMFCToolBar_ControlData* FindControlDataByIndex(int index) const;

  // Applies the queued requests now (what the posted event does).
  void ApplyQueuedControls();
  // Re-applies every registered state to its button (the idle update).
  void OnUpdateCmdUI();

  // Cursor slots 1..4 (slot 4 is shown over the toolbar). Resource 0 clears slot index + 1;
  // otherwise the resource's cursor goes into slot `kind`. False when the resource has no
  // cursor.
  bool LoadCursorResource(int kind, int resourceId, int slotIndex);
  // The cursor a resource id stands for (the deliverable may add its own images).
  static void RegisterCursorResource(int resourceId, const QCursor& cursor);
  std::optional<QCursor> GetCursorSlot(int slot) const;

  void SetSuppressContextMenu(bool on) { m_suppressContextMenu = on; }
  void SetSuppressRightButtonUp(bool on) { m_suppressRightButtonUp = on; }

  // The text a tooltip shows for a registered text: at most 79 characters.
  static QString CutTooltip(const QString& text);

 protected:
  bool event(QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void actionEvent(QActionEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private slots:
  void OnAnyActionChanged();

 private:
  void ApplyEntryToAction(const CAdvMFCToolBar_ControlData& entry);
  void OnActionChanged(QAction* action);
  void Queue(std::unique_ptr<CAdvMFCToolBar_ControlData> request);
  void ShowSlotCursor();

  std::vector<std::unique_ptr<CAdvMFCToolBar_ControlData>> m_entries;  // UI thread
  std::mutex m_queueMutex;
  std::vector<std::unique_ptr<CAdvMFCToolBar_ControlData>> m_queue;  // guarded by m_queueMutex
  bool m_postPending = false;                                       // guarded by m_queueMutex
  std::optional<QCursor> m_cursors[kCursorSlots];
  bool m_suppressContextMenu = false;
  bool m_suppressRightButtonUp = false;
  bool m_applying = false;
};

// File name (no folder) of the module that holds this code: the program or the shared
// library it was linked into. `buffer` holds 260 bytes; the name is cut at 259 bytes on a
// character boundary. False (and an empty buffer) on failure or a null buffer.
bool Module_GetFileNameBuffer(char* buffer);
// The same as a string; empty on failure.
std::string Module_GetFileName();
