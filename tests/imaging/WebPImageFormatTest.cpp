/*
 * Tests gin::WEBPImageFormat and gin::ImageFormats. Files come straight from libwebp, so decoding
 * is checked against known input. Lossless files come back exact, colours with alpha come back
 * premultiplied, and damaged or oversize files give invalid images. The writer round-trips
 * lossless images and refuses what it cannot store. The second part adds formats once per process
 * to the process-wide ImageFormats list and checks three things: lookup leaves the stream in
 * place, the framework's formats are tried first, and added ones are tried in order.
 */
#include "ImagingTestUtils.h"

#include <modules/imaging/ImageFormats.h>
#include <modules/imaging/WebPImageFormat.h>
#include <TestSupport.h>

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

using namespace imagingtest;

namespace
{
    juce::MemoryBlock block (const void* data, size_t size) { return juce::MemoryBlock (data, size); }

    /** Straight (not premultiplied) BGRA pixels with every alpha class present. */
    std::vector<std::uint8_t> straightPixels (int w, int h, bool withAlpha, int channels, std::mt19937& rng)
    {
        // Pixels are in B, G, R(, A) order, as libwebp's BGR(A) encoders take them. With alpha,
        // the first six pixels get alphas 0, 1, 127, 128, 254 and 255, so an image needs at least
        // six pixels to hold them all. With four channels and no alpha, every alpha is 255.
        std::uniform_int_distribution<int> byte (0, 255);
        std::vector<std::uint8_t> px ((size_t) (w * h * channels));
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = (std::uint8_t) byte (rng);

        if (channels == 4)
        {
            const std::uint8_t alphas[] = { 0, 1, 127, 128, 254, 255 };
            for (int i = 0; i < w * h; ++i)
                px[(size_t) i * 4 + 3] = withAlpha ? (i < 6 ? alphas[i] : px[(size_t) i * 4 + 3]) : 255;
        }
        return px;
    }

    /** A lossless WebP file of those pixels, encoded by libwebp itself. */
    juce::MemoryBlock encodeLossless (const std::vector<std::uint8_t>& px, int w, int h, int channels)
    {
        std::uint8_t* out = nullptr;
        // libwebp returns the encoded size and a buffer it allocated; a size of 0 means failure
        // and gives an empty block.
        const size_t size = channels == 4 ? WebPEncodeLosslessBGRA (px.data(), w, h, w * 4, &out)
                                          : WebPEncodeLosslessBGR (px.data(), w, h, w * 3, &out);
        // The block copies the bytes, so the libwebp buffer can be freed straight after.
        juce::MemoryBlock result (out, size);
        WebPFree (out);
        return result;
    }

    juce::Image decode (const juce::MemoryBlock& data)
    {
        gin::WEBPImageFormat format;
        // false makes the stream read the block in place instead of keeping its own copy.
        juce::MemoryInputStream in (data, false);
        return format.decodeImage (in);
    }

    bool understands (const juce::MemoryBlock& data)
    {
        gin::WEBPImageFormat format;
        juce::MemoryInputStream in (data, false);
        return format.canUnderstand (in);
    }

    // Rounds to the nearest value: c = 200, a = 128 gives (25600 + 127) / 255 = 100.
    std::uint8_t premultiplied (int c, int a) { return (std::uint8_t) ((c * a + 127) / 255); }

    /** The WebP format in the program's list, added once per process. */
    gin::WEBPImageFormat* registeredWebP()
    {
        // The function-local static runs the lambda once, so every caller shares one added WebP
        // format. The raw pointer is kept for identity checks after ownership moves into the list.
        static gin::WEBPImageFormat* format = []
        {
            auto f = std::make_unique<gin::WEBPImageFormat>();
            auto* raw = f.get();
            gin::ImageFormats::add (std::move (f));
            return raw;
        }();
        return format;
    }

    juce::MemoryBlock pngOf (const juce::Image& img)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (img, out);
        return out.getMemoryBlock();
    }
}

TEST (WebPImageFormat, NameExtensionAndSignature)
{
    gin::WEBPImageFormat format;
    EXPECT_EQ (juce::String ("WebP"), format.getFormatName());
    EXPECT_EQ (80.0f, format.quality);
    EXPECT_FALSE (format.lossless);

    EXPECT_TRUE (format.usesFileExtension (juce::File ("/tmp/icon.webp")));
    EXPECT_TRUE (format.usesFileExtension (juce::File ("/tmp/ICON.WEBP")));
    EXPECT_FALSE (format.usesFileExtension (juce::File ("/tmp/icon.png")));
    EXPECT_FALSE (format.usesFileExtension (juce::File ("/tmp/webp")));

    // Only the first twelve bytes matter: RIFF, four size bytes of any value, then WEBP. Eleven
    // bytes are too few.
    EXPECT_TRUE (understands (block ("RIFF\x01\x02\x03\x04WEBP", 12)));
    EXPECT_TRUE (understands (block ("RIFF\0\0\0\0WEBPVP8L", 16)));
    EXPECT_FALSE (understands (block ("RIFF\x01\x02\x03\x04WEB", 11)));
    EXPECT_FALSE (understands (block ("RIFX\x01\x02\x03\x04WEBP", 12)));
    EXPECT_FALSE (understands (block ("RIFF\x01\x02\x03\x04WAVE", 12)));
    EXPECT_FALSE (understands (block ("", 0)));
}

TEST (WebPImageFormat, DecodesLosslessFilesExactly)
{
    std::mt19937 rng (42);
    const int w = 19, h = 7;

    // Without alpha: an RGB image with the very same bytes.
    {
        const auto px = straightPixels (w, h, false, 3, rng);
        const auto img = decode (encodeLossless (px, w, h, 3));
        ASSERT_TRUE (img.isValid());
        EXPECT_EQ (juce::Image::RGB, img.getFormat());
        EXPECT_EQ (w, img.getWidth());
        EXPECT_EQ (h, img.getHeight());
        // The RGB image's bytes equal the BGR bytes given to the encoder, with nothing reordered
        // or changed.
        EXPECT_EQ (Bytes (px.begin(), px.end()), allPixelBytes (img));
    }

    // With alpha: an ARGB image holding the colours premultiplied, as the framework expects.
    {
        const auto px = straightPixels (w, h, true, 4, rng);
        const auto img = decode (encodeLossless (px, w, h, 4));
        ASSERT_TRUE (img.isValid());
        EXPECT_EQ (juce::Image::ARGB, img.getFormat());

        const auto got = allPixelBytes (img);
        ASSERT_EQ (px.size(), got.size());
        // Every pixel's colours must be premultiplied with the same rounding as premultiplied().
        // Pixels 0 to 5 run from alpha 0, where every colour becomes 0, to 255, where colours are
        // kept.
        for (size_t i = 0; i < px.size(); i += 4)
        {
            const int a = px[i + 3];
            const Bytes expected { premultiplied (px[i], a), premultiplied (px[i + 1], a), premultiplied (px[i + 2], a), (std::uint8_t) a };
            ASSERT_EQ (expected, Bytes (got.begin() + (long) i, got.begin() + (long) i + 4)) << "pixel " << i / 4;
        }
    }

    // A half-transparent colour reads back as the colour that was stored.
    {
        // Blue 50, green 100, red 200, alpha 128. Red is held premultiplied as about 100 and reads
        // back as about 100 * 255 / 128 = 199.2, hence the tolerance of 1.
        const std::vector<std::uint8_t> px { 50, 100, 200, 128 };
        const auto img = decode (encodeLossless (px, 1, 1, 4));
        const auto colour = img.getPixelAt (0, 0);
        EXPECT_EQ (128, colour.getAlpha());
        EXPECT_NEAR (200, colour.getRed(), 1);
        EXPECT_NEAR (100, colour.getGreen(), 1);
        EXPECT_NEAR (50, colour.getBlue(), 1);
    }
}

TEST (WebPImageFormat, LosslessWriteAndReadIsExact)
{
    gin::WEBPImageFormat format;
    format.lossless = true;

    // Premultiplied pixels for every alpha and a spread of colours not above it.
    auto argb = softwareImage (juce::Image::ARGB, 256, 16);
    for (int y = 0; y < 16; ++y)
        for (int a = 0; a < 256; ++a)
        {
            // Each colour is a * n / 15 with n from 0 to 15, so it never exceeds alpha; for
            // example, a = 255, y = 0, k = 1 gives 255 * 3 / 15 = 51.
            const auto c = [&] (int k) { return (std::uint8_t) (a * ((y * 5 + k * 3) % 16) / 15); };
            setPixelBytes (argb, a, y, { c (0), c (1), c (2), (std::uint8_t) a });
        }

    auto rgb = softwareImage (juce::Image::RGB, 33, 9);
    std::mt19937 rng (8);
    fillRandom (rgb, rng);

    for (auto* img : { &argb, &rgb })
    {
        juce::MemoryOutputStream out;
        ASSERT_TRUE (format.writeImageToStream (*img, out));
        const auto back = decode (out.getMemoryBlock());
        ASSERT_TRUE (back.isValid());
        EXPECT_EQ (img->getFormat(), back.getFormat());
        // Exact equality at every alpha means that whatever the writer does to premultiplied
        // colours, the reader undoes it exactly for all these values.
        EXPECT_EQ (allPixelBytes (*img), allPixelBytes (back));
    }

    // An ARGB image that is opaque everywhere comes back without alpha.
    auto opaque = softwareImage (juce::Image::ARGB, 8, 8);
    opaque.clear (opaque.getBounds(), juce::Colour (0xff204080));
    juce::MemoryOutputStream out;
    ASSERT_TRUE (format.writeImageToStream (opaque, out));
    const auto back = decode (out.getMemoryBlock());
    // 0xff204080 comes back blue first, as 0x80, 0x40, 0x20.
    EXPECT_EQ (juce::Image::RGB, back.getFormat());
    EXPECT_EQ ((Bytes { 0x80, 0x40, 0x20 }), pixelBytes (back, 3, 3));
}

TEST (WebPImageFormat, LossyWritesAndWhatIsRefused)
{
    gin::WEBPImageFormat format;

    auto rgb = softwareImage (juce::Image::RGB, 64, 32);
    rgb.clear (rgb.getBounds(), juce::Colour (0xff3070b0));
    juce::MemoryOutputStream lossy;
    // With lossless left false the writer makes a lossy file, whose chunk tag at byte 12 is "VP8 "
    // rather than "VP8L".
    ASSERT_TRUE (format.writeImageToStream (rgb, lossy));
    const auto data = lossy.getMemoryBlock();
    ASSERT_GT (data.getSize(), 16u);
    EXPECT_EQ (juce::String ("VP8 "), juce::String::fromUTF8 (static_cast<const char*> (data.getData()) + 12, 4));

    const auto back = decode (data);
    ASSERT_TRUE (back.isValid());
    EXPECT_EQ (juce::Image::RGB, back.getFormat());
    const auto colour = back.getPixelAt (10, 10);
    // Lossy coding may move a flat colour slightly, so 6 levels per channel are allowed.
    EXPECT_NEAR (0x30, colour.getRed(), 6);
    EXPECT_NEAR (0x70, colour.getGreen(), 6);
    EXPECT_NEAR (0xb0, colour.getBlue(), 6);

    juce::MemoryOutputStream untouched;
    EXPECT_FALSE (format.writeImageToStream (softwareImage (juce::Image::SingleChannel, 4, 4), untouched));
    EXPECT_FALSE (format.writeImageToStream (juce::Image(), untouched));
    // Both refused writes must leave the stream empty, not just return false.
    EXPECT_EQ (0u, untouched.getDataSize());
}

TEST (WebPImageFormat, DamagedFilesGiveInvalidImages)
{
    std::mt19937 rng (3);
    const int w = 40, h = 30;
    const auto px = straightPixels (w, h, true, 4, rng);
    const auto file = encodeLossless (px, w, h, 4);
    const auto* bytes = static_cast<const std::uint8_t*> (file.getData());
    ASSERT_TRUE (decode (file).isValid());

    // Cut inside the header: libwebp rejects it up front.
    EXPECT_FALSE (decode (block (bytes, 20)).isValid());
    EXPECT_FALSE (decode (block ("", 0)).isValid());

    // Header and features intact but the picture data cut short: the decode
    // itself fails, and that must not come back as a half-filled image.
    const auto truncated = block (bytes, file.getSize() / 2);
    int tw = 0, th = 0;
    ASSERT_TRUE (WebPGetInfo (static_cast<const std::uint8_t*> (truncated.getData()), truncated.getSize(), &tw, &th));
    EXPECT_FALSE (decode (truncated).isValid());

    // Random bytes after a valid-looking signature.
    auto noise = block (bytes, 12);
    // After the first 12 bytes of the real file come 600 bytes of a repeating pattern.
    for (int i = 0; i < 200; ++i)
        noise.append ("\x5a\x11\xc3", 3);
    EXPECT_FALSE (decode (noise).isValid());
}

TEST (WebPImageFormat, RefusesPicturesTooLargeToBeIcons)
{
    // A lossless file whose header claims width 10000: patch the 14-bit width
    // field that follows the VP8L signature byte.
    std::mt19937 rng (4);
    const auto px = straightPixels (4, 4, false, 3, rng);
    auto file = encodeLossless (px, 4, 4, 3);
    auto* bytes = static_cast<std::uint8_t*> (file.getData());
    // These asserts pin the layout the patch assumes: the chunk tag at byte 12 and the signature
    // byte at byte 20.
    ASSERT_EQ (0, std::memcmp (bytes + 12, "VP8L", 4));
    ASSERT_EQ (0x2f, bytes[20]);

    const std::uint32_t widthMinusOne = 10000 - 1;
    // Bytes 21 to 24 are read little-endian, and their low 14 bits hold width - 1, so writing 9999
    // there makes the header claim 10000.
    std::uint32_t bits = (std::uint32_t) bytes[21] | ((std::uint32_t) bytes[22] << 8)
                       | ((std::uint32_t) bytes[23] << 16) | ((std::uint32_t) bytes[24] << 24);
    bits = (bits & ~0x3fffu) | widthMinusOne;
    for (int i = 0; i < 4; ++i)
        bytes[21 + i] = (std::uint8_t) (bits >> (8 * i));

    int w = 0, h = 0;
    ASSERT_TRUE (WebPGetInfo (bytes, file.getSize(), &w, &h));
    ASSERT_EQ (10000, w);

    // The claimed 10000 is above the 8192 limit checked below, and the decode fails.
    EXPECT_FALSE (decode (file).isValid());

    // Well-formed pictures: up to 8192 pixels on a side are read, beyond that refused.
    for (int width : { 8192, 8193 })
    {
        const auto row = straightPixels (width, 1, false, 3, rng);
        const auto img = decode (encodeLossless (row, width, 1, 3));
        // Only the width differs between the two rows, so 8192 is the largest side accepted.
        EXPECT_EQ (width <= 8192, img.isValid()) << width;
    }
}

//==============================================================================
TEST (ImageFormats, FindsAndLoadsTheFrameworksFormatsAndAddedOnes)
{
    // Later calls return this same pointer, so the format is added once whichever test runs first.
    auto* webp = registeredWebP();

    auto argb = softwareImage (juce::Image::ARGB, 5, 4);
    // Half-transparent red, so the lossless round trip below also covers premultiplied colours.
    argb.clear (argb.getBounds(), juce::Colour (0x80ff0000));
    const auto png = pngOf (argb);

    gin::WEBPImageFormat lossless;
    lossless.lossless = true;
    juce::MemoryOutputStream webpOut;
    ASSERT_TRUE (lossless.writeImageToStream (argb, webpOut));
    const auto webpData = webpOut.getMemoryBlock();

    // Finding a format leaves the stream where it was.
    {
        juce::MemoryInputStream in (webpData, false);
        // Setting position 0 explicitly gives the check after the lookup a known starting point.
        in.setPosition (0);
        EXPECT_EQ (webp, gin::ImageFormats::findFormatForStream (in));
        EXPECT_EQ (0, in.getPosition());
    }
    {
        juce::MemoryInputStream in (png, false);
        auto* found = gin::ImageFormats::findFormatForStream (in);
        ASSERT_NE (nullptr, found);
        EXPECT_EQ (juce::String ("PNG"), found->getFormatName());
    }
    {
        juce::MemoryInputStream in ("plain text, no image", 20, false);
        EXPECT_EQ (nullptr, gin::ImageFormats::findFormatForStream (in));
    }

    // Loading from memory, a stream and a file.
    const auto fromWebP = gin::ImageFormats::loadFrom (webpData.getData(), webpData.getSize());
    ASSERT_TRUE (fromWebP.isValid());
    EXPECT_EQ (allPixelBytes (argb), allPixelBytes (fromWebP));

    juce::MemoryInputStream pngStream (png, false);
    const auto fromPng = gin::ImageFormats::loadFrom (pngStream);
    ASSERT_TRUE (fromPng.isValid());
    EXPECT_EQ (5, fromPng.getWidth());

    halvane::test::TempDir dir;
    const juce::File file (dir / "icon.webp");
    ASSERT_TRUE (file.replaceWithData (webpData.getData(), webpData.getSize()));
    const auto fromFile = gin::ImageFormats::loadFrom (file);
    ASSERT_TRUE (fromFile.isValid());
    EXPECT_EQ (allPixelBytes (argb), allPixelBytes (fromFile));

    // A missing file, non-image bytes and a null pointer with size 0 each give an invalid image.
    EXPECT_FALSE (gin::ImageFormats::loadFrom (juce::File (dir / "missing.webp")).isValid());
    EXPECT_FALSE (gin::ImageFormats::loadFrom ("not an image at all", 19).isValid());
    EXPECT_FALSE (gin::ImageFormats::loadFrom (nullptr, 0).isValid());

    // The framework's own WebP-free search still knows nothing of it.
    juce::MemoryInputStream plain (webpData, false);
    // The framework's own search does not see formats added to gin::ImageFormats.
    EXPECT_EQ (nullptr, juce::ImageFileFormat::findImageFormatForStream (plain));
}

namespace
{
    /** A format that claims any stream starting with its magic text and
        decodes it to a 1 x 1 image of its own colour. */
    struct ClaimingFormat : juce::ImageFileFormat
    {
        ClaimingFormat (std::string m, juce::Colour c) : magic (std::move (m)), colour (c) {}

        juce::String getFormatName() override { return "Claiming"; }
        bool usesFileExtension (const juce::File&) override { return false; }
        bool writeImageToStream (const juce::Image&, juce::OutputStream&) override { return false; }

        // A stream shorter than the magic fails the count check before memcmp runs.
        bool canUnderstand (juce::InputStream& in) override
        {
            juce::MemoryBlock head;
            return in.readIntoMemoryBlock (head, (ssize_t) magic.size()) == magic.size()
                && std::memcmp (head.getData(), magic.data(), magic.size()) == 0;
        }

        // The stream is ignored: a claimed stream decodes to one pixel of this format's colour,
        // which shows which format won.
        juce::Image decodeImage (juce::InputStream&) override
        {
            juce::Image img (juce::Image::ARGB, 1, 1, true, juce::SoftwareImageType());
            img.setPixelAt (0, 0, colour);
            return img;
        }

        std::string magic;
        juce::Colour colour;
    };
}

TEST (ImageFormats, FrameworkFormatsComeFirstThenAddedOnesInOrder)
{
    registeredWebP();
    // Static, so the three formats are added once per process even if the test runs repeatedly.
    // registeredWebP runs first so the WebP format is added ahead of them.
    static const bool added = []
    {
        // This one claims data starting with the same bytes a PNG file starts with. The two after
        // it share a magic, and green is added first.
        gin::ImageFormats::add (std::make_unique<ClaimingFormat> ("\x89PNG", juce::Colours::red));
        gin::ImageFormats::add (std::make_unique<ClaimingFormat> ("HVTEST", juce::Colours::green));
        gin::ImageFormats::add (std::make_unique<ClaimingFormat> ("HVTEST", juce::Colours::blue));
        return true;
    }();
    ASSERT_TRUE (added);

    // A PNG is still read by the framework, not by a later format claiming it.
    auto img = softwareImage (juce::Image::RGB, 3, 2);
    img.clear (img.getBounds(), juce::Colours::white);
    const auto png = pngOf (img);
    const auto fromPng = gin::ImageFormats::loadFrom (png.getData(), png.getSize());
    ASSERT_TRUE (fromPng.isValid());
    // A width of 3 shows the framework decoded it; the claiming format would have given 1 x 1.
    EXPECT_EQ (3, fromPng.getWidth());

    // Of two added formats claiming the same data, the first added wins.
    const char text[] = "HVTEST data";
    const auto claimed = gin::ImageFormats::loadFrom (text, sizeof (text));
    ASSERT_TRUE (claimed.isValid());
    // Green is the colour of the first HVTEST format added.
    EXPECT_EQ (juce::Colours::green, claimed.getPixelAt (0, 0));
}
