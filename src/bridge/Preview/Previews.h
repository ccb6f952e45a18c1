// Previews and thumbnails of found files. Pictures are read out of the scanned device through a
// data-recovery object made for this one call (never one that a recovery copies with) and decoded
// from memory; raw camera files, Photoshop files and movies are copied, within limits, into private
// temporary files for the decoder. Whatever fails, the icon of the file's extension stands in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/Preview/IImageDecoder.h"
#include "bridge/ResultTree/IIconProvider.h"
#include "engine/Common/Types.h"

class IDataRecovery;
class IFileNode;
class KXUIDeviceData;
class KXUIFilter;
class KXUIScan;

namespace preview {

// The scan session a preview reads: the scan that found the nodes (its recovery controller and its
// objects read their bytes), its filter (a node's category) and the device model listing the scanned
// device (a live file's volume). Each must outlive the preview.
struct Source {
    KXUIScan& scan;
    KXUIFilter& filter;
    KXUIDeviceData& devices;
};

// Pictures decoded from bytes read into the shared picture buffer (its size).
inline constexpr i64 kPictureLimit = 104857600;
// Pictures read into memory of their own by GetPictureThumb: below this size.
inline constexpr i64 kPictureThumbLimit = 209715200;
// The bytes of a movie copied for its thumbnail, unless the whole file is smaller.
inline constexpr i64 kMovieHead = 2097152;
// An AVI up to this size is copied whole (its index sits at the end).
inline constexpr i64 kAviWholeLimit = 52428800;
// A QuickTime or MP4 index (its "moov" box) past the copied head is copied too up to this size.
inline constexpr i64 kMovieIndexLimit = 16777216;
// The top-level boxes of a QuickTime or MP4 file looked at for its index.
inline constexpr int kMovieTopBoxes = 64;

using RecoveryObject = std::shared_ptr<IDataRecovery>;

// The icon of the lower-cased extension of node's name ("" without one), drawn at side x side; null
// without a provider.
IconImage IconForNode(IFileNode* node, int side = IImageDecoder::kThumbnailSide);
// The lower-cased text after the last "." of node's name; nothing when the name has no ".".
std::optional<std::string> NodeExtension(IFileNode* node);
// A new data-recovery object for reading node, held by no one else: from the source scan's controller
// for the node's searcher type (deep scans), or a duplicate of the scan's object of the node's root
// (quick scans). Null without a scan or when none can be made.
RecoveryObject NewRecoveryObject(const Source& source, IFileNode* node);
// The bytes of a movie copied for its thumbnail; nothing when dotExtension (lower-cased, with its
// dot) is not ".mov", ".m4v", ".mp4" or ".avi".
std::optional<i64> MovieCopyLimit(const std::string& dotExtension, i64 size);

// Reads up to length bytes at offset of a found file into buffer; the count read.
using ReadAt = std::function<u32(i64 offset, char* buffer, u32 length)>;
// Where a QuickTime or MP4 file of size bytes keeps its index (its top-level "moov" box) when it lies
// past the first head bytes, as the chain of top-level boxes from the start says: its offset and
// length. Nothing when the index lies within the head, is larger than kMovieIndexLimit, is not among
// the first kMovieTopBoxes boxes, or a box's size breaks the chain (below its header, past the end).
std::optional<std::pair<i64, i64>> MovieIndexPastHead(const ReadAt& read, i64 size, i64 head);
// Where a file that still exists on its volume can be read: the volume's mount point (from the
// kernel's mount table) followed by the node's folder and file names. Nothing for a deleted node, a
// raw or tagged find, a volume that is not mounted (or not told apart by its name on a scanned disk),
// or a name that could leave the mount point ("", ".", ".." or one holding "/").
std::optional<std::string> LiveFilePath(const Source& source, IFileNode* node);

}  // namespace preview

// A raw camera or Photoshop file: copied whole (up to 100 MiB) into a private temporary file that
// the decoder reads; its icon when that gives no usable image.
IconImage GetRawPicThumb(const preview::Source& source, IFileNode* node, int side = IImageDecoder::kThumbnailSide);
// A movie: its first 2 MiB (an AVI up to 50 MiB whole) copied for the decoder, and a QuickTime or MP4
// index that lies past them copied to its own place in the copy (the hole between stays empty), so a
// movie whose index follows its data still shows its first frame; its icon otherwise. One movie at a
// time.
IconImage GetVideoThumb(const preview::Source& source, IFileNode* node, int side = IImageDecoder::kThumbnailSide);
// A picture from its live file when it still exists on a mounted volume with the found size, else
// read through the engine (below 200 MiB) into memory of its own; its icon when that gives no usable
// image.
IconImage GetPictureThumb(const preview::Source& source, IFileNode* node, int side = IImageDecoder::kThumbnailSide);
// The thumbnail of a found file by its category and extension (see KXUIController), its picture
// fitting side x side.
IconImage PreviewImageOfNode(const preview::Source& source, IFileNode* node, int side = IImageDecoder::kThumbnailSide);
// The decoder's image of the file at path, fitting side x side; null without a decoder.
IconImage ThumbnailOfFile(const std::string& path, int side = IImageDecoder::kThumbnailSide);
