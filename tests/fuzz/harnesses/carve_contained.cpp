// Files that hold other files found by signature, as the deep scan runs them: QuickTime and MP4 movies
// whose boxes enclose motion-JPEG frames, tar and zip archives whose entries enclose photos, PDFs whose
// streams do, RIFF files (AVI) whose chunks enclose frames, TIFF-based raws whose directories point at
// JPEG previews, GIFs, Matroska files whose clusters enclose frames, RAR archives whose stored members
// enclose photos, Flash movies whose tags enclose JPEG frames, and the photo analyser whose starts
// inside them are held back until the container ends, then dropped or listed. The input is an image
// (see fuzz/support/Carve.h for its one header byte).
#include "fuzz/support/Carve.h"
#include "fuzz/support/FuzzTarget.h"

BRELVOX_FUZZ_TARGET(fuzz::kCarveHeaderBytes + 128 * 1024) {
    fuzz::Carve(data, size,
                {"BruteForce::MovAnalyzer", "BruteForce::Mp4Analyzer", "BruteForce::C3GPAnalyser",
                 "RawSpeed::TARAnalyser", "FileZIPAnalyser", "BruteForce::PdfAnalyzer", "FileRIFFAnalyser",
                 "BruteForce::TiffAnalyzer", "BruteForce::JpegAnalyzer", "BruteForce::CGifAnalyser",
                 "FileMKVAnalyser", "RawSpeed::RARAnalyser", "FileSWFAnalyser"});
}
