#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <functional>
#include <limits>

#include "linkvane/wire/Crypto.h"
#include "linkvane/wire/Wire.h"

using namespace linkvane::wire;

namespace {

// Fails the running test with the encoder's own text if it refuses the message. The check is
// EXPECT because ASSERT needs a function returning void, so the caller goes on with whatever out
// holds.
std::vector<uint8_t> Bytes(const Message& m) {
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(Encode(m, out, &error)) << error;
  return out;
}

// Two channels at the ends of the index range, 0 and 63. The first sets its zoom and preset bits
// together with kPtzPresent, because the encoder refuses PTZ flags without it. Tests address the
// second as channels[1] and compare its name, so the order matters.
DeviceInfo SampleInfo() {
  DeviceInfo d;
  d.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  d.uuidSupported = true;
  d.uuid = "6f1c2a4e-0000-4000-8000-000000000001";
  d.type = "SIM-NVR";
  d.version = "1.0.0";
  d.channels.push_back({0, "Entrance", kPtzPresent | kPtzEnabled | kPtzZoom | kPtzPreset, true});
  d.channels.push_back({63, "Caf\xc3\xa9 \xe2\x82\xac", 0, false});
  return d;
}

// The round-trip, truncation and FrameReader tests loop over this list, so a body added here is
// covered by the three at once. Entries must be acceptable to Encode; several sit right on a
// limit, such as preset 65535 and progress 100.
std::vector<Body> SampleBodies() {
  std::vector<Body> all;
  Hello hello;
  hello.nonce.fill(0xAB);
  hello.serverName = "recorder";
  all.push_back(hello);
  Login login;
  login.account = "admin";
  login.proof.fill(7);
  all.push_back(login);
  all.push_back(LoginReply{kStatusOk, "welcome", SampleInfo()});
  all.push_back(LoginReply{kStatusBadCredentials, "no", {}});
  all.push_back(Ping{0x0102030405060708ull});
  all.push_back(Pong{42});
  all.push_back(Result{kStatusNotFound, "no such stream"});
  // A live stream carries zero times and no end flag; a live one with a time is refused further
  // down. The recorded one has a begin and a flagged end 3600 seconds later.
  all.push_back(StreamCreate{5, StreamKind::Live, 0, false, 0});
  all.push_back(StreamCreate{6, StreamKind::Recorded, 1700000000, true, 1700003600});
  all.push_back(StreamCreated{5, 2, 1});
  all.push_back(StreamSetActive{5, 1});
  all.push_back(StreamSetMask{5, 0x8000000000000001ull, 0x4});
  all.push_back(StreamStart{5});
  all.push_back(StreamDispose{5});
  all.push_back(RecordListRequest{});
  // The second range begins and ends in the same second, which is allowed; only an end before the
  // begin is refused.
  all.push_back(RecordListReply{{{1700000000, 1700000600}, {1700001000, 1700001000}}});
  all.push_back(LogListRequest{});
  all.push_back(LogListReply{{{1700000000, 3, true, 12, true}, {1700000001, 9, false, 0, false}}});
  all.push_back(PtzCommand{3, PtzOp::Move, -0.5, 1.0, true, 0});
  all.push_back(PtzCommand{3, PtzOp::GoPreset, 0, 0, false, 65535});
  all.push_back(PtzPresetsRequest{3});
  all.push_back(PtzPresetsReply{{1, 2, 200}});
  // The negative pts shows that the timestamp is signed, unlike the wall-clock time after it,
  // which may not go below 0.
  all.push_back(VideoFrame{5, 7, kVideoI, 1920, 1080, -3, 1700000000, {0, 0, 0, 1, 0x65, 0x88}});
  all.push_back(AudioFrame{5, 7, kAudioALaw, 160, 1700000000, std::vector<uint8_t>(160, 0xD5)});
  all.push_back(StreamProgress{6, 100});
  all.push_back(StreamCompleted{6, true});
  all.push_back(StreamError{6, 17, "disk read error"});
  all.push_back(VideoLossEvent{{{1, 2}, {63}}});
  all.push_back(MotionEvent{{{}, {0}}});
  all.push_back(RecordStatusEvent{9, true});
  all.push_back(DeviceError{3, "fan failure"});
  return all;
}

}  // namespace

// Encodes, decodes and encodes again, then compares the two byte strings. That catches whatever
// the decoder drops or alters without needing an equality operator on the bodies. A field skipped
// by both directions would not show here, which is why the next test looks at values.
TEST(WireCodec, EveryMessageRoundTripsByteForByte) {
  uint32_t id = 1;
  for (const Body& body : SampleBodies()) {
    Message m{id++, body};
    std::vector<uint8_t> bytes = Bytes(m);
    ASSERT_GE(bytes.size(), kHeaderSize);
    Message back;
    std::string error;
    ASSERT_TRUE(Decode(bytes.data(), bytes.size(), back, &error)) << TypeName(TypeOf(body)) << ": " << error;
    EXPECT_EQ(back.requestId, m.requestId);
    EXPECT_EQ(TypeOf(back.body), TypeOf(body));
    EXPECT_EQ(Bytes(back), bytes) << TypeName(TypeOf(body));
  }
}

TEST(WireCodec, DecodedFieldsKeepTheirValues) {
  Message m{9, LoginReply{kStatusOk, "", SampleInfo()}};
  std::vector<uint8_t> bytes = Bytes(m);
  Message back;
  ASSERT_TRUE(Decode(bytes.data(), bytes.size(), back, nullptr));
  const auto& r = std::get<LoginReply>(back.body);
  ASSERT_EQ(r.info.channels.size(), 2u);
  EXPECT_EQ(r.info.channels[1].index, 63);
  EXPECT_EQ(r.info.channels[1].name, "Caf\xc3\xa9 \xe2\x82\xac");
  EXPECT_EQ(r.info.mac, SampleInfo().mac);
  EXPECT_TRUE(r.info.channels[0].hasAudio);

  // This pts needs more than 32 bits. The message is decoded into the same back, so Decode has to
  // replace a LoginReply by a VideoFrame; the reference r refers to the old body and must not be
  // used after that.
  Message v{0, VideoFrame{5, 7, kVideoP, 640, 360, 123456789012345, 1700000000, {1, 2, 3}}};
  bytes = Bytes(v);
  ASSERT_TRUE(Decode(bytes.data(), bytes.size(), back, nullptr));
  const auto& f = std::get<VideoFrame>(back.body);
  EXPECT_EQ(f.pts, 123456789012345);
  EXPECT_EQ(f.width, 640);
  EXPECT_EQ(f.data, (std::vector<uint8_t>{1, 2, 3}));
}

// The encoder refuses what the decoder would refuse, so neither end sends a message the other
// must drop.
TEST(WireCodec, EncoderRefusesOutOfBoundsFields) {
  struct Case {
    const char* what;
    Body body;
  };
  // Turns channel 63 into a second channel 0, so the list has a repeated index and nothing else
  // wrong.
  DeviceInfo twice = SampleInfo();
  twice.channels[1].index = 0;
  DeviceInfo many = SampleInfo();
  // Indices run from 0 to 64 without a repeat, so the duplicate rule cannot be what refuses this
  // list.
  many.channels.assign(65, ChannelInfo{});
  for (int i = 0; i < 65; ++i) many.channels[i].index = static_cast<uint8_t>(i);
  // Many entries go a single step past a limit: height 8193 where 8192 is the largest, preset
  // 65536 after the accepted 65535, an end of 99 for a begin of 100. When a limit moves, the
  // matching entry has to move with it.
  const Case cases[] = {
      {"channel 64 in a frame", VideoFrame{1, 64, kVideoI, 16, 16, 0, 0, {1}}},
      {"width 0", VideoFrame{1, 0, kVideoI, 0, 16, 0, 0, {1}}},
      {"height above 8192", VideoFrame{1, 0, kVideoI, 16, 8193, 0, 0, {1}}},
      {"video type 3", VideoFrame{1, 0, 3, 16, 16, 0, 0, {1}}},
      {"empty frame", VideoFrame{1, 0, kVideoI, 16, 16, 0, 0, {}}},
      {"oversize frame", VideoFrame{1, 0, kVideoI, 16, 16, 0, 0, std::vector<uint8_t>(kMaxFrameBytes + 1)}},
      {"audio codec 4", AudioFrame{1, 0, 4, 0, 0, {1}}},
      {"negative time", AudioFrame{1, 0, kAudioMuLaw, 0, -1, {1}}},
      {"stream id 0", StreamStart{0}},
      {"9 profiles", StreamCreated{1, 9, 0}},
      {"active beyond count", StreamCreated{1, 2, 2}},
      {"end before begin", StreamCreate{1, StreamKind::Recorded, 100, true, 99}},
      {"live with a time", StreamCreate{1, StreamKind::Live, 100, false, 0}},
      {"pan above 1", PtzCommand{0, PtzOp::Move, 1.5, 0, false, 0}},
      {"NaN speed", PtzCommand{0, PtzOp::Zoom, std::nan(""), 0, false, 0}},
      {"preset 65536", PtzCommand{0, PtzOp::SetPreset, 0, 0, false, 65536}},
      {"percentage 101", StreamProgress{1, 101}},
      {"range backwards", RecordListReply{{{10, 9}}}},
      {"string too long", Result{kStatusFailed, std::string(kMaxString + 1, 'x')}},
      {"string not UTF-8", DeviceError{0, "\xff\xfe"}},
      {"channel listed twice", LoginReply{kStatusOk, "", twice}},
      {"65 channels", LoginReply{kStatusOk, "", many}},
      {"log channel without flag", LogListReply{{{0, 1, false, 3, false}}}},
      {"event channel 64", VideoLossEvent{{{64}, {}}}},
      {"PTZ flags without PTZ", LoginReply{kStatusOk, "", DeviceInfo{{}, false, "", "", "", {{1, "x", kPtzZoom, false}}}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(Encode(Message{1, c.body}, out, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

namespace {

// Payload of a valid message of the type, to be broken in one place.
std::vector<uint8_t> PayloadOf(const Body& body) {
  // The header has a fixed size, so cutting kHeaderSize bytes puts offset 0 at the first field of
  // the body. The byte offsets used below count from there.
  std::vector<uint8_t> all = Bytes(Message{1, body});
  return std::vector<uint8_t>(all.begin() + kHeaderSize, all.end());
}

// Only the type of body is used, not its fields, so callers can pass an empty one such as Result{}
// beside a payload of their own.
std::vector<uint8_t> WithPayload(const Body& body, std::vector<uint8_t> payload) {
  return EncodeRaw(static_cast<uint16_t>(TypeOf(body)), 1, payload);
}

}  // namespace

TEST(WireCodec, DecoderRejectsMalformedMessages) {
  VideoFrame frame{1, 2, kVideoI, 320, 180, 0, 1700000000, {0, 0, 0, 1, 0x65}};
  const std::vector<uint8_t> framePayload = PayloadOf(frame);
  auto patched = [&](size_t offset, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> p = framePayload;
    for (size_t i = 0; i < bytes.size(); ++i) p[offset + i] = bytes[i];
    return WithPayload(frame, p);
  };
  // Video payload layout: u32 id | u8 channel | u8 type | u16 w | u16 h | i64 pts | i64 time | u32 len | data
  struct Case {
    const char* what;
    std::vector<uint8_t> message;
    const char* reason;  // part of the error text
  };
  std::vector<uint8_t> truncated = framePayload;
  truncated.pop_back();
  std::vector<uint8_t> trailing = framePayload;
  trailing.push_back(0);
  std::vector<uint8_t> hugeCount = PayloadOf(RecordListReply{});
  hugeCount[0] = 0xFF, hugeCount[1] = 0xFF, hugeCount[2] = 0xFF, hugeCount[3] = 0x7F;
  std::vector<uint8_t> manyRanges = PayloadOf(RecordListReply{});
  manyRanges[0] = 0x10;  // claims 16 ranges, carries none
  std::vector<uint8_t> badBool = PayloadOf(RecordStatusEvent{1, true});
  badBool[1] = 2;
  std::vector<uint8_t> longString = PayloadOf(Result{kStatusFailed, "abc"});
  longString[4] = 0x01, longString[5] = 0x04;  // 1025 bytes announced
  std::vector<uint8_t> badUtf8 = PayloadOf(Result{kStatusFailed, "abc"});
  badUtf8[7] = 0xC0;  // overlong lead byte
  std::vector<uint8_t> status = PayloadOf(Result{kStatusFailed, ""});
  status[0] = 0x63;
  std::vector<uint8_t> nanPan = PayloadOf(PtzCommand{0, PtzOp::Move, 0, 0, false, 0});
  for (int i = 0; i < 8; ++i) nanPan[2 + i] = 0xFF;
  std::vector<uint8_t> ptzOp = PayloadOf(PtzCommand{0, PtzOp::Stop, 0, 0, false, 0});
  ptzOp[1] = 10;
  std::vector<uint8_t> tooManyChannels = PayloadOf(VideoLossEvent{{{1}, {}}});
  tooManyChannels[0] = 65;
  std::vector<uint8_t> macLong = PayloadOf(LoginReply{kStatusOk, "", SampleInfo()});
  macLong[4 + 2] = 65;  // status u32, message length u16 (empty), then MAC length

  const Case cases[] = {
      {"version 1 (before the bound login)", EncodeRaw(static_cast<uint16_t>(MsgType::Ping), 0, PayloadOf(Ping{1}), 1), "version"},
      {"version 3", EncodeRaw(static_cast<uint16_t>(MsgType::Ping), 0, PayloadOf(Ping{1}), 3), "version"},
      {"unknown type", EncodeRaw(0x7777, 0, {}), "unknown message type"},
      {"length above the cap", [] {
         std::vector<uint8_t> m = EncodeRaw(static_cast<uint16_t>(MsgType::Ping), 0, PayloadOf(Ping{1}));
         m[0] = 0xFF, m[1] = 0xFF, m[2] = 0xFF, m[3] = 0xFF;
         return m;
       }(), "too long"},
      {"truncated payload", WithPayload(frame, truncated), "truncated"},
      {"trailing bytes", WithPayload(frame, trailing), "trailing"},
      {"frame length beyond payload", patched(26, {0xFF, 0, 0, 0}), "truncated"},
      {"frame length above the cap", patched(26, {0x01, 0x00, 0x40, 0x00}), "too long"},
      {"channel 64", patched(4, {64}), "channel"},
      {"channel 255", patched(4, {255}), "channel"},
      {"video type 0", patched(5, {0}), "video type"},
      {"width 0", patched(6, {0, 0}), "frame size"},
      {"height 8193", patched(8, {0x01, 0x20}), "frame size"},
      {"time out of range", patched(18, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "time"},
      {"stream id 0", patched(0, {0, 0, 0, 0}), "stream id"},
      {"range count huge", WithPayload(RecordListReply{}, hugeCount), "too many"},
      {"range count beyond payload", WithPayload(RecordListReply{}, manyRanges), "truncated"},
      {"bool 2", WithPayload(RecordStatusEvent{}, badBool), "flag"},
      {"string 1025 bytes", WithPayload(Result{}, longString), "string too long"},
      {"string not UTF-8", WithPayload(Result{}, badUtf8), "UTF-8"},
      {"status unknown", WithPayload(Result{}, status), "status"},
      {"NaN pan", WithPayload(PtzCommand{}, nanPan), "PTZ"},
      {"PTZ op 10", WithPayload(PtzCommand{}, ptzOp), "PTZ operation"},
      {"65 event channels", WithPayload(VideoLossEvent{}, tooManyChannels), "too many channels"},
      {"MAC 65 bytes", WithPayload(LoginReply{}, macLong), "MAC"},
      {"empty Hello", WithPayload(Hello{}, {}), "truncated"},
  };
  for (const Case& c : cases) {
    Message out;
    std::string error;
    EXPECT_FALSE(Decode(c.message.data(), c.message.size(), out, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    // A frame decoded in place is refused alike.
    Header h;
    if (DecodeHeader(c.message.data(), c.message.size(), h, nullptr) && IsFrameType(h.type) &&
        c.message.size() - kHeaderSize == h.length) {
      FrameView view;
      std::string viewError;
      EXPECT_FALSE(DecodeFrameView(h.type, c.message.data() + kHeaderSize, h.length, view, &viewError)) << c.what;
      EXPECT_EQ(viewError, error) << c.what;
    }
  }
}

// Compares the in-place view with the copying decoder on the same payload, once for video and once
// for audio. The view borrows its bytes, so the payload has to outlive it.
TEST(WireCodec, FrameViewsKeepTheDataInPlaceWithTheDecodedFields) {
  const VideoFrame video{7, 63, kVideoP, 1920, 1080, -5, 1700000001, {0, 0, 0, 1, 0x41, 0x9A}};
  const AudioFrame audio{8, 2, kAudioALaw, 123456789012, 0, {0xD5, 0xD5, 0x55}};
  for (const Body& body : {Body{video}, Body{audio}}) {
    const std::vector<uint8_t> payload = PayloadOf(body);
    const uint16_t type = static_cast<uint16_t>(TypeOf(body));
    ASSERT_TRUE(IsFrameType(type));
    FrameView view;
    std::string error;
    ASSERT_TRUE(DecodeFrameView(type, payload.data(), payload.size(), view, &error)) << error;
    Message decoded;
    ASSERT_TRUE(DecodePayload(type, 0, payload.data(), payload.size(), decoded, &error)) << error;
    const auto& data = std::holds_alternative<VideoFrame>(decoded.body) ? std::get<VideoFrame>(decoded.body).data
                                                                       : std::get<AudioFrame>(decoded.body).data;
    // The data is the last field, so it must start exactly its own size before the end of the
    // payload.
    EXPECT_EQ(view.data, payload.data() + payload.size() - data.size()) << "no copy: the payload's own bytes";
    EXPECT_EQ(std::vector<uint8_t>(view.data, view.data + view.size), data);
    if (const auto* v = std::get_if<VideoFrame>(&decoded.body)) {
      EXPECT_TRUE(view.video);
      EXPECT_EQ(view.streamId, v->streamId);
      EXPECT_EQ(view.channel, v->channel);
      EXPECT_EQ(view.type, v->type);
      EXPECT_EQ(view.width, v->width);
      EXPECT_EQ(view.height, v->height);
      EXPECT_EQ(view.pts, v->pts);
      EXPECT_EQ(view.time, v->time);
    } else {
      const auto& a = std::get<AudioFrame>(decoded.body);
      EXPECT_FALSE(view.video);
      EXPECT_EQ(view.streamId, a.streamId);
      EXPECT_EQ(view.channel, a.channel);
      EXPECT_EQ(view.type, a.codec);
      EXPECT_EQ(view.pts, a.pts);
      EXPECT_EQ(view.time, a.time);
    }
    // Cuts the payload at every shorter length, from 0 up to one byte less than the whole.
    for (size_t n = 0; n < payload.size(); ++n)
      EXPECT_FALSE(DecodeFrameView(type, payload.data(), n, view, nullptr)) << "cut to " << n;
  }
  // Other messages have no view: a Ping is refused, and StreamProgress does not count as a frame
  // type although it belongs to a stream.
  FrameView view;
  std::string error;
  const std::vector<uint8_t> ping = PayloadOf(Ping{1});
  EXPECT_FALSE(DecodeFrameView(static_cast<uint16_t>(MsgType::Ping), ping.data(), ping.size(), view, &error));
  EXPECT_FALSE(IsFrameType(static_cast<uint16_t>(MsgType::StreamProgress)));
}

// No message may have a shorter prefix that is valid by itself. This binds later changes to the
// format: an optional field at the end of a payload would let the old, shorter form decode and
// fail here. A body with an empty payload gives the inner loop nothing to do.
TEST(WireCodec, EveryTruncationOfEveryMessageIsRejected) {
  for (const Body& body : SampleBodies()) {
    std::vector<uint8_t> payload = PayloadOf(body);
    for (size_t n = 0; n < payload.size(); ++n) {
      Message out;
      std::string error;
      EXPECT_FALSE(DecodePayload(static_cast<uint16_t>(TypeOf(body)), 0, payload.data(), n, out, &error))
          << TypeName(TypeOf(body)) << " cut to " << n;
    }
  }
}

// Joins the sample messages into one stream and expects them back in order, however it is cut. One
// byte at a time splits headers and bodies, 7 puts the cuts at shifting places, and the full size
// delivers everything in one call.
TEST(FrameReader, SplitsMessagesFedByteByByteAndInBulk) {
  std::vector<uint8_t> stream;
  std::vector<Body> bodies = SampleBodies();
  for (const Body& b : bodies) {
    std::vector<uint8_t> m = Bytes(Message{3, b});
    stream.insert(stream.end(), m.begin(), m.end());
  }
  for (size_t chunk : {size_t{1}, size_t{7}, stream.size()}) {
    FrameReader reader;
    size_t got = 0;
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
      reader.Feed(stream.data() + pos, std::min(chunk, stream.size() - pos));
      Message m;
      std::string error;
      FrameReader::Status st;
      // One Feed may complete no message or many, so Next is called until it stops returning
      // messages. It must then report NeedMore, since an Error would also end the loop.
      while ((st = reader.Next(m, &error)) == FrameReader::Status::Message) {
        // Guards the index into bodies on the next line if the reader yields too many messages.
        ASSERT_LT(got, bodies.size());
        EXPECT_EQ(TypeOf(m.body), TypeOf(bodies[got]));
        ++got;
      }
      ASSERT_EQ(st, FrameReader::Status::NeedMore) << error;
    }
    EXPECT_EQ(got, bodies.size()) << "chunk " << chunk;
    // Nothing may remain once the last message is out, or the reader has lost count of the bytes
    // it used.
    EXPECT_EQ(reader.Buffered(), 0u);
  }
}

// Both messages are buffered before the first Next. The second call must fail again instead of
// moving on to the valid Ping, so after an error a connection needs a new reader.
TEST(FrameReader, StaysFailedAfterAMalformedMessage) {
  FrameReader reader;
  std::vector<uint8_t> bad = EncodeRaw(0x7777, 0, {1, 2});
  std::vector<uint8_t> good = Bytes(Message{0, Ping{1}});
  reader.Feed(bad.data(), bad.size());
  reader.Feed(good.data(), good.size());
  Message m;
  std::string error;
  EXPECT_EQ(reader.Next(m, &error), FrameReader::Status::Error);
  EXPECT_EQ(reader.Next(m, &error), FrameReader::Status::Error);
  EXPECT_FALSE(error.empty());
}

// Feeds a header and no body. The answer must be Error rather than NeedMore: a reader that waited
// would go on buffering towards the announced length.
TEST(FrameReader, RejectsAnOversizeHeaderBeforeTheBodyArrives) {
  FrameReader reader;
  std::vector<uint8_t> header = EncodeRaw(static_cast<uint16_t>(MsgType::VideoFrame), 0, {});
  // Little-endian 00 00 00 10 is 0x10000000, or 268435456 bytes.
  header[0] = 0x00, header[1] = 0x00, header[2] = 0x00, header[3] = 0x10;  // 256 MiB announced
  reader.Feed(header.data(), header.size());
  Message m;
  std::string error;
  EXPECT_EQ(reader.Next(m, &error), FrameReader::Status::Error);
  EXPECT_NE(error.find("too long"), std::string::npos);
}

TEST(LoginProof, DependsOnPasswordNonceBindingAndAccountAndMatchesHmacSha256) {
  std::array<uint8_t, kNonceSize> nonce{};
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(i);
  std::array<uint8_t, kChannelBindingSize> binding{};
  for (size_t i = 0; i < binding.size(); ++i) binding[i] = static_cast<uint8_t>(0x80 + i);
  auto base = LoginProof("secret", nonce, binding, "admin");
  EXPECT_TRUE(ProofEquals(base, LoginProof("secret", nonce, binding, "admin")));
  EXPECT_FALSE(ProofEquals(base, LoginProof("secreT", nonce, binding, "admin")));
  EXPECT_FALSE(ProofEquals(base, LoginProof("secret", nonce, binding, "admiN")));
  auto other = nonce;
  other[31] ^= 1;
  EXPECT_FALSE(ProofEquals(base, LoginProof("secret", other, binding, "admin")));
  auto otherChannel = binding;
  otherChannel[0] ^= 1;
  EXPECT_FALSE(ProofEquals(base, LoginProof("secret", nonce, otherChannel, "admin")));
  // The account follows the binding directly: moving a byte between them changes the proof.
  EXPECT_FALSE(ProofEquals(LoginProof("", nonce, binding, ""), LoginProof("", nonce, binding, "a")));
  // HMAC-SHA256 keyed by the password over nonce | binding | account, byte for byte.
  std::vector<uint8_t> data(nonce.begin(), nonce.end());
  data.insert(data.end(), binding.begin(), binding.end());
  for (char c : std::string("admin")) data.push_back(static_cast<uint8_t>(c));
  std::array<uint8_t, kProofSize> expected{};
  unsigned int len = 0;
  ASSERT_NE(HMAC(EVP_sha256(), "secret", 6, data.data(), data.size(), expected.data(), &len), nullptr);
  EXPECT_TRUE(ProofEquals(base, expected));
}

// Covers the ways a sequence can be broken although its bytes look plausible: cut short, longer
// than needed, encoding a surrogate, or beyond the last code point. The empty string counts as
// valid.
TEST(Utf8, AcceptsValidAndRejectsBrokenSequences) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xf0\x9f\x8e\xa5", true},
      {"\xc3", false},              // cut
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation
      {"\xe2\x82", false},          // cut
  };
  // A failure prints the length, not the text, as the text may not be printable.
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text.data(), c.text.size()), c.valid) << c.text.size();
}
