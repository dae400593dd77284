// "Load.gif" (a spinner, encoded here: Qt reads GIF but does not write it) and "Complete.wav"
// (a two-note chime, synthesised).
#include "ArtKit.h"
#include "ArtPictures.h"

#include "shell/ui/ArtNames.h"

#include <QFile>
#include <QPainterPath>

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace artgen {
namespace {

// ---- GIF -----------------------------------------------------------------------------------

class TGifWriter {
public:
  // Writes all that comes before the first frame. Call Frame once per picture in playing order,
  // then Finish once. W and H are stored as 16-bit values.
  TGifWriter(int W, int H, const std::vector<pal::TColor> &Palette) : FW(W), FH(H) {
    Put("GIF89a");
    Word(W);
    Word(H);
    Byte(0xF7); // global colour table of 256 entries, 8 bits per primary
    Byte(0);    // background: entry 0
    Byte(0);    // square pixels
    for (int i = 0; i < 256; ++i) {
      // The header promises 256 entries, so a shorter palette is padded with opaque black and
      // entries past 256 are dropped.
      const pal::TColor c = i < int(Palette.size()) ? Palette[i] : 0xFF000000;
      Byte(pal::Red(c));
      Byte(pal::Green(c));
      Byte(pal::Blue(c));
    }
    // Loop for ever.
    Byte(0x21);
    Byte(0xFF);
    Byte(11);
    Put("NETSCAPE2.0");
    Byte(3);
    Byte(1);
    Word(0);
    Byte(0);
  }

  // One frame of palette indices, shown for DelayCs hundredths of a second.
  void Frame(const std::vector<std::uint8_t> &Indices, int DelayCs) {
    // The graphic control block carries the delay and must come right before the image it applies
    // to. Indices must hold width x height entries, row by row from the top.
    Byte(0x21);
    Byte(0xF9);
    Byte(4);
    Byte(0x04); // dispose: leave in place; no transparency
    Word(DelayCs);
    Byte(0);
    Byte(0);
    Byte(0x2C);
    Word(0);
    Word(0);
    Word(FW);
    Word(FH);
    Byte(0); // no local table, not interlaced
    Byte(8); // LZW minimum code size
    Lzw(Indices);
  }

  // Adds the end marker on each call, so call it once, after the last frame. The reference is
  // valid only as long as the writer lives.
  const QByteArray &Finish() {
    Byte(0x3B);
    return FOut;
  }

private:
  void Byte(int B) { FOut.append(char(B & 0xFF)); }
  // GIF stores 16-bit values low byte first.
  void Word(int W) {
    Byte(W);
    Byte(W >> 8);
  }
  void Put(const char *S) { FOut.append(S); }

  // Variable-width LZW with 8-bit symbols, codes packed from the low bit, in 255-byte blocks.
  void Lzw(const std::vector<std::uint8_t> &Data) {
    // The two codes follow the 256 symbols, so new strings are numbered from 258 and codes start 9
    // bits wide.
    const int clear = 256, end = 257;
    int width = 9, last = end; // last code in use
    std::unordered_map<std::uint32_t, int> table;
    QByteArray packed;
    std::uint32_t bits = 0;
    int count = 0;
    auto putCode = [&](int code) {
      // At most 7 bits are left over from the last code and a code has at most 12, so 32 bits are
      // ample.
      bits |= std::uint32_t(code) << count;
      count += width;
      while (count >= 8) {
        packed.append(char(bits & 0xFF));
        bits >>= 8;
        count -= 8;
      }
    };
    putCode(clear);
    int prefix = Data.empty() ? 0 : Data[0];
    for (std::size_t i = 1; i < Data.size(); ++i) {
      // Joins the code of the string so far with the next byte into one unique key. While the pair
      // is known the string just grows; otherwise its code is written and the longer string gets a
      // new one.
      const std::uint32_t key = (std::uint32_t(prefix) << 8) | Data[i];
      const auto it = table.find(key);
      if (it != table.end()) {
        prefix = it->second;
        continue;
      }
      putCode(prefix);
      table.emplace(key, ++last);
      // Widens once code 512 has been assigned, not 511: the decoder builds its table one entry
      // behind and switches at the same point.
      if (last >= (1 << width))
        ++width;
      // GIF codes end at 12 bits, so the table starts over before it needs a 13th. The clear code
      // must go out at the old width, before the reset.
      if (last == 4095) {
        putCode(clear);
        table.clear();
        width = 9;
        last = end;
      }
      prefix = Data[i];
    }
    putCode(prefix);
    putCode(end);
    if (count > 0)
      packed.append(char(bits & 0xFF));
    // Data goes out in blocks with a length byte: 600 bytes become 255, 255 and 90. The zero
    // length after the loop ends the image.
    for (int at = 0; at < packed.size(); at += 255) {
      const int n = std::min<int>(255, int(packed.size()) - at);
      Byte(n);
      FOut.append(packed.constData() + at, n);
    }
    Byte(0);
  }

  int FW, FH;
  QByteArray FOut;
};

// Compares squared differences with green weighted most and blue least. On a tie the lower index
// wins.
int Nearest(const std::vector<pal::TColor> &Palette, QRgb C) {
  int best = 0, bestDistance = 1 << 30;
  for (int i = 0; i < int(Palette.size()); ++i) {
    const int dr = pal::Red(Palette[i]) - qRed(C), dg = pal::Green(Palette[i]) - qGreen(C),
              db = pal::Blue(Palette[i]) - qBlue(C);
    const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

bool WriteFile(const QString &Path, const QByteArray &Data) {
  QFile file(Path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(Data) != Data.size()) {
    std::fprintf(stderr, "halvex_artgen: cannot write %s\n", qUtf8Printable(Path));
    return false;
  }
  return true;
}

} // namespace

bool WriteBusyAnimation(const QString &Path) {
  const int size = halvex::art::BusyAnimationSize;
  const int frames = 12;
  // Every colour the spinner can show: the window, the track, the accent and their blends.
  std::vector<pal::TColor> palette;
  // The three ramps hold 128, 64 and 64 colours, exactly the 256 the colour table takes, so each
  // index fits a byte.
  for (int i = 0; i < 128; ++i)
    palette.push_back(pal::Mix(pal::Window, pal::Accent, i * 2));
  for (int i = 0; i < 64; ++i)
    palette.push_back(pal::Mix(pal::Window, pal::Line, i * 4));
  for (int i = 0; i < 64; ++i)
    palette.push_back(pal::Mix(pal::Line, pal::Accent, i * 4));

  TGifWriter gif(size, size, palette);
  for (int f = 0; f < frames; ++f) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Col(pal::Window));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring(8, 8, size - 16, size - 16);
    p.setPen(QPen(Col(pal::Line), 4.0));
    p.drawEllipse(ring);
    // A comet: the head in the accent, its tail fading into the track.
    const int start = -f * (360 / frames);
    for (int k = 0; k < 6; ++k) {
      QPen pen(Col(pal::Mix(pal::Line, pal::Accent, 256 - k * 40)), 4.0);
      pen.setCapStyle(k == 0 ? Qt::RoundCap : Qt::FlatCap);
      p.setPen(pen);
      // Pieces start 20 degrees apart but are 22 long; the overlap hides the seams.
      p.drawArc(ring, (start + 90 + k * 20) * 16, 22 * 16);
    }
    p.end();
    std::vector<std::uint8_t> indices;
    indices.reserve(size * size);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        indices.push_back(std::uint8_t(Nearest(palette, image.pixel(x, y))));
    // 80 ms a frame, so one turn takes 0.96 seconds.
    gif.Frame(indices, 8);
  }
  return WriteFile(Path, gif.Finish());
}

bool WriteCompletionSound(const QString &Path) {
  const int rate = 44100;
  const double seconds = 1.1;
  const int samples = int(rate * seconds);
  std::vector<double> mix(samples, 0.0);
  // A rising major sixth: A5 then F#6, bell-like partials that die away.
  struct TNote {
    double Start, Frequency, Level;
  };
  const TNote notes[] = {{0.0, 880.0, 1.0}, {0.12, 1479.98, 0.85}};
  const double partials[][2] = {{1.0, 1.0}, {2.0, 0.32}, {3.0, 0.10}, {4.16, 0.05}};
  const double pi = 3.14159265358979323846;
  for (const TNote &n : notes) {
    const int first = int(n.Start * rate);
    for (int i = first; i < samples; ++i) {
      const double t = double(i - first) / rate;
      // A 4 ms ramp from silence avoids a click when a note starts.
      const double attack = std::min(1.0, t / 0.004);
      double v = 0;
      for (const auto &pt : partials)
        v += pt[1] * std::exp(-t * (2.6 + 2.2 * pt[0])) * std::sin(2 * pi * n.Frequency * pt[0] * t);
      mix[i] += n.Level * attack * v;
    }
  }
  double peak = 0;
  for (double v : mix)
    peak = std::max(peak, std::fabs(v));
  const double gain = peak > 0 ? 0.5 / peak : 0; // -6 dBFS
  // The last 20 ms, 882 samples, fade towards zero so the sound does not end in a click.
  const int fade = rate / 50;

  QByteArray data;
  auto u32 = [&data](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      data.append(char((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&data](std::uint32_t v) {
    data.append(char(v & 0xFF));
    data.append(char((v >> 8) & 0xFF));
  };
  data.append("RIFF");
  // The RIFF size leaves out its own first 8 bytes: 48510 samples take 97020 bytes, so 97056 is
  // written.
  u32(36 + samples * 2);
  data.append("WAVEfmt ");
  u32(16);
  u16(1);        // PCM
  u16(1);        // mono
  u32(rate);
  u32(rate * 2); // bytes per second
  u16(2);        // block align
  u16(16);       // bits per sample
  data.append("data");
  u32(samples * 2);
  for (int i = 0; i < samples; ++i) {
    double v = mix[i] * gain;
    if (i >= samples - fade)
      v *= double(samples - i) / fade;
    // Scaling by 32767 keeps both extremes within 16 bits.
    const int s = int(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
    u16(std::uint32_t(std::int16_t(s)) & 0xFFFF);
  }
  return WriteFile(Path, data);
}

} // namespace artgen
