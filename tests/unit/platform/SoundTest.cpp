// The completion sound on SDL2's audio device (dummy driver: no sound card needed).
#include "platform/Sound.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace halvex {
namespace {

// A 0.1 s mono 16-bit 22050 Hz wave file.
void WriteWave(const std::string &File) {
  const uint32_t rate = 22050, samples = rate / 10, data = samples * 2;
  std::vector<uint8_t> bytes;
  auto put = [&](uint32_t Value, int Size) {
    for (int i = 0; i < Size; ++i)
      bytes.push_back(static_cast<uint8_t>(Value >> (8 * i)));
  };
  auto text = [&](const char *Text) { bytes.insert(bytes.end(), Text, Text + 4); };
  text("RIFF"), put(36 + data, 4), text("WAVE");
  text("fmt "), put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
  text("data"), put(data, 4);
  for (uint32_t i = 0; i < samples; ++i)
    put(static_cast<uint16_t>((i % 50) * 400), 2);
  FILE *f = std::fopen(File.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(SystemSound, PlaysAWaveFileAndTurnsAwayWhatIsNone) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  char folder[] = "/tmp/halvex_sound_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string wave = std::string(folder) + "/Complete.wav", other = std::string(folder) + "/notes.wav";
  WriteWave(wave);
  FILE *f = std::fopen(other.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a wave file at all", f);
  std::fclose(f);

  EXPECT_TRUE(SystemSound().PlayWaveAsync(wave));
  // Once played, the device is let go: the sound plays again (the dummy driver has one device, so
  // a second sound waits for the first one's end).
  bool again = false;
  for (int i = 0; i < 200 && !again; ++i) {
    again = SystemSound().PlayWaveAsync(wave);
    if (!again)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(again);
  EXPECT_FALSE(SystemSound().PlayWaveAsync(other));
  EXPECT_FALSE(SystemSound().PlayWaveAsync(std::string(folder) + "/missing.wav"));
  EXPECT_FALSE(SystemSound().PlayWaveAsync(""));
  unlink(wave.c_str());
  unlink(other.c_str());
  rmdir(folder);
}

} // namespace
} // namespace halvex
