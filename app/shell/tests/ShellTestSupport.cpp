/*
 * Replaces the live-view and event plug-ins with in-memory fakes and sets up a main frame around
 * them for the shell tests. The frame gets the fakes through the function table from
 * TestPlugins_Exports; the live-view fake answers queries from its list of panes and logs accepted
 * changes for the test to read. A layout passes through BeginLayout, AddLayoutChannel and
 * EndLayout in that order, and EndLayout turns it into a pane. The program's main is here too,
 * since widgets need a QApplication.
 */
#include "ShellTestSupport.h"

#include <QApplication>
#include <QMdiArea>
#include <QThread>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>

#include "device/DeviceLists.h"
#include "foundation/Paths.h"
#include "shell/ChildFrame.h"

// ---- FakeLiveView ----

QWidget* FakeLiveView::AddFixed(CMainFrame& owner, int type, const GUID& identity, COleDateTime time) {
  auto* view = new QWidget();
  owner.AddChildFrame(view);
  panes.push_back({view, PANE_KIND_FIXED, type, identity, time, false});
  return view;
}

// Widget and kind must both match. An entry whose widget was destroyed holds a null pointer and is
// skipped, so a null pane finds nothing. The result points into panes and must not be kept once
// that vector grows.
const FakeLiveView::Pane* FakeLiveView::Find(QWidget* pane, int kind) const {
  for (const Pane& p : panes) {
    if (p.window != nullptr && p.window == pane && p.kind == kind) return &p;
  }
  return nullptr;
}

int FakeLiveView::Count(const std::string& name) const {
  int n = 0;
  for (const Call& c : calls) n += c.name == name ? 1 : 0;
  return n;
}

// The statuses must agree first; two null times then match whatever their numbers, and any other
// status that is not valid never matches. Valid times count days, so the difference times 86400 is
// in seconds and must stay under half a second: 0.000005 days is 0.432 s and matches, 0.00001 days
// is 0.864 s and does not.
static bool SameTime(const COleDateTime& a, double time, int status) {
  if (a.GetStatus() != status) return false;
  if (status != COleDateTime::valid) return status == COleDateTime::null;
  return std::abs(a.m_dt - time) * 86400.0 < 0.5;
}

int FakeLiveView::BeginLayout(EM_LayoutOP_PaneKind kind, EM_LayoutOP_PaneType type, const GUID* identity, double,
                              int, const char16_t* title1, const char16_t* title2, const char16_t* title3,
                              int channelCount) {
  if (refuseLayout) return 0;
  Layout layout;
  layout.kind = kind;
  layout.type = type;
  layout.count = channelCount;
  layout.identity = identity ? *identity : GUID_NULL;
  layout.title1 = title1 ? title1 : u"";
  layout.title2 = title2 ? title2 : u"";
  layout.title3 = title3 ? title3 : u"";
  layouts.push_back(layout);
  return nextLayout++;
}

// The layout number is ignored and the channel goes to the layout begun last, so layouts must be
// filled one after another, not interleaved.
bool FakeLiveView::AddLayoutChannel(int, const GUID* device, const char16_t* address, int port, int channel, double,
                                    int, double, int, int option) {
  if (layouts.empty()) return false;
  layouts.back().channels.push_back({device ? *device : GUID_NULL, address ? address : u"", port, channel, option});
  return true;
}

QWidget* FakeLiveView::EndLayout(int, QWidget* parent, int, int, int, bool, const MOS_RECT*) {
  // The parent must be the frame that createOperation stored. The new pane takes type and identity
  // from the last layout but is recorded as fixed with a null time, whatever kind and time were
  // asked for.
  if (refuseEnd || layouts.empty() || frame == nullptr || parent != frame) return nullptr;
  const Layout& layout = layouts.back();
  return AddFixed(*frame, layout.type, layout.identity);
}

// Checks the given pane instead of searching for another one: kind, type, identity and time must
// all agree, and a null identity pointer fails even if the pane's identity is GUID_NULL.
QWidget* FakeLiveView::FindPane(EM_LayoutOP_PaneKind kind, QWidget* pane, EM_LayoutOP_PaneType type,
                                const GUID* identity, double time, int timeStatus) {
  const Pane* p = Find(pane, kind);
  if (p == nullptr || p->type != type || identity == nullptr || p->identity != *identity) return nullptr;
  return SameTime(p->time, time, timeStatus) ? pane : nullptr;
}

EM_LayoutOP_PaneKind FakeLiveView::GetPaneKind(QWidget* pane) {
  for (const Pane& p : panes) {
    if (p.window != nullptr && p.window == pane) return static_cast<EM_LayoutOP_PaneKind>(p.kind);
  }
  return static_cast<EM_LayoutOP_PaneKind>(0);
}

EM_LayoutOP_PaneType FakeLiveView::GetPaneType(EM_LayoutOP_PaneKind kind, QWidget* pane) {
  const Pane* p = Find(pane, kind);
  return static_cast<EM_LayoutOP_PaneType>(p != nullptr ? p->type : 0);
}

GUID FakeLiveView::GetPaneGuid(EM_LayoutOP_PaneKind kind, QWidget* pane) {
  const Pane* p = Find(pane, kind);
  return p != nullptr ? p->identity : GUID_NULL;
}

bool FakeLiveView::GetPaneTime(EM_LayoutOP_PaneKind kind, QWidget* pane, double* time, int* timeStatus) {
  const Pane* p = Find(pane, kind);
  if (p == nullptr) return false;
  if (time) *time = p->time.m_dt;
  if (timeStatus) *timeStatus = p->time.GetStatus();
  return true;
}

bool FakeLiveView::IsPaneType(EM_LayoutOP_PaneKind kind, QWidget* pane, EM_LayoutOP_PaneType type) {
  const Pane* p = Find(pane, kind);
  return p != nullptr && p->type == type;
}

bool FakeLiveView::IsPaneGuid(EM_LayoutOP_PaneKind kind, QWidget* pane, const GUID* identity) {
  const Pane* p = Find(pane, kind);
  return p != nullptr && identity != nullptr && p->identity == *identity;
}

bool FakeLiveView::IsPaneTime(EM_LayoutOP_PaneKind kind, QWidget* pane, double time, int timeStatus) {
  const Pane* p = Find(pane, kind);
  return p != nullptr && SameTime(p->time, time, timeStatus);
}

bool FakeLiveView::IsPaneClosing(EM_LayoutOP_PaneKind kind, QWidget* pane) {
  const Pane* p = Find(pane, kind);
  return p != nullptr && p->closing;
}

int FakeLiveView::ResyncStreams(EM_LayoutOP_PaneKind kind, QWidget* pane, uint8_t hidden, uint16_t mediaFlags) {
  // The calls that change a pane share one pattern: an unknown pane gives the failure value and
  // leaves no entry in calls, so the log holds accepted calls only.
  if (Find(pane, kind) == nullptr) return -1;
  calls.push_back({"resync", pane, hidden, mediaFlags, {}});
  return 0;
}

bool FakeLiveView::SetCell(EM_LayoutOP_PaneKind kind, QWidget* pane, int cell, const GUID* device, const char16_t*,
                           int, int channel, int) {
  if (Find(pane, kind) == nullptr) return false;
  calls.push_back({"set", pane, cell, channel, device ? *device : GUID_NULL});
  return true;
}

bool FakeLiveView::CloseAllCells(EM_LayoutOP_PaneKind kind, QWidget* pane) {
  if (Find(pane, kind) == nullptr) return false;
  calls.push_back({"closeall", pane, 0, 0, {}});
  return true;
}

bool FakeLiveView::CloseCell(EM_LayoutOP_PaneKind kind, QWidget* pane, int cell, const GUID* device, const char16_t*,
                             int, int channel) {
  if (Find(pane, kind) == nullptr) return false;
  calls.push_back({"close", pane, cell, channel, device ? *device : GUID_NULL});
  return true;
}

bool FakeLiveView::SwapCells(EM_LayoutOP_PaneKind kind, QWidget* pane, int a, int b) {
  if (Find(pane, kind) == nullptr) return false;
  calls.push_back({"swap", pane, a, b, {}});
  return true;
}

bool FakeLiveView::ReplaceTitlePart(EM_LayoutOP_PaneKind kind, QWidget* pane, int part, const char16_t*,
                                    const char16_t*) {
  if (Find(pane, kind) == nullptr) return false;
  calls.push_back({"title", pane, part, 0, {}});
  return true;
}

int FakeLiveView::ReleaseCellViewers(EM_LayoutOP_PaneKind kind, QWidget* pane, const GUID* device, int channel) {
  if (Find(pane, kind) == nullptr) return -1;
  calls.push_back({"release", pane, channel, 0, device ? *device : GUID_NULL});
  return 1;
}

// ---- FakeEventPane ----

void FakeEventPane::AddEvent(int id, COleDateTime time, bool timeFlag, int type, const char16_t* memo, bool playable,
                             const GUID* device, const char16_t* address, int port, const char16_t* alias, int channel,
                             const char16_t* channelAlias) {
  // hasMemo keeps a null memo apart from an empty one. address and alias must not be null, since
  // strings are built from them directly.
  rows.push_back({3, id, type, port, channel, timeFlag, playable, memo != nullptr, memo ? memo : u"", address, alias,
                  channelAlias ? channelAlias : u"", device ? *device : GUID_NULL, time});
}

void FakeEventPane::AddEvent(int id, COleDateTime time, bool timeFlag, int type, const char16_t* memo, bool playable,
                             const GUID* device, const char16_t* address, int port, const char16_t* alias) {
  rows.push_back({4, id, type, port, -1, timeFlag, playable, memo != nullptr, memo ? memo : u"", address, alias, u"",
                  device ? *device : GUID_NULL, time});
}

// ---- Plug-in table ----

namespace {
// These own the fakes; the table's functions hand out plain pointers, and as the lambdas capture
// nothing they look here when called.
std::unique_ptr<FakeLiveView> g_live;
std::unique_ptr<FakeEventPane> g_events;
}  // namespace

FakeLiveView* TestPlugins_LiveView() { return g_live.get(); }
FakeEventPane* TestPlugins_EventPane() { return g_events.get(); }

CPluginExports TestPlugins_Exports(bool withLiveView, bool withEventPane) {
  CPluginExports p;
  // Both fakes are replaced even if their flags are false, so pointers from an earlier call end
  // here, and a frame still using the old fakes must be gone first.
  g_live = std::make_unique<FakeLiveView>();
  g_events = std::make_unique<FakeEventPane>();
  if (withLiveView) {
    p.mos.createOperation = [](int, QWidget* frame, EM_Mosavel_Mode, EM_Mosavel_Result*) -> IMOS_StreamOperate* {
      g_live->frame = static_cast<CMainFrame*>(frame);
      return g_live.get();
    };
  }
  if (withEventPane) {
    p.alxCreateViewer = [](int, QWidget* parent, EM_Alertix_Mode, IALX_EventOperate*& operate,
                           EM_Alertix_Result*) -> QDockWidget* {
      operate = g_events.get();
      auto* pane = new QDockWidget(QStringLiteral("Events"), parent);
      pane->setObjectName(QStringLiteral("EventPane"));
      return pane;
    };
    p.alx.destroyViewer = [](QDockWidget* pane) {
      delete pane;
      return true;
    };
  }
  return p;
}

void TestPlugins_AddDevicePane(CPluginExports& p) {
  p.arbCreateViewer = [](int, QWidget* parent, EM_Arbolin_Mode, IARB_DeviceOperate*& operate,
                         EM_Arbolin_Result*) -> QDockWidget* {
    operate = nullptr;
    auto* pane = new QDockWidget(QStringLiteral("Devices"), parent);
    pane->setObjectName(QStringLiteral("DevicePane"));
    pane->setWidget(new QTreeWidget(pane));
    return pane;
  };
  p.arb.destroyViewer = [](QDockWidget* pane) {
    delete pane;
    return true;
  };
}

// ---- ShellFrameTest ----

void ShellFrameTest::SetUp() {
  // The folders come first so that the paths asked for below lie inside them. A failed assertion
  // leaves SetUp at once and googletest skips the test body, yet still runs TearDown, which
  // therefore has to cope with members that are still null.
  m_folders = std::make_unique<CTestProgramFolders>("orla-shell");
  m_dir = m_folders->Dir();
  ASSERT_FALSE(m_dir.empty());
  m_dataFolder = Path_GetDataFolder();
  m_listsPath = Path_GetDeviceListsFile();
  m_keys = std::make_unique<CFileKeyStore>();
  m_cipher = std::make_unique<CPasswordCipher>(nullptr, m_keys.get());
  ASSERT_TRUE(m_cipher->LoadKey());
  DeviceLists_SetPasswordCipher(m_cipher.get());
  // Quick threads: unreachable test devices are retried often but cheaply.
  m_runtime.timing.normalPeriodMs = 200;
  m_runtime.timing.fastPeriodMs = 50;
  m_runtime.timing.operatorRetryGapMs = 0;
  m_runtime.timing.terminationCycleMs = 50;
}

// The frame is given a pointer to m_runtime, so that member must outlive it. ASSERT_TRUE returns
// only from this method: after a failed Create the start-up is not completed, but the calling test
// goes on unless it checks HasFatalFailure.
void ShellFrameTest::MakeFrame(CPluginExports plugins) {
  CMainFrameSetup setup;
  setup.deviceListsPath = m_listsPath;
  setup.systemSettingPath = Path_GetSystemSettingFile();
  setup.streamBufferFolder = Path_GetStreamBufferFolder();
  setup.runtime = &m_runtime;
  setup.plugins = plugins;
  m_frame = std::make_unique<CMainFrame>(std::move(setup));
  ASSERT_TRUE(m_frame->Create());
  m_frame->CompleteStartup();
}

void ShellFrameTest::TearDown() {
  // The frame goes while the cipher is still registered, and the registration is cleared before
  // the cipher it points to is destroyed.
  m_frame.reset();
  DeviceLists_SetPasswordCipher(nullptr);
  m_cipher.reset();
  m_folders.reset();
}

int main(int argc, char** argv) {
  // Test discovery runs the binary without the test environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt picks its platform plug-in while QApplication is constructed, so the variable has to be set
  // before this line; a value already in the environment wins. Both this and InitGoogleTest take
  // the arguments they know out of argv.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
