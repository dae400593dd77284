// The old film clip read through the media probe's frame grabber.
#include "effects/OldFilm.h"

#include "engine/FFLoad.h"
#include "media/FFDecode.h"

#include <exception>

namespace halvex {

namespace {

// Adapts TFFDecoder to the clip interface that TOldFilm reads from. Open must succeed before the
// other methods are of use, which is why OpenOldFilmClip hands out a clip only after that.
class TOldFilmDecoderClip : public TOldFilmClip {
public:
  bool Open(const std::string &FileName, std::string &Error) {
    const std::string quoted = "\"" + FileName + "\"";
    // OpenMedia can fail by returning false or by throwing; both end as false with Error set, so
    // the caller has one failure path.
    try {
      if (!FDecoder.OpenMedia(FileName)) {
        Error = "Cannot open the old film clip " + quoted + ": " + FDecoder.LastErrorMessage();
        return false;
      }
    } catch (const std::exception &e) {
      Error = "Cannot open the old film clip " + quoted + ": " + e.what();
      return false;
    }
    if (FDecoder.VideoStreamCount() <= 0) {
      Error = "The old film clip " + quoted + " has no video stream";
      return false;
    }
    // Asks for 24 bits per pixel, the three bytes per pixel that the overlay's rasters also use.
    FDecoder.SetBitsPixel(24);
    return true;
  }
  bool DecodeFrame() override { return FDecoder.DecodeVideoFrame(); }
  bool Rewind() override { return FDecoder.SeekMedia(0); }
  bool FrameToBitmap(TBitmap &Bitmap) override { return FDecoder.FrameToBitmap(Bitmap); }
  std::string LastErrorMessage() const override { return FDecoder.LastErrorMessage(); }

private:
  TFFDecoder FDecoder;
};

} // namespace

std::unique_ptr<TOldFilmClip> OpenOldFilmClip(const std::string &FileName, std::string &Error) {
  // Libraries already loaded are not loaded again.
  if (!FFLoader().LibrariesLoaded(ProbeLibrarySet) && !FFLoader().LoadLibraries(ProbeLibrarySet)) {
    Error = "Cannot load the codec libraries for the old film clip: " + FFLoader().LastLoadError();
    return nullptr;
  }
  auto clip = std::make_unique<TOldFilmDecoderClip>();
  // On failure the unique_ptr destroys the decoder, and Error already holds the reason from Open.
  if (!clip->Open(FileName, Error))
    return nullptr;
  return clip;
}

} // namespace halvex
