#pragma once

// The whole program in-process, as its end-to-end test and soak start it: the application
// object with its main window and the five plug-ins, offscreen, against simulated recorders
// in the same process. The recorders' own threads are told apart from the program's so that
// the program's CPU can be measured alone.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/Clock.h"
#include "recordersim/RecorderSim.h"

class CMainFrame;
class COrlaMicaApp;
class CCellSurface;

namespace programbench {

// Runs the Qt event loop (the way the program's own loop waits for events) for `ms`, or until
// `done` holds (tested every 20 ms); answers done().
void RunFor(int ms);
bool RunUntil(const std::function<bool()>& done, int ms);

// CPU seconds of the whole process and of the threads the simulated recorders started.
struct CpuSample {
  double process = 0;
  double simulators = 0;
  double ui = 0;  // the program's UI thread
  double Program() const { return process - simulators; }
};

// The threads of this process now, and the CPU seconds a set of them used so far (threads that
// ended count nothing).
std::vector<int> ThreadIds();
std::vector<int> ThreadsSince(const std::vector<int>& before);
double ThreadsCpu(const std::vector<int>& threads);

struct RecorderSpec {
  int channels = 4;
  int width = 640;  // both profiles send this size, whichever the program picks
  int height = 360;
  recordersim::VideoEncoding encoding = recordersim::VideoEncoding::Camera;
  std::function<void(int channel, int64_t pts)> onVideoSent;
};

class Program {
 public:
  Program();
  ~Program();

  // Starts the recorders (loops encoded before the clock starts), names them in the data
  // folder's DeviceLists.xml and starts the program on it, its main window 1920 x 1080.
  bool Start(const std::vector<RecorderSpec>& recorders, const CDeviceRuntime* runtime, std::string* error);
  // The close sequence, then the recorders stop and the folders go.
  void Stop();

  CMainFrame* Frame() const;
  recordersim::SimRecorder& Recorder(int i) { return *m_recorders[static_cast<size_t>(i)]; }
  int Recorders() const { return static_cast<int>(m_recorders.size()); }
  bool AllConnected();
  bool WaitConnected(int ms);

  // Opens a fixed device pane of every channel of recorder i through the viewer command;
  // answers its window or null.
  QWidget* OpenDevicePane(int i);
  void ClosePane(QWidget* pane);
  // The visible cell windows of a pane, in cell order, with their surfaces.
  std::vector<std::pair<QWidget*, CCellSurface*>> Cells(QWidget* pane) const;

  CpuSample Cpu() const;

 private:
  std::string m_dir;
  std::vector<std::unique_ptr<recordersim::SimRecorder>> m_recorders;
  std::vector<int> m_simulatorThreads;
  std::unique_ptr<COrlaMicaApp> m_app;
  struct Prompt;
  std::unique_ptr<Prompt> m_prompt;
};

}  // namespace programbench
