// Frames per second and MB/s delivered through the Linkvane SDK from the simulated recorder
// (live 1080p H.264 on 1, 16 and 64 channels), and the SDK's unpaced delivery of the same frame
// bytes beside a bare loopback TLS reader of them. Prints figures; never fails on speed.
//
// Both unpaced sides are measured the same way: one push server sends the same messages over
// TLS 1.3 on loopback; a shot starts as the server writes its first frame and stops as the
// consumer has the last one (the SDK's frame handler, or the bare reader that walks the message
// headers of what it decrypts). Shots of the two sides alternate; the medians are compared.

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.h"
#include "linkvane/Linkvane.h"
#include "linkvane/wire/Crypto.h"
#include "linkvane/wire/Tls.h"
#include "linkvane/wire/Wire.h"
#include "recordersim/RecorderSim.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace wire = linkvane::wire;
using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

namespace {

constexpr size_t kSampleCap = 96u * 1024u * 1024u;
constexpr int kShots = 9;  // per side and channel count

// ---- the paced run from the simulator, which also samples the frames ----

struct PacedTally {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> bytes{0};
  std::mutex mutex;
  bool sampling = true;
  std::vector<wire::VideoFrame> sample;  // frames kept for the unpaced runs
  size_t sampleBytes = 0;
  std::vector<uint64_t> perChannel = std::vector<uint64_t>(64, 0);
};

void OnPacedVideo(void* context, const linkvane::VideoEventArgs& e) {
  auto* t = static_cast<PacedTally*>(context);
  t->frames.fetch_add(1, std::memory_order_relaxed);
  t->bytes.fetch_add(static_cast<uint64_t>(e.BufferLength), std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(t->mutex);
  ++t->perChannel[static_cast<size_t>(e.Channel)];
  if (t->sampling && t->sampleBytes < kSampleCap) {
    wire::VideoFrame f;
    f.streamId = 1;
    f.channel = static_cast<uint8_t>(e.Channel);
    f.type = static_cast<uint8_t>(e.Type);
    f.width = static_cast<uint16_t>(e.Width);
    f.height = static_cast<uint16_t>(e.Height);
    f.pts = e.PTS;
    f.time = e.Time.Time();
    f.data.assign(e.Buffer, e.Buffer + e.BufferLength);
    t->sampleBytes += f.data.size();
    t->sample.push_back(std::move(f));
  }
}

bool WaitUntil(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

void DeletePeer(linkvane::Peer* peer, linkvane::PeerStream* stream) {
  if (stream) {
    linkvane::IdleSignal idle;
    stream->Dispose(&idle, linkvane::IdleSignal::Notify);
    idle.WaitFor(30s);
  }
  linkvane::IdleSignal final;
  peer->SetFinalHandler(&final, linkvane::IdleSignal::Notify);
  delete peer;
  final.WaitFor(30s);
}

// Every server of the run makes its own certificate and the ports come round again: each
// connection starts with no pins.
std::string g_pins;
void ForgetPins() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(g_pins, ec)) std::filesystem::remove(e.path(), ec);
}

// ---- the unpaced runs ----

// The frames of one shot, encoded once as the wire's video messages of stream 1.
struct Shot {
  std::vector<std::vector<uint8_t>> messages;
  std::vector<size_t> payload;  // frame bytes of each message
  size_t frames = 0;            // messages sent per shot (round the sample)
  uint64_t bytes = 0;           // frame bytes sent per shot

  Shot(const std::vector<wire::VideoFrame>& sample, uint64_t least) {
    for (const auto& f : sample) {
      std::vector<uint8_t> m;
      if (wire::Encode(wire::Message{0, f}, m)) {
        messages.push_back(std::move(m));
        payload.push_back(f.data.size());
      }
    }
    while (!messages.empty() && bytes < least) bytes += payload[frames++ % payload.size()];
  }
};

// The time both sides share: steady clock nanoseconds.
int64_t Now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// One certificate for every push server (made once, not per shot).
const wire::TlsIdentity& PushIdentity() {
  static const wire::TlsIdentity identity = [] {
    wire::TlsIdentity id;
    wire::Tls_GenerateSelfSigned("bench-push", id);
    return id;
  }();
  return identity;
}

// A recorder that pushes one shot as fast as TLS takes it. For the SDK it logs the client in and
// pushes once the stream starts; for the bare reader it pushes right after the handshake.
class PushServer {
 public:
  PushServer(const Shot& shot, int channels, bool sdk) : m_shot(shot), m_channels(channels), m_sdk(sdk) {
    wire::Tls_ConfigureServer(m_context, PushIdentity());
    m_port = m_acceptor.local_endpoint().port();
    m_thread = std::thread([this] { Serve(); });
  }
  ~PushServer() {
    m_leave = true;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
    }
    if (m_thread.joinable()) m_thread.join();
  }
  unsigned short Port() const { return m_port; }
  int64_t FirstWrite() const { return m_firstWrite; }  // 0 before

 private:
  bool Read(TlsStream& s, wire::FrameReader& reader, wire::Message& m) {
    std::vector<uint8_t> buf(64 * 1024);
    for (;;) {
      auto st = reader.Next(m, nullptr);
      if (st == wire::FrameReader::Status::Message) {
        if (std::holds_alternative<wire::Ping>(m.body)) continue;
        return true;
      }
      if (st == wire::FrameReader::Status::Error) return false;
      asio::error_code ec;
      size_t n = s.read_some(asio::buffer(buf), ec);
      if (ec) return false;
      reader.Feed(buf.data(), n);
    }
  }
  void Send(TlsStream& s, const wire::Message& m) {
    std::vector<uint8_t> bytes;
    if (wire::Encode(m, bytes)) asio::write(s, asio::buffer(bytes));
  }
  bool LogIn(TlsStream& s) {
    wire::Hello hello;
    wire::RandomBytes(hello.nonce.data(), hello.nonce.size());
    Send(s, wire::Message{0, hello});
    wire::FrameReader reader;
    wire::Message m;
    if (!Read(s, reader, m)) return false;
    wire::LoginReply ok;
    for (int c = 0; c < m_channels; ++c) ok.info.channels.push_back({static_cast<uint8_t>(c), "Bench", 0, false});
    Send(s, wire::Message{m.requestId, ok});
    for (;;) {
      if (!Read(s, reader, m)) return false;
      if (auto* create = std::get_if<wire::StreamCreate>(&m.body)) {
        if (create->streamId != 1) return false;  // the shot's messages carry stream 1
        Send(s, wire::Message{m.requestId, wire::StreamCreated{create->streamId, 2, 0}});
        continue;
      }
      Send(s, wire::Message{m.requestId, wire::Result{}});
      if (std::holds_alternative<wire::StreamStart>(m.body)) return true;
    }
  }
  void Serve() {
    try {
      TlsStream s(m_io, m_context);
      m_acceptor.accept(s.lowest_layer());
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fd = s.lowest_layer().native_handle();
      }
      s.lowest_layer().set_option(asio::ip::tcp::no_delay(true));
      s.handshake(asio::ssl::stream_base::server);
      if (m_sdk && !LogIn(s)) return;
      m_firstWrite = Now();
      for (size_t i = 0; i < m_shot.frames && !m_leave; ++i)
        asio::write(s, asio::buffer(m_shot.messages[i % m_shot.messages.size()]));
      // Keep the connection until the client leaves.
      std::vector<uint8_t> buf(4096);
      asio::error_code ec;
      while (!ec && !m_leave) s.read_some(asio::buffer(buf), ec);
    } catch (const std::exception&) {
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fd = -1;
  }

  const Shot& m_shot;
  int m_channels;
  bool m_sdk;
  asio::io_context m_io;
  asio::ssl::context m_context{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor m_acceptor{m_io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  unsigned short m_port = 0;
  std::atomic<int64_t> m_firstWrite{0};
  std::atomic<bool> m_leave{false};
  std::mutex m_mutex;
  int m_fd = -1;
  std::thread m_thread;
};

// CPU seconds the whole process has used (both ends of a shot run in it).
using benchclock::ProcessCpuSeconds;

struct ShotResult {
  double megabytesPerSecond = 0;
  double cpuSecondsPerGiB = 0;  // server and client together, while the frames flow
};

double MegabytesPerSecond(uint64_t bytes, int64_t from, int64_t to) {
  return to > from ? static_cast<double>(bytes) / (1024.0 * 1024.0) / (static_cast<double>(to - from) / 1e9) : 0;
}

// The bare reader: decrypts into one buffer and walks the message headers, nothing more.
ShotResult BareTlsShot(const Shot& shot) {
  PushServer server(shot, 1, false);
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  wire::Tls_ConfigureClient(context);
  TlsStream c(io, context);
  c.lowest_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()));
  c.handshake(asio::ssl::stream_base::client);
  const double cpu0 = ProcessCpuSeconds();
  std::vector<uint8_t> buffer(256 * 1024);
  uint8_t header[wire::kHeaderSize];
  size_t headerHave = 0;
  size_t skip = 0;  // payload bytes of the current message still to come
  size_t frames = 0;
  while (frames < shot.frames) {
    asio::error_code ec;
    size_t n = c.read_some(asio::buffer(buffer), ec);
    if (ec) return {};
    const uint8_t* p = buffer.data();
    while (n > 0) {
      if (skip > 0) {
        size_t take = std::min(skip, n);
        skip -= take, p += take, n -= take;
        if (skip == 0) ++frames;
        continue;
      }
      size_t take = std::min(wire::kHeaderSize - headerHave, n);
      std::memcpy(header + headerHave, p, take);
      headerHave += take, p += take, n -= take;
      if (headerHave < wire::kHeaderSize) break;
      wire::Header h;
      if (!wire::DecodeHeader(header, sizeof header, h, nullptr)) return {};
      headerHave = 0;
      skip = h.length;
      if (skip == 0) ++frames;
    }
  }
  const int64_t last = Now();
  const double cpu = ProcessCpuSeconds() - cpu0;
  return {MegabytesPerSecond(shot.bytes, server.FirstWrite(), last),
          cpu / (static_cast<double>(shot.bytes) / (1024.0 * 1024.0 * 1024.0))};
}

struct SdkTally {
  size_t target = 0;
  std::atomic<size_t> frames{0};
  std::atomic<int64_t> last{0};
  std::mutex mutex;
  std::condition_variable cv;
};

void OnSdkVideo(void* context, const linkvane::VideoEventArgs&) {
  auto* t = static_cast<SdkTally*>(context);
  if (t->frames.fetch_add(1, std::memory_order_relaxed) + 1 != t->target) return;
  t->last = Now();
  std::lock_guard<std::mutex> lock(t->mutex);
  t->cv.notify_all();
}

ShotResult SdkShot(const Shot& shot, int channels) {
  PushServer server(shot, channels, true);
  SdkTally tally;
  tally.target = shot.frames;
  auto* peer = new linkvane::Peer;
  linkvane::PeerStream* stream = nullptr;
  ShotResult result;
  ForgetPins();
  if (peer->Connect("127.0.0.1", server.Port(), "bench", "bench") && peer->CreateLiveStream(stream)) {
    stream->VideoArrived.Add(&tally, OnSdkVideo);
    stream->SetChannelMask(channels == 64 ? ~uint64_t{0} : ((uint64_t{1} << channels) - 1), 0);
    const double cpu0 = ProcessCpuSeconds();
    stream->Start();
    std::unique_lock<std::mutex> lock(tally.mutex);
    if (tally.cv.wait_for(lock, 120s, [&] { return tally.last.load() != 0; })) {
      const double cpu = ProcessCpuSeconds() - cpu0;
      result = {MegabytesPerSecond(shot.bytes, server.FirstWrite(), tally.last),
                cpu / (static_cast<double>(shot.bytes) / (1024.0 * 1024.0 * 1024.0))};
    }
  }
  DeletePeer(peer, stream);
  return result;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  double window = 5.0;
  if (argc > 1) window = std::atof(argv[1]);
  if (window <= 0) window = 5.0;
  double shotMiB = 256;
  if (argc > 2) shotMiB = std::atof(argv[2]);
  if (shotMiB <= 0) shotMiB = 256;
  char pins[] = "/tmp/linkvane-bench.XXXXXX";
  if (!::mkdtemp(pins)) return 1;
  linkvane::Peer::SetPinFolder(pins);
  g_pins = pins;
  auto media = std::make_shared<recordersim::MediaLibrary>();

  std::printf("Linkvane delivery of live 1080p H.264 from recorder-sim (%.1f s paced run; unpaced: %d shots\n"
              "of %.0f MiB per side, alternating, medians; %u hardware threads)\n",
              window, kShots, shotMiB, std::thread::hardware_concurrency());
  std::fflush(stdout);
  std::printf("%8s %9s %9s %9s %9s | %12s %12s %12s %8s\n", "channels", "paced fps", "SDK fps", "SDK MB/s",
              "frame KiB", "SDK MB/s", "bare MB/s", "bare range", "SDK/bare");
  for (int channels : {1, 16, 64}) {
    recordersim::RecorderConfig config;
    config.channels = channels;
    config.audioMask = 0;
    config.mainStream = {1920, 1080};
    recordersim::SimRecorder sim(config, media);
    std::string error;
    if (!sim.Start(&error)) {
      std::printf("simulator failed to start: %s\n", error.c_str());
      return 1;
    }
    PacedTally tally;
    ForgetPins();
    auto* peer = new linkvane::Peer;
    linkvane::PeerResult r = peer->Connect("127.0.0.1", sim.Port(), config.account, config.password);
    if (!r) {
      std::printf("connect failed: %s\n", r.Message().c_str());
      return 1;
    }
    linkvane::PeerStream* stream = nullptr;
    if (!peer->CreateLiveStream(stream)) return 1;
    stream->VideoArrived.Add(&tally, OnPacedVideo);
    stream->SetActive(0);
    uint64_t mask = channels == 64 ? ~uint64_t{0} : ((uint64_t{1} << channels) - 1);
    stream->SetChannelMask(mask, 0);
    stream->Start();
    // Warm up until every channel's loop is encoded and flowing.
    WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(tally.mutex);
          for (int c = 0; c < channels; ++c)
            if (tally.perChannel[static_cast<size_t>(c)] < 30) return false;
          return true;
        },
        300s);
    const uint64_t f0 = tally.frames, b0 = tally.bytes;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    const uint64_t f1 = tally.frames, b1 = tally.bytes;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    {
      std::lock_guard<std::mutex> lock(tally.mutex);
      tally.sampling = false;
    }
    DeletePeer(peer, stream);

    const double fps = static_cast<double>(f1 - f0) / seconds;
    const double mbs = static_cast<double>(b1 - b0) / (1024.0 * 1024.0) / seconds;
    const double frameKiB = f1 > f0 ? static_cast<double>(b1 - b0) / 1024.0 / static_cast<double>(f1 - f0) : 0;
    std::vector<wire::VideoFrame> sample;
    {
      std::lock_guard<std::mutex> lock(tally.mutex);
      sample.swap(tally.sample);
    }
    Shot shot(sample, static_cast<uint64_t>(shotMiB * 1024 * 1024));
    std::vector<double> sdk, bare, sdkCpu, bareCpu;
    auto keep = [](ShotResult r, std::vector<double>& rate, std::vector<double>& cpu) {
      rate.push_back(r.megabytesPerSecond);
      cpu.push_back(r.cpuSecondsPerGiB);
    };
    for (int i = 0; i < kShots; ++i) {
      // Alternate which side goes first, so a drift of the machine weighs on both alike.
      if (i % 2 == 0) {
        keep(BareTlsShot(shot), bare, bareCpu);
        keep(SdkShot(shot, channels), sdk, sdkCpu);
      } else {
        keep(SdkShot(shot, channels), sdk, sdkCpu);
        keep(BareTlsShot(shot), bare, bareCpu);
      }
    }
    const double sdkMedian = Median(sdk), bareMedian = Median(bare);
    char range[32];
    std::snprintf(range, sizeof range, "%.0f-%.0f", *std::min_element(bare.begin(), bare.end()),
                  *std::max_element(bare.begin(), bare.end()));
    std::printf("%8d %9d %9.1f %9.2f %9.1f | %12.1f %12.1f %12s %8.3f\n", channels, channels * media->Settings().fps,
                fps, mbs, frameKiB, sdkMedian, bareMedian, range, bareMedian > 0 ? sdkMedian / bareMedian : 0.0);
    std::printf("%8s SDK shots:", "");
    for (double v : sdk) std::printf(" %.0f", v);
    std::printf("  bare shots:");
    for (double v : bare) std::printf(" %.0f", v);
    // Each shot against its neighbour of the other side: a drift of the machine's load during the
    // run weighs less on these than on the ratio of the medians.
    std::vector<double> pairs;
    for (size_t i = 0; i < sdk.size() && i < bare.size(); ++i)
      if (bare[i] > 0) pairs.push_back(sdk[i] / bare[i]);
    std::printf("\n%8s SDK/bare of neighbouring shots, median: %.3f; CPU s per GiB, both ends, medians: SDK %.2f, "
                "bare %.2f\n", "", Median(pairs), Median(sdkCpu), Median(bareCpu));
    std::fflush(stdout);
  }
  std::printf("paced fps: what the simulator sends (25 fps per channel); SDK fps and MB/s: delivered to the\n"
              "handler from the simulator. Right: the same frame bytes pushed unpaced by one server, from its\n"
              "first frame write to the last frame at the consumer: through a Peer to its frame handler (SDK)\n"
              "and to a bare TLS 1.3 reader that only walks the message headers (bare); SDK/bare is the\n"
              "ratio of the medians. CPU: what the process (server and client) used per GiB while the\n"
              "frames flowed. Arguments: [paced seconds] [MiB per shot].\n");
  std::filesystem::remove_all(pins);
  return 0;
}
