// The soak of the whole program, in-process and offscreen: the application object with its main
// window, the five plug-ins and the device service against 16 simulated recorders. The core
// driver's recorder faults, device work (through the host callbacks) and label work mix with
// device and label panes opened, closed, switched between layouts and pages, given a sound
// cell, and tabs changed. Checked at checkpoints and after the close sequence.
#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "SoakCore.h"
#include "foundation/Text.h"
#include "foundation/Thread.h"
#include "shell/Application.h"
#include "shell/HostCallbackTable.h"
#include "shell/testing/ProgramFolders.h"
#include "shell/testing/Pump.h"
#include "testing/CellPictures.h"

namespace {

using namespace soak;

// Pane toolbar buttons and menu command ranges of the live view.
constexpr int kSoundButton = 32895;
// SwitchLayoutOf adds 0 to 5 to this id, so the six layout buttons must keep consecutive ids from
// here on.
constexpr int kSingleButton = 32899;
// A sound menu entry's command minus this value is the cell index within the whole pane, not
// within the page: 33110 means cell 4.
constexpr int kSoundCellFirst = 33106;
constexpr int kSingleCellFirst = 33206;
// Each layout after the single cell owns a block of 100 commands, and the offset inside the block
// is the page. For 33608 the offset is 102: block 1 gives layout 2 (9 cells), and page 2 starts at
// cell 18.
constexpr int kLayoutPageFirst = 33506;
// Exclusive end: (34206 - 33506) / 100 gives seven blocks, which match entries 1 to 7 of
// kLayoutCells. A wider range would index past that array.
constexpr int kLayoutPageLast = 34206;
// Cells per page, indexed by ModelPane::layout. Index 0 is the single cell, which has its own
// command range above.
constexpr int kLayoutCells[] = {1, 4, 9, 16, 25, 36, 49, 64};
constexpr int kMaxFixedPanes = 3;
constexpr int kMaxFloatingPanes = 2;

std::u16string U16(const std::string& text) { return Text_Utf8ToUtf16(text); }


// Answers yes to every question so that the close sequence can go on without an operator.
class AutoPrompt : public IShellPrompt {
 public:
  bool Confirm(QWidget*, const std::string&, const std::string&) override {
    // Counted over the whole run: main expects exactly one question by the time the window closes,
    // so a question asked in the middle of the soak fails that check too.
    ++asked;
    return true;
  }
  void Inform(QWidget*, const std::string& text, const std::string&) override {
    std::printf("  program says: %s\n", text.c_str());
  }
  int asked = 0;
};

// The longest time the UI thread went without running its timers, outside the checks.
class Watchdog : public QObject {
 public:
  // A 10 ms timer runs on the UI thread and the gap between two ticks is measured. If a handler
  // blocks the event loop for 400 ms, the next tick comes that late and records about 400. A gap
  // is seen only once the tick after it has run.
  Watchdog() {
    m_clock.start();
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
      const qint64 now = m_clock.elapsed();
      // A negative m_last means there is no earlier tick to measure from, as after construction or
      // Resume.
      if (m_last >= 0) m_longest = std::max(m_longest, now - m_last);
      m_last = now;
    });
    m_timer.start(10);
  }
  // The checks themselves run on the UI thread: they are not the program's stalls.
  void Suspend() {
    // Resume clears m_longest, so the maximum so far has to be saved here or the stalls of earlier
    // phases would be lost.
    m_kept = std::max(m_kept, m_longest);
    m_timer.stop();
  }
  void Resume() {
    // Without this the first tick after the pause would count the whole pause as a stall.
    m_last = -1;
    m_longest = 0;
    m_timer.start(10);
  }
  qint64 Longest() const { return std::max(m_kept, m_longest); }

 private:
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = -1;
  qint64 m_longest = 0;
  qint64 m_kept = 0;
};


// Starts at the widget itself and climbs through its parents. A widget outside the MDI area, or a
// null one, gives null, so callers must test the result.
QMdiSubWindow* SubWindowOf(QWidget* w) {
  for (QWidget* p = w; p != nullptr; p = p->parentWidget()) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(p)) return sub;
  }
  return nullptr;
}

// One open pane as the driver opened and switched it.
struct ModelPane {
  // Turns null by itself when the program destroys the window, which is how the model learns of
  // panes it did not close itself.
  QPointer<QWidget> window;
  int kind = PANE_KIND_FIXED;
  int type = PANE_TYPE_DEVICE;
  // The GUID of the device or of the label, depending on type.
  GUID identity{};
  std::vector<std::pair<GUID, int>> cells;  // device and channel per cell; zero device: empty
  // Index into kLayoutCells, or -1 until the driver has picked a layout. Expected and CheckCells
  // skip a pane without one, because they could not tell which cells it shows.
  int layout = -1;
  // First cell of the shown page, counted over all the cells of the pane.
  int start = 0;
  // The chosen sound cell, counted over the whole pane like start, or -1 for none.
  int sound = -1;
  // A sound choice takes its audio reference even for a cell off the shown page; the next
  // layout switch or hiding gives it up, and only a sound cell on the page takes it again.
  bool soundOffPage = false;
  // A fixed pane gives up its sound when the main window loses activation; the next activation
  // of the window or of its tab, a layout switch or a sound choice takes it again.
  bool soundMuted = false;
  std::string name;
  // What was done to the pane, each with "+" when all its recorders were connected then and
  // "-" when one was away (printed with a mismatch in trace mode).
  std::string history;
  // With layout 1 and start 4 the page holds cells 4 to 7. The test for a negative layout comes
  // first because it guards the array access.
  bool OnPage(int k) const { return layout >= 0 && k >= start && k < start + kLayoutCells[layout]; }
};

// Carries the core driver's device and label work into the program through the host callbacks,
// converting UTF-8 to UTF-16 on the way. The two hooks let the window half of the driver act
// before a label changes or a device goes.
class ProgramHost : public ISoakHost {
 public:
  explicit ProgramHost(CMainFrame& frame) : m_frame(frame) {}
  CDeviceManager& Manager() override { return *m_frame.DeviceManager(); }
  std::string ListsPath() override { return m_frame.Setup().deviceListsPath; }
  int AddDevice(const std::string& address, int port, const std::string& alias, const std::string& account,
                const std::string& password) override {
    // The strings that U16 returns are temporaries. They live until the call ends, so the pointers
    // are good for its duration and no longer.
    return Device_Add(U16(address).c_str(), port, U16(alias).c_str(), U16(account).c_str(), U16(password).c_str());
  }
  int ModifyDevice(int id, const std::string& address, int port, const std::string& alias, const std::string& account,
                   const std::string& password) override {
    return Device_Modify(id, U16(address).c_str(), port, U16(alias).c_str(), U16(account).c_str(),
                         U16(password).c_str());
  }
  int RemoveDevice(int id, const std::string& address, int port) override {
    return Device_Remove(id, U16(address).c_str(), port);
  }
  bool QueueLabel(int op, const GUID* label, const std::string& name) override {
    return Label_QueueOperation(op, label, U16(name).c_str(), 0);
  }
  bool QueueLabelChannel(int op, const GUID* label, int position, const GUID* device, int channel) override {
    return Label_QueueChannelOperation(op, label, position, device, channel, nullptr, 0);
  }
  bool SwapLabelChannels(const GUID* label, int a, int b) override {
    return Label_SwapChannels(label, a, nullptr, -1, b);
  }
  // The leading :: picks the free function; without it the method would call itself without end.
  void Pump(int ms) override { ::Pump(ms); }
  void BeforeLabelChange(const GUID& label) override {
    // Calling an empty std::function throws, so an unset hook is skipped.
    if (beforeLabelChange) beforeLabelChange(label);
  }
  void BeforeDeviceRemoval(const GUID& device) override {
    if (beforeDeviceRemoval) beforeDeviceRemoval(device);
  }
  // Assigned after construction, because the UiDriver behind them needs the CoreDriver, which in
  // turn needs this host.
  std::function<void(const GUID&)> beforeLabelChange;
  std::function<void(const GUID&)> beforeDeviceRemoval;

 private:
  CMainFrame& m_frame;
};

// Calls `changed` whenever the watched window's activation changes, before the window itself
// hears of it.
class ActivationWatch : public QObject {
 public:
  ActivationWatch(QWidget& window, std::function<void()> changed) : m_changed(std::move(changed)) {
    window.installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ActivationChange) m_changed();
    // Returning false passes the event on, so the window still handles its own activation change.
    return false;
  }

 private:
  std::function<void()> m_changed;
};

// The windows half of the driver.
class UiDriver {
 public:
  UiDriver(CMainFrame& frame, CoreDriver& core, Rng& rng, Checks& checks)
      : m_frame(frame), m_core(core), m_rng(rng), m_checks(checks), m_activation(frame, [this] { OnActivation(); }) {
    // Every tab change, also the ones a pane's opening makes and undoes between two steps.
    // The tab shown takes its sound again; the others gave up what they held.
    QObject::connect(frame.MdiArea(), &QMdiArea::subWindowActivated, &m_activation, [this](QMdiSubWindow* window) {
      // A null window must not reach GaveUpBehind, which would then treat each open fixed pane as
      // hidden.
      if (window == nullptr) return;  // the main window lost activation: OnActivation
      for (ModelPane& p : m_panes) {
        if (p.kind == PANE_KIND_FIXED && p.window != nullptr && SubWindowOf(p.window) == window) p.soundMuted = false;
      }
      GaveUpBehind(window);
    });
  }

  // One random action; answers its name.
  const char* Step() {
    // Device and label steps of the core driver may have closed panes since the last window step.
    Prune();
    const int pick = m_rng.Uniform(0, 9);
    // Indexed by pick, so the order must follow the switch below. Repeated entries are the
    // weights: of ten draws, on average three switch a layout, two open a device pane, two choose
    // a sound and the other three actions get one each. The name is returned even when the action
    // found nothing to do.
    static const char* const kNames[] = {"open device pane", "open device pane", "open label pane", "close pane",
                                         "switch layout",    "switch layout",    "switch layout",   "choose sound",
                                         "choose sound",     "change tab"};
    switch (pick) {
      case 0:
      case 1:
        OpenDevicePane();
        break;
      case 2:
        OpenLabelPane();
        break;
      case 3:
        ClosePane();
        break;
      case 4:
      case 5:
      case 6:
        SwitchLayout();
        break;
      case 7:
      case 8:
        ChooseSound();
        break;
      default:
        ChangeTab();
        break;
    }
    return kNames[pick];
  }

  // Panes whose window is gone (a removed device's panes close with it) leave the model.
  void Prune() {
    IMOS_StreamOperate* live = m_frame.LiveView();
    // The order of the tests matters: a null window or a missing live view settles the case before
    // either is used. Erasing moves the remaining elements, so pointers and references into
    // m_panes do not survive a call to this method.
    std::erase_if(m_panes, [&](const ModelPane& p) {
      return p.window == nullptr || live == nullptr ||
             !live->IsValidPane(static_cast<EM_LayoutOP_PaneKind>(p.kind), p.window) ||
             live->IsPaneClosing(static_cast<EM_LayoutOP_PaneKind>(p.kind), p.window);
    });
  }

  void CloseWhere(const std::function<bool(const ModelPane&)>& match) {
    // Events are pumped inside this loop. That is allowed because the activation and tab handlers
    // change flags of the panes but never add or remove one; the erasing waits for the Prune after
    // the loop.
    for (ModelPane& p : m_panes) {
      if (p.window != nullptr && match(p)) {
        // Noted before the copy is taken, so that the kept history ends with the close.
        Note(p, "close");
        m_closed.push_back(p);
        // Drops the oldest copy once there are more than 40, which bounds memory in a long run.
        if (m_closed.size() > 40) m_closed.erase(m_closed.begin());
        Viewer_Close(static_cast<EM_LayoutOP_PaneKind>(p.kind), p.window);
        // The pane counts as closed once its window is destroyed or the live view no longer knows
        // it, whichever comes first. The result of the wait is not used; the check below asks
        // again.
        PumpUntil([&] { return p.window == nullptr || !m_frame.LiveView()->IsValidPane(
                                                           static_cast<EM_LayoutOP_PaneKind>(p.kind), p.window); },
                  5000);
        m_checks.Expect(p.window == nullptr ||
                            !m_frame.LiveView()->IsValidPane(static_cast<EM_LayoutOP_PaneKind>(p.kind), p.window),
                        "pane " + p.name + " did not close");
        ++m_core.Counts()["pane close"];
      }
    }
    Prune();
  }

  // The label's panes close before the label changes.
  void BeforeLabelChange(const GUID& label) {
    CloseWhere([&](const ModelPane& p) { return p.type == PANE_TYPE_LABEL && p.identity == label; });
  }
  void BeforeDeviceRemoval(const GUID& device) {
    // Looks for label panes with at least one cell of the device. The device's own panes are left
    // alone: they close with the device and Prune drops them.
    CloseWhere([&](const ModelPane& p) {
      if (p.type != PANE_TYPE_LABEL) return false;
      for (const auto& c : p.cells) {
        if (c.first == device) return true;
      }
      return false;
    });
  }

  // The main window lost activation (a floating pane took it, say): the shown fixed pane gave
  // up its sound, and an off-page sound cell does not take it again. Activation takes the
  // sound of a cell on the page again.
  void OnActivation() {
    const bool active = m_frame.isActiveWindow();
    // When the main window is inactive because it was minimised, the model keeps its sound flags
    // as they are.
    if (!active && m_frame.isMinimized()) return;
    QMdiSubWindow* shown = m_frame.MdiArea()->activeSubWindow();
    for (ModelPane& p : m_panes) {
      if (p.kind != PANE_KIND_FIXED || p.window == nullptr || SubWindowOf(p.window) != shown) continue;
      // Losing activation changes both flags, regaining it clears just soundMuted. With cells 0 to
      // 3 shown and cell 6 as an off-page sound, one loss and return leaves no audio reference
      // expected for cell 6 until the sound is chosen again.
      p.soundMuted = !active;
      if (!active) p.soundOffPage = false;
    }
  }

  // After every step: a fixed pane behind another tab gave up what it held.
  void Observe() { GaveUpBehind(m_frame.MdiArea()->activeSubWindow()); }

  void GaveUpBehind(QMdiSubWindow* shown) {
    for (ModelPane& p : m_panes) {
      // soundMuted is left alone here, since Expected skips a fixed pane behind another tab
      // whatever its flags say. Floating panes have no tab and keep their sound.
      if (p.kind == PANE_KIND_FIXED && p.window != nullptr && SubWindowOf(p.window) != shown) p.soundOffPage = false;
    }
  }

  // What the open panes' visible cells hold, as the driver made them.
  void Expected(std::map<std::string, std::vector<int>>& video, std::map<std::string, std::vector<int>>& audio) {
    Prune();
    // A fixed pane opens through a posted event, so the tab it hides may have changed since
    // the last step's look.
    Observe();
    QMdiSubWindow* active = m_frame.MdiArea()->activeSubWindow();
    for (const ModelPane& p : m_panes) {
      if (p.layout < 0) continue;
      // A fixed pane behind another tab is expected to hold nothing, while floating panes count
      // whichever tab is in front.
      if (p.kind == PANE_KIND_FIXED && SubWindowOf(p.window) != active) continue;
      const bool sound = !p.soundMuted;
      const int used = static_cast<int>(p.cells.size());
      const int per = kLayoutCells[p.layout];
      // The last page may be partly filled: with 10 cells, 9 per page and start 9, the loop visits
      // cell 9 alone. A page past the used cells adds nothing.
      for (int k = p.start; k < std::min(used, p.start + per); ++k) {
        const auto& [device, channel] = p.cells[static_cast<size_t>(k)];
        // An empty label position holds no stream.
        if (device == GUID_NULL || channel < 0) continue;
        auto& v = video[Key(device)];
        v.resize(static_cast<size_t>(m_core.Channels()), 0);
        // Counts add up over panes: a channel shown in the front device pane and also in a
        // floating label pane is expected to have 2 video references.
        ++v[static_cast<size_t>(channel)];
        auto& a = audio[Key(device)];
        // The audio entry is made even without sound, so both maps always hold the same devices
        // and a silent channel is expected as an explicit 0.
        a.resize(static_cast<size_t>(m_core.Channels()), 0);
        if (k == p.sound && sound) ++a[static_cast<size_t>(channel)];
      }
      // The loop above covers the shown page and so misses a sound cell elsewhere. Such a cell
      // adds one audio reference and no video.
      if (sound && p.soundOffPage && p.sound >= 0 && p.sound < used && !p.OnPage(p.sound)) {
        const auto& [device, channel] = p.cells[static_cast<size_t>(p.sound)];
        if (device == GUID_NULL || channel < 0) continue;
        auto& a = audio[Key(device)];
        a.resize(static_cast<size_t>(m_core.Channels()), 0);
        ++a[static_cast<size_t>(channel)];
        // Gives the device a row of zeros if no visible cell did, so that the two maps keep the
        // same keys.
        video[Key(device)].resize(static_cast<size_t>(m_core.Channels()), 0);
      }
    }
  }

  // Every held channel's cell shows its channel's picture, and the picture moves.
  void CheckCells(const std::string& when, int boundMs) {
    Prune();
    QMdiSubWindow* active = m_frame.MdiArea()->activeSubWindow();
    struct Target {
      // A cell destroyed during the wait turns null and is left out instead of failing the check.
      QPointer<QWidget> cell;
      int channel;
      std::string what;
      // The first grab that showed the right channel. It is kept, not replaced, and later grabs
      // are compared with it.
      QImage first;
      bool shown = false;
    };
    std::vector<Target> targets;
    for (const ModelPane& p : m_panes) {
      if (p.layout < 0 || (p.kind == PANE_KIND_FIXED && SubWindowOf(p.window) != active)) continue;
      const std::vector<QWidget*> cells = VisibleCells(p.window);
      const int per = kLayoutCells[p.layout];
      const int used = static_cast<int>(p.cells.size());
      for (int k = p.start; k < std::min(used, p.start + per); ++k) {
        const auto& [device, channel] = p.cells[static_cast<size_t>(k)];
        if (device == GUID_NULL || channel < 0) continue;
        // The visible windows are numbered from the page's first cell: with start 9, cell 11 is
        // window 2.
        const size_t index = static_cast<size_t>(k - p.start);
        const std::string what = "pane " + p.name + " cell " + std::to_string(k) + " (channel " +
                                 std::to_string(channel) + ")";
        if (index >= cells.size()) {
          m_checks.Expect(false, when + ": " + what + " has no visible cell window (" +
                                     std::to_string(cells.size()) + " visible)");
          continue;
        }
        targets.push_back({cells[index], channel, what, QImage(), false});
      }
    }
    // One time limit covers all the targets together, not each of them.
    QElapsedTimer timer;
    timer.start();
    // Grabs each unfinished cell and answers how many are left. A cell is done after two different
    // pictures of its own channel, so a frozen picture or one of another channel keeps it waiting.
    auto pending = [&] {
      int left = 0;
      for (Target& t : targets) {
        if (t.shown || t.cell == nullptr) continue;
        const QImage image = t.cell->grab().toImage();
        if (ChannelOfPicture(image, m_core.Channels()) == t.channel) {
          if (t.first.isNull()) {
            t.first = image;
          } else if (image != t.first) {
            t.shown = true;  // a later frame of the right channel
            continue;
          }
        }
        ++left;
      }
      return left;
    };
    while (pending() > 0 && timer.elapsed() < boundMs) Pump(150);
    for (const Target& t : targets) {
      m_checks.Expect(t.shown || t.cell == nullptr, when + ": " + t.what + " shows no moving picture of its channel");
    }
    std::printf("  %s: %zu cells show their channels' frames within %lld ms\n", when.c_str(), targets.size(),
                static_cast<long long>(timer.elapsed()));
  }

  int OpenPanes() const { return static_cast<int>(m_panes.size()); }

  // The histories of the panes that show `device`.
  std::string Histories(const std::string& device) const {
    std::string text;
    // Closed panes come first, because a reference left over from a pane that is gone can also
    // cause a mismatch.
    std::vector<const ModelPane*> panes;
    for (const ModelPane& p : m_closed) panes.push_back(&p);
    for (const ModelPane& p : m_panes) panes.push_back(&p);
    for (const ModelPane* pp : panes) {
      const ModelPane& p = *pp;
      for (const auto& c : p.cells) {
        if (c.first != GUID_NULL && Key(c.first) == device) {
          text += " [" + p.name + ":" + p.history + "]";
          // One matching cell is enough; a device pane would otherwise be listed once per channel.
          break;
        }
      }
    }
    return text;
  }
  std::string Histories(int recorder) const {
    const ModelDevice& d = m_core.Devices()[static_cast<size_t>(recorder)];
    // An unregistered recorder has no current device to look up, so the answer is empty.
    return d.registered ? Histories(Key(d.guid)) : std::string();
  }

  void Note(ModelPane& p, const std::string& what) {
    bool online = true;
    for (const auto& c : p.cells) {
      if (c.first != GUID_NULL && !m_frame.DeviceManager()->IsDeviceConnected(&c.first)) online = false;
    }
    // Gives entries such as " L2@18+", which means layout 2 from cell 18 with all recorders
    // connected.
    p.history += " " + what + (online ? "+" : "-");
  }

 private:
  int CountKind(int kind) const {
    return static_cast<int>(std::count_if(m_panes.begin(), m_panes.end(), [&](const ModelPane& p) {
      return p.kind == kind;
    }));
  }
  int ChooseKind() {
    const bool fixed = CountKind(PANE_KIND_FIXED) < kMaxFixedPanes;
    const bool floating = CountKind(PANE_KIND_FLOATING) < kMaxFloatingPanes;
    // With room for both kinds, a fixed pane is picked 7 times in 10. No random number is drawn
    // when just one kind has room. The answer 0 means both limits are reached, and callers then do
    // nothing.
    if (fixed && (!floating || m_rng.Chance(0.7))) return PANE_KIND_FIXED;
    return floating ? PANE_KIND_FLOATING : 0;
  }
  bool IsOpen(int type, const GUID& identity) const {
    // The kind is not compared, so a device or label open in a fixed pane is not opened again in a
    // floating one.
    return std::any_of(m_panes.begin(), m_panes.end(),
                       [&](const ModelPane& p) { return p.type == type && p.identity == identity; });
  }

  std::vector<QWidget*> Viewers() {
    std::vector<QWidget*> windows;
    for (const CViewerRef& v : m_frame.WalkViewers()) windows.push_back(v.window);
    return windows;
  }

  // The pane that Viewer_Open made: the one viewer window that was not there before.
  void Adopt(ModelPane pane, const std::vector<QWidget*>& before) {
    // The new window is found by difference, so the caller must take `before` ahead of
    // Viewer_Open. The old pointers are compared and never followed.
    for (QWidget* w : Viewers()) {
      if (std::find(before.begin(), before.end(), w) == before.end()) pane.window = w;
    }
    m_checks.Expect(pane.window != nullptr, "opened pane " + pane.name + " is not found");
    // Without a window there is nothing to follow, so the pane does not enter the model; the
    // failure is already recorded.
    if (pane.window == nullptr) return;
    m_panes.push_back(std::move(pane));
    // Taken after the push, which may move the whole vector.
    ModelPane& p = m_panes.back();
    Note(p, "open");
    if (p.kind == PANE_KIND_FIXED) {
      if (QMdiSubWindow* sub = SubWindowOf(p.window)) m_frame.MdiArea()->setActiveSubWindow(sub);
    }
    // Gives the program time to finish opening before the pane's toolbar is used.
    Pump(50);
    // A fresh pane's layout is the program's choice; the driver picks one so it knows it.
    if (!SwitchLayoutOf(p)) CloseWhere([&](const ModelPane& x) { return x.window == p.window; });
  }

  void OpenDevicePane() {
    const int kind = ChooseKind();
    if (kind == 0) return;
    std::vector<int> candidates;
    for (int i = 0; i < m_core.RecorderCount(); ++i) {
      const ModelDevice& d = m_core.Devices()[static_cast<size_t>(i)];
      if (d.registered && !IsOpen(PANE_TYPE_DEVICE, d.guid)) candidates.push_back(i);
    }
    if (candidates.empty()) return;
    const int i = candidates[static_cast<size_t>(m_rng.Uniform(0, static_cast<int>(candidates.size()) - 1))];
    const ModelDevice& d = m_core.Devices()[static_cast<size_t>(i)];
    CStreamRequestData request;
    request.device = d.guid;
    request.channel = -1;
    const std::vector<QWidget*> before = Viewers();
    // Read before the call, so that the refusal accepted below is judged by the connection state
    // at the time of asking.
    const bool connected = m_frame.DeviceManager()->IsDeviceConnected(&d.guid);
    QElapsedTimer took;
    took.start();
    // The destructor does the printing, so each return path below is timed, including the wait in
    // Adopt. Inside this method the name hides the Note method.
    struct Note {
      QElapsedTimer& took;
      // A copy of the state when opening began; the recorder's stall may end before the message is
      // printed.
      bool stalled;
      std::string alias;
      ~Note() {
        if (took.elapsed() > 500) {
          std::printf("  opening the device pane of %s (%s) took %lld ms\n", alias.c_str(),
                      stalled ? "stalled" : "not stalled", static_cast<long long>(took.elapsed()));
        }
      }
    } note{took, m_core.IsStalled(i), d.alias};
    const int answer = Viewer_Open(PANE_TYPE_DEVICE, &d.guid, 0.0, COleDateTime::null,
                                   static_cast<EM_LayoutOP_PaneKind>(kind), &request, 1, 0, u"Live", nullptr);
    // A recorder that is away has no channel count to open with.
    m_checks.Expect(answer == 0 || (answer == 4 && !connected),
                    "device pane of " + d.alias + " did not open: " + std::to_string(answer));
    if (answer != 0) {
      ++m_core.Counts()["pane open refused (recorder away)"];
      return;
    }
    ModelPane pane;
    pane.kind = kind;
    pane.type = PANE_TYPE_DEVICE;
    pane.identity = d.guid;
    pane.name = d.alias + (kind == PANE_KIND_FIXED ? " (fixed)" : " (floating)");
    // Cell c of a device pane shows channel c.
    for (int c = 0; c < m_core.Channels(); ++c) pane.cells.emplace_back(d.guid, c);
    ++m_core.Counts()["pane open device"];
    Adopt(std::move(pane), before);
  }

  void OpenLabelPane() {
    const int kind = ChooseKind();
    if (kind == 0) return;
    std::vector<const ModelLabel*> candidates;
    for (const ModelLabel& l : m_core.Labels()) {
      if (!l.channels.empty() && !IsOpen(PANE_TYPE_LABEL, l.guid)) candidates.push_back(&l);
    }
    if (candidates.empty()) return;
    const ModelLabel& l = *candidates[static_cast<size_t>(m_rng.Uniform(0, static_cast<int>(candidates.size()) - 1))];
    // As the device pane asks for it: one request per label position, empty ones without a device.
    const int count = Limit_GetMaxLabelChannels();
    std::vector<CStreamRequestData> requests(static_cast<size_t>(count));
    ModelPane pane;
    // Cells have the same indexes as label positions. A label with channels at positions 0 and 5
    // gets a model with cells 1 to 4 empty, and Expected passes over those.
    pane.cells.assign(static_cast<size_t>(count), {GUID_NULL, -1});
    for (const auto& [position, c] : l.channels) {
      CStreamRequestData& r = requests[static_cast<size_t>(position)];
      r.device = c.device;
      const ModelDevice* d = nullptr;
      for (const ModelDevice& x : m_core.Devices()) {
        if (x.registered && x.guid == c.device) d = &x;
      }
      // A channel whose device is not registered gets no name, port or channel in its request, and
      // its cell stays empty in the model.
      if (d == nullptr) continue;
      r.SetName(u"127.0.0.1");
      for (int i = 0; i < m_core.RecorderCount(); ++i) {
        // The port comes from the simulated recorder, which has the same index as its device;
        // comparing addresses finds that index.
        if (&m_core.Devices()[static_cast<size_t>(i)] == d) r.port = m_core.Recorder(i).Port();
      }
      r.channel = c.channel;
      pane.cells[static_cast<size_t>(position)] = {c.device, c.channel};
    }
    const COleDateTime time = COleDateTime::FromUnixTime(0);
    const std::u16string name = U16(l.name);
    const std::vector<QWidget*> before = Viewers();
    const int answer = Viewer_Open(PANE_TYPE_LABEL, &l.guid, time.m_dt, time.m_status,
                                   static_cast<EM_LayoutOP_PaneKind>(kind), requests.data(), count, -1, u"Labels",
                                   name.c_str());
    // Unlike a device pane, a label pane has to open even while its recorders are away.
    m_checks.Expect(answer == 0, "label pane of " + l.name + " did not open: " + std::to_string(answer));
    if (answer != 0) return;
    pane.kind = kind;
    pane.type = PANE_TYPE_LABEL;
    pane.identity = l.guid;
    pane.name = l.name + (kind == PANE_KIND_FIXED ? " (fixed)" : " (floating)");
    ++m_core.Counts()["pane open label"];
    Adopt(std::move(pane), before);
  }

  void ClosePane() {
    if (m_panes.empty()) return;
    const QWidget* window = m_panes[static_cast<size_t>(m_rng.Uniform(0, OpenPanes() - 1))].window;
    CloseWhere([&](const ModelPane& p) { return p.window == window; });
  }

  ModelPane* PickPane() {
    Prune();
    if (m_panes.empty()) return nullptr;
    ModelPane& p = m_panes[static_cast<size_t>(m_rng.Uniform(0, OpenPanes() - 1))];
    // The operator works in the tab in front.
    if (p.kind == PANE_KIND_FIXED) {
      if (QMdiSubWindow* sub = SubWindowOf(p.window)) m_frame.MdiArea()->setActiveSubWindow(sub);
      Pump(20);
    }
    // Points into m_panes, so it is good until the next Prune or newly opened pane. The pumping
    // above may have let the window close, which is why callers test window again.
    return &p;
  }

  // Triggers a toolbar button of the pane and picks a random entry of the menu it opens;
  // answers the entry's command, -1 when nothing was picked.
  int RunToolbarMenu(QWidget* pane, int button) {
    QAction* action = nullptr;
    for (QToolBar* bar : pane->findChildren<QToolBar*>()) {
      for (QAction* a : bar->actions()) {
        if (a->data().toInt() == button) action = a;
      }
    }
    // A missing or disabled button gives -1 without a trigger, as no menu would open.
    if (action == nullptr || !action->isEnabled()) return -1;
    int chosen = -1;
    int ticks = 0;
    // The pick has to happen while trigger() is still running, inside the menu's own event loop,
    // so a timer started beforehand does it.
    QTimer picker;
    QObject::connect(&picker, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) {
        // Gives up after about a second (101 ticks of 10 ms) if no menu appears.
        if (++ticks > 100) picker.stop();
        return;
      }
      // Stopped before picking, so that a tick during the key press cannot pick a second time.
      picker.stop();
      std::vector<QAction*> entries;
      for (QAction* a : menu->actions()) {
        const int id = a->data().toInt();
        if (!a->isSeparator() && a->isEnabled() && a->menu() == nullptr && id > 0 && id != 99999) entries.push_back(a);
      }
      if (entries.empty()) {
        // With nothing to pick the menu must be closed here, or trigger() would not come back.
        menu->close();
        return;
      }
      QAction* a = entries[static_cast<size_t>(m_rng.Uniform(0, static_cast<int>(entries.size()) - 1))];
      // Read before the key press, which closes the menu.
      chosen = a->data().toInt();
      menu->setActiveAction(a);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    picker.start(10);
    action->trigger();
    // If no popup came up during trigger(), the timer may still be running.
    picker.stop();
    return chosen;
  }

  bool SwitchLayoutOf(ModelPane& p) {
    const int button = kSingleButton + m_rng.Uniform(0, 5);  // single, 4, 9, 16, 25, 36
    const int id = RunToolbarMenu(p.window, button);
    // The three branches rely on ranges that do not overlap. The -1 of a menu without a pick lies
    // below both and ends in the last branch.
    if (id >= kSingleCellFirst && id < kLayoutPageFirst) {
      p.layout = 0;
      p.start = id - kSingleCellFirst;
    } else if (id >= kLayoutPageFirst && id < kLayoutPageLast) {
      p.layout = (id - kLayoutPageFirst) / 100 + 1;
      // The page number times the page size: page 2 of the 9-cell layout starts at cell 18.
      p.start = ((id - kLayoutPageFirst) % 100) * kLayoutCells[p.layout];
    } else {
      // The model stays as it was. Adopt closes a fresh pane in this case, since its layout would
      // remain unknown.
      return false;
    }
    p.soundOffPage = false;
    p.soundMuted = false;  // the switch takes the sound of a cell on the page again
    Note(p, "L" + std::to_string(p.layout) + "@" + std::to_string(p.start));
    ++m_core.Counts()[p.layout == 0 ? "pane single cell" : "pane layout and page"];
    return true;
  }

  void SwitchLayout() {
    if (ModelPane* p = PickPane()) {
      if (p->window != nullptr) SwitchLayoutOf(*p);
    }
  }

  void ChooseSound() {
    ModelPane* p = PickPane();
    if (p == nullptr || p->window == nullptr) return;
    const int id = RunToolbarMenu(p->window, kSoundButton);
    // Accepts 32 cell commands and turns away the -1 of a menu without a pick.
    if (id < kSoundCellFirst || id >= kSoundCellFirst + 32) return;
    const int cell = id - kSoundCellFirst;
    // Choosing the current sound cell again switches the sound off: with sound 3, picking 3 gives
    // -1.
    p->sound = cell == p->sound ? -1 : cell;
    // With cells 0 to 3 shown, picking cell 6 sets this and picking cell 2 does not.
    p->soundOffPage = p->sound >= 0 && !p->OnPage(p->sound);
    p->soundMuted = false;
    Note(*p, "S" + std::to_string(p->sound));
    ++m_core.Counts()["pane sound"];
  }

  void ChangeTab() {
    QList<QMdiSubWindow*> subs = m_frame.MdiArea()->subWindowList();
    if (subs.size() < 2) return;
    // The draw may hit the tab already in front, which changes nothing but is still counted below.
    m_frame.MdiArea()->setActiveSubWindow(subs[m_rng.Uniform(0, static_cast<int>(subs.size()) - 1)]);
    ++m_core.Counts()["tab change"];
  }

  CMainFrame& m_frame;
  CoreDriver& m_core;
  Rng& m_rng;
  Checks& m_checks;
  std::vector<ModelPane> m_panes;
  // Must stay below m_panes: its callback and the tab handler tied to it walk that vector, and
  // members are destroyed in reverse order, so both are cut off before the vector goes.
  ActivationWatch m_activation;
  std::vector<ModelPane> m_closed;  // the last closed panes, for their histories
};

// Every registered recorder is in the device tree with its channels.
void CheckTree(CMainFrame& frame, CoreDriver& core, Checks& checks, const std::string& when) {
  auto* tree = frame.findChild<QTreeWidget*>(QStringLiteral("DeviceTreeCtrl"));
  checks.Expect(tree != nullptr, when + ": no device tree");
  if (tree == nullptr) return;
  for (const ModelDevice& d : core.Devices()) {
    if (!d.registered) continue;
    auto shown = [&] {
      for (QTreeWidgetItem* item :
           tree->findItems(QString::fromStdString(d.alias), Qt::MatchExactly | Qt::MatchRecursive)) {
        // Several items may carry the alias; one with the full number of channels is enough.
        if (item->childCount() == core.Channels()) return true;
      }
      return false;
    };
    PumpUntil(shown, 5000);
    // Asks again because the result of the wait is not kept.
    checks.Expect(shown(), when + ": the device tree does not show " + d.alias + " with its channels");
  }
}

}  // namespace

// The offscreen platform's notes on what it cannot do would bury the soak's own lines.
void QuietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || message.startsWith(QStringLiteral("This plugin does not support"))) return;
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

int main(int argc, char** argv) {
  // Installed before the application object, so that messages from its start-up are filtered too.
  qInstallMessageHandler(QuietMessages);
  // Qt chooses its platform when QApplication is built, so this has to come first. A platform
  // already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const Options options = ParseOptions(argc, argv, "program soak");
  Rng rng(options.seed);
  Checks checks;

  const CTestProgramFolders folders("orla-soak-program");
  if (folders.Dir().empty()) return 2;

  CDeviceRuntime runtime;
  runtime.timing.normalPeriodMs = 1000;
  runtime.timing.fastPeriodMs = 200;
  runtime.timing.terminationCycleMs = 200;
  // Taken before the program starts any thread, as the baseline for the last check.
  const int threadsBefore = Thread_GetRunningCount();

  // The program gets the prompt and the runtime as pointers, so both are declared ahead of it and
  // outlive it.
  AutoPrompt prompt;
  COrlaMicaOptions startup;
  startup.plugins = PluginExports_Linked();
  startup.prompt = &prompt;
  startup.runtime = &runtime;
  startup.instanceFolder = QString::fromStdString(folders.InstanceFolder());
  auto program = std::make_unique<COrlaMicaApp>();
  if (!program->InitInstance(startup)) {
    std::printf("program soak: the program did not start\n");
    return 1;
  }
  CMainFrame* frame = program->MainFrame();
  frame->resize(1280, 800);
  Pump(200);
  {
    ProgramHost host(*frame);
    CoreDriver core(host, rng, checks, options.recorders, options.channels, false);
    UiDriver ui(*frame, core, rng, checks);
    // The hooks must be in place before core.Start, so that no label or device change passes the
    // open panes by.
    host.beforeLabelChange = [&](const GUID& label) { ui.BeforeLabelChange(label); };
    host.beforeDeviceRemoval = [&](const GUID& device) { ui.BeforeDeviceRemoval(device); };
    frame->DeviceManager()->Labels()->LabelReports().Add(&core.Reports());
    Watchdog watchdog;

    // Starts running before the recorders connect, so a slow start shortens the soak, possibly to
    // no phase at all.
    const auto deadline = Clock::now() + std::chrono::seconds(options.seconds);
    long residentWarm = 0;
    if (core.Start()) {
      const long warm = core.Quiesce(180000);
      std::printf("  start: %d recorders connected in %ld ms\n", options.recorders, warm);
      watchdog.Suspend();
      core.CheckCore("start");
      CheckTree(*frame, core, checks, "start");
      watchdog.Resume();
      // A fifth of the run but at least 20 seconds: 600 seconds give phases of 120, and 60 give 20
      // instead of 12.
      const int phaseSeconds = std::max(20, options.seconds / 5);
      int checkpoint = 0;
      int steps = 0;
      const bool trace = !qEnvironmentVariableIsEmpty("ORLA_SOAK_TRACE");
      // Mismatch lines already printed, so that a lasting one shows up once, at the step where it
      // began.
      std::set<std::string> traced;
      while (Clock::now() < deadline && steps < 1000000) {
        const auto phaseEnd = std::min(deadline, Clock::now() + std::chrono::seconds(phaseSeconds));
        while (Clock::now() < phaseEnd) {
          QElapsedTimer took;
          took.start();
          // A little under half of the steps work on windows, the rest on devices, labels and
          // recorder faults.
          const char* action = rng.Chance(0.45) ? ui.Step() : core.Step();
          ui.Observe();
          if (took.elapsed() > 500) {
            std::printf("  slow step %d: %s took %lld ms\n", steps, action, static_cast<long long>(took.elapsed()));
          }
          if (trace) {
            // Where a reference first goes astray: after every step, once the program settled.
            Pump(300);
            std::map<std::string, std::vector<int>> video;
            std::map<std::string, std::vector<int>> audio;
            ui.Expected(video, audio);
            for (const std::string& line : core.ReferenceMismatches(video, audio)) {
              if (!traced.insert(line).second) continue;
              // The 9 is the length of "recorder " with its blank, so the number after it is read.
              // The mismatch lines must keep that wording.
              const int recorder = std::atoi(line.c_str() + line.find("recorder ") + 9);
              std::printf("  trace step %d (%s): %s;%s\n", steps, action, line.c_str(), ui.Histories(recorder).c_str());
            }
          }
          ++steps;
          Pump(rng.Uniform(5, 60));
        }
        const std::string when = "checkpoint " + std::to_string(++checkpoint);
        const long ms = core.Quiesce(120000);
        std::printf("  %s after %d steps: every recorder back in %ld ms; %d panes open\n", when.c_str(), steps, ms,
                    ui.OpenPanes());
        Pump(1500);  // the panes follow the reconnections
        watchdog.Suspend();
        core.CheckCore(when);
        CheckTree(*frame, core, checks, when);
        ui.CheckCells(when, 15000);
        // Worked out after CheckCells, which pumps events for up to 15 seconds, so that the
        // expected counts match the windows at the moment of comparison.
        std::map<std::string, std::vector<int>> video;
        std::map<std::string, std::vector<int>> audio;
        ui.Expected(video, audio);
        core.CheckReferences(when, video, audio);
        core.PrintCounts();
        // The first checkpoint is the baseline, so memory taken while the program warms up does
        // not count as growth.
        if (checkpoint == 1) residentWarm = ResidentKiB();
        watchdog.Resume();
      }
      // The watchdog is not resumed after this, so its result leaves out the close sequence.
      watchdog.Suspend();
      const long residentEnd = ResidentKiB();
      std::printf("  resident memory: %ld KiB after warm-up, %ld KiB at the end\n", residentWarm, residentEnd);
      // A baseline of 0 means no checkpoint was reached and there is nothing to compare. Otherwise
      // the end must stay below three times the baseline: 200000 KiB allows up to 599999.
      checks.Expect(residentWarm == 0 || residentEnd < residentWarm * 3, "resident memory grew from " +
                                                                             std::to_string(residentWarm) +
                                                                             " KiB to " + std::to_string(residentEnd) +
                                                                             " KiB");
    }
    std::printf("  UI thread: longest stall %lld ms\n", static_cast<long long>(watchdog.Longest()));
    checks.Expect(watchdog.Longest() < 1000, "the UI thread stalled for " + std::to_string(watchdog.Longest()) + " ms");

    // The close sequence: the quit prompt, the termination progress, every device deleted.
    CDeviceManager* manager = frame->DeviceManager();
    // The manager is reached through the frame, so the listener has to come off before the program
    // is torn down.
    manager->Labels()->LabelReports().Remove(&core.Reports());
    frame->close();
    checks.Expect(prompt.asked == 1, "the quit prompt was asked " + std::to_string(prompt.asked) + " times");
    checks.Expect(PumpUntil([&] { return !frame->isVisible(); }, 90000), "the main window did not close");
    checks.Expect(manager->GetDeviceCount(true) == 0, "devices left after the close sequence");
    checks.Expect(manager->GetTerminationCount() == 0, "removed devices not deleted after the close sequence");
    // The manager and frame pointers are not used from here on, which is why all checks on them
    // come before this.
    program->ExitInstance();
    program.reset();
    // The recorders stop last, so the devices close their connections against peers that are still
    // running.
    core.StopRecorders();
  }
  // Compared after the block above has ended, when the drivers and the host are destroyed as well.
  checks.Expect(Thread_GetRunningCount() == threadsBefore,
                "threads still running after shutdown: " + std::to_string(Thread_GetRunningCount() - threadsBefore));
  // The seed is printed so that a failed run can be started again with the same random choices.
  std::printf("program soak: %s (seed %llu)\n", checks.Failures() == 0 ? "passed" : "FAILED",
              static_cast<unsigned long long>(options.seed));
  return checks.Failures() == 0 ? 0 : 1;
}
