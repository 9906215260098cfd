/*
 * Builds device identities, which fall back to the address when no alias is given, and copies and
 * frees lists that own heap-allocated channels.
 */
#include "foundation/DeviceRecords.h"

#include <utility>

CDeviceIdentity::CDeviceIdentity(std::string address, int32_t port, int32_t id)
    : m_id(id), m_address(std::move(address)), m_port(port) {}

CDeviceIdentity::CDeviceIdentity(std::string address, int32_t port, const char* alias, int32_t id)
    : m_id(id), m_address(std::move(address)), m_port(port) {
  // Null and "" both count as no alias. m_address is read here, not the parameter, which has been
  // moved from.
  m_alias = (alias != nullptr && alias[0] != '\0') ? std::string(alias) : m_address;
}

CDeviceIdentity::CDeviceIdentity(std::string address, int32_t port, const std::string& alias, int32_t id)
    : CDeviceIdentity(std::move(address), port, alias.c_str(), id) {}

// Appends deep copies and skips null entries, so dest keeps what it held. Returns the total size
// of dest, not the number added.
int DeviceChannel_CopyList(CDeviceChannelList& dest, const CDeviceChannelList& source) {
  // Index over the size at entry: `source` may be `dest` itself, which grows as we append.
  const size_t count = source.size();
  dest.reserve(dest.size() + count);
  for (size_t i = 0; i < count; ++i) {
    const CDeviceChannel* item = source[i];
    if (item != nullptr) dest.push_back(new CDeviceChannel(item->m_index, item->m_name));
  }
  return static_cast<int>(dest.size());
}

void DeviceChannel_DeleteList(CDeviceChannelList& list) {
  for (size_t i = list.size(); i-- > 0;) {
    delete list[i];
    list[i] = nullptr;
  }
  list.clear();
}
