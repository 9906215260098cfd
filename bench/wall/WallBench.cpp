// The bare cost of a video wall: plain libavcodec decoding plus libswscale conversion to the
// cell size, on one thread, for a page of 16 main streams (1080p) and a page of 36 cells with 32
// sub streams (640x360), on streams like cameras send (recorder-sim's camera encoding). These
// are the figures the whole client's CPU per shown frame is put beside. Prints figures; never
// fails on time.
//
//   wall_bench [--seconds N] [--screen WxH] [--encoding camera|fast] [--dump DIR]
//
// --dump writes each cell's stream as an H.264 file (Annex B, 25 fps) of the measured length,
// for players that play files (bench/mpv-wall).

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BareWall.h"
#include "recordersim/Media.h"

using namespace recordersim;
using namespace barewall;

namespace {

struct Page {
  const char* name;
  int grid;       // grid x grid cells
  int used;       // cells with a stream
  int width, height;
};

bool ParseSize(const char* text, int& w, int& h) {
  char tail = 0;
  return std::sscanf(text, "%dx%d%c", &w, &h, &tail) == 2 && w >= 16 && h >= 16 && w <= 8192 && h <= 8192;
}

void Dump(const std::string& dir, const Page& page, int cell, const VideoLoop& loop, int frames) {
  char name[256];
  std::snprintf(name, sizeof name, "%s/%s-cell%02d.h264", dir.c_str(), page.name, cell);
  FILE* out = std::fopen(name, "wb");
  if (!out) {
    std::fprintf(stderr, "wall_bench: cannot write %s\n", name);
    std::exit(1);
  }
  for (int i = 0; i < frames; ++i) {
    const auto& d = loop.frames[static_cast<size_t>(i) % loop.frames.size()].data;
    std::fwrite(d.data(), 1, d.size(), out);
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, screenW = 1920, screenH = 1080;
  VideoEncoding encoding = VideoEncoding::Camera;
  std::string dump;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (opt == "--seconds" && value) {
      seconds = std::clamp(std::atoi(value), 1, 600);
    } else if (opt == "--screen" && value && ParseSize(value, screenW, screenH)) {
    } else if (opt == "--encoding" && value && VideoEncoding_Parse(value, encoding)) {
    } else if (opt == "--dump" && value) {
      dump = value;
    } else {
      std::fprintf(stderr, "usage: wall_bench [--seconds N] [--screen WxH] [--encoding camera|fast] [--dump DIR]\n");
      return 2;
    }
    ++i;
  }
  if (!dump.empty()) mkdir(dump.c_str(), 0755);

  const int fps = 25;
  const Page pages[] = {
      {"main16", 4, 16, 1920, 1080},
      {"sub36", 6, 32, 640, 360},
  };
  MediaSettings settings;  // 25 fps, GOP 25, two-second loops
  settings.workers = 4;
  MediaLibrary library(settings);
  std::printf("wall_bench: bare libavcodec decode + libswscale (fast bilinear, RGB32) to the cell, one thread\n");
  std::printf("  screen %dx%d, %s encoding, %d s of video per cell, %d fps\n", screenW, screenH,
              VideoEncoding_Name(encoding), seconds, fps);
  for (const Page& page : pages) {
    // Every channel its own loop, encoded side by side before the clock starts.
    std::vector<VideoKey> keys;
    for (int c = 0; c < page.used; ++c) {
      keys.push_back({page.width, page.height, c, 0, 0, encoding});
      library.Find(keys.back());
    }
    std::vector<BareCell> cells;
    size_t bytes = 0, loopFrames = 0;
    const int cellW = screenW / page.grid, cellH = screenH / page.grid;
    for (int c = 0; c < page.used; ++c) {
      std::string error;
      BareCell cell;
      cell.loop = library.Get(keys[static_cast<size_t>(c)], &error);
      if (!cell.loop) {
        std::fprintf(stderr, "wall_bench: %s\n", error.c_str());
        return 1;
      }
      cell.decoder = std::make_unique<BareDecoder>(ViewSize(page.width, cellW), ViewSize(page.height, cellH));
      bytes += cell.loop->totalBytes;
      loopFrames += cell.loop->frames.size();
      if (!dump.empty()) Dump(dump, page, c, *cell.loop, seconds * fps);
      cells.push_back(std::move(cell));
    }
    const double mbps = bytes * 8.0 / (static_cast<double>(loopFrames) / fps) / 1e6;
    const BareFigures f = RunPage(cells, seconds * fps);
    const double cpu = f.Cpu();
    const double videoSeconds = seconds;  // of the whole page, all cells at once
    std::printf("%s: %d of %d cells, %dx%d streams (%.2f Mb/s each), cells %dx%d, converted to %dx%d\n", page.name,
                page.used, page.grid * page.grid, page.width, page.height, mbps, cellW, cellH, cells[0].decoder->ViewWidth(),
                cells[0].decoder->ViewHeight());
    std::printf("  frames %d, CPU per frame %.3f ms (decode %.3f + scale %.3f), CPU s per s of video %.3f (%.0f%% of a core), wall %.2f s\n",
                f.frames, 1000.0 * cpu / f.frames, 1000.0 * f.decodeCpu / f.frames, 1000.0 * f.scaleCpu / f.frames,
                cpu / videoSeconds, 100.0 * cpu / videoSeconds, f.wall);
  }
  if (!dump.empty()) std::printf("streams written to %s (raw H.264, %d fps)\n", dump.c_str(), fps);
  return 0;
}
