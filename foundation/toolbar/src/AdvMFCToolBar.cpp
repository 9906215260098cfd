/*
 * Lets worker threads register toolbar controls and switch them on or off without touching a
 * widget. Queue stores each request under m_queueMutex and posts one event; the bar's own thread
 * then drains the queue in ApplyQueuedControls and keeps registrations in m_entries. From then on
 * the entry rules its button: ApplyEntryToAction pushes tooltip and enabled state to the action,
 * again when the action changes or is added or the bar is shown. Cursor slots, filled from a
 * shared table, and the module's file name stand apart from this.
 */
#include "toolbar/AdvMFCToolBar.h"

#include <dlfcn.h>

#include <QActionEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTextDocument>
#include <QThread>
#include <QToolTip>

#include <cstring>

#include "foundation/qt/EventHandOff.h"
#include "icons/OrlaIcons.h"

const QEvent::Type CAdvMFCToolBar::UpdateControlsEvent =
    static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + WM_ADVTOOLBAR_UPDATECONTROLS));

namespace {

// Texts come from language files: a tooltip shows them as text, never as markup.
QString ShownTooltip(const QString& text) {
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

// Guards CursorTable, which takes no lock itself, so callers hold this for as long as they use the
// returned reference.
std::mutex g_cursorMutex;

std::map<int, QCursor>& CursorTable() {
  // The pane toolbars ask for 134, 135 and 136 (kinds 2, 3, 4; only 4 is shown over the
  // toolbar): an open hand, a closed hand and the pointing hand of a button bar, from the
  // program's image set. Made on first use, on the UI thread, once the application exists.
  static std::map<int, QCursor> table{
      {134, Icons_Cursor("cursor-hand-open")},
      {135, Icons_Cursor("cursor-hand-closed")},
      {136, Icons_Cursor("cursor-hand-point")},
  };
  return table;
}

int CommandOf(const QAction* action) {
  if (action == nullptr || action->isSeparator()) return -1;
  bool ok = false;
  const int id = action->data().toInt(&ok);
  return ok ? id : -1;
}

}  // namespace

CAdvMFCToolBar::CAdvMFCToolBar(QWidget* parent) : QToolBar(parent) {}

CAdvMFCToolBar::~CAdvMFCToolBar() {
  std::lock_guard lock(m_queueMutex);
  m_queue.clear();
}

void CAdvMFCToolBar::Queue(std::unique_ptr<CAdvMFCToolBar_ControlData> request) {
  bool post = false;
  {
    std::lock_guard lock(m_queueMutex);
    m_queue.push_back(std::move(request));
    post = !m_postPending;
    m_postPending = true;
  }
  // One pending event drains everything queued before it runs.
  if (!post) return;
  auto* event = new QEvent(UpdateControlsEvent);
  EventHandOff_Post();
  QCoreApplication::postEvent(this, event);
}

void CAdvMFCToolBar::AddControlData(int commandId, int state, const QString& text) {
  auto r = std::make_unique<CAdvMFCToolBar_ControlData>();
  r->kind = CONTROLKIND_ADD;
  r->flag = 1;
  r->commandId = commandId;
  r->state = state;
  r->text = text;
  r->text.detach();  // the worker's string data stays the worker's
  Queue(std::move(r));
}

void CAdvMFCToolBar::EnableControl(int commandId, int state) {
  auto r = std::make_unique<CAdvMFCToolBar_ControlData>();
  r->kind = CONTROLKIND_ENABLE;
  r->flag = 0;
  r->commandId = commandId;
  r->state = state;
  Queue(std::move(r));
}

bool CAdvMFCToolBar::event(QEvent* e) {
  if (e->type() == UpdateControlsEvent) {
    ApplyQueuedControls();
    return true;
  }
  if (e->type() == QEvent::Enter) ShowSlotCursor();
  if (e->type() == QEvent::Show) OnUpdateCmdUI();
  return QToolBar::event(e);
}

void CAdvMFCToolBar::ApplyQueuedControls() {
  std::vector<std::unique_ptr<CAdvMFCToolBar_ControlData>> requests;
  {
    std::lock_guard lock(m_queueMutex);
    requests.swap(m_queue);
    // Cleared under the same lock as the swap: a request arriving between two separate steps would
    // see a post pending, send none and stay in the queue.
    m_postPending = false;
  }
  for (auto& r : requests) {
    // Looked up anew for each request, so an enable finds the entry an add earlier in the same
    // batch has just made.
    CAdvMFCToolBar_ControlData* entry = const_cast<CAdvMFCToolBar_ControlData*>(FindControlData(r->commandId));
    switch (r->kind) {
      case CONTROLKIND_ADD:
        if (entry == nullptr) {  // first registration wins
          r->kind = CONTROLKIND_ENTRY;
          m_entries.push_back(std::move(r));
          ApplyEntryToAction(*m_entries.back());
        }
        break;
      case CONTROLKIND_ENABLE:
        if (entry != nullptr && entry->flag == 1) {
          entry->state = r->state;
          ApplyEntryToAction(*entry);
        }
        break;
      default:
        break;
    }
  }
}

// Entries are held by unique_ptr, so the returned pointer survives growth of m_entries. Ids are
// unique there because an add for a known id is dropped.
const CAdvMFCToolBar_ControlData* CAdvMFCToolBar::FindControlData(int commandId) const {
  for (size_t i = m_entries.size(); i-- > 0;) {
    if (m_entries[i]->commandId == commandId) return m_entries[i].get();
  }
  return nullptr;
}

// The index counts separators too: with two buttons, a separator and a button, index 3 is the last
// button and index 2 gives null.
const CAdvMFCToolBar_ControlData* CAdvMFCToolBar::FindControlDataByIndex(int index) const {
  if (index < 0) return nullptr;
  const int id = GetButtonCommand(index);
  if (id == -1) return nullptr;
  return FindControlData(id);
}

QAction* CAdvMFCToolBar::AddCommandButton(int commandId, const QIcon& icon, const QString& text) {
  QAction* action = new QAction(icon, text, this);
  // Set before addAction, which delivers ActionAdded at once; actionEvent reads the id to apply a
  // registration made earlier.
  action->setData(commandId);
  addAction(action);
  return action;
}

int CAdvMFCToolBar::CommandToIndex(int commandId) const {
  const auto list = actions();
  for (int i = 0; i < list.size(); ++i) {
    if (CommandOf(list[i]) == commandId) return i;
  }
  return -1;
}

int CAdvMFCToolBar::GetButtonCommand(int index) const {
  const auto list = actions();
  if (index < 0 || index >= list.size()) return -1;
  return CommandOf(list[index]);
}

QAction* CAdvMFCToolBar::FindCommandAction(int commandId) const {
  const int index = CommandToIndex(commandId);
  return index < 0 ? nullptr : actions()[index];
}

// Counts UTF-16 units. With the limit at 79, 80 letters become 79; 78 letters plus an emoji of two
// units become 78, since the 79th unit is the first half of the pair.
QString CAdvMFCToolBar::CutTooltip(const QString& text) {
  if (text.size() <= kTooltipMaxChars) return text;
  int n = kTooltipMaxChars;
  if (text[n - 1].isHighSurrogate()) --n;  // never split a surrogate pair
  return text.left(n);
}

void CAdvMFCToolBar::ApplyEntryToAction(const CAdvMFCToolBar_ControlData& entry) {
  if (entry.flag != 1) return;
  QAction* action = FindCommandAction(entry.commandId);
  if (action == nullptr) return;
  // The setters emit changed, which leads straight back through OnAnyActionChanged; the flag keeps
  // that from re-entering here between the two updates.
  m_applying = true;
  action->setToolTip(ShownTooltip(CutTooltip(entry.text)));
  // Only the enabled state changes; a checked toggle stays checked.
  if (action->isEnabled() != (entry.state != 0)) action->setEnabled(entry.state != 0);
  m_applying = false;
}

void CAdvMFCToolBar::OnUpdateCmdUI() {
  for (const auto& entry : m_entries) ApplyEntryToAction(*entry);
}

void CAdvMFCToolBar::OnActionChanged(QAction* action) {
  if (m_applying) return;
  const CAdvMFCToolBar_ControlData* entry = FindControlData(CommandOf(action));
  if (entry == nullptr || entry->flag != 1) return;
  // Compares with the cut and escaped form because that is what the action holds; the raw text
  // would differ for a long tooltip and cause a needless apply on every change.
  if (action->isEnabled() != (entry->state != 0) || action->toolTip() != ShownTooltip(CutTooltip(entry->text)))
    ApplyEntryToAction(*entry);
}

void CAdvMFCToolBar::OnAnyActionChanged() {
  if (auto* action = qobject_cast<QAction*>(sender())) OnActionChanged(action);
}

void CAdvMFCToolBar::actionEvent(QActionEvent* e) {
  // The base class goes first because it creates the button that widgetForAction returns below.
  QToolBar::actionEvent(e);
  if (e->type() != QEvent::ActionAdded) return;
  QAction* action = e->action();
  // An action removed and added again keeps a single connection. UniqueConnection needs a member
  // function as the slot, not a lambda.
  connect(action, &QAction::changed, this, &CAdvMFCToolBar::OnAnyActionChanged, Qt::UniqueConnection);
  if (QWidget* button = widgetForAction(action)) button->installEventFilter(this);
  if (const auto* entry = FindControlData(CommandOf(action))) ApplyEntryToAction(*entry);
}

bool CAdvMFCToolBar::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    // Only a registered text shows; a button without one (or with an empty one) shows none.
    const QWidget* button = qobject_cast<QWidget*>(watched);
    const QAction* action = nullptr;
    for (QAction* a : actions()) {
      if (widgetForAction(a) == button) action = a;
    }
    const CAdvMFCToolBar_ControlData* entry = FindControlData(CommandOf(action));
    if (entry == nullptr || entry->flag != 1 || entry->text.isEmpty()) {
      QToolTip::hideText();
      e->ignore();
      // Stops the event before the button sees it; the button would otherwise show the action's
      // own text, to which Qt falls back when no tooltip is set.
      return true;
    }
  }
  return QToolBar::eventFilter(watched, e);
}

void CAdvMFCToolBar::RegisterCursorResource(int resourceId, const QCursor& cursor) {
  std::lock_guard lock(g_cursorMutex);
  CursorTable()[resourceId] = cursor;
}

// slotIndex counts from 0 and names the slot to clear; kind counts from 1 and names the slot to
// fill, so (2, 134, 1) clears and refills m_cursors[1]. An unknown resource gives false, but
// resource 0 or a kind out of range loads nothing and still gives true.
bool CAdvMFCToolBar::LoadCursorResource(int kind, int resourceId, int slotIndex) {
  if (slotIndex >= 0 && slotIndex < kCursorSlots) m_cursors[slotIndex].reset();
  bool ok = true;
  if (resourceId != 0 && kind >= 1 && kind <= kCursorSlots) {
    std::lock_guard lock(g_cursorMutex);
    auto it = CursorTable().find(resourceId);
    if (it == CursorTable().end()) {
      ok = false;
    } else {
      m_cursors[kind - 1] = it->second;
    }
  }
  ShowSlotCursor();
  return ok;
}

std::optional<QCursor> CAdvMFCToolBar::GetCursorSlot(int slot) const {
  if (slot < 1 || slot > kCursorSlots) return std::nullopt;
  return m_cursors[slot - 1];
}

void CAdvMFCToolBar::ShowSlotCursor() {
  if (m_cursors[kCursorSlots - 1]) {
    setCursor(*m_cursors[kCursorSlots - 1]);
  } else {
    unsetCursor();
  }
}

void CAdvMFCToolBar::contextMenuEvent(QContextMenuEvent* e) {
  if (m_suppressContextMenu) {
    e->accept();
    return;
  }
  QToolBar::contextMenuEvent(e);
}

void CAdvMFCToolBar::mouseReleaseEvent(QMouseEvent* e) {
  if (m_suppressRightButtonUp && e->button() == Qt::RightButton) {
    e->accept();
    return;
  }
  QToolBar::mouseReleaseEvent(e);
}

namespace {
// Internal linkage, so the address always lies in the module this copy was linked into.
const char kModuleAnchor = 0;
}  // namespace

// The buffer must hold at least 260 bytes. It is zeroed first, so a failure leaves an empty string
// and a success needs no terminator written.
bool Module_GetFileNameBuffer(char* buffer) {
  constexpr size_t kSize = 260;
  if (buffer == nullptr) return false;
  std::memset(buffer, 0, kSize);
  Dl_info info{};
  if (dladdr(&kModuleAnchor, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
    return false;
  const char* name = std::strrchr(info.dli_fname, '/');
  name = name != nullptr ? name + 1 : info.dli_fname;
  size_t n = std::strlen(name);
  if (n > kSize - 1) {
    // Keeps the last zero byte as terminator. If a three-byte character starts at 258, name[259]
    // is a continuation byte, so n steps back to 258 and the whole character is dropped.
    n = kSize - 1;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;  // character boundary
  }
  std::memcpy(buffer, name, n);
  return n > 0;
}

std::string Module_GetFileName() {
  char buffer[260];
  return Module_GetFileNameBuffer(buffer) ? std::string(buffer) : std::string();
}
