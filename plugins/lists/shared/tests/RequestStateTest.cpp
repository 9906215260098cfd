/*
 * Checks the state machine that decides whether a list is still waiting for its data. Request
 * names a device and a start time and makes the state busy; statuses, errors, disconnections and
 * clock ticks then move it to receiving or idle. Each event returns an effect telling the caller
 * whether the transfer began or ended, and events of a device other than the requested one change
 * nothing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "interfaces/DeviceOperate.h"
#include "lists/RequestState.h"

namespace {

GUID Device(uint32_t n) {
  GUID g;
  g.Data1 = n;
  return g;
}

using S = CListRequestState;

// Each case is a sequence of events on one state object, with the effect and the state expected
// after every step. An error ends the request even before a begin status, and a begin arriving
// after the time bound has ended the request is ignored.
TEST(ListRequestState, BusyEndsWithTheEndStatusAnErrorADisconnectionOrNoBegin) {
  const GUID a = Device(1), b = Device(2);
  struct Step {
    const char* what;
    std::function<S::Effect(S&)> act;
    S::Effect effect;
    S::State state;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"begin and end",
       {{"begin", [&](S& s) { return s.OnStatus(a, DATA_STATUS_LOGS_BEGIN); }, S::EFFECT_BEGIN, S::STATE_RECEIVING},
        {"end", [&](S& s) { return s.OnStatus(a, DATA_STATUS_LOGS_END); }, S::EFFECT_END, S::STATE_IDLE}}},
      {"data error",
       {{"error", [&](S& s) { return s.OnDataError(a); }, S::EFFECT_END, S::STATE_IDLE}}},
      {"disconnected while receiving",
       {{"begin", [&](S& s) { return s.OnStatus(a, DATA_STATUS_LOGS_BEGIN); }, S::EFFECT_BEGIN, S::STATE_RECEIVING},
        {"lost", [&](S& s) { return s.OnDisconnected(a); }, S::EFFECT_END, S::STATE_IDLE}}},
      {"no begin within the bound",
       {{"early tick", [&](S& s) { return s.OnTick(1000 + S::kBeginBoundMs - 1); }, S::EFFECT_NONE, S::STATE_REQUESTED},
        {"late tick", [&](S& s) { return s.OnTick(1000 + S::kBeginBoundMs); }, S::EFFECT_END, S::STATE_IDLE},
        {"late begin", [&](S& s) { return s.OnStatus(a, DATA_STATUS_LOGS_BEGIN); }, S::EFFECT_NONE, S::STATE_IDLE}}},
      {"begin stops the bound",
       {{"begin", [&](S& s) { return s.OnStatus(a, DATA_STATUS_LOGS_BEGIN); }, S::EFFECT_BEGIN, S::STATE_RECEIVING},
        {"tick", [&](S& s) { return s.OnTick(1000 + 10 * S::kBeginBoundMs); }, S::EFFECT_NONE, S::STATE_RECEIVING}}},
      {"another recorder's reports",
       {{"begin", [&](S& s) { return s.OnStatus(b, DATA_STATUS_LOGS_BEGIN); }, S::EFFECT_NONE, S::STATE_REQUESTED},
        {"end", [&](S& s) { return s.OnStatus(b, DATA_STATUS_LOGS_END); }, S::EFFECT_NONE, S::STATE_REQUESTED},
        {"error", [&](S& s) { return s.OnDataError(b); }, S::EFFECT_NONE, S::STATE_REQUESTED},
        {"lost", [&](S& s) { return s.OnDisconnected(b); }, S::EFFECT_NONE, S::STATE_REQUESTED}}},
      {"other statuses",
       {{"recorded begin", [&](S& s) { return s.OnStatus(a, DATA_STATUS_RECORDED_BEGIN); }, S::EFFECT_NONE,
         S::STATE_REQUESTED}}},
  };
  for (const auto& c : cases) {
    S state(DATA_STATUS_LOGS_BEGIN, DATA_STATUS_LOGS_END);
    // The ticks in the table count from this start time of 1000: one millisecond before the bound
    // changes nothing, and reaching it exactly ends the request.
    state.Request(a, 1000);
    EXPECT_EQ(state.GetState(), S::STATE_REQUESTED) << c.name;
    for (const auto& step : c.steps) {
      EXPECT_EQ(step.act(state), step.effect) << c.name << ": " << step.what;
      EXPECT_EQ(state.GetState(), step.state) << c.name << ": " << step.what;
    }
  }
}

// A second Request replaces the first, so the end status of device 1 leaves the request for device
// 2 busy.
TEST(ListRequestState, AnEarlierRecordersEndDoesNotEndTheCurrentRequest) {
  S state(DATA_STATUS_RECORDED_BEGIN, DATA_STATUS_RECORDED_END);
  state.Request(Device(1), 0);
  state.Request(Device(2), 5);
  EXPECT_EQ(state.OnStatus(Device(1), DATA_STATUS_RECORDED_END), S::EFFECT_NONE);
  EXPECT_TRUE(state.IsBusy());
  // Forget changes the device and leaves the state idle, so even an end status from device 3
  // itself has no effect.
  state.Forget(Device(3));
  EXPECT_FALSE(state.IsBusy());
  EXPECT_EQ(state.OnStatus(Device(3), DATA_STATUS_RECORDED_END), S::EFFECT_NONE);
}

}  // namespace
