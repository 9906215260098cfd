/*
 * Turns one line of text into calls on the simulated recorders and a text reply. Execute splits
 * the line into words, answers the commands that need no recorder first, then resolves the
 * recorder word to a list of targets and applies the command to each of them. Data lines collect
 * in a stream and are followed by a final "ok" line, while a failure returns a single "error: ..."
 * line and drops whatever was collected. Arguments are parsed before a recorder is changed, so a
 * bad number or switch leaves them all as they were.
 */
#include "recordersim/Control.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "linkvane/wire/Wire.h"

namespace recordersim {
namespace {

const char* kHelp =
    "commands (<r> = recorder index or *; <ch> = channel index):\n"
    "  help                                  this text\n"
    "  list                                  one line per recorder: index, port, channels, fingerprint\n"
    "  status <r>                            counters of the recorder\n"
    "  refuse-login <r> on|off               answer logins with \"refused\"\n"
    "  connect-delay <r> <ms>                wait before the TLS handshake of new connections\n"
    "  drop <r>                              cut every connection\n"
    "  stall <r> on|off                      stop sending but keep the sockets\n"
    "  malformed <r> [payload|length|version]  send one malformed message to each logged-in client\n"
    "  new-cert <r>                          a fresh self-signed certificate for new connections\n"
    "  device-error <r> <text>               a device error report to each logged-in client\n"
    "  stream-error <r> <text>               a stream error on every started stream\n"
    "  end-playback <r>                      end every playing recorded stream early\n"
    "  event <r> videoloss|motion|record <ch> on|off\n"
    "  ptz-log <r>                           PTZ commands received: channel op a b flag preset\n"
    "  ptz-clear <r>                         forget them\n"
    "  position <r> <ch>                     camera position: pan tilt\n"
    "  preset <r> <ch> <n> [<pan> <tilt>]    store a preset (current position when none given)\n"
    "  presets <r> <ch>                      preset numbers\n"
    "  shutdown                              stop the simulator\n";

// Accepts a decimal number only when the whole word is consumed and the value lies in min..max,
// both ends included. "12x" fails because strtol stops at the x, and a number too large for long
// fails through errno, which is cleared first because strtol sets it only on error. On failure out
// keeps its old value.
bool ParseInt(const std::string& text, long min, long max, long& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end || v < min || v > max) return false;
  out = v;
  return true;
}

// Matching is exact and case-sensitive, so "On" is rejected. On failure out is untouched and the
// caller words the error.
bool ParseSwitch(const std::string& text, bool& out) {
  if (text == "on" || text == "1" || text == "true") {
    out = true;
    return true;
  }
  if (text == "off" || text == "0" || text == "false") {
    out = false;
    return true;
  }
  return false;
}

}  // namespace

// Runs one command and returns the complete reply. A blank line counts as success. shutdown may be
// null; it is set to true by the shutdown command and otherwise left alone, so the caller must
// initialise it and do the stopping itself.
std::string ControlInterpreter::Execute(const std::string& line, bool* shutdown) {
  if (line.size() > kMaxLine) return "error: line too long\n";
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  if (w.empty()) return "ok\n";
  const std::string& cmd = w[0];
  std::ostringstream out;
  auto error = [](const std::string& why) { return "error: " + why + "\n"; };

  if (cmd == "help") return std::string(kHelp) + "ok\n";
  if (cmd == "shutdown") {
    if (shutdown) *shutdown = true;
    return "ok\n";
  }
  if (cmd == "list") {
    for (size_t i = 0; i < m_recorders.size(); ++i) {
      const SimRecorder& r = *m_recorders[i];
      out << i << " " << r.Config().address << ":" << r.Port() << " channels=" << r.Config().channels
          << " fingerprint=" << r.CertificateFingerprint() << "\n";
    }
    return out.str() + "ok\n";
  }

  // Everything else names recorders.
  static const char* const kCommands[] = {"status", "refuse-login", "connect-delay", "drop", "stall", "malformed",
                                          "new-cert", "device-error", "stream-error", "end-playback", "event", "ptz-log", "ptz-clear", "position", "presets", "preset"};
  // Checking the name before the recorder word lets a mistyped command be reported as unknown
  // rather than as a missing index. A new recorder command therefore needs an entry in this table
  // as well as a branch below.
  if (std::find(std::begin(kCommands), std::end(kCommands), cmd) == std::end(kCommands)) {
    return error("unknown command " + cmd + " (try help)");
  }
  if (w.size() < 2) return error("missing recorder index");
  std::vector<SimRecorder*> targets;
  // With no recorders configured, "*" gives an empty target list, so the loops below do nothing
  // and the reply is still "ok".
  if (w[1] == "*") {
    targets = m_recorders;
  } else {
    long index = 0;
    // The upper bound is computed as a signed long, so an empty recorder list gives -1 and every
    // index is refused instead of the size wrapping round.
    if (!ParseInt(w[1], 0, static_cast<long>(m_recorders.size()) - 1, index)) return error("no recorder " + w[1]);
    targets.push_back(m_recorders[static_cast<size_t>(index)]);
  }
  // Counts all words, including the command and the recorder. "stall 0 on" is argc(3), a command
  // with one argument of its own.
  auto argc = [&](size_t n) { return w.size() == n; };
  auto channelOk = [](SimRecorder* r, long ch) { return ch >= 0 && ch < r->Config().channels; };

  if (cmd == "status" && argc(2)) {
    for (SimRecorder* r : targets) {
      // One snapshot per recorder supplies all the counters printed on its line.
      const RecorderStats s = r->GetStats();
      out << "port=" << r->Port() << " open=" << s.openConnections << " total=" << s.totalConnections
          << " logins=" << s.logins << " failed-logins=" << s.failedLogins << " live=" << s.liveStreams
          << " recorded=" << s.recordedStreams << " started=" << s.startedStreams << " video-frames=" << s.videoFrames
          << " audio-frames=" << s.audioFrames << " bytes=" << s.bytesSent << " completed=" << s.completedPlaybacks
          << "\n";
    }
  } else if (cmd == "refuse-login" && argc(3)) {
    bool on = false;
    if (!ParseSwitch(w[2], on)) return error("expected on or off");
    for (SimRecorder* r : targets) r->SetRefuseLogin(on);
  } else if (cmd == "connect-delay" && argc(3)) {
    long ms = 0;
    if (!ParseInt(w[2], 0, 3600000, ms)) return error("delay must be 0..3600000 ms");
    for (SimRecorder* r : targets) r->SetConnectDelay(std::chrono::milliseconds(ms));
  } else if (cmd == "drop" && argc(2)) {
    for (SimRecorder* r : targets) r->DropConnections();
  } else if (cmd == "stall" && argc(3)) {
    bool on = false;
    if (!ParseSwitch(w[2], on)) return error("expected on or off");
    for (SimRecorder* r : targets) r->SetStall(on);
  } else if (cmd == "malformed" && (argc(2) || argc(3))) {
    // Payload is the default when the optional third word is left out.
    MalformedKind kind = MalformedKind::Payload;
    if (argc(3)) {
      if (w[2] == "payload") {
        kind = MalformedKind::Payload;
      } else if (w[2] == "length") {
        kind = MalformedKind::Length;
      } else if (w[2] == "version") {
        kind = MalformedKind::Version;
      } else {
        return error("expected payload, length or version");
      }
    }
    for (SimRecorder* r : targets) r->SendMalformed(kind);
  } else if (cmd == "new-cert" && argc(2)) {
    for (SimRecorder* r : targets) {
      // Renew first, then read, so that the reply reports the fingerprint as it stands after the
      // renewal.
      r->RenewCertificate();
      out << "fingerprint=" << r->CertificateFingerprint() << "\n";
    }
  } else if ((cmd == "device-error" || cmd == "stream-error") && w.size() >= 3) {
    // The text is the rest of the line after the recorder index.
    const size_t at = line.find(w[1], line.find(cmd) + cmd.size()) + w[1].size();
    const std::string text = line.substr(line.find_first_not_of(" \t", at));
    if (!linkvane::wire::IsValidUtf8(text.data(), text.size())) return error("the text is not UTF-8");
    for (SimRecorder* r : targets) {
      if (cmd == "device-error") {
        r->SendDeviceError(text);
      } else {
        r->SendStreamError(text);
      }
    }
  } else if (cmd == "end-playback" && argc(2)) {
    for (SimRecorder* r : targets) r->TerminatePlaybacks();
  } else if (cmd == "event" && argc(5)) {
    EventKind kind;
    if (w[2] == "videoloss") {
      kind = EventKind::VideoLoss;
    } else if (w[2] == "motion") {
      kind = EventKind::Motion;
    } else if (w[2] == "record") {
      kind = EventKind::RecordStatus;
    } else {
      return error("expected videoloss, motion or record");
    }
    long ch = 0;
    bool on = false;
    // 0..63 is only a coarse limit on the number; whether a recorder really has the channel is
    // checked per target next.
    if (!ParseInt(w[3], 0, 63, ch)) return error("bad channel");
    if (!ParseSwitch(w[4], on)) return error("expected on or off");
    // Every target is checked before the first event is fired, so "*" with a channel that one
    // recorder lacks changes nothing anywhere.
    for (SimRecorder* r : targets) {
      if (!channelOk(r, ch)) return error("no channel " + w[3]);
    }
    for (SimRecorder* r : targets) r->FireEvent(kind, static_cast<int>(ch), on);
  } else if (cmd == "ptz-log" && argc(2)) {
    for (SimRecorder* r : targets) {
      for (const PtzRecord& p : r->PtzCommands()) {
        char text[160];
        std::snprintf(text, sizeof text, "%d %d %.3f %.3f %d %d\n", p.channel, p.op, p.a, p.b, p.flag ? 1 : 0,
                      p.preset);
        out << text;
      }
    }
  } else if (cmd == "ptz-clear" && argc(2)) {
    for (SimRecorder* r : targets) r->ClearPtzCommands();
  } else if ((cmd == "position" || cmd == "presets") && argc(3)) {
    long ch = 0;
    if (!ParseInt(w[2], 0, 63, ch)) return error("bad channel");
    // Checking and reading can share one loop because nothing is modified here. If a later
    // recorder lacks the channel, the lines already gathered are discarded with the error return.
    for (SimRecorder* r : targets) {
      if (!channelOk(r, ch)) return error("no channel " + w[2]);
      if (cmd == "position") {
        const PtzPosition p = r->Position(static_cast<int>(ch));
        out << p.pan << " " << p.tilt << "\n";
      } else {
        const auto list = r->Presets(static_cast<int>(ch));
        for (size_t i = 0; i < list.size(); ++i) out << (i ? " " : "") << list[i];
        out << "\n";
      }
    }
  } else if (cmd == "preset" && (argc(4) || argc(6))) {
    long ch = 0, n = 0, pan = 0, tilt = 0;
    if (!ParseInt(w[2], 0, 63, ch)) return error("bad channel");
    if (!ParseInt(w[3], 0, 65535, n)) return error("preset must be 0..65535");
    // The coordinates are parsed only in the six-word form. The limits come from kPtzSteps but the
    // message spells them out, so changing the constant means changing the text too.
    if (argc(6) && (!ParseInt(w[4], -kPtzSteps, kPtzSteps, pan) || !ParseInt(w[5], -kPtzSteps, kPtzSteps, tilt))) {
      return error("pan and tilt must be within -8..8");
    }
    // As with events, all targets must have the channel before any preset is stored.
    for (SimRecorder* r : targets) {
      if (!channelOk(r, ch)) return error("no channel " + w[2]);
    }
    for (SimRecorder* r : targets) {
      if (argc(6)) {
        r->SetPreset(static_cast<int>(ch), static_cast<int>(n), {static_cast<int>(pan), static_cast<int>(tilt)});
      } else {
        // The four-word form passes no coordinates, which the help text describes as storing the
        // current position.
        r->SetPreset(static_cast<int>(ch), static_cast<int>(n));
      }
    }
  } else {
    // A known command with the wrong number of words also ends up here, for example "preset 0 1 2
    // 3", which has five words where four or six are needed.
    return error("unknown command or wrong arguments (try help)");
  }
  return out.str() + "ok\n";
}

}  // namespace recordersim
