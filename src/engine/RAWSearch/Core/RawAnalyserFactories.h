// Factories of the signature search's analysers. Each analyser's source file defines its factory; the
// signature table names it in its rows.
#pragma once

// The table builders delete whatever these factories return, and set 0 and set 1 each build their
// own, so every call must return a distinct object from new.
class IRawFileAnalyser;

// Spellings differ from factory to factory (Analyzer or Analyser, with or without File or C); rows
// and callers must use each name exactly as declared.
IRawFileAnalyser* CreateJpegAnalyzer();
IRawFileAnalyser* CreateEPSAnalyser();
// Pictures and camera raws.
IRawFileAnalyser* CreateTiffAnalyzer();
IRawFileAnalyser* CreateCRWAnalyser();
IRawFileAnalyser* CreateX3FAnalyser();
IRawFileAnalyser* CreateGifAnalyser();
IRawFileAnalyser* CreatePNGAnalyser();
IRawFileAnalyser* CreatePSDAnalyser();
IRawFileAnalyser* CreatePSPAnalyser();
IRawFileAnalyser* CreateWpgAnalyser();
IRawFileAnalyser* CreateFileWMFAnalyser();
IRawFileAnalyser* CreateFileICOAnalyser();
IRawFileAnalyser* CreateFileMRWAnalyser();
IRawFileAnalyser* CreateFileICNSAnalyser();
IRawFileAnalyser* CreateFileBMPAnalyser();
// CraetePartRawFileAnalyser also calls this one directly, for file type 26, apart from any
// signature row.
IRawFileAnalyser* CreateFileEMFAnalyser();
// Office documents: OLE compound files, ZIP archives and ZIP-based documents, PDF.
IRawFileAnalyser* CreateFileOLEAnalyser();
IRawFileAnalyser* CreateFileZIPAnalyser();
IRawFileAnalyser* CreatePdfAnalyzer();
// MP3 and box-structured media.
IRawFileAnalyser* CreateMovAnalyzer();
IRawFileAnalyser* CreateC3GPAnalyser();
IRawFileAnalyser* CreateMp4Analyzer();
// The builders call a row's factory once per row and per build, so a factory named by two rows
// yields two separate analysers.
IRawFileAnalyser* CreateMP3Analyzer();
// Text, mail, databases, archives and installers.
IRawFileAnalyser* CreateRTFAnalyser();
IRawFileAnalyser* CreateHTMLAnalyser();
IRawFileAnalyser* CreateFileUnicodeHTMAnalyser();
IRawFileAnalyser* CreateJKSAnalyser();
IRawFileAnalyser* CreateBPlistAnalyser();
IRawFileAnalyser* CreatePSAFE3Analyser();
IRawFileAnalyser* CreateSIBAnalyser();
IRawFileAnalyser* CreateTARAnalyser();
IRawFileAnalyser* CreateFilePSTAnalyser();
IRawFileAnalyser* CreateFileMNYAnalyser();
IRawFileAnalyser* CreateFileLowDocAnalyser();
IRawFileAnalyser* CreateFileWPDAnalyser();
// Called directly for file type 116 by CraetePartRawFileAnalyser.
IRawFileAnalyser* CreateFileEMLXAnalyser();
IRawFileAnalyser* CreateFileCABAnalyser();
IRawFileAnalyser* CreateFileCHMAnalyser();
IRawFileAnalyser* CreateFileHLPAnalyser();
IRawFileAnalyser* CreateRARAnalyser();
IRawFileAnalyser* CreateGZAnalyzer();
IRawFileAnalyser* CreateLZHAnalyser();
// A factory apart from CreateLZHAnalyser above; only this one is called for file type 36 by
// CraetePartRawFileAnalyser.
IRawFileAnalyser* CreateFileLZHAnalyser();
IRawFileAnalyser* CreateFileMboxAnalyser();
IRawFileAnalyser* CreateDbxAnalyser();
IRawFileAnalyser* CreateOneAnalyser();
IRawFileAnalyser* CreateMOBIAnalyser();
IRawFileAnalyser* CreateCMDBAnalyser();
IRawFileAnalyser* CreateFilePKGAnalyser();
IRawFileAnalyser* CreateSITAnalyser();
IRawFileAnalyser* CreateDMGAnalyser();
IRawFileAnalyser* CreateCFCPEvtAnalyser();
// Drawing, design and font files.
IRawFileAnalyser* CreateDWGAnalyser();
IRawFileAnalyser* CreateDXFAnalyser();
IRawFileAnalyser* CreateFileTTFAnalyser();
IRawFileAnalyser* CreateFH11Analyser();
IRawFileAnalyser* CreateNGRRAnalyser();
IRawFileAnalyser* CreateInddAnalyser();
IRawFileAnalyser* CreateAEPAnalyser();
IRawFileAnalyser* CreateNew3DSAnalyser();
IRawFileAnalyser* CreateNew3DSListAnalyser();
IRawFileAnalyser* CreateFileCPTAnalyser();
IRawFileAnalyser* CreateSVGAnalyser();
// Header-sized audio, video and media-library files.
IRawFileAnalyser* CreateFileRIFFAnalyser();
IRawFileAnalyser* CreateCFileAIFAnalyzer();
IRawFileAnalyser* CreateFileAUAnalyser();
IRawFileAnalyser* CreateFileSWFAnalyser();
IRawFileAnalyser* CreateFileMKVAnalyser();
IRawFileAnalyser* CreateFileITLAnalyser();
// Stream-walking audio and video.
IRawFileAnalyser* CreateMIDAnalyser();
IRawFileAnalyser* CreateMLvAnalyser();
IRawFileAnalyser* CreateFLVAnalyser();
IRawFileAnalyser* CreateMPGAnalyser();
IRawFileAnalyser* CreateOGGAnalyser();
IRawFileAnalyser* CreateRM_RMVBAnalyser();
IRawFileAnalyser* CreateMxfAnalyser();
IRawFileAnalyser* CreateCAsfAnalyser();
IRawFileAnalyser* CreateCM2TSAnalyser();
IRawFileAnalyser* CreateCADTSAnalyser();
// A row whose factory pointer is null is skipped by all three table builders, so a signature can
// sit in the table without an analyser.
IRawFileAnalyser* CreateCAPEAnalyser();
