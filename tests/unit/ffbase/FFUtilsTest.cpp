/*
 * Checks the helpers between the engine and FFmpeg: error texts, the mapping of file names to
 * addresses, opening input through registered protocols, and converting pictures to bitmaps and
 * back. A name FFmpeg should not open itself gets a prefix, and OpenInputWithProtocols reads it
 * through custom I/O, which CloseInputWithProtocols has to release. The converter is used in a
 * fixed order: PictureToBitmap, changes to the bitmap, BitmapToRGB, then RGBToPicture. Each test
 * has its own folder, and those that need fixture media are skipped without them.
 */
#include "engine/FFUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/AVCodecStubs.h"
#include "engine/AVFormatStubs.h"
#include "engine/AVUtilStubs.h"
#include "engine/FFErrors.h"
#include "engine/FFLoad.h"
#include "engine/FFProtocol.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;

class FFUtils : public ::testing::Test {
protected:
  void SetUp() override {
    // The libraries stay bound after the test, as TearDown removes only the folder.
    ASSERT_TRUE(FFLoader().LoadLibraries(ProbeLibrarySet)) << FFLoader().LastLoadError();
    Folder = fs::temp_directory_path() / ("hx_ffutils_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Folder);
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }

  // Gives an empty path when the environment variable is not set; callers test for that and skip.
  static fs::path Fixture(const char *Name) {
    const char *folder = std::getenv("HALVEX_FIXTURES");
    return folder ? fs::path(folder) / Name : fs::path();
  }

  fs::path Folder;
};

// ---- error texts

TEST_F(FFUtils, ErrorTexts) {
  EXPECT_EQ(FFErrorText(AVERROR(ENOENT)), "No such file or directory");
  EXPECT_EQ(FFErrorText(AVERROR_EOF), "End of file");
  EXPECT_EQ(FFErrorText(AVERROR_INVALIDDATA), "Invalid data found when processing input");
  // Codes without a known text get their number. So does a positive 5, because error codes are
  // negative: AVERROR(EIO) would be -5.
  EXPECT_EQ(FFErrorText(-123456789), "Error number -123456789 occurred");
  EXPECT_EQ(FFErrorText(5), "Error number 5 occurred");
}

// ---- file names

TEST_F(FFUtils, FileNameToURLAndBack) {
  // "\xc3\xa4" is a UTF-8 umlaut, a lone "\xe4" the Latin-1 one (not valid UTF-8).
  const struct {
    const char *Name;
    const char *URL;
  } table[] = {
      {"/tmp/picture.jpg", "/tmp/picture.jpg"},
      {"/tmp/bild_\xc3\xa4.jpg", "/tmp/bild_\xc3\xa4.jpg"},
      {"/tmp/bild_\xe4.jpg", "unicode:utf8:/tmp/bild_\xe4.jpg"},
      {"/tmp/seq_\xe4_%03d.PNG", "unicode:utf8:/tmp/seq_\xe4_%03d.PNG"},
      {"/tmp/film_\xe4.avi", "/tmp/film_\xe4.avi"},
      {"http://host/bild_\xe4.jpg", "http://host/bild_\xe4.jpg"},
      {"/tmp/no_extension_\xe4", "/tmp/no_extension_\xe4"},
      {"/tmp/dir.jpg/file_\xe4", "/tmp/dir.jpg/file_\xe4"},
  };
  // The prefix is added only if three things hold: the name is not valid UTF-8, it ends in a
  // picture extension in either case, and it is no network address. The .avi and the http rows
  // each break one of them. In /tmp/dir.jpg/file_ the dot belongs to the folder, so there is no
  // extension. Going back must restore each name exactly, with or without a prefix.
  for (const auto &row : table) {
    EXPECT_EQ(FileNameToURL(row.Name), row.URL) << row.Name;
    EXPECT_EQ(URLToFileName(row.URL), row.Name) << row.URL;
  }
}

// ---- input protocols

TEST_F(FFUtils, UnicodeAddressOpensThroughCustomIO) {
  const fs::path still = Fixture("still.jpg");
  if (still.empty() || !fs::exists(still))
    GTEST_SKIP() << "fixtures not made";
  // The lone byte makes the name invalid as UTF-8, which is what calls for the prefix.
  const fs::path copy = Folder / "bild_\xe4.jpg";
  fs::copy_file(still, copy);
  const auto size = fs::file_size(copy);
  const std::string url = FileNameToURL(copy.string());
  // Without the prefix the file would be opened by the plain route and the custom I/O below would
  // go untested.
  ASSERT_EQ(url.rfind("unicode:utf8:", 0), 0u);

  AVFormatContext *context = nullptr;
  ASSERT_EQ(OpenInputWithProtocols(&context, url, nullptr, nullptr), 0);
  // The flag tells FFmpeg that the I/O context is not its own, so closing the input does not free
  // it. That is why inputs opened this way need CloseInputWithProtocols.
  EXPECT_TRUE(context->flags & AVFMT_FLAG_CUSTOM_IO);
  ASSERT_GE(ff::avformat_find_stream_info(context, nullptr), 0);
  ASSERT_EQ(context->nb_streams, 1u);
  EXPECT_EQ(context->streams[0]->codecpar->width, 640);
  EXPECT_EQ(context->streams[0]->codecpar->height, 480);
  CloseInputWithProtocols(&context);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(fs::file_size(copy), size); // reading never truncates

  // An image sequence goes to FFmpeg by its plain name: the demuxer opens picture after picture.
  fs::copy_file(still, Folder / "seq_\xe4_001.jpg");
  fs::copy_file(still, Folder / "seq_\xe4_002.jpg");
  ASSERT_EQ(OpenInputWithProtocols(&context, FileNameToURL((Folder / "seq_\xe4_%03d.jpg").string()), nullptr, nullptr),
            0);
  // The demuxer opens the numbered files itself, so no single stream can stand in for them.
  EXPECT_FALSE(context->flags & AVFMT_FLAG_CUSTOM_IO);
  EXPECT_STREQ(context->iformat->name, "image2");
  CloseInputWithProtocols(&context);

  // A missing file fails with FFmpeg's code and leaves no context.
  EXPECT_EQ(OpenInputWithProtocols(&context, FileNameToURL((Folder / "fehlt_\xe4.jpg").string()), nullptr, nullptr),
            AVERROR(ENOENT));
  EXPECT_EQ(context, nullptr);
}

// Serves a file from memory, like a plug-in's reader would.
class TMemoryStream : public TInputStream {
public:
  explicit TMemoryStream(std::vector<uint8_t> Bytes) : FBytes(std::move(Bytes)) {}
  int Read(uint8_t *Buffer, int Size) override {
    // The end is reported as AVERROR_EOF, since FFmpeg does not take a read of 0 bytes as the end
    // of a file.
    if (FPosition >= FBytes.size())
      return AVERROR_EOF;
    // A short read is allowed: with 100 bytes left and Size 4096 it returns 100, and the next call
    // reports the end.
    const size_t n = std::min(static_cast<size_t>(Size), FBytes.size() - FPosition);
    std::memcpy(Buffer, FBytes.data() + FPosition, n);
    FPosition += n;
    return static_cast<int>(n);
  }
  int64_t Seek(int64_t Offset, int Whence) override {
    // Offsets count from the start, the current position or the end; in a stream of 1000 bytes,
    // -10 from the end gives 990.
    const int64_t base = Whence == SEEK_SET ? 0 : Whence == SEEK_CUR ? static_cast<int64_t>(FPosition)
                                                                      : static_cast<int64_t>(FBytes.size());
    // AVSEEK_SIZE asks for the length only and must leave the position where it is.
    if (Whence == AVSEEK_SIZE)
      return static_cast<int64_t>(FBytes.size());
    // A position before the start is refused and the old one kept. One past the end is accepted,
    // and Read then reports the end.
    if (base + Offset < 0)
      return AVERROR(EINVAL);
    FPosition = static_cast<size_t>(base + Offset);
    return static_cast<int64_t>(FPosition);
  }

private:
  std::vector<uint8_t> FBytes;
  // The next byte to read; it may lie beyond the end after a seek.
  size_t FPosition = 0;
};

TEST_F(FFUtils, RegisteredPrefixOpensThroughItsOpener) {
  const fs::path clip = Fixture("avi_mpeg4_mp3.avi");
  if (clip.empty() || !fs::exists(clip))
    GTEST_SKIP() << "fixtures not made";
  std::ifstream in(clip, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string asked;
  // The opener holds bytes and asked by reference, so later changes to bytes show in the next
  // open.
  RegisterInputProtocol("memtest:", [&](const std::string &Address) {
    asked = Address;
    TInputOpenResult result;
    // A failing opener sets Error and leaves Stream empty.
    if (Address.find("fail") != std::string::npos) {
      result.Error = AVERROR(EIO);
      return result;
    }
    // Each open gets a stream with its own copy of the bytes and its own position.
    result.Stream = std::make_unique<TMemoryStream>(bytes);
    result.Url = Address;
    return result;
  });
  // The prefix is compared without regard to case, and what follows it plays no part.
  EXPECT_TRUE(HasInputProtocol("MEMTEST:clip|Title=1"));

  // A caller's own context (interrupt callback, flags) is kept.
  AVFormatContext *context = ff::avformat_alloc_context();
  context->flags |= AVFMT_FLAG_GENPTS;
  ASSERT_EQ(OpenInputWithProtocols(&context, "memtest:clip|Title=1", nullptr, nullptr), 0);
  // The opener receives the whole address, prefix and options included.
  EXPECT_EQ(asked, "memtest:clip|Title=1");
  EXPECT_TRUE(context->flags & AVFMT_FLAG_GENPTS);
  // The address has no extension, so the format was recognised from the bytes served.
  EXPECT_STREQ(context->iformat->name, "avi");
  ASSERT_GE(ff::avformat_find_stream_info(context, nullptr), 0);
  EXPECT_EQ(context->nb_streams, 2u);
  AVPacket *packet = ff::av_packet_alloc();
  int packets = 0;
  while (ff::av_read_frame(context, packet) >= 0) {
    ++packets;
    // av_read_frame hands over a new reference with each packet; without this the data would leak.
    ff::av_packet_unref(packet);
  }
  ff::av_packet_free(&packet);
  EXPECT_GT(packets, 50);
  CloseInputWithProtocols(&context);

  context = ff::avformat_alloc_context();
  // The caller's context is given up to the call, as with avformat_open_input. After a failure the
  // pointer is null and the test has nothing to free.
  EXPECT_EQ(OpenInputWithProtocols(&context, "memtest:fail", nullptr, nullptr), AVERROR(EIO));
  EXPECT_EQ(context, nullptr);

  // Garbage through the opener: FFmpeg's failure, the custom I/O is freed (the sanitizer build checks).
  bytes.assign(4096, 0x5a);
  EXPECT_LT(OpenInputWithProtocols(&context, "memtest:garbage", nullptr, nullptr), 0);
  EXPECT_EQ(context, nullptr);

  // The registration outlasts the test while the opener refers to its local variables, so it has
  // to go before they do.
  UnregisterInputProtocol("memtest:");
  EXPECT_FALSE(HasInputProtocol("memtest:clip"));
  EXPECT_LT(OpenInputWithProtocols(&context, "memtest:clip", nullptr, nullptr), 0);
}

// ---- format converter

// A picture in FFmpeg's own buffer, filled with a smooth pattern.
struct TTestPicture {
  // Up to four planes with their row lengths in bytes; planes the format lacks stay null.
  uint8_t *Data[4] = {};
  int LineSize[4] = {};
  TTestPicture(int Width, int Height, AVPixelFormat Format, int Align) {
    // A constructor cannot use the fatal ASSERT macros, which return from the function.
    EXPECT_GE(ff::av_image_alloc(Data, LineSize, Width, Height, Format, Align), 0);
  }
  // The planes lie in one block that starts at Data[0], so this frees them all.
  ~TTestPicture() { ff::av_freep(&Data[0]); }
};

TEST_F(FFUtils, EvenBGR24PicturePassesUntouched) {
  constexpr int width = 64, height = 48;
  TTestPicture picture(width, height, AV_PIX_FMT_BGR24, 4); // 4-byte rows, as the bitmap's
  // Neighbouring rows differ by 7, so swapped or shifted rows would show.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x)
      picture.Data[0][y * picture.LineSize[0] + x] = static_cast<uint8_t>(x + 7 * y);
  TFormatConverter converter;
  ASSERT_TRUE(converter.PictureToBitmap(picture.Data, picture.LineSize, AV_PIX_FMT_BGR24, true, height, width))
      << converter.ErrorText();
  // Format and row length already suit the bitmap: 64 * 3 is 192, a multiple of 4. So no
  // conversion runs and no buffer is needed.
  EXPECT_FALSE(converter.Converted());
  EXPECT_EQ(converter.BufferSize(), 0u);
  const TBitmap &bitmap = converter.Bitmap();
  ASSERT_EQ(bitmap.Width(), width);
  ASSERT_EQ(bitmap.Height(), height);
  for (int y = 0; y < height; ++y)
    ASSERT_EQ(std::memcmp(bitmap.ScanLine(y), picture.Data[0] + y * picture.LineSize[0], width * 3), 0) << y;

  // Writing the bitmap back lands straight in the picture's memory.
  converter.Bitmap().ScanLine(5)[9] = 0xEE;
  ASSERT_TRUE(converter.BitmapToRGB());
  ASSERT_TRUE(converter.RGBToPicture(picture.Data, picture.LineSize, AV_PIX_FMT_BGR24, height, width));
  EXPECT_EQ(picture.Data[0][5 * picture.LineSize[0] + 9], 0xEE);
}

TEST_F(FFUtils, OddWidthYUV420PConvertsThereAndBack) {
  constexpr int width = 63, height = 47;
  TTestPicture source(width, height, AV_PIX_FMT_YUV420P, 32);
  TTestPicture target(width, height, AV_PIX_FMT_YUV420P, 32);
  // Luma runs from 40 to 40 + 2 * 62 + 46 = 210, inside the video range of 16 to 235, so clipping
  // does not spoil the way back.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      source.Data[0][y * source.LineSize[0] + x] = static_cast<uint8_t>(40 + 2 * x + y);
  // Odd sizes round up for chroma: 63 x 47 pixels have chroma planes of 32 x 24. The values stay
  // near the neutral 128.
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < (height + 1) / 2; ++y)
      for (int x = 0; x < (width + 1) / 2; ++x)
        source.Data[p][y * source.LineSize[p] + x] = static_cast<uint8_t>(p == 1 ? 110 + x : 150 - y);

  TFormatConverter converter;
  ASSERT_TRUE(converter.PictureToBitmap(source.Data, source.LineSize, AV_PIX_FMT_YUV420P, true, height, width))
      << converter.ErrorText();
  EXPECT_TRUE(converter.Converted());
  EXPECT_EQ(converter.Bitmap().Width(), width);
  // 63 pixels take 189 bytes, which 4-byte rows pad to 192.
  EXPECT_EQ(converter.Bitmap().Stride(), TBitmap::StrideFor(width, 24));
  // Luma rises to the right: so do the bitmap's blue, green and red.
  const uint8_t *row = converter.Bitmap().ScanLine(20);
  // Compares green in columns 60 and 2 of row 20, where luma is 180 and 64.
  EXPECT_GT(row[3 * 60 + 1], row[3 * 2 + 1]);

  ASSERT_TRUE(converter.BitmapToRGB());
  ASSERT_TRUE(converter.RGBToPicture(target.Data, target.LineSize, AV_PIX_FMT_YUV420P, height, width))
      << converter.ErrorText();
  int worst = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      worst = std::max(worst, std::abs(source.Data[0][y * source.LineSize[0] + x] -
                                       target.Data[0][y * target.LineSize[0] + x]));
  // Going to RGB and back rounds twice, so luma may differ a little but not drift.
  EXPECT_LE(worst, 6);

  // Same size again: the buffer and the cached contexts are reused, a smaller one does not shrink it.
  const size_t grown = converter.BufferSize();
  ASSERT_TRUE(converter.PictureToBitmap(source.Data, source.LineSize, AV_PIX_FMT_YUV420P, true, height, width));
  // Height comes before width in these calls, so this picture is 31 wide and 21 high.
  ASSERT_TRUE(converter.PictureToBitmap(source.Data, source.LineSize, AV_PIX_FMT_YUV420P, true, 21, 31));
  EXPECT_EQ(converter.BufferSize(), grown);
}

// A white bitmap written back into an odd-width picture is white up to its last column: the
// chroma of the last column must not pick up row padding or the next row's first pixel.
TEST_F(FFUtils, OddWidthWhiteBitmapKeepsNeutralChromaInTheLastColumn) {
  // Each odd width needs row padding: 963 bytes take 1, 189 take 3 and 15 take 1.
  for (int width : {321, 63, 5}) {
    SCOPED_TRACE(width);
    constexpr int height = 9;
    TTestPicture picture(width, height, AV_PIX_FMT_YUV420P, 32);
    // The picture starts black, so the white checked below must have come from the bitmap.
    std::memset(picture.Data[0], 16, static_cast<size_t>(picture.LineSize[0]) * height);
    for (int p = 1; p < 3; ++p)
      std::memset(picture.Data[p], 128, static_cast<size_t>(picture.LineSize[p]) * ((height + 1) / 2));
    TFormatConverter converter;
    ASSERT_TRUE(converter.PictureToBitmap(picture.Data, picture.LineSize, AV_PIX_FMT_YUV420P, true, height, width));
    TBitmap &bitmap = converter.Bitmap();
    for (int y = 0; y < height; ++y) {
      std::memset(bitmap.ScanLine(y), 255, static_cast<size_t>(width) * 3);
      // Row padding holds something else on purpose.
      std::memset(bitmap.ScanLine(y) + width * 3, 0, static_cast<size_t>(bitmap.Stride() - width * 3));
    }
    ASSERT_TRUE(converter.BitmapToRGB());
    ASSERT_TRUE(converter.RGBToPicture(picture.Data, picture.LineSize, AV_PIX_FMT_YUV420P, height, width));
    // For width 321 this is column 160, which covers pixel 320 and a pixel 321 that does not
    // exist. Whatever the scaler reads in its place must not tint the column.
    const int lastChroma = (width + 1) / 2 - 1;
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < (height + 1) / 2; ++y)
        EXPECT_NEAR(picture.Data[p][y * picture.LineSize[p] + lastChroma], 128, 2) << "plane " << p << " row " << y;
    // White has a luma of 235 in video range; the limit leaves room for rounding.
    EXPECT_GE(picture.Data[0][width - 1], 230);
  }
}

TEST_F(FFUtils, BitsPixelDepths) {
  const struct {
    int Bits;
    AVPixelFormat Format;
  } table[] = {{8, AV_PIX_FMT_BGR8},
               {15, AV_PIX_FMT_BGR555LE},
               {16, AV_PIX_FMT_BGR565LE},
               {24, AV_PIX_FMT_BGR24},
               {32, AV_PIX_FMT_BGRA}};
  TTestPicture source(30, 20, AV_PIX_FMT_YUV420P, 32);
  std::memset(source.Data[0], 200, static_cast<size_t>(source.LineSize[0]) * 20);
  std::memset(source.Data[1], 128, static_cast<size_t>(source.LineSize[1]) * 10);
  std::memset(source.Data[2], 128, static_cast<size_t>(source.LineSize[2]) * 10);
  TFormatConverter converter;
  // One converter goes through all depths, so a change of depth must take effect after pictures
  // have been converted at another.
  for (const auto &row : table) {
    converter.SetBitsPixel(row.Bits);
    EXPECT_EQ(converter.BitmapPixFmt(), row.Format);
    ASSERT_TRUE(converter.PictureToBitmap(source.Data, source.LineSize, AV_PIX_FMT_YUV420P, true, 20, 30))
        << row.Bits << ": " << converter.ErrorText();
    EXPECT_EQ(converter.Bitmap().BitsPixel(), row.Bits);
    EXPECT_NE(converter.Bitmap().ScanLine(10)[0], 0) << row.Bits; // light grey, not black
  }
  for (int bad : {0, 12, 48}) {
    try {
      converter.SetBitsPixel(bad);
      FAIL() << bad;
    } catch (const std::invalid_argument &e) {
      EXPECT_EQ(std::string(e.what()), "Invalid BitsPixel " + std::to_string(bad));
    }
  }
  // The refused values left the last good depth of the table in place.
  EXPECT_EQ(converter.BitsPixel(), 32);
}

TEST_F(FFUtils, ConverterErrors) {
  TFormatConverter converter;
  TTestPicture source(16, 16, AV_PIX_FMT_YUV420P, 32);
  // There is no bitmap to take back before the first PictureToBitmap, so this reports failure.
  EXPECT_FALSE(converter.BitmapToRGB()); // nothing converted yet
  // Height 0 is refused with a text of its own; the test only asks that there is one.
  EXPECT_FALSE(converter.PictureToBitmap(source.Data, source.LineSize, AV_PIX_FMT_YUV420P, true, 0, 16));
  EXPECT_FALSE(converter.ErrorText().empty());
  EXPECT_FALSE(converter.PictureToBitmap(source.Data, source.LineSize, AV_PIX_FMT_NONE, true, 16, 16));
  EXPECT_EQ(converter.ErrorText(), "Cannot initialize the toRGB conversion context");
  // A good picture still converts after the failures above, and RGBToPicture needs one first.
  ASSERT_TRUE(converter.PictureToBitmap(source.Data, source.LineSize, AV_PIX_FMT_YUV420P, true, 16, 16));
  EXPECT_FALSE(converter.RGBToPicture(source.Data, source.LineSize, AV_PIX_FMT_NONE, 16, 16));
  // The text names the direction that failed, here the way back to the picture.
  EXPECT_EQ(converter.ErrorText(), "Cannot initialize the fromRGB conversion context");
}

} // namespace
} // namespace halvex
