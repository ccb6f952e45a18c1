// The decoding of found files' pictures as the decoding worker does it (in its own process:
// ImageDecoder hands the bytes over to it), and the worker's loop.
#pragma once

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kit {

// The name of the worker's program, installed beside the program.
inline constexpr const char* kPictureDecoderName = "brelvox-picture-decoder";

// The picture held by size bytes scaled down to fit side x side; null when it is none. In this process:
// only the worker (and the fuzz harness, which reaches the decoders themselves) calls it.
QImage DecodeBytesHere(const uint8_t* data, size_t size, int side);
// The same for the regular file open at fd; name (its file name) gives the extension the reader also
// goes by.
QImage DecodeFileHere(int fd, const std::string& name, int side);

// The worker's loop (thumbnails::ServeRequests with the decoding above); its exit status.
int ServePictureRequests(int argc, char** argv);

// The worker's program: beside the running program, else the build's own; empty when there is none.
std::string PictureDecoderProgram();

}  // namespace kit
