// The main window's device report slots and the event rows they become.
#include "foundation/Text.h"
#include "shell/MainFrame.h"

namespace {

// Carries device reports over to the window's own message handling and turns them into rows of the
// event pane. A slot stores its report in m_reports and posts the type that the store returned.
// OnDeviceCallbackData takes a record of that type back out, has EventRow_FromRecord make a row of
// it and adds the row through m_eventOperate. Row texts stay UTF-8 until Wide converts them for
// the pane.
std::u16string Wide(const std::string& text) { return Text_Utf8ToUtf16(text); }

}  // namespace

// Each slot runs on the reporting thread: store the record and post its type, nothing more.
// Without a live window target nothing is stored.
void CMainFrame::OnDeviceError(const GUID* device, const char* address, int port, const char* alias,
                               const char* message) {
  if (!m_post.IsAlive()) return;
  // The push is an argument of the post, so it finishes before the message goes out and the
  // handler can find the record.
  PostMessageToSelf(WM_MAINFRAME_DEVICE_CALLBACK, m_reports.PushDeviceError(device, address, port, alias, message));
}

void CMainFrame::OnDeviceConnectionStatus(const GUID* device, const char* address, int port, const char* alias,
                                          int status) {
  if (!m_post.IsAlive()) return;
  PostMessageToSelf(WM_MAINFRAME_DEVICE_CALLBACK, m_reports.PushDeviceStatus(device, address, port, alias, status));
}

void CMainFrame::OnDeviceChannelEvent(const GUID* device, const char* address, int port, const char* alias,
                                      int channel, const char* channelName, int event) {
  if (!m_post.IsAlive()) return;
  PostMessageToSelf(WM_MAINFRAME_DEVICE_CALLBACK,
                    m_reports.PushChannelEvent(device, address, port, alias, channel, channelName, event));
}

void CMainFrame::OnDeviceStreamError(const GUID* device, const char* address, int port, const char* alias,
                                     const char* message) {
  if (!m_post.IsAlive()) return;
  PostMessageToSelf(WM_MAINFRAME_DEVICE_CALLBACK, m_reports.PushStreamError(device, address, port, alias, message));
}

void CMainFrame::OnDeviceStreamProgress(const GUID* device, const char* address, int port, const char* alias,
                                        int percentage) {
  if (!m_post.IsAlive()) return;
  PostMessageToSelf(WM_MAINFRAME_DEVICE_CALLBACK,
                    m_reports.PushStreamProgress(device, address, port, alias, percentage));
}

void CMainFrame::OnDeviceStreamCompleted(const GUID* device, const char* address, int port, const char* alias,
                                         bool terminated) {
  if (!m_post.IsAlive()) return;
  PostMessageToSelf(WM_MAINFRAME_DEVICE_CALLBACK,
                    m_reports.PushStreamCompleted(device, address, port, alias, terminated));
}

void CMainFrame::OnDeviceCallbackData(int type) {
  CDeviceCallbackData record;
  // One call takes at most one record, so every stored report needs a message of its own. If
  // nothing of this type is waiting, no row is made.
  if (!m_reports.TakeData(type, record)) return;
  // Reports that come before the event pane are consumed and dropped.
  if (m_eventPane == nullptr || m_eventOperate == nullptr) return;
  // The time passed on is read while the record is handled, not when the slot ran, so a backlog of
  // messages shifts it later.
  const std::optional<CEventRow> row =
      EventRow_FromRecord(record, m_eventRowCounter, COleDateTime::GetCurrentTime());
  if (!row) return;
  const std::u16string address = Wide(row->address);
  const std::u16string alias = Wide(row->alias);
  const std::u16string memo = row->memo ? Wide(*row->memo) : std::u16string();
  // A row without a memo gives a null pointer, while a memo that is present but empty gives a
  // pointer to an empty string. The pointer leads into memo, which must stay alive until AddEvent
  // returns.
  const char16_t* memoText = row->memo ? memo.c_str() : nullptr;
  // Only slot 3 hands over a channel number and name; the other rows use the shorter overload,
  // with no channel at all.
  if (row->slot == 3) {
    const std::u16string channelName = Wide(row->channelName);
    m_eventOperate->AddEvent(row->id, row->time, m_eventTimeFlag, row->type, memoText, row->playable, &row->device,
                             address.c_str(), row->port, alias.c_str(), row->channel, channelName.c_str());
  } else {
    m_eventOperate->AddEvent(row->id, row->time, m_eventTimeFlag, row->type, memoText, row->playable, &row->device,
                             address.c_str(), row->port, alias.c_str());
  }
}
