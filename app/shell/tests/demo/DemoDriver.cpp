/*
 * Drives the program unattended for a screenshot: a timer ticks every 250 ms, and each tick moves
 * a small state machine on by at most one phase. It waits until the listed devices are online,
 * opens a live pane, waits for pictures, writes the ready file, waits for the done file and closes
 * the frame. One clock bounds the whole run up to the closing.
 */
#include "shell/testing/DemoDriver.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSet>

#include "device/DeviceLists.h"
#include "foundation/Trace.h"
#include "shell/HostCallbackTable.h"

CDemoDriver::CDemoDriver(CMainFrame* frame, QString readyFile, QString doneFile, int boundMs)
    : m_frame(frame), m_readyFile(std::move(readyFile)), m_doneFile(std::move(doneFile)), m_boundMs(boundMs) {
  m_clock.start();
  connect(&m_timer, &QTimer::timeout, this, &CDemoDriver::Step);
  m_timer.start(250);
}

bool CDemoDriver::ShowsPictures(QWidget* pane) {
  if (pane == nullptr || pane->width() < 16 || pane->height() < 16) return false;
  // Scaled without keeping the aspect ratio, so there are always 6912 pixels, and more than 3456
  // must be lit.
  const QImage image = pane->grab().toImage().scaled(96, 72);
  QSet<QRgb> colours;
  int lit = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      // Drops the two low bits of each colour, so 0x101013 and 0x101010 count as one shade.
      colours.insert(pixel & 0xFCFCFC);
      if (qGray(pixel) > 24) ++lit;
    }
  }
  // Empty cells are black with a thin grid and a few texts; decoded pictures light up most of
  // the pane in many shades.
  return lit * 2 > image.width() * image.height() && colours.size() > 16;
}

void CDemoDriver::Step() {
  if (m_frame == nullptr) return;
  // Closing is exempt, so a slow shutdown does not end with exit code 3.
  if (m_clock.elapsed() > m_boundMs && m_phase != Phase::Closing) {
    Trace_Write("[OrlaMica demo] gave up waiting\n");
    QApplication::exit(3);
    return;
  }
  CDeviceManager* manager = m_frame->DeviceManager();
  switch (m_phase) {
    case Phase::WaitConnected: {
      if (manager->GetDeviceCount(true) <= 0) return;
      // Every listed device must be online; the manager finds them by the file's addresses.
      int connected = 0;
      GUID first = GUID_NULL;
      std::vector<CDeviceListsDevice> listed;
      DeviceLists_ReadDevices(m_frame->Setup().deviceListsPath, listed);
      for (const CDeviceListsDevice& d : listed) {
        CDevice out;
        if (!manager->GetDeviceByAddress(d.m_identity.m_address, d.m_identity.m_port, &out)) continue;
        const GUID guid = out.GetGUID();
        if (manager->IsDeviceConnected(&guid)) {
          ++connected;
          if (first == GUID_NULL) first = guid;
        }
      }
      // A device the manager does not know yet is not counted, so one of two online keeps waiting;
      // the second test covers an empty list.
      if (connected < static_cast<int>(listed.size()) || first == GUID_NULL) {
        // The quotient changes every five seconds, e.g. 12300 ms gives 2, so about 20 ticks share
        // one note.
        if (m_clock.elapsed() / 5000 != m_lastNote) {
          m_lastNote = m_clock.elapsed() / 5000;
          Trace_Format("[OrlaMica demo] %d of %zu recorders online\n", connected, listed.size());
        }
        return;
      }
      CStreamRequestData request;
      request.device = first;
      request.channel = -1;
      const int opened = Viewer_Open(PANE_TYPE_DEVICE, &first, 0.0, COleDateTime::null, PANE_KIND_FIXED, &request, 1,
                                     -1, u"Live", nullptr);  // the whole grid, not one cell
      Trace_Format("[OrlaMica demo] both recorders online; live pane opened: %d\n", opened);
      m_phase = Phase::WaitVideo;
      return;
    }
    case Phase::WaitVideo: {
      QMdiSubWindow* sub = m_frame->MdiArea()->activeSubWindow();
      if (sub == nullptr && !m_frame->MdiArea()->subWindowList().isEmpty()) {
        sub = m_frame->MdiArea()->subWindowList().front();
      }
      if (sub == nullptr || !ShowsPictures(sub->widget())) {
        // A tick without pictures restarts the wait, so they must show on every tick for 1500 ms:
        // first seen at 9000, ready at 10500 or later.
        m_videoSince = -1;
        if (m_clock.elapsed() / 5000 != m_lastNote) {
          m_lastNote = m_clock.elapsed() / 5000;
          Trace_Format("[OrlaMica demo] waiting for pictures (%d panes)\n",
                       static_cast<int>(m_frame->MdiArea()->subWindowList().size()));
        }
        return;
      }
      if (m_videoSince < 0) m_videoSince = m_clock.elapsed();
      if (m_clock.elapsed() - m_videoSince < 1500) return;  // every cell has drawn a few frames
      QFile ready(m_readyFile);
      if (ready.open(QIODevice::WriteOnly)) ready.write("ready\n");
      Trace_Write("[OrlaMica demo] video shown\n");
      m_phase = Phase::WaitDone;
      return;
    }
    case Phase::WaitDone:
      if (!QFile::exists(m_doneFile)) return;
      // Set before close(), which may run a nested event loop for the quit prompt; ticks arriving
      // then do nothing.
      m_phase = Phase::Closing;
      m_frame->close();
      return;
    case Phase::Closing:
      return;
  }
}
