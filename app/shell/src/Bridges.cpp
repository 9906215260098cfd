/*
 * Adapters that take device and label reports with UTF-8 texts and pass them to an operate
 * interface that expects UTF-16. Each call first checks that a receiver is set and drops the
 * report when there is none, then converts the texts and forwards all other arguments unchanged,
 * on the caller's thread and before returning. CListBridge is one template for two receivers, logs
 * and recorded data, and each instance forwards only the list data its receiver understands.
 */
#include "shell/Bridges.h"

#include <string>
#include <type_traits>

#include "foundation/Text.h"

namespace {

// A UTF-16 copy of a report text that keeps null as null.
class Wide {
 public:
  // Null is remembered separately, since an empty string would otherwise look the same: null in
  // gives null out, while "" gives a pointer to a lone terminator.
  explicit Wide(const char* utf8) : m_null(utf8 == nullptr), m_text(utf8 ? Text_Utf8ToUtf16(utf8) : std::u16string()) {}
  // The pointer belongs to this object and is valid only as long as it lives.
  const char16_t* get() const { return m_null ? nullptr : m_text.c_str(); }

 private:
  bool m_null;
  std::u16string m_text;
};

}  // namespace

void CArbolin_Operate::OnDeviceOperate(int op, const GUID* device, const char* address, int port,
                                       const char* alias) {
  if (m_operate == nullptr) return;
  // The Wide temporaries live until the end of the full expression, so the pointers hold for the
  // length of the call. A receiver that needs a text later has to copy it.
  m_operate->OnDeviceOperate(op, device, Wide(address).get(), port, Wide(alias).get());
}

void CArbolin_Operate::OnDeviceChannelOperate(int op, const GUID* device, const char* address, int port,
                                              const char* alias, int channel, const char* channelName) {
  if (m_operate == nullptr) return;
  // Address, alias and channel name are converted independently, so one may be null while the
  // others carry text.
  m_operate->OnDeviceChannelOperate(op, device, Wide(address).get(), port, Wide(alias).get(), channel,
                                    Wide(channelName).get());
}

void CArbolin_Operate::OnDeviceConnectionOperate(int state, const GUID* device, const char* address, int port,
                                                 const char* alias) {
  // Checked before the conversion, so a report without a receiver costs no allocation.
  if (m_operate == nullptr) return;
  m_operate->OnDeviceConnectionOperate(state, device, Wide(address).get(), port, Wide(alias).get());
}

void CArbolin_Operate::OnLabelOperate(int op, const GUID* label, int labelId, const char* labelName, int flag) {
  if (m_operate == nullptr) return;
  m_operate->OnLabelOperate(op, label, labelId, Wide(labelName).get(), flag);
}

void CArbolin_Operate::OnLabelChannelOperate(int op, const GUID* label, int labelId, const GUID* device,
                                             int position, int deviceId, const char* address, int port,
                                             const char* deviceAlias, int channel, const char* channelName,
                                             const char* previousAlias, int otherPosition, int flag, int extra) {
  if (m_operate == nullptr) return;
  // Only the four texts are converted; both positions, the ids and the trailing flag and extra
  // value keep their order and meaning.
  m_operate->OnLabelChannelOperate(op, label, labelId, device, position, deviceId, Wide(address).get(), port,
                                   Wide(deviceAlias).get(), channel, Wide(channelName).get(),
                                   Wide(previousAlias).get(), otherPosition, flag, extra);
}

// The template bodies live in this source file, so only the receiver types instantiated at its end
// can be linked against.
template <class Operate>
void CListBridge<Operate>::OnDeviceOperate(int op, const GUID* device, const char* address, int port,
                                           const char* alias) {
  if (m_operate == nullptr) return;
  m_operate->OnDeviceOperate(op, device, Wide(address).get(), port, Wide(alias).get());
}

template <class Operate>
void CListBridge<Operate>::OnDeviceChannelOperate(int op, const GUID* device, const char* address, int port,
                                                  const char* alias, int channel, const char* channelName) {
  if (m_operate == nullptr) return;
  m_operate->OnDeviceChannelOperate(op, device, Wide(address).get(), port, Wide(alias).get(), channel,
                                    Wide(channelName).get());
}

template <class Operate>
void CListBridge<Operate>::OnDeviceConnectionOperate(int state, const GUID* device, const char* address, int port,
                                                     const char* alias) {
  if (m_operate == nullptr) return;
  m_operate->OnDeviceConnectionOperate(state, device, Wide(address).get(), port, Wide(alias).get());
}

template <class Operate>
void CListBridge<Operate>::OnDeviceDataError(const GUID* device, const char* address, int port, const char* alias,
                                             const char* message) {
  if (m_operate == nullptr) return;
  // The message follows the same null rule as the address and alias, so a receiver can tell no
  // message from an empty one.
  m_operate->OnDeviceDataError(device, Wide(address).get(), port, Wide(alias).get(), Wide(message).get());
}

template <class Operate>
void CListBridge<Operate>::OnDeviceDataStatus(const GUID* device, const char* address, int port, const char* alias,
                                              int status) {
  if (m_operate == nullptr) return;
  m_operate->OnDeviceDataStatus(device, Wide(address).get(), port, Wide(alias).get(), status);
}

template <class Operate>
void CListBridge<Operate>::OnDeviceLogData(const GUID* device, COleDateTime time, int type, int channel,
                                           bool playable) {
  // The test is made at compile time and the other branch is discarded, so a receiver without
  // OnDeviceLogData still compiles. For the recorded-data bridge the body is empty and the report
  // is dropped.
  if constexpr (std::is_same_v<Operate, IJRX_LogsOperate>) {
    if (m_operate != nullptr) m_operate->OnDeviceLogData(device, time, type, channel, playable);
  }
}

template <class Operate>
void CListBridge<Operate>::OnDeviceRecordedData(const GUID* device, COleDateTime begin, COleDateTime end) {
  // The mirror case: only the recorded-data receiver gets the time range, and the logs bridge
  // ignores it.
  if constexpr (std::is_same_v<Operate, IRTV_RecordedOperate>) {
    if (m_operate != nullptr) m_operate->OnDeviceRecordedData(device, begin, end);
  }
}

// Explicit instantiation emits every member for this receiver, including the one whose body is
// empty for it. A further receiver type needs its own line here.
template class CListBridge<IJRX_LogsOperate>;
template class CListBridge<IRTV_RecordedOperate>;
