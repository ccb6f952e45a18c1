// The analysers that end a carved file by its own structure, as the deep scan runs them: binary
// property lists (the trailer), key stores (the entries and the digest), SQLite databases (the schema
// pages and the stated page count), gzip members inflated, mailboxes ending in non-text, RealMedia
// packets, MP3 frames after an ID3v2 tag, PDF ends at their padding, GIF blocks, MIDI tracks, MPEG
// packs, MXF partitions, XML types, ZIP archives that own the entry headers inside them, and camera raw
// files sized by their furthest part. The input is an image (see fuzz/support/Carve.h for its one
// header byte).
#include "fuzz/support/Carve.h"
#include "fuzz/support/FuzzTarget.h"

BRELVOX_FUZZ_TARGET(fuzz::kCarveHeaderBytes + 128 * 1024) {
    fuzz::Carve(data, size,
                {"RawSpeed::BPlistAnalyser", "RawSpeed::JKSAnalyser", "BruteForce::CFCPEvtAnalyser",
                 "RawSpeed::GZAnalyzer", "FileMboxAnalyser", "Brance::RM_RMVBAnalyser", "BruteForce::MP3Analyzer",
                 "BruteForce::PdfAnalyzer", "BruteForce::CGifAnalyser", "RawSpeed::MIDAnalyser",
                 "Brance::MPGAnalyser", "RawSpeed::MxfAnalyser", "Brance::SVGAnalyser", "FileZIPAnalyser",
                 "BruteForce::CADTSAnalyser", "RawSpeed::RTFAnalyser", "RawSpeed::HTMLAnalyser",
                 "BruteForce::TiffAnalyzer", "BruteForce::JpegAnalyzer"});
}
