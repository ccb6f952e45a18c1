// The previews' thumbnail decoders on one file's bytes, as a private copy of a found file hands them
// over: a movie's poster frame (FFmpeg), a camera raw's preview (LibRaw) or a Photoshop file's
// composite (ImageMagick), chosen by the first bytes as the windows' decoder chooses. Whatever they
// answer is a picture whose pixels fill its size, within the asked square where they fit it.
#include "fuzz/support/FuzzTarget.h"
#include "platform/thumbnails/Thumbnails.h"

namespace {

constexpr int kSide = 192;

void CheckPicture(const thumbnails::Picture& picture, bool fitted) {
    FUZZ_CHECK(picture.width >= 1 && picture.height >= 1);
    FUZZ_CHECK(!fitted || (picture.width <= kSide && picture.height <= kSide));
    FUZZ_CHECK(picture.rgba.size() == size_t(picture.width) * size_t(picture.height) * 4);
    FUZZ_CHECK(picture.quarterTurns >= 0 && picture.quarterTurns <= 3);
}

}  // namespace

BRELVOX_FUZZ_TARGET(256 * 1024) {
    switch (thumbnails::KindOf(data, size)) {
        case thumbnails::Kind::Movie:
            if (const auto poster = thumbnails::MoviePoster(data, size, kSide)) CheckPicture(*poster, true);
            break;
        case thumbnails::Kind::CameraRaw:
            if (const auto preview = thumbnails::CameraRawPreview(data, size)) {
                FUZZ_CHECK(preview->quarterTurns >= 0 && preview->quarterTurns <= 3);
                if (preview->encoded.empty()) CheckPicture(preview->pixels, false);
            }
            break;
        case thumbnails::Kind::Photoshop:
            if (const auto composite = thumbnails::PhotoshopComposite(data, size, kSide)) CheckPicture(*composite, true);
            break;
        case thumbnails::Kind::Other: break;
    }
}
