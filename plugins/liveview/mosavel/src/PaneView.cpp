/*
 * Runs one viewer pane: a toolbar, a grid of cells and the streams shown in them. Button clicks,
 * menu picks and posted requests arrive as numeric ids at OnCommand, which opens a menu or acts on
 * the layout model reached through Model(). Host callbacks in m_host take and give back stream
 * references, and the model notes per cell what is held, so that ReleaseHeld returns just that.
 * Grid viewers are looked up under GridLock. Teardown runs once, ends the subscriptions first, and
 * sets m_tornDown, which stops later commands from starting anything.
 */
#include "PaneView.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include "MosavelPrompt.h"
#include "PaneRegistry.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "foundation/qt/PostTarget.h"
#include "icons/OrlaIcons.h"

namespace {

struct ButtonSpec {
  int id;
  const char* key;  // language key; null: the built-in text
  const char* builtin;
};

// Table order is toolbar order, since BuildToolBar adds the buttons in one pass. In each row
// exactly one of key and builtin is set; a row with neither would hand a null pointer to the text
// conversion.
const ButtonSpec kButtons[] = {
    {ID_STREAM_POPUP, "STREAM_VIEWER_TOOLBAR_WND_POPUP", nullptr},
    {ID_STREAM_EMBED, "STREAM_VIEWER_TOOLBAR_WND_EMBED", nullptr},
    {ID_STREAM_CLOSE, "STREAM_VIEWER_TOOLBAR_WND_CLOSE", nullptr},
    {ID_STREAM_FULLSCREEN, nullptr, "full screen (Not implemented)"},
    {ID_STREAM_SOUND, "STREAM_VIEWER_TOOLBAR_SOUND", nullptr},
    {ID_STREAM_PTZ, "STREAM_VIEWER_TOOLBAR_PTZ", nullptr},
    {ID_STREAM_RATIO, nullptr, "stream ratio (Not implemented)"},
    {ID_STREAM_RESOLUTION, nullptr, "stream resolution (Not implemented)"},
    {ID_STREAM_SINGLE, "STREAM_VIEWER_TOOLBAR_SINGLE", nullptr},
    {ID_STREAM_QUAD, "STREAM_VIEWER_TOOLBAR_QUAD", nullptr},
    {ID_STREAM_SPLIT_9, "STREAM_VIEWER_TOOLBAR_SPLIT_9", nullptr},
    {ID_STREAM_SPLIT_16, "STREAM_VIEWER_TOOLBAR_SPLIT_16", nullptr},
    {ID_STREAM_SPLIT_25, "STREAM_VIEWER_TOOLBAR_SPLIT_25", nullptr},
    {ID_STREAM_SPLIT_36, "STREAM_VIEWER_TOOLBAR_SPLIT_36", nullptr},
    {ID_STREAM_SPLIT_49, "STREAM_VIEWER_TOOLBAR_SPLIT_49", nullptr},
    {ID_STREAM_SPLIT_64, "STREAM_VIEWER_TOOLBAR_SPLIT_64", nullptr},
};

// The buttons' images, in the light-on-dark look of the pane's black strip; the sound button's
// follows the sound cell (BuildToolBar).
struct ButtonImage {
  int id;
  const char* image;
};
const ButtonImage kButtonImages[] = {
    {ID_STREAM_POPUP, "window-pop-out"}, {ID_STREAM_EMBED, "window-embed"}, {ID_STREAM_CLOSE, "window-close"},
    {ID_STREAM_PTZ, "ptz"},              {ID_STREAM_SINGLE, "layout-1"},    {ID_STREAM_QUAD, "layout-4"},
    {ID_STREAM_SPLIT_9, "layout-9"},     {ID_STREAM_SPLIT_16, "layout-16"}, {ID_STREAM_SPLIT_25, "layout-25"},
    {ID_STREAM_SPLIT_36, "layout-36"},
};

// Gives an empty icon for an id without an entry. That concerns the sound button, whose switching
// icon is made in BuildToolBar, and buttons that BuildToolBar takes off the toolbar again.
QIcon ButtonIcon(int id) {
  for (const ButtonImage& b : kButtonImages) {
    if (b.id == id) return Icons_Get(b.image, ICONS_LOOK_DARK);
  }
  return QIcon();
}

// Also the test for "no cell": -1 stands for no sound cell, no hover and no drag source, and it
// fails here, so callers need no separate check before they index a cell.
bool IsCell(int k) { return k >= 0 && k < CStreamLayoutManager::kCellCount; }

std::u16string ToU16(const std::string& utf8) { return Text_Utf8ToUtf16(utf8); }

}  // namespace

// Mouse input of the cell host (cells let their presses through to it).
class CPaneView_Operate::MouseFilter : public QObject {
 public:
  MouseFilter(CPaneView_Operate* view, QObject* parent) : QObject(parent), m_view(view) {}

 protected:
  // Returning false lets the host widget go on handling the event. Two cases are consumed: a
  // double click, and a context menu that OnContextMenu really showed.
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton) m_view->OnMousePress(me->position().toPoint());
        break;
      }
      case QEvent::MouseMove:
        m_view->OnMouseMove(static_cast<QMouseEvent*>(e)->position().toPoint());
        break;
      case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton) m_view->OnMouseRelease(me->position().toPoint());
        break;
      }
      case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton) m_view->OnDoubleClick(me->position().toPoint());
        return true;  // no default handling (a floating caption would dock)
      }
      case QEvent::Leave:
        m_view->OnMouseLeave();
        break;
      case QEvent::ContextMenu: {
        auto* ce = static_cast<QContextMenuEvent*>(e);
        // The keyboard case is left to default handling, because the menu belongs to the cell
        // under the pointer. OnContextMenu runs a nested menu loop in which the pane may go away,
        // so nothing of this object is used after the call.
        if (ce->reason() != QContextMenuEvent::Keyboard && m_view->OnContextMenu(ce->pos())) return true;
        break;
      }
      default:
        break;
    }
    return false;
  }

 private:
  CPaneView_Operate* m_view;
};

// Button releases on the toolbar may complete the overlay switch: the sink follows the flag.
class CPaneView_Operate::ToolbarSync : public QObject {
 public:
  ToolbarSync(CPaneView_Operate* view, QObject* parent) : QObject(parent), m_view(view) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease) {
      // Deferred to the next event loop pass because a filter sees the release before the toolbar
      // itself does; reading the flag here could still give the state from before the click. With
      // this object as the context, Qt drops the call if the filter is deleted first.
      QTimer::singleShot(0, this, [this] { m_view->FrameSink().SetDebugOverlay(m_view->IsDebugOn()); });
    }
    return false;
  }

 private:
  CPaneView_Operate* m_view;
};

// The language file is opened in the base constructor, so texts are ready when the constructor of
// CPaneView_Operate hands &m_language to the PTZ side. The destructor's ReleaseObject pairs with
// InitializeObject here.
CPaneView_BaseData::CPaneView_BaseData() {
  m_language.InitializeObject();
  m_language.OpenXmlFile(Path_GetLanguageFolder() + "Mosavel.xml");
}

CPaneView_BaseData::~CPaneView_BaseData() { m_language.ReleaseObject(); }

// Places the popped-out window one icon size right of and below the frame, at the frame's own
// size. On a 1920 wide screen with 32 px icons, a 400 wide frame at x 100 goes to 132. At x 1500
// the offset place 1532 would end at 1932, so one step back gives 1500, which ends at 1900.
MOS_RECT PaneView_PopOutRect(const QRect& frame, int iconWidth, int iconHeight, const QRect& screen) {
  // Kept on the screen that shows the frame, which need not start at the origin.
  const int screenRight = screen.x() + screen.width();
  const int screenBottom = screen.y() + screen.height();
  int left = frame.left() + iconWidth;
  int top = frame.top() + iconHeight;
  const int width = frame.width();
  const int height = frame.height();
  // At most two steps back: the first undoes the offset, the second goes one icon left of the
  // frame. If that is still too far right, the window is set flush with the screen edge. From x
  // 1560 with width 400 and 32 px icons: 1592, 1560, 1528, then 1520 on a 1920 wide screen.
  for (int i = 0; i < 2 && left + width > screenRight; ++i) left -= iconWidth;
  if (left + width > screenRight) left = screenRight - width;
  // The left edge is checked last so that it wins: a window wider than the screen starts at the
  // screen's left edge and overhangs on the right. The top edge is treated the same way below.
  if (left < screen.x()) left = screen.x();
  for (int i = 0; i < 2 && top + height > screenBottom; ++i) top -= iconHeight;
  if (top + height > screenBottom) top = screenBottom - height;
  if (top < screen.y()) top = screen.y();
  return MOS_RECT{left, top, left + width, top + height};
}

// The sink and the PTZ side receive pointers to members of this view, so the view must stay at its
// address and outlive their use of them.
CPaneView_Operate::CPaneView_Operate(EM_LayoutOP_PaneKind kind) : m_viewKind(kind) {
  m_sink.SetGrid(&m_grid);
  SetPTZLanguage(&m_language);
}

CPaneView_Operate::~CPaneView_Operate() {
  // The host's events must not reach a view that is going.
  delete m_mouseFilter.data();
  delete m_toolbarSync.data();
  m_sink.SetModel(nullptr);
}

QString CPaneView_Operate::Text(const char* key) const {
  return QString::fromStdString(m_language.ReadDataFromXml(key, VERBALO_FLAG_NONE, LANGUAGE_LOCALIZED_DEFAULT));
}

// Cuts the text at the first backslash followed by the letter n. These are two plain characters in
// the language text, not a line break. A text such as Close\nClose the pane gives the label Close;
// a text without the mark is used whole.
QString CPaneView_Operate::ToolbarText(const char* key) const {
  std::string text = m_language.ReadDataFromXml(key, VERBALO_FLAG_CAPTION, LANGUAGE_LOCALIZED_DEFAULT);
  const size_t cut = text.find("\\n");
  if (cut != std::string::npos) text.resize(cut);
  return QString::fromStdString(text);
}

// Takes the number as shown to the user, which starts at 1; callers add 1 to the cell index.
QString CPaneView_Operate::ChannelText(int number) const {
  return QString::fromStdString(
      m_language.ReadFormattedText("CHANNEL_ID", VERBALO_FLAG_TEMPLATE, LANGUAGE_LOCALIZED_DEFAULT, "Channel %d", {number}));
}

QString CPaneView_Operate::ChannelRangeText(int first, int last) const {
  return QString::fromStdString(m_language.ReadFormattedText("CHANNEL_ID_RANGE", VERBALO_FLAG_TEMPLATE,
                                                             LANGUAGE_LOCALIZED_DEFAULT, "Channel %d - %d",
                                                             {first, last}));
}

// Does nothing while a filter is already installed, so a repeated call cannot make one press
// arrive twice. Mouse tracking is needed because hover highlighting depends on moves with no
// button held down.
void CPaneView_Operate::InstallMouseFilter(QWidget* host) {
  if (m_mouseFilter || host == nullptr) return;
  host->setMouseTracking(true);
  auto* filter = new MouseFilter(this, host);
  host->installEventFilter(filter);
  m_mouseFilter = filter;
}

void CPaneView_Operate::BuildToolBar() {
  CAdvMFCToolBar* toolbar = CreateToolBar(CellHost());
  // 24 px images keep all ten buttons on a small pane; hover and press panels stay dark, so the
  // light images read on them as on the strip.
  toolbar->setIconSize(QSize(24, 24));
  toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolbar->setStyleSheet(QStringLiteral(
      "QToolBar { background: transparent; border: none; spacing: 2px; }"
      "QToolButton { background: transparent; border: 1px solid transparent; border-radius: 3px; padding: 3px; }"
      "QToolButton:hover { background: #2c3239; border-color: #4a525b; }"
      "QToolButton:pressed { background: #1c2025; border-color: #f08c1e; }"
      "QToolBar::separator { background: #3a4048; width: 1px; margin: 5px 4px; }"));
  toolbar->LoadCursorResource(2, 134, 1);
  toolbar->LoadCursorResource(3, 135, 2);
  toolbar->LoadCursorResource(4, 136, 3);
  for (const ButtonSpec& b : kButtons) {
    const QString text = b.key != nullptr ? ToolbarText(b.key) : QString::fromUtf8(b.builtin);
    toolbar->AddControlData(b.id, 1, text);
    // Asks the model at the time of the call instead of capturing a value, since the sound cell
    // changes long after the toolbar is built. The document test comes first because Model() is
    // only asked when there is a document.
    const auto soundOn = [this] { return Document() != nullptr && Model().GetSoundCell() >= 0; };
    const QIcon image = b.id == ID_STREAM_SOUND ? Icons_GetSwitch("sound-off", "sound-on", soundOn, ICONS_LOOK_DARK)
                                                : ButtonIcon(b.id);
    QAction* action = toolbar->AddCommandButton(b.id, image, text);
    // The id is copied into the lambda, as b is gone once the loop ends. The toolbar is repainted
    // before OnCommand, because the command may open a menu or close the pane, and then the
    // toolbar may no longer exist.
    QObject::connect(action, &QAction::triggered, toolbar, [this, id = b.id] {
      if (CAdvMFCToolBar* t = GetToolBar()) t->update();
      OnCommand(id);
    });
    // The separators stay when the buttons before them are removed below, and so divide what is
    // left into three groups: window buttons, sound with PTZ, and layouts.
    if (b.id == ID_STREAM_FULLSCREEN || b.id == ID_STREAM_RESOLUTION) toolbar->addSeparator();
  }
  // Removed buttons keep their registration; their commands stay handled.
  const int removed[] = {ViewKind() == PANE_KIND_FIXED ? ID_STREAM_EMBED : ID_STREAM_POPUP, ID_STREAM_FULLSCREEN,
                         ID_STREAM_RATIO, ID_STREAM_RESOLUTION, ID_STREAM_SPLIT_49, ID_STREAM_SPLIT_64};
  for (int id : removed) {
    if (QAction* a = toolbar->FindCommandAction(id)) toolbar->removeAction(a);
  }
  toolbar->ApplyQueuedControls();
  InstallMouseFilter(CellHost());
  // The overlay switch is fed by the grid's own watcher on the toolbar; the frame sink learns
  // the new state right after, for the viewers it makes later.
  m_toolbarSync = new ToolbarSync(this, toolbar);
  toolbar->installEventFilter(m_toolbarSync);
}

// Gives the sink the model and the buffering settings. Teardown and the destructor take the model
// away again with SetModel(nullptr).
void CPaneView_Operate::ApplyViewSettings() {
  m_sink.SetModel(&Model());
  m_sink.SetBufferMode(m_bufferMode, m_bufferFolder);
}

void CPaneView_Operate::InitialUpdate() {
  // Start of the current layout 0 and no sound cell, the layout itself kept.
  Model().GetLayoutForChannels(0);
  ArrangeNow(false);
  SetOwner(CellHost());
}

// The cell windows are placed first and the viewers resized after, so that the viewers are fitted
// to the new cell sizes and not to the old ones.
void CPaneView_Operate::ArrangeNow(bool redraw) {
  ArrangeCells(CellHost(), Model().GetLayout(), Model().GetStartCell());
  ResizeViewers();
  if (redraw && CellHost() != nullptr) CellHost()->update();
}

// Parts North, Gate and 12:00 give "North - Gate [12:00]"; with an empty third part the brackets
// are left out and the title is "North - Gate".
QString CPaneView_Operate::BuildTitle() const {
  if (!m_titleParts[2].isEmpty()) {
    return m_titleParts[0] + QStringLiteral(" - ") + m_titleParts[1] + QStringLiteral(" [") + m_titleParts[2] +
           QStringLiteral("]");
  }
  return m_titleParts[0] + QStringLiteral(" - ") + m_titleParts[1];
}

void CPaneView_Operate::ApplyTitle() {
  if (CPaneDoc_Operate* doc = Document()) doc->SetTitle(BuildTitle());
}

// Runs the command from the event loop, after the current mouse event is finished. The pane window
// is the timer's context, so the command is dropped if the window is destroyed first.
void CPaneView_Operate::PostCommand(int id) {
  QWidget* w = PaneWindow();
  if (w == nullptr) return;
  QTimer::singleShot(0, w, [this, id] { OnCommand(id); });
}

// Sorts an id into a block of ids and turns it into an index by subtracting the start of the
// block. The menu builders add the same start, so a change to a block has to be made on both
// sides.
void CPaneView_Operate::OnCommand(int id) {
  // A command posted before the pane closed must not subscribe or start anything again.
  if (m_tornDown) return;
  // This range test and the default case below rely on the toolbar ids lying together from
  // ID_STREAM_POPUP to ID_STREAM_SPLIT_64. What no case names here is treated as a layout button.
  if (id >= ID_STREAM_POPUP && id <= ID_STREAM_SPLIT_64) {
    switch (id) {
      case ID_STREAM_POPUP:
      case ID_STREAM_EMBED:
        MoveToOtherKind();
        return;
      case ID_STREAM_CLOSE:
        ClosePane();
        return;
      case ID_STREAM_FULLSCREEN:
      case ID_STREAM_RATIO:
      case ID_STREAM_RESOLUTION:
        Mosavel_Prompt(PaneWindow(), EM_MosavelPrompt::Ok, QStringLiteral("This version is not supported."),
                       QString());
        return;
      case ID_STREAM_SOUND:
        RunMenu(SoundMenu());
        return;
      case ID_STREAM_PTZ:
        OnPTZCommand();
        return;
      default:
        RunMenu(LayoutMenu(id));
        return;
    }
  }
  if (id >= ID_SOUND_CELL_FIRST && id < ID_SOUND_CELL_FIRST + 32) {
    OnSoundCell(id - ID_SOUND_CELL_FIRST);
    return;
  }
  if (id >= ID_LAYOUT_RANGE_FIRST && id <= ID_LAYOUT_RANGE_LAST) {
    OnLayoutCommand(id);
    return;
  }
  if (id >= ID_LABEL_DELETE_FIRST && id <= ID_LABEL_DELETE_FIRST + 32) {
    OnLabelDelete(id - ID_LABEL_DELETE_FIRST);
    return;
  }
  if (id >= ID_LABEL_SWAP_FIRST && id < ID_LABEL_SWAP_FIRST + 100) {
    OnLabelSwap(id - ID_LABEL_SWAP_FIRST);
    return;
  }
}

// The id carries the cell index while the text counts from 1: the third cell has id
// ID_SOUND_CELL_FIRST + 2 and reads as channel 3. Picking the checked entry again turns the sound
// off, see OnSoundCell.
std::vector<CPaneMenuEntry> CPaneView_Operate::SoundMenu() {
  std::vector<CPaneMenuEntry> entries;
  const int n = Document() != nullptr ? Model().CountUsedCells() : 32;
  const int sound = Model().GetSoundCell();
  for (int k = 0; k < n; ++k) {
    CPaneMenuEntry e;
    e.id = ID_SOUND_CELL_FIRST + k;
    e.text = ChannelText(k + 1);
    e.checked = k == sound;
    entries.push_back(e);
  }
  return entries;
}

// The single-cell button lists one entry per used cell; a split button lists one entry per page of
// used cells. With no used cells a split button gives an empty list, for which RunMenu shows
// nothing.
std::vector<CPaneMenuEntry> CPaneView_Operate::LayoutMenu(int button) {
  std::vector<CPaneMenuEntry> entries;
  CStreamLayoutManager& m = Model();
  const int n = m.CountUsedCells();
  const int layout = m.GetLayout();
  const int start = m.GetStartCell();
  if (button == ID_STREAM_SINGLE) {
    for (int k = 0; k < n; ++k) {
      CPaneMenuEntry e;
      e.id = ID_SINGLE_CELL_FIRST + k;
      e.text = ChannelText(k + 1);
      e.checked = layout == 0 && start == k;
      entries.push_back(e);
    }
    if (IsDebugOn()) {
      CPaneMenuEntry sep;
      sep.separator = true;
      entries.push_back(sep);
      CPaneDoc_Operate* doc = Document();
      const QString lines[] = {
          QStringLiteral("[CPaneDoc_Operate] - [EM_LayoutOP_PaneKind : %1]").arg(static_cast<int>(doc->m_kind)),
          QStringLiteral("[CPaneDoc_Operate] - [EM_LayoutOP_PaneType : %1]").arg(static_cast<int>(doc->m_type)),
          QStringLiteral("[CPaneDoc_Operate] - [GUID : %1]").arg(QString::fromStdString(Guid_ToString(doc->m_identity))),
          QStringLiteral("[CPaneDoc_Operate] - [COleDateTime : %1 - %2]")
              .arg(doc->m_time.m_dt, 0, 'f', 6)
              .arg(static_cast<int>(doc->m_time.GetStatus())),
      };
      for (const QString& line : lines) {
        CPaneMenuEntry e;
        // These lines share one id that RunMenu ignores, so picking one closes the menu without a
        // command.
        e.id = ID_DEBUG_INFO;
        e.text = QStringLiteral("DEBUG INFO : ") + line;
        entries.push_back(e);
      }
    }
    return entries;
  }
  const int index = button - ID_STREAM_SINGLE;  // 1..7
  if (index < 1 || index > 7) return entries;
  const int perPage = CStreamLayoutManager::GetLayoutCellCount(index);
  // Each layout from 1 to 7 owns a block of 100 ids and the page number is the offset in it.
  // OnLayoutCommand reverses this with a division and a remainder by 100, so a layout must stay
  // below 100 pages.
  const int base = ID_LAYOUT_PAGE_FIRST + (index - 1) * 100;
  // Steps through the first cell of each page. With 9 cells a page and 20 used cells, first is 0,
  // 9 and 18, which gives the ranges 1 - 9, 10 - 18 and 19 - 20; std::min shortens the last one.
  for (int first = 0; first < n; first += perPage) {
    CPaneMenuEntry e;
    e.id = base + first / perPage;
    e.text = ChannelRangeText(first + 1, std::min(first + perPage, n));
    e.checked = layout == index && start >= first && start < first + perPage;
    entries.push_back(e);
  }
  return entries;
}

void CPaneView_Operate::RunMenu(const std::vector<CPaneMenuEntry>& entries) {
  if (entries.empty()) return;
  // On the heap: the pane may be deleted while the menu runs (a close the host posted), and it
  // takes its child menu along.
  QPointer<QMenu> menu = new QMenu(PaneWindow());
  // Held in a named std::function captured by reference so that it can call itself for submenus.
  // It must not be used after this method returns.
  std::function<void(QMenu&, const std::vector<CPaneMenuEntry>&)> fill = [&](QMenu& into,
                                                                             const std::vector<CPaneMenuEntry>& list) {
    for (const CPaneMenuEntry& e : list) {
      if (e.separator) {
        into.addSeparator();
      } else if (!e.submenuTitle.isEmpty()) {
        QMenu* sub = into.addMenu(e.submenuTitle);
        fill(*sub, e.submenu);
      } else {
        QAction* a = into.addAction(e.text);
        a->setData(e.id);
        a->setEnabled(e.enabled);
        // Just the current choice is made checkable, so the other entries stay plain actions.
        if (e.checked) {
          a->setCheckable(true);
          a->setChecked(true);
        }
      }
    }
  };
  fill(*menu, entries);
  QAction* chosen = menu->exec(QCursor::pos());
  if (!menu) return;  // the pane went while the menu was open: nothing of it is left to touch
  // The id is read before the menu is deleted because the menu owns its actions; afterwards chosen
  // is compared with null but not followed.
  const int id = chosen != nullptr ? chosen->data().toInt() : 0;
  delete menu.data();
  // Comes last, since the command may close the pane and no member may be touched after that.
  if (chosen != nullptr && id != ID_DEBUG_INFO) OnCommand(id);
}

// Moves the sound to cell k, or turns it off when k already has it. The old cell's audio reference
// goes back to the host before the new one is taken. With sound in cell 2, choosing 2 gives next =
// -1 and choosing 5 gives next = 5.
void CPaneView_Operate::OnSoundCell(int k) {
  CStreamLayoutManager& m = Model();
  const int s = m.GetSoundCell();
  GUID stream{};
  m.GetStreamGuid(&stream);
  // A null stream GUID means live video, which uses the live callbacks; otherwise the recording
  // callbacks are used, and these also need the stream's GUID.
  const bool live = stream == GUID_NULL;
  const int next = k == s ? -1 : k;
  if (IsCell(s)) {
    // Exactly the audio reference the sound cell holds, for the channel it shows.
    const CStreamCellReference held = m.GetHeldReference(s);
    if (held.media & STREAM_MEDIA_AUDIO) {
      if (live && m_host.liveUpdateAudioRef != nullptr) {
        m_host.liveUpdateAudioRef(&held.device, false, held.channel, false, 0);
      } else if (!live && m_host.recUpdateAudioRef != nullptr) {
        m_host.recUpdateAudioRef(&held.device, &held.stream, false, held.channel, false, 0);
      }
      m.NoteHeldReference(s, STREAM_MEDIA_AUDIO, false);
    }
    // The lock covers both the lookup and the use of the viewer, so the pointer stays valid
    // between the two.
    CAdvCriticalSectionLocker lock(&GridLock());
    if (IGlimper* viewer = GetCellViewer(s)) viewer->FlushAudio(s);
  }
  m.SetSoundCell(-1);
  if (IsCell(next)) {
    GUID device{};
    m.GetCellDeviceGuid(&device, next);
    const int channel = m.GetCellStreamChannel(next);
    bool added = false;
    if (device != GUID_NULL) {
      if (live && m_host.liveUpdateAudioRef != nullptr) {
        added = m_host.liveUpdateAudioRef(&device, true, channel, false, 0);
      } else if (!live && m_host.recUpdateAudioRef != nullptr) {
        added = m_host.recUpdateAudioRef(&device, &stream, true, channel, false, 0);
      }
    }
    // The reference is noted only when the host granted it, so a later release never gives back
    // something that was not taken. The cell becomes the sound cell either way, even if it has no
    // device yet.
    if (added) m.NoteHeldReference(next, STREAM_MEDIA_AUDIO, true);
    m.SetSoundCell(next);
  }
  if (QWidget* w = PaneWindow()) w->update();
}

// Decodes the ids made by LayoutMenu and OnDoubleClick. An id in the single-cell block gives
// layout 0 starting at that cell.
void CPaneView_Operate::OnLayoutCommand(int id) {
  int layout = -1;
  int start = 0;
  if (id >= ID_SINGLE_CELL_FIRST && id < ID_LAYOUT_PAGE_FIRST) {
    layout = 0;
    start = id - ID_SINGLE_CELL_FIRST;
  } else if (id >= ID_LAYOUT_PAGE_FIRST && id < ID_LAYOUT_RANGE_LAST) {
    // The inverse of LayoutMenu's numbering. ID_LAYOUT_PAGE_FIRST + 102 gives layout 102 / 100 + 1
    // = 2 and page 2; with 9 cells a page the start cell is 18.
    layout = (id - ID_LAYOUT_PAGE_FIRST) / 100 + 1;
    start = ((id - ID_LAYOUT_PAGE_FIRST) % 100) * CStreamLayoutManager::GetLayoutCellCount(layout);
  }
  // An id in the layout range that belongs to neither block leaves layout at -1; the pane is
  // repainted and the model stays as it is.
  if (layout < 0) {
    if (QWidget* w = PaneWindow()) w->update();
    return;
  }
  CStreamLayoutManager& m = Model();
  m.SetLayout(layout, start);
  ArrangeNow(true);
  RefreshPTZButton();
  const int previous = m.GetPreviousLayout();
  const int current = m.GetLayout();
  // Stays -1, the value Resync passes as well, unless both the previous and the current layout
  // differ from -1 and 8 and the host offers profileSelect.
  int profile = -1;
  if (previous != -1 && previous != 8 && current != -1 && current != 8 && m_host.profileSelect != nullptr) {
    profile = m_host.profileSelect(previous, current);
  }
  m.NotifyStreamSwitch(STREAM_MEDIA_VIDEO | STREAM_MEDIA_AUDIO, m_switch, Sink(), false, false, profile);
  if (QWidget* w = PaneWindow()) w->update();
}

// When ok comes back false the camera is default-made and not to be used. A true result can still
// carry a null device, which FollowSingleCell tests for itself.
CPTZCamera CPaneView_Operate::SingleCellCamera(bool* ok) {
  CStreamViewerData record;
  *ok = Model().GetSingleCellRecord(&record);
  CPTZCamera camera;
  if (!*ok) return camera;
  camera.device = record.m_device;
  camera.address = ToU16(record.m_identity.m_address);
  camera.port = record.m_identity.m_port;
  camera.channel = record.m_channel;
  return camera;
}

// The PTZ pane steers one camera, so its button is enabled in the single layout 0 and disabled in
// layouts 1 to 7, where an open PTZ pane is closed. In layout 0 an open pane is pointed at the
// cell now shown. Other layout values change nothing.
void CPaneView_Operate::RefreshPTZButton() {
  const int layout = Model().GetLayout();
  if (CAdvMFCToolBar* t = GetToolBar()) {
    if (layout >= 0 && layout <= 7) {
      t->EnableControl(ID_STREAM_PTZ, layout == 0 ? 1 : 0);
      t->ApplyQueuedControls();
    }
  }
  if (layout >= 1 && layout <= 7) {
    Close();
  } else if (layout == 0) {
    FollowSingleCell();
  }
}

void CPaneView_Operate::FollowSingleCell() {
  if (GetPTZPane() == nullptr || Model().GetLayout() != 0) return;
  // The pane follows the single cell it serves; with no camera left there it closes, so it
  // never steers the channel that was shown before.
  bool ok = false;
  const CPTZCamera camera = SingleCellCamera(&ok);
  if (ok && camera.device != GUID_NULL) {
    Retarget(camera);
  } else {
    Close();
  }
}

// Needs the single layout with a valid start cell, because that cell supplies the camera. Since
// the last call passes whether the pane is hidden, the same button shows a hidden pane and hides a
// visible one.
void CPaneView_Operate::OnPTZCommand() {
  CStreamLayoutManager& m = Model();
  if (m.GetLayout() != 0 || !IsCell(m.GetStartCell())) return;
  bool ok = false;
  const CPTZCamera camera = SingleCellCamera(&ok);
  if (!ok) return;
  QWidget* parent = m_parentWindow ? m_parentWindow.data() : PaneWindow();
  if (!Open(parent, PaneWindow(), camera)) return;
  CPTZPane* pane = GetPTZPane();
  Show(pane->isHidden());
}

// Takes the cell's record out of the model first and then returns each held medium to the host. A
// cell that holds nothing has media 0 and is skipped, so the method may be called on an empty cell
// or more than once.
void CPaneView_Operate::ReleaseHeld(int k) {
  const CStreamCellReference held = Model().TakeHeldReference(k);
  if (held.media == 0 || held.device == GUID_NULL) return;
  // Decided by the stream noted with the reference, not by what the model shows now, so a
  // reference goes back through the same family of callbacks it belongs to.
  const bool live = held.stream == GUID_NULL;
  if (held.media & STREAM_MEDIA_VIDEO) {
    if (live && m_host.liveStop != nullptr) {
      m_host.liveStop(&held.device, 0, held.channel, true);
    } else if (!live && m_host.recUpdateVideoRef != nullptr) {
      m_host.recUpdateVideoRef(&held.device, &held.stream, false, held.channel, false, 0);
    }
  }
  if (held.media & STREAM_MEDIA_AUDIO) {
    if (live && m_host.liveUpdateAudioRef != nullptr) {
      m_host.liveUpdateAudioRef(&held.device, false, held.channel, false, 0);
    } else if (!live && m_host.recUpdateAudioRef != nullptr) {
      m_host.recUpdateAudioRef(&held.device, &held.stream, false, held.channel, false, 0);
    }
  }
}

// Puts a new channel into a cell. The checks come before ReleaseHeld, so a call refused by them
// leaves the running stream alone. The result tells whether the cell took the record, not whether
// the stream started: a refused liveStart still returns true.
bool CPaneView_Operate::SetCell(int cell, const GUID* device, const char16_t* address, int port, int channel,
                                int option) {
  if (m_tornDown || m_host.streamAdd == nullptr || m_host.liveStart == nullptr) return false;
  if (!IsCell(cell) || Document() == nullptr) return false;
  CStreamLayoutManager& m = Model();
  const GUID dev = device != nullptr ? *device : GUID_NULL;
  // What the cell showed before is given up first.
  ReleaseHeld(cell);
  // ReleaseHeld has already returned the cell's audio reference, so the model must stop naming it
  // as the sound cell.
  if (m.GetSoundCell() == cell) m.SetSoundCell(-1);
  const std::string addressText = address != nullptr ? Text_Utf16ToUtf8(address) : std::string();
  CStreamViewerData record(dev, addressText, port, channel, 0.0, COleDateTime::valid, 0.0, COleDateTime::valid,
                           option, 0);
  if (!PaneCells_SetRecord(m_grid, m, cell, record)) return false;
  ShowCellMessage(cell, dev == GUID_NULL ? CAdvStatic::MessageAvailable : CAdvStatic::MessageConnection);
  if (CAdvStatic* w = GetCellWindow(cell)) w->update();
  // The video reference is noted and the sink subscribed only after the host has accepted the
  // start, so a refused start leaves nothing to release.
  if (m_host.liveStart(&dev, option, channel, true)) {
    m.NoteHeldReference(cell, STREAM_MEDIA_VIDEO, true);
    m_host.streamAdd(&dev, Sink());
  }
  FollowSingleCell();
  return true;
}

bool CPaneView_Operate::CloseCell(int cell) {
  if (m_tornDown || m_host.streamRemove == nullptr || m_host.liveStop == nullptr) return false;
  // The cell is checked before anything is given up.
  if (!IsCell(cell) || Document() == nullptr) return false;
  CStreamLayoutManager& m = Model();
  GUID device{};
  m.GetCellDeviceGuid(&device, cell);
  // The sink is subscribed per device, so it is removed only with the last cell that shows the
  // device. The count is taken while this cell is still filled: with a device in cells 2 and 5,
  // closing 2 counts 2 and keeps the subscription, and closing 5 counts 1 and removes it.
  if (device != GUID_NULL && m.CountDeviceCells(&device) <= 1) m_host.streamRemove(&device, Sink());
  ReleaseHeld(cell);
  if (m.GetSoundCell() == cell) m.SetSoundCell(-1);
  PaneCells_ReleaseViewer(m_grid, m, cell, true);
  ShowCellMessage(cell, CAdvStatic::MessageAvailable);
  if (CAdvStatic* w = GetCellWindow(cell)) w->update();
  FollowSingleCell();
  return true;
}

// Returns false when no cell has a device, so the caller can tell that there was nothing to close.
bool CPaneView_Operate::CloseAllCells() {
  if (m_tornDown || m_host.streamRemove == nullptr || m_host.liveStop == nullptr) return false;
  if (Document() == nullptr) return false;
  CStreamLayoutManager& m = Model();
  std::vector<GUID> devices;
  std::vector<int> channels;
  if (m.CollectDeviceChannels(devices, channels) == 0) return false;
  std::vector<GUID> removed;
  // Counts down with i-- > 0 because size_t cannot go below zero. The removed list unsubscribes
  // each device once: for the devices A, B, A it removes A, then B, and skips the first A.
  for (size_t i = devices.size(); i-- > 0;) {
    if (std::find(removed.begin(), removed.end(), devices[i]) != removed.end()) continue;
    removed.push_back(devices[i]);
    m_host.streamRemove(&devices[i], Sink());
  }
  // Goes over the whole grid and not just the visible page, because hidden cells can hold
  // references too.
  for (int k = CStreamLayoutManager::kCellCount - 1; k >= 0; --k) {
    ReleaseHeld(k);
    PaneCells_ReleaseViewer(m_grid, m, k, true);
    ShowCellMessage(k, CAdvStatic::MessageAvailable);
    if (CAdvStatic* w = GetCellWindow(k)) w->update();
  }
  m.SetSoundCell(-1);
  FollowSingleCell();
  return true;
}

bool CPaneView_Operate::SwapCells(int a, int b) {
  if (m_tornDown || !IsCell(a) || !IsCell(b) || Document() == nullptr) return false;
  CStreamLayoutManager& m = Model();
  const int sound = m.GetSoundCell();
  if (!PaneCells_Swap(m_grid, m, a, b)) return false;
  // The sound stays with the channel that carries it.
  if (sound == a) m.SetSoundCell(b);
  // Both tests use the sound cell read before the swap, so the first cannot set off the second:
  // with sound in 3, swapping 3 and 7 leaves it in 7.
  if (sound == b) m.SetSoundCell(a);
  if (a != b) SwapCellPositions(a, b);
  return true;
}

// Exchanges the places in the component, then updates the two viewers. RefreshPTZButton is needed
// because in the single layout the visible cell may now show another camera.
void CPaneView_Operate::SwapCellPositions(int a, int b) {
  if (Document() != nullptr) CStreamLayoutComponent::SwapCellPositions(a, b);
  RefreshSwappedViewers(a, b);
  RefreshPTZButton();
}

// Returns -1 without a document, otherwise the count from PaneCells_ReleaseViewers. That count
// does not say which cells changed, so all cell windows are repainted.
int CPaneView_Operate::ReleaseCellViewers(const GUID* device, int channel) {
  if (Document() == nullptr) return -1;
  const int released = PaneCells_ReleaseViewers(m_grid, Model(), device, channel);
  for (int k = 0; k < CStreamLayoutManager::kCellCount; ++k) {
    if (CAdvStatic* w = GetCellWindow(k)) w->update();
  }
  return released;
}

// Collects up to wanted cells from start upwards. A cell is free when it has neither a viewer nor
// a device; includeUsed skips that test. The result is the number found, which can be more than
// was written: with wanted 3 and capacity 2, three free cells return 3 and fill two places. A null
// cells pointer just counts.
int CPaneView_Operate::FindFreeCells(int wanted, int* cells, int capacity, int start, bool includeUsed) {
  if (wanted < 1 || Document() == nullptr) return -1;
  CStreamLayoutManager& m = Model();
  std::vector<int> found;
  for (int k = std::max(start, 0); k < CStreamLayoutManager::kCellCount && static_cast<int>(found.size()) < wanted;
       ++k) {
    if (!includeUsed) {
      bool hasViewer = false;
      {
        // Held for the viewer lookup alone and released before the model is asked, which keeps the
        // locked stretch short.
        CAdvCriticalSectionLocker lock(&GridLock());
        hasViewer = GetCellViewer(k) != nullptr;
      }
      if (hasViewer || !m.IsCellDeviceEmpty(k)) continue;
    }
    found.push_back(k);
  }
  if (cells != nullptr && capacity > 0) {
    const size_t n = std::min(found.size(), static_cast<size_t>(capacity));
    std::copy_n(found.begin(), n, cells);
  }
  return static_cast<int>(found.size());
}

int CPaneView_Operate::Resync(bool hidden, uint16_t mediaFlags) {
  // A closed pane holds nothing any more and takes nothing again.
  if (m_tornDown || Document() == nullptr) return 0;
  Model().NotifyStreamSwitch(mediaFlags, m_switch, Sink(), true, hidden, -1);
  return 0;
}

// With replace set, the part changes only if it still equals oldText, compared with case, so a
// caller working from an outdated title changes nothing. Null texts count as empty, and an empty
// part matches a null oldText.
bool CPaneView_Operate::SetTitlePart(int part, const char16_t* text, const char16_t* oldText, bool replace) {
  if (part < 0 || part > 2) return false;
  const QString newText = text != nullptr ? QString::fromUtf16(text) : QString();
  if (replace) {
    const QString old = oldText != nullptr ? QString::fromUtf16(oldText) : QString();
    if (m_titleParts[part].compare(old, Qt::CaseSensitive) != 0) return false;
  }
  // Stored before the document test, so without a document the call returns false but the text is
  // kept and appears in the next title built.
  m_titleParts[part] = newText;
  if (Document() == nullptr) return false;
  ApplyTitle();
  return true;
}

int CPaneView_Operate::CellAt(const QPoint& hostPoint, int count) {
  return GetCellFromPoint(CellHost(), hostPoint.x(), hostPoint.y(), count);
}

// Builds the menu and, beside it, m_swapEntries, whose positions are the swap ids. The two belong
// together: the list is cleared at the start here and again in OnLabelSwap, so an id from an
// earlier menu finds no entry.
std::vector<CPaneMenuEntry> CPaneView_Operate::LabelContextMenu(int cell) {
  std::vector<CPaneMenuEntry> entries;
  m_swapEntries.clear();
  CPaneDoc_Operate* doc = Document();
  if (doc == nullptr || doc->m_type != PANE_TYPE_LABEL || !IsCell(cell)) return entries;
  CStreamLayoutManager& m = Model();
  bool hasViewer = false;
  {
    CAdvCriticalSectionLocker lock(&GridLock());
    hasViewer = GetCellViewer(cell) != nullptr;
  }
  if (!hasViewer && m.IsCellDeviceEmpty(cell)) return entries;
  CPaneMenuEntry del;
  del.id = ID_LABEL_DELETE_FIRST + cell;
  del.text = Text("LABEL_CHANNEL_DELETE");
  entries.push_back(del);
  int first = -1;
  int last = -1;
  m.GetVisibleRange(&first, &last);
  GUID device{};
  m.GetCellDeviceGuid(&device, cell);
  const int channel = m.GetCellChannel(cell);
  // The test k >= 0 makes the loop end at once when no range is visible and first is still -1.
  for (int k = first; k >= 0 && k <= last; ++k) {
    if (k == cell) continue;
    // Keeps the label, device and channel as they are when the menu opens, so the request sent
    // later describes the cell the user clicked.
    m_swapEntries.push_back({doc->m_identity, device, channel, cell, k});
  }
  CPaneMenuEntry sep;
  sep.separator = true;
  entries.push_back(sep);
  if (m_swapEntries.size() > 1) {
    CPaneMenuEntry sub;
    sub.submenuTitle = Text("LABEL_SWAP_CHANNEL");
    for (size_t j = 0; j < m_swapEntries.size(); ++j) {
      CPaneMenuEntry e;
      e.id = ID_LABEL_SWAP_FIRST + static_cast<int>(j);
      e.text = ChannelText(m_swapEntries[j].target + 1);
      sub.submenu.push_back(e);
    }
    entries.push_back(sub);
  } else {
    CPaneMenuEntry grey;
    grey.id = ID_LABEL_SWAP_FIRST;
    grey.text = Text("LABEL_SWAP_CHANNEL");
    grey.enabled = false;
    entries.push_back(grey);
  }
  return entries;
}

bool CPaneView_Operate::OnContextMenu(const QPoint& p) {
  const int cell = CellAt(p, -1);
  std::vector<CPaneMenuEntry> entries = LabelContextMenu(cell);
  if (entries.empty()) return false;
  RunMenu(entries);
  return true;
}

void CPaneView_Operate::OnLabelDelete(int k) {
  CPaneDoc_Operate* doc = Document();
  if (doc == nullptr || doc->m_type != PANE_TYPE_LABEL || k < 0 || k > 32) return;
  // Watches the window through the prompt's nested event loop. It has to be tested before
  // m_tornDown, because the view's members cannot be read once the pane is deleted.
  QPointer<QWidget> alive(PaneWindow());
  const bool confirmed = Mosavel_Prompt(PaneWindow(), EM_MosavelPrompt::YesNoExclamation,
                                        Text("Stream_Msg_Label_Channel_Delete"), Text("LABEL_CHANNEL_DELETE"));
  // The pane may have been closed and deleted while the prompt was open.
  if (!alive || m_tornDown || !confirmed) return;
  if (m_host.labelChannelRequest == nullptr) return;
  GUID device{};
  Model().GetCellDeviceGuid(&device, k);
  const int channel = k == 32 ? -1 : Model().GetCellChannel(k);
  m_host.labelChannelRequest(OPERATE_CHANNEL_DELETE, &doc->m_identity, k, &device, channel, nullptr, 2);
}

// Turns the swap id's index back into the stored entry and asks the host to do the move; the cells
// are not changed here. An index beyond the list is ignored.
void CPaneView_Operate::OnLabelSwap(int j) {
  if (j >= 0 && static_cast<size_t>(j) < m_swapEntries.size() && m_host.labelChannelMove != nullptr) {
    const CMenuOperateData_LabelChannel e = m_swapEntries[static_cast<size_t>(j)];
    m_host.labelChannelMove(&e.label, e.source, &e.device, e.channel, e.target);
  }
  m_swapEntries.clear();
}

// Takes the highlight off the old cell and selects the new one. -1 means that the pointer is over
// no cell. Moves within one cell return at once, so the lock is not taken for every mouse move.
void CPaneView_Operate::SetHover(int cell) {
  if (cell == m_hoverCell) return;
  if (IsCell(m_hoverCell)) {
    CAdvCriticalSectionLocker lock(&GridLock());
    if (IGlimper* viewer = GetCellViewer(m_hoverCell)) viewer->SetSelected(0, true);
    // The window paints its own frame over the video too, so it is cleared in either case.
    if (CAdvStatic* w = GetCellWindow(m_hoverCell)) w->SetHighlight(false);
  }
  m_hoverCell = cell;
  if (IsCell(cell)) SelectCell(cell);
}

// Prepares a drag, which label panes allow for a filled cell outside the single layout, where
// there is no second visible cell to drop on.
void CPaneView_Operate::OnMousePress(const QPoint& p) {
  CPaneDoc_Operate* doc = Document();
  if (doc == nullptr || doc->m_type != PANE_TYPE_LABEL) return;
  const int cell = CellAt(p, -1);
  if (!IsCell(cell) || Model().GetLayout() == 0 || Model().IsCellDeviceEmpty(cell)) return;
  if (QWidget* host = CellHost()) host->setCursor(Qt::PointingHandCursor);
  m_dragSourceCell = cell;
  if (!IsArmed()) {
    CAdvStatic* w = GetCellWindow(cell);
    Arm(p, w != nullptr ? w->size() : QSize());
  }
}

void CPaneView_Operate::OnMouseMove(const QPoint& p) {
  CPaneDoc_Operate* doc = Document();
  if (doc == nullptr || doc->m_type != PANE_TYPE_LABEL) return;
  SetHover(CellAt(p, -1));
  // Both conditions are needed: a source cell from OnMousePress and an armed drag. Without them a
  // move changes the hover and nothing else.
  if (m_dragSourceCell >= 0 && IsArmed()) {
    if (QWidget* host = CellHost()) host->setCursor(Qt::PointingHandCursor);
    CDragWndOperation::OnMouseMove(p);
  }
}

void CPaneView_Operate::EndCellDrag() {
  EndDrag();
  m_dragSourceCell = -1;
}

// A drop on another cell asks the host to move the channel; a drop on the source cell or outside
// the cells sends nothing. EndCellDrag comes last because it resets m_dragSourceCell, which the
// request still needs.
void CPaneView_Operate::OnMouseRelease(const QPoint& p) {
  if (m_dragSourceCell < 0) {
    EndCellDrag();
    return;
  }
  if (QWidget* host = CellHost()) host->setCursor(Qt::ArrowCursor);
  CPaneDoc_Operate* doc = Document();
  const int target = CellAt(p, -1);
  if (doc != nullptr && IsCell(target) && target != m_dragSourceCell && m_host.labelChannelMove != nullptr) {
    GUID device{};
    Model().GetCellDeviceGuid(&device, m_dragSourceCell);
    m_host.labelChannelMove(&doc->m_identity, m_dragSourceCell, &device, Model().GetCellChannel(m_dragSourceCell),
                            target);
  }
  if (IsCell(target)) {
    CAdvCriticalSectionLocker lock(&GridLock());
    if (CAdvStatic* w = GetCellWindow(target)) w->SetHighlight(false);
  }
  EndCellDrag();
}

// Leaving the cell host abandons a drag, so a release that comes later finds no source cell and
// sends no move.
void CPaneView_Operate::OnMouseLeave() {
  SetHover(-1);
  EndCellDrag();
}

// Switches between the single view and the split view. In a split layout it shows the clicked cell
// alone; in layout 0 it goes back to the previous layout and page. Layout 2 with page 1 posts
// ID_LAYOUT_PAGE_FIRST + 101, which OnLayoutCommand reads back as the same pair.
void CPaneView_Operate::OnDoubleClick(const QPoint& p) {
  CStreamLayoutManager& m = Model();
  const int cell = CellAt(p, m.CountUsedCells());
  if (!IsCell(cell)) return;
  const int layout = m.GetLayout();
  if (layout != 0) {
    PostCommand(ID_SINGLE_CELL_FIRST + cell);
    return;
  }
  const int previous = m.GetPreviousLayout();
  int target = previous;
  int page = 0;
  if (previous == -1 || previous == 8) {
    // With no usable previous layout, the model picks one that suits the number of used cells,
    // opened at page 0.
    target = m.GetLayoutForUsedCells();
  } else {
    page = std::max(m.GetPreviousPage(), 0);
  }
  if (target >= 1 && target <= 7) PostCommand(ID_LAYOUT_PAGE_FIRST + (target - 1) * 100 + page);
}

bool CPaneView_Operate::HandleMessage(const CMessageEvent& message) {
  if (message.Message() == WM_STREAMVIEW_RESYNC) {
    // The low 16 bits are the media flags and the next 16 the hidden flag: 0x10003 means hidden
    // with flags 3.
    const uintptr_t w = message.WParam();
    Resync(((w >> 16) & 0xFFFF) != 0, static_cast<uint16_t>(w & 0xFFFF));
    return true;
  }
  if (message.Message() == WM_STREAMVIEW_PTZ_CLOSED) {
    // Forget is called for a parameter of 1 alone, but the message counts as handled in both
    // cases.
    if (message.WParam() == 1) Forget();
    return true;
  }
  return false;
}

// Builds a second pane of the given kind with the same title, time, channels and layout, and asks
// the host to close this one only after the new one exists. On failure this pane stays open with
// its streams untouched.
bool CPaneView_Operate::RebuildAs(EM_LayoutOP_PaneKind kind, const MOS_RECT* rect) {
  CPaneDoc_Operate* doc = Document();
  if (m_operate == nullptr || m_host.requestClose == nullptr || doc == nullptr) return false;
  std::vector<CStreamViewerData> records;
  Model().CopyUsedCells(records);
  // Kept in named variables so that the pointers from c_str() stay valid for the whole BeginLayout
  // call.
  const std::u16string t1 = m_titleParts[0].toStdU16String();
  const std::u16string t2 = m_titleParts[1].toStdU16String();
  const std::u16string t3 = m_titleParts[2].toStdU16String();
  const int id = m_operate->BeginLayout(kind, doc->m_type, &doc->m_identity, doc->m_time.m_dt,
                                        static_cast<int>(doc->m_time.GetStatus()), t1.c_str(), t2.c_str(),
                                        t3.c_str(), static_cast<int>(records.size()));
  if (id == 0) return false;
  // A time that is not valid is sent as 0.0; the status passed beside it tells the receiver that
  // the number has no meaning.
  auto when = [](const COleDateTime& t) { return t.IsValid() ? t.m_dt : 0.0; };
  for (const CStreamViewerData& r : records) {
    const std::u16string address = ToU16(r.m_identity.m_address);
    m_operate->AddLayoutChannel(id, &r.m_device, address.c_str(), r.m_identity.m_port, r.m_channel, when(r.m_begin),
                                static_cast<int>(r.m_begin.GetStatus()), when(r.m_end),
                                static_cast<int>(r.m_end.GetStatus()), -1);
  }
  // Set before EndLayout, so that this pane already counts as closing while its replacement is
  // being made.
  m_closing = true;
  QWidget* made = m_operate->EndLayout(id, m_parentWindow.data(), -1, Model().GetLayout(), Model().GetStartCell(),
                                       true, rect);
  if (made == nullptr) {
    // Still open and still showing its streams: it is not closing.
    m_closing = false;
    return false;
  }
  m_host.requestClose(ViewKind(), PaneWindow());
  return true;
}

// Safe to call repeatedly, as the flag set at the start ends later calls. The order matters: input
// and the PTZ pane stop first, then the subscriptions, then the held references, and the viewers
// go last, when no new frames are expected.
void CPaneView_Operate::Teardown() {
  if (m_tornDown) return;
  m_tornDown = true;
  // A closed pane no longer answers the host, even while its window waits to be deleted.
  PaneRegistry::Remove(PaneWindow());
  delete m_mouseFilter.data();
  delete m_toolbarSync.data();
  Close();  // the PTZ pane
  EndCellDrag();
  CPaneDoc_Operate* doc = Document();
  // Unsubscribed from every device before anything else goes, so no frame arrives later
  // (whatever else the host registered: a sink it still calls must never outlive the view).
  if (m_host.streamRemove != nullptr) m_host.streamRemove(&GUID_NULL, Sink());
  if (doc != nullptr && m_host.streamRemove != nullptr && m_host.liveStop != nullptr && m_host.recClose != nullptr) {
    CStreamLayoutManager& m = Model();
    // A range test on the enum, so the pane types for recordings must keep their values between
    // these two.
    if (doc->m_type >= PANE_TYPE_DEVICE_EVENT && doc->m_type <= PANE_TYPE_RECORDED) {
      GUID stream{};
      m.GetStreamGuid(&stream);
      std::vector<CStreamViewerData> used;
      m.CopyUsedCells(used);
      for (const CStreamViewerData& r : used) {
        if (r.m_device != GUID_NULL) m_host.recClose(&r.m_device, &stream, r.m_channel, Sink());
      }
      // The returned references are dropped on purpose: recClose has already been called for the
      // used cells, so only the model's notes are cleared here.
      for (int k = 0; k < CStreamLayoutManager::kCellCount; ++k) m.TakeHeldReference(k);
    } else {
      // Exactly what the cells hold, hidden cells included; nothing another pane holds.
      m.ReleaseAllReferences(m_switch, Sink());
      for (int k = 0; k < CStreamLayoutManager::kCellCount; ++k) ReleaseHeld(k);
    }
  }
  // The sink loses its model before the viewers are released, so it cannot reach the model while
  // they go.
  m_sink.SetModel(nullptr);
  ReleaseViewers();
}
