/*
 * Lets tests run a stream switch without a real device service. Callbacks returns a full set of
 * functions bound to one RecordingHost; the switch calls them, the reference changes update the
 * count maps, and the mask queries are worked out from those maps. Tests then read the counts
 * through Video and Audio and the call order through log or Calls.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/Guid.h"
#include "mosavel/StreamSwitch.h"

// The count maps use GUIDs inside their tuple keys and need this ordering. Data4 is an array, so
// it is compared separately, and only when the other fields are equal.
inline bool operator<(const GUID& a, const GUID& b) {
  return std::tie(a.Data1, a.Data2, a.Data3) < std::tie(b.Data1, b.Data2, b.Data3) ||
         (std::tie(a.Data1, a.Data2, a.Data3) == std::tie(b.Data1, b.Data2, b.Data3) &&
          std::lexicographical_compare(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4),
                                       std::end(b.Data4)));
}

// A device service stand-in for the stream switch: reference counts per (device, stream,
// channel) and medium that never go below 0 (as the real host's), masks derived from them,
// and a log of every call in order.
class RecordingHost {
 public:
  using Key = std::tuple<GUID, GUID, int>;  // device, stream (null = live), channel

  // Uses Data1 alone, so GUIDs that differ only in other fields look the same in the log.
  static std::string Name(const GUID& g) {
    if (g == GUID_NULL) return "0";
    return std::to_string(g.Data1);
  }

  // The functions capture this, so the host must outlive them and stay at the same address.
  CStreamSwitchCallbacks Callbacks() {
    CStreamSwitchCallbacks cb;
    // Does nothing, but has to be set: ExecuteStreamSwitch skips its reference passes when either
    // of these two is empty.
    cb.StreamCallback_Add = [](const GUID*, IDeviceOP_Stream_StreamCallback*) {};
    cb.StreamCallback_Remove = [](const GUID*, IDeviceOP_Stream_StreamCallback*) {};
    cb.LiveStream_SetProfile = [this](const GUID* d, int profile) {
      log.push_back("profile " + Name(*d) + " " + std::to_string(profile));
      return true;
    };
    cb.LiveStream_GetVideoMask = [this](const GUID* d) { return Mask(video, *d, GUID_NULL); };
    cb.LiveStream_GetAudioMask = [this](const GUID* d) { return Mask(audio, *d, GUID_NULL); };
    cb.LiveStream_ChangeVideoRef = [this](const GUID* d, bool add, int ch, bool*) {
      return Change(video, "video", *d, GUID_NULL, add, ch);
    };
    cb.LiveStream_ChangeAudioRef = [this](const GUID* d, bool add, int ch, bool*) {
      return Change(audio, "audio", *d, GUID_NULL, add, ch);
    };
    // Only logs the masks it is given. The counts stay as they are, so a test can compare the
    // passed masks with the current ones.
    cb.LiveStream_ApplyMasks = [this](const GUID* d, bool, int v, int a) {
      log.push_back("apply " + Name(*d) + " " + std::to_string(v) + " " + std::to_string(a));
      return true;
    };
    cb.RecordedStream_SetProfile = [this](const GUID* d, const GUID* s, int profile) {
      log.push_back("rprofile " + Name(*d) + "/" + Name(*s) + " " + std::to_string(profile));
      return true;
    };
    cb.RecordedStream_GetVideoMask = [this](const GUID* d, const GUID* s) { return Mask(video, *d, *s); };
    cb.RecordedStream_GetAudioMask = [this](const GUID* d, const GUID* s) { return Mask(audio, *d, *s); };
    cb.RecordedStream_ChangeVideoRef = [this](const GUID* d, const GUID* s, bool add, int ch, bool*) {
      return Change(video, "rvideo", *d, *s, add, ch);
    };
    cb.RecordedStream_ChangeAudioRef = [this](const GUID* d, const GUID* s, bool add, int ch, bool*) {
      return Change(audio, "raudio", *d, *s, add, ch);
    };
    cb.RecordedStream_ApplyMasks = [this](const GUID* d, const GUID* s, bool, int v, int a) {
      log.push_back("rapply " + Name(*d) + "/" + Name(*s) + " " + std::to_string(v) + " " +
                    std::to_string(a));
      return true;
    };
    return cb;
  }

  int Video(const GUID& d, int ch, const GUID& s = GUID_NULL) const { return Count(video, d, s, ch); }
  int Audio(const GUID& d, int ch, const GUID& s = GUID_NULL) const { return Count(audio, d, s, ch); }

  // Log lines of one kind ("video", "audio", ...), in order.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : log) {
      // The added space makes the whole first word match, and comparing from position 0 keeps
      // "video" from picking up "rvideo" lines.
      if (line.compare(0, prefix.size() + 1, prefix + " ") == 0) out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> log;
  std::map<Key, int> video;
  std::map<Key, int> audio;

 private:
  // Looks up with find, so asking about an unknown channel gives 0 without adding an entry.
  static int Count(const std::map<Key, int>& m, const GUID& d, const GUID& s, int ch) {
    auto it = m.find(Key{d, s, ch});
    return it == m.end() ? 0 : it->second;
  }
  // Sets one bit per channel that has at least one reference: channels 0 and 2 give 1 + 4 = 5.
  // Channels from 31 up are left out, which keeps the shift clear of the sign bit.
  static int Mask(const std::map<Key, int>& m, const GUID& d, const GUID& s) {
    int mask = 0;
    for (const auto& [k, n] : m) {
      if (std::get<0>(k) == d && std::get<1>(k) == s && n > 0 && std::get<2>(k) < 31)
        mask |= 1 << std::get<2>(k);
    }
    return mask;
  }
  // Logs the call before touching the count, so a removal at 0 shows up in the log although the
  // count stays 0. Removing channel 2 of stream 9 on device 7 logs "rvideo -7/9:2"; live entries
  // have no slash part.
  bool Change(std::map<Key, int>& m, const char* what, const GUID& d, const GUID& s, bool add, int ch) {
    std::string line = std::string(what) + " " + (add ? "+" : "-") + Name(d);
    if (s != GUID_NULL) line += "/" + Name(s);
    line += ":" + std::to_string(ch);
    log.push_back(line);
    int& n = m[Key{d, s, ch}];
    if (add) {
      ++n;
    } else if (n > 0) {
      --n;
    }
    return true;
  }
};

// Name prints such a GUID as n, so expected log lines can be written with plain numbers.
inline GUID TestGuid(uint32_t n) {
  GUID g;
  g.Data1 = n;
  return g;
}
