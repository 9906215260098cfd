// Frames per second and MB/s delivered through the Linkvane SDK from the simulated recorder
// (live 1080p H.264 on 1, 16 and 64 channels), beside the raw loopback TLS throughput of the
// same frame bytes measured in the same run. Prints figures; never fails on speed.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linkvane/Linkvane.h"
#include "linkvane/wire/Crypto.h"
#include "linkvane/wire/Tls.h"
#include "linkvane/wire/Wire.h"
#include "recordersim/RecorderSim.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace w = linkvane::wire;

namespace {

struct Tally {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> sampling{true};
  std::mutex mutex;
  std::vector<w::VideoFrame> sample;  // frames kept for the raw TLS replay
  size_t sampleBytes = 0;
  std::vector<uint64_t> perChannel = std::vector<uint64_t>(64, 0);
};

constexpr size_t kSampleCap = 96u * 1024u * 1024u;

void OnVideo(void* context, const linkvane::VideoEventArgs& e) {
  auto* t = static_cast<Tally*>(context);
  t->frames.fetch_add(1, std::memory_order_relaxed);
  t->bytes.fetch_add(static_cast<uint64_t>(e.BufferLength), std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(t->mutex);
  ++t->perChannel[static_cast<size_t>(e.Channel)];
  if (t->sampling && t->sampleBytes < kSampleCap) {
    w::VideoFrame f;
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

bool WaitUntil(const std::function<bool()>& ready, std::chrono::seconds limit);

// Sends `total` payload bytes of the sampled frames, encoded as the wire's video messages,
// over a fresh loopback TLS 1.3 connection as fast as it goes; answers payload MB/s.
double RawTlsMegabytesPerSecond(const std::vector<w::VideoFrame>& sample, uint64_t total) {
  if (sample.empty() || total == 0) return 0;
  std::vector<std::vector<uint8_t>> messages;
  for (const auto& f : sample) {
    std::vector<uint8_t> m;
    if (w::Encode(w::Message{0, f}, m)) messages.push_back(std::move(m));
  }
  w::TlsIdentity identity;
  if (!w::Tls_GenerateSelfSigned("bench", identity)) return 0;
  asio::io_context io;
  asio::ssl::context serverContext(asio::ssl::context::tls_server);
  w::Tls_ConfigureServer(serverContext, identity);
  asio::ssl::context clientContext(asio::ssl::context::tls_client);
  w::Tls_ConfigureClient(clientContext);
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const unsigned short port = acceptor.local_endpoint().port();

  std::atomic<uint64_t> payloadSent{0};
  std::thread server([&] {
    asio::ssl::stream<asio::ip::tcp::socket> s(io, serverContext);
    acceptor.accept(s.lowest_layer());
    s.handshake(asio::ssl::stream_base::server);
    uint64_t sent = 0;
    size_t i = 0;
    while (sent < total) {
      const auto& m = messages[i % messages.size()];
      asio::write(s, asio::buffer(m));
      sent += sample[i % sample.size()].data.size();
      ++i;
    }
    payloadSent = sent;
    asio::error_code ec;
    s.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  });

  asio::io_context clientIo;
  asio::ssl::stream<asio::ip::tcp::socket> c(clientIo, clientContext);
  c.lowest_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  c.handshake(asio::ssl::stream_base::client);
  std::vector<uint8_t> buffer(256 * 1024);
  w::FrameReader reader;  // the SDK splits and checks every message; so does the raw reader
  const auto start = Clock::now();
  uint64_t payload = 0;
  for (;;) {
    asio::error_code ec;
    size_t n = c.read_some(asio::buffer(buffer), ec);
    if (n) {
      reader.Feed(buffer.data(), n);
      w::Message m;
      while (reader.Next(m, nullptr) == w::FrameReader::Status::Message)
        if (auto* f = std::get_if<w::VideoFrame>(&m.body)) payload += f->data.size();
    }
    if (ec || payload >= total) break;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  server.join();
  return seconds > 0 ? static_cast<double>(payload) / (1024.0 * 1024.0) / seconds : 0;
}

bool WaitUntil(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}


// A minimal recorder that logs the client in and, once its stream starts, pushes the sampled
// frames as fast as TLS takes them: the SDK's own ceiling for the same bytes.
class PushServer {
 public:
  PushServer(const std::vector<w::VideoFrame>& sample, uint64_t total, int channels)
      : m_sample(sample), m_total(total), m_channels(channels) {
    w::Tls_GenerateSelfSigned("bench-push", m_identity);
    w::Tls_ConfigureServer(m_context, m_identity);
    m_port = m_acceptor.local_endpoint().port();
    m_thread = std::thread([this] { Serve(); });
  }
  ~PushServer() {
    if (m_thread.joinable()) m_thread.join();
  }
  unsigned short Port() const { return m_port; }
  uint64_t Sent() const { return m_sent; }

 private:
  bool Read(asio::ssl::stream<asio::ip::tcp::socket>& s, w::FrameReader& reader, w::Message& m) {
    std::vector<uint8_t> buf(64 * 1024);
    for (;;) {
      auto st = reader.Next(m, nullptr);
      if (st == w::FrameReader::Status::Message) {
        if (std::holds_alternative<w::Ping>(m.body)) continue;
        return true;
      }
      if (st == w::FrameReader::Status::Error) return false;
      asio::error_code ec;
      size_t n = s.read_some(asio::buffer(buf), ec);
      if (ec) return false;
      reader.Feed(buf.data(), n);
    }
  }
  void Send(asio::ssl::stream<asio::ip::tcp::socket>& s, w::Message m) {
    std::vector<uint8_t> bytes;
    if (w::Encode(m, bytes)) asio::write(s, asio::buffer(bytes));
  }
  void Serve() {
    try {
      asio::ssl::stream<asio::ip::tcp::socket> s(m_io, m_context);
      m_acceptor.accept(s.lowest_layer());
      s.lowest_layer().set_option(asio::ip::tcp::no_delay(true));
      s.handshake(asio::ssl::stream_base::server);
      w::Hello hello;
      w::RandomBytes(hello.nonce.data(), hello.nonce.size());
      Send(s, w::Message{0, hello});
      w::FrameReader reader;
      w::Message m;
      if (!Read(s, reader, m)) return;
      w::LoginReply ok;
      for (int c = 0; c < m_channels; ++c) ok.info.channels.push_back({static_cast<uint8_t>(c), "Bench", 0, false});
      Send(s, w::Message{m.requestId, ok});
      uint32_t streamId = 0;
      for (;;) {
        if (!Read(s, reader, m)) return;
        if (auto* create = std::get_if<w::StreamCreate>(&m.body)) {
          streamId = create->streamId;
          Send(s, w::Message{m.requestId, w::StreamCreated{streamId, 2, 0}});
          continue;
        }
        Send(s, w::Message{m.requestId, w::Result{}});
        if (std::holds_alternative<w::StreamStart>(m.body)) break;
      }
      std::vector<std::vector<uint8_t>> messages;
      for (w::VideoFrame f : m_sample) {
        f.streamId = streamId;
        std::vector<uint8_t> bytes;
        if (w::Encode(w::Message{0, f}, bytes)) messages.push_back(std::move(bytes));
      }
      uint64_t sent = 0;
      for (size_t i = 0; sent < m_total && !messages.empty(); ++i) {
        asio::write(s, asio::buffer(messages[i % messages.size()]));
        sent += m_sample[i % m_sample.size()].data.size();
      }
      m_sent = sent;
      // Keep the connection until the client leaves.
      std::vector<uint8_t> buf(4096);
      asio::error_code ec;
      while (!ec) s.read_some(asio::buffer(buf), ec);
    } catch (const std::exception&) {
    }
  }

  const std::vector<w::VideoFrame>& m_sample;
  uint64_t m_total;
  int m_channels;
  w::TlsIdentity m_identity;
  asio::io_context m_io;
  asio::ssl::context m_context{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor m_acceptor{m_io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  unsigned short m_port = 0;
  std::atomic<uint64_t> m_sent{0};
  std::thread m_thread;
};

// Payload MB/s through a real Peer from the push server.
double SdkCeilingMegabytesPerSecond(const std::vector<w::VideoFrame>& sample, uint64_t total, int channels) {
  if (sample.empty()) return 0;
  PushServer server(sample, total, channels);
  Tally tally;
  tally.sampling = false;
  auto* peer = new linkvane::Peer;
  if (!peer->Connect("127.0.0.1", server.Port(), "bench", "bench")) {
    delete peer;
    return 0;
  }
  linkvane::PeerStream* stream = nullptr;
  if (!peer->CreateLiveStream(stream)) {
    delete peer;
    return 0;
  }
  stream->VideoArrived.Add(&tally, OnVideo);
  uint64_t mask = channels == 64 ? ~uint64_t{0} : ((uint64_t{1} << channels) - 1);
  stream->SetChannelMask(mask, 0);
  const auto start = Clock::now();
  stream->Start();
  WaitUntil([&] { return server.Sent() > 0 && tally.bytes >= server.Sent(); }, 120s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const uint64_t bytes = tally.bytes;
  linkvane::IdleSignal idle;
  stream->Dispose(&idle, linkvane::IdleSignal::Notify);
  idle.WaitFor(30s);
  linkvane::IdleSignal final;
  peer->SetFinalHandler(&final, linkvane::IdleSignal::Notify);
  delete peer;
  final.WaitFor(30s);
  return seconds > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
  double window = 5.0;
  if (argc > 1) window = std::atof(argv[1]);
  if (window <= 0) window = 5.0;
  char pins[] = "/tmp/linkvane-bench.XXXXXX";
  if (!::mkdtemp(pins)) return 1;
  linkvane::Peer::SetPinFolder(pins);
  auto media = std::make_shared<recordersim::MediaLibrary>();

  std::printf("Linkvane delivery of live 1080p H.264 from recorder-sim (%.1f s per run)\n", window);
  std::fflush(stdout);
  std::printf("%8s %9s %9s %9s %9s | %13s %13s %8s\n", "channels", "paced fps", "SDK fps", "SDK MB/s",
              "frame KiB", "SDK max MB/s", "raw TLS MB/s", "max/raw");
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
    Tally tally;
    auto* peer = new linkvane::Peer;
    linkvane::PeerResult r = peer->Connect("127.0.0.1", sim.Port(), config.account, config.password);
    if (!r) {
      std::printf("connect failed: %s\n", r.Message().c_str());
      return 1;
    }
    linkvane::PeerStream* stream = nullptr;
    if (!peer->CreateLiveStream(stream)) return 1;
    stream->VideoArrived.Add(&tally, OnVideo);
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
    tally.sampling = false;

    linkvane::IdleSignal idle;
    stream->Dispose(&idle, linkvane::IdleSignal::Notify);
    idle.WaitFor(30s);
    linkvane::IdleSignal final;
    peer->SetFinalHandler(&final, linkvane::IdleSignal::Notify);
    delete peer;
    final.WaitFor(30s);

    const double fps = static_cast<double>(f1 - f0) / seconds;
    const double mbs = static_cast<double>(b1 - b0) / (1024.0 * 1024.0) / seconds;
    const double frameKiB = f1 > f0 ? static_cast<double>(b1 - b0) / 1024.0 / static_cast<double>(f1 - f0) : 0;
    std::vector<w::VideoFrame> sample;
    {
      std::lock_guard<std::mutex> lock(tally.mutex);
      sample.swap(tally.sample);
    }
    const uint64_t total = std::max<uint64_t>(b1 - b0, uint64_t{256} << 20);
    const double raw = RawTlsMegabytesPerSecond(sample, total);
    const double ceiling = SdkCeilingMegabytesPerSecond(sample, total, channels);
    std::printf("%8d %9d %9.1f %9.2f %9.1f | %13.1f %13.1f %8.3f\n", channels, channels * media->Settings().fps, fps,
                mbs, frameKiB, ceiling, raw, raw > 0 ? ceiling / raw : 0.0);
    std::fflush(stdout);
  }
  std::printf("paced fps: what the simulator sends (25 fps per channel); SDK fps and MB/s: delivered to the\n"
              "handler from the simulator. Right: the same frame bytes pushed unpaced, through a Peer (SDK max)\n"
              "and over a bare loopback TLS 1.3 socket with the same message splitting (raw); max/raw is the\n"
              "share of the raw throughput that the SDK keeps.\n");
  std::filesystem::remove_all(pins);
  return 0;
}
