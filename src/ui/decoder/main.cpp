// brelvox-picture-decoder: the worker process that decodes found files' pictures for the program
// (kit/ImageDecoder.h starts it beside itself; it is no program for a user to run).
#include "ui/kit/PictureDecoding.h"

int main(int argc, char** argv) {
    return kit::ServePictureRequests(argc, argv);
}
