// What a file system keeps open for the nodes of one loaded tree (a saved result read back): the
// volume its compressed files read through. Made by the file system's row, freed with the scan's data.
#pragma once

class LoadedVolume {
public:
    virtual ~LoadedVolume() = default;
};
