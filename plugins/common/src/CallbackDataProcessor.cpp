/*
 * Turns report calls into pooled records and hands them back by kind, oldest first. Each Post
 * operation converts its UTF-16 texts, then calls Queue in the base template, which takes the
 * lock, gets a record from AllocateData, resets it and runs the lambda that fills it. TakeData
 * later finds the first waiting record of a kind, copies it out and resets it, which makes it
 * available to AllocateData again. A Post operation answers the queued kind or 0 and sends no
 * notice itself.
 */
#include "plugincommon/CallbackDataProcessor.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "foundation/Text.h"

namespace {

// A null pointer becomes an empty string, since a string view must not be built from null. The
// view measures the text up to its terminator, so the text has to be zero-terminated.
std::string ToUtf8(const char16_t* text) {
  return text != nullptr ? Text_Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

// A null pointer reads as GUID_NULL, so a window cannot tell a missing GUID from a null one.
GUID GuidOf(const GUID* guid) { return guid != nullptr ? *guid : GUID_NULL; }

// The texts of a device report, converted before the pool lock is taken.
struct DeviceTexts {
  // Inside each initializer's parentheses the name means the parameter, outside it the member.
  DeviceTexts(const char16_t* address, const char16_t* alias) : address(ToUtf8(address)), alias(ToUtf8(alias)) {}
  std::string address;
  std::string alias;
};

// Moves the strings out of `texts`, so one DeviceTexts can fill only one record. Moving also keeps
// conversion and copying of characters out of the time the pool lock is held.
void FillDevice(CDeviceCallbackData& record, const GUID* device, DeviceTexts& texts, int port) {
  record.Device = GuidOf(device);
  record.Identity.m_address = std::move(texts.address);
  record.Identity.m_port = port;
  record.Identity.m_alias = std::move(texts.alias);
}

}  // namespace

// Rotation and growth move only the unique_ptrs, so a Record pointer stays valid while its place
// in the array changes. The record comes back with Used still 0: until the caller sets it, another
// call may hand out the same record.
template <class Record>
Record* CCallbackDataPool<Record>::AllocateData() {
  // With A free and B and C waiting, [A, B, C] becomes [B, C, A], and A is returned from the back.
  auto freeRecord = std::find_if(m_records.begin(), m_records.end(),
                                 [](const std::unique_ptr<Record>& r) { return r != nullptr && r->Used == 0; });
  if (freeRecord != m_records.end()) {
    // Move it to the end: the array stays in the order its records were last filled.
    std::rotate(freeRecord, freeRecord + 1, m_records.end());
    return m_records.back().get();
  }
  std::unique_ptr<Record> fresh(new (std::nothrow) Record());
  if (fresh == nullptr) return nullptr;
  // Growing the array can throw. It then stays unchanged, `fresh` still frees the record, and the
  // null result makes Queue answer 0.
  try {
    m_records.push_back(std::move(fresh));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return m_records.back().get();
}

// The scan runs from the front, and the fill order of the array makes the first match the oldest.
// In [channel, connection, channel] a search for a connection skips the first record and returns
// the second.
template <class Record>
Record* CCallbackDataPool<Record>::FindData(int kind) const {
  for (const auto& record : m_records) {
    if (record != nullptr && record->Used != 0 && record->Kind == kind) return record.get();
  }
  return nullptr;
}

template <class Record>
bool CCallbackDataPool<Record>::TakeData(int kind, Record& out) {
  std::lock_guard lock(m_lock);
  Record* record = FindData(kind);
  if (record == nullptr) return false;
  // The whole record is assigned, Used and Kind included, so nothing of the former content of
  // `out` remains. Resetting only after the copy keeps the report queued if the copy throws.
  out = *record;
  record->Reset();
  return true;
}

template <class Record>
int CCallbackDataPool<Record>::GetDataCount() const {
  std::lock_guard lock(m_lock);
  return static_cast<int>(m_records.size());
}

template <class Record>
int CCallbackDataPool<Record>::GetWaitingCount() const {
  std::lock_guard lock(m_lock);
  return static_cast<int>(std::count_if(m_records.begin(), m_records.end(),
                                        [](const std::unique_ptr<Record>& r) { return r && r->Used != 0; }));
}

// These match the extern template declarations in the header. Another record type needs both,
// because the member bodies above are visible only here.
template class CCallbackDataPool<CDeviceCallbackData>;
template class CCallbackDataPool<CLabelCallbackData>;

int CDeviceCallbackDataProcessor::PostDeviceData(int op, const GUID* device, const char16_t* address, int port,
                                                 const char16_t* alias) {
  DeviceTexts texts(address, alias);
  // Capturing by reference is sound because Queue runs the lambda before it returns.
  return Queue(CBDATA_DEVICE, [&](CDeviceCallbackData& record) {
    FillDevice(record, device, texts, port);
    record.Op = op;
  });
}

int CDeviceCallbackDataProcessor::PostChannelData(int op, const GUID* device, const char16_t* address, int port,
                                                  const char16_t* alias, int channel,
                                                  const char16_t* channelName) {
  DeviceTexts texts(address, alias);
  std::string name = ToUtf8(channelName);
  return Queue(CBDATA_CHANNEL, [&](CDeviceCallbackData& record) {
    FillDevice(record, device, texts, port);
    record.Channel.m_index = channel;
    record.Channel.m_name = std::move(name);
    record.Op = op;
  });
}

int CDeviceCallbackDataProcessor::PostConnectionData(int state, const GUID* device, const char16_t* address,
                                                     int port, const char16_t* alias) {
  DeviceTexts texts(address, alias);
  // The state goes into State; Op keeps its reset value 0.
  return Queue(CBDATA_CONNECTION, [&](CDeviceCallbackData& record) {
    FillDevice(record, device, texts, port);
    record.State = state;
  });
}

int CDeviceCallbackDataProcessor::PostDataError(const GUID* device, const char16_t* address, int port,
                                                const char16_t* alias, const char16_t* text) {
  DeviceTexts texts(address, alias);
  std::string message = ToUtf8(text);
  return Queue(CBDATA_DATA_ERROR, [&](CDeviceCallbackData& record) {
    FillDevice(record, device, texts, port);
    record.Text = std::move(message);
  });
}

int CDeviceCallbackDataProcessor::PostDataStatus(const GUID* device, const char16_t* address, int port,
                                                 const char16_t* alias, int status) {
  DeviceTexts texts(address, alias);
  // Only DataStatus is set besides the device fields, so Text stays empty.
  return Queue(CBDATA_DATA_STATUS, [&](CDeviceCallbackData& record) {
    FillDevice(record, device, texts, port);
    record.DataStatus = status;
  });
}

int CLabelCallbackDataProcessor::PostLabelData(int op, const GUID* label, int labelId, const char16_t* name,
                                               int flag) {
  std::string labelName = ToUtf8(name);
  return Queue(CBDATA_LABEL, [&](CLabelCallbackData& record) {
    record.Label = GuidOf(label);
    record.LabelId = labelId;
    record.LabelName = std::move(labelName);
    record.Op = op;
    record.Flag = flag;
  });
}

// Position, device id, port, channel and the later numbers are all plain ints, so the compiler
// does not notice swapped arguments. LabelName stays empty in these records.
int CLabelCallbackDataProcessor::PostLabelChannelData(int op, const GUID* label, int labelId, const GUID* device,
                                                      int position, int deviceId, const char16_t* address,
                                                      int port, const char16_t* alias, int channel,
                                                      const char16_t* channelName,
                                                      const char16_t* labelChannelName, int otherPosition,
                                                      int flag, int presentation) {
  std::string addressText = ToUtf8(address);
  std::string aliasText = ToUtf8(alias);
  std::string channelText = ToUtf8(channelName);
  std::string previousText = ToUtf8(labelChannelName);
  return Queue(CBDATA_LABEL_CHANNEL, [&](CLabelCallbackData& record) {
    record.Label = GuidOf(label);
    record.LabelId = labelId;
    CLabelChannel& member = record.LabelChannel;
    member.m_identity.m_id = deviceId;
    member.m_identity.m_address = std::move(addressText);
    member.m_identity.m_port = port;
    member.m_identity.m_alias = std::move(aliasText);
    member.m_channelIndex = channel;
    member.m_channelName = std::move(channelText);
    member.m_position = position;
    member.m_previousAlias = std::move(previousText);
    member.m_deviceGuid = GuidOf(device);
    record.Op = op;
    record.Flag = flag;
    record.OtherPosition = otherPosition;
    record.Presentation = presentation;
  });
}
