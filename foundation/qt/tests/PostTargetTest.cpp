#include "foundation/qt/PostTarget.h"
#include "foundation/qt/PostedCalls.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr uint32_t WM_TEST_NOTIFY = WM_USER + 7;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "foundation_qt_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Stands for a window: records the messages its event() sees.
class CReceiver : public QObject {
 public:
  bool event(QEvent* e) override {
    if (const CMessageEvent* m = CMessageEvent::From(e)) {
      received.push_back({m->Message(), m->WParam(), m->LParam()});
      return true;
    }
    return QObject::event(e);
  }
  struct Msg {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  std::vector<Msg> received;
};

// Processes events until `done` holds, with a generous bound so a fault fails instead of hanging.
template <class Pred>
bool PumpUntil(Pred done) {
  QDeadlineTimer deadline(30000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}
}  // namespace

TEST(PostTarget, MessagePostedFromAWorkerArrivesInEvent) {
  App();
  CReceiver window;
  const CPostTarget target(&window);
  EXPECT_TRUE(target.IsAlive());
  std::thread worker([target] { EXPECT_TRUE(target.PostMessage(WM_TEST_NOTIFY, 12, -34)); });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return !window.received.empty(); }));
  ASSERT_EQ(window.received.size(), 1u);
  EXPECT_EQ(window.received[0].message, WM_TEST_NOTIFY);
  EXPECT_EQ(window.received[0].wParam, 12u);
  EXPECT_EQ(window.received[0].lParam, -34);
}

TEST(PostTarget, PostingToAWindowThatIsGoneIsANoOp) {
  App();
  auto* window = new CReceiver;
  const CPostTarget target(window);
  const CPostTarget copy = target;
  delete window;
  EXPECT_FALSE(target.IsAlive());
  EXPECT_FALSE(copy.PostMessage(WM_TEST_NOTIFY));
  EXPECT_FALSE(CPostTarget().PostMessage(WM_TEST_NOTIFY));
  QCoreApplication::processEvents();
}

// Queued messages of a window that is destroyed before they are handled are dropped; ASan
// would report a delivery to the freed object.
TEST(PostTarget, QueuedMessagesDieWithTheirWindow) {
  App();
  auto* window = new CReceiver;
  const CPostTarget target(window);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(target.PostMessage(WM_TEST_NOTIFY, static_cast<uintptr_t>(i)));
  delete window;
  CReceiver other;
  const CPostTarget otherTarget(&other);
  otherTarget.PostMessage(WM_TEST_NOTIFY + 1);
  ASSERT_TRUE(PumpUntil([&] { return !other.received.empty(); }));
}

TEST(PostTarget, ResetDetachesEveryCopy) {
  App();
  CReceiver window;
  const CPostTarget target(&window);
  const CPostTarget copy = target;
  copy.Reset();
  EXPECT_FALSE(target.PostMessage(WM_TEST_NOTIFY));
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.received.empty());
}

// Workers keep posting while the UI thread destroys the window: every post either lands
// before the destruction (and is dropped with the window) or answers false.
TEST(PostTarget, ConcurrentPostsWhileTheWindowIsDestroyed) {
  App();
  for (int round = 0; round < 20; ++round) {
    auto* window = new CReceiver;
    const CPostTarget target(window);
    std::atomic<int> accepted{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
      workers.emplace_back([&, target] {
        while (target.PostMessage(WM_TEST_NOTIFY)) accepted.fetch_add(1);
      });
    }
    while (accepted.load() < 10) std::this_thread::yield();
    delete window;
    for (auto& w : workers) w.join();
    EXPECT_FALSE(target.PostMessage(WM_TEST_NOTIFY));
    QCoreApplication::processEvents();
  }
}

// Calls posted from workers run on the UI thread in the order each worker posted them, with
// what they captured as it was; calls still queued when the object goes are dropped.
TEST(PostedCalls, CallsFromWorkersRunOnTheUiThreadInOrder) {
  App();
  QObject owner;
  auto* calls = new CPostedCalls(&owner);
  const std::thread::id ui = std::this_thread::get_id();
  std::vector<int> ran[2];
  std::atomic<int> elsewhere{0};
  std::thread workers[2];
  for (int w = 0; w < 2; ++w) {
    workers[w] = std::thread([&, w] {
      for (int i = 0; i < 100; ++i) {
        calls->Post([&, w, i, text = std::to_string(i)] {
          if (std::this_thread::get_id() != ui) ++elsewhere;
          ran[w].push_back(std::stoi(text));
        });
      }
    });
  }
  for (auto& t : workers) t.join();
  ASSERT_TRUE(PumpUntil([&] { return ran[0].size() == 100 && ran[1].size() == 100; }));
  EXPECT_EQ(elsewhere.load(), 0);
  for (const auto& list : ran) {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(list[static_cast<size_t>(i)], i);
  }

  bool late = false;
  calls->Post([&] { late = true; });
  delete calls;
  QCoreApplication::processEvents();
  EXPECT_FALSE(late);
}
