// Rows per second from a reporting thread: into a shown device-log pane (offscreen; the UI
// thread runs its event loop and applies the count updates), and the same rows into the log
// list's record array alone, in the same run. Up to the limit of 50000 rows and then 50000 more
// past it (every 500th row then drops the 500 oldest). The ratio of the two is the UI's share.
// Median of five runs after one warm-up run.
// Prints figures; never fails on time.
#include <QApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "interfaces/DeviceOperate.h"
#include "interfaces/Journex.h"
#include "journex/DeviceLogsPane.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 50000;

GUID Device() {
  GUID g;
  g.Data1 = 0xBE4C;
  return g;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int RequestList(int, GUID) { return 1; }

// The record array alone: one thread appends `rows` entries.
double StoreRowsPerSecond(CDeviceLogsStore& store, int rows, int offset) {
  const GUID device = Device();
  const COleDateTime t(2026, 12, 19, 6, 0, 0);
  const auto start = Clock::now();
  std::thread reporter([&] {
    for (int i = 0; i < rows; ++i) store.AddLog(&device, t, (offset + i) % 11, i % 4, true);
  });
  reporter.join();
  return rows / Seconds(Clock::now() - start);
}

// The shown pane: a reporting thread calls the interface's row slot; the time runs until the
// list shows the last row (its id), the UI thread handling events all along.
double PaneRowsPerSecond(IJRX_LogsOperate* operate, CDeviceLogsPane* pane, int rows, int lastId) {
  const GUID device = Device();
  const COleDateTime t(2026, 12, 19, 6, 0, 0);
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  std::thread reporter([&] {
    for (int i = 0; i < rows; ++i) operate->OnDeviceLogData(&device, t, i % 11, i % 4, true);
    done = true;
  });
  CDeviceLogsListCtrlB* list = pane->GetLogList();
  const QString last = QString::number(lastId);
  while (true) {
    QApplication::processEvents();
    if (done && list->GetRowCount() > 0 && list->model()->index(0, 0).data().toString() == last) break;
  }
  const double seconds = Seconds(Clock::now() - start);
  reporter.join();
  return rows / seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  jrx::SetApplicationType(APP_TYPE_MAIN);
  IJRX_LogsOperate* operate = nullptr;
  auto* pane = static_cast<CDeviceLogsPane*>(jrx::CreateViewer(0, nullptr, JOURNEX_MODE_DEFAULT, operate, nullptr));
  if (pane == nullptr) {
    std::printf("the pane could not be created\n");
    return 1;
  }
  operate->SetDataListCallback(&RequestList);
  pane->resize(1280, 400);
  pane->show();
  const GUID device = Device();
  operate->OnDeviceOperate(OPERATE_ADD, &device, u"10.0.0.9", 8000, u"Bench");
  operate->OnDeviceConnectionOperate(CONNECT_STATE_CONNECTED, &device, u"10.0.0.9", 8000, u"Bench");
  for (int i = 0; i < 5; ++i) QApplication::processEvents();

  std::vector<double> storeFill, storePast, paneFill, panePast;
  // Run 0 warms the allocator and the pane up and is not counted.
  for (int run = 0; run < 6; ++run) {
    CDeviceLogsStore store;
    store.Clear(&device);
    storeFill.push_back(StoreRowsPerSecond(store, kRows, 0));
    storePast.push_back(StoreRowsPerSecond(store, kRows, kRows));

    // Selecting the recorder clears the rows and takes its entries from then on.
    pane->GetDeviceList()->SelectRow(-1);
    pane->GetDeviceList()->SelectRow(0);
    paneFill.push_back(PaneRowsPerSecond(operate, pane, kRows, kRows));
    panePast.push_back(PaneRowsPerSecond(operate, pane, kRows, 2 * kRows));
    if (pane->GetLogList()->GetRowCount() != kRows) std::printf("unexpected row count %d\n", pane->GetLogList()->GetRowCount());
    if (run == 0) {
      storeFill.clear();
      storePast.clear();
      paneFill.clear();
      panePast.clear();
    }
  }
  std::printf("device-log rows from a reporting thread (median of 5 runs, rows per second)\n");
  std::printf("%-34s %14s %14s %8s\n", "", "record array", "shown pane", "ratio");
  std::printf("%-34s %14.0f %14.0f %8.2f\n", "0 -> 50000 rows", Median(storeFill), Median(paneFill),
              Median(storeFill) / Median(paneFill));
  std::printf("%-34s %14.0f %14.0f %8.2f\n", "50000 more past the limit", Median(storePast), Median(panePast),
              Median(storePast) / Median(panePast));
  jrx::DestroyViewer(pane);
  return 0;
}
