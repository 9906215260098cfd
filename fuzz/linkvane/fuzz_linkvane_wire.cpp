// Feeds arbitrary bytes to the Linkvane message decoder, its in-place frame decoder and the
// framing reader. Whatever decodes must encode again to the very same bytes (the codec is strict
// both ways).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "linkvane/wire/Wire.h"

using namespace linkvane::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Message m;
  std::string error;
  if (Decode(data, size, m, &error)) {
    std::vector<uint8_t> again;
    if (!Encode(m, again, &error)) std::abort();
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }

  // A frame decoded in place is accepted exactly when the copying decoder accepts it.
  Header h;
  if (DecodeHeader(data, size, h, nullptr) && IsFrameType(h.type) && size - kHeaderSize == h.length) {
    FrameView view;
    Message copied;
    const bool inPlace = DecodeFrameView(h.type, data + kHeaderSize, h.length, view, nullptr);
    if (inPlace != DecodePayload(h.type, h.requestId, data + kHeaderSize, h.length, copied, nullptr)) std::abort();
    if (inPlace && (view.data < data + kHeaderSize || view.data + view.size != data + size)) std::abort();
  }

  // The same bytes as a stream, fed in uneven pieces.
  FrameReader reader;
  size_t pos = 0, step = 1;
  while (pos < size) {
    size_t n = std::min(step, size - pos);
    reader.Feed(data + pos, n);
    pos += n;
    step = step * 3 + 1;
    for (;;) {
      Message out;
      auto st = reader.Next(out, &error);
      if (st != FrameReader::Status::Message) break;
    }
  }
  return 0;
}
