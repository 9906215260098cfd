#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QEventLoop>
#include <QIODevice>
#include <QMediaDevices>

#include <chrono>
#include <memory>
#include <thread>

#include "WarbleDevices.h"

namespace {

// Qt Multimedia's sink in push mode, all on the output's own thread.
class CQtWarbleDevice final : public IWarbleDevice {
 public:
  int Open(const WarbleFormat& format) override {
    // The thread's event dispatcher must exist before the sink starts its timers.
    m_loop = std::make_unique<QEventLoop>();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return WARBLE_DEVICE_NO_OUTPUT;
    QAudioFormat qf;
    qf.setSampleRate(format.rate);
    qf.setChannelCount(format.channels);
    switch (format.bits) {
      case 8: qf.setSampleFormat(QAudioFormat::UInt8); break;
      case 16: qf.setSampleFormat(QAudioFormat::Int16); break;
      case 32: qf.setSampleFormat(QAudioFormat::Int32); break;
      default: return WARBLE_DEVICE_BAD_FORMAT;
    }
    if (!device.isFormatSupported(qf)) return WARBLE_DEVICE_BAD_FORMAT;
    m_sink = std::make_unique<QAudioSink>(device, qf);
    // About a fifth of a second in the device: enough against jitter, little delay.
    m_sink->setBufferSize(qMax(format.BytesPerSecond() / 5, 4096));
    return 0;
  }

  int Start() override {
    if (!m_sink) return WARBLE_DEVICE_START_FAILED;
    m_io = m_sink->start();
    if (!m_io || m_sink->error() != QAudio::NoError) {
      m_io = nullptr;
      return WARBLE_DEVICE_START_FAILED;
    }
    return 0;
  }

  size_t Writable() override {
    if (!m_sink || !m_io) return 0;
    const qsizetype free = m_sink->bytesFree();
    if (free < 0) m_killed = true;
    return free > 0 ? static_cast<size_t>(free) : 0;
  }

  size_t Write(const uint8_t* data, size_t size) override {
    if (!m_io) return 0;
    const qint64 n = m_io->write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  void Idle(int ms) override {
    if (m_loop) m_loop->processEvents(QEventLoop::AllEvents, ms);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  // An underrun only means we were late; anything else, or a sink that stopped by itself,
  // leaves the output silent until it is made again. A stream the server killed (its sink
  // went away) keeps Qt's state and error as they were; only its free space turns negative.
  int Error() override {
    if (!m_sink || !m_io) return 0;
    if (m_killed || m_sink->bytesFree() < 0) {
      m_killed = true;
      return WARBLE_DEVICE_FAILED;
    }
    const QAudio::Error error = m_sink->error();
    if (error != QAudio::NoError && error != QAudio::UnderrunError) return WARBLE_DEVICE_FAILED;
    if (m_sink->state() == QAudio::StoppedState) return WARBLE_DEVICE_FAILED;
    return 0;
  }

  void Stop() override {
    if (m_sink) m_sink->stop();
    m_io = nullptr;
    m_killed = false;
    m_sink.reset();
    m_loop.reset();
  }

  ~CQtWarbleDevice() override { Stop(); }

 private:
  std::unique_ptr<QEventLoop> m_loop;
  std::unique_ptr<QAudioSink> m_sink;
  QIODevice* m_io = nullptr;
  bool m_killed = false;
};

}  // namespace

WarbleDeviceFactory Warble_BuiltInDeviceFactory() {
  return [] { return std::unique_ptr<IWarbleDevice>(new CQtWarbleDevice); };
}
