/*
 * Runs the application and its simulated recorders inside one process and drives both from the UI
 * thread. Start builds a private temporary folder, brings the recorders up, writes a device list
 * with their ports and only then starts the application, which Stop undoes in the opposite order.
 * Waiting is done by spinning nested Qt event loops, so the application keeps working while a
 * caller waits. CPU figures come from the kernel's per-thread accounting under /proc, with the
 * recorders' threads recognised by comparing thread lists taken before and after they start.
 */
#include "ProgramHarness.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDockWidget>
#include <QEventLoop>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "BareWall.h"
#include "mosavel/AdvStatic.h"
#include "shell/Application.h"
#include "shell/AutoHideStrip.h"
#include "shell/HostCallbackTable.h"
#include "shell/MainFrame.h"
#include "testing/CellPictures.h"

namespace programbench {

void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// The condition is tested on entry, on each poll and once more at the end, so one that comes true
// just as the time runs out still counts. `done` must therefore bear being called again after it
// has held.
bool RunUntil(const std::function<bool()>& done, int ms) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  poll.start(20);
  loop.exec();
  return done();
}

namespace {

// CPU seconds of one thread of this process (0 once it has ended).
double ThreadCpu(int tid) {
  // The first number in schedstat is the time spent on the CPU in nanoseconds: 2500000000 gives
  // 2.5. If the file can't be opened, ns keeps its 0.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", tid);
  std::ifstream in(path);
  unsigned long long ns = 0;
  in >> ns;
  return ns / 1e9;
}

}  // namespace

std::vector<int> ThreadIds() {
  std::vector<int> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      // Skips "." and ".."; the other entries are named by thread id.
      if (e->d_name[0] != '.') ids.push_back(std::atoi(e->d_name));
    }
    closedir(dir);
  }
  // ThreadsSince relies on this order, since set_difference needs both ranges sorted.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// `before` must be sorted, as ThreadIds leaves it. With {10, 11} before and {10, 11, 14} now, the
// answer is {14}; threads that ended meanwhile are ignored.
std::vector<int> ThreadsSince(const std::vector<int>& before) {
  const std::vector<int> now = ThreadIds();
  std::vector<int> added;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
  return added;
}

double ThreadsCpu(const std::vector<int>& threads) {
  double cpu = 0;
  for (int tid : threads) cpu += ThreadCpu(tid);
  return cpu;
}

// Answers every question with yes and prints notices, so no dialog waits for a user.
struct Program::Prompt : IShellPrompt {
  bool Confirm(QWidget*, const std::string&, const std::string&) override { return true; }
  void Inform(QWidget*, const std::string& text, const std::string&) override {
    std::printf("  program says: %s\n", text.c_str());
  }
};

Program::Program() : m_prompt(std::make_unique<Prompt>()) {}

// m_prompt is declared after m_app and so is destroyed before it; Stop has reset the application
// by then, so it never outlives the prompt it was given.
Program::~Program() { Stop(); }

bool Program::Start(const std::vector<RecorderSpec>& recorders, const CDeviceRuntime* runtime, std::string* error) {
  // mkdtemp replaces the X's in place, hence the writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "orla-program-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "no temporary folder";
    return false;
  }
  m_dir = pattern;
  setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
  std::filesystem::create_directories(m_dir + "/data/OrlaMica");
  std::filesystem::create_directories(m_dir + "/runtime");

  // Every thread that appears while the recorders start is theirs (the shared encoder pool
  // and each recorder's connection thread).
  const std::vector<int> before = ThreadIds();
  recordersim::MediaSettings settings;
  settings.workers = 8;
  auto media = std::make_shared<recordersim::MediaLibrary>(settings);
  for (size_t i = 0; i < recorders.size(); ++i) {
    const RecorderSpec& spec = recorders[i];
    recordersim::RecorderConfig config;
    config.channels = spec.channels;
    config.mainStream = {spec.width, spec.height};
    config.subStream = {spec.width, spec.height};
    config.encoding = spec.encoding;
    config.audioMask = 0;
    config.serial = static_cast<int>(i) + 1;
    config.onVideoSent = spec.onVideoSent;
    auto sim = std::make_unique<recordersim::SimRecorder>(config, media);
    // On failure the recorders already started stay in m_recorders, and the folder in m_dir, until
    // Stop clears them.
    if (!sim->Start(error) || !sim->PrepareMedia(0, error)) return false;
    m_recorders.push_back(std::move(sim));
  }
  // Taken before the application exists, so none of its threads are counted as the recorders'.
  m_simulatorThreads = ThreadsSince(before);

  {
    // The enclosing block closes the file, and so flushes it, before InitInstance runs. Two
    // recorders get the IDs 0 and 1, and NextDeviceID is 2.
    std::ofstream lists(m_dir + "/data/OrlaMica/DeviceLists.xml");
    lists << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROFILE NextDeviceID=\"" << m_recorders.size()
          << "\" NextLabelID=\"0\">\n";
    for (size_t i = 0; i < m_recorders.size(); ++i) {
      lists << "<DEVICE ID=\"" << i << "\" ADDRESS=\"127.0.0.1\" PORT=\"" << m_recorders[i]->Port()
            << "\" ALIAS=\"Recorder " << i + 1 << "\" ACCOUNT=\"admin\" PASSWORD=\"admin\"/>\n";
    }
    lists << "</PROFILE>\n";
  }

  COrlaMicaOptions options;
  options.plugins = PluginExports_Linked();
  options.prompt = m_prompt.get();
  options.runtime = runtime;
  options.instanceFolder = QString::fromStdString(m_dir + "/runtime");
  m_app = std::make_unique<COrlaMicaApp>();
  if (!m_app->InitInstance(options)) {
    *error = "the program did not start";
    m_app.reset();
    return false;
  }
  Frame()->resize(1920, 1080);
  RunFor(200);
  return true;
}

// The recorders outlive the application, so its devices can still disconnect from live peers. Both
// waits are bounded and their results ignored: shutdown goes on after a time-out. Each part is
// cleared once handled, so a second call finds nothing to do.
void Program::Stop() {
  if (m_app) {
    CMainFrame* frame = Frame();
    if (frame != nullptr && frame->isVisible()) {
      frame->close();
      RunUntil([&] { return !frame->isVisible(); }, 60000);
      RunUntil([&] { return frame->DeviceManager() == nullptr || frame->DeviceManager()->GetTerminationCount() == 0; },
               10000);
    }
    m_app->ExitInstance();
    m_app.reset();
  }
  for (auto& sim : m_recorders) sim->Stop();
  m_recorders.clear();
  if (!m_dir.empty()) {
    // With an error code, remove_all reports a file system failure without throwing, which matters
    // because the destructor comes through here.
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
    m_dir.clear();
  }
}

CMainFrame* Program::Frame() const { return m_app ? m_app->MainFrame() : nullptr; }

// Needs a started program, as Frame() is used unchecked. All recorders share one address, so the
// port tells them apart. With no recorders the answer is true.
bool Program::AllConnected() {
  CDeviceManager* manager = Frame()->DeviceManager();
  for (auto& sim : m_recorders) {
    CDevice device;
    if (!manager->GetDeviceByAddress("127.0.0.1", sim->Port(), &device)) return false;
    const GUID guid = device.GetGUID();
    if (!manager->IsDeviceConnected(&guid)) return false;
  }
  return true;
}

bool Program::WaitConnected(int ms) {
  return RunUntil([&] { return AllConnected(); }, ms);
}

QWidget* Program::OpenDevicePane(int i) {
  CDevice device;
  if (!Frame()->DeviceManager()->GetDeviceByAddress("127.0.0.1", Recorder(i).Port(), &device)) return nullptr;
  const GUID guid = device.GetGUID();
  // The viewer command returns only a status, so the new pane is found as the subwindow absent
  // from this list.
  const QList<QMdiSubWindow*> before = Frame()->MdiArea()->subWindowList();
  CStreamRequestData request;
  request.device = guid;
  request.channel = -1;
  if (Viewer_Open(PANE_TYPE_DEVICE, &guid, 0.0, COleDateTime::null, PANE_KIND_FIXED, &request, 1, -1, u"Live",
                  nullptr) != 0) {
    return nullptr;
  }
  QWidget* pane = nullptr;
  for (QMdiSubWindow* sub : Frame()->MdiArea()->subWindowList()) {
    if (!before.contains(sub)) {
      sub->showMaximized();
      pane = sub->widget();
    }
  }
  // A pane slid over the central area hides the cells beneath it; the operator slides it
  // back once the live pane is open.
  if (CAutoHideStrip* strip = Frame()->AutoHideStrip()) {
    for (QDockWidget* dock : Frame()->findChildren<QDockWidget*>()) {
      if (strip->IsAutoHidden(dock) && strip->IsSlidIn(dock)) strip->SlideOut(dock);
    }
  }
  RunFor(300);
  return pane;
}

void Program::ClosePane(QWidget* pane) {
  if (pane == nullptr) return;
  Viewer_Close(PANE_KIND_FIXED, pane);
  RunFor(500);
}

std::vector<std::pair<QWidget*, CCellSurface*>> Program::Cells(QWidget* pane) const {
  std::vector<std::pair<QWidget*, CCellSurface*>> out;
  // The cast is unchecked: it holds only while VisibleCells yields nothing but CAdvStatic windows.
  for (QWidget* cell : VisibleCells(pane)) out.emplace_back(cell, &static_cast<CAdvStatic*>(cell)->Surface());
  return out;
}

CpuSample Program::Cpu() const {
  CpuSample s;
  s.process = barewall::ProcessCpuSeconds();
  s.simulators = ThreadsCpu(m_simulatorThreads);
  // On Linux the main thread's id equals the process id, so this reads the UI thread as long as Qt
  // runs on the main thread.
  s.ui = ThreadCpu(static_cast<int>(getpid()));
  return s;
}

}  // namespace programbench
