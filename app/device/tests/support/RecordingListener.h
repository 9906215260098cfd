#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceSeams.h"
#include "interfaces/DeviceOperate.h"

// One report as a listener saw it.
struct CRecordedReport {
  std::string kind;     // "operate", "channel", "connection", "status", "error", "event",
                        // "t-waiting", "t-finished", "t-progress", "viewer"
  int code = 0;         // op, state, status or event; counts for the termination reports
  GUID device{};
  std::string address;  // "<null>" for a null text
  int port = 0;
  std::string alias;
  int channel = 0;      // channel, or the smallest value of a progress report
  std::string text;     // channel name or message; "<null>" for a null text
  int extra = 0;        // the largest value of a progress report, a pane type

  std::string Describe() const;
};

// Records every report of every device-service interface, in arrival order, from any thread.
class CRecordingListener : public IDeviceOperateCallback,
                           public IDeviceStatusCallback,
                           public ITerminationProcessCallback,
                           public IDeviceManagerHost {
 public:
  void OnDeviceOperate(int op, const GUID* device, const char* address, int port, const char* alias) override;
  void OnDeviceChannelOperate(int op, const GUID* device, const char* address, int port, const char* alias,
                              int channel, const char* channelName) override;
  void OnDeviceConnectionOperate(int state, const GUID* device, const char* address, int port,
                                 const char* alias) override;
  void OnDeviceError(const GUID* device, const char* address, int port, const char* alias,
                     const char* message) override;
  void OnDeviceConnectionStatus(const GUID* device, const char* address, int port, const char* alias,
                                int status) override;
  void OnDeviceChannelEvent(const GUID* device, const char* address, int port, const char* alias, int channel,
                            const char* channelName, int event) override;
  void OnTerminationBegin() override;
  void OnTerminationWaiting(int count, const GUID* device, const char* address, int port,
                            const char* alias) override;
  void OnTerminationFinished(int remaining) override;
  void OnTerminationProgress(int count, int smallest, int largest) override;
  void OnTerminationBeginEx() override;
  void PostViewerStreamData(int paneType, const GUID* paneIdentity, const COleDateTime* time, const GUID* device,
                            int channel) override;

  std::vector<CRecordedReport> Reports();
  // Reports of one kind (and code, when given), for one device when given.
  std::vector<CRecordedReport> Of(const std::string& kind, int code = -1, const GUID* device = nullptr);
  int Count(const std::string& kind, int code = -1, const GUID* device = nullptr);
  void Clear();
  // Waits (bounded) until the predicate over the reports holds.
  bool WaitFor(const std::function<bool(const std::vector<CRecordedReport>&)>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(15));

 private:
  void Record(CRecordedReport report);
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<CRecordedReport> m_reports;
};

std::string Text(const char* text);
