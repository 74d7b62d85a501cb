/*
 * Hands the read to read_whole_file with kMaxImageFileSize as its limit, passing error on even
 * when null.
 */
#include "run/image_file.h"

bool read_image_file(const std::string& path, std::vector<u8>* out, FileError* error) {
    return read_whole_file(path, kMaxImageFileSize, out, error);
}
