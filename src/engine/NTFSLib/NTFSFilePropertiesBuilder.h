// Builds the properties of one file from its base record and extension records: which $FILE_NAME
// names it, its parent, its times, its size bounded by its extents, and the same file under its other
// names.
#pragma once

#include <vector>

#include "engine/Common/ByteReader.h"
#include "engine/NTFSLib/NTFSFileProperties.h"

class CNTFSMultiFileRecord;

// Another name of a file (a hard link): the name and the folder its $FILE_NAME places it in, with the
// sequence number that reference names. The file is listed under it with the properties of its
// primary name (CNTFSFileProperties::CloneWithName).
struct CNTFSOtherName {
    CNTFSName name;
    i64 parent = -1;
    u16 parentSequence = 0;
};

class CNTFSFilePropertiesBuilder {
public:
    // New properties (the caller owns them), or null when the record has no usable $FILE_NAME (with a
    // parent asked for, a record holding its own $STANDARD_INFORMATION and data is named "record N").
    // *parent receives the parent record number when one is known. The properties carry the name the
    // record is listed under first; *otherNames, when given, gets the file's other names (none for a
    // folder, nor a name whose parent can be no folder).
    static CNTFSFileProperties* BuildFileProperties(i64 recordSector, CNTFSMultiFileRecord& multi, i64 bytesPerCluster,
                                                    i64* parent, std::vector<CNTFSOtherName>* otherNames = nullptr);
    static bool BuildFilePropertiesFrom0x30(CNTFSMultiFileRecord& multi, CNTFSFilePropertiesStruct& out, i64* parent,
                                            std::vector<CNTFSOtherName>* otherNames = nullptr);
    static void BuildFilePropertiesFrom0x10(CNTFSMultiFileRecord& multi, CNTFSFilePropertiesStruct& out);
    static void BuildFilePropertiesFrom0x80(CNTFSMultiFileRecord& multi, CNTFSFilePropertiesStruct& out,
                                            i64 bytesPerCluster);
    // Whether the base record's header says the record is a folder's.
    static bool IsFolderRecord(CNTFSMultiFileRecord& multi);
    // A record with no usable name that holds its own $STANDARD_INFORMATION and data: "record N", no parent.
    static bool BuildNamelessProperties(CNTFSMultiFileRecord& multi, CNTFSFilePropertiesStruct& out);
    // The UTF-8 name of a $FILE_NAME attribute, up to its first 0 character.
    static CNTFSName NameOf(const ByteReader& fileName);
    // A negative size becomes the clusters of the extents x spc x 512 (non-resident lists only).
    static void AdjustFileSizeAccordinttoDataRunsWhenFileSizeLessThanZero(CNTFSFileProperties* properties, u32 spc);
};
