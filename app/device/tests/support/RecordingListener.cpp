/*
 * Turns listener callbacks into uniform records that a test can query. A callback fills a record
 * through Make, adds what is special to it, and Record appends it under m_mutex and wakes WaitFor.
 * Reports and Of hand out copies, so a test can inspect them while other threads go on reporting.
 */
#include "RecordingListener.h"

#include <sstream>

// A null text becomes "<null>", which keeps it apart from an empty string and avoids building a
// std::string from a null pointer.
std::string Text(const char* text) { return text ? std::string(text) : std::string("<null>"); }

std::string CRecordedReport::Describe() const {
  std::ostringstream out;
  // std::hex sticks to the stream, so std::dec has to follow the code; without it port 80 would be
  // printed as 50.
  out << kind << " code=0x" << std::hex << code << std::dec << " dev=" << Guid_ToString(device) << " " << address
      << ":" << port << " alias=" << alias << " ch=" << channel << " text=" << text << " extra=" << extra;
  return out.str();
}

void CRecordingListener::Record(CRecordedReport report) {
  {
    std::lock_guard lock(m_mutex);
    m_reports.push_back(std::move(report));
  }
  m_changed.notify_all();
}

namespace {
CRecordedReport Make(const char* kind, int code, const GUID* device, const char* address, int port,
                     const char* alias) {
  CRecordedReport r;
  r.kind = kind;
  r.code = code;
  // Without a device the GUID stays zeroed, as in the termination reports that pass nullptr.
  if (device) r.device = *device;
  r.address = Text(address);
  r.port = port;
  r.alias = Text(alias);
  return r;
}
}  // namespace

void CRecordingListener::OnDeviceOperate(int op, const GUID* device, const char* address, int port,
                                         const char* alias) {
  Record(Make("operate", op, device, address, port, alias));
}

void CRecordingListener::OnDeviceChannelOperate(int op, const GUID* device, const char* address, int port,
                                                const char* alias, int channel, const char* channelName) {
  auto r = Make("channel", op, device, address, port, alias);
  r.channel = channel;
  r.text = Text(channelName);
  Record(std::move(r));
}

void CRecordingListener::OnDeviceConnectionOperate(int state, const GUID* device, const char* address, int port,
                                                   const char* alias) {
  Record(Make("connection", state, device, address, port, alias));
}

void CRecordingListener::OnDeviceError(const GUID* device, const char* address, int port, const char* alias,
                                       const char* message) {
  // An error comes without a number, so its code is 0 and the message goes into text.
  auto r = Make("error", 0, device, address, port, alias);
  r.text = Text(message);
  Record(std::move(r));
}

void CRecordingListener::OnDeviceConnectionStatus(const GUID* device, const char* address, int port,
                                                  const char* alias, int status) {
  Record(Make("status", status, device, address, port, alias));
}

void CRecordingListener::OnDeviceChannelEvent(const GUID* device, const char* address, int port, const char* alias,
                                              int channel, const char* channelName, int event) {
  auto r = Make("event", event, device, address, port, alias);
  r.channel = channel;
  r.text = Text(channelName);
  Record(std::move(r));
}

void CRecordingListener::OnTerminationBegin() { Record(Make("t-begin", 0, nullptr, nullptr, 0, nullptr)); }

void CRecordingListener::OnTerminationWaiting(int count, const GUID* device, const char* address, int port,
                                              const char* alias) {
  Record(Make("t-waiting", count, device, address, port, alias));
}

void CRecordingListener::OnTerminationFinished(int remaining) {
  Record(Make("t-finished", remaining, nullptr, nullptr, 0, nullptr));
}

void CRecordingListener::OnTerminationProgress(int count, int smallest, int largest) {
  auto r = Make("t-progress", count, nullptr, nullptr, 0, nullptr);
  // The range borrows two fields: a smallest of 2 and a largest of 7 are read back as channel 2
  // and extra 7.
  r.channel = smallest;
  r.extra = largest;
  Record(std::move(r));
}

void CRecordingListener::OnTerminationBeginEx() { Record(Make("t-beginex", 0, nullptr, nullptr, 0, nullptr)); }

void CRecordingListener::PostViewerStreamData(int paneType, const GUID* paneIdentity, const COleDateTime*,
                                              const GUID* device, int channel) {
  // The pane type lands in code and the pane's identity in text, while the time is not recorded.
  // This report has no address or alias, so both read "<null>".
  auto r = Make("viewer", paneType, device, nullptr, 0, nullptr);
  r.channel = channel;
  r.text = paneIdentity ? Guid_ToString(*paneIdentity) : "<null>";
  Record(std::move(r));
}

std::vector<CRecordedReport> CRecordingListener::Reports() {
  std::lock_guard lock(m_mutex);
  return m_reports;
}

std::vector<CRecordedReport> CRecordingListener::Of(const std::string& kind, int code, const GUID* device) {
  std::vector<CRecordedReport> out;
  std::lock_guard lock(m_mutex);
  for (const auto& r : m_reports) {
    // A code of -1 and a null device match anything, so reports whose code really is -1 can't be
    // picked out by code.
    if (r.kind == kind && (code == -1 || r.code == code) && (device == nullptr || r.device == *device)) {
      out.push_back(r);
    }
  }
  return out;
}

int CRecordingListener::Count(const std::string& kind, int code, const GUID* device) {
  return static_cast<int>(Of(kind, code, device).size());
}

void CRecordingListener::Clear() {
  std::lock_guard lock(m_mutex);
  m_reports.clear();
}

bool CRecordingListener::WaitFor(const std::function<bool(const std::vector<CRecordedReport>&)>& done,
                                 std::chrono::milliseconds bound) {
  std::unique_lock lock(m_mutex);
  // The predicate runs with m_mutex held, so it must use the vector it is given; calling Reports
  // or Count from it would lock the same mutex twice. It is tested before the first wait, so
  // earlier reports count too.
  return m_changed.wait_for(lock, bound, [&] { return done(m_reports); });
}
