#pragma once

// A simulated recorder: a TLS server on a loopback port that speaks the Linkvane wire protocol
// (platform/linkvane/PROTOCOL.md) with real H.264 video, G.711 audio, device events, a log
// list, recorded ranges and playback, and PTZ. Tests start it in-process on port 0:
//
//   recordersim::RecorderConfig config;
//   config.channels = 4;
//   config.mainStream = {320, 180};           // small pictures keep sanitizer builds quick
//   recordersim::SimRecorder sim(config);
//   ASSERT_TRUE(sim.Start());
//   peer.Connect("127.0.0.1", sim.Port(), config.account, config.password, ...);
//   sim.SetStall(true);                       // fault injection
//   sim.FireEvent(recordersim::EventKind::Motion, 2, true);
//   ASSERT_TRUE(sim.WaitFor([&] { return sim.GetStats().videoFrames > 10; }, std::chrono::seconds(5)));
//
// Thread safety: the members may be called from any thread (Start and Stop by the owner); the
// recorder serves its connections on its own thread. Actions on connections (DropConnections,
// SendMalformed, FireEvent, the errors, TerminatePlaybacks, SetStall(false)) are handed to that
// thread and return at once; wait for their effect with WaitFor or on the client side. Counters
// are updated before the message that caused them is sent. The destructor stops the recorder.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recordersim/Media.h"
#include "recordersim/Model.h"

namespace recordersim {

struct StreamSize {
  int width = 0;
  int height = 0;
};

// PTZ abilities of a channel that has PTZ (see RecorderConfig::ptzMask).
struct PtzAbilities {
  bool enabled = true;
  bool zoom = true;
  bool focus = true;
  bool autoFocus = true;
  bool iris = true;
  bool autoIris = true;
  bool presets = true;
};

struct RecorderConfig {
  std::string address = "127.0.0.1";  // loopback unless a caller really wants another
  uint16_t port = 0;                  // 0 = ephemeral; Port() tells the chosen one
  std::string account = "admin";
  std::string password = "admin";
  int channels = 4;                          // 1..64
  std::vector<std::string> channelNames;     // missing entries: "Camera <index + 1>"
  std::vector<uint8_t> mac;                  // empty: 02:53:49:4D:<serial>
  bool uuidSupported = true;
  std::string uuid;                          // empty: a random UUID
  std::string type = "SIM-NVR";
  std::string version = "1.0.0";
  std::string serverName = "recorder-sim";
  // A PEM file with the recorder's certificate and private key: used when it exists, made
  // (owner-only) when it does not, so a client that pinned the certificate trusts it at the next
  // start. Empty: a new certificate at every start.
  std::string identityFile;
  uint64_t audioMask = ~uint64_t{0};         // channels with audio (bit n = channel n)
  uint64_t ptzMask = ~uint64_t{0};           // channels with PTZ
  PtzAbilities ptz;
  StreamSize mainStream{1920, 1080};         // profile 0
  StreamSize subStream{640, 360};            // profile 1
  VideoEncoding encoding = VideoEncoding::Fast;  // of both profiles' loops
  int audioBlockMs = 20;                     // 20..40
  int recordDays = 3;                        // recorded history, 0..60 days
  int64_t now = 0;                           // the model's "now", seconds since 1970; 0 = clock
  uint32_t seed = 1;                         // recorded ranges and logs are made from it
  double playbackSpeed = 1.0;                // recorded seconds per wall second (0.1..10000)
  int eventIntervalMs = 0;                   // scheduled device events; 0 = only on command
  int serial = 0;                            // tells recorders of one process apart (MAC)
  // Told of each video frame just before it goes to TLS, on the recorder's thread (keep it
  // short): lets a benchmark time a frame from here to the screen by channel and PTS.
  std::function<void(int channel, int64_t pts)> onVideoSent;
};

enum class EventKind { VideoLoss, Motion, RecordStatus };

enum class MalformedKind {
  Payload,  // a video frame message whose payload does not decode
  Length,   // a header announcing more than the protocol allows
  Version,  // a header with another protocol version
};

// One PTZ command as it arrived (op codes as in linkvane::wire::PtzOp: 1 move, 2 zoom,
// 3 focus, 4 iris, 5 auto focus, 6 auto iris, 7 stop, 8 set preset, 9 go to preset).
struct PtzRecord {
  int channel = 0;
  int op = 0;
  double a = 0;   // pan or speed
  double b = 0;   // tilt
  bool flag = false;
  int preset = 0;
};

// Where a camera looks: every Move command steps pan and tilt by the sign of its values;
// GoPreset jumps to the stored position.
struct PtzPosition {
  int pan = 0;   // -kPtzSteps..kPtzSteps
  int tilt = 0;
  friend bool operator==(const PtzPosition&, const PtzPosition&) = default;
};

struct RecorderStats {
  int openConnections = 0;     // TCP connections now open
  int totalConnections = 0;    // accepted since start
  int logins = 0;              // successful logins
  int failedLogins = 0;        // bad proof or refused
  int liveStreams = 0;         // live streams now created
  int recordedStreams = 0;     // recorded streams now created
  int startedStreams = 0;      // streams now started
  int completedPlaybacks = 0;  // recorded streams that reached their end (or were terminated)
  uint64_t videoFrames = 0;    // video frames sent
  uint64_t keyFrames = 0;
  uint64_t audioFrames = 0;
  uint64_t bytesSent = 0;      // message bytes handed to TLS
  int recordListRequests = 0;
  int logListRequests = 0;
  int malformedReceived = 0;   // connections dropped for a malformed client message
  uint64_t pingsReceived = 0;
  uint64_t stalledTicks = 0;   // stream ticks that sent nothing because of SetStall(true)
  uint64_t videoMask = 0;      // union of the video masks of the started streams
  uint64_t audioMask = 0;
  int lastProfile = -1;        // profile of the most recently set or started stream
};

class SimRecorder {
 public:
  // The media library may be shared by several recorders (the loops are made once); without
  // one the recorder makes its own.
  explicit SimRecorder(RecorderConfig config, std::shared_ptr<MediaLibrary> media = nullptr);
  ~SimRecorder();
  SimRecorder(const SimRecorder&) = delete;
  SimRecorder& operator=(const SimRecorder&) = delete;

  // Binds and starts serving. False with a reason when the address cannot be bound or the
  // configuration is not usable.
  bool Start(std::string* error = nullptr);
  // Closes every connection and stops; Start may not be called again.
  void Stop();

  // Encodes the loops of every channel for a profile (0 main, 1 sub) at the channels' current
  // positions, so the first seconds of a benchmark do not wait for the encoder. Blocks.
  bool PrepareMedia(int profile, std::string* error = nullptr);

  uint16_t Port() const;
  // The configuration with its defaults filled in (names, MAC, UUID).
  const RecorderConfig& Config() const;
  const RecordingModel& Recording() const;
  MediaLibrary& Media() const;
  // SHA-256 of the current certificate (64 lower-case hex digits), as a client pins it.
  std::string CertificateFingerprint() const;

  // Fault injection.
  void SetRefuseLogin(bool refuse);                  // logins answer "refused"
  void SetRefuseLiveStreams(bool refuse);            // live stream creates answer "refused"
  void SetConnectDelay(std::chrono::milliseconds d);  // wait this long before the TLS handshake
  void DropConnections();                            // cut every connection now
  void SetStall(bool stall);                         // stop sending (and answering) but keep the sockets
  void SendMalformed(MalformedKind kind = MalformedKind::Payload);  // to every logged-in connection
  void RenewCertificate();                           // a fresh self-signed certificate for new connections
  void SendDeviceError(const std::string& message);  // DeviceError to every logged-in connection
  void SendStreamError(const std::string& message);  // StreamError on every started stream (they go on)
  void TerminatePlaybacks();                         // end every playing recorded stream early (terminated)

  // Device events, to every logged-in connection. RecordStatus: active = recording.
  void FireEvent(EventKind kind, int channel, bool active);

  // PTZ.
  std::vector<PtzRecord> PtzCommands() const;
  void ClearPtzCommands();
  PtzPosition Position(int channel) const;
  // Stores the channel's current position (or the given one) under a preset number.
  void SetPreset(int channel, int preset);
  void SetPreset(int channel, int preset, PtzPosition position);
  std::vector<int> Presets(int channel) const;

  RecorderStats GetStats() const;

  // Waits until the predicate holds; it is tested again after every change the recorder makes
  // (connections, logins, frames, PTZ, requests). Answers false when the time runs out.
  bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace recordersim
