// Pictures for previews and thumbnails, made by the windows' toolkit: the operations layer hands it
// the bytes of a found file, or a private copy of the file, and gets an image back. The windows
// implement the decoder (platform/foundation/PictureSeams.h) with their toolkit, tests with a fake. No
// toolkit type crosses.
#pragma once

#include "bridge/ResultTree/IIconProvider.h"

// The decoder of this process; null until the windows set one (previews then show icons).
IImageDecoder* GetImageDecoder();
void SetImageDecoder(IImageDecoder* decoder);

// A non-null image whose width and height are both above 0.
bool IsUsableImage(const IconImage& image);
